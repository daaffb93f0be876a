/*
 * Checks how a console places text on a character screen and how it behaves when standard output
 * is redirected. The fixture joins a console to an in-memory display, and the tests compare the
 * console's cursor state, the display's cells and cursor, and the display's log of calls.
 * ConsoleStart comes first and reads the display and the handles, changes it finds necessary wait
 * for the first screen operation, and ConsoleRestore gives the cursor back at the end. Console
 * rows and columns count from 1 and the display's from 0, so expectations convert between the two.
 * Run errors arrive as exceptions, which lets a test look at the screen after the failure.
 */
#include "services/console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/memory_display.h"
#include "support/throwing_fatal.h"

namespace veskaro {
namespace {

using testing::RunErrorRaised;
using testing::ThrowingFatal;

// A text of `length` bytes that shows where each byte landed.
std::string Letters(std::size_t length, char first = 'A') {
  // The letters repeat every 26 bytes, so a text that starts one cell off, or loses a byte where
  // it wraps, compares unequal, which a run of one repeated letter could not show.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(first + i % 26));
  return text;
}

// Strips spaces only, so a wholly blank row becomes the empty string while a cell holding 00h or
// another control glyph survives at the end of a row.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Gives each test a cleared 25 by 80 screen; table-driven tests call Start again for each case so
// that no text, cursor position or logged call carries over. The console is built on the display
// and on fatal_, and being declared last it is destroyed first.
class ConsoleTest : public ::testing::Test {
 protected:
  // Starts the console over a fresh display and clears the screen, as the
  // program always does first.
  void Start(int rows = 25, int columns = 80) {
    // A new display replaces the old one here, so a reference taken from display_ before Start
    // must not be used after it.
    display_ = std::make_unique<MemoryDisplay>(rows, columns);
    console_ = std::make_unique<Console>(*display_, fatal_);
    console_->ConsoleStart();
    console_->ScreenClear();
  }
  void SetUp() override { Start(); }

  // Row `row` (from 1) without its trailing blanks.
  std::string Row(int row) const { return TrimRight(display_->RowText(row - 1)); }

  // Every row that is not blank, by row number from 1.
  std::map<int, std::string> NonBlankRows() const {
    // Comparing the whole map also catches text that landed on a row where none was expected,
    // which checking the expected rows one by one would miss.
    std::map<int, std::string> rows;
    for (int row = 1; row <= display_->screen().rows(); ++row) {
      if (!Row(row).empty()) rows[row] = Row(row);
    }
    return rows;
  }

  // The console cursor, and the display's cursor that must agree with it.
  void ExpectCursor(int row, int column, const std::string& label) const {
    // Column 81 is a legal console position on an 80-column screen: the last cell has been written
    // and the wrap is still to come. The display then shows column 80, one past its last cell, so
    // the subtraction holds there too.
    EXPECT_EQ(console_->state().cursor_row, row) << label;
    EXPECT_EQ(console_->state().cursor_column, column) << label;
    CursorState shown = display_->ReadCursor();
    EXPECT_EQ(shown.row, row - 1) << label << " (display)";
    EXPECT_EQ(shown.column, column - 1) << label << " (display)";
  }

  // Turns a run error into a RunErrorRaised exception carrying the error number, so control comes
  // back to the test and the state left behind can be checked.
  ThrowingFatal fatal_;
  std::unique_ptr<MemoryDisplay> display_;
  std::unique_ptr<Console> console_;
};

TEST_F(ConsoleTest, ScreenClearBlanksEveryRowAndHidesTheCursor) {
  // Fills the screen with letters in an attribute other than 07h, so that clearing must reset both
  // the character and the attribute of each cell to pass.
  for (int row = 0; row < 25; ++row) display_->WriteCells(row, 0, Letters(80), 0x1E);
  console_->ScreenLocate(12, 40);
  console_->ScreenClear();
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      ASSERT_EQ(display_->At(row, column), (Cell{' ', 0x07})) << row << "," << column;
    }
  }
  ExpectCursor(1, 1, "after ScreenClear");
  EXPECT_EQ(display_->ReadCursor().shape, kHiddenCursor);
  EXPECT_FALSE(console_->state().cursor_shown);
}

