// A hold on the directory probe, for tests: they need to look at the
// screen (or the host calls) while a probe is under way, and a real probe is
// over before a terminal can be read. The gate sits outside the probe, as a
// decorator of the directory platform it talks to. The program has none:
// the test build of it (gated_main.cpp) puts one in when
// VESKARO_TEST_PROBE_GATE names a socket.
#pragma once

#include <string>
#include <string_view>

#include "platform/dir_platform.h"

namespace veskaro {

// The variable that names the gate's socket to the test build.
inline constexpr char kProbeGateVariable[] = "VESKARO_TEST_PROBE_GATE";
// The test build's size of a list from which the change notices are made,
// in bytes, or "program" for the program's own; unset, they are made at the
// first operation on the listings.
inline constexpr char kNoticesFromVariable[] = "VESKARO_TEST_NOTICES_FROM";
inline constexpr char kReadAheadVariable[] = "VESKARO_TEST_READAHEAD";

class ProbeGate {
 public:
  virtual ~ProbeGate() = default;
  // Called once in every probe, just before the change to the probed path;
  // returns when the probe may go on.
  virtual void Wait() = 0;
};

// Passes every call to `inner`, and waits at the gate (when one is set)
// after each GetCurrentDirectory: a probe asks for the current directory
// exactly once, to put it back afterwards, and its next call is the change
// to the probed path. The inner platform and the gate must outlive it.
class GatedDirPlatform final : public DirPlatform {
 public:
  explicit GatedDirPlatform(DirPlatform& inner, ProbeGate* gate = nullptr)
      : inner_(inner), gate_(gate) {}

  // May be null: nothing is held.
  void SetGate(ProbeGate* gate) { gate_ = gate; }

  int GetCurrentDrive() override { return inner_.GetCurrentDrive(); }
  void SelectDrive(int drive) override { inner_.SelectDrive(drive); }
  void GetCurrentDirectory(std::string* directory) override {
    inner_.GetCurrentDirectory(directory);
    if (gate_ != nullptr) gate_->Wait();
  }
  bool ChangeDirectory(std::string_view path) override { return inner_.ChangeDirectory(path); }
  Absence LastAbsence() const override { return inner_.LastAbsence(); }

 private:
  DirPlatform& inner_;
  ProbeGate* gate_;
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
