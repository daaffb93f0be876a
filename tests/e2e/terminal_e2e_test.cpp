// The program as a citizen of the terminal it shares, in tmux at 80x25:
// piped into a pager it leaves the pager its own modes; stopped and
// continued it gives the terminal back and takes it again, with the frame
// whole; a resize leaves nothing of the old frame outside the grid; a
// signal ends a key wait.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;
using testing::DescribeScreen;
using testing::ProbeGateClient;
using testing::ReadFileBytes;
using testing::RunChild;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr char kJobLauncher[] = VESKARO_FOREGROUND_JOB;
const std::string kPrompt = "Hit any key to return to system";

// Polls `done` until it holds; false at the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The modes of the pane's terminal as `stty -g` gives them.
std::string PaneStty(const TmuxSession& session) {
  return RunChild({"sh", "-c", "stty -g < " + session.PaneTty()}).out;
}

// The pane's terminal modes, read directly.
std::optional<termios> PaneModes(const TmuxSession& session) {
  const int fd = ::open(session.PaneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios modes{};
  const bool read = ::tcgetattr(fd, &modes) == 0;
  ::close(fd);
  if (!read) return std::nullopt;
  return modes;
}

// Writes to the pane's terminal as another program on it would.
void WriteToPane(const TmuxSession& session, const std::string& bytes) {
  const int fd = ::open(session.PaneTty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The state letter of a process ('T' when stopped), '?' when it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return '?';
  return stat[paren + 2];
}

// A run of a two-line list whose every directory probe is held until the
// test lets it go, started by `command` (the program is "$1" of a shell
// script, or the session is a shell the test types into).
class HeldRun {
 public:
  explicit HeldRun(const std::function<std::vector<std::string>()>& command,
                   TmuxOptions options = {})
      : gate_(dir_ / "gate.sock"),
        list_("C:" + dir_.path().string() + "\\A\r\nC:" + dir_.path().string() + "\\B\r\n") {
    std::filesystem::create_directories(dir_ / "A");
    std::filesystem::create_directories(dir_ / "B");
    dir_.Write("list.txt", list_);
    options.cwd = dir_.path();
    options.env.emplace_back("VESKARO_TEST_PROBE_GATE", gate_.path().string());
    session_.emplace(command(), options);
  }

  TempDir& dir() { return dir_; }
  ProbeGateClient& gate() { return gate_; }
  TmuxSession& session() { return *session_; }
  const std::string& list() const { return list_; }

  // The frame while the first probe is held, once it is drawn.
  std::vector<std::string> HeldFrame() {
    EXPECT_TRUE(gate_.AwaitHeld(10s)) << DescribeScreen(session_->Screen());
    EXPECT_TRUE(session_->WaitForText("Processing... ")) << DescribeScreen(session_->Screen());
    return session_->Screen();
  }

  // The process id the script wrote to "pid".
  pid_t Pid() {
    EXPECT_TRUE(WaitFor([&] { return !dir_.Read("pid").empty(); })) << "no pid file";
    return static_cast<pid_t>(std::stol(dir_.Read("pid")));
  }

 private:
  TempDir dir_;
  ProbeGateClient gate_;
  std::string list_;
  std::optional<TmuxSession> session_;
};

// Runs the program as the shell's child with a pid file, recording the
// terminal's modes before and after and its exit status.
std::vector<std::string> RecordedRun(const std::string& arguments) {
  return {"sh", "-c",
          "stty -g > before; sh -c 'echo $$ > pid; exec \"$0\" " + arguments +
              "' \"$1\"; echo $? > status; stty -g > after",
          "sh", kBinary};
}

TEST(TerminalEndToEnd, PipedIntoAPagerTheProgramLeavesThePagerItsModes) {
  if (!testing::CanRun({"less", "--version"})) GTEST_SKIP() << "no less";
  // Which of the two sets its modes first is a race; over thirty runs both
  // orders come up. Each run: the program ends, the pager shows its end,
  // the test reads the pane's modes, then quits the pager, and the next
  // run begins.
  constexpr int kRuns = 30;
  TempDir dir;
  std::filesystem::create_directories(dir / "A");
  dir.Write("orig.txt", "C:" + dir.path().string() + "\\A\r\nC:" + dir.path().string() + "\\GONE\r\n");
  TmuxOptions options;
  options.cwd = dir.path();
  options.env.emplace_back("LESS", "");
  options.env.emplace_back("LESSHISTFILE", "-");
  TmuxSession session({"sh", "-c",
                       "i=0; while [ $i -lt " + std::to_string(kRuns) +
                           " ]; do cp orig.txt list.txt; "
                           "{ \"$1\" list.txt; echo $? > status.$i; } | less; i=$((i+1)); done",
                       "sh", kBinary},
                      options);
  for (int run = 0; run < kRuns; ++run) {
    const std::string status = "status." + std::to_string(run);
    ASSERT_TRUE(WaitFor([&] { return !dir.Read(status).empty(); }))
        << "run " << run << " did not end" << DescribeScreen(session.Screen());
    EXPECT_EQ(dir.Read(status), "0\n") << "run " << run;
    ASSERT_TRUE(session.WaitForText("(END)")) << "run " << run << DescribeScreen(session.Screen());
    // The "(END)" seen may still be the last run's pager, not yet redrawn
    // by the pane, and this run's pager may still be starting: the modes
    // are waited for. The program has ended by now, so it can change them
    // no more; modes it put over the pager's would stay until the pager
    // quits.
    std::optional<termios> modes;
    const bool pagers_modes = WaitFor([&] {
      modes = PaneModes(session);
      return modes.has_value() && (modes->c_lflag & (ICANON | ECHO)) == 0;
    }, 5s);
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(pagers_modes) << "run " << run << ": the pager was put in line mode or its keys echo ("
                              << "c_lflag " << modes->c_lflag << ")";
    session.SendText("q");
    // The next run begins once the pager has quit.
    if (run + 1 < kRuns) {
      const std::string next = "status." + std::to_string(run + 1);
      ASSERT_TRUE(WaitFor([&] { return !dir.Read(next).empty(); }))
          << "run " << run << ": the pager did not quit" << DescribeScreen(session.Screen());
    }
  }
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(TerminalEndToEnd, StoppedAndContinuedTheRunGivesTheTerminalBackAndTakesItAgain) {
  enum class Launch {
    kForegroundJob,     // a job of its own, continued with kill -CONT
    kInteractiveShell,  // bash with job control, continued with fg
    kOrphanedGroup,     // the pane's own process group, where the host discards the stop
  };
  struct Case {
    const char* name;
    Launch launch;
  };
  const Case cases[] = {{"kill -TSTP, kill -CONT", Launch::kForegroundJob},
                        {"an interactive shell's fg", Launch::kInteractiveShell},
                        {"a stop the host does not carry out", Launch::kOrphanedGroup}};
  const std::string program = "sh -c 'echo $$ > pid; exec \"$0\" list.txt' ";
  for (const Case& c : cases) {
    if (c.launch == Launch::kInteractiveShell && !testing::CanRun({"bash", "--version"})) continue;
    TmuxOptions options;
    options.env.emplace_back("PS1", "$ ");
    HeldRun run(
        [&]() -> std::vector<std::string> {
          switch (c.launch) {
            case Launch::kForegroundJob:
              return {"sh", "-c",
                      "stty -g > before; \"$2\" " + program +
                          "\"$1\"; echo $? > status; stty -g > after",
                      "sh", kBinary, kJobLauncher};
            case Launch::kInteractiveShell:
              return {"bash", "--norc", "--noprofile", "-i"};
            case Launch::kOrphanedGroup:
              break;
          }
          return RecordedRun("list.txt");
        },
        options);
    TmuxSession& session = run.session();
    if (c.launch == Launch::kInteractiveShell) {
      ASSERT_TRUE(session.WaitForText("$")) << c.name << DescribeScreen(session.Screen());
      session.SendText("stty -g > before; " + program + kBinary + "\r");
    }
    const std::vector<std::string> frame = run.HeldFrame();
    const pid_t pid = run.Pid();

    ASSERT_EQ(::kill(pid, SIGTSTP), 0) << c.name;
    if (c.launch == Launch::kOrphanedGroup) {
      // The program gives the terminal back and, not stopped, takes it
      // again at once.
      std::this_thread::sleep_for(300ms);
      EXPECT_NE(ProcessState(pid), 'T') << c.name;
    } else {
      ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; })) << c.name << ": it did not stop";
    }
    if (c.launch == Launch::kForegroundJob) {
      // Nobody else has touched the terminal: it is as it was before the run.
      EXPECT_EQ(PaneStty(session), run.dir().Read("before")) << c.name;
      EXPECT_TRUE(session.GetCursor().visible) << c.name;
    }
    // Whatever the terminal shows meanwhile is not the program's frame.
    WriteToPane(session, "\x1b[2J\x1b[3;5Hscribbled over\r\n");
    ASSERT_TRUE(session.WaitForText("scribbled over")) << c.name;

    if (c.launch == Launch::kInteractiveShell) {
      session.SendText("fg\r");
    } else {
      ASSERT_EQ(::kill(pid, SIGCONT), 0) << c.name;
    }
    EXPECT_TRUE(session.WaitForScreen([&](const std::vector<std::string>& screen) {
      return screen == frame;
    })) << c.name << ": the frame is not whole again\n"
        << DescribeScreen(session.Screen()) << "expected\n"
        << DescribeScreen(frame);
    const std::optional<termios> modes = PaneModes(session);
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->c_lflag & (ICANON | ISIG), 0u) << c.name << ": the keyboard was not taken again";

    session.SendKey("C-\\");
    ASSERT_TRUE(session.WaitForInputRead()) << c.name;
    run.gate().Release();
    ASSERT_TRUE(session.WaitForText(kPrompt)) << c.name << DescribeScreen(session.Screen());
    const std::vector<std::string> screen = session.Screen();
    EXPECT_EQ(screen[8], "*Break*") << c.name << DescribeScreen(screen);
    EXPECT_EQ(screen[9], kPrompt) << c.name << DescribeScreen(screen);
    session.SendText(" ");
    if (c.launch == Launch::kInteractiveShell) {
      ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == '?'; })) << c.name;
      session.SendText("echo $? > status; stty -g > after\r");
      ASSERT_TRUE(WaitFor([&] { return !run.dir().Read("after").empty(); })) << c.name;
    } else {
      ASSERT_EQ(session.WaitForExit(), 0) << c.name << DescribeScreen(session.Screen());
    }
    EXPECT_EQ(run.dir().Read("status"), "130\n") << c.name;
    EXPECT_FALSE(run.dir().Read("before").empty()) << c.name;
    EXPECT_EQ(run.dir().Read("after"), run.dir().Read("before")) << c.name;
    EXPECT_EQ(run.dir().Read("list.txt"), run.list()) << c.name << ": the list was changed";
  }
}