// A text goes on the current row if its last byte still falls in column 80, and otherwise starts
// on the next row. "Opening... " is 11 bytes, so the text would start in column 12: 69 bytes end
// at 12 + 69 - 1 = 80 and stay, 70 would end at 81 and move. "Processing... " from column 5 leaves
// column 19, where 62 bytes end at 80 and 63 do not fit.
TEST_F(ConsoleTest, FitRuleStartsALineWhenTheTextDoesNotFit) {
  struct Case {
    const char* name;
    int row, column;
    const char* prefix;
    std::size_t length;
    std::map<int, std::string> rows;  // filled in below
    int text_row, text_column;
    int end_row;
  };
  std::vector<Case> cases = {
      {"69 after Opening fills row 6", 6, 1, "Opening... ", 69, {}, 6, 12, 7},
      {"70 after Opening starts row 7", 6, 1, "Opening... ", 70, {}, 7, 1, 8},
      {"62 after Processing at column 5 ends in column 80", 8, 5, "Processing... ", 62, {}, 8, 19, 9},
      {"63 after Processing at column 5 starts row 9", 8, 5, "Processing... ", 63, {}, 9, 1, 10},
  };
  for (const Case& c : cases) {
    Start();
    std::string text = Letters(c.length);
    console_->ScreenLocate(c.row, c.column);
    console_->ScreenPrint(c.prefix);
    console_->ScreenPrintLine(text);

    // Blanks stand for the columns that ScreenLocate skipped, since the comparison is of whole
    // rows from column 1.
    std::string prefix_row = std::string(static_cast<std::size_t>(c.column - 1), ' ') + c.prefix;
    std::map<int, std::string> expected;
    if (c.text_row == c.row) {
      expected[c.row] = prefix_row + text;
      // Checks the case itself: a text that stays must fill the row exactly, or the case would not
      // be testing the boundary. The line end that follows then moves down one row, not two.
      EXPECT_EQ(expected[c.row].size(), 80u) << c.name;
    } else {
      // Row drops trailing blanks, so the blank that ends the prefix has to be dropped from the
      // expected row as well.
      expected[c.row] = TrimRight(prefix_row);
      expected[c.text_row] = text;
    }
    EXPECT_EQ(NonBlankRows(), expected) << c.name;
    EXPECT_EQ(display_->At(c.text_row - 1, c.text_column - 1).character, 'A') << c.name;
    ExpectCursor(c.end_row, 1, c.name);
  }
}

// After a byte in column 80 the cursor waits at column 81 instead of moving down at once. The next
// byte or line end uses up that pending wrap, which is why an 80-byte line ends at row 2, column 1
// with no blank row between.
TEST_F(ConsoleTest, WrapPendingMakesNoBlankRow) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the text they share is a
    // static constant and not a local variable.
    void (*act)(Console&);
    std::map<int, std::string> rows;
    int row, column;
  };
  static const std::string kLine = Letters(80);
  std::vector<Case> cases = {
      {"80-byte ScreenPrintLine", [](Console& c) { c.ScreenPrintLine(kLine); }, {{1, kLine}}, 2, 1},
      {"80-byte ScreenPrint stays wrap-pending",
       [](Console& c) { c.ScreenPrint(kLine); }, {{1, kLine}}, 1, 81},
      {"80-byte ScreenPrint then one byte",
       [](Console& c) {
         c.ScreenPrint(kLine);
         c.ScreenPrint("x");
       },
       {{1, kLine}, {2, "x"}}, 2, 2},
      {"empty text at wrap-pending writes no line end",
       [](Console& c) {
         // An empty text at column 81 ends at 81 + 0 - 1 = 80, so it counts as fitting and the
         // wrap stays pending.
         c.ScreenPrint(kLine);
         c.ScreenPrint("");
       },
       {{1, kLine}}, 1, 81},
      {"empty line at wrap-pending makes one new line",
       [](Console& c) {
         c.ScreenPrint(kLine);
         c.ScreenPrintLine("");
       },
       {{1, kLine}}, 2, 1},
      {"empty ScreenPrintLine moves to the next row",
       [](Console& c) { c.ScreenPrintLine(""); }, {}, 2, 1},
      {"a 200-byte line from row 3",
       [](Console& c) {
         // From column 1 the text is not moved down first, though it is longer than a row. It
         // fills rows 3 and 4 with 80 bytes each, puts 40 on row 5, and the line end leads to row
         // 6.
         c.ScreenLocate(3, 1);
         c.ScreenPrintLine(Letters(200));
       },
       {{3, Letters(200).substr(0, 80)}, {4, Letters(200).substr(80, 80)}, {5, Letters(200).substr(160)}},
       6, 1},
  };
  for (const Case& c : cases) {
    Start();
    c.act(*console_);
    EXPECT_EQ(NonBlankRows(), c.rows) << c.name;
    ExpectCursor(c.row, c.column, c.name);
  }
}

// On 25 rows the viewport is rows 1 to 24, and row 25 stays put when it scrolls. A line end or
// wrap on row 24 moves rows 2 to 24 up by one and leaves row 24 blank for what follows.
TEST_F(ConsoleTest, NewLineScrollsTheViewportAndKeepsTheBottomLine) {
  struct Case {
    const char* name;
    void (*act)(Console&);
    std::string row23, row24, row25;  // rows 1 to 22 always show "row 2" to "row 23"
    int row, column;
  };
  const std::vector<Case> cases = {
      {"line end on row 24",
       [](Console& c) {
         c.ScreenLocate(24, 1);
         c.ScreenPrintLine("end");
       },
       "end", "", "bottom", 24, 1},
      {"text wrapping past row 24",
       [](Console& c) {
         // The first 80 bytes fill row 24, the wrap scrolls them to row 23, and the other 5 land
         // on the new row 24, leaving the cursor in column 6.
         c.ScreenLocate(24, 1);
         c.ScreenPrint(Letters(85));
       },
       Letters(80), Letters(85).substr(80), "bottom", 24, 6},
      {"line end on the bottom line",
       [](Console& c) {
         // A line end on row 25 scrolls the viewport above it and puts the cursor on row 24. Row
         // 24 was blank before, so row 23 is blank afterwards, while the text just written stays
         // on row 25.
         c.ScreenLocate(25, 1);
         c.ScreenPrintLine("LOWEST");
       },
       "", "", "LOWEST", 24, 1},
  };
  for (const Case& c : cases) {
    Start();
    // The setup prints without line ends and leaves row 24 blank, so nothing has scrolled before
    // the case acts, and the shift by one row checked below comes from the case alone.
    for (int row = 1; row <= 23; ++row) {
      console_->ScreenLocate(row, 1);
      console_->ScreenPrint("row " + std::to_string(row));
    }
    console_->ScreenLocate(25, 1);
    console_->ScreenPrint("bottom");
    c.act(*console_);
    for (int row = 1; row <= 22; ++row) {
      EXPECT_EQ(Row(row), "row " + std::to_string(row + 1)) << c.name << ", row " << row;
    }
    EXPECT_EQ(Row(23), c.row23) << c.name;
    EXPECT_EQ(Row(24), c.row24) << c.name;
    EXPECT_EQ(Row(25), c.row25) << c.name;
    ExpectCursor(c.row, c.column, c.name);
  }
}

