// The directory probe: whether a path names an existing directory, found
// by making it the current directory and putting the current directory and
// the current drive back as they were.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dir_platform.h"
#include "services/text.h"

namespace veskaro {

// Saved by each probe afresh; never read outside a call.
struct ProbeState {
  int saved_drive = 0;
  std::string saved_directory;   // backslash, then the directory
};

class Probe {
 public:
  explicit Probe(DirPlatform& platform);

  // `path` ends in the zero byte the caller appends. Writes -1 to *result
  // when it names an existing directory, else 0. On return the current
  // drive and every drive's current directory are as before.
  void DirExists(TextView path, std::int16_t* result);

 private:
  DirPlatform& platform_;
  ProbeState state_;
};

}  // namespace veskaro
