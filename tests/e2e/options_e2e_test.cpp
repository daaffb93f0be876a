// The command line's options as a user meets them: the real binary in a
// terminal (tmux at 80x25) and as a script runs it, on the real disk in a
// temporary directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/dir_snapshot.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::DescribeChanges;
using testing::DescribeScreen;
using testing::RunChild;
using testing::Snapshot;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

// Both macros must come from the build as string literals: this one initialises a char array, and
// VESKARO_PROJECT_VERSION is joined to the literal before it by the preprocessor's adjacency rule.
constexpr char kBinary[] = VESKARO_BINARY;
// Holds no line end, so that it can be compared with a screen row as it stands; the test on a pipe
// adds the "\n" itself.
const std::string kVersionLine = "veskaro " VESKARO_PROJECT_VERSION;

const std::string kBanner = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files -- VESKARO project";
// The parentheses matter: with braces the string would be built from a list of two characters, 71
// (a 'G' in ASCII) and '-', instead of 71 dashes.
const std::string kRule(71, '-');

// Builds a whole 25-row screen from the rows that hold text. Rows count from 1, so {4, "Done!"}
// lands at index 3, and a row outside 1 to 25 would write past the vector. Rows not named stay
// empty strings, so a comparison with the result also demands that they are blank.
std::vector<std::string> Screen(const std::vector<std::pair<int, std::string>>& shown) {
  std::vector<std::string> screen(25);
  for (const auto& [row, text] : shown) screen[static_cast<std::size_t>(row - 1)] = text;
  return screen;
}

// Has to stay below kBanner and kRule: objects at namespace scope in one source file are
// initialised in the order of their definitions, and these strings are copied while this one is
// being built.
const std::vector<std::string> kUsageScreen = Screen({
    {1, kBanner},
    {2, kRule},
    {4, "PURPOSE:     Cleans up the file that allows FrontDoor to process file"},
    {5, "             requests from other FidoNet systems."},
    {7, "SYNTAX:      VESKARO filename"},
    {9, "             Where \"filename\" is the name"},
    {10, "             of the file that contains the listing of subdirectories"},
    {11, "             to search during file requests."},
});

ChildOptions In(const TempDir& dir) {
  ChildOptions options;
  options.cwd = dir.path();
  return options;
}

// A working directory with a list of one kept and one dropped line and an
// okfile.tmp from an earlier run.
void Arrange(const TempDir& dir) {
  // Only areas/nodes is made, so a real run keeps the first line and drops the second, leaving
  // "AREAS\NODES\" alone in the list. The directory's name is lower case on the disk although the
  // program writes it in capitals.
  std::filesystem::create_directories(dir / "areas/nodes");
  dir.Write("okfile.txt", "areas\\nodes\r\nareas\\gone\r\n");
  // Gives the snapshots something to catch: a run that should touch nothing but clears away or
  // overwrites the temporary file shows up as a change.
  dir.Write("okfile.tmp", "from an earlier run\r\n");
}

TEST(OptionsEndToEnd, VersionIsOneLineOnStandardOutput) {
  // The last command has --version ahead of an option that is refused elsewhere with status 2;
  // here the version must win. The three commands end in different words, which is why
  // command.back() is enough to tell the failures apart.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{kBinary, "--version"},
        std::vector<std::string>{kBinary, "--version", "okfile.txt"},
        std::vector<std::string>{kBinary, "-n", "--version", "--bogus"}}) {
    TempDir dir;
    Arrange(dir);
    // Taken after Arrange, so that the set-up itself does not count as a change.
    const auto before = Snapshot(dir.path());
    const ChildResult result = RunChild(command, In(dir));
    EXPECT_EQ(result.status, 0) << command.back();
    EXPECT_EQ(result.out, kVersionLine + "\n") << command.back();
    EXPECT_EQ(result.err, "") << command.back();
    EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << command.back();
  }
}

