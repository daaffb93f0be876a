/*
 * Draws the program's text into the display's cells, or sends it to standard output, and keeps a
 * cursor for either way in one state record. ConsoleStart only reads the display and chooses the
 * route; the changes it finds needed wait for FirstUse, which clearing, locating and printing on
 * the display run first. A print asks LineEndFirst whether to break the line, then goes out whole
 * if it can, else byte by byte. Rows and columns count from 1 here and from 0 in the display,
 * hence the subtractions in the calls to it.
 */
#include "services/console/console.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "services/errors/error_numbers.h"

namespace veskaro {

namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kLineEnd = 0x0D;

// Beyond this the output column only needs to stay wider than any screen.
constexpr int kOutputColumnLimit = 1 << 20;

constexpr bool IsTextMode(std::uint8_t mode) { return mode == 1 || mode == 3 || mode == 7; }

// The next tab stop after `column`: 9, 17, 25, ... (8k + 1).
constexpr int NextTabStop(int column) { return ((column - 1) / 8 + 1) * 8 + 1; }

}  // namespace

bool HasControlByte(TextView text) {
  constexpr auto is_control = [](char c) { return static_cast<std::uint8_t>(c) < 0x20; };
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  // A shorter text, the empty one included, cannot fill a word. Past this test the size is at
  // least 8, so the subtraction in the last line cannot wrap.
  if (text.size() < kWord) return std::any_of(text.begin(), text.end(), is_control);
  // Every printed text is tested, so eight bytes at a time. Less 20h, a
  // byte below 20h borrows and so sets its top bit, which was clear. Only
  // such a byte starts a borrow, so the lowest of them always shows, and
  // without one nothing borrows: the word tests nonzero exactly when one of
  // its bytes is below 20h. The last word ends with the text, so it may
  // test again some bytes of the word before it.
  const auto has_control = [&text](std::size_t at) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020;
    constexpr std::uint64_t kTopBits = 0x8080808080808080;
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, kWord);
    // 1Fh less 20h gives FFh, and the top bit stays set. A0h less 20h gives 80h, but ~A0h clears
    // that bit, so bytes from 80h up are not taken for control bytes.
    return ((word - kBlanks) & ~word & kTopBits) != 0;
  };
  // The last word is left to the return below: 16 bytes are tested at 0 and 8, 17 bytes at 0, 8
  // and 9.
  for (std::size_t at = 0; at + kWord < text.size(); at += kWord) {
    if (has_control(at)) return true;
  }
  return has_control(text.size() - kWord);
}

Console::Console(Display& display, Fatal& fatal) : display_(display), fatal_(fatal) {}

void Console::ConsoleStart(bool hidden) {
  ConsoleState s;
  s.stdout_is_console = display_.IsConsole(StdHandle::kOutput);
  s.stdin_is_console = display_.IsConsole(StdHandle::kInput);
  s.route = s.stdout_is_console || hidden ? OutputRoute::kDisplay : OutputRoute::kStandardOutput;

  DisplayMode mode = display_.ReadDisplayMode();
  // A width of 132, say, counts as 80; the comparison with mode.columns below then fails and the
  // mode is set at first use.
  s.columns = mode.columns == 40 ? 40 : 80;
  bool monochrome = mode.mode == 7;
  int reported_rows = display_.ReadRowCount();
  bool rows_usable = reported_rows == 25 || (!monochrome && (reported_rows == 43 || reported_rows == 50));
  s.rows = rows_usable ? reported_rows : 25;

  // Mode 1 must come with 40 columns and modes 3 and 7 with 80, so mode 3 at 40 columns does not
  // match.
  bool mode_matches = IsTextMode(mode.mode) && mode.columns == s.columns &&
                      (mode.mode == 1) == (s.columns == 40) && rows_usable;
  CursorState cursor = display_.ReadCursor();
  if (!mode_matches) {
    s.set_mode_at_first_use = true;
    s.cursor_row = 1;
    s.cursor_column = 1;
  } else {
    s.cursor_row = std::clamp(cursor.row + 1, 1, s.rows);
    s.cursor_column = std::clamp(cursor.column + 1, 1, s.columns + 1);
    // Printing starts above the bottom line. With 25 rows a cursor on row 25 goes to row 24, which
    // the scroll at first use frees.
    if (s.cursor_row == s.rows) {
      s.cursor_row = s.rows - 1;
      s.scroll_at_first_use = true;
    }
  }

  // Such a shape is not kept for ConsoleRestore; a one-line cursor takes its place.
  if (cursor.shape.first > cursor.shape.last) {
    std::uint8_t line = monochrome && s.rows == 25 ? 12 : 7;
    s.start_shape = CursorShape{line, line};
  } else {
    s.start_shape = cursor.shape;
  }

  s.viewport_first = 1;
  s.viewport_last = s.rows - 1;
  s.print_attribute = 0x07;
  s.clear_attribute = 0x07;
  s.cursor_shown = false;
  s.printer_echo = false;
  s.output_column = 1;
  // The record is replaced whole, so first_use_done is false again, whatever it was.
  state_ = s;
}

