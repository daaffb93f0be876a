// The program as a citizen of the terminal it shares, in tmux at 80x25:
// piped into a pager it leaves the terminal to the pager (its modes, its
// keys, its signals) and ends by itself when the pager quits; stopped and
// continued it gives the terminal back and takes it again, with the frame
// whole; a resize leaves nothing of the old frame outside the grid; a
// signal ends a key wait.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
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

// The pager tests run the pipeline as a user's shell does: bash with job
// control makes it a job of its own in the terminal's foreground, so that
// the terminal's signals reach the job only. Where the program's status is
// wanted while the pager still runs, a subshell beside it writes it down:
// bash ignores SIGQUIT, and after a SIGINT it goes on once its child has
// ended by itself.
bool CanRunPager() {
  return testing::CanRun({"less", "--version"}) && testing::CanRun({"bash", "--version"});
}

TmuxOptions PagerOptions() {
  TmuxOptions options;
  // The pager as it comes: no options from the test's environment (-F
  // would quit at once on a short text, -X would keep its screen).
  options.env.emplace_back("LESS", "");
  options.env.emplace_back("LESSHISTFILE", "-");
  return options;
}

std::vector<std::string> InBash(const std::string& script) {
  return {"bash", "--norc", "--noprofile", "-c", "set -m; " + script, "bash", kBinary};
}

constexpr char kBanner[] = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files";

bool ShowsText(const std::vector<std::string>& screen, std::string_view text) {
  for (const std::string& row : screen) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(TerminalEndToEnd, PipedIntoAPagerTheProgramLeavesThePagerItsModes) {
  if (!CanRunPager()) GTEST_SKIP() << "no less or no bash";
  // The program never touches the terminal when its output goes to a
  // pager: over thirty runs, whichever of the two starts first, the pager
  // has exactly the modes it sets for itself when it runs alone, and the
  // shell gets its own back at the end. Each run: the program ends, the
  // pager shows its end, the test reads the pane's modes, then quits the
  // pager, and the next run begins.
  constexpr int kRuns = 30;
  TempDir dir;
  std::filesystem::create_directories(dir / "A");
  dir.Write("orig.txt", "C:" + dir.path().string() + "\\A\r\nC:" + dir.path().string() + "\\GONE\r\n");
  TmuxSession session(
      InBash("stty -g > before; printf 'the pager alone\\n' | less; echo > status.alone; "
             "for ((i = 0; i < " + std::to_string(kRuns) + "; i++)); do cp orig.txt list.txt; "
             "{ \"$1\" list.txt; echo $? > status.$i; } | less; done; stty -g > after"),
      PagerOptions().Cwd(dir.path()));
  ASSERT_TRUE(session.WaitForText("the pager alone")) << DescribeScreen(session.Screen());
  ASSERT_TRUE(session.WaitForText("(END)")) << DescribeScreen(session.Screen());
  const std::optional<termios> pagers = PaneModes(session);
  ASSERT_TRUE(pagers.has_value());
  ASSERT_EQ(pagers->c_lflag & (ICANON | ECHO), 0u) << "the pager's own modes have line editing or echo";
  session.SendText("q");
  ASSERT_TRUE(WaitFor([&] { return !dir.Read("status.alone").empty(); })) << "the pager did not quit";
  for (int run = 0; run < kRuns; ++run) {
    const std::string status = "status." + std::to_string(run);
    ASSERT_TRUE(WaitFor([&] { return !dir.Read(status).empty(); }))
        << "run " << run << " did not end" << DescribeScreen(session.Screen());
    EXPECT_EQ(dir.Read(status), "0\n") << "run " << run;
    ASSERT_TRUE(session.WaitForScreen([](const std::vector<std::string>& screen) {
      return ShowsText(screen, kBanner) && ShowsText(screen, "(END)");
    })) << "run " << run << DescribeScreen(session.Screen());
    // The "(END)" seen may still be the last run's pager, not yet redrawn
    // by the pane, and this run's pager may still be starting: the modes
    // are waited for. The program has ended by now, so it can change them
    // no more; modes it put over the pager's would stay until the pager
    // quits.
    std::optional<termios> modes;
    const bool pagers_modes = WaitFor([&] {
      modes = PaneModes(session);
      return modes.has_value() && SameModes(*modes, *pagers);
    }, 5s);
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(pagers_modes) << "run " << run << ": the pager's modes were changed (c_lflag "
                              << modes->c_lflag << ", the pager's own " << pagers->c_lflag
                              << "; c_iflag " << modes->c_iflag << ", the pager's own "
                              << pagers->c_iflag << ")";
    session.SendText("q");
    // The next run begins once the pager has quit.
    if (run + 1 < kRuns) {
      const std::string next = "status." + std::to_string(run + 1);
      ASSERT_TRUE(WaitFor([&] { return !dir.Read(next).empty(); }))
          << "run " << run << ": the pager did not quit" << DescribeScreen(session.Screen());
    }
  }
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(dir.Read("after"), dir.Read("before")) << "the shell did not get its modes back";
}

TEST(TerminalEndToEnd, PipedIntoAPagerQuitAtOnceEveryRunEndsByItself) {
  if (!CanRunPager()) GTEST_SKIP() << "no less or no bash";
  // A long list, the pager quit as soon as it shows the first page: the
  // program, held on the full pipe until then, finds its reader gone,
  // cleans the rest of the list and ends by itself, every time.
  constexpr int kRuns = 20;
  constexpr int kLines = 50000;
  constexpr int kDirectories = 100;  // every other one exists
  TempDir dir;
  std::string list;
  std::string cleaned;
  for (int d = 0; d < kDirectories; d += 2) std::filesystem::create_directories(dir / ("D" + std::to_string(d)));
  std::string upper_root = "C:" + dir.path().string();
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < kLines; ++i) {
    const std::string name = "\\D" + std::to_string(i % kDirectories);
    list += "C:" + dir.path().string() + name + "\r\n";
    if (i % 2 == 0) cleaned += upper_root + name + "\\\r\n";
  }
  dir.Write("orig.txt", list);
  // Each run waits for the test's word before the next begins, so that
  // the test sees the list as the run left it (and the loop ends once the
  // test has gone and its directory with it).
  TmuxSession session(
      InBash("for ((i = 0; i < " + std::to_string(kRuns) + "; i++)); do cp orig.txt list.txt; "
             "\"$1\" list.txt | less; echo \"${PIPESTATUS[0]}\" > status.$i; "
             "until [ -e go.$i ]; do [ -e orig.txt ] || exit 1; sleep 0.01; done; done"),
      PagerOptions().Cwd(dir.path()));
  for (int run = 0; run < kRuns; ++run) {
    const std::string status = "status." + std::to_string(run);
    ASSERT_TRUE(session.WaitForText(kBanner)) << "run " << run << ": the pager shows nothing"
                                             << DescribeScreen(session.Screen());
    session.SendText("q");
    ASSERT_TRUE(WaitFor([&] { return !dir.Read(status).empty(); }, 10s))
        << "run " << run << " did not end by itself" << DescribeScreen(session.Screen());
    EXPECT_EQ(dir.Read(status), "0\n") << "run " << run;
    const std::string after = dir.Read("list.txt");
    EXPECT_TRUE(after == cleaned) << "run " << run << ": the list holds " << after.size()
                                  << " bytes, not the " << cleaned.size() << " of the cleaned list";
    // The pager has left the screen before the next run begins.
    ASSERT_TRUE(session.WaitForScreen([](const std::vector<std::string>& screen) {
      return !ShowsText(screen, kBanner);
    })) << "run " << run << DescribeScreen(session.Screen());
    dir.Write("go." + std::to_string(run), "");
  }
  EXPECT_EQ(session.WaitForExit(), 0);
}

