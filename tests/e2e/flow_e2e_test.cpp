// The program as a user sees it in a terminal (tmux at 80x25): the usage
// screen, the fatal error report and its key wait, the break, pause and
// Ctrl+C keys during a run held at the directory probe, and a run ended by
// SIGTERM.
#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildResult;
using testing::DescribeScreen;
using testing::ProbeGateClient;
using testing::RunChild;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;

const std::string kBanner = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files -- VESKARO project";
const std::string kRule(71, '-');
const std::string kLocation = " in line No line number in module VESKARO  at address ";
const std::string kNotFound = "File not found" + kLocation + "0002:0001";
const std::string kPrompt = "Hit any key to return to system";

std::vector<std::string> Screen(std::vector<std::pair<int, std::string>> shown) {
  std::vector<std::string> screen(25);
  for (auto& [row, text] : shown) screen[static_cast<std::size_t>(row - 1)] = text;
  return screen;
}

TmuxOptions InDir(const TempDir& dir) {
  TmuxOptions options;
  options.cwd = dir.path();
  return options;
}

// A shell command line that runs the program with `arguments` (already
// quoted for the shell) and what follows them (redirections).
std::vector<std::string> Shell(const std::string& script) {
  return {"sh", "-c", script, "sh", kBinary};
}

TEST(FlowEndToEnd, UsageScreenCellForCell) {
  const std::vector<std::string> usage = Screen({
      {1, kBanner},
      {2, kRule},
      {4, "PURPOSE:     Cleans up the file that allows FrontDoor to process file"},
      {5, "             requests from other FidoNet systems."},
      {7, "SYNTAX:      VESKARO filename"},
      {9, "             Where \"filename\" is the name"},
      {10, "             of the file that contains the listing of subdirectories"},
      {11, "             to search during file requests."},
  });
  const std::vector<std::vector<std::string>> commands = {{kBinary}, {kBinary, "   "}};
  for (const auto& command : commands) {
    TmuxSession session(command);
    ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
    EXPECT_EQ(session.Screen(), usage) << DescribeScreen(session.Screen());
    const TmuxSession::Cursor cursor = session.GetCursor();
    EXPECT_EQ(cursor.row, 12);
    EXPECT_EQ(cursor.column, 0);
    EXPECT_TRUE(cursor.visible);
  }
}

TEST(FlowEndToEnd, MissingListGivesTheReportAndWaitsForAKey) {
  TempDir dir;
  TmuxSession session({kBinary, "nosuch.txt"}, InDir(dir));
  ASSERT_TRUE(session.WaitForText(kPrompt)) << DescribeScreen(session.Screen());
  EXPECT_EQ(session.Screen(), Screen({{1, kBanner},
                                      {2, kRule},
                                      {4, "Working...  Please Wait..."},
                                      {6, "Opening... NOSUCH.TXT"},
                                      {8, kNotFound},
                                      {10, kPrompt}}))
      << DescribeScreen(session.Screen());
  EXPECT_EQ(session.ExitStatus(), std::nullopt) << "ended before a key was pressed";
  session.SendText("x");
  ASSERT_EQ(session.WaitForExit(), 1);
  const TmuxSession::Cursor cursor = session.GetCursor();
  EXPECT_EQ(cursor.row, 10);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_TRUE(cursor.visible);
  EXPECT_FALSE(std::filesystem::exists(dir / "okfile.tmp"));
}

TEST(FlowEndToEnd, MissingListWithOutputRedirectedWritesTheReportThereAndDoesNotWait) {
  TempDir dir;
  TmuxSession session(Shell("exec \"$1\" nosuch.txt > out.txt"), InDir(dir));
  ASSERT_EQ(session.WaitForExit(), 1) << DescribeScreen(session.Screen());
  EXPECT_EQ(dir.Read("out.txt"), kBanner + "\r\n" + kRule + "\r\n" +
                                     "Working...  Please Wait...\r\n" +
                                     "Opening... NOSUCH.TXT\r\n" + "\r\n" + kNotFound + "\r\n");
  // The terminal shows standard error alone: the one line that names the
  // list and the error.
  std::vector<std::string> shown;
  for (const std::string& row : session.Screen()) {
    if (!row.empty()) shown.push_back(row);
  }
  EXPECT_EQ(shown, std::vector<std::string>{"veskaro: NOSUCH.TXT: File not found (error 53)"})
      << DescribeScreen(session.Screen());
}

