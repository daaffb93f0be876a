// The program from its command line to its end, over the host.
#pragma once

#include "app/launch.h"

namespace veskaro {

// Runs the program with `argc` and `argv` as main has them; returns only
// the status of an end before anything was set up (--version, a command
// line not understood), else the process ends inside.
int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer);

// StartVeskaro with a refusal of the host at start-up (memory, a thread)
// turned into one line on standard error and status 1.
int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer = {});

}  // namespace veskaro
