// What HostProcess and MemoryProcess both promise, run against each, so the
// in-memory process that the unit tests use cannot drift from the host's.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/host_process.h"
#include "platform/memory_display.h"
#include "platform/memory_process.h"

namespace veskaro {
namespace {

class Listener final : public KeyListener {
 public:
  bool OnKey(std::uint8_t) override { return true; }
  void OnBreakSignal() override { breaks.fetch_add(1); }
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

TEST_P(ProcessContract, KeyWaitWithNothingToReadReturns) {
  Subject s = GetParam()(display_);
  s.process->ReadKey();  // no watcher
  Listener listener;
  s.process->StartKeyboardWatch(listener);
  s.process->DiscardKeys();
  s.process->ReadKey();  // no terminal, no script
  s.process->StopKeyboardWatch();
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

INSTANTIATE_TEST_SUITE_P(Both, ProcessContract, ::testing::Values(Factory(Host), Factory(Memory)),
                         [](const ::testing::TestParamInfo<Factory>& param) {
                           return param.index == 0 ? "Host" : "Memory";
                         });

}  // namespace
}  // namespace veskaro
