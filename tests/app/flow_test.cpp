// The program flow over the in-memory platform: the usage screen, the
// status rows, and where a break before each poll stops the run.
#include "app/flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sites.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;

const std::string kBanner = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files -- VESKARO project";
const std::string kRule(71, '-');

const std::vector<std::string> kUsage = {
    kBanner,
    kRule,
    "",
    "PURPOSE:     Cleans up the file that allows FrontDoor to process file",
    "             requests from other FidoNet systems.",
    "",
    "SYNTAX:      VESKARO filename",
    "",
    "             Where \"filename\" is the name",
    "             of the file that contains the listing of subdirectories",
    "             to search during file requests.",
    "",
};

TEST(Flow, UsageScreenForNoArgumentOrOnlyBlanks) {
  ASSERT_EQ(kUsage[3].size(), 69u);
  ASSERT_EQ(kUsage[8].size(), 41u);
  ASSERT_EQ(kUsage[9].size(), 68u);
  for (const char* command_line : {"", " ", "      "}) {
    MemoryMachine run;
    run.process.SetCommandLine(command_line);
    EXPECT_EQ(run.Run(), 0) << "'" << command_line << "'";
    std::vector<std::string> expected = kUsage;
    expected.resize(25);
    EXPECT_EQ(run.Rows(), expected) << "'" << command_line << "'";
    EXPECT_EQ(run.CursorRow(), 13);
    EXPECT_EQ(run.CursorColumn(), 1);
    EXPECT_TRUE(run.CursorShown());
    for (const std::string& entry : run.process.log()) {
      EXPECT_NE(entry.rfind("read key", 0), 0u) << "a normal end waited for a key";
    }
  }
}

TEST(Flow, UsageRowNineIsWrittenInFivePieces) {
  MemoryMachine run;
  run.Run();
  std::vector<std::string> row9;
  for (const std::string& call : run.display.calls()) {
    if (call.rfind("WriteCells 8 ", 0) == 0) row9.push_back(call);
  }
  const std::vector<std::string> expected = {
      "WriteCells 8 0 07              Where ", "WriteCells 8 19 07 \"",
      "WriteCells 8 20 07 filename", "WriteCells 8 28 07 \"",
      "WriteCells 8 29 07  is the name"};
  EXPECT_EQ(row9, expected);
}

TEST(Flow, UsageOnRedirectedStandardOutput) {
  MemoryMachine run;
  run.display.SetConsole(StdHandle::kOutput, false);
  EXPECT_EQ(run.Run(), 0);
  std::string expected = kBanner + "\r\n" + kRule + "\r\n";
  for (const std::string& row : kUsage) expected += row + "\r\n";
  EXPECT_EQ(run.display.stdout_bytes(), expected);
}

TEST(Flow, ListNameOnRowSix) {
  struct Case {
    const char* name;
    std::string command_line;
    std::string row6;
    std::string row7;
  };
  const std::string name69 = "C:\\" + std::string(66, 'a');
  const std::string name70 = "C:\\" + std::string(67, 'a');
  const Case cases[] = {
      {"lower case", "okfile.txt", "Opening... OKFILE.TXT", "*Break*"},
      {"blanks around", "   okfile.txt  ", "Opening... OKFILE.TXT  ", "*Break*"},
      {"high bytes", "\x81ste\xE1.txt", "Opening... \x81STE\xE1.TXT", "*Break*"},
      {"69 bytes fit", name69, "Opening... C:\\" + std::string(66, 'A'), "*Break*"},
      {"70 bytes go to row 7", name70, "Opening... ", "C:\\" + std::string(67, 'A')},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kInput, false);
    run.process.SetCommandLine(c.command_line);
    // Stop before the list filter's first step: the list is not opened.
    run.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(12);
      MainFlow(m, run.process);
    });
    EXPECT_EQ(run.Row(1), kBanner) << c.name;
    EXPECT_EQ(run.Row(2), kRule) << c.name;
    EXPECT_EQ(run.Row(4), "Working...  Please Wait...") << c.name;
    EXPECT_EQ(run.RawRow(6).substr(0, c.row6.size()), c.row6) << c.name;
    EXPECT_EQ(run.Row(6), c.row6.substr(0, c.row6.find_last_not_of(' ') + 1)) << c.name;
    EXPECT_EQ(run.Row(7), c.row7) << c.name;
    EXPECT_EQ(run.machine->errors.site(), site::filter::kOpenList) << c.name;
  }
}

// A break before the n-th poll: the run stops there, having done exactly
// the steps before it, and "*Break*" is written at the cursor.
struct PollCase {
  int poll;
  Site site;
  std::vector<std::string> rows;  // rows 1 to 6
};

void ExpectStopsAtPoll(const std::string& command_line, const PollCase& c) {
  MemoryMachine run;
  // Without a key wait, "*Break*" is the last thing written.
  run.display.SetConsole(StdHandle::kInput, false);
  run.display.WriteCells(2, 0, "old screen", 0x07);
  run.process.SetCommandLine(command_line);
  run.RunSteps([&](Machine& m) {
    m.errors.ArmBreakAtPoll(c.poll);
    MainFlow(m, run.process);
  });
  const std::string what = "'" + command_line + "' poll " + std::to_string(c.poll);
  EXPECT_EQ(run.machine->errors.site(), c.site) << what;
  std::vector<std::string> rows = run.Rows();
  rows.resize(6);
  EXPECT_EQ(rows, c.rows) << what;
}

