// Runs a call that must return, on a thread of its own, and tells whether
// it returned within `limit`: a call that hangs then fails its test with a
// message instead of holding the test program until ctest's timeout. A call
// that has not returned is left running (its thread detached), so whatever
// it uses must stay alive; the test that sees false should not free it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace veskaro::testing {

inline bool ReturnsWithin(std::chrono::milliseconds limit, std::function<void()> call) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([done, call = std::move(call)] {
    call();
    done->set_value();
  }).detach();
  return returned.wait_for(limit) == std::future_status::ready;
}

}  // namespace veskaro::testing