// Each case starts at a chosen position and checks the visible rows, the final cursor and the bell
// count together, because several of these bytes move the cursor without writing anything.
TEST_F(ConsoleTest, ControlBytesActAndOtherBytesShowTheirGlyph) {
  struct Case {
    const char* name;
    int row, column;  // where the text starts
    // A std::string and not a const char*, since some texts hold 00h; those cases pass an explicit
    // length, as a plain literal would end at the zero byte.
    std::string text;
    std::map<int, std::string> rows;
    int end_row, end_column;
    int bells;
  };
  const std::string x79(79, 'x');
  // Tab stops are eight columns apart. After "A" the cursor is in column 2, the tab blanks columns
  // 2 to 8, "B" goes in column 9 and the cursor ends in column 10. With a wrap pending the tab
  // first moves to the next row and counts from column 1 there.
  std::vector<Case> cases = {
      {"07h rings and does not move", 3, 1, "A\aB", {{3, "AB"}}, 3, 3, 1},
      {"09h blanks up to column 9", 3, 1, "A\tB", {{3, "A       B"}}, 3, 10, 0},
      {"09h at a tab stop moves on to the next", 3, 9, "\tB", {{3, std::string(16, ' ') + "B"}}, 3, 18, 0},
      {"09h from column 73 ends wrap-pending", 3, 73, "\t", {}, 3, 81, 0},
      {"09h when wrap-pending starts the next row", 3, 1, x79 + "x\tB",
       {{3, x79 + "x"}, {4, "        B"}}, 4, 10, 0},
      {"0Ah makes a new line", 3, 1, "A\nB", {{3, "A"}, {4, "B"}}, 4, 2, 0},
      {"0Dh makes a new line", 3, 1, "A\rB", {{3, "A"}, {4, "B"}}, 4, 2, 0},
      {"CR LF makes two new lines", 3, 1, "A\r\nB", {{3, "A"}, {5, "B"}}, 5, 2, 0},
      {"0Bh goes to row 1 column 1", 5, 10, "\vZ", {{1, "Z"}}, 1, 2, 0},
      {"0Ch blanks the screen", 5, 10, "junk\fQ", {{1, "Q"}}, 1, 2, 0},
      {"1Ch moves right without writing", 3, 5, "\x1cZ", {{3, "     Z"}}, 3, 7, 0},
      {"1Ch from column 80 goes to the next row", 3, 80, "\x1c", {}, 4, 1, 0},
      {"1Ch from column 80 of row 24 stays", 24, 80, "\x1c", {}, 24, 80, 0},
      {"1Dh moves left", 3, 5, "\x1dZ", {{3, "   Z"}}, 3, 5, 0},
      {"1Dh from column 1 goes to column 80 above", 3, 1, "\x1d", {}, 2, 80, 0},
      {"1Dh from row 1 column 1 stays", 1, 1, "\x1d", {}, 1, 1, 0},
      {"1Eh moves up", 3, 5, "\x1e", {}, 2, 5, 0},
      {"1Eh on row 1 stays", 1, 5, "\x1e", {}, 1, 5, 0},
      {"1Fh moves down", 3, 5, "\x1f", {}, 4, 5, 0},
      {"1Fh on row 24 stays and nothing scrolls", 24, 5, "\x1f", {}, 24, 5, 0},
      {"08h is a glyph that moves right", 3, 1, "A\bB", {{3, "A\bB"}}, 3, 4, 0},
      {"1Bh is a glyph", 3, 1, std::string("\x1b[0m", 4), {{3, std::string("\x1b[0m", 4)}}, 3, 5, 0},
      {"00h is a glyph", 3, 1, std::string("a\0b", 3), {{3, std::string("a\0b", 3)}}, 3, 4, 0},
      {"other control bytes are glyphs", 3, 1, "\x01\x06\x0e\x1a", {{3, "\x01\x06\x0e\x1a"}}, 3, 5, 0},
  };
  for (const Case& c : cases) {
    Start();
    console_->ScreenLocate(c.row, c.column);
    console_->ScreenPrint(c.text);
    EXPECT_EQ(NonBlankRows(), c.rows) << c.name;
    ExpectCursor(c.end_row, c.end_column, c.name);
    EXPECT_EQ(display_->bells(), c.bells) << c.name;
    // Covers the blanks written by tabs and by 0Ch as well as the glyphs: all cells must keep the
    // normal attribute.
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        ASSERT_EQ(display_->At(row, column).attribute, 0x07) << c.name;
      }
    }
  }
}

