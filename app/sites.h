// The steps of the list cleaning, as the fatal run-time error report names
// them: the address SSSS:OOOO is the part (site.h) and the step below. A
// report of a failure shows the step before which BreakCheck last ran, so
// the address tells which step failed. The numbers are fixed: the README
// lists them, and users may have noted them; never renumber one.
#pragma once

#include "services/errors/site.h"

namespace veskaro::site {

// Program flow (0001).
inline constexpr Site kClearScreen{part::kFlow, 0x0001};     // ScreenClear
inline constexpr Site kBanner{part::kFlow, 0x0002};          // the banner line
inline constexpr Site kRule{part::kFlow, 0x0003};            // the rule under it
inline constexpr Site kReadArgument{part::kFlow, 0x0004};    // CommandTail
inline constexpr Site kTestArgument{part::kFlow, 0x0005};    // empty argument: usage
inline constexpr Site kLocateWorking{part::kFlow, 0x0006};   // ScreenLocate(4, 1)
inline constexpr Site kClearWorking{part::kFlow, 0x0007};    // ClearEol of row 4
inline constexpr Site kWorking{part::kFlow, 0x0008};         // "Working...  Please Wait..."
inline constexpr Site kLocateOpening{part::kFlow, 0x0009};   // ScreenLocate(6, 1)
inline constexpr Site kClearOpening{part::kFlow, 0x000A};    // ClearEol of row 6
inline constexpr Site kOpening{part::kFlow, 0x000B};         // "Opening... " and the list name

// Usage screen (0001, from 0010): its ScreenClear, then row k at 0010 + k.
inline constexpr Site kUsageClear{part::kFlow, 0x0010};
inline constexpr Site UsageRow(int row) {
  return Site{part::kFlow, static_cast<std::uint16_t>(0x0010 + row)};
}

// Start-up and program end (0007): kSiteNormalEndClose in
// services/errors/errors.h, the closing of the channels at the normal end.

}  // namespace veskaro::site