TEST(Flow, BreakBeforeEachPollOfTheStatusRows) {
  const std::string b = "*Break*";
  const std::string w = "Working...  Please Wait...";
  const PollCase cases[] = {
      // Nothing has run: the old screen, and the display's cursor behind it.
      {1, site::kClearScreen, {"", "", "old screen" + b, "", "", ""}},
      {2, site::kBanner, {b, "", "", "", "", ""}},
      {3, site::kRule, {kBanner, b, "", "", "", ""}},
      {4, site::kReadArgument, {kBanner, kRule, b, "", "", ""}},
      {5, site::kTestArgument, {kBanner, kRule, b, "", "", ""}},
      {6, site::kLocateWorking, {kBanner, kRule, b, "", "", ""}},
      {7, site::kClearWorking, {kBanner, kRule, "", b, "", ""}},
      {8, site::kWorking, {kBanner, kRule, "", b, "", ""}},
      {9, site::kLocateOpening, {kBanner, kRule, "", w, b, ""}},
      {10, site::kClearOpening, {kBanner, kRule, "", w, "", b}},
      {11, site::kOpening, {kBanner, kRule, "", w, "", b}},
  };
  for (const PollCase& c : cases) ExpectStopsAtPoll("okfile.txt", c);
}

TEST(Flow, BreakBeforeEachPollOfTheUsageScreen) {
  const std::string b = "*Break*";
  ExpectStopsAtPoll("", {6, site::kUsageClear, {kBanner, kRule, b, "", "", ""}});
  for (int row = 1; row <= 12; ++row) {
    std::vector<std::string> rows(kUsage.begin(), kUsage.begin() + row - 1);
    rows.push_back(b);
    rows.resize(std::max<std::size_t>(rows.size(), 6));
    rows.resize(6);
    ExpectStopsAtPoll("", {6 + row, site::UsageRow(row), rows});
  }
}

// --help shows the screen that no argument shows, whatever else the
// command tail holds, then the options on the rows below it, and touches
// no file. All of it fits above the bottom row, so nothing scrolls away.
TEST(Flow, HelpShowsTheUsageScreenThenTheOptions) {
  // The cursor ends on the row below the last, which must not be the
  // bottom row: the console scrolls there.
  ASSERT_LE(kUsage.size() + kOptionRowCount, 23u) << "the options push the banner off the screen";
  std::vector<std::string> expected = kUsage;
  for (std::size_t i = 0; i < kOptionRowCount; ++i) expected.emplace_back(kOptionRows[i]);
  expected.resize(25);
  for (const char* command_line : {"", "okfile.txt", "  nosuch\\list.txt"}) {
    MemoryMachine run;
    run.settings.help = true;
    run.process.SetCommandLine(command_line);
    EXPECT_EQ(run.Run(), 0) << "'" << command_line << "'";
    EXPECT_EQ(run.Rows(), expected) << "'" << command_line << "'";
    EXPECT_EQ(run.CursorRow(), static_cast<int>(13 + kOptionRowCount));
    EXPECT_EQ(run.display.stdout_bytes(), "") << "'" << command_line << "'";
    EXPECT_EQ(run.host_fs.CountCalls(MemoryHostFs::Op::kOpen), 0u) << "'" << command_line << "'";
  }
}

// Where standard output is not the screen, --help writes the same bytes as
// no argument and then the list of options; without --help, no list.
TEST(Flow, HelpOnRedirectedStandardOutputAddsTheOptions) {
  std::string usage = kBanner + "\r\n" + kRule + "\r\n";
  for (const std::string& row : kUsage) usage += row + "\r\n";
  std::string options;
  for (std::size_t i = 0; i < kOptionRowCount; ++i) {
    ASSERT_LE(kOptionRows[i].size(), 79u) << kOptionRows[i];
    options += std::string(kOptionRows[i]) + "\r\n";
  }
  ASSERT_NE(options.find("--dry-run"), std::string::npos);
  struct Case {
    const char* name;
    bool help;
    const char* command_line;
    std::string bytes;
  };
  const Case cases[] = {
      {"no argument", false, "", usage},
      {"--help", true, "", usage + options},
      {"--help and a list name", true, "okfile.txt", usage + options},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kOutput, false);
    run.settings.help = c.help;
    run.process.SetCommandLine(c.command_line);
    EXPECT_EQ(run.Run(), 0) << c.name;
    EXPECT_EQ(run.display.stdout_bytes(), c.bytes) << c.name;
  }
}

// The list of options polls before each of its lines like the rows above
// it: a break there stops the run after the lines before it.
TEST(Flow, BreakBeforeEachLineOfTheOptions) {
  for (std::size_t line = 0; line < kOptionRowCount; ++line) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kOutput, false);
    run.settings.help = true;
    run.RunSteps([&](Machine& m) {
      // Five polls before the usage screen, its clear at the sixth, then
      // its twelve rows.
      m.errors.ArmBreakAtPoll(6 + 13 + static_cast<int>(line));
      MainFlow(m, run.process, run.settings);
    });
    EXPECT_EQ(run.machine->errors.site(), site::kUsageOptions) << line;
    const std::string& out = run.display.stdout_bytes();
    const std::string last = line == 0 ? kUsage.back() + "\r\n"
                                       : std::string(kOptionRows[line - 1]) + "\r\n";
    EXPECT_EQ(out.substr(out.size() - last.size() - 7), last + "*Break*") << line;
  }
}

}  // namespace
}  // namespace veskaro
