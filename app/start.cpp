// The program's start: takes the options off the command line; then wires
// the program to the host: the terminal, the display drawn on it, the
// process with its keyboard watcher and signals, and the DOS view of the
// host file system; then runs the program, which ends the process. A host
// that cannot give the program what it needs to start (memory, a thread, a
// pipe) is a start-up refusal.
#include "app/start.h"

#include <cstddef>
#include <memory>
#include <optional>

#include "app/launch.h"
#include "platform/host/config_file.h"
#include "platform/host/host_display.h"
#include "platform/host/host_process.h"
#include "platform/host/host_workers.h"
#include "platform/host/linux_change_notices.h"
#include "platform/host/posix_host_fs.h"
#include "platform/host/terminal.h"
#include "services/errors/startup.h"

namespace veskaro {

namespace {

// Where reading a list's directories ahead on several threads pays, as
// bench/RESULTS.md measured it: from about the length that makes the
// notices (shorter, it cost more than it saved), on a few threads for a
// short list (each costs its making), until the listings read ahead would
// fill half the cache and no longer pay; more than eight threads gained
// nothing.
constexpr std::size_t kReadAheadThreads = 8;
constexpr std::size_t kReadAheadMinLines = 50;
constexpr std::size_t kReadAheadMaxLines = 50000;
constexpr std::size_t kReadAheadMaxBytes = 64 * kReadAheadMaxLines;
constexpr std::size_t kReadAheadLinesPerThread = 50;

// `forced`: see StartTuning::read_ahead_threads.
DosView::DirectoryReadAhead ReadAheadOf(std::optional<std::size_t> forced, std::unique_ptr<HostWorkers>* workers) {
  DosView::DirectoryReadAhead bounds{nullptr, kReadAheadMinLines, kReadAheadMaxLines, kReadAheadMaxBytes,
                                     false, kReadAheadLinesPerThread};
  std::size_t threads = HostWorkers::MachineThreads(kReadAheadThreads);
  if (forced.has_value()) {
    if (*forced == 0) return bounds;
    threads = *forced;
    bounds = {nullptr, 0, static_cast<std::size_t>(-1) / 2, static_cast<std::size_t>(-1) / 2, true, 0};
  }
  *workers = std::make_unique<HostWorkers>(threads);
  bounds.workers = workers->get();
  return bounds;
}

}  // namespace

int StartVeskaro(int argc, char** argv, const ProbeLayer& probe_layer, const StartTuning& tuning) {
  Launch launch;
  if (const std::optional<int> ended = TakeCommandLine(argc, argv, ReadConfigFile, HomeDirectory, &launch)) {
    return *ended;
  }

  // Output piped into a pager leaves the terminal to the pager: no
  // terminal is opened, and its own Ctrl+C and Ctrl+\ are the break.
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  // A quiet run draws nothing: its screen lives in a display that is never
  // shown, and what it writes to standard output (only a fatal error's
  // report, or "*Break*") goes there as plain lines. The keyboard is still
  // the terminal's, so the break keys work.
  HostDisplay display(launch.quiet ? nullptr : terminal.get());
  HostProcess process(static_cast<int>(launch.tail_argv.size() - 1), launch.tail_argv.data(), display,
                      terminal.get(),
                      Terminal::StdoutToReader() ? HostProcess::BreakKeys::kTerminalSignals
                                                 : HostProcess::BreakKeys::kKeyboard);

  PosixHostFs host_fs;
  // The kernel's notices keep the directories read fresh without a look at
  // the host for every line; where they cannot be had, every line is
  // looked at. They are made only for a list long enough to pay for them
  // (their set-up and a mark a directory against a stat a directory a
  // line), and never take a descriptor the run needs: the most a run
  // holds at once is the list and okfile.tmp with a hold each, a listing
  // being read, the report and the copy beside the list (seven), one more
  // to spare.
  constexpr int kRunDescriptors = 8;
  std::unique_ptr<LinuxChangeNotices> notices;
  // The kernel's tear-down of the marks is not waited for at the end.
  process.SetLastAct([&notices] {
    if (notices != nullptr) notices->HandOffTeardown();
  });
  std::unique_ptr<DosView> dos = MakeDosView(launch, host_fs, process);
  dos->SetChangeNoticesFrom(
      [&notices] {
        notices = MakeHostChangeNotices(kRunDescriptors);
        return notices.get();
      },
      tuning.notices_from_bytes);
  // Its threads are made only for a list that pays for them.
  std::unique_ptr<HostWorkers> workers;
  dos->SetDirectoryReadAhead(ReadAheadOf(tuning.read_ahead_threads, &workers));
  RunLaunch(launch, display, process, host_fs, *dos, probe_layer, terminal == nullptr || !terminal->IsStdout());
}

int VeskaroMain(int argc, char** argv, const ProbeLayer& probe_layer, const StartTuning& tuning) {
  return GuardStartup([&] { return StartVeskaro(argc, argv, probe_layer, tuning); },
                      &HostProcess::WriteStandardError);
}

}  // namespace veskaro