TEST(FlowEndToEnd, MissingListWithInputRedirectedShowsTheReportAndDoesNotWait) {
  TempDir dir;
  TmuxSession session(Shell("exec \"$1\" nosuch.txt < /dev/null"), InDir(dir));
  ASSERT_EQ(session.WaitForExit(), 1) << DescribeScreen(session.Screen());
  const std::vector<std::string> screen = session.Screen();
  EXPECT_EQ(screen[5], "Opening... NOSUCH.TXT") << DescribeScreen(screen);
  EXPECT_EQ(screen[7], kNotFound) << DescribeScreen(screen);
  EXPECT_EQ(screen[9], "") << DescribeScreen(screen);
  EXPECT_EQ(session.GetCursor().row, 8);
}

TEST(FlowEndToEnd, WorkingDirectoryOnNoDriveRefusesToStart) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  TmuxOptions options = InDir(dir);
  options.env.push_back({"VESKARO_DRIVE_C", (dir / "elsewhere").string()});
  TmuxSession session({kBinary, "list.txt"}, options);
  ASSERT_EQ(session.WaitForExit(), 1) << DescribeScreen(session.Screen());
  const std::vector<std::string> screen = session.Screen();
  // One line on standard error (wrapped by the terminal) and nothing drawn.
  // A blank where a row was wrapped ends that row, which the screen's rows
  // do not keep: the line is compared without its blanks.
  const auto unblanked = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  };
  std::size_t row = 0;
  std::string line;
  while (row < screen.size() && !screen[row].empty()) line += screen[row++];
  const std::string said = "veskaro: the working directory " + dir.path().string() + " is on no drive";
  EXPECT_EQ(unblanked(line).rfind(unblanked(said), 0), 0u) << DescribeScreen(screen);
  for (; row < screen.size(); ++row) EXPECT_EQ(screen[row], "") << DescribeScreen(screen);
}

// A run whose every directory probe is held until the test lets it go, so
// that keys arrive while a step of the filter is under way.
class HeldRun {
 public:
  explicit HeldRun(const std::string& script = "")
      : gate_(dir_ / "gate.sock"),
        list_("C:" + dir_.path().string() + "\\A\r\nC:" + dir_.path().string() + "\\B\r\n") {
    std::filesystem::create_directories(dir_ / "A");
    std::filesystem::create_directories(dir_ / "B");
    dir_.Write("list.txt", list_);
    TmuxOptions options = InDir(dir_);
    options.env.push_back({"VESKARO_TEST_PROBE_GATE", gate_.path().string()});
    std::vector<std::string> command = {kBinary, "list.txt"};
    if (!script.empty()) command = Shell(script);
    session_.emplace(command, options);
  }

  TempDir& dir() { return dir_; }
  ProbeGateClient& gate() { return gate_; }
  TmuxSession& session() { return *session_; }
  const std::string& list() const { return list_; }

 private:
  TempDir dir_;
  ProbeGateClient gate_;
  std::string list_;
  std::optional<TmuxSession> session_;
};

TEST(FlowEndToEnd, BreakKeyStopsBeforeTheNextStep) {
  HeldRun run;
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << DescribeScreen(run.session().Screen());
  run.session().SendKey("C-\\");
  ASSERT_TRUE(run.session().WaitForInputRead()) << "the key was not read";
  run.gate().Release();
  ASSERT_TRUE(run.session().WaitForText(kPrompt)) << DescribeScreen(run.session().Screen());
  const std::vector<std::string> screen = run.session().Screen();
  EXPECT_EQ(screen[7].rfind("    Processing... C:", 0), 0u) << DescribeScreen(screen);
  EXPECT_EQ(screen[8], "*Break*") << DescribeScreen(screen);
  EXPECT_EQ(screen[9], kPrompt) << DescribeScreen(screen);
  EXPECT_EQ(run.session().ExitStatus(), std::nullopt);
  run.session().SendText(" ");
  EXPECT_EQ(run.session().WaitForExit(), 130);
  EXPECT_EQ(run.dir().Read("list.txt"), run.list()) << "the list was changed";
}

TEST(FlowEndToEnd, PauseKeyHoldsTheRunUntilAnOrdinaryKey) {
  HeldRun run;
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << DescribeScreen(run.session().Screen());
  run.session().SendKey("C-s");
  ASSERT_TRUE(run.session().WaitForInputRead()) << "the key was not read";
  run.gate().Release();
  // Paused before the step after the first probe: the second probe does
  // not come while the test waits for it.
  EXPECT_FALSE(run.gate().AwaitHeld(1s)) << "the run went on while paused";
  run.session().SendText("q");
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << "the run did not resume";
  run.gate().Release();
  EXPECT_EQ(run.session().WaitForExit(), 0) << DescribeScreen(run.session().Screen());
}

