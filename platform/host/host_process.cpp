#include "platform/host/host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "platform/host/host_thread.h"
#include "platform/host/write_all.h"

namespace veskaro {

namespace {

// What the signal handlers reach: plain lock-free atomics only.
std::atomic<KeyListener*> g_listener{nullptr};
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_signalled{false};
// Counts break signals, so that the watcher sees one even when the write
// that should have woken it failed.
std::atomic<std::uint32_t> g_break_signals{0};
// Job control, acted on by the watcher.
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_continued{false};
std::atomic<bool> g_resized{false};

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Job control acts on the terminal only; without one, stopping and
// continuing take their default course.
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
// Signals whose default action ends the process: the terminal is given
// back first, then the signal takes its course (a core dump included).
// Without a terminal there is nothing to give back. SIGXFSZ is not among
// them: the host file system ignores it, so that a file size limit reads
// as a full disk.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGQUIT, SIGSYS,
                                 SIGTRAP, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

// The storage a run needs for its texts: a few lines of the longest length
// a text may have, and the channel buffers.
constexpr std::size_t kTextStorage = 4 * 32768 + 2 * 512;

// A stack of its own for the fatal-signal handler, so that a stack
// overflow still gives the terminal back.
alignas(16) char g_alt_stack[64 * 1024];

// A failed write (a full pipe, say) loses nothing: the watcher also looks
// at its flags every tick.
void WakeWatcher() {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
}

extern "C" void OnBreakSignalHandler(int) {
  const int saved_errno = errno;
  g_signalled.store(true);
  g_break_signals.fetch_add(1);
  if (KeyListener* listener = g_listener.load()) listener->OnBreakSignal();
  WakeWatcher();
  errno = saved_errno;
}

extern "C" void OnJobSignalHandler(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGTSTP) g_stop_requested.store(true);
  if (signal_number == SIGCONT) g_continued.store(true);
  if (signal_number == SIGWINCH) g_resized.store(true);
  WakeWatcher();
  errno = saved_errno;
}

extern "C" void OnFatalSignalHandler(int signal_number) {
  Terminal::EmergencyRestore();
  // SA_RESETHAND has put the default action back; raised again it ends the
  // process as soon as this handler returns (or at once, for a fault that
  // repeats).
  ::raise(signal_number);
}

void Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

HostProcess::HostProcess(int argc, char** argv, Display& display, Terminal* terminal,
                         BreakKeys break_keys)
    : display_(display), terminal_(terminal), break_keys_(break_keys) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);

  if (terminal_ != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::system_category(), "the keyboard watcher's pipe");
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    try {
      watcher_ = StartHostThread("the keyboard watcher", [this] { WatchLoop(); });
    } catch (...) {
      ::close(wake_read_);
      ::close(wake_write_);
      throw;
    }
  }

  g_signalled.store(false);
  for (int s : kBreakSignals) Install(s, OnBreakSignalHandler, SA_RESTART);
  // Ctrl+\ on a terminal that keeps its signal characters.
  if (break_keys_ == BreakKeys::kTerminalSignals) Install(SIGQUIT, OnBreakSignalHandler, SA_RESTART);
  // A reader that went away must not kill the program (with the terminal
  // still raw, or before the list is replaced); the write fails and is
  // ignored instead.
  Install(SIGPIPE, SIG_IGN, 0);
  if (terminal_ == nullptr) return;

  g_stop_requested.store(false);
  g_continued.store(false);
  g_resized.store(false);
  g_wake_fd.store(wake_write_);

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);

  for (int s : kJobSignals) Install(s, OnJobSignalHandler, SA_RESTART);
  for (int s : kFatalSignals) {
    if (s == SIGQUIT && break_keys_ == BreakKeys::kTerminalSignals) continue;
    Install(s, OnFatalSignalHandler, SA_RESETHAND | SA_ONSTACK);
  }
}

HostProcess::~HostProcess() {
  StopKeyboardWatch();
  EndWatcher();
  for (int s : kBreakSignals) Install(s, SIG_DFL, 0);
  Install(SIGQUIT, SIG_DFL, 0);
  if (terminal_ == nullptr) return;
  for (int s : kFatalSignals) Install(s, SIG_DFL, 0);
  g_wake_fd.store(-1);
  ::close(wake_read_);
  ::close(wake_write_);
}

