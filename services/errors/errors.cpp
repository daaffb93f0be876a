#include "services/errors/errors.h"

#include <cstdlib>
#include <new>

#include "services/console/console.h"
#include "services/errors/startup.h"
#include "services/files/files.h"

namespace veskaro {

namespace {

constexpr TextView kLineEnd = "\r\n";
constexpr TextView kBreakText = "*Break*";
constexpr TextView kKeyPrompt = "Hit any key to return to system";
constexpr TextView kBreakNotice = "stopped by a break";
// Room in the stop notice beyond its prefix: the longest message, the
// number and the line end.
constexpr std::size_t kNoticeRoom = 64;
// Memory kept back from start-up on for the report of memory exhaustion:
// enough for the report, the last frames and the closing of the channels.
constexpr std::size_t kFatalReserve = std::size_t{256} * 1024;

// Every channel can fail once while the channels are closed; a close that
// keeps failing must not recurse without end.
constexpr int kMaxCloseAttempts = 256;

}  // namespace

Errors::Errors(Process& process, Console& console, Files& files)
    : process_(process), console_(console), files_(files) {}

void Errors::StartupChecks() {
  // There is no system version to check on this host; the memory check is
  // the one refusal left here (the drive refusal comes before the machine
  // exists).
  if (!process_.MemoryAvailable()) {
    process_.WriteStderr(kOutOfMemoryRefusal);
    ProgramExit({StopKind::kStartupRefusal, 0});
  }
  // Left untouched, it takes address space and no memory.
  reserve_.reset(new char[kFatalReserve]);
}

void Errors::OutOfMemory() {
  reserve_.reset();
  if (!run_begun_) {
    try {
      process_.WriteStderr(kOutOfMemoryRefusal);
    } catch (const std::bad_alloc&) {
      // The exit status still tells the refusal.
    }
    ProgramExit({StopKind::kStartupRefusal, 0});
  }
  try {
    RunError(error::kOutOfMemory);
  } catch (const std::bad_alloc&) {
    // Not even the report found memory: the process still ends, and
    // gives the terminal back on the way.
    process_.EndProcess(ExitStatus(StopKind::kRunError));
  }
  std::abort();
}

void Errors::SetRequest(std::uint32_t bit) {
  // Sequentially consistent, so that a waiter that has just published the
  // word it waits on cannot miss the bit (see Process::WaitForRequest).
  keyboard_.requests.fetch_or(bit);
}

void Errors::TakeRequests() {
  std::atomic<std::uint32_t>& requests = keyboard_.requests;
  std::uint32_t pending = requests.load(std::memory_order_acquire);
  if (pending & request::kInstall) {
    requests.fetch_and(~request::kInstall, std::memory_order_acq_rel);
    run_begun_ = true;
    keyboard_.watcher_installed = true;
    process_.StartKeyboardWatch(*this);
  }
  if (pending & request::kCountdown) {
    if (--countdown_ <= 0) {
      requests.fetch_and(~request::kCountdown, std::memory_order_acq_rel);
      SetRequest(request::kBreak);
    }
  }

  bool shown_paused = false;
  for (;;) {
    pending = requests.load(std::memory_order_acquire);
    if (pending & request::kEcho) {
      requests.fetch_and(~request::kEcho, std::memory_order_acq_rel);
      console_.ScreenToggleEcho();
      continue;
    }
    if (pending & request::kPause) {
      requests.fetch_and(~request::kPause, std::memory_order_acq_rel);
      keyboard_.paused.store(!keyboard_.paused.load());
      continue;
    }
    if (pending & request::kBreak) {
      requests.fetch_and(~request::kBreak, std::memory_order_acq_rel);
      keyboard_.break_pending = true;
      keyboard_.paused.store(false);
      continue;
    }
    if (keyboard_.paused.load() && !keyboard_.break_pending) {
      // The screen must show where the program stands before it waits.
      if (!shown_paused) {
        process_.FlushDisplay();
        shown_paused = true;
      }
      process_.WaitForRequest(requests, pending);
      continue;
    }
    break;
  }

  if (keyboard_.break_pending) {
    process_.DiscardKeys();
    process_.WriteStdout(kBreakText);
    ProgramExit({StopKind::kBreak, 0});
  }
}

void Errors::ArmBreakAtPoll(int poll) {
  countdown_ = poll;
  SetRequest(request::kCountdown);
}

bool Errors::OnKey(std::uint8_t key) {
  const bool paused = keyboard_.paused.load();
  switch (key) {
    case key::kBreak:
      SetRequest(paused ? request::kPause : request::kBreak);
      return false;
    case key::kPause:
      if (!paused) SetRequest(request::kPause);
      return false;
    case key::kEcho:
      SetRequest(request::kEcho);
      return true;
    default:
      if (paused) {
        SetRequest(request::kPause);
        return false;
      }
      return true;
  }
}

void Errors::OnBreakSignal() {
  // A signal stops the program even while it is paused: a hang-up leaves
  // nobody to end the pause.
  keyboard_.signalled.store(true);
  SetRequest(request::kBreak);
}

void Errors::OnDeviceFailure(DeviceFailure failure, bool on_disk) {
  // The host has no disk system to reset after a write-protected disk;
  // the failure goes straight to the report.
  RunError(DeviceFailureError(failure, on_disk));
}

void Errors::SetStopNotice(bool on) {
  stop_notice_ = on;
  if (on) notice_.reserve(notice_prefix_.size() + kNoticeRoom);
}

void Errors::SetListName(std::string_view shown_name) {
  notice_prefix_ = "veskaro: ";
  notice_prefix_ += shown_name;
  notice_prefix_ += ": ";
  if (stop_notice_) notice_.reserve(notice_prefix_.size() + kNoticeRoom);
}

void Errors::WriteStopNotice(StopReason reason) {
  if (!stop_notice_) return;
  // Standard output first, so that where both go to one place (a cron
  // mail) the line comes after the report it sums up.
  process_.FlushDisplay();
  notice_.assign(notice_prefix_);
  if (reason.kind == StopKind::kBreak) {
    notice_ += kBreakNotice;
  } else {
    notice_ += ReportedMessage(reason.number);
    notice_ += " (error ";
    notice_ += std::to_string(reason.number);   // short: no memory asked
    notice_ += ')';
  }
  notice_ += '\n';
  process_.WriteStderr(notice_);
}

void Errors::WriteLineEnd() {
  process_.WriteStdout(kLineEnd);
  console_.ConsoleAdvanceRow();
}

void Errors::RunError(ErrorNumber number) {
  // site_ is left as it is: a second report, raised while ProgramExit
  // closes the channels, shows the same address as the first.
  WriteLineEnd();
  process_.WriteStdout(ReportLine(number, site_));
  WriteLineEnd();
  ProgramExit({StopKind::kRunError, number});
}

int Errors::ExitStatus(StopKind kind) {
  switch (kind) {
    case StopKind::kNormalEnd: return kExitNormal;
    case StopKind::kBreak: return kExitBreak;
    case StopKind::kRunError:
    case StopKind::kStartupRefusal: return kExitError;
  }
  return kExitError;
}

void Errors::ProgramExit(StopReason reason) {
  stop_reason_ = reason;
  if (reason.kind == StopKind::kStartupRefusal) process_.EndProcess(ExitStatus(reason.kind));
  if (reason.kind == StopKind::kNormalEnd) site_ = kSiteNormalEndClose;
  if (reason.kind == StopKind::kRunError || reason.kind == StopKind::kBreak) {
    WriteStopNotice(reason);
  }

  // A failing close raises RunError, which comes back here with the new
  // reason and closes what is left; the frames below never resume.
  if (++close_attempts_ <= kMaxCloseAttempts) files_.FileClose({});

  const bool asks_key = reason.kind == StopKind::kRunError || reason.kind == StopKind::kBreak;
  const ConsoleState& console = console_.state();
  if (asks_key && !key_wait_done_ && console.stdin_is_console && console.stdout_is_console &&
      !keyboard_.signalled.load()) {
    KeyWait();
  }
  if (console.first_use_done) console_.ConsoleRestore();
  if (keyboard_.watcher_installed) {
    keyboard_.watcher_installed = false;
    process_.StopKeyboardWatch();
  }
  process_.EndProcess(ExitStatus(reason.kind));
  // A platform whose end of process returned would let the program's steps
  // run on after their stop.
  std::abort();
}

void Errors::KeyWait() {
  key_wait_done_ = true;
  WriteLineEnd();
  process_.WriteStdout(kKeyPrompt);
  process_.FlushDisplay();
  // Keys typed before the prompt was shown (the break key itself, say)
  // must not answer it.
  process_.DiscardKeys();
  process_.ReadKey();
  WriteLineEnd();
}

}  // namespace veskaro