TEST_F(ConsoleTest, ClearEolBlanksFromTheDisplayCursorWithTheCellsAttribute) {
  for (int row = 7; row <= 9; ++row) {
    // Rows 7 and 9 are filled like row 8, so clearing that runs past the end of the row, or acts
    // on the wrong row, shows up in a neighbour.
    console_->ScreenLocate(row, 1);
    console_->ScreenPrint(std::string(80, 'x'));
  }
  // Row 8 from column 5 in another attribute: ClearEol must keep it.
  display_->WriteCells(7, 4, std::string(76, 'y'), 0x1E);
  // WriteCells leaves the display's cursor behind the text it wrote, and ClearEol works from that
  // cursor, so the position must be set again first.
  console_->ScreenLocate(8, 5);
  console_->ClearEol();

  EXPECT_EQ(Row(7), std::string(80, 'x'));
  EXPECT_EQ(Row(8), "xxxx");
  EXPECT_EQ(Row(9), std::string(80, 'x'));
  for (int column = 4; column < 80; ++column) {
    ASSERT_EQ(display_->At(7, column), (Cell{' ', 0x1E})) << column;
  }
  for (int column = 0; column < 4; ++column) {
    ASSERT_EQ(display_->At(7, column), (Cell{'x', 0x07})) << column;
  }
  ExpectCursor(8, 5, "ClearEol does not move the cursor");
}

// With the cursor past the last cell there is nothing to the right to blank. Treating the position
// as column 80 would wipe the last byte of a full row.
TEST_F(ConsoleTest, ClearEolAtTheWrapPendingPositionBlanksNothing) {
  console_->ScreenLocate(8, 1);
  console_->ScreenPrint(std::string(80, 'x'));
  const CursorState cursor = display_->ReadCursor();
  console_->ClearEol();
  EXPECT_EQ(Row(8), std::string(80, 'x'));
  EXPECT_EQ(display_->ReadCursor().row, cursor.row);
  EXPECT_EQ(display_->ReadCursor().column, cursor.column);
}

// The whole screen is addressable, including the bottom row outside the viewport, and the limits
// follow the actual size: row 43 is valid on 43 rows and row 44 is not. 65537 would turn into a
// valid 1 if the row were cut to 16 bits before the range check.
TEST_F(ConsoleTest, ScreenLocateAcceptsTheScreenAndStopsWithError5Outside) {
  struct Case {
    int rows, columns;
    int row, column;
    bool valid;
  };
  const Case cases[] = {
      {25, 80, 1, 1, true},     {25, 80, 24, 80, true},  {25, 80, 25, 1, true},
      {25, 80, 25, 80, true},   {25, 80, 26, 1, false},  {25, 80, 0, 1, false},
      {25, 80, 1, 0, false},    {25, 80, 1, 81, false},  {25, 80, -1, 1, false},
      {25, 80, 1, -1, false},   {25, 80, 256, 1, false}, {25, 80, 1, 256, false},
      {25, 80, 65537, 1, false}, {43, 80, 43, 1, true},   {43, 80, 44, 1, false},
      {50, 80, 50, 80, true},   {25, 40, 1, 40, true},   {25, 40, 1, 41, false},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.rows) + "x" + std::to_string(c.columns) + " at (" +
                       std::to_string(c.row) + ", " + std::to_string(c.column) + ")";
    Start(c.rows, c.columns);
    // Gives the cursor a known place, so that a refused call can be shown to have left it there.
    // The log is cleared afterwards so that it holds only what the call under test does.
    console_->ScreenLocate(3, 7);
    display_->ClearCalls();
    if (c.valid) {
      EXPECT_NO_THROW(console_->ScreenLocate(c.row, c.column)) << name;
      ExpectCursor(c.row, c.column, name);
      EXPECT_EQ(display_->ReadCursor().shape, kHiddenCursor) << name;
    } else {
      // Caught by hand because the error number matters as well as the throw.
      try {
        console_->ScreenLocate(c.row, c.column);
        ADD_FAILURE() << name << ": accepted";
      } catch (const RunErrorRaised& e) {
        EXPECT_EQ(e.number, 5) << name;
      }
      ExpectCursor(3, 7, name + " keeps the cursor");
      // The message is evaluated only when the expectation fails, that is when the log is not
      // empty, so front() is not called on an empty list.
      EXPECT_TRUE(display_->calls().empty()) << name << ": " << display_->calls().front();
    }
  }
}

// What a print costs the display, held as a contract: a plain text that
// fits is one WriteCells call, however long, so that showing each line of
// a long list stays one call; only a control byte or a text past the last
// column goes byte by byte.
class ConsoleCostContract : public ConsoleTest {};

