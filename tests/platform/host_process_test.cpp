// HostProcess: the command tail, signals as break requests, the waits that
// must end on them, fatal signals that still take their course; a watcher
// whose pipe refuses every write in every way it can, which must leave
// nothing waiting, and a host that cannot give it the pipe or the thread.
#include "platform/host/host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/host_display.h"
#include "support/memory_display.h"
#include "support/sanitizers.h"
#include "platform/host/terminal.h"

namespace veskaro {
namespace {

// The listener as the errors service is to the watcher: it sets a request
// bit in the word a paused run waits on.
class RecordingListener final : public KeyListener {
 public:
  bool OnKey(std::uint8_t) override { return true; }
  void OnBreakSignal() override {
    breaks.fetch_add(1);
    word.fetch_or(1);
  }
  std::atomic<int> breaks{0};
  std::atomic<std::uint32_t> word{0};
};

struct Args {
  explicit Args(std::vector<std::string> words) : storage(std::move(words)) {
    pointers.push_back(const_cast<char*>("veskaro"));
    for (std::string& w : storage) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(pointers.size()) - 1; }
  char** argv() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

TEST(HostProcess, CommandLineIsTheArgumentsJoinedByOneBlank) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"okfile.txt"}, "okfile.txt"},
      {{"a", "b c", "d"}, "a b c d"},
      {{"", "x"}, " x"},
      {{"  lead", "trail  "}, "  lead trail  "},
  };
  for (const Case& c : cases) {
    MemoryDisplay display;
    Args args(c.args);
    HostProcess process(args.argc(), args.argv(), display, nullptr);
    EXPECT_EQ(process.CommandLine(), c.line) << "'" << c.line << "'";
  }
}

TEST(HostProcess, BreakSignalsBecomeBreakRequests) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    MemoryDisplay display;
    Args args({});
    HostProcess process(args.argc(), args.argv(), display, nullptr);
    RecordingListener listener;
    process.StartKeyboardWatch(listener);
    ::raise(signal_number);
    EXPECT_EQ(listener.breaks.load(), 1) << strsignal(signal_number);
    // A key wait after a signal does not wait: nobody may be at the keys.
    process.ReadKey();
    process.StopKeyboardWatch();
  }
}

TEST(HostProcess, SignalBeforeTheWatchStartsIsNotLost) {
  MemoryDisplay display;
  Args args({});
  HostProcess process(args.argc(), args.argv(), display, nullptr);
  ::raise(SIGTERM);
  RecordingListener listener;
  process.StartKeyboardWatch(listener);
  EXPECT_EQ(listener.breaks.load(), 1);
  process.StopKeyboardWatch();
}

TEST(HostProcess, PausedWaitEndsWhenASignalArrives) {
  MemoryDisplay display;
  Args args({});
  HostProcess process(args.argc(), args.argv(), display, nullptr);
  RecordingListener listener;
  process.StartKeyboardWatch(listener);
  // Sent from another thread and handled on whichever thread the kernel
  // picks, usually once the wait below has begun. Without a terminal there
  // is no watcher to notify the word: the wait must see it by itself (with
  // one, the watcher's notify ends it: HostProcessWatcher below).
  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  process.WaitForRequest(listener.word, 0);
  sender.join();
  EXPECT_NE(listener.word.load(), 0u);
  process.StopKeyboardWatch();
}

TEST(HostProcess, KeyWaitWithoutATerminalDoesNotHang) {
  MemoryDisplay display;
  Args args({});
  HostProcess process(args.argc(), args.argv(), display, nullptr);
  RecordingListener listener;
  process.StartKeyboardWatch(listener);
  process.DiscardKeys();
  process.ReadKey();
  process.StopKeyboardWatch();
  process.StopKeyboardWatch();
  EXPECT_EQ(listener.breaks.load(), 0);
}

