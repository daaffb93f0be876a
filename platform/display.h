// The PC text display, as the console service needs it.
//
// A display is a grid of cells (character byte, attribute byte) with a
// hardware cursor and a cursor shape, like the text memory of a PC video
// adapter. Positions here are counted from 0, as the video BIOS counts them;
// the console counts from 1. The cursor's column may be `columns`, one past
// the last cell: that is where a write ending in the last column leaves it.
//
// HostDisplay keeps the grid in memory and shows it in a terminal;
// MemoryDisplay keeps it in memory only, records what goes to standard
// output and to the printer, and lets tests inject printer faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace veskaro {

struct DisplayMode {
  std::uint8_t mode = 3;      // BIOS video mode: 3 colour text 80 columns, 1 for 40
  int columns = 80;           // 40 or 80
  int page = 0;               // the displayed page; always 0 here
};

struct CursorShape {
  std::uint8_t first = 6;     // first scan line
  std::uint8_t last = 7;      // last scan line
  friend constexpr bool operator==(CursorShape, CursorShape) = default;
};

// The shape that hides the cursor (first scan line 27h, last 07h).
inline constexpr CursorShape kHiddenCursor{0x27, 0x07};

struct CursorState {
  int row = 0;
  int column = 0;
  CursorShape shape;
};

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend constexpr bool operator==(Cell, Cell) = default;
};

// Standard handles, as is-console asks about them.
enum class StdHandle { kInput = 0, kOutput = 1 };

class Display {
 public:
  virtual ~Display() = default;

  // Current mode, its column count and the displayed page.
  virtual DisplayMode ReadDisplayMode() = 0;
  // Number of text rows: 25, 43 or 50 (25 when the display cannot tell).
  virtual int ReadRowCount() = 0;
  // Switches to a text mode with `rows` rows and `columns` columns and
  // blanks every cell (20h, 07h); the cursor goes to (0, 0).
  virtual void SetTextMode(int rows, int columns) = 0;
  // Puts `bytes` into consecutive cells of `row` from `column`, each with
  // `attribute`, without interpreting any byte; cells past the last column
  // are not written. Records the cursor as the cell after the last one
  // written (possibly column == columns).
  virtual void WriteCells(int row, int column, std::string_view bytes,
                          std::uint8_t attribute) = 0;
  // Moves rows top..bottom, columns left..right up by one line and blanks
  // the freed row with `attribute`; with `lines` == 0 blanks the window.
  virtual void ScrollWindow(int top, int left, int bottom, int right,
                            int lines, std::uint8_t attribute) = 0;
  virtual void SetCursor(int row, int column) = 0;
  virtual void SetCursorShape(CursorShape shape) = 0;
  // SetCursor(row, column), then the hidden shape (kHiddenCursor) unless the
  // cursor has it already: one call where the cursor moves and stays hidden.
  virtual void SetCursorHidden(int row, int column) = 0;
  virtual CursorState ReadCursor() = 0;
  // Character and attribute of the cell under the cursor (a blank in 07h
  // when the cursor is past the last column).
  virtual Cell ReadCell() = 0;
  // Writes `character` with `attribute` into `count` cells from the cursor
  // onward, on the cursor's row, without moving the cursor.
  virtual void FillAtCursor(std::uint8_t character, std::uint8_t attribute,
                            int count) = 0;
  // FillAtCursor of `character` up to the end of the cursor's row, in the
  // attribute of the cell under the cursor (ReadCell), into as many cells
  // as the mode's columns (ReadDisplayMode) less the cursor's column
  // (ReadCursor), none when that is not positive: the three reads and the
  // fill in one call. The cursor does not move.
  virtual void FillToRowEnd(std::uint8_t character) = 0;
  virtual void Bell() = 0;
  // Whether a standard handle is the console (a terminal that is drawn on).
  virtual bool IsConsole(StdHandle handle) = 0;
  // Writes bytes to standard output. When standard output is the console
  // they go through the display as the console device would (teletype:
  // at the cursor, CR to column 0, LF down with scrolling, BEL rings,
  // a character in the last column moves the cursor to the next row at
  // once). Failures are ignored.
  virtual void WriteStdout(std::string_view bytes) = 0;
  // Sends one byte to the first parallel printer, opening it at the first
  // byte. False when the printer cannot be opened or does not take it.
  virtual bool WritePrinter(std::uint8_t byte) = 0;
  // Makes the terminal show the grid now (before a key wait, on a pause,
  // at the end) and writes out standard output held back in a buffer.
  // Output to a terminal is otherwise flushed at a bounded rate; the
  // process's end must come after a Flush.
  virtual void Flush() = 0;

  // The terminal changed under the display (it was resized, say): draws the
  // whole screen afresh, the terminal cleared first, so that nothing it
  // showed before is left outside the grid. Nothing when nothing has been
  // drawn yet. May be called from any thread.
  virtual void Redraw() = 0;
  // Runs `body` (the process stopping for job control and continuing)
  // while no frame is drawn, then draws the whole screen afresh as Redraw
  // does.
  virtual void Suspend(const std::function<void()>& body) = 0;
};

}  // namespace veskaro
