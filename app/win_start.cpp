// The program's start on Windows: as on Linux, the options off the command
// line, then the program wired to the host: the console's display and
// process, and the DOS view of the Windows file system (a letter is the
// machine's own drive unless VESKARO_DRIVE_x maps it elsewhere); then the
// run, which ends the process. No change notices: every directory is
// checked against its stamp.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_tail.h"
#include "app/machine.h"
#include "app/options.h"
#include "app/report.h"
#include "app/start.h"
#include "platform/dos/dos_view.h"
#include "platform/dos/drives_file.h"
#include "platform/dos/report_file.h"
#include "platform/win/win_console.h"
#include "platform/win/win_host_fs.h"
#include "services/errors/errors.h"
#include "services/errors/startup.h"

namespace {

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int EndEarly(std::FILE* stream, std::string_view line, int status) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  return std::fflush(stream) == 0 && written ? status : veskaro::kExitError;
}

// The drives file of --drives, read whole (at most 1 MiB); nullopt, with
// *complaint set, when it cannot be read or parsed. Windows has no home
// directories by user name: "~user" names none.
std::optional<veskaro::DriveMap> LoadDrivesFile(const std::string& file, std::string* complaint) {
  using namespace veskaro;
  constexpr std::size_t kMost = std::size_t{1} << 20;
  std::string bytes;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  int error = in == nullptr ? errno : 0;
  if (in != nullptr) {
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0 && bytes.size() <= kMost) bytes.append(block, got);
    if (std::ferror(in)) error = EIO;
    std::fclose(in);
  }
  if (error == 0 && bytes.size() > kMost) error = EFBIG;
  if (error != 0) {
    *complaint = "veskaro: " + file + ": the drives file cannot be read: " +
                 (error == EFBIG ? std::string("larger than 1 MiB") : std::strerror(error)) + "\n";
    return std::nullopt;
  }
  DrivesFileResult parsed = ParseDrivesFile(bytes, [](std::string_view) { return std::optional<std::string>(); });
  if (!parsed.ok) {
    *complaint = "veskaro: " + file + ":" + (parsed.line > 0 ? std::to_string(parsed.line) + ":" : std::string()) +
                 " " + parsed.error + "\n";
    return std::nullopt;
  }
  return std::move(parsed.drives);
}

}  // namespace

namespace veskaro {

int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer) {
  // Bytes as they are: no CR put before a LF on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.action == OptionAction::kVersion) return EndEarly(stdout, VersionLine(), kExitNormal);
  if (options.action == OptionAction::kBadOption) {
    EndEarly(stderr, options.complaint, kExitUsage);
    return kExitUsage;
  }
  DosView::EnvLookup environment = Environment;
  if (!options.drives_file.empty() && options.action == OptionAction::kRun) {
    std::string complaint;
    std::optional<DriveMap> drives = LoadDrivesFile(options.drives_file, &complaint);
    if (!drives) {
      EndEarly(stderr, complaint, kExitUsage);
      return kExitUsage;
    }
    environment = WithDriveMap(Environment, std::move(*drives));
  }
  std::vector<std::string> operands = options.operands;
  std::vector<char*> tail_argv = {argv[0]};
  for (std::string& operand : operands) tail_argv.push_back(operand.data());
  tail_argv.push_back(nullptr);

  const bool cleans = options.action != OptionAction::kHelp &&
                      !CommandTail(JoinCommandTail(options.operands)).empty();
  const bool quiet = options.quiet && cleans;

  WinDisplay display(!quiet);
  WinProcess process(static_cast<int>(tail_argv.size() - 1), tail_argv.data(), display);

  WinHostFs host_fs;
  std::string refusal;
  std::unique_ptr<DosView> dos = DosView::FromEnvironment(host_fs, environment, &refusal);
  if (dos == nullptr) {
    if (!options.drives_file.empty()) refusal += ", or give one in " + options.drives_file;
    process.WriteStderr(refusal + "\n");
    process.EndProcess(kExitError);
  }

  DirPlatform& probe_platform = probe_layer ? probe_layer(*dos) : *dos;
  Machine machine(display, process, *dos, probe_platform);
  dos->SetDeviceFailureHandler(&machine.errors);

  RunSettings settings;
  settings.help = options.action == OptionAction::kHelp;
  settings.dry_run = options.dry_run;
  settings.backup = options.backup;
  settings.max_drop = options.max_drop;
  settings.quiet = quiet;
  settings.stop_notice = !display.IsConsole(StdHandle::kOutput);

  std::unique_ptr<ReportFile> report_file;
  std::optional<Report> report;
  if (options.report && cleans) {
    if (!options.report_file.empty()) {
      std::string why;
      report_file = ReportFile::Open(host_fs, options.report_file, &why);
      if (report_file == nullptr) {
        process.WriteStderr("veskaro: the report cannot be written to '" + options.report_file + "': " + why +
                            "\n");
        process.EndProcess(kExitError);
      }
      dos->Reserve(report_file->identity());
      DosView* const view = dos.get();
      report_file->RefuseWhen([view] { return view->MetReserved(); });
    }
    report.emplace(machine.errors, process, report_file.get(), options.report_file);
    settings.report = &*report;
  }
  RunProgram(machine, process, settings);
}

int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer) {
  return GuardStartup([&] { return StartVeskaro(argc, argv, probe_layer); }, &WinProcess::WriteStandardError);
}

}  // namespace veskaro
