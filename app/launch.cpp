#include "app/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/command_tail.h"
#include "app/machine.h"
#include "app/report.h"
#include "platform/dos/report_file.h"
#include "services/errors/errors.h"

namespace veskaro {

namespace {

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A line written before anything else exists; one that cannot be written
// is a failure (a full disk under the redirection).
int EndEarly(std::FILE* stream, std::string_view line, int status) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  return std::fflush(stream) == 0 && written ? status : kExitError;
}

// The drive map of --drives=FILE; nullopt, with *complaint set to the line
// for standard error, when the file or a line of it cannot be read.
std::optional<DriveMap> LoadDrivesFile(const std::string& file, const ReadDrivesFile& read,
                                       const HomeLookup& home, std::string* complaint) {
  std::string bytes;
  if (const int error = read(file, &bytes); error != 0) {
    *complaint = "veskaro: " + file + ": the drives file cannot be read: " +
                 (error == EFBIG ? std::string("larger than 1 MiB") : std::strerror(error)) + "\n";
    return std::nullopt;
  }
  DrivesFileResult parsed = ParseDrivesFile(bytes, home);
  if (!parsed.ok) {
    *complaint = "veskaro: " + file + ":" +
                 (parsed.line > 0 ? std::to_string(parsed.line) + ":" : std::string()) + " " +
                 parsed.error + "\n";
    return std::nullopt;
  }
  return std::move(parsed.drives);
}

}  // namespace

std::optional<int> TakeCommandLine(int argc, char** argv, const ReadDrivesFile& read,
                                   const HomeLookup& home, Launch* launch) {
  launch->options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  const Options& options = launch->options;
  if (options.action == OptionAction::kVersion) return EndEarly(stdout, VersionLine(), kExitNormal);
  if (options.action == OptionAction::kBadOption) {
    EndEarly(stderr, options.complaint, kExitUsage);
    return kExitUsage;
  }
  // With --drives, the drives the environment leaves unset come from the
  // file, read before anything is shown; like the usage screen, --help
  // needs no drive map.
  launch->environment = Environment;
  if (!options.drives_file.empty() && options.action == OptionAction::kRun) {
    std::string complaint;
    std::optional<DriveMap> drives = LoadDrivesFile(options.drives_file, read, home, &complaint);
    if (!drives) {
      EndEarly(stderr, complaint, kExitUsage);
      return kExitUsage;
    }
    launch->environment = WithDriveMap(Environment, std::move(*drives));
  }
  // The process hands the command tail on as the operands alone.
  launch->operands = options.operands;
  launch->tail_argv = {argv[0]};
  for (std::string& operand : launch->operands) launch->tail_argv.push_back(operand.data());
  launch->tail_argv.push_back(nullptr);
  launch->cleans = options.action != OptionAction::kHelp &&
                   !CommandTail(JoinCommandTail(options.operands)).empty();
  launch->quiet = options.quiet && launch->cleans;
  return std::nullopt;
}

std::unique_ptr<DosView> MakeDosView(const Launch& launch, HostFs& host_fs, Process& process) {
  std::string refusal;
  std::unique_ptr<DosView> dos = DosView::FromEnvironment(host_fs, launch.environment, &refusal);
  if (dos == nullptr) {
    // Before anything is shown: one line on standard error, status 1.
    // The drives named may be the file's rather than the variables.
    if (!launch.options.drives_file.empty()) refusal += ", or give one in " + launch.options.drives_file;
    process.WriteStderr(refusal + "\n");
    process.EndProcess(kExitError);
  }
  return dos;
}

void RunLaunch(const Launch& launch, Display& display, Process& process, HostFs& host_fs, DosView& dos,
               const ProbeLayer& probe_layer, bool stop_notice) {
  const Options& options = launch.options;
  DirPlatform& probe_platform = probe_layer ? probe_layer(dos) : dos;

  Machine machine(display, process, dos, probe_platform);
  dos.SetDeviceFailureHandler(&machine.errors);

  RunSettings settings;
  settings.help = options.action == OptionAction::kHelp;
  settings.dry_run = options.dry_run;
  settings.backup = options.backup;
  settings.max_drop = options.max_drop;
  settings.quiet = launch.quiet;
  settings.stop_notice = stop_notice;

  // The report's file is opened (made when missing, not cut) before
  // anything else is touched, so that a name that cannot be written stops
  // the run first; the DOS view counts it as the run's own, so that the
  // list, okfile.tmp or the backup cannot be it, and it is cut and written
  // only at the end, unless it turned out to be one of them. Only a run
  // that has a list to clean makes a report.
  std::unique_ptr<ReportFile> report_file;
  std::optional<Report> report;
  if (options.report && launch.cleans) {
    if (!options.report_file.empty()) {
      std::string why;
      report_file = ReportFile::Open(host_fs, options.report_file, &why);
      if (report_file == nullptr) {
        process.WriteStderr("veskaro: the report cannot be written to '" + options.report_file +
                            "': " + why + "\n");
        process.EndProcess(kExitError);
      }
      dos.Reserve(report_file->identity());
      DosView* const view = &dos;
      report_file->RefuseWhen([view] { return view->MetReserved(); });
    }
    report.emplace(machine.errors, process, report_file.get(), options.report_file);
    settings.report = &*report;
  }
  RunProgram(machine, process, settings);
}

}  // namespace veskaro
