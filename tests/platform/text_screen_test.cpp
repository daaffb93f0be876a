/*
 * Drives a text screen in two ways and compares the grid afterwards. Teletype takes bytes that
 * move the cursor, wrap and scroll, while the cell operations take positions and clip at the
 * edges. Row text is compared with trailing blanks dropped, so attributes and the cursor are
 * checked separately. Each case that loops over a table builds its own screen, so no case sees
 * another's cells.
 */
#include "platform/screen/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_display.h"

namespace veskaro {
namespace {

// Strips spaces only: a NUL or a tab at the end of a row stays, which the case for other control
// bytes relies on.
std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows 0..n-1 of the screen, trailing blanks dropped.
std::vector<std::string> Rows(const TextScreen& screen, int n) {
  std::vector<std::string> rows;
  for (int row = 0; row < n; ++row) rows.push_back(Trim(ScreenRowText(screen, row)));
  return rows;
}

TEST(TextScreenTeletypeTest, MovesLikeThePcTeletype) {
  struct Case {
    const char* name;
    int row, column;  // start
    std::string bytes;
    std::vector<std::string> rows;  // rows 0..3
    int end_row, end_column;
    int bells;
  };
  const std::string a80(80, 'a');
  // BS erases nothing: after "ab" three of them take the column 2, 1, 0, 0, and X replaces only
  // the a, leaving "Xb". In the 80-byte case the last a already moves the cursor to row 1, so LF
  // goes on to row 2.
  const std::vector<Case> cases = {
      {"plain text", 0, 0, "hello", {"hello", "", "", ""}, 0, 5, 0},
      {"CR goes to column 0", 1, 0, "abc\rX", {"", "Xbc", "", ""}, 1, 1, 0},
      {"LF goes down and keeps the column", 0, 0, "ab\ncd", {"ab", "  cd", "", ""}, 1, 4, 0},
      {"an 80-byte line then CR LF leaves a blank row", 0, 0, a80 + "\r\nz",
       {a80, "", "z", ""}, 2, 1, 0},
      {"a byte in the last column moves on at once", 0, 79, "q", {std::string(79, ' ') + "q", "", "", ""}, 1, 0, 0},
      {"BS moves left and stops at column 0", 0, 0, "ab\b\b\bX", {"Xb", "", "", ""}, 0, 1, 0},
      {"BEL rings and writes nothing", 0, 0, "a\ab\a", {"ab", "", "", ""}, 0, 2, 2},
      {"a cursor past the last column wraps first", 0, 80, "k", {"", "k", "", ""}, 1, 1, 0},
      {"CR past the last column stays on the row", 0, 80, "\rk", {"k", "", "", ""}, 0, 1, 0},
      {"other control bytes are written", 0, 0, std::string("\x1b\0\t", 3),
       {std::string("\x1b\0\t", 3), "", "", ""}, 0, 3, 0},
  };
  for (const Case& c : cases) {
    TextScreen screen(25, 80);
    // Column 80, one past the last, is a valid position that two cases start from.
    screen.SetCursor(c.row, c.column);
    EXPECT_EQ(screen.Teletype(c.bytes), c.bells) << c.name;
    EXPECT_EQ(Rows(screen, 4), c.rows) << c.name;
    EXPECT_EQ(screen.Cursor().row, c.end_row) << c.name;
    EXPECT_EQ(screen.Cursor().column, c.end_column) << c.name;
  }
}

TEST(TextScreenTeletypeTest, ScrollsTheWholeScreenAtTheLastRow) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string last_row;
  };
  // The cursor starts at column 3, so 77 bytes fill the row exactly to column 79 and the wrap
  // scrolls before "new" is written.
  const Case cases[] = {
      {"LF on the last row", "\nnew", "   new"},
      {"wrap on the last row", std::string(77, 'w') + "new", "new"},
  };
  for (const Case& c : cases) {
    TextScreen screen(25, 80);
    for (int row = 0; row < 25; ++row) screen.WriteCells(row, 0, "row " + std::to_string(row), 0x07);
    // Cursor on the last row, behind "row 24".
    screen.SetCursor(24, 3);
    screen.Teletype(c.bytes);
    // Row 23 is left out because it holds the former last row, which the wrap case has overwritten
    // from column 3 on.
    for (int row = 0; row < 23; ++row) {
      EXPECT_EQ(Trim(ScreenRowText(screen, row)), "row " + std::to_string(row + 1)) << c.name;
    }
    EXPECT_EQ(Trim(ScreenRowText(screen, 24)), c.last_row) << c.name;
    EXPECT_EQ(screen.Cursor().row, 24) << c.name;
    EXPECT_EQ(screen.At(24, 0).attribute, 0x07) << c.name;
  }
}

