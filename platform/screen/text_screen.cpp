/*
 * Keeps the grid as two flat row-by-row arrays, one of characters and one of attributes, and
 * changes both through the same computed index. Cell writes, fills and scrolls are clipped to the
 * grid before they touch the arrays. Teletype output goes byte by byte, moves the cursor itself
 * and reuses the window scroll when it runs off the last row. Nothing here locks, so a caller that
 * shares a screen between threads has to hold its own lock.
 */
#include "platform/screen/text_screen.h"

#include <string>

namespace veskaro {

namespace {
constexpr Cell kBlank{' ', 0x07};
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kBel = 0x07;
}  // namespace

TextScreen::TextScreen(int rows, int columns) { SetTextMode(rows, columns); }

// The sizes must be stored before the arrays are assigned, because Index multiplies by columns_:
// 25 by 80 gives Index(25, 0) = 2000 cells.
void TextScreen::SetTextMode(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  characters_.assign(Index(rows_, 0), static_cast<char>(kBlank.character));
  attributes_.assign(Index(rows_, 0), kBlank.attribute);
  cursor_row_ = 0;
  cursor_column_ = 0;
}

Cell TextScreen::At(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return kBlank;
  std::size_t at = Index(row, column);
  return Cell{static_cast<std::uint8_t>(characters_[at]), attributes_[at]};
}


// Checks no bounds: callers clip the run to one row first, or it would spill into the next row or
// past the arrays.
void TextScreen::Fill(int row, int column, int count, std::uint8_t character,
                      std::uint8_t attribute) {
  std::size_t at = Index(row, column);
  auto n = static_cast<std::size_t>(count);
  std::fill_n(characters_.begin() + static_cast<std::ptrdiff_t>(at), n, static_cast<char>(character));
  std::fill_n(attributes_.begin() + static_cast<std::ptrdiff_t>(at), n, attribute);
}

void TextScreen::WriteCells(int row, int column, std::string_view bytes,
                            std::uint8_t attribute) {
  // A column equal to columns_ is let through: no cell is written, but the cursor still moves
  // there.
  if (row < 0 || row >= rows_ || column < 0 || column > columns_) return;
  std::size_t room = static_cast<std::size_t>(columns_ - column);
  // Bytes beyond the row are dropped, not wrapped: five bytes at column 78 of 80 write two and
  // leave the cursor at 80.
  std::size_t count = std::min(bytes.size(), room);
  std::size_t at = Index(row, column);
  std::copy_n(bytes.begin(), count, characters_.begin() + static_cast<std::ptrdiff_t>(at));
  std::fill_n(attributes_.begin() + static_cast<std::ptrdiff_t>(at), count, attribute);
  cursor_row_ = row;
  cursor_column_ = column + static_cast<int>(count);
}

void TextScreen::ScrollWindow(int top, int left, int bottom, int right, int lines,
                              std::uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, columns_ - 1);
  if (top > bottom || left > right || lines < 0) return;
  int height = bottom - top + 1;
  // Zero lines, or more than the window holds, blanks the whole window.
  if (lines == 0 || lines > height) lines = height;
  int width = right - left + 1;
  // Going from the top down, each source row is read before it is overwritten. Scrolling five rows
  // by two moves rows 2 to 4 onto 0 to 2 and blanks 3 and 4.
  for (int row = top; row <= bottom; ++row) {
    if (row + lines <= bottom) {
      std::size_t to = Index(row, left);
      std::size_t from = Index(row + lines, left);
      std::copy_n(characters_.begin() + static_cast<std::ptrdiff_t>(from), width,
                  characters_.begin() + static_cast<std::ptrdiff_t>(to));
      std::copy_n(attributes_.begin() + static_cast<std::ptrdiff_t>(from), width,
                  attributes_.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
      Fill(row, left, width, kBlank.character, attribute);
    }
  }
}

void TextScreen::FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) {
  if (cursor_row_ >= rows_ || count <= 0) return;
  // The fill stops at the row's end and leaves the cursor where it was.
  int end = std::min(cursor_column_ + count, columns_);
  if (end > cursor_column_) Fill(cursor_row_, cursor_column_, end - cursor_column_, character, attribute);
}

void TextScreen::SetCursor(int row, int column) {
  cursor_row_ = std::clamp(row, 0, rows_ - 1);
  cursor_column_ = std::clamp(column, 0, columns_);
}

void TextScreen::TeletypeNewLine() {
  if (cursor_row_ + 1 < rows_) {
    ++cursor_row_;
  } else {
    // The cursor stays on the last row while the text moves up beneath it.
    ScrollWindow(0, 0, rows_ - 1, columns_ - 1, 1, 0x07);
  }
}

int TextScreen::Teletype(std::string_view bytes) {
  int bells = 0;
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case kCr:
        cursor_column_ = 0;
        break;
      case kLf:
        TeletypeNewLine();
        break;
      case kBs:
        if (cursor_column_ > 0) --cursor_column_;
        break;
      case kBel:
        ++bells;
        break;
      default:
        // A cursor left one past the last column by a cell write wraps first.
        if (cursor_column_ >= columns_) {
          cursor_column_ = 0;
          TeletypeNewLine();
        }
        // Only the character changes; the attribute already in the cell stays.
        characters_[Index(cursor_row_, cursor_column_)] = c;
        if (++cursor_column_ >= columns_) {
          cursor_column_ = 0;
          TeletypeNewLine();
        }
        break;
    }
  }
  return bells;
}

}  // namespace veskaro
