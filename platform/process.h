// The process, the keyboard and standard output, as the errors service
// needs them.
//
// HostProcess reads the controlling terminal's keys on a watcher thread,
// turns SIGINT, SIGTERM and SIGHUP (and SIGQUIT, when the terminal is left
// to a pager) into break requests and ends the real process. MemoryProcess plays a script of keys and ends a run by throwing
// ProcessEnded, so that every way of ending can be tested in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskaro {

// Keys the program gives a meaning of its own (terminal bytes).
namespace key {
inline constexpr std::uint8_t kBreak = 0x1C;   // Ctrl+Backslash
inline constexpr std::uint8_t kPause = 0x13;   // Ctrl+S
inline constexpr std::uint8_t kEcho = 0x10;    // Ctrl+P
}  // namespace key

// Receives what the watcher sees. Both calls may come from another thread
// or from a signal handler: implementations only touch lock-free atomics.
class KeyListener {
 public:
  // One key byte typed on the terminal. Returns true when the key passes
  // on to the system (it can then end a key wait), false when withheld.
  virtual bool OnKey(std::uint8_t key) = 0;
  // SIGINT, SIGTERM or SIGHUP arrived (or SIGQUIT, where it is a break).
  virtual void OnBreakSignal() = 0;

 protected:
  ~KeyListener() = default;
};

// Runs once at the very end of the process, after the terminal has been
// given back and before the exit (the report of a run is written there).
class EndListener {
 public:
  // Given the exit status the process is ending with; returns the one to
  // end with.
  virtual int OnProcessEnd(int status) = 0;

 protected:
  ~EndListener() = default;
};

class Process {
 public:
  virtual ~Process() = default;

  // The command tail: the program's arguments joined by one blank each, as
  // MS-DOS hands a program its command line.
  virtual std::string CommandLine() = 0;

  // Bytes to standard output, wherever it goes (see Display::WriteStdout).
  virtual void WriteStdout(std::string_view bytes) = 0;
  // Bytes to standard error: the start-up refusals, which come before the
  // screen is in use. Failures are ignored.
  virtual void WriteStderr(std::string_view bytes) = 0;
  // Whether standard input / standard output are the console.
  virtual bool StdinIsConsole() = 0;
  virtual bool StdoutIsConsole() = 0;

  // Puts the keyboard watcher and the signal handlers in place. The
  // listener must outlive StopKeyboardWatch. Leaves the keyboard alone
  // (no raw mode, no watcher) when the process is not in the terminal's
  // foreground or there is no terminal; signals are handled regardless.
  virtual void StartKeyboardWatch(KeyListener& listener) = 0;
  // Removes the watcher and gives the terminal its modes back, dropping
  // typed-ahead keys. Safe to call when not started, and more than once.
  virtual void StopKeyboardWatch() = 0;

  // Drops every key typed and not yet read.
  virtual void DiscardKeys() = 0;
  // Waits for one key that passes on to the system and takes it, without
  // showing it. Also returns when the terminal is gone (end of file,
  // hang-up), when there is none or no watcher reads it, and when a break
  // signal has arrived, so it never hangs.
  virtual void ReadKey() = 0;
  // Called by a paused BreakCheck when no request is pending: blocks until
  // `requests` no longer holds `seen` (the listener has set a request).
  // The host waits on the word itself; its watcher notifies the word after
  // every key and signal (without a terminal, and so without a watcher,
  // the host looks at the word at least every tick).
  virtual void WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) = 0;

  // Shows what the display holds now (before the key wait, while paused).
  virtual void FlushDisplay() = 0;

  // Whether the program's data and the storage for texts fit in memory.
  virtual bool MemoryAvailable() = 0;

  // The listener EndProcess calls last (null: none). It must outlive the
  // process's end; EndProcess calls it at most once.
  virtual void SetEndListener(EndListener* listener) = 0;

  // Ends the process with `status`: stops the watcher, gives the terminal
  // its modes back, shows what the display holds, runs the end listener,
  // and exits with the status it gives. The only way the program ends.
  [[noreturn]] virtual void EndProcess(int status) = 0;
};

}  // namespace veskaro
