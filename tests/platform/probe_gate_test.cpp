#include "platform/host/probe_gate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "services/probe/probe.h"
#include "support/bounded.h"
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

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A gate that cannot be reached lets every probe through at once, and
// keeps no descriptor of its tries.
TEST(SocketProbeGate, AGateNobodyListensOnHoldsNothing) {
  testing::TempDir dir;
  dir.Write("file", "not a socket");
  // Bound, never listened on; and one whose listener has gone.
  const auto bound_socket = [](const std::filesystem::path& path, bool listened) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      (!listened || ::listen(fd, 4) == 0);
    return std::pair<int, bool>(fd, made);
  };
  const auto [unlistened, unlistened_made] = bound_socket(dir / "unlistened", false);
  const auto [gone, gone_made] = bound_socket(dir / "gone", true);
  ASSERT_TRUE(unlistened_made && gone_made) << std::strerror(errno);
  ::close(gone);
  const std::vector<std::string> paths = {
      (dir / "missing").string(), (dir / "file").string(), (dir / "unlistened").string(),
      (dir / "gone").string(), (dir / std::string(200, 'x')).string()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const int before = OpenDescriptors();
    auto gate = std::make_shared<SocketProbeGate>(path);
    const bool returned = testing::ReturnsWithin(10s, [gate] {
      gate->Wait();
      gate->Wait();
    });
    EXPECT_TRUE(returned) << "a probe was held";
    if (returned) {
      EXPECT_EQ(OpenDescriptors(), before);
    }
  }
  ::close(unlistened);
}

}  // namespace
}  // namespace veskaro
