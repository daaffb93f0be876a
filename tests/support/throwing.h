// Stand-ins for the errors service in tests of one service alone: a fatal
// run-time error (ThrowingFatal) and a device failure end the step by
// throwing.
#pragma once

#include <functional>

#include "platform/dos_error.h"
#include "services/text.h"
#include "support/throwing_fatal.h"

namespace veskaro::testing {

struct DeviceFailureRaised {
  DeviceFailure failure;
  bool on_disk;
};

class ThrowingDeviceHandler final : public DeviceFailureHandler {
 public:
  [[noreturn]] void OnDeviceFailure(DeviceFailure failure, bool on_disk) override {
    throw DeviceFailureRaised{failure, on_disk};
  }
};

// The error number `body` raised through a ThrowingFatal; 0 when it ended
// normally.
inline int RaisedError(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunErrorRaised& e) {
    return e.number;
  }
  return 0;
}

}  // namespace veskaro::testing
