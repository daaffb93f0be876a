/*
 * Answers display calls from one in-memory TextScreen plus a reported mode. A changing call first
 * puts its text into the call log and then acts on the screen, so the log keeps the order in which
 * things were asked for. Reads come from the same screen and mode, which lets a test see the
 * effect of earlier writes. Bytes for standard output and the printer are gathered in strings, and
 * the test's switches decide whether they also reach the screen or are refused.
 */
#include "support/memory_display.h"

#include <algorithm>
#include <cstdio>

namespace veskaro {

namespace {

// The mask keeps the result at two digits: 7 gives 07 and 0x1F0 gives F0.
std::string Hex2(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFFu);
  return buffer;
}

// Bytes as they appear in the call log: printable ASCII as it is, the rest
// as \xNN, so that a log line is always one readable line.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too (as \x5C), so that a \x in the log can only stand for an
    // escaped byte.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(c);
    } else {
      out += "\\x" + Hex2(byte);
    }
  }
  return out;
}

// A width other than 40 is reported as 80 columns; monochrome matters only there, choosing mode 7
// over 3.
DisplayMode TextModeFor(int columns, bool monochrome) {
  if (columns == 40) return DisplayMode{1, 40, 0};
  return DisplayMode{static_cast<std::uint8_t>(monochrome ? 7 : 3), 80, 0};
}

}  // namespace

std::string ScreenRowText(const TextScreen& screen, int row) {
  std::string text;
  text.reserve(static_cast<std::size_t>(screen.columns()));
  for (int column = 0; column < screen.columns(); ++column) {
    text.push_back(static_cast<char>(screen.At(row, column).character));
  }
  return text;
}

std::vector<Cell> ScreenCells(const TextScreen& screen) {
  std::vector<Cell> cells;
  cells.reserve(static_cast<std::size_t>(screen.rows()) * static_cast<std::size_t>(screen.columns()));
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) cells.push_back(screen.At(row, column));
  }
  return cells;
}

MemoryDisplay::MemoryDisplay(int rows, int columns)
    : screen_(rows, columns), mode_(TextModeFor(columns, false)) {}

void MemoryDisplay::SetConsole(StdHandle handle, bool is_console) {
  (handle == StdHandle::kInput ? stdin_console_ : stdout_console_) = is_console;
}

int MemoryDisplay::ReadRowCount() {
  return reported_rows_ > 0 ? reported_rows_ : screen_.rows();
}

void MemoryDisplay::SetTextMode(int rows, int columns) {
  Log("SetTextMode " + std::to_string(rows) + " " + std::to_string(columns));
  screen_.SetTextMode(rows, columns);
  // Monochrome is carried over from the mode before: 7 stays 7 at 80 columns, but a change to 40
  // gives mode 1, and 80 after that gives 3.
  mode_ = TextModeFor(columns, mode_.mode == 7);
  reported_rows_ = 0;
}

void MemoryDisplay::WriteCells(int row, int column, std::string_view bytes,
                               std::uint8_t attribute) {
  Log("WriteCells " + std::to_string(row) + " " + std::to_string(column) + " " +
      Hex2(attribute) + " " + Printable(bytes));
  screen_.WriteCells(row, column, bytes, attribute);
}

void MemoryDisplay::ScrollWindow(int top, int left, int bottom, int right, int lines,
                                 std::uint8_t attribute) {
  Log("ScrollWindow " + std::to_string(top) + " " + std::to_string(left) + " " +
      std::to_string(bottom) + " " + std::to_string(right) + " " + std::to_string(lines) +
      " " + Hex2(attribute));
  screen_.ScrollWindow(top, left, bottom, right, lines, attribute);
}

void MemoryDisplay::SetCursor(int row, int column) {
  Log("SetCursor " + std::to_string(row) + " " + std::to_string(column));
  screen_.SetCursor(row, column);
}

void MemoryDisplay::SetCursorShape(CursorShape shape) {
  Log("SetCursorShape " + Hex2(shape.first) + " " + Hex2(shape.last));
  screen_.SetCursorShape(shape);
}

void MemoryDisplay::SetCursorHidden(int row, int column) {
  Log("SetCursorHidden " + std::to_string(row) + " " + std::to_string(column));
  screen_.SetCursor(row, column);
  // Works on screen_ directly, so the log has one line for the call and none for the steps inside
  // it.
  if (screen_.Cursor().shape != kHiddenCursor) screen_.SetCursorShape(kHiddenCursor);
}

void MemoryDisplay::FillToRowEnd(std::uint8_t character) {
  std::uint8_t attribute = screen_.CellAtCursor().attribute;
  // Counted against the reported mode, not the grid: column 4 of 80 gives 76, and a cursor beyond
  // a narrower reported width gives 0 instead of a negative count.
  int count = std::max(mode_.columns - screen_.Cursor().column, 0);
  Log("FillToRowEnd " + Hex2(character) + " " + Hex2(attribute) + " " + std::to_string(count));
  screen_.FillAtCursor(character, attribute, count);
}

void MemoryDisplay::FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) {
  Log("FillAtCursor " + Hex2(character) + " " + Hex2(attribute) + " " + std::to_string(count));
  screen_.FillAtCursor(character, attribute, count);
}

void MemoryDisplay::Bell() {
  Log("Bell");
  ++bells_;
}

bool MemoryDisplay::IsConsole(StdHandle handle) {
  return handle == StdHandle::kInput ? stdin_console_ : stdout_console_;
}

void MemoryDisplay::WriteStdout(std::string_view bytes) {
  Log("WriteStdout " + Printable(bytes));
  stdout_bytes_.append(bytes);
  // Redirected output leaves the screen alone; on the console, Teletype's result is added to the
  // bell count.
  if (stdout_console_) bells_ += screen_.Teletype(bytes);
}

bool MemoryDisplay::WritePrinter(std::uint8_t byte) {
  Log("WritePrinter " + Hex2(byte));
  // Tested before the byte is taken: with a limit of 2, the third byte is logged but refused and
  // not stored.
  if (printer_open_fails_ || printer_bytes_.size() >= printer_fail_after_) return false;
  printer_bytes_.push_back(static_cast<char>(byte));
  return true;
}

void MemoryDisplay::Flush() {
  Log("Flush");
  ++flushes_;
}

void MemoryDisplay::Redraw() {
  Log("Redraw");
  ++redraws_;
}

void MemoryDisplay::Suspend(const std::function<void()>& body) {
  Log("Suspend");
  // What the body calls is logged between Suspend and Redraw; a body that throws leaves without
  // the Redraw.
  body();
  Redraw();
}

}  // namespace veskaro
