// The program from its command line to its end, over the host.
#pragma once

#include <functional>

#include "platform/dir_platform.h"

namespace veskaro {

// What the directory probe talks to, given the DOS view; none: the view
// itself. The program gives none; a test build of it may put a decorator
// between the two.
using ProbeLayer = std::function<DirPlatform&(DirPlatform& dos)>;

// Runs the program with `argc` and `argv` as main has them; returns only
// the status of an end before anything was set up (--version, a command
// line not understood), else the process ends inside.
int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer);

// StartVeskaro with a refusal of the host at start-up (memory, a thread)
// turned into one line on standard error and status 1.
int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer = {});

}  // namespace veskaro
