// A DOS view over an in-memory host file system, for unit tests of the
// services above it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/dos_view.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"
#include "support/throwing.h"

namespace veskaro::testing {

struct MemoryDos {
  // `drives` maps letters to host roots (C: is "/" unless given; an empty
  // root declares the drive absent); `cwd` is the host working directory,
  // made if missing. Device failures throw DeviceFailureRaised. The view
  // runs over the tree through `faults` and `log`, in that order from the
  // tree up.
  explicit MemoryDos(std::map<char, std::string> drives = {}, const std::string& cwd = "/");

  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  ThrowingDeviceHandler devices;
  std::unique_ptr<DosView> view;
  std::string refusal;   // set when the view could not be made
};

// The current drive and every drive's current directory (none for a letter
// without a drive): what a probe must leave as it found it.
struct Places {
  int drive = 0;
  std::array<std::optional<std::string>, 26> directories;
  friend bool operator==(const Places&, const Places&) = default;
};

Places PlacesOf(DosView& view);

}  // namespace veskaro::testing