TEST(TerminalEndToEnd, PipedIntoAPagerTheTerminalsOwnSignalsAreTheBreak) {
  if (!CanRunPager()) GTEST_SKIP() << "no less or no bash";
  // Ctrl+C and Ctrl+\ reach the program as SIGINT and SIGQUIT (the pager
  // keeps the terminal's signal characters): a break before the next step,
  // "*Break*" in the pager, the list as it was, the pager's modes untouched.
  for (const char* key : {"C-c", "C-\\"}) {
    // Nothing but the program and the pager in the job: the program is
    // the shell that wrote its pid, and the status is the pipeline's.
    HeldRun run(
        [] {
          return InBash(
              "sh -c 'echo $$ > pid; exec \"$0\" list.txt' \"$1\" | less; "
              "echo \"${PIPESTATUS[0]}\" > status");
        },
        PagerOptions());
    TmuxSession& session = run.session();
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << key << DescribeScreen(session.Screen());
    const std::optional<termios> pagers = PaneModes(session);
    session.SendKey(key);
    ASSERT_TRUE(session.WaitForInputRead()) << key;
    run.gate().Release();
    ASSERT_TRUE(session.WaitForText("*Break*")) << key << DescribeScreen(session.Screen());
    const pid_t pid = run.Pid();
    ASSERT_TRUE(WaitFor([&] {
      const char state = ProcessState(pid);
      return state == 'Z' || state == '?';
    })) << key << ": the run did not end";
    EXPECT_EQ(run.dir().Read("list.txt"), run.list()) << key << ": the list was changed";
    // With the program ended, nothing but the pager can change the modes.
    const std::optional<termios> modes = PaneModes(session);
    ASSERT_TRUE(pagers.has_value() && modes.has_value()) << key;
    EXPECT_TRUE(SameModes(*modes, *pagers)) << key << ": the pager's modes were changed";
    session.SendText("q");
    EXPECT_EQ(session.WaitForExit(), 0) << key << DescribeScreen(session.Screen());
    EXPECT_EQ(run.dir().Read("status"), "130\n") << key;
  }
}

