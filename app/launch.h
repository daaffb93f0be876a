// The part of the program's start that is the same on every host: the
// options, the drive map of --drives, the command tail handed on, and, once
// the host's platform is built under it, the DOS view, the services, the
// run's settings and report, and the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/dir_platform.h"
#include "platform/display.h"
#include "platform/dos/dos_view.h"
#include "platform/dos/drives_file.h"
#include "platform/host_fs.h"
#include "platform/process.h"

namespace veskaro {

// What the directory probe talks to, given the DOS view; none: the view
// itself. The program gives none; a test build of it may put a decorator
// between the two.
using ProbeLayer = std::function<DirPlatform&(DirPlatform& dos)>;

// The host's reading of the drives file: 0 and its bytes, or an errno
// (EFBIG for a file larger than the host reads).
using ReadDrivesFile = std::function<int(const std::string& path, std::string* bytes)>;

struct Launch {
  Options options;
  // The environment's drive variables, and beneath them the drives file's.
  DosView::EnvLookup environment;
  // The command tail as the process hands it on: argv[0] and the operands
  // (pointing into `operands`), then a null.
  std::vector<std::string> operands;
  std::vector<char*> tail_argv;
  // Only a run that has a list to clean is quiet or makes a report: the
  // usage screen is what --help or no list asks for.
  bool cleans = false;
  bool quiet = false;
};

// Takes the command line. Returns the exit status when the program ends
// here, before anything else exists, nothing drawn and nothing touched:
// --version, a command line not understood, a drives file that cannot be
// read; nullopt to go on with *launch filled in.
std::optional<int> TakeCommandLine(int argc, char** argv, const ReadDrivesFile& read,
                                   const HomeLookup& home, Launch* launch);

// The DOS view over `host_fs` with the launch's drives; where the working
// directory is on no drive, one line on standard error and status 1.
std::unique_ptr<DosView> MakeDosView(const Launch& launch, HostFs& host_fs, Process& process);

// The services over the host's platform, the run's settings and report,
// and the run, which ends the process. `stop_notice`: a fatal error also
// writes its line on standard error (standard output is not a terminal).
[[noreturn]] void RunLaunch(const Launch& launch, Display& display, Process& process, HostFs& host_fs,
                            DosView& dos, const ProbeLayer& probe_layer, bool stop_notice);

}  // namespace veskaro
