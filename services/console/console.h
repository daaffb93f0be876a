// The console: the program's PC text screen. Writes characters straight
// into the display's cells, keeps its own cursor (which may stand at the
// wrap-pending position, one past the last column), and sends the text to
// standard output instead when standard output was not the console at
// start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/display.h"
#include "services/errors/fatal.h"
#include "services/text.h"

namespace veskaro {

enum class OutputRoute { kDisplay, kStandardOutput };

// Whether `text` holds a byte from 00h to 1Fh; a text that does is handled
// byte by byte, on either route.
bool HasControlByte(TextView text);

// The console's one state record for the run.
struct ConsoleState {
  int rows = 25;                 // R
  int columns = 80;              // C
  int viewport_first = 1;        // text viewport: rows 1 to R-1
  int viewport_last = 24;
  int cursor_row = 1;            // from 1
  int cursor_column = 1;         // from 1; C+1 is wrap-pending
  std::uint8_t print_attribute = 0x07;
  std::uint8_t clear_attribute = 0x07;
  bool cursor_shown = true;
  CursorShape start_shape;
  OutputRoute route = OutputRoute::kDisplay;
  int output_column = 1;         // standard-output route only
  bool printer_echo = false;
  bool stdin_is_console = false;
  bool stdout_is_console = false;
  bool set_mode_at_first_use = false;
  bool scroll_at_first_use = false;
  bool first_use_done = false;
};

class Console {
 public:
  // `fatal` raises error 5 (ScreenLocate) and 68 (printer echo). Nothing
  // touches the display before ConsoleStart.
  Console(Display& display, Fatal& fatal);

  // Once, before any other operation: reads the display and standard
  // output and fills the state. Nothing visible happens. `hidden` keeps
  // the screen in the display whatever standard output is, so that none
  // of its text reaches standard output (a quiet run, whose display is
  // never drawn).
  void ConsoleStart(bool hidden = false);
  // Blanks every row, bottom line included; cursor to (1, 1), hidden.
  void ScreenClear();
  // Moves the cursor (and the display's) to (row, column): rows 1 to R,
  // columns 1 to C; anything else is RunError(5) with nothing changed.
  void ScreenLocate(int row, int column);
  // Writes the text at the cursor (fit rule first), no line end.
  void ScreenPrint(TextView text);
  // ScreenPrint, then a line end.
  void ScreenPrintLine(TextView text);
  // Blanks the display's row from the display's cursor to the right edge
  // with the attribute of the cell under the cursor. Reads the display
  // only; the console state is not used.
  void ClearEol();
  // Moves the console cursor to column 1 of the next row without touching
  // the display (the fatal error report writes through standard output).
  void ConsoleAdvanceRow();
  // Flips printer echo.
  void ScreenToggleEcho();
  // At the end of the run, if first use has happened: the display's cursor
  // at the console cursor, shown again with the start shape, and the
  // display flushed so that the terminal shows it.
  void ConsoleRestore();

  const ConsoleState& state() const { return state_; }

 private:
  void FirstUse();
  void HideCursor();
  void BlankScreen();
  void PlaceCursor();
  void PlaceCursorHidden();
  bool LineEndFirst(std::size_t length) const;
  void PrintOnDisplay(TextView text, bool line_end);
  void WriteText(TextView text);
  void WriteByte(std::uint8_t byte);
  void WriteCharacter(std::uint8_t byte);
  void NewLine();
  void Echo(std::uint8_t byte);
  void PrintToStdout(TextView text, bool line_end);
  void AdvanceOutputColumn(std::size_t length);
  void AppendStdoutText(TextView text);

  Display& display_;
  Fatal& fatal_;
  ConsoleState state_;
  // The bytes of one print on the standard-output route, kept between
  // prints so that a print allocates nothing.
  std::string stdout_bytes_;
};

}  // namespace veskaro