void HostProcess::WriteStandardError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

std::string HostProcess::CommandLine() {
  std::string line;
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments_[i];
  }
  return line;
}

void HostProcess::WriteStdout(std::string_view bytes) { display_.WriteStdout(bytes); }

void HostProcess::WriteStderr(std::string_view bytes) { WriteStandardError(bytes); }

bool HostProcess::StdinIsConsole() { return display_.IsConsole(StdHandle::kInput); }

bool HostProcess::StdoutIsConsole() { return display_.IsConsole(StdHandle::kOutput); }

void HostProcess::StartKeyboardWatch(KeyListener& listener) {
  std::lock_guard modes(modes_mutex_);
  if (watching_) return;
  watching_ = true;
  {
    std::lock_guard keys(keys_mutex_);
    keys_first_ = 0;
    keys_count_ = 0;
    terminal_gone_ = false;
  }
  listener_.store(&listener);
  g_listener.store(&listener);
  // A signal that came before the listener existed still counts.
  if (g_signalled.load()) listener.OnBreakSignal();

  // A program in the background leaves the keyboard to the foreground job;
  // one that cannot read the keys keeps the terminal's signal characters.
  if (terminal_ != nullptr && terminal_->keys_fd() >= 0 && terminal_->InForeground()) {
    terminal_->EnterRaw();
    if (terminal_->raw()) reading_.store(terminal_->keys_fd());
  }
  WakeWatcher();
}

void HostProcess::StopKeyboardWatch() {
  std::lock_guard modes(modes_mutex_);
  if (!watching_) return;
  watching_ = false;
  reading_.store(-1);
  g_listener.store(nullptr);
  listener_.store(nullptr);
  // The watcher hands keys over with keys_mutex_ held: once it is taken
  // here, no call of the listener is under way and none can begin.
  { std::lock_guard keys(keys_mutex_); }
  if (terminal_ != nullptr) terminal_->LeaveRaw();
}

void HostProcess::EndWatcher() {
  if (!watcher_.joinable()) return;
  stop_.store(true);
  WakeWatcher();
  watcher_.join();
  // Nobody acts on job control any more: a stop takes its default course.
  // (A continue does so whatever its handler; a resize draws nothing now.)
  Install(SIGTSTP, SIG_DFL, 0);
}

void HostProcess::NotifyWaiters() {
  if (std::atomic<std::uint32_t>* word = wait_word_.load()) word->notify_all();
  // Taking the lock orders this notify after a ReadKey that has just tested
  // its condition, so the wake-up cannot be lost.
  { std::lock_guard lock(keys_mutex_); }
  keys_changed_.notify_all();
}

void HostProcess::TakeKeyboard() {
  // With modes_mutex_ held.
  if (terminal_ == nullptr) return;
  const bool keys = watching_ && terminal_->keys_fd() >= 0 && terminal_->InForeground();
  terminal_->Retake(keys);
  reading_.store(keys && terminal_->raw() ? terminal_->keys_fd() : -1);
}

void HostProcess::StopForJobControl() {
  // No frame is drawn from giving the terminal back to drawing it afresh,
  // so that none runs into the shell's output or is cut off by the stop.
  display_.Suspend([this] {
    std::lock_guard modes(modes_mutex_);
    reading_.store(-1);
    Terminal::EmergencyRestore();
    Install(SIGTSTP, SIG_DFL, 0);
    // Stops the process here; returns when it is continued (at once in an
    // orphaned process group, where the stop is not carried out).
    ::raise(SIGTSTP);
    Install(SIGTSTP, OnJobSignalHandler, SA_RESTART);
    TakeKeyboard();
  });
  // The continue that ended the stop has been answered.
  g_continued.store(false);
}