// In a terminal nothing is drawn: the line stands where the shell would
// have put it, and the rest of the screen is as it was.
TEST(OptionsEndToEnd, VersionInATerminalDrawsNothing) {
  TmuxSession session({kBinary, "--version"});
  ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
  EXPECT_EQ(session.Screen(), Screen({{1, kVersionLine}})) << DescribeScreen(session.Screen());
}

TEST(OptionsEndToEnd, VersionThatCannotBeWrittenFails) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the status depends on the
  // program noticing the failed write. The path goes in as $1, out of reach of the shell's word
  // splitting, and exec makes the status the program's own.
  const ChildResult result =
      RunChild({"sh", "-c", "exec \"$1\" --version > /dev/full", "sh", kBinary});
  EXPECT_EQ(result.status, 1);
}

TEST(OptionsEndToEnd, AnOptionNotUnderstoodTouchesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  };
  const std::string see = "; see 'veskaro --help'\n";
  // Each complaint quotes the option as it was meant to be reported: '--report=' keeps its equals
  // sign, while '--backup=yes' is cut to '--backup'. The second case puts a valid -n first, which
  // must not let the misspelt option through.
  const Case cases[] = {
      {{"--bogus", "okfile.txt"}, "veskaro: unknown option '--bogus'" + see},
      {{"-n", "--dryrun", "okfile.txt"}, "veskaro: unknown option '--dryrun'" + see},
      {{"--report=", "okfile.txt"}, "veskaro: option '--report=' needs a file name" + see},
      {{"--backup=yes", "okfile.txt"}, "veskaro: option '--backup' takes no value" + see},
      {{"--x"}, "veskaro: unknown option '--x'" + see},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Arrange(dir);
    // With this file present, the case that passes only "--x" shows that an existing file of that
    // name does not turn the option into a list.
    dir.Write("--x", "areas\\nodes\r\n");
    const auto before = Snapshot(dir.path());
    std::vector<std::string> command = {kBinary};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult result = RunChild(command, In(dir));
    EXPECT_EQ(result.status, 2) << c.arguments[0];
    EXPECT_EQ(result.err, c.complaint) << c.arguments[0];
    EXPECT_EQ(result.out, "") << c.arguments[0];
    EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << c.arguments[0];
  }
}

TEST(OptionsEndToEnd, AnOptionNotUnderstoodInATerminalDrawsNothing) {
  TmuxSession session({kBinary, "--bogus", "okfile.txt"});
  ASSERT_EQ(session.WaitForExit(), 2) << DescribeScreen(session.Screen());
  // The one line, which the terminal wraps at 80 columns, and no more.
  std::string shown;
  // Which row holds the text is not checked, but anything else drawn on the screen would be joined
  // on and spoil the comparison.
  for (const std::string& row : session.Screen()) shown += row;
  EXPECT_EQ(shown, "veskaro: unknown option '--bogus'; see 'veskaro --help'")
      << DescribeScreen(session.Screen());
}

