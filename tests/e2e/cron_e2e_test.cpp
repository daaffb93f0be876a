// The options a sysop runs from cron, as the real binary meets them on the
// real disk: --max-drop just under, at and over its limit, --quiet byte for
// byte in a file and in a terminal (tmux), the line a fatal error writes to
// standard error where standard output is not a terminal, and the README's
// cron line under an empty environment, as cron runs it.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/dir_snapshot.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::DescribeChanges;
using testing::DescribeScreen;
using testing::ProbeGateClient;
using testing::RunChild;
using testing::Snapshot;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
const std::string kLocation = " in line No line number in module VESKARO  at address ";

ChildOptions In(const TempDir& dir) {
  ChildOptions options;
  options.cwd = dir.path();
  return options;
}

// `sh -c script`, with the binary as $1.
std::vector<std::string> Shell(const std::string& script) {
  return {"sh", "-c", script, "sh", kBinary};
}

// The list as written, and as cleaned.
struct Lists {
  std::string list;
  std::string cleaned;
};

// A list of `kept` lines whose directories exist, then `dropped` that do
// not.
Lists Arrange(const TempDir& dir, int kept, int dropped) {
  std::string list;
  std::string cleaned;
  for (int i = 0; i < kept; ++i) {
    std::filesystem::create_directories(dir / ("areas/k" + std::to_string(i)));
    list += "areas\\k" + std::to_string(i) + "\r\n";
    cleaned += "AREAS\\K" + std::to_string(i) + "\\\r\n";
  }
  for (int i = 0; i < dropped; ++i) list += "areas\\gone" + std::to_string(i) + "\r\n";
  dir.Write("okfile.txt", list);
  return {list, cleaned};
}

TEST(CronEndToEnd, MaxDropUnderAtAndOverTheLimit) {
  struct Case {
    const char* limit;
    int kept;
    int dropped;
    bool stops;
    const char* allows = "";
  };
  const Case cases[] = {
      {"3", 8, 2, false},
      {"2", 8, 2, false},
      {"1", 8, 2, true, "the 1 that --max-drop=1 allows"},
      {"0", 4, 0, false},
      {"0", 4, 1, true, "the 0 that --max-drop=0 allows"},
      {"30%", 8, 2, false},
      {"20%", 8, 2, false},
      {"19%", 8, 2, true, "the 1 that --max-drop=19% allows"},
      {"5%", 29, 1, false},
      {"5%", 28, 2, true, "the 1 that --max-drop=5% allows"},
      {"5%", 18, 1, true, "the 0 that --max-drop=5% allows"},
      {"100%", 0, 3, false},
  };
  for (const Case& c : cases) {
    for (const bool dry_run : {false, true}) {
      const std::string name = std::string("--max-drop=") + c.limit + ", " +
                               std::to_string(c.dropped) + " of " +
                               std::to_string(c.kept + c.dropped) + (dry_run ? ", dry run" : "");
      TempDir dir;
      const auto [list, cleaned] = Arrange(dir, c.kept, c.dropped);
      std::vector<std::string> command = {kBinary, std::string("--max-drop=") + c.limit,
                                          "--report=run.log", "okfile.txt"};
      if (dry_run) command.insert(command.begin() + 1, "--dry-run");
      dir.Write("run.log", "");
      const ChildResult result = RunChild(command, In(dir));
      const std::string counts = "OKFILE.TXT: " + std::to_string(c.kept + c.dropped) +
                                 " lines read, " + std::to_string(c.kept) + " kept, " +
                                 std::to_string(c.dropped);
      const std::string dry = dry_run ? "; a dry run, nothing was changed" : "";
      const std::string log = dir.Read("run.log");
      const std::string last_line = log.substr(log.rfind('\n', log.size() - 2) + 1);
      if (c.stops) {
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_NE(result.out.find("\r\n\r\nToo many lines dropped" + kLocation + "0003:0009\r\n"),
                  std::string::npos)
            << name << "\n" << result.out;
        EXPECT_EQ(result.out.find("Done!"), std::string::npos) << name;
        EXPECT_EQ(result.err, "veskaro: OKFILE.TXT: Too many lines dropped (error 77)\n") << name;
        EXPECT_EQ(dir.Read("okfile.txt"), list) << name << ": the list changed";
        if (dry_run) {
          EXPECT_FALSE(std::filesystem::exists(dir / "okfile.tmp")) << name;
        } else {
          EXPECT_EQ(dir.Read("okfile.tmp"), cleaned) << name;
        }
        EXPECT_EQ(last_line, counts + " would have been dropped, more than " + c.allows + dry +
                                 "; stopped by error 77 (Too many lines dropped) at 0003:0009\n")
            << name;
      } else {
        EXPECT_EQ(result.status, 0) << name << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("Done!"), std::string::npos) << name;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(dir.Read("okfile.txt"), dry_run ? list : cleaned) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "okfile.tmp")) << name;
        EXPECT_EQ(last_line, counts + " dropped" + dry + "\n") << name;
      }
    }
  }
}

