// A Display held in memory only, for tests. Its geometry, mode, cursor and
// console answers are set by the test; it records what goes to standard
// output and to the printer, counts bells and flushes, logs every call that
// changes something, and can make the printer fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/screen/text_screen.h"

namespace veskaro {

// Readers of a screen for tests, cell by cell through At: the characters
// of one row, trailing blanks included (blanks outside the grid), and
// every cell, row by row.
std::string ScreenRowText(const TextScreen& screen, int row);
std::vector<Cell> ScreenCells(const TextScreen& screen);

class MemoryDisplay final : public Display {
 public:
  // A text display of `rows` by `columns` in mode 3 (mode 1 for 40
  // columns), cursor at (0, 0) with shape 6..7, standard input and output
  // both the console.
  explicit MemoryDisplay(int rows = 25, int columns = 80);

  // --- Set-up by the test.
  // What ReadDisplayMode answers (a graphics mode, say); SetTextMode sets a
  // text mode again.
  void SetReportedMode(DisplayMode mode) { mode_ = mode; }
  // What ReadRowCount answers, independent of the grid (0: the grid's rows).
  void SetReportedRows(int rows) { reported_rows_ = rows; }
  void SetConsole(StdHandle handle, bool is_console);
  // The printer cannot be opened: every WritePrinter is false.
  void FailPrinterOpen() { printer_open_fails_ = true; }
  // The printer takes `bytes` bytes, then refuses every further one.
  void FailPrinterAfter(std::size_t bytes) { printer_fail_after_ = bytes; }

  // --- Inspection.
  TextScreen& screen() { return screen_; }
  const TextScreen& screen() const { return screen_; }
  std::string RowText(int row) const { return ScreenRowText(screen_, row); }
  Cell At(int row, int column) const { return screen_.At(row, column); }
  // Every byte given to WriteStdout, console or not, in order.
  const std::string& stdout_bytes() const { return stdout_bytes_; }
  // Every byte the printer took.
  const std::string& printer_bytes() const { return printer_bytes_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  // Redraw calls, Suspend's included.
  int redraws() const { return redraws_; }
  // One line per call that changes the display or sends bytes, for example
  // "WriteCells 5 0 07 Opening... " or "SetCursor 7 4"; reads are not logged.
  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  // --- Display.
  DisplayMode ReadDisplayMode() override { return mode_; }
  int ReadRowCount() override;
  void SetTextMode(int rows, int columns) override;
  void WriteCells(int row, int column, std::string_view bytes,
                  std::uint8_t attribute) override;
  void ScrollWindow(int top, int left, int bottom, int right, int lines,
                    std::uint8_t attribute) override;
  void SetCursor(int row, int column) override;
  void SetCursorShape(CursorShape shape) override;
  void SetCursorHidden(int row, int column) override;
  CursorState ReadCursor() override { return screen_.Cursor(); }
  Cell ReadCell() override { return screen_.CellAtCursor(); }
  void FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) override;
  // Logged with what it found: "FillToRowEnd 20 07 76" is the character,
  // the attribute under the cursor and the count of cells.
  void FillToRowEnd(std::uint8_t character) override;
  void Bell() override;
  bool IsConsole(StdHandle handle) override;
  void WriteStdout(std::string_view bytes) override;
  bool WritePrinter(std::uint8_t byte) override;
  void Flush() override;
  void Redraw() override;
  void Suspend(const std::function<void()>& body) override;

 private:
  void Log(std::string call) { calls_.push_back(std::move(call)); }

  TextScreen screen_;
  DisplayMode mode_;
  int reported_rows_ = 0;
  bool stdin_console_ = true;
  bool stdout_console_ = true;
  bool printer_open_fails_ = false;
  std::size_t printer_fail_after_ = static_cast<std::size_t>(-1);
  std::string stdout_bytes_;
  std::string printer_bytes_;
  int bells_ = 0;
  int flushes_ = 0;
  int redraws_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace veskaro
