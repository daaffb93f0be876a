// The console as a user sees it: the test driver in a real terminal (tmux),
// with standard output redirected, and with no terminal at all.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux.h"

extern char** environ;

namespace veskaro {
namespace {

using testing::DescribeScreen;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kDriver[] = VESKARO_CONSOLE_DRIVER;

const std::string kRule(80, '=');

// What the "screen" sequence writes to standard output when it is not the
// console: the printed texts with CR LF line ends, nothing of the cursor
// moves (the fit rule keeps "Processing... " on the glyph line's row and
// "Done!" after "Bottom line").
const std::string kScreenBytes =
    "VESKARO console check\r\n" + kRule + "\r\n" + "Opening... C:\\FILES\\LIST.TXT\r\n" +
    "Glyphs: \x01\x02\x03 \xC9\xCD\xBB \x82\xE1\xF1 \xB0\xB1\xB2\xDB \x1B\x08\x7F\r\n" +
    "Processing... C:\\FILES\\NODES\\\r\n" + "Bottom lineDone!\r\n";

const std::string kReport =
    "Path/File access error in line No line number in module VESKARO  at address 0005:0002";

std::vector<std::string> Rows(const std::vector<std::pair<int, std::string>>& shown, int rows = 25) {
  std::vector<std::string> screen(static_cast<std::size_t>(rows));
  for (const auto& [row, text] : shown) screen[static_cast<std::size_t>(row - 1)] = text;
  return screen;
}

TEST(ConsoleEndToEndTest, ShowsTheScreenCellForCellAndTheCursorAfterTheEnd) {
  struct Case {
    const char* sequence;
    std::vector<std::string> screen;
    int cursor_row, cursor_column;  // from 0
    int rows = 25;
  };
  // 100 lines through a viewport of R-1 rows: the last R-2 of them stay
  // above the blank row the last line end made; the bottom line is kept.
  auto scrolled = [](int rows) {
    std::vector<std::pair<int, std::string>> shown;
    for (int row = 1; row <= rows - 2; ++row) {
      shown.push_back({row, "line " + std::to_string(row + 100 - (rows - 2))});
    }
    shown.push_back({rows, "Bottom line kept"});
    return Rows(shown, rows);
  };
  const Case cases[] = {
      {"screen",
       Rows({{1, "VESKARO console check"},
             {2, kRule},
             {4, "Opening... C:\\FILES\\LIST.TXT"},
             {6, "Glyphs: ☺☻♥ ╔═╗ éß± ░▒▓█ ←◘⌂"},
             {8, "    Processing... C:\\FILES\\NODES\\"},
             {10, "Done!"},
             {25, "Bottom line"}}),
       10, 0},
      {"scroll", scrolled(25), 23, 0},
      {"scroll", scrolled(43), 41, 0, 43},
      // The report wraps at the edge like the console device; the console
      // cursor has moved one row per line end only.
      {"report",
       Rows({{6, "Opening... MISSING.TXT"}, {8, kReport.substr(0, 80)}, {9, kReport.substr(80)}}),
       8, 0},
  };
  for (const Case& c : cases) {
    TmuxSession session({kDriver, c.sequence}, TmuxOptions().Size(80, c.rows));
    ASSERT_EQ(session.WaitForExit(), 0) << c.sequence << "\n" << DescribeScreen(session.Screen());
    std::vector<std::string> screen = session.Screen();
    EXPECT_EQ(screen, c.screen) << c.sequence << "\n" << DescribeScreen(screen);
    TmuxSession::Cursor cursor = session.GetCursor();
    EXPECT_TRUE(cursor.visible) << c.sequence;
    EXPECT_EQ(cursor.row, c.cursor_row) << c.sequence;
    EXPECT_EQ(cursor.column, c.cursor_column) << c.sequence;
  }
}

TEST(ConsoleEndToEndTest, ShowsCodePage437AndColoursForTheLocale) {
  struct Case {
    const char* name;
    TmuxOptions options;
    std::string glyph_row;
  };
  const Case cases[] = {
      {"UTF-8 locale", TmuxOptions(), "╔══╗ ☺ é"},
      {"plain C locale", TmuxOptions().Unset("LC_ALL").Set("LANG", "C"), "+==+ o e"},
  };
  for (const Case& c : cases) {
    TmuxSession session({kDriver, "colours"}, c.options);
    ASSERT_EQ(session.WaitForExit(), 0) << c.name;
    std::vector<std::string> screen = session.Screen();
    EXPECT_EQ(screen[0], c.glyph_row) << c.name << "\n" << DescribeScreen(screen);
    EXPECT_EQ(screen[2], "yellow on blue") << c.name;
    std::string coloured = session.ScreenWithColours();
    // 1Eh: bright yellow on blue; 70h: black on grey; 04h: red on black.
    EXPECT_NE(coloured.find("\x1b[93m\x1b[44myellow on blue"), std::string::npos)
        << c.name << "\n" << coloured;
    EXPECT_NE(coloured.find("\x1b[30m\x1b[47mblack on grey"), std::string::npos) << c.name;
    EXPECT_NE(coloured.find("\x1b[31m\x1b[40mred"), std::string::npos) << c.name;
  }
}

TEST(ConsoleEndToEndTest, RedirectedOrUndrawableOutputGetsTheExactBytes) {
  struct Case {
    const char* name;
    TmuxOptions options;
  };
  const Case cases[] = {
      {"TERM=xterm", TmuxOptions()},
      {"TERM=dumb", TmuxOptions().Set("TERM", "dumb")},
      {"TERM unset", TmuxOptions().Unset("TERM")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TmuxSession session({"/bin/sh", "-c", std::string("exec \"$0\" screen > out.txt"), kDriver},
                        TmuxOptions(c.options).Cwd(dir.path()));
    ASSERT_EQ(session.WaitForExit(), 0) << c.name;
    EXPECT_EQ(dir.Read("out.txt"), kScreenBytes) << c.name;
    // The display was still cleared and ClearEol still blanked: the
    // terminal (when drawn on) shows nothing but blanks.
    EXPECT_EQ(session.Screen(), Rows({})) << c.name << "\n" << DescribeScreen(session.Screen());
    EXPECT_TRUE(session.GetCursor().visible) << c.name;
  }
}

TEST(ConsoleEndToEndTest, UndrawableTerminalGetsPlainText) {
  TmuxSession session({kDriver, "report"}, TmuxOptions().Set("TERM", "dumb"));
  ASSERT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(session.Screen(),
            Rows({{1, "Opening... MISSING.TXT"}, {3, kReport.substr(0, 80)}, {4, kReport.substr(80)}}))
      << DescribeScreen(session.Screen());
  EXPECT_EQ(session.GetCursor().row, 4);
}

TEST(ConsoleEndToEndTest, WithoutAnyTerminalTheBytesStillArrive) {
  TempDir dir;
  std::string out = (dir / "out.txt").string();
  std::string err = (dir / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own has no controlling terminal: /dev/tty cannot open.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string driver = kDriver;
  std::string sequence = "screen";
  char* argv[] = {driver.data(), sequence.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, kDriver, &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(err);
  EXPECT_EQ(ReadFileBytes(out), kScreenBytes);
  EXPECT_EQ(ReadFileBytes(err), "");
}

TEST(ConsoleEndToEndTest, ATerminalSmallerThanTheScreenShowsThePartThatFits) {
  // What the "screen" sequence leaves on the grid, row 6 (the glyphs) left
  // out; a 40-column terminal gets a 40-column grid, where the rule wraps.
  const std::vector<std::string> wide = {"VESKARO console check", kRule, "",
                                         "Opening... C:\\FILES\\LIST.TXT", "", "", "",
                                         "    Processing... C:\\FILES\\NODES\\", "", "Done!"};
  std::vector<std::string> narrow = wide;
  narrow[1] = narrow[2] = std::string(40, '=');
  struct Case {
    int columns, rows;
    const std::vector<std::string>& grid;
  };
  const Case cases[] = {{60, 12, wide}, {40, 10, narrow}, {20, 5, wide}, {1, 1, wide}};
  for (const Case& c : cases) {
    std::string name = std::to_string(c.columns) + "x" + std::to_string(c.rows);
    TmuxSession session({kDriver, "screen"}, TmuxOptions().Size(c.columns, c.rows));
    ASSERT_EQ(session.WaitForExit(), 0) << name;
    std::vector<std::string> screen = session.Screen();
    std::vector<std::string> expected = c.grid;
    expected.resize(static_cast<std::size_t>(c.rows));
    for (std::string& row : expected) {
      // Cut to the width; these rows are ASCII.
      if (row.size() > static_cast<std::size_t>(c.columns)) row.resize(static_cast<std::size_t>(c.columns));
      while (!row.empty() && row.back() == ' ') row.pop_back();
    }
    if (c.rows >= 6) {
      EXPECT_EQ(screen[5].substr(0, 7), std::string("Glyphs:").substr(0, static_cast<std::size_t>(c.columns)))
          << name;
      screen[5].clear();
    }
    EXPECT_EQ(screen, expected) << name << "\n" << DescribeScreen(screen);
    TmuxSession::Cursor cursor = session.GetCursor();
    EXPECT_TRUE(cursor.visible) << name;
    EXPECT_EQ(cursor.row, std::min(10, c.rows - 1)) << name;
    EXPECT_EQ(cursor.column, 0) << name;
  }
}

}  // namespace
}  // namespace veskaro
