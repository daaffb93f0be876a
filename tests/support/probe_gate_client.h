// The test's side of the probe gate (platform/host/probe_gate.h): a socket that
// holds every probe of a program run until the test lets it through.
#pragma once

#include <chrono>
#include <filesystem>

namespace veskaro::testing {

class ProbeGateClient {
 public:
  // Listens on a Unix socket at `path`.
  explicit ProbeGateClient(std::filesystem::path path);
  ~ProbeGateClient();
  ProbeGateClient(const ProbeGateClient&) = delete;
  ProbeGateClient& operator=(const ProbeGateClient&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Waits until the next probe reaches the gate and holds it there: true
  // with the probe held, false when none came within `timeout`. A probe
  // held before is let go first.
  bool AwaitHeld(std::chrono::milliseconds timeout);
  // Lets the held probe go on (nothing when none is held).
  void Release();

 private:
  std::filesystem::path path_;
  int listener_ = -1;
  int held_ = -1;
};

}  // namespace veskaro::testing