// At most one of the two flags is set, since ConsoleStart asks for the scroll only where the mode
// matches.
void Console::FirstUse() {
  if (state_.first_use_done) return;
  state_.first_use_done = true;
  if (state_.set_mode_at_first_use) display_.SetTextMode(state_.rows, state_.columns);
  if (state_.scroll_at_first_use) {
    display_.ScrollWindow(state_.viewport_first - 1, 0, state_.viewport_last - 1,
                          state_.columns - 1, 1, state_.clear_attribute);
  }
  HideCursor();
}

void Console::HideCursor() {
  if (display_.ReadCursor().shape != kHiddenCursor) display_.SetCursorShape(kHiddenCursor);
  state_.cursor_shown = false;
}

void Console::PlaceCursor() { display_.SetCursor(state_.cursor_row - 1, state_.cursor_column - 1); }

void Console::PlaceCursorHidden() {
  display_.SetCursorHidden(state_.cursor_row - 1, state_.cursor_column - 1);
  state_.cursor_shown = false;
}

void Console::BlankScreen() {
  display_.ScrollWindow(state_.viewport_first - 1, 0, state_.viewport_last - 1,
                        state_.columns - 1, 0, state_.clear_attribute);
  // The scroll window ends at row R-1, so the bottom line has to be blanked separately.
  display_.WriteCells(state_.rows - 1, 0,
                      std::string(static_cast<std::size_t>(state_.columns), ' '),
                      state_.clear_attribute);
  state_.cursor_row = 1;
  state_.cursor_column = 1;
  PlaceCursorHidden();
}

void Console::ScreenClear() {
  FirstUse();
  BlankScreen();
}

void Console::ScreenLocate(int row, int column) {
  bool valid = row >= 0 && row <= 255 && column >= 0 && column <= 255 &&  //
               row >= state_.viewport_first &&
               (row <= state_.viewport_last || row == state_.rows) &&  //
               column >= 1 && column <= state_.columns;
  // The code below relies on RunError not returning. The test comes before FirstUse so that a
  // refused position leaves the display untouched.
  if (!valid) fatal_.RunError(error::kIllegalFunctionCall);
  FirstUse();
  state_.cursor_row = row;
  state_.cursor_column = column;
  PlaceCursorHidden();
}

// The fit rule: whether a text of `length` bytes must start on a new line.
bool Console::LineEndFirst(std::size_t length) const {
  int used = state_.route == OutputRoute::kDisplay ? state_.cursor_column - 1
                                                   : state_.output_column - 1;
  // At column 1 a new line would gain nothing, so even a text wider than the screen starts here.
  if (used <= 0) return false;
  auto room = static_cast<std::size_t>(std::max(state_.columns - used, 0));
  // With 80 columns and the cursor at 71, 10 bytes fit and 11 start a new line. Standard output
  // can stand past the width, and there even an empty text breaks the line.
  return length >= 256 || used > state_.columns || length > room;
}

