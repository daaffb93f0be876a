// What every Display must do, run over each implementation, so that the
// in-memory one that unit tests use cannot drift from the host one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/host/host_display.h"
#include "support/memory_display.h"

namespace veskaro {
namespace {

// Each contract test runs once for each Implementation listed at the end of the file. The name
// becomes part of the test's name, and make builds a new display on each call, so one test can
// hold two independent displays to compare.
struct Implementation {
  const char* name;
  // A 25 by 80 display whose standard output is the console.
  std::function<std::unique_ptr<Display>()> make;
};

// The display is made anew before each test, so a mode, cursor or text left by one test cannot
// reach the next.
class DisplayContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override { display_ = GetParam().make(); }

  // Reads through the cursor and leaves it at column 79 of the row, so a test must read the cursor
  // before calling this. Trailing blanks are cut, which makes a blank row "", and attributes are
  // not looked at. The width is fixed at 80, so it does not suit a 40-column mode.
  std::string Row(int row) {
    display_->SetCursor(row, 0);
    std::string text;
    for (int column = 0; column < 80; ++column) {
      display_->SetCursor(row, column);
      text.push_back(static_cast<char>(display_->ReadCell().character));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::unique_ptr<Display> display_;
};

TEST_P(DisplayContractTest, StartsAsAColourTextScreen) {
  EXPECT_EQ(display_->ReadDisplayMode().mode, 3);
  EXPECT_EQ(display_->ReadDisplayMode().columns, 80);
  EXPECT_EQ(display_->ReadDisplayMode().page, 0);
  EXPECT_EQ(display_->ReadRowCount(), 25);
  EXPECT_TRUE(display_->IsConsole(StdHandle::kOutput));
  CursorState cursor = display_->ReadCursor();
  EXPECT_EQ(cursor.row, 0);
  EXPECT_EQ(cursor.column, 0);
  // Only the hiding bit is tested, so each implementation may start with its own visible shape.
  EXPECT_FALSE(cursor.shape.first & 0x20) << "the cursor shows at start";
}

TEST_P(DisplayContractTest, WriteCellsClipsAndRecordsTheCursor) {
  // Columns 76 to 79 take "abcd", and "ef" is dropped rather than wrapped, which the empty row 4
  // shows. The cursor still ends at column 80, one past the last cell.
  display_->WriteCells(3, 76, "abcdef", 0x1E);
  CursorState cursor = display_->ReadCursor();
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 80);
  EXPECT_EQ(display_->ReadCell(), (Cell{' ', 0x07})) << "past the last column";
  EXPECT_EQ(Row(3), std::string(76, ' ') + "abcd");
  EXPECT_EQ(Row(4), "");
  display_->SetCursor(3, 79);
  EXPECT_EQ(display_->ReadCell(), (Cell{'d', 0x1E}));
}

TEST_P(DisplayContractTest, ScrollWindowMovesUpOrBlanks) {
  for (int row = 0; row < 25; ++row) display_->WriteCells(row, 0, "row " + std::to_string(row), 0x07);
  // Both corners are inclusive: rows 0 to 23 move up by one, row 23 is blanked in 0x17, and row 24
  // lies outside and must keep its text.
  display_->ScrollWindow(0, 0, 23, 79, 1, 0x17);
  EXPECT_EQ(Row(0), "row 1");
  EXPECT_EQ(Row(22), "row 23");
  EXPECT_EQ(Row(23), "");
  EXPECT_EQ(Row(24), "row 24");
  display_->SetCursor(23, 5);
  EXPECT_EQ(display_->ReadCell().attribute, 0x17);
  // A count of zero blanks the whole window; it does not mean "leave it alone".
  display_->ScrollWindow(0, 0, 23, 79, 0, 0x07);
  EXPECT_EQ(Row(0), "");
  EXPECT_EQ(Row(24), "row 24");
}

TEST_P(DisplayContractTest, FillAtCursorWritesWithoutMoving) {
  display_->WriteCells(8, 0, std::string(80, 'x'), 0x07);
  display_->SetCursor(8, 4);
  // From column 4, 76 cells end exactly at column 79, since 4 + 76 = 80.
  display_->FillAtCursor(' ', 0x4F, 76);
  CursorState cursor = display_->ReadCursor();
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.column, 4);
  EXPECT_EQ(display_->ReadCell(), (Cell{' ', 0x4F}));
  EXPECT_EQ(Row(8), "xxxx");
  display_->SetCursor(8, 0);
  // A zero count must write nothing; a single cell written would show as "yxxx".
  display_->FillAtCursor('y', 0x07, 0);
  EXPECT_EQ(Row(8), "xxxx");
}

// Every cell of `row`, read through the cursor, which is put back after.
std::vector<Cell> RowCells(Display& display, int row, int columns) {
  CursorState cursor = display.ReadCursor();
  std::vector<Cell> cells;
  for (int column = 0; column < columns; ++column) {
    display.SetCursor(row, column);
    cells.push_back(display.ReadCell());
  }
  display.SetCursor(cursor.row, cursor.column);
  return cells;
}

TEST_P(DisplayContractTest, FillToRowEndDoesWhatTheReadsAndTheFillDo) {
  for (int columns : {80, 40}) {
    for (int start : {0, 1, 4, 39, 40, 79, 80}) {
      // A start equal to the width is kept on purpose: the cursor is then just past the row and
      // nothing may be filled. Only 79 and 80 at 40 columns, and not 40 itself, are skipped.
      if (start > columns) continue;
      for (const std::uint8_t attribute : {std::uint8_t{0x07}, std::uint8_t{0x1E}, std::uint8_t{0x4F}}) {
        const std::string name = std::to_string(columns) + " columns, from column " +
                                 std::to_string(start) + " over attribute " +
                                 std::to_string(attribute);
        std::unique_ptr<Display> reads = GetParam().make();
        std::unique_ptr<Display> one_call = GetParam().make();
        for (Display* display : {reads.get(), one_call.get()}) {
          // Both displays get the same history. Rows 7 and 9 are there to show a fill that spills
          // out of row 8.
          display->SetTextMode(25, columns);
          for (int row = 7; row <= 9; ++row) {
            display->WriteCells(row, 0, std::string(static_cast<std::size_t>(columns), 'x'), 0x07);
          }
          // The text is as wide as the row and is clipped at its end, so every cell from start on
          // carries the attribute that the fill must pick up from under the cursor.
          display->WriteCells(8, start, std::string(static_cast<std::size_t>(columns), 'y'), attribute);
          display->SetCursor(8, start);
        }
        DisplayMode mode = reads->ReadDisplayMode();
        Cell cell = reads->ReadCell();
        CursorState cursor = reads->ReadCursor();
        // At 80 columns, start 4 gives a count of 76 and start 80 gives 0.
        reads->FillAtCursor('-', cell.attribute, std::max(mode.columns - cursor.column, 0));
        one_call->FillToRowEnd('-');

        EXPECT_EQ(one_call->ReadCursor().row, 8) << name;
        EXPECT_EQ(one_call->ReadCursor().column, start) << name;
        for (int row = 7; row <= 9; ++row) {
          EXPECT_EQ(RowCells(*one_call, row, columns), RowCells(*reads, row, columns))
              << name << ", row " << row;
        }
        // Agreement alone would pass if both ways were wrong alike, so the row is also checked
        // against fixed values: with start 4, columns 0 to 3 stay 'x' in 0x07 and the rest are '-'
        // in the attribute.
        std::vector<Cell> filled = RowCells(*one_call, 8, columns);
        for (int column = 0; column < columns; ++column) {
          Cell expected = column < start ? Cell{'x', 0x07} : Cell{'-', attribute};
          ASSERT_EQ(filled[static_cast<std::size_t>(column)], expected) << name << ", column " << column;
        }
      }
    }
  }
}

TEST_P(DisplayContractTest, SetCursorHiddenPlacesTheCursorAndHidesIt) {
  struct Case {
    const char* name;
    CursorShape shape;
    int row, column;
  };
  // The shape set beforehand must not matter, and column 80 must be kept as given, not pulled back
  // to 79.
  const Case cases[] = {
      {"shown", {6, 7}, 7, 4},
      {"already hidden", kHiddenCursor, 0, 0},
      {"a block", {0, 13}, 24, 79},
      {"past the last column", {6, 7}, 3, 80},
  };
  display_->WriteCells(3, 0, "kept", 0x1E);
  for (const Case& c : cases) {
    display_->SetCursorShape(c.shape);
    display_->SetCursorHidden(c.row, c.column);
    CursorState cursor = display_->ReadCursor();
    EXPECT_EQ(cursor.row, c.row) << c.name;
    EXPECT_EQ(cursor.column, c.column) << c.name;
    EXPECT_EQ(cursor.shape, kHiddenCursor) << c.name;
    // Row moves the cursor, so this check comes after those of the cursor's place.
    EXPECT_EQ(Row(3), "kept") << c.name;
  }
}

TEST_P(DisplayContractTest, SetTextModeBlanksAndHomes) {
  display_->WriteCells(5, 5, "text", 0x70);
  display_->SetTextMode(25, 40);
  EXPECT_EQ(display_->ReadDisplayMode().columns, 40);
  EXPECT_EQ(display_->ReadCursor().row, 0);
  EXPECT_EQ(display_->ReadCursor().column, 0);
  display_->SetCursor(5, 5);
  EXPECT_EQ(display_->ReadCell(), (Cell{' ', 0x07}));
  display_->SetTextMode(25, 80);
  EXPECT_EQ(display_->ReadDisplayMode().columns, 80);
}

TEST_P(DisplayContractTest, CursorShapeIsKept) {
  display_->SetCursorShape(kHiddenCursor);
  EXPECT_EQ(display_->ReadCursor().shape, kHiddenCursor);
  display_->SetCursorShape(CursorShape{12, 13});
  EXPECT_EQ(display_->ReadCursor().shape, (CursorShape{12, 13}));
}

TEST_P(DisplayContractTest, StandardOutputToTheConsoleIsTeletype) {
  display_->SetCursor(6, 0);
  // From row 6 the first CR LF leads to row 7, 80 letters fill it, the other 5 wrap to row 8, and
  // the last CR LF ends at row 9, column 0.
  display_->WriteStdout("\r\n" + std::string(85, 'r') + "\r\n");
  CursorState cursor = display_->ReadCursor();
  EXPECT_EQ(cursor.row, 9);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_EQ(Row(7), std::string(80, 'r'));
  EXPECT_EQ(Row(8), "rrrrr");
  // An 80-byte line then CR LF leaves a blank row.
  display_->SetCursor(20, 0);
  // The 80th byte already moves the cursor to row 21, so the CR LF goes on from there to row 22.
  display_->WriteStdout(std::string(80, 's') + "\r\n");
  EXPECT_EQ(display_->ReadCursor().row, 22);
  EXPECT_EQ(Row(21), "");
}

TEST_P(DisplayContractTest, RedrawAndSuspendLeaveTheScreenAsItIs) {
  display_->WriteCells(4, 2, "kept", 0x1E);
  display_->SetCursor(7, 9);
  // The cell is read through the cursor, which is then put back at 7, 9 for the checks after
  // Suspend.
  const Cell before = [&] {
    display_->SetCursor(4, 2);
    Cell cell = display_->ReadCell();
    display_->SetCursor(7, 9);
    return cell;
  }();
  display_->Redraw();
  int ran = 0;
  display_->Suspend([&] { ++ran; });
  EXPECT_EQ(ran, 1) << "Suspend runs its body once";
  EXPECT_EQ(display_->ReadCursor().row, 7);
  EXPECT_EQ(display_->ReadCursor().column, 9);
  EXPECT_EQ(Row(4), "  kept");
  display_->SetCursor(4, 2);
  EXPECT_EQ(display_->ReadCell(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayContractTest,
    ::testing::Values(
        Implementation{"MemoryDisplay", [] { return std::make_unique<MemoryDisplay>(25, 80); }},
        Implementation{"HostDisplay",
                       [] {
                         // The console tests rest on this option: IsConsole must be true and
                         // WriteStdout must reach the screen.
                         HostDisplay::Options options;
                         options.stdout_is_console = true;
                         return std::make_unique<HostDisplay>(options);
                       }}),
    [](const ::testing::TestParamInfo<Implementation>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace veskaro
