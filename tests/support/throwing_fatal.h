// A Fatal for unit tests of a service alone: RunError throws, so that a
// test can see which error ended the run and that nothing happened after it.
#pragma once

#include "services/errors/fatal.h"

namespace veskaro::testing {

struct RunErrorRaised {
  ErrorNumber number;
};

class ThrowingFatal final : public Fatal {
 public:
  [[noreturn]] void RunError(ErrorNumber number) override { throw RunErrorRaised{number}; }
};

}  // namespace veskaro::testing
