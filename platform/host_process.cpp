#include "platform/host_process.h"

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

namespace veskaro {

namespace {

// What the signal handlers reach: plain lock-free atomics only.
std::atomic<KeyListener*> g_listener{nullptr};
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_signalled{false};

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals whose default action ends the process: the terminal is given
// back first, then the signal takes its course (a core dump included).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT, SIGSYS,
                                 SIGTRAP, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                                 SIGPROF};

// The storage a run needs for its texts: a few lines of the longest length
// a text may have, and the channel buffers.
constexpr std::size_t kTextStorage = 4 * 32768 + 2 * 512;

// DOS kept 15 keys of type-ahead; keys beyond that are dropped.
constexpr std::size_t kTypeAheadMax = 16;

// A stack of its own for the fatal-signal handler, so that a stack
// overflow still gives the terminal back.
alignas(16) char g_alt_stack[64 * 1024];

void WakeWatcher(int fd) {
  if (fd < 0) return;
  const char byte = 1;
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
}

extern "C" void OnBreakSignalHandler(int) {
  const int saved_errno = errno;
  g_signalled.store(true);
  if (KeyListener* listener = g_listener.load()) listener->OnBreakSignal();
  WakeWatcher(g_wake_fd.load());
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

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

HostProcess::HostProcess(int argc, char** argv, Display& display, Terminal* terminal)
    : display_(display), terminal_(terminal) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  g_signalled.store(false);
  g_wake_fd.store(wake_write_);

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);

  for (int s : kBreakSignals) Install(s, OnBreakSignalHandler, SA_RESTART);
  for (int s : kFatalSignals) Install(s, OnFatalSignalHandler, SA_RESETHAND | SA_ONSTACK);
  // A reader that went away must not kill the program with the terminal
  // still raw; the write fails and is ignored instead.
  Install(SIGPIPE, SIG_IGN, 0);
}

HostProcess::~HostProcess() {
  StopKeyboardWatch();
  for (int s : kBreakSignals) Install(s, SIG_DFL, 0);
  for (int s : kFatalSignals) Install(s, SIG_DFL, 0);
  g_wake_fd.store(-1);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

std::string HostProcess::CommandLine() {
  std::string line;
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments_[i];
  }
  return line;
}

void HostProcess::WriteStdout(std::string_view bytes) { display_.WriteStdout(bytes); }

void HostProcess::WriteStderr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

bool HostProcess::StdinIsConsole() { return display_.IsConsole(StdHandle::kInput); }

bool HostProcess::StdoutIsConsole() { return display_.IsConsole(StdHandle::kOutput); }

void HostProcess::StartKeyboardWatch(KeyListener& listener) {
  if (watching_) return;
  listener_ = &listener;
  g_listener.store(&listener);
  // A signal that came before the listener existed still counts.
  if (g_signalled.load()) listener.OnBreakSignal();

  // A program in the background leaves the keyboard to the foreground job.
  int tty = -1;
  if (terminal_ != nullptr && terminal_->InForeground()) {
    terminal_->EnterRaw();
    raw_ = true;
    tty = terminal_->fd();
  }
  stop_.store(false);
  {
    std::lock_guard lock(keys_mutex_);
    keys_.clear();
    terminal_gone_ = false;
  }
  try {
    watcher_ = std::thread(&HostProcess::WatchLoop, this, tty);
  } catch (const std::system_error&) {
    // No thread, no keyboard: the run goes on, signals still stop it.
    if (raw_) terminal_->LeaveRaw();
    raw_ = false;
  }
  watching_ = true;
}

void HostProcess::StopKeyboardWatch() {
  if (!watching_) return;
  watching_ = false;
  if (watcher_.joinable()) {
    stop_.store(true);
    WakeWatcher(wake_write_);
    watcher_.join();
  }
  g_listener.store(nullptr);
  listener_ = nullptr;
  if (raw_) {
    raw_ = false;
    terminal_->LeaveRaw();
  }
}

void HostProcess::NotifyWaiters() {
  if (std::atomic<std::uint32_t>* word = wait_word_.load()) word->notify_all();
  // Taking the lock orders this notify after a ReadKey that has just tested
  // its condition, so the wake-up cannot be lost.
  { std::lock_guard lock(keys_mutex_); }
  keys_changed_.notify_all();
}

void HostProcess::WatchLoop(int tty) {
  std::uint8_t buffer[64];
  for (;;) {
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {tty, POLLIN, 0}};
    const int ready = ::poll(fds, tty >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      while (::read(wake_read_, buffer, sizeof buffer) > 0) {
      }
      if (stop_.load()) return;
      NotifyWaiters();  // a signal: a paused run and a key wait must see it
    }
    if (tty >= 0 && fds[1].revents != 0) {
      ssize_t got = (fds[1].revents & POLLIN) ? ::read(tty, buffer, sizeof buffer) : 0;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // End of file or an error on a raw terminal: it has been hung up.
        // Nobody is left to end a pause or answer a key wait, so this is a
        // hang-up like SIGHUP.
        tty = -1;
        {
          std::lock_guard lock(keys_mutex_);
          terminal_gone_ = true;
        }
        listener_->OnBreakSignal();
        NotifyWaiters();
        continue;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (listener_->OnKey(buffer[i])) {
          std::lock_guard lock(keys_mutex_);
          if (keys_.size() < kTypeAheadMax) keys_.push_back(buffer[i]);
        }
      }
      NotifyWaiters();
    }
  }
}

void HostProcess::DiscardKeys() {
  std::lock_guard lock(keys_mutex_);
  if (raw_) ::tcflush(terminal_->fd(), TCIFLUSH);
  keys_.clear();
}

void HostProcess::ReadKey() {
  std::unique_lock lock(keys_mutex_);
  if (!watching_ || !raw_ || !watcher_.joinable()) return;
  keys_changed_.wait(lock, [&] { return !keys_.empty() || terminal_gone_ || g_signalled.load(); });
  if (!keys_.empty()) keys_.pop_front();
}

void HostProcess::WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) {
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
  display_.Flush();
  Terminal::EmergencyRestore();
  if (EndListener* listener = std::exchange(end_listener_, nullptr)) {
    status = listener->OnProcessEnd(status);
  }
  // Everything the program owns is written out; the display's flusher
  // thread must not meet static destructors on the way out.
  std::_Exit(status);
}

}  // namespace veskaro