TEST(TerminalEndToEnd, AResizeLeavesNothingOfTheOldFrameOutsideTheGrid) {
  // Lines in the scrollback, which a taller terminal brings back into view
  // above the frame.
  HeldRun run([] {
    return std::vector<std::string>{"sh", "-c", "seq 1 100; exec \"$1\" list.txt", "sh", kBinary};
  });
  TmuxSession& session = run.session();
  const std::vector<std::string> frame = run.HeldFrame();
  ASSERT_EQ(frame.size(), 25u);

  struct Step {
    int columns, rows;
  };
  for (const Step step : {Step{120, 40}, Step{80, 25}, Step{100, 30}, Step{80, 25}}) {
    session.Resize(step.columns, step.rows);
    // The grid is drawn in the top left corner and nothing else is left:
    // rows that match the frame's are no longer than its rows.
    std::vector<std::string> expected = frame;
    expected.resize(static_cast<std::size_t>(step.rows));
    EXPECT_TRUE(session.WaitForScreen([&](const std::vector<std::string>& screen) {
      return screen == expected;
    })) << step.columns << "x" << step.rows << "\n"
        << DescribeScreen(session.Screen());
  }
  run.gate().Release();
  ASSERT_TRUE(run.gate().AwaitHeld(10s));
  run.gate().Release();
  EXPECT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
}

TEST(TerminalEndToEnd, ASignalEndsTheKeyWait) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    const std::string name = strsignal(signal_number);
    TempDir dir;
    TmuxOptions options;
    options.cwd = dir.path();
    TmuxSession session(RecordedRun("nosuch.txt"), options);
    ASSERT_TRUE(session.WaitForText(kPrompt)) << name << DescribeScreen(session.Screen());
    ASSERT_TRUE(WaitFor([&] { return !dir.Read("pid").empty(); })) << name;
    const pid_t pid = static_cast<pid_t>(std::stol(dir.Read("pid")));
    ASSERT_EQ(::kill(pid, signal_number), 0) << name;
    ASSERT_EQ(session.WaitForExit(), 0) << name << ": the key wait went on\n"
                                        << DescribeScreen(session.Screen());
    // The run had stopped with an error already; the signal only ends it.
    EXPECT_EQ(dir.Read("status"), "1\n") << name;
    EXPECT_EQ(dir.Read("after"), dir.Read("before")) << name;
    EXPECT_TRUE(session.GetCursor().visible) << name;
  }
}

}  // namespace
}  // namespace veskaro
