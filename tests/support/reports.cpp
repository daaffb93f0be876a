#include "support/reports.h"

#include "services/errors/errors.h"

namespace veskaro::testing {

namespace {

// What follows the message in every report (see ReportLine).
constexpr std::string_view kLocation = " in line No line number in module VESKARO  at address ";

ErrorNumber NumberOf(std::string_view message) {
  for (int n = 1; n <= 255; ++n) {
    if (ErrorMessage(static_cast<ErrorNumber>(n)) == message) return static_cast<ErrorNumber>(n);
  }
  return 0;
}

}  // namespace

std::vector<ErrorNumber> ReportedErrors(std::string_view output) {
  std::vector<ErrorNumber> numbers;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = output.find(kLocation, from);
    if (at == std::string_view::npos) return numbers;
    // The report begins after the line end written before it.
    std::size_t start = output.rfind('\n', at);
    start = start == std::string_view::npos ? 0 : start + 1;
    numbers.push_back(NumberOf(output.substr(start, at - start)));
    from = at + kLocation.size();
  }
}

}  // namespace veskaro::testing