// The lines that follow the usage screen on a pipe: the options.
std::vector<std::string> OptionLinesOnAPipe() {
  const ChildResult plain = RunChild({kBinary});
  const ChildResult help = RunChild({kBinary, "--help"});
  EXPECT_EQ(help.out.rfind(plain.out, 0), 0u) << help.out;
  std::vector<std::string> lines;
  const std::string options = help.out.substr(plain.out.size());
  for (std::size_t at = 0; at < options.size();) {
    const std::size_t end = options.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(options.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// In a terminal the usage screen's twelve rows, then the options on the
// rows below, line for line as on a pipe; the screen stays in view.
TEST(OptionsEndToEnd, HelpShowsTheUsageScreenThenTheOptions) {
  const std::vector<std::string> options = OptionLinesOnAPipe();
  ASSERT_GE(options.size(), 8u);
  ASSERT_LE(12 + options.size(), 24u);
  std::vector<std::string> expected = kUsageScreen;
  for (std::size_t i = 0; i < options.size(); ++i) expected[12 + i] = options[i];
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{kBinary, "--help"}, std::vector<std::string>{kBinary, "-h"},
        std::vector<std::string>{kBinary, "-?"}, std::vector<std::string>{kBinary, "/?"},
        std::vector<std::string>{kBinary, "-n", "--help", "okfile.txt"}}) {
    TempDir dir;
    Arrange(dir);
    const auto before = Snapshot(dir.path());
    TmuxSession session(command, TmuxOptions().Cwd(dir.path()));
    ASSERT_EQ(session.WaitForExit(), 0) << command[1] << DescribeScreen(session.Screen());
    EXPECT_EQ(session.Screen(), expected) << command[1] << DescribeScreen(session.Screen());
    EXPECT_EQ(session.GetCursor().row, static_cast<int>(12 + options.size())) << command[1];
    EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << command[1];
  }
}

// On a pipe the usage screen's bytes come as they do without an argument,
// then the options, each named.
TEST(OptionsEndToEnd, HelpOnAPipeAddsTheOptions) {
  const ChildResult plain = RunChild({kBinary});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out.rfind(kBanner + "\r\n" + kRule + "\r\n", 0), 0u) << plain.out;
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    const ChildResult result = RunChild({kBinary, help});
    EXPECT_EQ(result.status, 0) << help;
    EXPECT_EQ(result.err, "") << help;
    ASSERT_EQ(result.out.substr(0, plain.out.size()), plain.out) << help;
    const std::string options = result.out.substr(plain.out.size());
    for (const char* option : {"--dry-run", "-n,", "--report[=FILE]", "--backup", "--help",
                               "-h,", "-?,", "/?,", "--version", "--  ", "--max-drop=N[%]",
                               "-q, --quiet"}) {
      EXPECT_NE(options.find(option), std::string::npos) << help << ": " << option << " in\n"
                                                         << options;
    }
  }
}

// A list named like an option is reached past "--", or by a path.
TEST(OptionsEndToEnd, AListNamedLikeAnOption) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{kBinary, "--", "--x"},
        std::vector<std::string>{kBinary, "-n", "--", "--x"},
        std::vector<std::string>{kBinary, ".\\--x"}}) {
    TempDir dir;
    std::filesystem::create_directories(dir / "areas/nodes");
    dir.Write("--x", "areas\\nodes\r\nareas\\gone\r\n");
    const ChildResult result = RunChild(command, In(dir));
    EXPECT_EQ(result.status, 0) << command[1] << result.out << result.err;
    // The name is shown in capitals but the file on the disk is "--x", so the run must find it
    // without regard to case. Only the path form keeps its ".\" in the message.
    EXPECT_NE(result.out.find("Opening... " + (command[1] == ".\\--x" ? std::string(".\\--X")
                                                                        : std::string("--X"))),
              std::string::npos)
        << result.out;
    // command[1] is "--", "-n" or ".\--x", so this picks out the second command. That one must
    // leave both lines as written; the other two must drop the missing directory and rewrite the
    // kept line as "AREAS\NODES\".
    const bool dry = command[1] == "-n";
    EXPECT_EQ(dir.Read("--x"), dry ? "areas\\nodes\r\nareas\\gone\r\n" : "AREAS\\NODES\\\r\n")
        << command[1];
  }
}

