// The one road to the fatal run-time error, as the other services see it.
#pragma once

#include "services/text.h"

namespace veskaro {

// Implemented by the errors service. RunError writes the fatal run-time
// error report, ends the run through ProgramExit and never returns. The
// console and the file service raise their errors through this, so they
// need nothing else of the errors service.
class Fatal {
 public:
  [[noreturn]] virtual void RunError(ErrorNumber number) = 0;

 protected:
  ~Fatal() = default;
};

}  // namespace veskaro
