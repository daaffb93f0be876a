// The process in memory, for tests: a command line the test sets, standard
// output through a Display (a MemoryDisplay), a script of keys, and an end
// that throws ProcessEnded instead of leaving the test.
//
// Keys reach the listener as the host's watcher would hand them over:
// - Type(): now, as if typed while a step runs (before the watch has
//   started, they wait for it, as typed-ahead keys wait for the watcher);
// - Script(): one at a time, whenever the program waits: a paused
//   BreakCheck takes the next one at each WaitForRequest, a key wait plays
//   them until one passes on.
// Keys that pass on are kept as typed ahead until DiscardKeys or ReadKey.
// Everything the program asks of the process is written to log().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/process.h"

namespace veskaro {

// Thrown by MemoryProcess::EndProcess: the run ended with `status`.
struct ProcessEnded {
  int status = 0;
};

class MemoryProcess final : public Process {
 public:
  explicit MemoryProcess(Display& display);

  // Test controls.
  void SetCommandLine(std::string command_line) { command_line_ = std::move(command_line); }
  void SetMemoryAvailable(bool available) { memory_available_ = available; }
  void Type(std::string_view keys);
  void Script(std::string_view keys);
  // A SIGINT, SIGTERM or SIGHUP arrives now.
  void SendBreakSignal();
  // Runs at each WaitForRequest before a scripted key is handed over, so a
  // test can look at the screen of a paused run.
  void SetWaitHook(std::function<void()> hook) { wait_hook_ = std::move(hook); }

  // What happened, in order: "watch start", "watch stop", "discard",
  // "flush", "wait", "read key X" (X the key, or "none" when the
  // script ran out, as when the terminal is gone), "end listener" (the
  // end listener runs), "end N".
  const std::vector<std::string>& log() const { return log_; }
  // Bytes written to standard error.
  const std::string& stderr_bytes() const { return stderr_; }
  bool watching() const { return listener_ != nullptr; }
  // Scripted keys not yet handed over.
  std::size_t scripted_left() const { return script_.size(); }

  // Process.
  std::string CommandLine() override { return command_line_; }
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
  bool MemoryAvailable() override { return memory_available_; }
  void SetEndListener(EndListener* listener) override { end_listener_ = listener; }
  [[noreturn]] void EndProcess(int status) override;

 private:
  void Deliver(std::uint8_t key);

  Display& display_;
  std::string command_line_;
  bool memory_available_ = true;
  KeyListener* listener_ = nullptr;
  EndListener* end_listener_ = nullptr;
  bool signalled_ = false;
  std::string typed_early_;          // typed before the watch started
  std::deque<std::uint8_t> script_;
  std::deque<std::uint8_t> type_ahead_;
  std::function<void()> wait_hook_;
  std::vector<std::string> log_;
  std::string stderr_;
};

}  // namespace veskaro
