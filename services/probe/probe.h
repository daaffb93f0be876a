// The directory probe: whether a path names an existing directory, found
// by making it the current directory and putting the current directory and
// the current drive back as they were.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dir_platform.h"
#include "platform/probe_gate.h"
#include "services/text.h"

namespace veskaro {

// Saved by each probe afresh; never read outside a call. The buffers keep
// their storage from call to call, so a probe allocates nothing once they
// have grown to the depth of the directories probed.
struct ProbeState {
  int saved_drive = 0;
  std::string saved_directory;   // backslash, then the directory
};

class Probe {
 public:
  explicit Probe(DirPlatform& platform);

  // `path` ends in the zero byte the caller appends; a drive prefix is
  // recognised only when `path`, zero byte included, has at least 3 bytes.
  // Writes -1 to *result when it names an existing directory, else 0. On
  // return the current drive and every drive's current directory are as
  // before. A device failure of the probed drive does not return: the
  // platform hands it to the DeviceFailureHandler, leaving the probed
  // drive current.
  void DirExists(TextView path, std::int16_t* result);

  // Tests only: every probe waits at `gate` (may be null) just before it
  // changes to the probed path. The gate must outlive its use.
  void SetGate(ProbeGate* gate) { gate_ = gate; }

  const ProbeState& state() const { return state_; }

 private:
  DirPlatform& platform_;
  ProbeState state_;
  std::string directory_;        // what the platform gives, before the backslash is put in front
  ProbeGate* gate_ = nullptr;
};

}  // namespace veskaro
