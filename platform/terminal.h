// The terminal the program runs in: where the display is drawn and where
// the keys come from. One object for the run, shared by HostDisplay and
// HostProcess, so that both agree on which terminal it is and so that every
// way of ending gives the terminal back as it was.
#pragma once

#include <memory>

namespace veskaro {

class Terminal {
 public:
  // Finds the terminal: standard output when it is a terminal, else the
  // controlling terminal (/dev/tty), else none (nullptr).
  static std::unique_ptr<Terminal> Open();
  ~Terminal();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The descriptor to draw on and to read keys from.
  int fd() const;
  // Whether standard output / standard input are this terminal.
  bool IsStdout() const;
  bool IsStdin() const;
  // Whether it can be drawn on: TERM set, not empty, not "dumb".
  bool Drawable() const;
  // Whether the locale says UTF-8.
  bool Utf8() const;
  // Current size; 80x25 when the terminal cannot tell.
  int Rows() const;
  int Columns() const;
  // Whether this process is in the terminal's foreground process group.
  bool InForeground() const;

  // Keyboard modes: raw (no echo, no line editing, no signal characters,
  // no flow control) and back to what they were at Open, dropping keys
  // typed ahead. LeaveRaw is safe when not raw.
  void EnterRaw();
  void LeaveRaw();

  // Registers the bytes that give the terminal back after drawing (cursor
  // shown, autowrap on, attributes reset); written by Restore.
  void SetRestoreSequence(const char* bytes);
  // Async-signal-safe: writes the restore sequence and puts the modes
  // back. Called on every way of ending, fatal signals included.
  static void EmergencyRestore();

 private:
  Terminal();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veskaro