void Console::ScreenPrint(TextView text) {
  if (state_.route == OutputRoute::kStandardOutput) {
    PrintToStdout(text, false);
  } else {
    PrintOnDisplay(text, false);
  }
}

void Console::ScreenPrintLine(TextView text) {
  if (state_.route == OutputRoute::kStandardOutput) {
    PrintToStdout(text, true);
  } else {
    PrintOnDisplay(text, true);
  }
}

void Console::PrintOnDisplay(TextView text, bool line_end) {
  FirstUse();
  if (LineEndFirst(text.size())) WriteByte(kLineEnd);
  WriteText(text);
  if (line_end) WriteByte(kLineEnd);
}

void Console::WriteText(TextView text) {
  bool plain = !HasControlByte(text);
  // The cursor column is at most C + 1, so this cannot overflow.
  bool fits = static_cast<std::size_t>(state_.cursor_column - 1) + text.size() <=
              static_cast<std::size_t>(state_.columns);
  // Echo works byte by byte, so printer echo rules out the single write.
  if (!state_.printer_echo && plain && fits) {
    if (text.empty()) return;
    display_.WriteCells(state_.cursor_row - 1, state_.cursor_column - 1, text,
                        state_.print_attribute);
    // Ten bytes from column 71 of 80 leave the cursor at 81, wrap-pending, with no new line yet.
    state_.cursor_column += static_cast<int>(text.size());
    return;
  }
  for (char c : text) WriteByte(static_cast<std::uint8_t>(c));
}

void Console::WriteCharacter(std::uint8_t byte) {
  // The wrap waits for the next character, so 80 characters and a line end move down one row, not
  // two.
  if (state_.cursor_column == state_.columns + 1) NewLine();
  char cell = static_cast<char>(byte);
  display_.WriteCells(state_.cursor_row - 1, state_.cursor_column - 1, std::string_view(&cell, 1),
                      state_.print_attribute);
  ++state_.cursor_column;
}

void Console::NewLine() {
  state_.cursor_column = 1;
  // Both rows scroll the viewport alone and continue on its last row; the bottom line keeps its
  // text.
  if (state_.cursor_row == state_.rows || state_.cursor_row == state_.viewport_last) {
    display_.ScrollWindow(state_.viewport_first - 1, 0, state_.viewport_last - 1,
                          state_.columns - 1, 1, state_.clear_attribute);
    state_.cursor_row = state_.viewport_last;
  } else {
    ++state_.cursor_row;
  }
  PlaceCursor();
}

// Acts on the byte first and echoes it afterwards. The printer gets the byte itself: a tab goes
// out as one 09h, and a wrap sends nothing extra.
void Console::WriteByte(std::uint8_t byte) {
  ConsoleState& s = state_;
  switch (byte) {
    case 0x07:
      display_.Bell();
      break;
    case 0x09:
      // Writes at least one blank: column 1 goes to 9, and so does column 9 to 17. From
      // wrap-pending the first blank lands on the next row.
      do {
        WriteCharacter(kBlank);
      } while ((s.cursor_column - 1) % 8 != 0);
      break;
    // Each of the two is a full line end, so a CR LF pair moves down two rows.
    case 0x0A:
    case 0x0D:
      NewLine();
      break;
    case 0x0B:
      s.cursor_row = s.viewport_first;
      s.cursor_column = 1;
      PlaceCursor();
      break;
    case 0x0C:
      BlankScreen();
      break;
    case 0x1C:
      // At the last column or wrap-pending the cursor goes to the next row, but it stays put on
      // the viewport's last row and on the bottom line; moving never scrolls.
      if (s.cursor_column < s.columns) {
        ++s.cursor_column;
      } else if (s.cursor_row < s.viewport_last) {
        ++s.cursor_row;
        s.cursor_column = 1;
      }
      PlaceCursor();
      break;
    case 0x1D:
      if (s.cursor_column > 1) {
        --s.cursor_column;
      } else if (s.cursor_row > s.viewport_first) {
        // From the bottom line the previous row is the viewport's last.
        s.cursor_row = std::min(s.cursor_row - 1, s.viewport_last);
        s.cursor_column = s.columns;
      }
      PlaceCursor();
      break;
    case 0x1E:
      if (s.cursor_row > s.viewport_first) s.cursor_row = std::min(s.cursor_row - 1, s.viewport_last);
      PlaceCursor();
      break;
    case 0x1F:
      if (s.cursor_row < s.viewport_last) ++s.cursor_row;
      PlaceCursor();
      break;
    default:
      WriteCharacter(byte);
      break;
  }
  Echo(byte);
}

