// The real process: arguments, standard output through the display, the
// keyboard of the controlling terminal, signals and the exit.
//
// From StartKeyboardWatch to StopKeyboardWatch a watcher thread reads the
// terminal in raw mode (only when the process is in the terminal's
// foreground) and hands every byte to the listener; keys that pass on are
// kept for ReadKey. SIGINT, SIGTERM and SIGHUP become break requests from
// construction on. Fatal signals give the terminal back before they take
// their default course. One HostProcess exists at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace veskaro {

class HostProcess final : public Process {
 public:
  // `terminal` is null when there is none. Installs the signal handlers.
  HostProcess(int argc, char** argv, Display& display, Terminal* terminal);
  ~HostProcess() override;

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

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

 private:
  void WatchLoop(int tty);
  void NotifyWaiters();

  std::vector<std::string> arguments_;
  Display& display_;
  Terminal* terminal_;
  EndListener* end_listener_ = nullptr;
  int wake_read_ = -1;
  int wake_write_ = -1;

  bool watching_ = false;
  bool raw_ = false;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  KeyListener* listener_ = nullptr;
  std::atomic<std::atomic<std::uint32_t>*> wait_word_{nullptr};

  // Keys that passed on, for ReadKey; guarded by keys_mutex_.
  std::mutex keys_mutex_;
  std::condition_variable keys_changed_;
  std::deque<std::uint8_t> keys_;
  bool terminal_gone_ = false;
};

}  // namespace veskaro
