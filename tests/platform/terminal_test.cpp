#include "platform/host/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace veskaro {
namespace {

TEST(TerminalRulesTest, TermDecidesWhetherTheTerminalCanBeDrawnOn) {
  struct Case {
    const char* term;
    bool drawable;
  };
  // The whole name is compared, not a prefix: "dumb" is refused but "dumb2" passes, and an unknown
  // name counts as drawable.
  const Case cases[] = {{nullptr, false},     {"", false},        {"dumb", false},
                        {"xterm", true},      {"xterm-256color", true}, {"screen", true},
                        {"vt100", true},      {"some-unknown-terminal", true}, {"dumb2", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Terminal::DrawableTerm(c.term), c.drawable) << (c.term ? c.term : "(unset)");
  }
}

TEST(TerminalRulesTest, TheFirstLocaleVariableSetDecidesUtf8) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  };
  // LC_ALL goes before LC_CTYPE, and that before LANG; an empty value counts as unset. So "C" in
  // LC_ALL hides a UTF-8 LANG, while "" lets it through. A bare "utf8" with no locale name before
  // it is refused.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "utf8", false},
      {"C", nullptr, "C.UTF-8", false},
      {"", nullptr, "C.UTF-8", true},
      {nullptr, "C.UTF-8", "C", true},
      {nullptr, "C", "C.UTF-8", false},
      {"en_GB.UTF-8", "C", "C", true},
  };
  for (const Case& c : cases) {
    auto show = [](const char* v) { return v ? std::string("\"") + v + "\"" : std::string("unset"); };
    EXPECT_EQ(Terminal::Utf8Locale(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << "LC_ALL " << show(c.lc_all) << ", LC_CTYPE " << show(c.lc_ctype) << ", LANG " << show(c.lang);
  }
}

// Runs `body` in a child process whose controlling terminal and standard
// output are a new pseudo-terminal of 30 rows by 100 columns; the parent
// keeps the master side. The child's exit status is the number of the first
// check that failed (0 when all held).
struct PtyChild {
  int master = -1;
  pid_t pid = -1;

  // In the child this constructor never returns: it runs the body and leaves by _exit, which skips
  // the atexit handlers and the flush of stdio buffers copied from the parent. If forkpty fails,
  // pid is negative, so the tests check it before calling Wait.
  explicit PtyChild(const std::function<int()>& body) {
    struct winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      ::setenv("TERM", "xterm", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::_exit(body());
    }
  }
  // Everything the child wrote, then its exit status.
  int Wait(std::string* output) {
    // Reading to the end comes before waitpid, since a child that fills the pseudo-terminal's
    // buffer would block in its write while the parent waited for its exit. The master is closed
    // afterwards, so Wait is for one call per child.
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EIO once the child has closed its side
      output->append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A child killed by a signal is reported above the check numbers: SIGSEGV, 11 on Linux, gives
    // 111.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
};

TEST(TerminalTest, FindsStandardOutputAndTakesItsSizeAndLocale) {
  PtyChild child([] {
    std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return 1;
    if (terminal->fd() != STDOUT_FILENO) return 2;
    if (!terminal->IsStdout() || !terminal->IsStdin()) return 3;
    if (!terminal->Drawable() || !terminal->Utf8()) return 4;
    if (terminal->Rows() != 30 || terminal->Columns() != 100) return 5;
    if (!terminal->InForeground()) return 6;
    return 0;
  });
  ASSERT_GT(child.pid, 0);
  std::string output;
  EXPECT_EQ(child.Wait(&output), 0);
}

TEST(TerminalTest, FallsBackToTheControllingTerminalWhenOutputIsRedirected) {
  PtyChild child([] {
    // Redirecting descriptors 0 and 1 does not detach the session from its controlling terminal,
    // so Open still has one to find. The 30 rows show that it is the pseudo-terminal.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDIN_FILENO);
    std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return 1;
    if (terminal->fd() == STDOUT_FILENO) return 2;
    if (terminal->IsStdout() || terminal->IsStdin()) return 3;
    if (terminal->Rows() != 30) return 4;
    return 0;
  });
  ASSERT_GT(child.pid, 0);
  std::string output;
  EXPECT_EQ(child.Wait(&output), 0);
}

TEST(TerminalTest, RawModeAndRestoreGiveTheModesBack) {
  PtyChild child([] {
    std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (!terminal) return 1;
    struct termios before{};
    ::tcgetattr(terminal->fd(), &before);
    terminal->EnterRaw();
    struct termios raw{};
    ::tcgetattr(terminal->fd(), &raw);
    // Without ICANON input does not wait for a line end, and without ISIG Ctrl-C is a plain byte.
    // IXON would keep Ctrl-S and Ctrl-Q from the program.
    if (raw.c_lflag & (ICANON | ECHO | ISIG)) return 2;
    if (raw.c_iflag & IXON) return 3;
    terminal->LeaveRaw();
    struct termios after{};
    ::tcgetattr(terminal->fd(), &after);
    if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag) return 4;
    terminal->LeaveRaw();  // safe when not raw

    // The emergency road: the restore sequence once, and the modes back.
    terminal->SetRestoreSequence("<restored>");
    terminal->EnterRaw();
    Terminal::EmergencyRestore();
    // The second call must write nothing: the parent compares the whole output with a single
    // sequence, which also covers the Terminal's destruction as the body returns.
    Terminal::EmergencyRestore();
    ::tcgetattr(terminal->fd(), &after);
    if (after.c_lflag != before.c_lflag) return 5;
    return 0;
  });
  ASSERT_GT(child.pid, 0);
  std::string output;
  EXPECT_EQ(child.Wait(&output), 0);
  EXPECT_EQ(output, "<restored>");
}

// Modes a pager sets for itself: no line editing, no echo, signals kept.
termios PagerModes(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Raw modes have ISIG off, so a pager's modes always differ from them and the change can be
  // noticed.
  modes.c_lflag |= ISIG;
  return modes;
}

bool SameFlags(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST(TerminalTest, ModesAreGivenBackOnlyWhileTheyAreStillTheProgramsOwn) {
  // Another program on the same terminal (a pager the output is piped
  // into) sets its modes at some point of the run; the program puts back,
  // at the end, only what it can tell is still its own doing.
  enum class Other { kNone, kBeforeRaw, kWhileRaw, kWhileRawThenRetake, kRetakeUnchanged };
  struct Case {
    const char* name;
    Other other;
    bool restore_written;  // the restore sequence reaches the terminal
  };
  const Case cases[] = {
      {"nobody else", Other::kNone, true},
      {"another program before the raw modes", Other::kBeforeRaw, true},
      {"another program while raw", Other::kWhileRaw, false},
      {"another program while raw, then the terminal taken again", Other::kWhileRawThenRetake, true},
      {"taken again while nothing changed", Other::kRetakeUnchanged, true},
  };
  for (const Case& c : cases) {
    PtyChild child([&] {
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 1;
      const int fd = terminal->fd();
      termios at_open{};
      ::tcgetattr(fd, &at_open);
      const termios pager = PagerModes(at_open);
      // What the terminal should have once the program has given it back.
      termios expected = at_open;
      // This change falls between Open and EnterRaw, so the modes to give back must be those found
      // on entering raw, not those at opening.
      if (c.other == Other::kBeforeRaw) {
        ::tcsetattr(fd, TCSANOW, &pager);
        expected = pager;
      }
      terminal->EnterRaw();
      if (!terminal->raw()) return 2;
      termios raw{};
      ::tcgetattr(fd, &raw);
      if (raw.c_lflag & (ICANON | ECHO | ISIG)) return 3;
      terminal->SetRestoreSequence("<restored>");
      if (c.other == Other::kWhileRaw || c.other == Other::kWhileRawThenRetake) {
        ::tcsetattr(fd, TCSANOW, &pager);
        expected = pager;
      }
      // Retake has to tell two states apart. After a pager's change, the pager's modes become the
      // ones to give back; with nothing changed, the terminal is still raw, and saving that would
      // lose the modes from before, so at_open stays expected.
      if (c.other == Other::kWhileRawThenRetake || c.other == Other::kRetakeUnchanged) {
        terminal->Retake(true);
        ::tcgetattr(fd, &raw);
        if (!terminal->raw() || (raw.c_lflag & (ICANON | ECHO | ISIG))) return 4;
      }
      if (terminal->Owned() != c.restore_written) return 5;
      terminal->LeaveRaw();
      // Following LeaveRaw, this must not repeat the sequence, and after a loss neither call may
      // write it or touch the other program's modes.
      Terminal::EmergencyRestore();
      termios after{};
      ::tcgetattr(fd, &after);
      if (!SameFlags(after, expected)) return 6;
      if (terminal->Lost() == c.restore_written) return 7;
      return 0;
    });
    ASSERT_GT(child.pid, 0);
    std::string output;
    EXPECT_EQ(child.Wait(&output), 0) << c.name;
    EXPECT_EQ(output, c.restore_written ? "<restored>" : "") << c.name;
  }
}

// Output to another program (a pager reads the pipe) leaves the terminal
// to that program: none is found, although there is a controlling one.
// Output anywhere else keeps it: the controlling terminal is drawn on.
TEST(TerminalTest, OutputToAReaderLeavesTheTerminalToIt) {
  struct Case {
    const char* name;
    std::function<int()> make_stdout;  // a descriptor for standard output, -1 on failure
    bool to_reader;
  };
  const Case cases[] = {
      {"a pipe",
       [] {
         int fds[2];
         return ::pipe(fds) == 0 ? fds[1] : -1;
       },
       true},
      {"a socket",
       [] {
         int fds[2];
         return ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 ? fds[1] : -1;
       },
       true},
      {"a regular file", [] { return ::open("/tmp", O_TMPFILE | O_RDWR, 0600); }, false},
      {"a character device", [] { return ::open("/dev/null", O_WRONLY); }, false},
  };
  for (const Case& c : cases) {
    PtyChild child([&] {
      const int out = c.make_stdout();
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) return 1;
      if (Terminal::StdoutToReader() != c.to_reader) return 2;
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if ((terminal == nullptr) != c.to_reader) return 3;
      return 0;
    });
    ASSERT_GT(child.pid, 0);
    std::string output;
    EXPECT_EQ(child.Wait(&output), 0) << c.name;
  }
}

// The keys are read through a descriptor of their own that never waits,
// on either route to the controlling terminal; the descriptor that is
// drawn on (standard output, shared with the shell) keeps its flags.
// Another terminal than the controlling one gives no keys.
TEST(TerminalTest, KeysComeFromANonBlockingDescriptorOfTheControllingTerminal) {
  enum class Out { kTerminal, kRedirected, kAnotherTerminal };
  struct Case {
    const char* name;
    Out out;
  };
  const Case cases[] = {{"output on the terminal", Out::kTerminal},
                        {"output redirected", Out::kRedirected},
                        {"output on a terminal that is not the controlling one", Out::kAnotherTerminal}};
  for (const Case& c : cases) {
    PtyChild child([&] {
      int other_master = -1;
      if (c.out == Out::kRedirected) {
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
      } else if (c.out == Out::kAnotherTerminal) {
        int other_slave = -1;
        if (::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr) != 0) return 1;
        ::dup2(other_slave, STDOUT_FILENO);
      }
      const int stdout_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 2;
      if (::fcntl(STDOUT_FILENO, F_GETFL) != stdout_flags) return 3;
      const int keys = terminal->keys_fd();
      if (c.out == Out::kAnotherTerminal) return keys == -1 ? 0 : 4;
      if (keys < 0 || keys == terminal->fd() || keys <= STDERR_FILENO) return 5;
      const int flags = ::fcntl(keys, F_GETFL);
      if ((flags & O_NONBLOCK) == 0 || (flags & O_ACCMODE) != O_RDONLY) return 6;
      if ((::fcntl(terminal->fd(), F_GETFL) & O_NONBLOCK) != 0) return 7;
      // The terminal the keys come from is the one drawn on.
      unsigned int a = 0;
      unsigned int b = 0;
      if (::ioctl(keys, TIOCGDEV, &a) != 0 || ::ioctl(terminal->fd(), TIOCGDEV, &b) != 0 || a != b) return 8;
      // Nothing typed: the read answers at once, whatever the modes.
      terminal->EnterRaw();
      char byte = 0;
      if (::read(keys, &byte, 1) != -1 || errno != EAGAIN) return 9;
      terminal->LeaveRaw();
      if (::read(keys, &byte, 1) != -1 || errno != EAGAIN) return 10;
      // It is closed with the terminal.
      terminal.reset();
      if (::fcntl(keys, F_GETFD) != -1) return 11;
      return 0;
    });
    ASSERT_GT(child.pid, 0);
    std::string output;
    EXPECT_EQ(child.Wait(&output), 0) << c.name;
  }
}

TEST(TerminalTest, ThereIsNoTerminalWithoutOne) {
  // A freshly forked child leads no process group, so setsid succeeds and leaves it in a session
  // without a controlling terminal. With output on /dev/null as well, Open has to return null.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::_exit(Terminal::Open() == nullptr ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace veskaro