TEST(HostProcess, WritingToAReaderThatWentAwayDoesNotKill) {
  MemoryDisplay display;
  Args args({});
  HostProcess process(args.argc(), args.argv(), display, nullptr);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(HostProcessDeathTest, EndProcessExitsWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int status : {0, 1, 130}) {
    EXPECT_EXIT(
        {
          MemoryDisplay display;
          Args args({});
          HostProcess process(args.argc(), args.argv(), display, nullptr);
          RecordingListener listener;
          process.StartKeyboardWatch(listener);
          process.EndProcess(status);
        },
        ::testing::ExitedWithCode(status), "")
        << status;
  }
}

using testing::kAddressSanitizer;

// The process's open descriptors.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

// A child process whose controlling terminal and standard output are a new
// pseudo-terminal, running `body`; its exit status is the number of the
// first check that failed (0 when all held).
class PtyChild {
 public:
  explicit PtyChild(const std::function<int()>& body) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      ::_exit(body());
    }
    if (master_ >= 0) ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PtyChild() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // The exit status; -1 when it had not ended by `deadline` (it is hung,
  // and killed), -2 when it could not be started.
  int Wait(std::chrono::steady_clock::time_point deadline) {
    if (pid_ < 0) return -2;
    int status = 0;
    for (;;) {
      // What the child draws is read, so that it never blocks on a full
      // terminal.
      Drain();
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

  // Waits until the child has written `text` to its terminal; false at
  // `deadline`.
  bool AwaitOutput(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    while (output_.find(text) == std::string::npos) {
      if (pid_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Types `bytes` on the child's terminal.
  bool Type(std::string_view bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The modes of the child's terminal (read through the master side, so
  // also once the child has ended).
  std::optional<termios> Modes() const {
    termios modes{};
    if (::tcgetattr(master_, &modes) != 0) return std::nullopt;
    return modes;
  }

 private:
  void Drain() {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string output_;
};


constexpr std::chrono::seconds kHung{10};

int InPtyChild(const std::function<int()>& body) {
  PtyChild child(body);
  return child.Wait(std::chrono::steady_clock::now() + kHung);
}

// The handlers that give the terminal back (only a run with a terminal has
// them) let each fatal signal take its course afterwards.
TEST(HostProcess, FatalSignalsStillTakeTheirCourse) {
  for (int signal_number : {SIGSEGV, SIGABRT, SIGFPE, SIGUSR1}) {
    const int answer = InPtyChild([&] {
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 1;
      MemoryDisplay display;
      Args args({});
      HostProcess process(args.argc(), args.argv(), display, terminal.get());
      ::raise(signal_number);
      return 2;
    });
    EXPECT_EQ(answer, 100 + signal_number) << strsignal(signal_number);
  }
}

// The ways a write to the watcher's pipe can fail: the descriptor replaced
// by one that refuses. `spoil` is given the pipe's write end; the answer is
// the errno a write now gets.
struct SpoiledPipe {
  const char* name;
  std::function<int(int)> spoil;
};

int ErrnoOfWrite(int fd) {
  const char byte = 1;
  return ::write(fd, &byte, 1) < 0 ? errno : 0;
}

const SpoiledPipe kSpoiledPipes[] = {
    {"closed", [](int fd) { ::close(fd); return EBADF; }},
    {"a full disk",
     [](int fd) {
       const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
       ::dup2(full, fd);
       ::close(full);
       return ENOSPC;
     }},
    {"a full pipe",
     [](int fd) {
       int other[2];
       if (::pipe2(other, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
       while (ErrnoOfWrite(other[1]) == 0) {
       }
       ::dup2(other[1], fd);  // other[0] stays open and is never read
       ::close(other[1]);
       ::fcntl(fd, F_SETFL, O_NONBLOCK);
       return EAGAIN;
     }},
    {"a reader that went away",
     [](int fd) {
       int other[2];
       if (::pipe2(other, O_CLOEXEC) != 0) return -1;
       ::close(other[0]);
       ::dup2(other[1], fd);
       ::close(other[1]);
       return EPIPE;
     }},
};

// The write end of the pipe among `fds`: the one descriptor open for
// writing only.
int WriteEnd(const std::set<int>& fds) {
  for (int fd : fds) {
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return fd;
  }
  return -1;
}

// CPU time this process has used, in milliseconds.
long CpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

TEST(HostProcessWatcher, APipeThatRefusesEveryWriteLeavesNothingWaiting) {
  // What must end although every write to the pipe fails: a paused run
  // waiting for a request when a signal comes, a key wait when a signal
  // comes, and the end of the process, which stops the watcher.
  enum class Wait { kPaused, kKey, kEnd };
  struct Waiting {
    const char* name;
    Wait wait;
  };
  const Waiting waits[] = {{"a paused run", Wait::kPaused}, {"a key wait", Wait::kKey},
                           {"the end of the process", Wait::kEnd}};
  // The children run side by side.
  std::vector<std::unique_ptr<PtyChild>> children;
  std::vector<std::string> names;
  for (const SpoiledPipe& way : kSpoiledPipes) {
    // With the pipe itself still open elsewhere, the watcher sees nothing
    // of the failed writes; without, its reading end reads as ended.
    for (bool pipe_kept : {true, false}) {
      for (const Waiting& waiting : waits) {
        names.push_back(std::string("the pipe's write end: ") + way.name +
                        (pipe_kept ? ", the pipe kept open" : ", the pipe with it") +
                        "; waiting: " + waiting.name);
        children.push_back(std::make_unique<PtyChild>([&] {
          std::unique_ptr<Terminal> terminal = Terminal::Open();
          if (!terminal) return 1;
          MemoryDisplay display;
          Args args({});
          const std::set<int> before = OpenDescriptors();
          HostProcess process(args.argc(), args.argv(), display, terminal.get());
          std::set<int> made;
          for (int fd : OpenDescriptors()) {
            if (before.count(fd) == 0) made.insert(fd);
          }
          if (made.size() != 2) return 2;
          const int write_end = WriteEnd(made);
          if (write_end < 0) return 3;
          if (pipe_kept && ::dup(write_end) < 0) return 4;
          const int expected = way.spoil(write_end);
          if (expected <= 0) return 4;
          if (expected != EBADF && ErrnoOfWrite(write_end) != expected) return 5;
          RecordingListener listener;
          process.StartKeyboardWatch(listener);
          // The watcher idles; it must not spin on a pipe that has ended.
          const long cpu = CpuMilliseconds();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (CpuMilliseconds() - cpu > 100) return 6;
          if (waiting.wait == Wait::kEnd) process.EndProcess(0);
          // The signal comes once the wait has begun, and is handled on a
          // thread of its own, so that neither the waiting thread nor the
          // watcher is woken by it: only the watcher's notice can end the
          // wait.
          std::thread sender([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::raise(SIGTERM);
          });
          if (waiting.wait == Wait::kPaused) process.WaitForRequest(listener.word, 0);
          if (waiting.wait == Wait::kKey) process.ReadKey();
          sender.join();
          if (listener.breaks.load() != 1) return 7;
          process.EndProcess(0);
        }));
      }
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const int answer = children[i]->Wait(deadline);
    EXPECT_EQ(answer, 0) << names[i] << (answer == -1 ? ": hung" : "");
  }
}

// Keys typed one at a time while another program reads the same terminal
// (a pager started beside the program, as less reads /dev/tty): each key
// wakes both, and the other reader often takes a key the watcher was woken
// for. However the run then ends, the watcher ends with it (no read of the
// watcher waits for a key that may never come) and the terminal has the
// modes it had before.
TEST(HostProcessWatcher, KeysAnotherReaderTakesLeaveNoReadThatOutlastsTheRun) {
  enum class End { kNormal, kFatalError, kBreakSignal, kDestroyed, kFatalSignal };
  struct Case {
    const char* name;
    End end;
    int answer;  // the child's exit status, 100 + n after signal n
  };
  const Case cases[] = {{"a normal end", End::kNormal, 0},
                        {"a fatal error", End::kFatalError, 1},
                        {"a break signal", End::kBreakSignal, 130},
                        {"the process object destroyed", End::kDestroyed, 0},
                        {"a fatal signal", End::kFatalSignal, 100 + SIGABRT}};
  constexpr int kKeys = 60;
  class CountingListener final : public KeyListener {
   public:
    bool OnKey(std::uint8_t) override {
      keys.fetch_add(1);
      return true;
    }
    void OnBreakSignal() override { breaks.fetch_add(1); }
    std::atomic<int> keys{0};
    std::atomic<int> breaks{0};
  };
  std::vector<std::unique_ptr<PtyChild>> children;
  for (const Case& c : cases) {
    children.push_back(std::make_unique<PtyChild>([&] {
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 2;
      // The other reader: a descriptor of its own, read without a pause
      // (as fast as a reader can be), so that it often takes a key before
      // the woken watcher comes to read it. It is never stopped; the end
      // of the process ends it.
      const int other = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (other < 0) return 3;
      static std::atomic<int> taken{0};
      std::thread([other] {
        char buffer[64];
        for (;;) {
          const ssize_t got = ::read(other, buffer, sizeof buffer);
          if (got > 0) taken.fetch_add(static_cast<int>(got));
          if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
      }).detach();
      MemoryDisplay display;
      Args args({});
      auto process = std::make_unique<HostProcess>(args.argc(), args.argv(), display, terminal.get());
      CountingListener listener;
      process->StartKeyboardWatch(listener);
      if (!terminal->raw()) return 4;
      if (::write(STDOUT_FILENO, "<raw>", 5) != 5) return 5;
      // Every key reached one reader or the other; a watcher caught in a
      // read for a key it lost to the other may hold the last one.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (taken.load() + listener.keys.load() < kKeys && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (taken.load() == 0) return 6;
      switch (c.end) {
        case End::kNormal:
          process->EndProcess(0);
        case End::kFatalError:
          process->EndProcess(1);
        case End::kBreakSignal:
          ::raise(SIGINT);
          if (listener.breaks.load() != 1) return 7;
          process->EndProcess(130);
        case End::kDestroyed:
          process.reset();
          return 0;
        case End::kFatalSignal:
          ::raise(SIGABRT);
          return 8;
      }
      return 9;
    }));
  }
  // What each child's terminal had before it was taken: a new terminal's
  // modes.
  std::optional<termios> before;
  {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes{};
    if (::tcgetattr(slave, &modes) == 0) before = modes;
    ::close(master);
    ::close(slave);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    ASSERT_TRUE(children[i]->AwaitOutput("<raw>", std::chrono::steady_clock::now() + kHung))
        << cases[i].name << ": the keyboard was not taken";
  }
  // One key at a time on each terminal, so that each wakes both readers.
  for (int key = 0; key < kKeys; ++key) {
    for (auto& child : children) child->Type("k");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const int answer = children[i]->Wait(deadline);
    EXPECT_EQ(answer, cases[i].answer) << cases[i].name << (answer == -1 ? ": hung" : "");
    const std::optional<termios> after = children[i]->Modes();
    ASSERT_TRUE(before.has_value() && after.has_value()) << cases[i].name;
    EXPECT_EQ(after->c_lflag, before->c_lflag) << cases[i].name;
    EXPECT_EQ(after->c_iflag, before->c_iflag) << cases[i].name;
  }
}

// With the terminal left to a pager, its own signal characters are the
// break: SIGQUIT (Ctrl+\) is a break request as SIGINT (Ctrl+C) is, and
// nothing is made for a keyboard that is not read. With the program's own
// keyboard SIGQUIT keeps its default course.
TEST(HostProcess, WithTheTerminalsSignalsAsBreakKeysSigquitIsABreakRequest) {
  MemoryDisplay display;
  Args args({});
  const std::set<int> open = OpenDescriptors();
  {
    HostProcess process(args.argc(), args.argv(), display, nullptr,
                        HostProcess::BreakKeys::kTerminalSignals);
    EXPECT_EQ(OpenDescriptors(), open);
    RecordingListener listener;
    process.StartKeyboardWatch(listener);
    for (int signal_number : {SIGQUIT, SIGINT}) {
      listener.word.store(0);
      const int before = listener.breaks.load();
      ::raise(signal_number);
      EXPECT_EQ(listener.breaks.load(), before + 1) << strsignal(signal_number);
      process.WaitForRequest(listener.word, 0);
    }
    process.ReadKey();
    process.StopKeyboardWatch();
  }
  struct sigaction quit {};
  ::sigaction(SIGQUIT, nullptr, &quit);
  EXPECT_EQ(quit.sa_handler, SIG_DFL) << "SIGQUIT is given back its default course";
  {
    HostProcess process(args.argc(), args.argv(), display, nullptr);
    ::sigaction(SIGQUIT, nullptr, &quit);
    EXPECT_EQ(quit.sa_handler, SIG_DFL) << "the program's own keyboard";
  }
}

TEST(HostProcessStart, NoDescriptorForThePipeIsARefusalThatLeavesNothingOpen) {
  // The sanitizers' runtime opens pipes of its own to look at memory, and
  // stops the process when it cannot.
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs descriptors of its own";
  // With none free, or one where the pipe needs two.
  for (int free_descriptors : {0, 1}) {
    const int answer = InPtyChild([&] {
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 6;
      const std::set<int> open = OpenDescriptors();
      int lowest_free = 0;
      while (open.count(lowest_free) != 0) ++lowest_free;
      rlimit old{};
      if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return 1;
      // Every descriptor below the limit is taken but `free_descriptors`.
      const rlimit limit{static_cast<rlim_t>(lowest_free + free_descriptors), old.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
      MemoryDisplay display;
      Args args({});
      int result = 2;
      try {
        HostProcess process(args.argc(), args.argv(), display, terminal.get());
      } catch (const std::system_error& failure) {
        result = 0;
        if (failure.code().value() != EMFILE) result = 3;
        if (std::string(failure.what()).find("Too many open files") == std::string::npos) result = 4;
      }
      ::setrlimit(RLIMIT_NOFILE, &old);
      if (result == 0 && OpenDescriptors() != open) result = 5;
      return result;
    });
    EXPECT_EQ(answer, 0) << free_descriptors << " descriptors free";
  }
}

// The threads of this process.
std::size_t Threads() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

bool Handled(int signal_number) {
  struct sigaction action {};
  ::sigaction(signal_number, nullptr, &action);
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// What the process makes on each route: with a terminal, the watcher
// thread and its pipe, and handlers for job control and fatal signals;
// without one, none of them, and it starts with no descriptor free. The
// break signals are handlers on both routes, a broken pipe is ignored.
TEST(HostProcessStart, WithoutATerminalNoWatcherNoPipeAndOnlyTheSignalsItNeeds) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs descriptors of its own";
  for (const bool with_terminal : {false, true}) {
    const int answer = InPtyChild([&] {
      std::unique_ptr<Terminal> terminal = Terminal::Open();
      if (!terminal) return 1;
      MemoryDisplay display;
      Args args({});
      const std::set<int> open = OpenDescriptors();
      const std::size_t threads = Threads();
      if (threads != 1) return 2;
      rlimit old{};
      if (!with_terminal) {
        // Not one descriptor free: a route that makes none starts all the same.
        int lowest_free = 0;
        while (open.count(lowest_free) != 0) ++lowest_free;
        if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return 3;
        const rlimit limit{static_cast<rlim_t>(lowest_free), old.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
      }
      HostProcess process(args.argc(), args.argv(), display,
                          with_terminal ? terminal.get() : nullptr);
      if (!with_terminal) ::setrlimit(RLIMIT_NOFILE, &old);
      if (Threads() != threads + (with_terminal ? 1 : 0)) return 4;
      if (OpenDescriptors().size() != open.size() + (with_terminal ? 2 : 0)) return 5;
      for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        if (!Handled(s)) return 6;
      }
      struct sigaction pipe {};
      ::sigaction(SIGPIPE, nullptr, &pipe);
      if (pipe.sa_handler != SIG_IGN) return 7;
      for (int s : {SIGTSTP, SIGCONT, SIGWINCH, SIGSEGV, SIGQUIT, SIGUSR1}) {
        if (Handled(s) != with_terminal) return 8;
      }
      // A break signal still becomes a break request.
      RecordingListener listener;
      process.StartKeyboardWatch(listener);
      ::raise(SIGHUP);
      if (listener.breaks.load() != 1) return 9;
      process.EndProcess(0);
    });
    EXPECT_EQ(answer, 0) << (with_terminal ? "with a terminal" : "without a terminal");
  }
}

// Makes every clone and clone3 of this process fail with `error`, as a host
// without the memory or the right for another thread does.
bool RefuseThreads(int error) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  const std::uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, refuse),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(HostProcessStart, AThreadTheHostRefusesIsARefusalThatLeavesNothingOpen) {
  // The display's flusher and the process's watcher, each refused for want
  // of memory (std::bad_alloc: "Out of memory") or for another reason
  // (std::system_error, with the host's words).
  struct Case {
    const char* name;
    int error;
    bool out_of_memory;
  };
  const Case cases[] = {{"EAGAIN", EAGAIN, true}, {"ENOMEM", ENOMEM, true}, {"EPERM", EPERM, false}};
  enum class Maker { kDisplay, kProcess };
  for (Maker maker : {Maker::kDisplay, Maker::kProcess}) {
    const char* made = maker == Maker::kDisplay ? "the display's flusher" : "the process's watcher";
    for (const Case& c : cases) {
      const int answer = InPtyChild([&] {
        std::unique_ptr<Terminal> terminal = Terminal::Open();
        if (!terminal) return 1;
        MemoryDisplay memory_display;
        Args args({});
        const std::set<int> open = OpenDescriptors();
        if (!RefuseThreads(c.error)) return 2;
        int result = 3;
        try {
          if (maker == Maker::kDisplay) {
            HostDisplay display(terminal.get());
          } else {
            HostProcess process(args.argc(), args.argv(), memory_display, terminal.get());
          }
        } catch (const std::bad_alloc&) {
          result = c.out_of_memory ? 0 : 4;
        } catch (const std::system_error& failure) {
          result = !c.out_of_memory && failure.code().value() == c.error ? 0 : 5;
        }
        if (result == 0 && OpenDescriptors() != open) result = 6;
        return result;
      });
      EXPECT_EQ(answer, 0) << made << ", " << c.name;
    }
  }
}

// The end listener runs last, once, with the terminal given back and the
// watcher gone, and the process ends with the status it gives.
class EndRecorder final : public EndListener {
 public:
  explicit EndRecorder(Process& process) : process_(process) {}
  int OnProcessEnd(int status) override {
    // The watch is stopped: stopping it again must be harmless and quick.
    process_.StopKeyboardWatch();
    process_.WriteStderr("end listener saw " + std::to_string(status) + "\n");
    return status + 6;
  }

 private:
  Process& process_;
};

TEST(HostProcessDeathTest, EndListenerRunsLastAndGivesTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int status : {0, 1}) {
    EXPECT_EXIT(
        {
          MemoryDisplay display;
          Args args({});
          HostProcess process(args.argc(), args.argv(), display, nullptr);
          RecordingListener listener;
          process.StartKeyboardWatch(listener);
          EndRecorder recorder(process);
          process.SetEndListener(&recorder);
          process.EndProcess(status);
        },
        ::testing::ExitedWithCode(status + 6), "^end listener saw " + std::to_string(status) + "\n$")
        << status;
  }
}

}  // namespace
}  // namespace veskaro