// A dry run changes not one byte, mode, time or inode in the working
// directory or in the list's directory, in a terminal or as a script runs
// it, wherever the list is.
TEST(OptionsEndToEnd, DryRunChangesNothingOnTheDisk) {
  struct Case {
    const char* name;
    std::string list_dir;    // below the temporary directory; "" is the working directory
    bool absolute;           // name the list with its drive and full path
  };
  const Case cases[] = {
      {"in the working directory", "", false},
      {"in a directory below it", "lists", false},
      {"elsewhere, by its full path", "fd/config", true},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      const std::string name = std::string(c.name) + (terminal ? ", in a terminal" : ", piped");
      TempDir dir;
      const std::filesystem::path work = dir / "work";
      const std::filesystem::path lists = c.list_dir.empty() ? work : dir / c.list_dir;
      std::filesystem::create_directories(work / "areas/nodes");
      std::filesystem::create_directories(lists);
      // Drive D is the temporary directory, so that what the screen shows
      // is as long wherever that directory is (an entry longer than its
      // row would go on to the next).
      const std::pair<std::string, std::optional<std::string>> drive = {"VESKARO_DRIVE_D",
                                                                        dir.path().string()};
      dir.Write((lists / "okfile.txt").lexically_relative(dir.path()).string(),
                "D:\\work\\areas\\nodes\r\nareas\\gone\r\n");
      dir.Write("work/okfile.tmp", "from an earlier run\r\n");
      std::string list_name = "okfile.txt";
      if (c.absolute) {
        list_name = "D:\\" + c.list_dir + "\\okfile.txt";
        std::replace(list_name.begin(), list_name.end(), '/', '\\');
      } else if (!c.list_dir.empty()) {
        list_name = "..\\" + c.list_dir + "\\okfile.txt";
      }
      const auto work_before = Snapshot(work);
      const auto lists_before = Snapshot(lists);
      if (terminal) {
        TmuxOptions options = TmuxOptions().Cwd(work);
        options.env.push_back(drive);
        TmuxSession session({kBinary, "--dry-run", list_name}, options);
        ASSERT_EQ(session.WaitForExit(), 0) << name << DescribeScreen(session.Screen());
        EXPECT_EQ(session.Screen(), Screen({{1, kBanner}, {2, kRule}, {4, "Done!"}}))
            << name << DescribeScreen(session.Screen());
      } else {
        ChildOptions options;
        options.cwd = work;
        options.env.push_back(drive);
        const ChildResult result = RunChild({kBinary, "-n", list_name}, options);
        EXPECT_EQ(result.status, 0) << name << result.out << result.err;
        EXPECT_NE(result.out.find("Processing... AREAS\\GONE\\\r\nDone!\r\n"), std::string::npos)
            << name << result.out;
      }
      EXPECT_EQ(DescribeChanges(work_before, Snapshot(work)), "") << name;
      EXPECT_EQ(DescribeChanges(lists_before, Snapshot(lists)), "") << name;
    }
  }
}

// The report comes after the screen has been given back: below the last
// frame, in the terminal's own line mode (each line from column 1).
TEST(OptionsEndToEnd, ReportGoesToStandardErrorAfterTheScreen) {
  TempDir dir;
  Arrange(dir);
  TmuxSession session({kBinary, "--report", "okfile.txt"}, TmuxOptions().Cwd(dir.path()));
  ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
  EXPECT_EQ(session.Screen(), Screen({{1, kBanner},
                                      {2, kRule},
                                      {4, "Done!"},
                                      {5, "OKFILE.TXT:2: AREAS\\GONE\\: no such directory"},
                                      {6, "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped"}}))
      << DescribeScreen(session.Screen());
  // Asking for a report does not make the run a dry one: the list must still be rewritten.
  EXPECT_EQ(dir.Read("okfile.txt"), "AREAS\\NODES\\\r\n");
}

// After a fatal error the report follows the key wait.
TEST(OptionsEndToEnd, ReportAfterAFatalErrorFollowsTheKeyWait) {
  TempDir dir;
  TmuxSession session({kBinary, "--report", "nosuch.txt"}, TmuxOptions().Cwd(dir.path()));
  // The wait has to come before the rows are searched; on a screen not yet drawn the search would
  // find no report and pass without having tested anything.
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system"))
      << DescribeScreen(session.Screen());
  for (const std::string& row : session.Screen()) {
    EXPECT_EQ(row.find("lines read"), std::string::npos) << "the report came before the end";
  }
  session.SendText("x");
  ASSERT_EQ(session.WaitForExit(), 1) << DescribeScreen(session.Screen());
  const std::vector<std::string> screen = session.Screen();
  EXPECT_EQ(screen[9], "Hit any key to return to system") << DescribeScreen(screen);
  // The report is 94 characters long, so at 80 columns it breaks after "(File not found" and the
  // closing bracket starts the next row. Indexes 10 and 11 are rows 11 and 12, directly below the
  // prompt on row 10.
  EXPECT_EQ(screen[10] + screen[11],
            "NOSUCH.TXT: 0 lines read, 0 kept, 0 dropped; stopped by error 53 (File not found) "
            "at 0002:0001")
      << DescribeScreen(screen);
}