TEST(CronEndToEnd, MaxDropValuesNotUnderstoodTouchNothing) {
  for (const char* value : {"", "=", "=-1", "=x", "=101%", "=2.5%", "=18446744073709551616"}) {
    TempDir dir;
    Arrange(dir, 1, 1);
    const auto before = Snapshot(dir.path());
    const ChildResult result =
        RunChild({kBinary, std::string("--max-drop") + value, "okfile.txt"}, In(dir));
    EXPECT_EQ(result.status, 2) << value;
    EXPECT_EQ(result.out, "") << value;
    // One line, naming the option.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << value << ": " << result.err;
    EXPECT_EQ(result.err.rfind("veskaro: option '--max-drop", 0), 0u) << value << ": " << result.err;
    EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << value;
  }
}

// A quiet run that succeeds writes not one byte, to a pipe or to files;
// one that fails writes its report to standard output and the line to
// standard error, and nothing else.
TEST(CronEndToEnd, QuietByteForByte) {
  for (const char* quiet : {"--quiet", "-q"}) {
    TempDir dir;
    const std::string cleaned = Arrange(dir, 1, 1).cleaned;
    const ChildResult piped = RunChild({kBinary, quiet, "okfile.txt"}, In(dir));
    EXPECT_EQ(piped.status, 0) << quiet;
    EXPECT_EQ(piped.out, "") << quiet;
    EXPECT_EQ(piped.err, "") << quiet;
    EXPECT_EQ(dir.Read("okfile.txt"), cleaned) << quiet;

    Arrange(dir, 1, 1);
    ChildOptions options = In(dir);
    const ChildResult to_files = RunChild(
        Shell(std::string("exec \"$1\" ") + quiet + " --report=run.log okfile.txt >out 2>err"),
        options);
    EXPECT_EQ(to_files.status, 0) << quiet;
    EXPECT_EQ(dir.Read("out"), "") << quiet;
    EXPECT_EQ(dir.Read("err"), "") << quiet;
    EXPECT_EQ(dir.Read("run.log"), "OKFILE.TXT:2: AREAS\\GONE0\\: no such directory\n"
                                   "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped\n")
        << quiet;

    const ChildResult failed = RunChild({kBinary, quiet, "nosuch.txt"}, In(dir));
    EXPECT_EQ(failed.status, 1) << quiet;
    EXPECT_EQ(failed.out, "\r\nFile not found" + kLocation + "0002:0001\r\n") << quiet;
    EXPECT_EQ(failed.err, "veskaro: NOSUCH.TXT: File not found (error 53)\n") << quiet;
  }
}

// Without --quiet, standard output to /dev/null: the line on standard
// error is all that tells of the failure.
TEST(CronEndToEnd, TheLineOnStandardErrorWhenStandardOutputIsDevNull) {
  TempDir dir;
  dir.Write("okfile.txt", "q:\\nodes\r\n");
  struct Case {
    std::string script;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"exec \"$1\" nosuch.txt >/dev/null", 1, "veskaro: NOSUCH.TXT: File not found (error 53)\n"},
      {"exec \"$1\" 'c:\\nowhere\\list.txt' >/dev/null", 1,
       "veskaro: C:\\NOWHERE\\LIST.TXT: Path not found (error 76)\n"},
      {"exec \"$1\" okfile.txt >/dev/null", 1, "veskaro: OKFILE.TXT: Disk not ready (error 71)\n"},
      {"exec \"$1\" >/dev/null", 0, ""},
  };
  for (const Case& c : cases) {
    const ChildResult result = RunChild(Shell(c.script), In(dir));
    EXPECT_EQ(result.status, c.status) << c.script;
    EXPECT_EQ(result.out, "") << c.script;
    EXPECT_EQ(result.err, c.err) << c.script;
  }
}

// A break (SIGTERM, as a timeout sends it) is told the same way: the probe
// gate holds the run's first probe while the signal comes.
TEST(CronEndToEnd, ABreakIsToldOnStandardError) {
  TempDir dir;
  const std::string list = Arrange(dir, 1, 1).list;
  ProbeGateClient gate(dir / "gate.sock");
  ChildOptions options = In(dir);
  options.env.emplace_back("VESKARO_TEST_PROBE_GATE", gate.path().string());
  ChildResult result;
  std::thread run([&] {
    result = RunChild(Shell("\"$1\" okfile.txt >/dev/null & echo $! > pid.tmp && mv pid.tmp pid; "
                            "wait $!"),
                      options);
  });
  const bool held = gate.AwaitHeld(std::chrono::seconds(10));
  pid_t pid = 0;
  for (int i = 0; held && pid == 0 && i < 1000; ++i) {
    if (std::filesystem::exists(dir / "pid")) pid = std::stoi(dir.Read("pid"));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid > 0) ::kill(pid, SIGTERM);
  gate.Release();
  run.join();
  ASSERT_TRUE(held) << "no probe came";
  ASSERT_GT(pid, 0);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "veskaro: OKFILE.TXT: stopped by a break\n");
  EXPECT_EQ(dir.Read("okfile.txt"), list);
}

