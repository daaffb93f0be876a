// The end of a run as a user sees it in a terminal (tmux at 80x25): "Done!"
// after the list was replaced, long status texts left on rows 7 and 9, and
// a read-only list or okfile.tmp reported instead of "Done!".
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using testing::DescribeScreen;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr unsigned kNobody = 65534;

const std::string kBanner = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files -- VESKARO project";
const std::string kRule(71, '-');
const std::string kPrompt = "Hit any key to return to system";

std::vector<std::string> Screen(const std::vector<std::pair<int, std::string>>& shown) {
  std::vector<std::string> screen(25);
  for (const auto& [row, text] : shown) screen[static_cast<std::size_t>(row - 1)] = text;
  return screen;
}

TmuxOptions InDir(const TempDir& dir) { return TmuxOptions().Cwd(dir.path()); }

struct Stat {
  ino_t inode = 0;
  mode_t mode = 0;
};

Stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return Stat{st.st_ino, st.st_mode & 07777};
}

TEST(ReplaceEndToEnd, DoneAfterTheListIsReplaced) {
  TempDir dir;
  std::filesystem::create_directories(dir / "areas/nodes");
  dir.Write("okfile.txt", "areas\\nodes\r\nareas\\gone\r\n");
  TmuxSession session({kBinary, "okfile.txt"}, InDir(dir));
  ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
  EXPECT_EQ(session.Screen(), Screen({{1, kBanner}, {2, kRule}, {4, "Done!"}}))
      << DescribeScreen(session.Screen());
  const TmuxSession::Cursor cursor = session.GetCursor();
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(dir.Read("okfile.txt"), "AREAS\\NODES\\\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "okfile.tmp"));
}

TEST(ReplaceEndToEnd, LongNameAndEntryStayOnRowsSevenAndNine) {
  TempDir dir;
  // A list name of 70 bytes and an entry of 63 (62 and its backslash).
  const std::string name = "lists\\" + std::string(58, 'l') + "\\x.txt";
  ASSERT_EQ(name.size(), 70u);
  const std::string line = "areas\\" + std::string(56, 'a');
  ASSERT_EQ(line.size() + 1, 63u);
  std::filesystem::create_directories(dir / "areas" / std::string(56, 'a'));
  dir.Write("lists/" + std::string(58, 'l') + "/x.txt", line + "\r\n");
  std::string upper_name = name;
  std::string upper_entry = line + "\\";
  for (std::string* s : {&upper_name, &upper_entry}) {
    for (char& c : *s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  TmuxSession session({kBinary, name}, InDir(dir));
  ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
  // Row 7 holds the name that did not fit behind "Opening... " and row 9
  // the entry that did not fit behind "Processing... "; neither is cleared.
  EXPECT_EQ(session.Screen(),
            Screen({{1, kBanner}, {2, kRule}, {4, "Done!"}, {7, upper_name}, {9, upper_entry}}))
      << DescribeScreen(session.Screen());
  EXPECT_EQ(session.GetCursor().row, 4);
  EXPECT_EQ(session.GetCursor().column, 0);
  EXPECT_EQ(dir.Read("lists/" + std::string(58, 'l') + "/x.txt"), upper_entry + "\r\n");
}

// A list or an okfile.tmp with no write bit for anyone is read-only
// whoever runs the program, the superuser too: the run stops with the
// report, and neither file is touched. As a user the program runs as
// nobody, in a directory nobody owns, so the directory would allow
// everything.
TEST(ReplaceEndToEnd, ReadOnlyListOrOkfileIsReportedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::string read_only;   // okfile.txt or okfile.tmp
    bool as_root;
  } const cases[] = {
      {"read-only list, as the superuser", "okfile.txt", true},
      {"read-only list, as a user", "okfile.txt", false},
      {"read-only okfile.tmp, as the superuser", "okfile.tmp", true},
      {"read-only okfile.tmp, as a user", "okfile.tmp", false},
  };
  const std::string old_list = "areas\\nodes\r\nareas\\gone\r\n";
  for (const Case& c : cases) {
    if (c.as_root && ::geteuid() != 0) {
      std::cout << "skipped: " << c.name << ": not the superuser\n";
      continue;
    }
    TempDir dir;
    std::filesystem::create_directories(dir / "areas/nodes");
    dir.Write("okfile.txt", old_list);
    dir.Write("okfile.tmp", "an earlier run's\r\n");
    ASSERT_EQ(::chmod((dir / c.read_only).c_str(), 0444), 0);
    std::vector<std::string> command = {kBinary, "okfile.txt"};
    if (!c.as_root && ::geteuid() == 0) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      for (const auto& p : {dir.path(), dir / "okfile.txt", dir / "okfile.tmp", dir / "areas",
                            dir / "areas/nodes"}) {
        ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
      }
      command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "--"});
    }
    const Stat list_before = StatOf(dir / "okfile.txt");
    const Stat temp_before = StatOf(dir / "okfile.tmp");

    TmuxSession session(command, InDir(dir));
    ASSERT_TRUE(session.WaitForText(kPrompt)) << c.name << "\n" << DescribeScreen(session.Screen());
    // The report is 85 characters: it wraps onto a second row.
    const bool at_list = c.read_only == "okfile.txt";
    const std::string report = "Path/File access error in line No line number in module VESKARO  at address " +
                               std::string(at_list ? "0003:0001" : "0002:0002");
    std::vector<std::pair<int, std::string>> shown = {
        {1, kBanner}, {2, kRule}, {4, "Working...  Please Wait..."}, {6, "Opening... OKFILE.TXT"}};
    const int report_row = at_list ? 10 : 8;
    if (at_list) shown.push_back({8, "    Processing... AREAS\\GONE\\"});
    shown.push_back({report_row, report.substr(0, 80)});
    shown.push_back({report_row + 1, report.substr(80)});
    shown.push_back({report_row + 3, kPrompt});
    EXPECT_EQ(session.Screen(), Screen(shown)) << c.name << "\n" << DescribeScreen(session.Screen());
    session.SendText("x");
    ASSERT_EQ(session.WaitForExit(), 1) << c.name << "\n" << DescribeScreen(session.Screen());

    EXPECT_EQ(dir.Read("okfile.txt"), old_list) << c.name;
    EXPECT_EQ(StatOf(dir / "okfile.txt").inode, list_before.inode) << c.name;
    EXPECT_EQ(StatOf(dir / "okfile.txt").mode, at_list ? 0444u : 0644u) << c.name;
    if (at_list) {
      EXPECT_EQ(dir.Read("okfile.tmp"), "AREAS\\NODES\\\r\n") << c.name;
    } else {
      EXPECT_EQ(dir.Read("okfile.tmp"), "an earlier run's\r\n") << c.name;
      EXPECT_EQ(StatOf(dir / "okfile.tmp").inode, temp_before.inode) << c.name;
    }
  }
}

}  // namespace
}  // namespace veskaro