TEST_F(ConsoleCostContract, WholeTextIsWrittenInOnePass) {
  console_->ScreenLocate(6, 1);
  display_->ClearCalls();
  console_->ScreenPrint("Opening... ");
  // The logged call gives row and column from 0, so row 6, column 1 appears as 5 0, followed by
  // the attribute and the text.
  EXPECT_EQ(display_->calls(), std::vector<std::string>{"WriteCells 5 0 07 Opening... "});
  ExpectCursor(6, 12, "after the fast path");

  // A control byte or a text running past column 80 goes byte by byte,
  // with the same result.
  display_->ClearCalls();
  // One control byte sends the whole text down the slow path: two bytes make two display calls,
  // even though the first is an ordinary letter.
  console_->ScreenPrint("a\x01");
  EXPECT_EQ(display_->calls().size(), 2u);
  EXPECT_EQ(Row(6), "Opening... a\x01");
}

TEST(HasControlByteTest, FindsAByteBelow20hAtAnyPlace) {
  // Texts shorter than a word, of whole words, and of words and a tail; the
  // other bytes just above the control bytes (20h, 21h), with the top bit
  // set (80h, FFh), or a letter.
  EXPECT_FALSE(HasControlByte(""));
  for (std::size_t length = 1; length <= 24; ++length) {
    for (char other : {' ', '!', 'A', '\x80', '\xff'}) {
      const std::string plain(length, other);
      ASSERT_FALSE(HasControlByte(plain)) << length << " bytes of " << int(other);
      for (std::size_t at = 0; at < length; ++at) {
        // byte is an int from 0 to 255, so the expected result treats 80h to FFh as large values.
        // Comparing them as signed characters would make them negative and wrongly count them as
        // control bytes.
        for (int byte = 0; byte < 256; ++byte) {
          std::string text = plain;
          text[at] = static_cast<char>(byte);
          ASSERT_EQ(HasControlByte(text), byte < 0x20)
              << "byte " << byte << " at " << at << " of " << length << " among " << int(other);
        }
      }
    }
  }
}

// ConsoleStart only reads. What has to change is recorded in set_mode_at_first_use and
// scroll_at_first_use, and the state already describes the screen as it will be after that change:
// 30 rows give 25 rows and a cursor at row 1, column 1.
TEST(ConsoleStartTest, ReadsTheDisplayAndStandardHandles) {
  struct Case {
    const char* name;
    int grid_rows, grid_columns;
    DisplayMode mode;
    int reported_rows;
    int cursor_row, cursor_column;  // display cursor, from 0
    CursorShape shape;
    bool stdout_console, stdin_console;
    // Expected:
    int rows, columns, console_row, console_column;
    bool set_mode, scroll;
    CursorShape start_shape;
  };
  // The display's cursor at (9, 4) becomes row 10, column 5. On the bottom line, 24 would be row
  // 25, so the console starts on row 24 and asks for a scroll. A hidden cursor gets a visible
  // start shape that depends on the mode: {7, 7} in mode 3 and {12, 12} in mode 7.
  const Case cases[] = {
      {"colour text keeps the cursor", 25, 80, {3, 80, 0}, 0, 9, 4, {6, 7}, true, true,
       25, 80, 10, 5, false, false, {6, 7}},
      {"cursor on the bottom line", 25, 80, {3, 80, 0}, 0, 24, 0, {6, 7}, true, true,
       25, 80, 24, 1, false, true, {6, 7}},
      {"graphics mode", 25, 80, {0x12, 80, 0}, 0, 9, 4, {6, 7}, true, true,
       25, 80, 1, 1, true, false, {6, 7}},
      {"43 rows", 43, 80, {3, 80, 0}, 0, 0, 0, {6, 7}, true, true, 43, 80, 1, 1, false, false, {6, 7}},
      {"50 rows", 50, 80, {3, 80, 0}, 0, 0, 0, {6, 7}, true, true, 50, 80, 1, 1, false, false, {6, 7}},
      {"an odd row count", 30, 80, {3, 80, 0}, 30, 5, 5, {6, 7}, true, true,
       25, 80, 1, 1, true, false, {6, 7}},
      {"40 columns", 25, 40, {1, 40, 0}, 0, 0, 39, {6, 7}, true, true, 25, 40, 1, 40, false, false, {6, 7}},
      {"hidden cursor", 25, 80, {3, 80, 0}, 0, 0, 0, {0x27, 0x07}, true, true,
       25, 80, 1, 1, false, false, {7, 7}},
      {"hidden cursor on monochrome", 25, 80, {7, 80, 0}, 0, 0, 0, {0x27, 0x07}, true, true,
       25, 80, 1, 1, false, false, {12, 12}},
      {"redirected output", 25, 80, {3, 80, 0}, 0, 0, 0, {6, 7}, false, true,
       25, 80, 1, 1, false, false, {6, 7}},
      {"redirected input", 25, 80, {3, 80, 0}, 0, 0, 0, {6, 7}, true, false,
       25, 80, 1, 1, false, false, {6, 7}},
  };
  for (const Case& c : cases) {
    MemoryDisplay display(c.grid_rows, c.grid_columns);
    display.SetReportedMode(c.mode);
    display.SetReportedRows(c.reported_rows);
    display.SetCursor(c.cursor_row, c.cursor_column);
    display.SetCursorShape(c.shape);
    display.SetConsole(StdHandle::kOutput, c.stdout_console);
    display.SetConsole(StdHandle::kInput, c.stdin_console);
    display.ClearCalls();
    ThrowingFatal fatal;
    Console console(display, fatal);
    console.ConsoleStart();
    const ConsoleState& s = console.state();
    EXPECT_TRUE(display.calls().empty()) << c.name << ": ConsoleStart changed the display";
    EXPECT_EQ(s.rows, c.rows) << c.name;
    EXPECT_EQ(s.columns, c.columns) << c.name;
    EXPECT_EQ(s.viewport_first, 1) << c.name;
    // The last row is kept out of the viewport at every screen size, so 43 rows scroll within rows
    // 1 to 42.
    EXPECT_EQ(s.viewport_last, c.rows - 1) << c.name;
    EXPECT_EQ(s.cursor_row, c.console_row) << c.name;
    EXPECT_EQ(s.cursor_column, c.console_column) << c.name;
    EXPECT_EQ(s.set_mode_at_first_use, c.set_mode) << c.name;
    EXPECT_EQ(s.scroll_at_first_use, c.scroll) << c.name;
    EXPECT_EQ(s.start_shape, c.start_shape) << c.name;
    // The route depends on standard output alone; redirected input still prints to the display.
    EXPECT_EQ(s.route, c.stdout_console ? OutputRoute::kDisplay : OutputRoute::kStandardOutput)
        << c.name;
    EXPECT_EQ(s.stdout_is_console, c.stdout_console) << c.name;
    EXPECT_EQ(s.stdin_is_console, c.stdin_console) << c.name;
    EXPECT_FALSE(s.printer_echo) << c.name;
    EXPECT_FALSE(s.first_use_done) << c.name;
    EXPECT_EQ(s.output_column, 1) << c.name;
  }
}