TEST(TextScreenTeletypeTest, KeepsTheAttributeOfTheCell) {
  TextScreen screen(25, 80);
  // Gives columns 0 to 3 an attribute other than the default, so that keeping it shows.
  screen.WriteCells(3, 0, "    ", 0x1E);
  screen.SetCursor(3, 1);
  screen.Teletype("ab");
  EXPECT_EQ(screen.At(3, 1), (Cell{'a', 0x1E}));
  EXPECT_EQ(screen.At(3, 2), (Cell{'b', 0x1E}));
}

TEST(TextScreenTest, CellOperationsStayInsideTheGrid) {
  TextScreen screen(25, 80);
  // Past the last column nothing is written; the cursor ends one past it.
  screen.WriteCells(2, 75, "0123456789", 0x70);
  EXPECT_EQ(Trim(ScreenRowText(screen, 2)), std::string(75, ' ') + "01234");
  EXPECT_EQ(screen.At(2, 79), (Cell{'4', 0x70}));
  EXPECT_EQ(Trim(ScreenRowText(screen, 3)), "");
  EXPECT_EQ(screen.Cursor().row, 2);
  EXPECT_EQ(screen.Cursor().column, 80);
  // No cell lies under column 80; the answer there is a default blank.
  EXPECT_EQ(screen.CellAtCursor(), (Cell{' ', 0x07}));

  // Outside rows and columns: nothing, and no crash.
  screen.WriteCells(25, 0, "x", 0x07);
  screen.WriteCells(-1, 0, "x", 0x07);
  screen.WriteCells(0, 81, "x", 0x07);
  screen.SetCursor(99, 99);
  EXPECT_EQ(screen.Cursor().row, 24);
  EXPECT_EQ(screen.Cursor().column, 80);
  screen.FillAtCursor('z', 0x07, 5);
  EXPECT_EQ(Trim(ScreenRowText(screen, 24)), "");

  screen.SetCursor(5, 78);
  // Only columns 78 and 79 are left for the ten, and unlike WriteCells the fill leaves the cursor
  // alone.
  screen.FillAtCursor('z', 0x4F, 10);
  EXPECT_EQ(Trim(ScreenRowText(screen, 5)), std::string(78, ' ') + "zz");
  EXPECT_EQ(screen.At(5, 78), (Cell{'z', 0x4F}));
  EXPECT_EQ(screen.Cursor().column, 78);
}

TEST(TextScreenTest, ScrollWindowMovesOnlyTheWindow) {
  TextScreen screen(5, 10);
  for (int row = 0; row < 5; ++row) screen.WriteCells(row, 0, std::string(10, static_cast<char>('a' + row)), 0x07);
  // Both corners are inclusive: rows 1 to 3, columns 2 to 6, move up one line, and the freed row 3
  // takes the given attribute.
  screen.ScrollWindow(1, 2, 3, 6, 1, 0x1F);
  EXPECT_EQ(Rows(screen, 5), (std::vector<std::string>{
                                 "aaaaaaaaaa", "bbcccccbbb", "ccdddddccc", "dd     ddd", "eeeeeeeeee"}));
  EXPECT_EQ(screen.At(3, 2).attribute, 0x1F);
  // A count of zero lines clears the window instead of moving it.
  screen.ScrollWindow(0, 0, 4, 9, 0, 0x07);
  EXPECT_EQ(Rows(screen, 5), (std::vector<std::string>(5, "")));
}

}  // namespace
}  // namespace veskaro
