#include "platform/host/terminal_renderer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/screen/cp437.h"

namespace veskaro {

namespace {

// PC colour numbers (blue is 1, red is 4) to the terminal's (red is 1).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::int32_t Packed(Cell cell) {
  return static_cast<std::int32_t>(cell.character) | (static_cast<std::int32_t>(cell.attribute) << 8);
}

// More bells in one frame would only hold the terminal up.
constexpr int kMaxBellsPerFrame = 4;

}  // namespace

std::string TerminalRenderer::AttributeSequence(std::uint8_t attribute) {
  if (attribute == 0x07) return "\x1b[0m";
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x0F;
  int fg = (foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7];
  int bg = (background & 8 ? 100 : 40) + kAnsiColour[background & 7];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

void TerminalRenderer::Start(int terminal_rows) {
  frame_ += "\x1b[0m\x1b[?25l";
  attribute_ = 0x07;
  visible_ = 0;
  // Line feeds at the bottom row scroll the earlier content into the
  // scrollback and leave every row blank in the default colours.
  frame_ += "\x1b[" + std::to_string(terminal_rows) + ";1H";
  frame_.append(static_cast<std::size_t>(terminal_rows), '\n');
  at_row_ = -1;
  at_column_ = -1;
  started_ = true;
}

void TerminalRenderer::MoveTo(int row, int column) {
  if (row == at_row_ && column == at_column_) return;
  frame_ += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  at_row_ = row;
  at_column_ = column;
}

void TerminalRenderer::SkipTo(const TextScreen& screen, int row, int column) {
  // Over a short gap of unchanged cells in the current colours, drawing
  // them again is shorter than a cursor move.
  constexpr int kMaxGap = 3;
  if (row == at_row_ && at_column_ >= 0 && column > at_column_ && column - at_column_ <= kMaxGap) {
    bool same_colours = true;
    for (int c = at_column_; c < column; ++c) same_colours &= screen.At(row, c).attribute == attribute_;
    if (same_colours) {
      for (int c = at_column_; c < column; ++c) AppendGlyph(screen.At(row, c).character);
      at_column_ = column;
      return;
    }
  }
  MoveTo(row, column);
}

void TerminalRenderer::AppendGlyph(std::uint8_t character) {
  if (utf8_) {
    frame_ += Cp437Utf8(character);
  } else {
    frame_ += Cp437Ascii(character);
  }
}

void TerminalRenderer::SetVisible(bool visible) {
  if (visible_ == static_cast<int>(visible)) return;
  frame_ += visible ? "\x1b[?25h" : "\x1b[?25l";
  visible_ = visible;
}

void TerminalRenderer::Clear(int rows, int columns) {
  // Every cell of the terminal blank in the default colours, the cursor's
  // place and visibility unknown.
  frame_ += "\x1b[0m\x1b[H\x1b[2J";
  attribute_ = 0x07;
  visible_ = -1;
  at_row_ = -1;
  at_column_ = -1;
  shadow_.assign(static_cast<std::size_t>(rows) * columns, Packed(Cell{}));
}

void TerminalRenderer::Render(const TextScreen& screen, int terminal_rows, int terminal_columns) {
  if (broken_) return;
  const bool was_started = started_;
  try {
    Draw(screen, terminal_rows, terminal_columns);
  } catch (...) {
    frame_.clear();
    started_ = was_started;
    afresh_ = true;
    throw;
  }
}

void TerminalRenderer::Draw(const TextScreen& screen, int terminal_rows, int terminal_columns) {
  terminal_rows = std::max(terminal_rows, 1);
  terminal_columns = std::max(terminal_columns, 1);
  int rows = std::min(screen.rows(), terminal_rows);
  int columns = std::min(screen.columns(), terminal_columns);
  bool first = !started_;
  if (first) {
    Start(terminal_rows);
    // After the first frame's blanking every cell is a blank.
    shadow_.assign(static_cast<std::size_t>(rows) * columns, Packed(Cell{}));
  } else if (afresh_ || rows != shadow_rows_ || columns != shadow_columns_ ||
             terminal_rows != terminal_rows_ || terminal_columns != terminal_columns_) {
    // A terminal that was resized may have brought back lines from its
    // scrollback, or kept parts of the old frame where the grid no longer
    // reaches: nothing it shows can be trusted. The same after a new mode.
    Clear(rows, columns);
  }
  afresh_ = false;
  shadow_rows_ = rows;
  shadow_columns_ = columns;
  terminal_rows_ = terminal_rows;
  terminal_columns_ = terminal_columns;

  bool autowrap_off = false;
  for (int row = 0; row < rows; ++row) {
    std::int32_t* shown = shadow_.data() + static_cast<std::size_t>(row) * columns;
    for (int column = 0; column < columns; ++column) {
      Cell cell = screen.At(row, column);
      std::int32_t packed = Packed(cell);
      if (shown[column] == packed) continue;
      if (!autowrap_off) {
        // Autowrap off while cells are drawn, so that the last cell of the
        // last row does not scroll; on again at the end of the frame.
        frame_ += "\x1b[?7l";
        autowrap_off = true;
      }
      SetVisible(false);
      SkipTo(screen, row, column);
      if (attribute_ != cell.attribute) {
        frame_ += AttributeSequence(cell.attribute);
        attribute_ = cell.attribute;
      }
      AppendGlyph(cell.character);
      shown[column] = packed;
      // With autowrap off the cursor stays in the last column, where it is
      // not worth tracking.
      at_column_ = column + 1 < terminal_columns ? column + 1 : -1;
      if (at_column_ < 0) at_row_ = -1;
    }
  }

  if (autowrap_off) frame_ += "\x1b[?7h";

  if (pending_bells_ > 0) {
    frame_.append(static_cast<std::size_t>(std::min(pending_bells_, kMaxBellsPerFrame)), '\a');
    pending_bells_ = 0;
  }

  CursorState cursor = screen.Cursor();
  if (CursorHidden(cursor.shape)) {
    SetVisible(false);
  } else {
    MoveTo(std::clamp(cursor.row, 0, rows - 1), std::clamp(cursor.column, 0, columns - 1));
    SetVisible(true);
  }
  Send();
}

void TerminalRenderer::Send() {
  const char* bytes = frame_.data();
  std::size_t size = frame_.size();
  while (size > 0) {
    ssize_t put = ::write(fd_, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      break;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
    bytes_written_ += static_cast<std::uint64_t>(put);
  }
  frame_.clear();
}

}  // namespace veskaro
