// What HostProcess and MemoryProcess both promise, run against each, so the
// in-memory process that the unit tests use cannot drift from the host's.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_process.h"
#include "support/bounded.h"
#include "support/memory_display.h"
#include "support/memory_process.h"

namespace veskaro {
namespace {

class Listener final : public KeyListener {
 public:
  bool OnKey(std::uint8_t) override {
    keys.fetch_add(1);
    return true;
  }
  void OnBreakSignal() override { breaks.fetch_add(1); }
  std::atomic<int> keys{0};
  std::atomic<int> breaks{0};
};

struct Subject {
  std::unique_ptr<Process> process;
  // Makes a SIGTERM (or what stands for it) arrive.
  std::function<void()> send_break_signal;
};

using Factory = std::function<Subject(MemoryDisplay&)>;

Subject Host(MemoryDisplay& display) {
  static char name[] = "veskaro";
  static char* argv[] = {name, nullptr};
  return {std::make_unique<HostProcess>(1, argv, display, nullptr), [] { ::raise(SIGTERM); }};
}

Subject Memory(MemoryDisplay& display) {
  auto process = std::make_unique<MemoryProcess>(display);
  MemoryProcess* raw = process.get();
  return {std::move(process), [raw] { raw->SendBreakSignal(); }};
}

class ProcessContract : public ::testing::TestWithParam<Factory> {
 protected:
  MemoryDisplay display_;
};

TEST_P(ProcessContract, StandardOutputGoesThroughTheDisplay) {
  Subject s = GetParam()(display_);
  s.process->WriteStdout("ab\r\n");
  EXPECT_EQ(display_.stdout_bytes(), "ab\r\n");
  EXPECT_EQ(display_.RowText(0).substr(0, 2), "ab");
}

TEST_P(ProcessContract, ConsoleAnswersAreTheDisplays) {
  for (bool in : {false, true}) {
    for (bool out : {false, true}) {
      display_.SetConsole(StdHandle::kInput, in);
      display_.SetConsole(StdHandle::kOutput, out);
      Subject s = GetParam()(display_);
      EXPECT_EQ(s.process->StdinIsConsole(), in);
      EXPECT_EQ(s.process->StdoutIsConsole(), out);
    }
  }
}

TEST_P(ProcessContract, WatchStopsSafelyWhenNotStartedAndTwice) {
  Subject s = GetParam()(display_);
  s.process->StopKeyboardWatch();
  Listener listener;
  s.process->StartKeyboardWatch(listener);
  s.process->StopKeyboardWatch();
  s.process->StopKeyboardWatch();
  EXPECT_EQ(listener.breaks.load(), 0);
}

// A key wait where no key can come (no watcher; a watcher with no
// terminal or script) returns, takes no key, and shows nothing.
TEST_P(ProcessContract, KeyWaitWithNothingToReadReturns) {
  auto s = std::make_shared<Subject>(GetParam()(display_));
  auto listener = std::make_shared<Listener>();
  const bool returned = testing::ReturnsWithin(std::chrono::seconds(10), [s, listener] {
    s->process->ReadKey();  // no watcher
    s->process->StartKeyboardWatch(*listener);
    s->process->DiscardKeys();
    s->process->ReadKey();  // no terminal, no script
    s->process->StopKeyboardWatch();
  });
  ASSERT_TRUE(returned) << "a key wait with nothing to read hangs";
  EXPECT_EQ(listener->keys.load(), 0);
  EXPECT_EQ(listener->breaks.load(), 0);
  EXPECT_EQ(display_.stdout_bytes(), "");
}

TEST_P(ProcessContract, BreakSignalReachesTheListenerAndEndsAKeyWait) {
  Subject s = GetParam()(display_);
  Listener listener;
  s.process->StartKeyboardWatch(listener);
  s.send_break_signal();
  EXPECT_EQ(listener.breaks.load(), 1);
  s.process->ReadKey();
  s.process->StopKeyboardWatch();
}

TEST_P(ProcessContract, MemoryIsThereForAnOrdinaryRun) {
  Subject s = GetParam()(display_);
  EXPECT_TRUE(s.process->MemoryAvailable());
}

// The in-memory end runs the end listener where the host's does: after the
// watch has stopped and the display is shown, once, and ends with the
// status the listener gives. (The host's end is tested in
// host_process_test, where the process may exit.)
TEST(MemoryProcessEnd, EndListenerRunsLastAndGivesTheStatus) {
  class Recorder final : public EndListener {
   public:
    explicit Recorder(MemoryProcess& process) : process_(process) {}
    int OnProcessEnd(int status) override {
      seen.push_back(status);
      watching_then = process_.watching();
      return 7;
    }
    std::vector<int> seen;
    bool watching_then = true;

   private:
    MemoryProcess& process_;
  };
  MemoryDisplay display;
  MemoryProcess process(display);
  Listener listener;
  process.StartKeyboardWatch(listener);
  Recorder recorder(process);
  process.SetEndListener(&recorder);
  int ended_with = -1;
  try {
    process.EndProcess(1);
  } catch (const ProcessEnded& ended) {
    ended_with = ended.status;
  }
  EXPECT_EQ(ended_with, 7);
  EXPECT_EQ(recorder.seen, std::vector<int>{1});
  EXPECT_FALSE(recorder.watching_then);
  const std::vector<std::string> tail(process.log().end() - 3, process.log().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"watch stop", "end listener", "end 7"}));

  // Once only: a second end (a test that ends twice) runs no listener.
  try {
    process.EndProcess(0);
  } catch (const ProcessEnded& ended) {
    ended_with = ended.status;
  }
  EXPECT_EQ(ended_with, 0);
  EXPECT_EQ(recorder.seen.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Both, ProcessContract, ::testing::Values(Factory(Host), Factory(Memory)),
                         [](const ::testing::TestParamInfo<Factory>& param) {
                           return param.index == 0 ? "Host" : "Memory";
                         });

}  // namespace
}  // namespace veskaro
