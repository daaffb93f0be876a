#include "platform/host/probe_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "services/probe/probe.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;

// A directory platform that writes down each call, and a gate that writes
// down each wait, in one log.
class LoggedPlatform final : public DirPlatform, public ProbeGate {
 public:
  int GetCurrentDrive() override { log.push_back("drive?"); return drive_; }
  void SelectDrive(int drive) override {
    log.push_back("select " + std::to_string(drive));
    drive_ = drive;
  }
  void GetCurrentDirectory(std::string* directory) override {
    log.push_back("directory?");
    *directory = "HOME";
  }
  bool ChangeDirectory(std::string_view path) override {
    log.push_back("change " + std::string(path));
    return path != "GONE";
  }
  Absence LastAbsence() const override { return Absence::kNoSuchDirectory; }
  void Wait() override { log.push_back("wait"); }

  std::vector<std::string> log;

 private:
  int drive_ = 2;
};

// Each probe waits once, after it has saved the current directory and
// before it changes to the probed path, whatever the answer; the restore
// that follows is not held.
TEST(GatedDirPlatform, HoldsEachProbeOnceJustBeforeTheProbedChange) {
  struct Case {
    const char* path;
    std::int16_t result;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"AREAS", -1, {"drive?", "directory?", "wait", "change AREAS", "change \\HOME", "select 2"}},
      {"GONE", 0, {"drive?", "directory?", "wait", "change GONE", "change \\HOME", "select 2"}},
      {"D:X", -1,
       {"drive?", "select 3", "drive?", "directory?", "wait", "change X", "change \\HOME",
        "select 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoggedPlatform platform;
    GatedDirPlatform gated(platform, &platform);
    Probe probe(gated);
    std::int16_t result = 1;
    probe.DirExists(std::string(c.path) + '\0', &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(platform.log, c.log);
  }
}

// Without a gate the decorator passes every call through and holds nothing.
TEST(GatedDirPlatform, WithoutAGateIsThePlatformItself) {
  LoggedPlatform platform;
  GatedDirPlatform gated(platform);
  Probe probe(gated);
  std::int16_t result = 1;
  probe.DirExists(std::string("AREAS") + '\0', &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(platform.log, (std::vector<std::string>{"drive?", "directory?", "change AREAS",
                                                    "change \\HOME", "select 2"}));
}

TEST(SocketProbeGate, LetsOneProbeThroughForEachConnectionClosed) {
  testing::TempDir dir;
  SocketProbeGate gate((dir / "gate").string());
  std::atomic<int> passed{0};
  // Declared before the client, so that on a failed assertion the client's
  // end lets the probes go before the thread is joined.
  std::jthread probes;
  testing::ProbeGateClient client(dir / "gate");
  probes = std::jthread([&] {
    gate.Wait();
    passed.fetch_add(1);
    gate.Wait();
    passed.fetch_add(1);
  });

  ASSERT_TRUE(client.AwaitHeld(10s));
  EXPECT_EQ(passed.load(), 0) << "a probe passed while the test held it";
  client.Release();

  // The second probe can only be held once the first has passed, and it
  // cannot pass while it is held.
  ASSERT_TRUE(client.AwaitHeld(10s));
  EXPECT_EQ(passed.load(), 1);
  client.Release();
  probes.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST(SocketProbeGate, AGateNobodyListensOnHoldsNothing) {
  testing::TempDir dir;
  SocketProbeGate gate((dir / "missing").string());
  gate.Wait();
  SUCCEED();
}

}  // namespace
}  // namespace veskaro
