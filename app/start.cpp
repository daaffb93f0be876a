// The program's start: takes the options off the command line; then wires
// the program to the host: the terminal, the display drawn on it, the
// process with its keyboard watcher and signals, and the DOS view of the
// host file system; then runs the program, which ends the process. A host
// that cannot give the program what it needs to start (memory, a thread, a
// pipe) is a start-up refusal.
#include "app/start.h"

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
#include "platform/dos/dos_view.h"
#include "platform/dos/drives_file.h"
#include "platform/dos/report_file.h"
#include "platform/environment.h"
#include "platform/host/config_file.h"
#include "platform/host/host_display.h"
#include "platform/host/host_process.h"
#include "platform/host/linux_change_notices.h"
#include "platform/host/posix_host_fs.h"
#include "platform/host/terminal.h"
#include "services/errors/errors.h"
#include "services/errors/startup.h"

namespace {

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// --version and a command line not understood end the program before
// anything else exists: nothing is drawn and nothing touched. A line that
// cannot be written is a failure (a full disk under the redirection).
int EndEarly(std::FILE* stream, std::string_view line, int status) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  return std::fflush(stream) == 0 && written ? status : veskaro::kExitError;
}

// The drive map of --drives=FILE; nullopt, with *complaint set to the line
// for standard error, when the file or a line of it cannot be read.
std::optional<veskaro::DriveMap> LoadDrivesFile(const std::string& file, std::string* complaint) {
  using namespace veskaro;
  std::string bytes;
  if (const int error = ReadConfigFile(file, &bytes); error != 0) {
    *complaint = "veskaro: " + file + ": the drives file cannot be read: " +
                 (error == EFBIG ? std::string("larger than 1 MiB") : std::strerror(error)) + "\n";
    return std::nullopt;
  }
  DrivesFileResult parsed = ParseDrivesFile(bytes, HomeDirectory);
  if (!parsed.ok) {
    *complaint = "veskaro: " + file + ":" +
                 (parsed.line > 0 ? std::to_string(parsed.line) + ":" : std::string()) + " " +
                 parsed.error + "\n";
    return std::nullopt;
  }
  return std::move(parsed.drives);
}

}  // namespace

namespace veskaro {

int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer) {
  const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.action == OptionAction::kVersion) return EndEarly(stdout, VersionLine(), kExitNormal);
  if (options.action == OptionAction::kBadOption) {
    EndEarly(stderr, options.complaint, kExitUsage);
    return kExitUsage;
  }
  // With --drives, the drives the environment leaves unset come from the
  // file, read before anything is shown; like the usage screen, --help
  // needs no drive map.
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
  // The process hands the command tail on as the operands alone.
  std::vector<std::string> operands = options.operands;
  std::vector<char*> tail_argv = {argv[0]};
  for (std::string& operand : operands) tail_argv.push_back(operand.data());
  tail_argv.push_back(nullptr);

  // Only a run that has a list to clean is quiet or makes a report: the
  // usage screen is what --help or no list asks for.
  const bool cleans = options.action != OptionAction::kHelp &&
                      !CommandTail(JoinCommandTail(options.operands)).empty();
  const bool quiet = options.quiet && cleans;

  // Output piped into a pager leaves the terminal to the pager: no
  // terminal is opened, and its own Ctrl+C and Ctrl+\ are the break.
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  // A quiet run draws nothing: its screen lives in a display that is never
  // shown, and what it writes to standard output (only a fatal error's
  // report, or "*Break*") goes there as plain lines. The keyboard is still
  // the terminal's, so the break keys work.
  HostDisplay display(quiet ? nullptr : terminal.get());
  HostProcess process(static_cast<int>(tail_argv.size() - 1), tail_argv.data(), display,
                      terminal.get(),
                      Terminal::StdoutToReader() ? HostProcess::BreakKeys::kTerminalSignals
                                                 : HostProcess::BreakKeys::kKeyboard);

  PosixHostFs host_fs;
  // The kernel's notices keep the directories read fresh without a look at
  // the host for every line; where they cannot be had, every line is
  // looked at. They never take a descriptor the run needs: the most a run
  // holds at once is the list and okfile.tmp with a hold each, a listing
  // being read, the report and the copy beside the list (seven), one more
  // to spare.
  constexpr int kRunDescriptors = 8;
  const std::unique_ptr<LinuxChangeNotices> notices = MakeHostChangeNotices(kRunDescriptors);
  // The kernel's tear-down of the marks is not waited for at the end.
  if (notices != nullptr) process.SetLastAct([n = notices.get()] { n->HandOffTeardown(); });
  std::string refusal;
  std::unique_ptr<DosView> dos = DosView::FromEnvironment(host_fs, environment, &refusal);
  if (dos == nullptr) {
    // Before anything is shown: one line on standard error, status 1.
    // The drives named may be the file's rather than the variables.
    if (!options.drives_file.empty()) refusal += ", or give one in " + options.drives_file;
    process.WriteStderr(refusal + "\n");
    process.EndProcess(kExitError);
  }
  dos->SetChangeNotices(notices.get());

  DirPlatform& probe_platform = probe_layer ? probe_layer(*dos) : *dos;

  Machine machine(display, process, *dos, probe_platform);
  dos->SetDeviceFailureHandler(&machine.errors);

  RunSettings settings;
  settings.help = options.action == OptionAction::kHelp;
  settings.dry_run = options.dry_run;
  settings.backup = options.backup;
  settings.max_drop = options.max_drop;
  settings.quiet = quiet;
  settings.stop_notice = terminal == nullptr || !terminal->IsStdout();

  // The report's file is opened (made when missing, not cut) before
  // anything else is touched, so that a name that cannot be written stops
  // the run first; the DOS view counts it as the run's own, so that the
  // list, okfile.tmp or the backup cannot be it, and it is cut and written
  // only at the end, unless it turned out to be one of them. Only a run
  // that has a list to clean makes a report.
  std::unique_ptr<ReportFile> report_file;
  std::optional<Report> report;
  if (options.report && cleans) {
    if (!options.report_file.empty()) {
      std::string why;
      report_file = ReportFile::Open(host_fs, options.report_file, &why);
      if (report_file == nullptr) {
        process.WriteStderr("veskaro: the report cannot be written to '" + options.report_file +
                            "': " + why + "\n");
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
  return GuardStartup([&] { return StartVeskaro(argc, argv, probe_layer); },
                      &HostProcess::WriteStandardError);
}

}  // namespace veskaro
