// The program's start on Windows: as on Linux, the options off the command
// line, then the program wired to the host: the console's display and
// process, and the DOS view of the Windows file system (a letter is the
// machine's own drive unless VESKARO_DRIVE_x maps it elsewhere); then the
// run, which ends the process. No change notices: every directory is
// checked against its stamp.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/launch.h"
#include "app/start.h"
#include "platform/win/win_console.h"
#include "platform/win/win_host_fs.h"
#include "services/errors/startup.h"

namespace {

// The drives file of --drives, read whole (at most 1 MiB): 0, or an errno.
int ReadWholeFile(const std::string& file, std::string* bytes) {
  constexpr std::size_t kMost = std::size_t{1} << 20;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return errno;
  int error = 0;
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0 && bytes->size() <= kMost) bytes->append(block, got);
  if (std::ferror(in)) error = EIO;
  std::fclose(in);
  if (error == 0 && bytes->size() > kMost) error = EFBIG;
  return error;
}

}  // namespace

namespace veskaro {

// This host gives no change notices: every probe is looked at.
int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer, const StartTuning& /*tuning*/) {
  // Bytes as they are: no CR put before a LF on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Windows has no home directories by user name: "~user" names none.
  Launch launch;
  if (const std::optional<int> ended = TakeCommandLine(
          argc, argv, ReadWholeFile, [](std::string_view) { return std::optional<std::string>(); }, &launch)) {
    return *ended;
  }

  WinDisplay display(!launch.quiet);
  WinProcess process(static_cast<int>(launch.tail_argv.size() - 1), launch.tail_argv.data(), display);

  WinHostFs host_fs;
  std::unique_ptr<DosView> dos = MakeDosView(launch, host_fs, process);
  RunLaunch(launch, display, process, host_fs, *dos, probe_layer, !display.IsConsole(StdHandle::kOutput));
}

int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer, const StartTuning& tuning) {
  return GuardStartup([&] { return StartVeskaro(argc, argv, probe_layer, tuning); }, &WinProcess::WriteStandardError);
}

}  // namespace veskaro