TEST(ConsoleFirstUseTest, SetsTheModeOrScrollsOnceBeforeTheFirstOperation) {
  {
    MemoryDisplay display(25, 80);
    display.SetReportedMode({0x12, 80, 0});
    ThrowingFatal fatal;
    Console console(display, fatal);
    console.ConsoleStart();
    console.ScreenLocate(3, 3);
    // A second operation shows that the mode is set once, before the first operation, and not
    // again.
    console.ScreenLocate(4, 4);
    EXPECT_EQ(display.calls().front(), "SetTextMode 25 80");
    EXPECT_EQ(std::count(display.calls().begin(), display.calls().end(), "SetTextMode 25 80"), 1);
    EXPECT_EQ(display.ReadDisplayMode().mode, 3);
  }
  {
    // The cursor was on the bottom line: the viewport moves up one line so
    // that the text written next does not land on the bottom line.
    MemoryDisplay display(25, 80);
    display.WriteCells(23, 0, "prompt row 24", 0x07);
    display.WriteCells(24, 0, "prompt row 25", 0x07);  // leaves the cursor at (24, 13)
    ThrowingFatal fatal;
    Console console(display, fatal);
    console.ConsoleStart();
    // The pending scroll moves the viewport up first, taking "prompt row 24" to row 23. The text
    // then goes on the emptied row 24 from column 14, the column where the 13-byte prompt had left
    // the cursor, and row 25 keeps its text.
    console.ScreenPrint("text");
    EXPECT_EQ(TrimRight(display.RowText(22)), "prompt row 24");
    EXPECT_EQ(TrimRight(display.RowText(23)), std::string(13, ' ') + "text");
    EXPECT_EQ(TrimRight(display.RowText(24)), "prompt row 25");
    EXPECT_EQ(display.ReadCursor().shape, kHiddenCursor);
  }
  {
    // On the standard-output route a print is not a first use.
    MemoryDisplay display(25, 80);
    display.SetConsole(StdHandle::kOutput, false);
    ThrowingFatal fatal;
    Console console(display, fatal);
    console.ConsoleStart();
    display.ClearCalls();
    console.ScreenPrint("text");
    EXPECT_FALSE(console.state().first_use_done);
    EXPECT_EQ(display.calls(), std::vector<std::string>{"WriteStdout text"});
  }
}

class StdoutRouteTest : public ConsoleTest {
 protected:
  // The handle has to be redirected before ConsoleStart, which chooses the route, so this fixture
  // does its own setup and the tests below call SetUp, not Start, for a fresh console.
  void SetUp() override {
    display_ = std::make_unique<MemoryDisplay>(25, 80);
    display_->SetConsole(StdHandle::kOutput, false);
    console_ = std::make_unique<Console>(*display_, fatal_);
    console_->ConsoleStart();
    console_->ScreenClear();
  }
};

