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
  // controlling terminal (/dev/tty), else none (nullptr). Saves its modes.
  // One terminal per process: EmergencyRestore serves the last one opened.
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
  // Whether the locale says UTF-8 (LC_ALL, else LC_CTYPE, else LANG, the
  // first one set and not empty, names the UTF-8 code set).
  bool Utf8() const;
  // Current size, asked of the terminal at each call; 80x25 when it cannot
  // tell.
  int Rows() const;
  int Columns() const;
  // The rules behind Drawable and Utf8, on given values (nullptr: unset).
  static bool DrawableTerm(const char* term);
  static bool Utf8Locale(const char* lc_all, const char* lc_ctype, const char* lang);
  // Whether this process is in the terminal's foreground process group.
  bool InForeground() const;

  // Keyboard modes: raw (no echo, no line editing, no signal characters,
  // no flow control) and back to what they were at Open, dropping keys
  // typed ahead. LeaveRaw is safe when not raw. EnterRaw is for a process
  // in the foreground (see InForeground); it changes nothing when the modes
  // could not be read at Open.
  void EnterRaw();
  void LeaveRaw();

  // Registers the bytes that give the terminal back after drawing (cursor
  // shown, autowrap on, attributes reset), at most 127 of them; the display
  // registers them when it starts drawing. Written by EmergencyRestore.
  void SetRestoreSequence(const char* bytes);
  // Async-signal-safe: writes the registered restore sequence (once per
  // registration) and, when raw, puts the modes back as LeaveRaw does.
  // Called on every way of ending, fatal signals included; harmless when
  // there is no terminal or nothing to give back.
  static void EmergencyRestore();

 private:
  Terminal();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veskaro