// The sysop's cron line: a report in a log file, nothing on standard
// error, a dry run first to look.
TEST(OptionsEndToEnd, ReportToAFile) {
  TempDir dir;
  Arrange(dir);
  std::filesystem::create_directories(dir / "log");
  dir.Write("log/veskaro.log", "the report of an earlier run, longer than this one's\n");
  // Left without its final line end, because the dry run adds a remark to the last line and the
  // real run does not.
  const std::string expected =
      "OKFILE.TXT:2: AREAS\\GONE\\: no such directory\n"
      "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped";
  const std::string log = (dir / "log/veskaro.log").string();

  const auto before = Snapshot(dir.path());
  ChildResult dry = RunChild({kBinary, "--dry-run", "--report=" + log, "okfile.txt"}, In(dir));
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dir.Read("log/veskaro.log"), expected + "; a dry run, nothing was changed\n");
  std::string changes = DescribeChanges(before, Snapshot(dir.path()));
  // The log is meant to change, so the list of changes cannot be required to be empty. The quote
  // before okfile ties the search to the start of a name, which covers both okfile.txt and
  // okfile.tmp.
  EXPECT_EQ(changes.find("'okfile"), std::string::npos) << changes;

  ChildResult run = RunChild({kBinary, "--report=" + log, "okfile.txt"}, In(dir));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // The file still holds the dry run's report, longer by the remark at its end. An exact match
  // therefore shows that the second run neither appended to the old text nor left its tail behind.
  EXPECT_EQ(dir.Read("log/veskaro.log"), expected + "\n");
  EXPECT_EQ(dir.Read("okfile.txt"), "AREAS\\NODES\\\r\n");
}

// A report file that cannot be opened as one stops the run before
// anything is shown or touched: a symbolic link (to the list, say), a
// directory, a FIFO (without waiting for a reader), a device, a missing
// directory.
TEST(OptionsEndToEnd, AReportFileThatCannotBeOpenedTouchesNothing) {
  struct Case {
    const char* file;
    std::string why;
  };
  const Case cases[] = {
      {"link.log", "a symbolic link"},
      {"dir.log", "a directory"},
      {"fifo.log", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {"missing/x.log", "No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      TempDir dir;
      Arrange(dir);
      // The target is relative to the link's own directory, so the link leads to the list: a
      // program that followed it would write the report over the very file it is to clean.
      std::filesystem::create_symlink("okfile.txt", dir / "link.log");
      std::filesystem::create_directory(dir / "dir.log");
      // A plain open of a FIFO for writing blocks until something reads from it, and nothing here
      // does, so a program that opened it that way would never reach its exit.
      ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0644), 0);
      const auto before = Snapshot(dir.path());
      const std::string line = std::string("veskaro: the report cannot be written to '") + c.file +
                               "': " + c.why;
      if (terminal) {
        TmuxSession session({kBinary, std::string("--report=") + c.file, "okfile.txt"},
                            TmuxOptions().Cwd(dir.path()));
        ASSERT_EQ(session.WaitForExit(), 1) << c.file << DescribeScreen(session.Screen());
        std::string shown;
        // The rows are joined because the longest message, the one for missing/x.log, has 83
        // characters and breaks inside "directory", with "ory" on the second row.
        for (const std::string& row : session.Screen()) shown += row;
        EXPECT_EQ(shown, line) << c.file << DescribeScreen(session.Screen());
      } else {
        const ChildResult result =
            RunChild({kBinary, std::string("--report=") + c.file, "okfile.txt"}, In(dir));
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_EQ(result.out, "") << c.file;
        EXPECT_EQ(result.err, line + "\n") << c.file;
      }
      // Covers the link's target, the special files and the old okfile.tmp as well, since the
      // snapshot was taken once they were all in place.
      EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << c.file;
    }
  }
}

}  // namespace
}  // namespace veskaro
