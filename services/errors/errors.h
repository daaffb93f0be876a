// Fatal run-time errors, the break, pause and echo keys, and the program's
// one end sequence.
//
// The one road out of the program: RunError -> ProgramExit ->
// Process::EndProcess. BreakCheck runs before every step of the list
// cleaning; it names the step (its Site), which the report shows as the
// address of a failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/process.h"
#include "services/errors/error_numbers.h"
#include "services/errors/fatal.h"
#include "services/errors/site.h"
#include "services/text.h"

namespace veskaro {

class Console;
class Files;

enum class StopKind { kNormalEnd, kRunError, kBreak, kStartupRefusal };

struct StopReason {
  StopKind kind = StopKind::kNormalEnd;
  ErrorNumber number = 0;   // kRunError only
};

// Exit statuses: 0 normal end and usage, 1 run-time error and start-up
// refusal, 130 break. A failure must not look like success to a script.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitBreak = 130;

// Where ProgramExit closes the channels at the normal end: a failure there
// is reported at this address. After a run-time error or a break the
// address stays that of the step that stopped.
inline constexpr Site kSiteNormalEndClose{part::kErrors, 0x0001};

// The report's line between its two line ends: message and location, with
// the address of `site` as SSSS:OOOO in capital hexadecimal.
std::string ReportLine(ErrorNumber number, Site site);

// The error number a device failure stops the program with.
ErrorNumber DeviceFailureError(DeviceFailure failure, bool on_disk);

// Request bits, set by the watcher (any thread, signal handlers) and taken
// by BreakCheck.
namespace request {
inline constexpr std::uint32_t kEcho = 1u << 0;
inline constexpr std::uint32_t kPause = 1u << 1;
inline constexpr std::uint32_t kBreak = 1u << 2;
// Set at start so that the first BreakCheck installs the watcher.
inline constexpr std::uint32_t kInstall = 1u << 3;
// Tests only: break at a given poll (see ArmBreakAtPoll).
inline constexpr std::uint32_t kCountdown = 1u << 4;
}  // namespace request

// The keyboard state record, shared with the watcher. The watcher only
// sets request bits and reads `paused`; everything else belongs to the
// program's thread.
struct KeyboardState {
  std::atomic<std::uint32_t> requests{request::kInstall};
  std::atomic<bool> paused{false};
  // A break request came from a signal rather than a key: nobody is at the
  // keyboard to answer a key wait.
  std::atomic<bool> signalled{false};
  bool watcher_installed = false;
  bool break_pending = false;
};

class Errors final : public Fatal, public KeyListener, public DeviceFailureHandler {
 public:
  // `console` and `files` may still be under construction; they are used
  // from the first BreakCheck on.
  Errors(Process& process, Console& console, Files& files);

  // The start-up refusal (too little memory): one line on standard error
  // and exit status 1. Returns when the program may start. Keeps back the
  // memory that a report of memory exhaustion needs (see Run).
  void StartupChecks();

  // Runs `steps`, the program from its start-up checks to its end, which
  // never return. Memory exhaustion in them (std::bad_alloc) is the
  // start-up refusal before the first BreakCheck and RunError(7), "Out of
  // memory", from then on; the memory kept back at StartupChecks is given
  // up first, so that the report, the closing of the channels and the key
  // wait have some to work with. A template, so that handing the steps
  // over allocates nothing outside the guard.
  template <typename Steps>
  [[noreturn]] void Run(Steps&& steps) {
    try {
      steps();
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    }
    // The steps end the run through ProgramExit; had they returned, the
    // program would have ended without its end sequence.
    std::abort();
  }

  // Before every step: names the step, then acts on pending requests.
  // With no request pending it is one test of a flag.
  void BreakCheck(Site site) {
    site_ = site;
    if (keyboard_.requests.load(std::memory_order_acquire) != 0) {
      TakeRequests();
    }
  }

  // Writes the report to standard output and ends through ProgramExit.
  // Raised again while the channels are closed after a first stop, it
  // writes a second report with the same address and goes on closing.
  [[noreturn]] void RunError(ErrorNumber number) override;
  [[noreturn]] void ProgramExit(StopReason reason);

  // KeyListener: the watcher's rules.
  bool OnKey(std::uint8_t key) override;
  void OnBreakSignal() override;
  // DeviceFailureHandler: device failures become RunError.
  [[noreturn]] void OnDeviceFailure(DeviceFailure failure, bool on_disk) override;

  // Where standard output is not a terminal, nobody may see the report
  // there (cron sends it to /dev/null, or mails a flood of progress lines):
  // with the notice on, a fatal error and a break also write one line to
  // standard error, from ProgramExit, after what standard output holds:
  //   veskaro: OKFILE.TXT: Path not found (error 76)
  //   veskaro: OKFILE.TXT: stopped by a break
  // The list's part comes once SetListName has named it. Off by default.
  void SetStopNotice(bool on);
  // The list's name as that line shows it.
  void SetListName(std::string_view shown_name);

  // Tests only: the `poll`-th BreakCheck from now (1 = the next) acts as if
  // the break key had been pressed just before it.
  void ArmBreakAtPoll(int poll);

  Site site() const { return site_; }
  // Why the run is ending: the reason of the latest ProgramExit (a normal
  // end until one has begun).
  StopReason stop_reason() const { return stop_reason_; }

 private:
  void TakeRequests();
  [[noreturn]] void OutOfMemory();
  void SetRequest(std::uint32_t bit);
  void KeyWait();
  void WriteLineEnd();
  void WriteStopNotice(StopReason reason);
  static int ExitStatus(StopKind kind);

  Process& process_;
  Console& console_;
  Files& files_;
  KeyboardState keyboard_;
  Site site_{part::kErrors, 0};
  StopReason stop_reason_;
  bool key_wait_done_ = false;
  // The first BreakCheck has come: the run's steps have begun.
  bool run_begun_ = false;
  std::unique_ptr<char[]> reserve_;
  int close_attempts_ = 0;
  int countdown_ = 0;
  bool stop_notice_ = false;
  // "veskaro: " and the list's part; the line is made in notice_, whose
  // room is taken beforehand, so that the line needs no memory at the end.
  std::string notice_prefix_ = "veskaro: ";
  std::string notice_;
};

}  // namespace veskaro
