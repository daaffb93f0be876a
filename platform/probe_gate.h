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

// The gate is a FIFO. Each Wait opens it for reading, which blocks until a
// writer opens it, and returns once that writer has closed it again, so
// one open and close by the test lets exactly one probe through. A path
// that cannot be opened holds nothing.
class FifoProbeGate final : public ProbeGate {
 public:
  explicit FifoProbeGate(std::string path);
  void Wait() override;

 private:
  std::string path_;
};

}  // namespace veskaro
