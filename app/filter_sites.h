// The polls of the list filter: each names the step that follows it, and a
// failure in that step is reported at this address (0002:OOOO). Listed in
// the README; never renumber one.
#pragma once

#include "services/errors/site.h"

namespace veskaro::filter_site {

inline constexpr Site kOpenList{part::kFilter, 0x0001};        // open the list on channel 1
inline constexpr Site kOpenOkfile{part::kFilter, 0x0002};      // open okfile.tmp on channel 2
inline constexpr Site kAtEnd{part::kFilter, 0x0003};           // test for the end of the list
inline constexpr Site kReadLine{part::kFilter, 0x0004};        // read the next line
inline constexpr Site kUpperCase{part::kFilter, 0x0005};       // upper-case a to z
inline constexpr Site kFinalBackslash{part::kFilter, 0x0006};  // append the final backslash
inline constexpr Site kProbePath{part::kFilter, 0x0007};       // the entry without its last byte
inline constexpr Site kLocate{part::kFilter, 0x0008};          // cursor to row 8, column 5
inline constexpr Site kClearRow{part::kFilter, 0x0009};        // clear row 8 from column 5
inline constexpr Site kShowEntry{part::kFilter, 0x000A};       // "Processing... " and the entry
inline constexpr Site kProbe{part::kFilter, 0x000B};           // test whether the directory exists
inline constexpr Site kTestExists{part::kFilter, 0x000C};      // keep or drop the entry
inline constexpr Site kWriteEntry{part::kFilter, 0x000D};      // write the entry to okfile.tmp
inline constexpr Site kClose{part::kFilter, 0x000E};           // close both channels

}  // namespace veskaro::filter_site