void Console::Echo(std::uint8_t byte) {
  if (!state_.printer_echo) return;
  if (!display_.WritePrinter(byte)) fatal_.RunError(error::kDeviceUnavailable);
}

void Console::PrintToStdout(TextView text, bool line_end) {
  // Must be asked before the column moves, as it measures from output_column.
  const bool line_end_first = LineEndFirst(text.size());
  if (!line_end_first && !line_end && !HasControlByte(text)) {
    // The text goes out as it is, without a copy; only the column moves.
    if (text.empty()) return;
    AdvanceOutputColumn(text.size());
    display_.WriteStdout(text);
    return;
  }
  // Whatever else one print sends goes out in one write.
  stdout_bytes_.clear();
  if (line_end_first) {
    stdout_bytes_ += "\r\n";
    state_.output_column = 1;
  }
  AppendStdoutText(text);
  if (line_end) {
    stdout_bytes_ += "\r\n";
    state_.output_column = 1;
  }
  if (!stdout_bytes_.empty()) display_.WriteStdout(stdout_bytes_);
}

void Console::AdvanceOutputColumn(std::size_t length) {
  // The minimum is taken before narrowing to int, so no length can overflow the column; it stops
  // at kOutputColumnLimit.
  const auto room = static_cast<std::size_t>(kOutputColumnLimit - state_.output_column);
  state_.output_column += static_cast<int>(std::min(length, room));
}

void Console::AppendStdoutText(TextView text) {
  if (!HasControlByte(text)) {
    stdout_bytes_.append(text);
    AdvanceOutputColumn(text.size());
    return;
  }
  std::string& bytes = stdout_bytes_;
  int column = state_.output_column;
  for (char c : text) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte == 0x0A || byte == 0x0D) {
      bytes += "\r\n";
    } else {
      bytes.push_back(c);
    }
    // Only the column is reckoned here; the tab itself is sent unchanged. From column 1, "AB", a
    // tab and "C" give 3, 9 and 10. Control bytes other than 09h to 0Dh count as one column each.
    if (byte == 0x09) {
      column = NextTabStop(column);
    } else if (byte >= 0x0A && byte <= 0x0D) {
      column = 1;
    } else {
      ++column;
    }
    column = std::min(column, kOutputColumnLimit);
  }
  state_.output_column = column;
}

void Console::ClearEol() { display_.FillToRowEnd(kBlank); }

// Errors::WriteLineEnd calls this after its own CR LF, to keep the cursor in step. With 25 rows,
// row 10 goes to 11, while 24 and 25 both give 24.
void Console::ConsoleAdvanceRow() {
  state_.cursor_column = 1;
  if (state_.cursor_row == state_.rows) {
    state_.cursor_row = state_.viewport_last;
  } else if (state_.cursor_row < state_.viewport_last) {
    ++state_.cursor_row;
  }
}

void Console::ScreenToggleEcho() { state_.printer_echo = !state_.printer_echo; }

void Console::ConsoleRestore() {
  // A run that never drew leaves the display's cursor and its shape as they were.
  if (!state_.first_use_done) return;
  PlaceCursor();
  display_.SetCursorShape(state_.start_shape);
  state_.cursor_shown = true;
  display_.Flush();
}

}  // namespace veskaro