TEST_F(StdoutRouteTest, WritesTheBytesWithCrLfLineEndsAndCountsTheColumn) {
  struct Case {
    const char* name;
    std::vector<std::string> prints;  // a trailing "\n" in an entry means ScreenPrintLine
    std::string bytes;
    int column;
  };
  const std::string a70(70, 'a');
  const std::string b11(11, 'b');
  const std::string c100(100, 'c');
  // The same fit rule works on a column counter here. After 70 bytes the column is 71: 10 more end
  // at 80 and stay, 11 would end at 81 and get CR LF first. Long texts are not broken up, so 100
  // bytes leave column 101, and even an empty text after that brings a line end.
  const std::vector<Case> cases = {
      {"a line", {"Hello\n"}, "Hello\r\n", 1},
      {"text without line end", {"Hello"}, "Hello", 6},
      {"tab to column 9", {"A\tB"}, "A\tB", 10},
      {"tab at a tab stop", {"12345678\t"}, "12345678\t", 17},
      {"LF becomes CR LF", {"a\nb"}, "a\r\nb", 2},
      {"CR becomes CR LF", {"a\rb"}, "a\r\nb", 2},
      {"VT and FF set column 1", {"ab\x0b", "c\x0c"}, "ab\x0b" "c\x0c", 1},
      {"other control bytes count one", {"\x01\x1b\x08"}, "\x01\x1b\x08", 4},
      {"fit rule on the output column", {a70, b11}, a70 + "\r\n" + b11, 12},
      {"text that fits stays on the line", {a70, std::string(10, 'b')}, a70 + std::string(10, 'b'), 81},
      {"an empty text after an overlong line ends it", {c100, ""}, c100 + "\r\n", 1},
      {"256 bytes after one", {"x", std::string(256, 'y')}, "x\r\n" + std::string(256, 'y'), 257},
      {"empty line", {"\n"}, "\r\n", 1},
      {"fit rule before a line", {a70, b11 + "\n"}, a70 + "\r\n" + b11 + "\r\n", 1},
      {"fit rule before a line with control bytes", {a70, "\tb\rc" + b11 + "\n"},
       a70 + "\r\n\tb\r\nc" + b11 + "\r\n", 1},
      {"an empty line after an overlong line", {c100, "\n"}, c100 + "\r\n\r\n", 1},
      {"a line that fits", {a70, "0123456789\n"}, a70 + "0123456789\r\n", 1},
      {"high bytes pass unchanged", {"\x80\xff\n"}, "\x80\xff\r\n", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const std::string& print : c.prints) {
      // The marker is taken off before printing, so "\n" alone becomes an empty ScreenPrintLine.
      // The empty check comes first because back() may not be called on an empty string, and one
      // case prints one.
      if (!print.empty() && print.back() == '\n') {
        console_->ScreenPrintLine(print.substr(0, print.size() - 1));
      } else {
        console_->ScreenPrint(print);
      }
    }
    EXPECT_EQ(display_->stdout_bytes(), c.bytes) << c.name;
    EXPECT_EQ(console_->state().output_column, c.column) << c.name;
    EXPECT_TRUE(NonBlankRows().empty()) << c.name << ": text reached the display";
  }
}

// Redirection affects printed text only. Clearing and positioning still reach the display, and the
// console cursor stays at row 8, column 5, because printing advances the output column instead.
TEST_F(StdoutRouteTest, ClearLocateAndClearEolStillActOnTheDisplay) {
  display_->WriteCells(7, 0, std::string(80, 'x'), 0x07);
  console_->ScreenLocate(8, 5);
  console_->ClearEol();
  console_->ScreenPrintLine("Processing... ");
  EXPECT_EQ(Row(8), "xxxx");
  ExpectCursor(8, 5, "prints do not move the console cursor");
  EXPECT_EQ(display_->stdout_bytes(), "Processing... \r\n");
  console_->ScreenClear();
  EXPECT_TRUE(NonBlankRows().empty());
}

TEST_F(ConsoleTest, AnyByteGoesThroughOnBothRoutes) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  for (bool to_display : {true, false}) {
    for (int byte = 0; byte < 256; ++byte) {
      Start();
      // Start has already run ConsoleStart with the default handles, so the change takes effect
      // through the second ConsoleStart.
      display_->SetConsole(StdHandle::kOutput, to_display);
      console_->ConsoleStart();
      console_->ScreenClear();
      console_->ScreenLocate(12, 40);
      std::string one(1, static_cast<char>(byte));
      console_->ScreenPrint(one);
      // Puts the byte at the start and end of the text as well as inside it, so each byte is tried
      // as the first and the last thing printed, with all the others in between.
      console_->ScreenPrintLine(one + every + one);
      const ConsoleState& s = console_->state();
      ASSERT_GE(s.cursor_row, 1) << byte;
      ASSERT_LE(s.cursor_row, 25) << byte;
      ASSERT_GE(s.cursor_column, 1) << byte;
      // 81 is allowed, as a print may end with the wrap pending. The checks are bounds and
      // agreement with the display, which must hold whatever mixture of scrolling, clearing and
      // moving the bytes caused.
      ASSERT_LE(s.cursor_column, 81) << byte;
      CursorState shown = display_->ReadCursor();
      ASSERT_EQ(shown.row, s.cursor_row - 1) << byte;
      ASSERT_EQ(shown.column, s.cursor_column - 1) << byte;
    }
  }
  // Bytes that are no action are shown as they are.
  Start();
  console_->ScreenLocate(2, 1);
  // Printed one byte at a time, the 224 bytes fill rows 2 and 3 and 64 columns of row 4, so the
  // wrap between single prints is exercised too.
  for (int byte = 0x20; byte < 0x100; ++byte) console_->ScreenPrint(std::string(1, static_cast<char>(byte)));
  for (int byte = 0x20; byte < 0x100; ++byte) {
    int offset = byte - 0x20;
    ASSERT_EQ(display_->At(1 + offset / 80, offset % 80).character, byte) << byte;
  }
}

