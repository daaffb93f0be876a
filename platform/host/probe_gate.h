// A hold on the directory probe, for end-to-end tests only: they need to
// look at the screen while a probe is under way, and a real probe is over
// before a terminal can be read. The program sets a gate only when
// VESKARO_TEST_PROBE_GATE names one.
#pragma once

#include <string>

namespace veskaro {

class ProbeGate {
 public:
  virtual ~ProbeGate() = default;
  // Called inside every probe, just before the change to the probed path;
  // returns when the probe may go on.
  virtual void Wait() = 0;
};

// The gate is a Unix stream socket that the test listens on. Each Wait
// connects to it and returns once the test has accepted that connection
// and closed it, so every probe is one connection the test can tell apart
// from the one before. A socket that cannot be reached holds nothing.
class SocketProbeGate final : public ProbeGate {
 public:
  explicit SocketProbeGate(std::string path);
  void Wait() override;

 private:
  std::string path_;
};

}  // namespace veskaro