// In a terminal a quiet run draws nothing: what the shell showed stays, the
// cursor where the shell left it. A failure writes the report at the
// cursor, as plain lines, waits for no key, and writes no line to standard
// error: standard output is the terminal.
TEST(CronEndToEnd, QuietInATerminal) {
  TempDir dir;
  const std::string cleaned = Arrange(dir, 1, 1).cleaned;
  {
    TmuxSession session(Shell("printf 'before\\n'; exec \"$1\" --quiet okfile.txt"),
                        TmuxOptions().Cwd(dir.path()));
    ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
    std::vector<std::string> expected(25);
    expected[0] = "before";
    EXPECT_EQ(session.Screen(), expected) << DescribeScreen(session.Screen());
    EXPECT_EQ(session.GetCursor().row, 1);
    EXPECT_EQ(session.GetCursor().column, 0);
    EXPECT_TRUE(session.GetCursor().visible);
    EXPECT_EQ(dir.Read("okfile.txt"), cleaned);
  }
  {
    TmuxSession session(Shell("printf 'before\\n'; exec \"$1\" -q nosuch.txt"),
                        TmuxOptions().Cwd(dir.path()));
    ASSERT_EQ(session.WaitForExit(), 1) << DescribeScreen(session.Screen());
    std::vector<std::string> expected(25);
    expected[0] = "before";
    expected[2] = "File not found" + kLocation + "0002:0001";
    EXPECT_EQ(session.Screen(), expected) << DescribeScreen(session.Screen());
    EXPECT_EQ(session.GetCursor().row, 3);
    EXPECT_EQ(session.GetCursor().column, 0);
  }
}

// The README's cron line under an empty environment, as cron runs it. The
// list's lines are on C: of a DOS emulator; without VESKARO_DRIVE_C, C: is
// the host's root, where none of them is, and every line would be dropped:
// --max-drop keeps the list, and the one line on standard error says why.
// With the drive mapped the same line runs silently.
TEST(CronEndToEnd, TheReadmeCronLineUnderAnEmptyEnvironment) {
  TempDir dir;
  const std::filesystem::path dosc = dir / "dosc";
  std::filesystem::create_directories(dosc / "fd");
  std::filesystem::create_directories(dosc / "files/nodes");
  std::filesystem::create_directories(dosc / "files/utils");
  const std::string list = "C:\\FILES\\NODES\r\nC:\\FILES\\UTILS\r\nC:\\FILES\\GONE\r\n";
  dir.Write("dosc/fd/okfile.txt", list);
  const std::string log = (dir / "veskaro.log").string();
  // The README's line, with the log and the list's directory in the
  // temporary tree: cd to the list's directory and name it from there.
  const std::string line = "cd '" + (dosc / "fd").string() + "' && '" + kBinary +
                           "' --quiet --max-drop=5% --report=" + log + " OKFILE.TXT";

  const ChildResult unmapped = RunChild({"env", "-i", "/bin/sh", "-c", line});
  EXPECT_EQ(unmapped.status, 1);
  EXPECT_EQ(unmapped.out, "\r\nToo many lines dropped" + kLocation + "0003:0009\r\n");
  EXPECT_EQ(unmapped.err, "veskaro: OKFILE.TXT: Too many lines dropped (error 77)\n");
  EXPECT_EQ(dir.Read("dosc/fd/okfile.txt"), list);
  const std::string report = dir.Read("veskaro.log");
  EXPECT_NE(report.find("OKFILE.TXT: 3 lines read, 0 kept, 3 would have been dropped, more than "
                        "the 0 that --max-drop=5% allows; stopped by error 77"),
            std::string::npos)
      << report;

  // 1 of 3 lines is more than 5% too; a limit of one line lets it through.
  const std::string mapped = "VESKARO_DRIVE_C='" + dosc.string() + "' " + kBinary +
                             " --quiet --max-drop=1 --report=" + log + " OKFILE.TXT";
  const ChildResult good = RunChild(
      {"env", "-i", "/bin/sh", "-c", "cd '" + (dosc / "fd").string() + "' && " + mapped});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(dir.Read("dosc/fd/okfile.txt"), "C:\\FILES\\NODES\\\r\nC:\\FILES\\UTILS\\\r\n");
  EXPECT_EQ(dir.Read("veskaro.log"),
            "OKFILE.TXT:3: C:\\FILES\\GONE\\: no such directory\n"
            "OKFILE.TXT: 3 lines read, 2 kept, 1 dropped\n");
}

}  // namespace
}  // namespace veskaro