TEST_F(ConsoleTest, PrinterEchoSendsWhatIsShown) {
  console_->ScreenToggleEcho();
  EXPECT_TRUE(console_->state().printer_echo);
  console_->ScreenLocate(6, 1);
  console_->ScreenPrint("Opening... ");
  console_->ScreenPrintLine("A\tB" + Letters(69));  // the fit rule makes a line end first
  // The printer gets the bytes as given, with the tab unexpanded and a lone CR for each line end,
  // including the one made by the fit rule. The text is 72 bytes and would have ended in column 12
  // + 72 - 1 = 83.
  EXPECT_EQ(display_->printer_bytes(), "Opening... \rA\tB" + Letters(69) + "\r");
  EXPECT_EQ(Row(6), "Opening...");
  EXPECT_EQ(Row(7), "A       B" + Letters(69));
  console_->ScreenToggleEcho();
  console_->ScreenPrint("quiet");
  EXPECT_EQ(display_->printer_bytes(), "Opening... \rA\tB" + Letters(69) + "\r");
}

TEST_F(StdoutRouteTest, PrinterEchoSendsNothing) {
  console_->ScreenToggleEcho();
  console_->ScreenPrintLine("text");
  EXPECT_EQ(display_->printer_bytes(), "");
  EXPECT_EQ(display_->stdout_bytes(), "text\r\n");
}

// With echo on, a byte is shown before it goes to the printer, so the screen is one byte ahead
// when the printer fails: after two accepted bytes it shows "ABC" and the printer has "AB".
// Nothing after the refused byte is shown.
TEST_F(ConsoleTest, PrinterFailureStopsWithError68) {
  struct Case {
    const char* name;
    bool open_fails;
    std::size_t takes;
    std::string shown;  // row 1 when the error came
  };
  const Case cases[] = {
      {"no printer", true, 0, "A"},
      {"printer refuses the third byte", false, 2, "ABC"},
  };
  for (const Case& c : cases) {
    Start();
    if (c.open_fails) display_->FailPrinterOpen();
    else display_->FailPrinterAfter(c.takes);
    console_->ScreenToggleEcho();
    try {
      console_->ScreenPrint("ABCDE");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RunErrorRaised& e) {
      EXPECT_EQ(e.number, 68) << c.name;
    }
    EXPECT_EQ(Row(1), c.shown) << c.name;
    EXPECT_EQ(display_->printer_bytes(), std::string(c.shown).substr(0, c.takes)) << c.name;
  }
}

// Moves to column 1 of the next row but stops at the viewport's last row without scrolling, so
// rows 24 and 25 both give row 24. The empty log shows that the display's cursor is left behind.
TEST_F(ConsoleTest, ConsoleAdvanceRowMovesOnlyTheConsoleCursor) {
  struct Case {
    int row, column;
    int expected_row;
  };
  const Case cases[] = {{5, 10, 6}, {23, 1, 24}, {24, 3, 24}, {25, 7, 24}};
  for (const Case& c : cases) {
    Start();
    console_->ScreenLocate(c.row, c.column);
    display_->ClearCalls();
    console_->ConsoleAdvanceRow();
    EXPECT_EQ(console_->state().cursor_row, c.expected_row) << c.row;
    EXPECT_EQ(console_->state().cursor_column, 1) << c.row;
    EXPECT_TRUE(display_->calls().empty()) << c.row;
  }
}

TEST_F(ConsoleTest, ConsoleRestoreShowsTheCursorAtTheConsoleCursor) {
  console_->ScreenLocate(4, 1);
  console_->ScreenPrintLine("Done!");
  // The report of a fatal error moves the display's cursor on its own.
  display_->WriteStdout("\r\nreport\r\n");
  // The printed line left the console cursor on row 5, so this makes it row 6, which is row 5 in
  // the display's count. ConsoleRestore uses the console cursor and ignores where the report left
  // the display's own.
  console_->ConsoleAdvanceRow();
  display_->ClearCalls();
  console_->ConsoleRestore();
  EXPECT_EQ(display_->ReadCursor().row, 5);
  EXPECT_EQ(display_->ReadCursor().column, 0);
  EXPECT_EQ(display_->ReadCursor().shape, (CursorShape{6, 7}));
  EXPECT_TRUE(console_->state().cursor_shown);
  // The flush has to come last, after the cursor has been placed and shown, so that those changes
  // are included in it.
  EXPECT_EQ(display_->calls().back(), "Flush");
}

// Without a screen operation the display is still as it was found, so there is nothing to give
// back and not even a cursor change or flush may be sent.
TEST(ConsoleRestoreTest, DoesNothingBeforeFirstUse) {
  MemoryDisplay display;
  ThrowingFatal fatal;
  Console console(display, fatal);
  console.ConsoleStart();
  console.ConsoleRestore();
  EXPECT_TRUE(display.calls().empty());
}

}  // namespace
}  // namespace veskaro
