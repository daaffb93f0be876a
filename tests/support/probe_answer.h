// What one directory probe answered, as the program sees it: the answer,
// why it was false, or the failure that stopped the run; and the probe of
// a list's line as the filter makes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dir_platform.h"
#include "platform/dos_error.h"
#include "services/probe/probe.h"

namespace veskaro::testing {

struct ProbeAnswer {
  std::int16_t result = 0;
  DropReason reason = DropReason::kNone;
  std::optional<DeviceFailure> failure;
  friend bool operator==(const ProbeAnswer&, const ProbeAnswer&) = default;
};

std::string Shown(const ProbeAnswer& a);

// Probes `path` as it is (the probe's own text, without its terminator)
// through `dos`, whose device failures raise DeviceFailureRaised
// (throwing.h).
ProbeAnswer ProbeOnce(DirPlatform& dos, const std::string& path);

// Probes a list's line as the filter does: upper-cased, its one final
// backslash, which the probe does not see, taken off.
ProbeAnswer ProbeLine(DirPlatform& dos, const std::string& line);

}  // namespace veskaro::testing
