#include "platform/host/probe_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/probe_gate_client.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;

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