// Where standard output goes in a traced run.
enum class Output { kPipe, kSocket, kFile };

struct TracedRun {
  int status = -1;    // -1: it did not end (and was killed)
  std::string trace;  // strace's log, each descriptor with what it is
};

// The real program on "list.txt" in `dir`, under strace, in a terminal of
// its own (a new pseudo-terminal, its controlling one and its standard
// input), with standard output to `output`: what it reads, opens and asks
// of its descriptors.
TracedRun TraceInATerminal(const TempDir& dir, Output output) {
  int ends[2] = {-1, -1};
  if (output == Output::kPipe && ::pipe2(ends, O_CLOEXEC) != 0) return {};
  if (output == Output::kSocket && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  const std::string trace = (dir / "trace").string();
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    const int out = output == Output::kFile ? ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600) : ends[1];
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    ::execlp("strace", "strace", "-f", "-qq", "-y", "-o", trace.c_str(), "-e",
             "trace=open,openat,read,readv,pread64,preadv,ioctl", kBinary, "list.txt",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (ends[1] >= 0) ::close(ends[1]);
  TracedRun run;
  if (pid < 0) {
    if (ends[0] >= 0) ::close(ends[0]);
    return run;
  }
  // Both the terminal and the reader are read, so that neither fills.
  for (const int fd : {master, ends[0]}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    char buffer[4096];
    for (const int fd : {master, ends[0]}) {
      while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
      }
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::close(master);
  if (ends[0] >= 0) ::close(ends[0]);
  run.trace = dir.Read("trace");
  return run;
}

// The lines of a trace that match `pattern`.
std::string Matching(const std::string& trace, const std::regex& pattern) {
  std::string found;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, pattern)) found += line + "\n";
  }
  return found;
}

TEST(TerminalEndToEnd, WithOutputToAPipeOrASocketTheTerminalIsNeverReadNorChanged) {
  if (!testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"})) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  // A change of modes, a flush of typed keys or a key pushed in, on any
  // descriptor; an open of a terminal; a read of one.
  const std::regex changes(R"(ioctl\(.*(TCSETS|TCSETA|TCFLSH|TCXONC|TIOCSTI))");
  const std::regex opens(R"(open(at)?\(.*"/dev/(tty|pts/))");
  const std::regex reads(R"((read|readv|pread64|preadv)\(\d+</dev/(tty|pts/\d+)>)");
  struct Case {
    const char* name;
    Output output;
    bool terminal_left_alone;
  };
  // Output to a file keeps the terminal as the program's: it is opened and
  // made raw (which shows that the trace sees what is looked for).
  const Case cases[] = {{"a pipe", Output::kPipe, true},
                        {"a socket", Output::kSocket, true},
                        {"a file", Output::kFile, false}};
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "A");
    dir.Write("list.txt", "C:" + dir.path().string() + "\\A\r\nC:" + dir.path().string() + "\\GONE\r\n");
    const TracedRun run = TraceInATerminal(dir, c.output);
    const char* const ended = run.status == -1 ? ": it did not end" : "";
    ASSERT_EQ(run.status, 0) << c.name << ended << "\n" << run.trace;
    std::string upper = "C:" + dir.path().string() + "\\A\\\r\n";
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(dir.Read("list.txt"), upper) << c.name;
    ASSERT_NE(run.trace.find("openat("), std::string::npos) << c.name << ": nothing traced\n" << run.trace;
    if (c.terminal_left_alone) {
      EXPECT_EQ(Matching(run.trace, changes), "") << c.name << ": the terminal's modes were changed";
      EXPECT_EQ(Matching(run.trace, opens), "") << c.name << ": a terminal was opened";
      EXPECT_EQ(Matching(run.trace, reads), "") << c.name << ": the terminal was read";
    } else {
      EXPECT_NE(Matching(run.trace, changes), "") << c.name << ": the terminal was not made raw";
      EXPECT_NE(Matching(run.trace, opens), "") << c.name << ": the controlling terminal was not opened";
    }
  }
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
