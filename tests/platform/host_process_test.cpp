// HostProcess without a terminal: the command tail, signals as break
// requests, the waits that must end on them, and fatal signals that still
// take their course.
#include "platform/host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_display.h"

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
  // picks, usually once the wait below has begun: then only the watcher's
  // notify can end it.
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

TEST(HostProcessDeathTest, FatalSignalsStillTakeTheirCourse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal_number : {SIGSEGV, SIGABRT, SIGFPE}) {
    EXPECT_EXIT(
        {
          MemoryDisplay display;
          Args args({});
          HostProcess process(args.argc(), args.argv(), display, nullptr);
          ::raise(signal_number);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal_number), "")
        << strsignal(signal_number);
  }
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
