// One run of the program: the four services over one set of platform
// interfaces. The program builds it over the host; tests build it over the
// in-memory platform.
#pragma once

#include "app/drop_limit.h"
#include "platform/dir_platform.h"
#include "platform/display.h"
#include "platform/file_platform.h"
#include "platform/process.h"
#include "services/console/console.h"
#include "services/errors/errors.h"
#include "services/files/files.h"
#include "services/probe/probe.h"

namespace veskaro {

class Report;

// How this run goes, from the command line's options. Plain defaults:
// clean the list, no report.
struct RunSettings {
  bool help = false;      // the usage screen, whatever the list name
  bool dry_run = false;   // read and test the list; nothing on the disk changes
  bool backup = false;    // keep the old list beside it as .BAK
  Report* report = nullptr;   // --report: told of every line; null without it
  DropLimit max_drop;         // --max-drop: the most lines the run may drop
  // --quiet: the screen is kept in the display alone, whatever standard
  // output is, so that nothing of it reaches standard output (the program
  // gives such a run a display that is never drawn); the fatal error
  // report and "*Break*" still go there.
  bool quiet = false;
  // Standard output is not a terminal: a fatal error or a break also
  // writes one line to standard error (Errors::SetStopNotice).
  bool stop_notice = false;
};

struct Machine {
  Machine(Display& display, Process& process, FilePlatform& files_platform,
          DirPlatform& dir_platform)
      : errors(process, console, files),
        console(display, errors),
        files(files_platform, errors),
        probe(dir_platform) {}

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Errors errors;
  Console console;
  Files files;
  Probe probe;
};

// Runs the program from the start-up checks to its end. Never returns: the
// run ends through ProgramExit.
[[noreturn]] void RunProgram(Machine& machine, Process& process,
                             const RunSettings& settings = {});

}  // namespace veskaro