void HostProcess::ReadKeys(int tty) {
  std::uint8_t buffer[64];
  // Non-blocking: a key another reader of the terminal took after the poll
  // leaves nothing to read, and the watcher goes back to its poll.
  const ssize_t got = ::read(tty, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  {
    std::lock_guard lock(keys_mutex_);
    KeyListener* listener = listener_.load();
    if (listener == nullptr) return;
    if (got <= 0) {
      // End of file or an error on a raw terminal: it has been hung up.
      // Nobody is left to end a pause or answer a key wait, so this is a
      // hang-up like SIGHUP.
      reading_.store(-1);
      terminal_gone_ = true;
      listener->OnBreakSignal();
    } else {
      for (ssize_t i = 0; i < got; ++i) {
        if (listener->OnKey(buffer[i]) && keys_count_ < kTypeAheadMax) {
          keys_[(keys_first_ + keys_count_) % kTypeAheadMax] = buffer[i];
          ++keys_count_;
        }
      }
    }
  }
  NotifyWaiters();
}

void HostProcess::WatchLoop() {
  std::uint32_t signals_seen = g_break_signals.load();
  int wake = wake_read_;
  for (;;) {
    const int tty = reading_.load();
    pollfd fds[2] = {{wake, POLLIN, 0}, {tty, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kWatcherTickMs);
    if (stop_.load()) return;
    if (ready > 0 && fds[0].revents != 0) {
      char drained[64];
      ssize_t got = 0;
      while ((got = ::read(wake, drained, sizeof drained)) > 0) {
      }
      // A pipe whose writing end is gone reads as ended for ever after;
      // polled again it would make the watcher spin. The tick wakes it.
      if (got == 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) wake = -1;
    }
    const std::uint32_t signals = g_break_signals.load();
    if (signals != signals_seen) {
      // A paused run and a key wait must see the break request.
      signals_seen = signals;
      NotifyWaiters();
    }
    try {
      if (g_stop_requested.exchange(false)) StopForJobControl();
      if (g_continued.exchange(false)) {
        {
          std::lock_guard modes(modes_mutex_);
          TakeKeyboard();
        }
        display_.Redraw();
      }
      if (g_resized.exchange(false)) display_.Redraw();
    } catch (const std::bad_alloc&) {
      // Drawing afresh needs memory for the frame; the program's own next
      // frame meets the same want and reports it.
    }
    if (ready > 0 && tty >= 0 && fds[1].revents != 0 && reading_.load() == tty) ReadKeys(tty);
  }
}

void HostProcess::DiscardKeys() {
  std::lock_guard lock(keys_mutex_);
  if (const int tty = reading_.load(); tty >= 0) ::tcflush(tty, TCIFLUSH);
  keys_first_ = 0;
  keys_count_ = 0;
}

void HostProcess::ReadKey() {
  std::unique_lock lock(keys_mutex_);
  // Without a keyboard that is read, nobody could answer.
  if (reading_.load() < 0) return;
  keys_changed_.wait(lock, [&] { return keys_count_ > 0 || terminal_gone_ || g_signalled.load(); });
  if (keys_count_ > 0) {
    keys_first_ = (keys_first_ + 1) % kTypeAheadMax;
    --keys_count_;
  }
}

void HostProcess::WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) {
  if (!watcher_.joinable()) {
    // Nobody notifies the word: the signal handlers set it, and a signal
    // cuts the sleep short (or the next tick sees it).
    while (requests.load() == seen) ::poll(nullptr, 0, kWatcherTickMs);
    return;
  }
  wait_word_.store(&requests);
  requests.wait(seen);
}

void HostProcess::FlushDisplay() { display_.Flush(); }

bool HostProcess::MemoryAvailable() {
  std::unique_ptr<char[]> storage(new (std::nothrow) char[kTextStorage]);
  return storage != nullptr;
}

void HostProcess::EndProcess(int status) {
  StopKeyboardWatch();
  EndWatcher();
  // A terminal that another program has set its own modes on (a pager the
  // output is piped into) is neither drawn on nor given back any more.
  if (terminal_ != nullptr) terminal_->Owned();
  try {
    display_.Flush();
  } catch (const std::bad_alloc&) {
    // The last frame could not be made; the terminal is given back all
    // the same.
  }
  Terminal::EmergencyRestore();
  if (EndListener* listener = std::exchange(end_listener_, nullptr)) {
    status = listener->OnProcessEnd(status);
  }
  if (last_act_) last_act_();
  // Everything the program owns is written out; the display's flusher
  // thread must not meet static destructors on the way out.
  std::_Exit(status);
}

}  // namespace veskaro
