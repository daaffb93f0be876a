// The program from its command line to its end, over the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/launch.h"

namespace veskaro {

// The size of a list from which the host's change notices are made. A
// shorter list is answered by looks at the host alone (a stat of each
// directory on the way, each line), which costs less than the notices'
// set-up and a mark a directory up to some 50 to 100 lines of absolute
// paths (fewer where the list's lines pass through a directory the run
// has just changed, which is looked at afresh every line).
inline constexpr std::uint64_t kNoticesFromListBytes = 2048;

// What the program's own choices are set to by a caller that measures or
// tests them (the test program, tests/support/gated_main.cpp); the
// program itself runs with the defaults.
struct StartTuning {
  // The notices are made once this many bytes of the list are known to
  // be there (0: at the first operation on the listings).
  std::uint64_t notices_from_bytes = kNoticesFromListBytes;
  // Unset: the list's directories are read ahead where the program finds
  // it pays; 0: never; else on this many threads at every length.
  std::optional<std::size_t> read_ahead_threads;
};

// Runs the program with `argc` and `argv` as main has them; returns only
// the status of an end before anything was set up (--version, a command
// line not understood), else the process ends inside.
int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer, const StartTuning& tuning = {});

// StartVeskaro with a refusal of the host at start-up (memory, a thread)
// turned into one line on standard error and status 1.
int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer = {}, const StartTuning& tuning = {});

}  // namespace veskaro
