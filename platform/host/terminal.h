// The terminal the program runs in: where the display is drawn and where
// the keys come from. One object for the run, shared by HostDisplay and
// HostProcess, so that both agree on which terminal it is and so that every
// way of ending gives the terminal back as it was.
//
// When standard output is a pipe or a socket, another program reads it (a
// pager, say) and the terminal is that program's: there is none for this
// one, so it neither draws on it, nor reads it, nor changes its modes.
// Another program may still share the terminal otherwise (one started
// beside this one). The terminal counts as the program's own while its
// modes are the ones the program last set or found there; once another
// program has changed them, it is that program's: nothing more is drawn on
// it, and its modes, cursor and autowrap are left as that program set them.
#pragma once

#include <memory>

namespace veskaro {

class Terminal {
 public:
  // Finds the terminal: standard output when it is a terminal; none
  // (nullptr) when standard output is a pipe or a socket (StdoutToReader);
  // else the controlling terminal (/dev/tty), else none. Saves its modes.
  // Opens the keyboard's own descriptor (see keys_fd). Throws
  // std::system_error when the host has no descriptor or memory left to
  // open /dev/tty (EMFILE, ENFILE, ENOMEM): that is no reason to run
  // without a keyboard. One terminal per process: EmergencyRestore serves
  // the last one opened.
  static std::unique_ptr<Terminal> Open();
  // Whether standard output is a pipe or a socket: another program reads
  // it, and the terminal belongs to that program.
  static bool StdoutToReader();
  ~Terminal();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The descriptor to draw on and to set the modes through.
  int fd() const;
  // The descriptor to read keys from, -1 when the terminal is not the
  // controlling one (its keys then never reach this process): an open of
  // the terminal of its own, read only and non-blocking, so that a read
  // never waits, whatever the modes and whoever else reads the terminal
  // (a byte that another reader took after a poll said there was one).
  int keys_fd() const;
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
  // no flow control), made from the modes the terminal has at that moment,
  // which become the ones to put back; LeaveRaw puts them back, dropping
  // keys typed ahead, but only while the terminal still has the raw modes
  // (else it has become another program's). LeaveRaw is safe when not raw.
  // EnterRaw is for a process in the foreground (see InForeground); it
  // changes nothing when the modes cannot be read or set.
  void EnterRaw();
  void LeaveRaw();
  bool raw() const;
  // After the process was stopped and continued, or the shell may have
  // changed the modes: the terminal becomes the program's again. While
  // raw with its raw modes unchanged, nothing happens; otherwise the modes
  // it has now are the ones to put back, and it is made raw again when
  // `raw` (the process is in the foreground and reads the keyboard).
  void Retake(bool raw);

  // Whether the terminal is still the program's: its modes are those the
  // program last set or found. Asks the terminal; once the answer is no,
  // Lost is true until Retake.
  bool Owned();
  // Whether another program has been found to have taken the terminal
  // over (by Owned, LeaveRaw or EmergencyRestore). Asks nothing.
  bool Lost() const;

  // Registers the bytes that give the terminal back after drawing (cursor
  // shown, autowrap on, attributes reset), at most 127 of them, and arms
  // them to be written once; the display registers them when it starts
  // drawing and again when it draws afresh after the terminal was given
  // back. Written by EmergencyRestore.
  void SetRestoreSequence(const char* bytes);
  // Async-signal-safe: gives the terminal back, if it is still the
  // program's: writes the armed restore sequence and, when raw, puts the
  // modes back as LeaveRaw does. A terminal that another program has taken
  // over is left untouched. Called on every way of ending, fatal signals
  // included, and before the process stops for job control; harmless when
  // there is no terminal or nothing to give back.
  static void EmergencyRestore();

 private:
  Terminal();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veskaro
