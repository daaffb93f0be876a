// The program from its command line to its end, over the host.
#pragma once

#include <cstdint>

#include "app/launch.h"

namespace veskaro {

// The size of a list from which the host's change notices are made. A
// shorter list is answered by looks at the host alone (a stat of each
// directory on the way, each line), which costs less than the notices'
// set-up and a mark a directory up to some 50 to 100 lines of absolute
// paths (fewer where the list's lines pass through a directory the run
// has just changed, which is looked at afresh every line).
inline constexpr std::uint64_t kNoticesFromListBytes = 2048;

// Runs the program with `argc` and `argv` as main has them; returns only
// the status of an end before anything was set up (--version, a command
// line not understood), else the process ends inside. The notices are
// made once `notices_from_bytes` of the list are known to be there (0:
// at the first operation on the listings).
int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer,
                 std::uint64_t notices_from_bytes = kNoticesFromListBytes);

// StartVeskaro with a refusal of the host at start-up (memory, a thread)
// turned into one line on standard error and status 1.
int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer = {},
                std::uint64_t notices_from_bytes = kNoticesFromListBytes);

}  // namespace veskaro
