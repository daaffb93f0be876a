// Reading the fatal run-time error reports back out of what a run wrote to
// standard output.
#pragma once

#include <string_view>
#include <vector>

#include "services/text.h"

namespace veskaro::testing {

// The error number of each report in `output`, in order; a report whose
// message no number has shows as 0.
std::vector<ErrorNumber> ReportedErrors(std::string_view output);

}  // namespace veskaro::testing
