// Starting one of the program's own threads on the host.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace veskaro {

// Starts `body` on a new thread. A thread the host cannot make for want of
// memory for its stack (EAGAIN, ENOMEM) is std::bad_alloc, as any other
// memory the program cannot get; any other refusal is std::system_error
// with the host's error, its text led by `name` (what the thread is for).
template <class Body>
std::thread StartHostThread(const char* name, Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& failure) {
    if (failure.code() == std::errc::resource_unavailable_try_again ||
        failure.code() == std::errc::not_enough_memory) {
      throw std::bad_alloc();
    }
    throw std::system_error(failure.code().value(), std::system_category(), name);
  }
}

}  // namespace veskaro