TEST(FlowEndToEnd, CtrlCChangesNothing) {
  HeldRun run;
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << DescribeScreen(run.session().Screen());
  run.session().SendKey("C-c");
  ASSERT_TRUE(run.session().WaitForInputRead()) << "the key was not read";
  run.gate().Release();
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << DescribeScreen(run.session().Screen());
  run.session().SendKey("C-c");
  ASSERT_TRUE(run.session().WaitForInputRead()) << "the key was not read";
  run.gate().Release();
  EXPECT_EQ(run.session().WaitForExit(), 0) << DescribeScreen(run.session().Screen());
}

TEST(FlowEndToEnd, SignalsEndTheRunWithTheTerminalModesAsBefore) {
  struct Case {
    int signal_number;
    const char* status;  // as the shell reports it
  };
  // SIGTERM and SIGHUP stop the run as the break key does, without a key
  // wait; SIGSEGV stands for a bug, which still gives the terminal back.
  const Case cases[] = {{SIGTERM, "130\n"}, {SIGHUP, "130\n"}, {SIGSEGV, "139\n"}};
  for (const Case& c : cases) {
    const std::string name = strsignal(c.signal_number);
    HeldRun run(
        "stty -g > before; sh -c 'echo $$ > pid; exec \"$0\" list.txt' \"$1\"; "
        "echo $? > status; stty -g > after");
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << name << DescribeScreen(run.session().Screen());
    const pid_t pid = static_cast<pid_t>(std::stol(run.dir().Read("pid")));
    ASSERT_EQ(::kill(pid, c.signal_number), 0) << name;
    run.gate().Release();
    ASSERT_EQ(run.session().WaitForExit(), 0) << name << DescribeScreen(run.session().Screen());
    EXPECT_EQ(run.dir().Read("status"), c.status) << name;
    EXPECT_FALSE(run.dir().Read("before").empty()) << name;
    EXPECT_EQ(run.dir().Read("after"), run.dir().Read("before")) << name;
    EXPECT_TRUE(run.session().GetCursor().visible) << name;
    EXPECT_EQ(run.dir().Read("list.txt"), run.list()) << name << ": the list was changed";
  }
}

// The threads of process `pid`: 0 when it cannot be told.
std::size_t ThreadsOf(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Without a terminal (a batch job: a session of its own, output to a
// pipe) the run is one thread, and each break signal still stops it before
// its next step, the list untouched. In a terminal the keyboard's watcher
// and the display's flusher run beside it.
TEST(FlowEndToEnd, WithoutATerminalTheRunIsOneThreadAndSignalsStillStopIt) {
  const std::string script = "echo $$ > pid; exec \"$0\" list.txt";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = strsignal(signal_number);
    TempDir dir;
    std::filesystem::create_directories(dir / "A");
    std::filesystem::create_directories(dir / "B");
    const std::string list = "C:" + dir.path().string() + "\\A\r\nC:" + dir.path().string() + "\\B\r\n";
    dir.Write("list.txt", list);
    ProbeGateClient gate(dir / "gate.sock");
    const ChildOptions options{dir.path(), {{"VESKARO_TEST_PROBE_GATE", gate.path().string()}}};
    std::future<ChildResult> result = std::async(std::launch::async, [&] {
      return RunChild({"sh", "-c", script, kBinary}, options);
    });
    ASSERT_TRUE(gate.AwaitHeld(10s)) << name;
    const pid_t pid = static_cast<pid_t>(std::stol(dir.Read("pid")));
    EXPECT_EQ(ThreadsOf(pid), 1u) << name;
    ASSERT_EQ(::kill(pid, signal_number), 0) << name;
    gate.Release();
    const ChildResult r = result.get();
    EXPECT_EQ(r.status, 130) << name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("*Break*"), std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(dir.Read("list.txt"), list) << name << ": the list was changed";
  }
  // In a terminal, drawn on standard output or, with that redirected, on
  // the controlling terminal, whose keys are read all the same.
  for (const char* redirect : {"", " > out.txt"}) {
    HeldRun run(std::string("echo $$ > pid; exec \"$1\" list.txt") + redirect);
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << redirect << DescribeScreen(run.session().Screen());
    const pid_t pid = static_cast<pid_t>(std::stol(run.dir().Read("pid")));
    EXPECT_EQ(ThreadsOf(pid), 3u) << "in a terminal" << redirect;
    run.gate().Release();
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << redirect;
    run.gate().Release();
    EXPECT_EQ(run.session().WaitForExit(), 0) << redirect << DescribeScreen(run.session().Screen());
  }
}

}  // namespace
}  // namespace veskaro
