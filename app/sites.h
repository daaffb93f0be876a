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
// The list of options after the usage screen (--help, standard-output
// route), one poll before each of its lines.
inline constexpr Site kUsageOptions{part::kFlow, 0x001D};

// List filter (0002), in the order of one pass; steps 0003 to 000D come
// again for every line of the list.
namespace filter {
inline constexpr Site kOpenList{part::kFilter, 0x0001};        // open the list on channel 1
inline constexpr Site kOpenOkfile{part::kFilter, 0x0002};      // open okfile.tmp on channel 2
inline constexpr Site kAtEnd{part::kFilter, 0x0003};           // test for the end of the list
inline constexpr Site kReadLine{part::kFilter, 0x0004};        // read the next line
inline constexpr Site kUpperCase{part::kFilter, 0x0005};       // upper-case a to z
inline constexpr Site kFinalBackslash{part::kFilter, 0x0006};  // append the final backslash
inline constexpr Site kProbePath{part::kFilter, 0x0007};       // the entry without its last byte
inline constexpr Site kLocate{part::kFilter, 0x0008};          // ScreenLocate(8, 5)
inline constexpr Site kClearRow{part::kFilter, 0x0009};        // ClearEol of row 8
inline constexpr Site kShowEntry{part::kFilter, 0x000A};       // "Processing... " and the entry
inline constexpr Site kProbe{part::kFilter, 0x000B};           // DirExists
inline constexpr Site kTestExists{part::kFilter, 0x000C};      // keep or drop the entry
inline constexpr Site kWriteEntry{part::kFilter, 0x000D};      // the entry into okfile.tmp
inline constexpr Site kClose{part::kFilter, 0x000E};           // close both channels
// --backup: between the two opens, the backup's name is tested.
inline constexpr Site kBackupName{part::kFilter, 0x000F};      // the backup is not the list
}  // namespace filter

// List replacement (0003).
namespace replace {
inline constexpr Site kReplace{part::kReplace, 0x0001};       // okfile.tmp in the list's place
inline constexpr Site kLocateOpening{part::kReplace, 0x0002}; // ScreenLocate(6, 1)
inline constexpr Site kClearOpening{part::kReplace, 0x0003};  // ClearEol of row 6
inline constexpr Site kLocateEntry{part::kReplace, 0x0004};   // ScreenLocate(8, 1)
inline constexpr Site kClearEntry{part::kReplace, 0x0005};    // ClearEol of row 8
inline constexpr Site kLocateWorking{part::kReplace, 0x0006}; // ScreenLocate(4, 1)
inline constexpr Site kClearWorking{part::kReplace, 0x0007};  // ClearEol of row 4
inline constexpr Site kDone{part::kReplace, 0x0008};          // "Done!"
// --max-drop: between 0002:000E and 0003:0001, the lines to drop are
// counted against the limit.
inline constexpr Site kDropLimit{part::kReplace, 0x0009};     // the drop limit
}  // namespace replace

// Start-up and program end (0007): kSiteNormalEndClose in
// services/errors/errors.h, the closing of the channels at the normal end.

}  // namespace veskaro::site
