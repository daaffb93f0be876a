// The real process: arguments, standard output through the display, the
// keyboard of the controlling terminal, signals, job control and the exit.
//
// With a terminal, everything the process needs from the host beyond
// memory is made when it is constructed: the watcher thread and the pipe
// that wakes it. Failing that, the constructor throws (std::bad_alloc when
// the thread cannot be made for lack of memory, std::system_error
// otherwise), before the program has touched anything; the program then
// refuses to start. Without a terminal there are no keys to read and
// nothing to give back or draw afresh: no watcher, no pipe, and only the
// break signals and SIGPIPE are handled.
//
// The watcher runs from construction to EndProcess or destruction. From
// StartKeyboardWatch to StopKeyboardWatch it also reads the terminal in raw
// mode (only when the process is in the terminal's foreground) and hands
// every byte to the listener; keys that pass on are kept for ReadKey. It
// wakes on the pipe and, in case a write to the pipe failed, at least
// every kWatcherTickMs, so that nothing that waits for it can hang.
//
// The watcher reads the terminal through its own non-blocking descriptor
// (Terminal::keys_fd), so it never waits in a read: every way of ending
// ends it.
//
// Signals: SIGINT, SIGTERM and SIGHUP become break requests from
// construction on, on both routes, and so does SIGQUIT when the break keys
// are the terminal's own signals; SIGPIPE is ignored. With a terminal,
// SIGTSTP gives it back (modes, cursor, autowrap) and stops the process;
// SIGCONT takes the keyboard again and draws the screen afresh; SIGWINCH
// draws it afresh at the new size. The handlers only set flags and wake
// the watcher, which does the work. Fatal signals give the terminal back
// before they take their default course. One HostProcess exists at a time.
#pragma once

#include <functional>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/process.h"
#include "platform/host/terminal.h"

namespace veskaro {

class HostProcess final : public Process {
 public:
  // The longest the watcher sleeps without looking at its flags.
  static constexpr int kWatcherTickMs = 100;

  // How a user at the terminal asks for a break.
  enum class BreakKeys {
    // Ctrl+\ read by the watcher from the raw keyboard.
    kKeyboard,
    // The terminal's own signal characters, its modes left as they are:
    // Ctrl+C and Ctrl+\ arrive as SIGINT and SIGQUIT, both break requests.
    // For a terminal that belongs to another program (standard output
    // piped into a pager), which this process neither reads nor changes.
    kTerminalSignals,
  };

  // `terminal` is null when there is none. Installs the signal handlers
  // and, with a terminal, makes the pipe and the watcher; throws as the
  // header says.
  HostProcess(int argc, char** argv, Display& display, Terminal* terminal,
              BreakKeys break_keys = BreakKeys::kKeyboard);
  ~HostProcess() override;

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Standard error, for a refusal that comes before any HostProcess exists.
  static void WriteStandardError(std::string_view bytes);

  std::string CommandLine() override;
  void WriteStdout(std::string_view bytes) override;
  void WriteStderr(std::string_view bytes) override;
  bool StdinIsConsole() override;
  bool StdoutIsConsole() override;
  void StartKeyboardWatch(KeyListener& listener) override;
  void StopKeyboardWatch() override;
  void DiscardKeys() override;
  void ReadKey() override;
  void WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) override;
  void FlushDisplay() override;
  bool MemoryAvailable() override;
  void SetEndListener(EndListener* listener) override { end_listener_ = listener; }
  [[noreturn]] void EndProcess(int status) override;
  // What EndProcess does last before the process ends, once everything is
  // written out: the change notices hand their tear-down off there.
  void SetLastAct(std::function<void()> act) { last_act_ = std::move(act); }

 private:
  void WatchLoop();
  void ReadKeys(int tty);
  void NotifyWaiters();
  void StopForJobControl();
  void TakeKeyboard();
  void EndWatcher();

  std::vector<std::string> arguments_;
  Display& display_;
  Terminal* terminal_;
  BreakKeys break_keys_;
  EndListener* end_listener_ = nullptr;
  std::function<void()> last_act_;
  int wake_read_ = -1;
  int wake_write_ = -1;

  // Main thread: whether the keyboard watch is on.
  bool watching_ = false;
  // The terminal's keys descriptor while the watcher reads it, -1 while not.
  std::atomic<int> reading_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<KeyListener*> listener_{nullptr};
  std::atomic<std::atomic<std::uint32_t>*> wait_word_{nullptr};
  // Guards the keyboard's modes and reading_ against the main thread and
  // the watcher changing them at once.
  std::mutex modes_mutex_;
  std::thread watcher_;

  // Keys that passed on, for ReadKey, as a ring; guarded by keys_mutex_.
  // The watcher allocates nothing, so it cannot fail for lack of memory.
  static constexpr std::size_t kTypeAheadMax = 16;
  std::mutex keys_mutex_;
  std::condition_variable keys_changed_;
  std::uint8_t keys_[kTypeAheadMax] = {};
  std::size_t keys_first_ = 0;
  std::size_t keys_count_ = 0;
  bool terminal_gone_ = false;
};

}  // namespace veskaro
