// The cells, cursor and cursor shape of a PC text screen, held in memory.
// Both displays keep their grid in one of these; HostDisplay also draws it.
// Positions count from 0. The cursor column may be `columns()`, one past the
// last cell (where a write ending in the last column leaves it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

namespace veskaro {

class TextScreen {
 public:
  explicit TextScreen(int rows = 25, int columns = 80);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // New geometry, every cell blank (20h, 07h), cursor at (0, 0). The shape
  // is kept. Sizes below 1 are taken as 1.
  void SetTextMode(int rows, int columns);

  // The cell at (row, column); a blank in 07h outside the grid.
  Cell At(int row, int column) const;

  // See Display. Positions outside the grid write nothing.
  void WriteCells(int row, int column, std::string_view bytes, std::uint8_t attribute);
  void ScrollWindow(int top, int left, int bottom, int right, int lines,
                    std::uint8_t attribute);
  void FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count);

  // The cursor is kept within rows 0..rows-1 and columns 0..columns.
  void SetCursor(int row, int column);
  void SetCursorShape(CursorShape shape) { shape_ = shape; }
  CursorState Cursor() const { return {cursor_row_, cursor_column_, shape_}; }
  // The cell under the cursor (a blank in 07h past the last column).
  Cell CellAtCursor() const { return At(cursor_row_, cursor_column_); }

  // Writes bytes as the PC's teletype output does, at the cursor: CR to
  // column 0, LF one row down, BS one column left (not past column 0), BEL
  // rings (counted, nothing written); any other byte is written into the
  // cell keeping its attribute, and a byte in the last column moves the
  // cursor to column 0 of the next row at once. Moving down from the last
  // row scrolls the whole screen, the new row blank in 07h. Returns the
  // number of bells rung.
  int Teletype(std::string_view bytes);

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }
  // `count` cells from (row, column) onward, inside one row, all set to
  // `character` in `attribute`.
  void Fill(int row, int column, int count, std::uint8_t character, std::uint8_t attribute);
  void TeletypeNewLine();

  int rows_ = 0;
  int columns_ = 0;
  // The characters and the attributes of the cells, each row by row, kept
  // apart so that writing a run of cells is one copy and one fill.
  std::string characters_;
  std::vector<std::uint8_t> attributes_;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  CursorShape shape_;
};

}  // namespace veskaro
