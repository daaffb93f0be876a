// Host paths as the DOS view and the list replacement build them: absolute,
// '/'-separated, no trailing slash but on the root.
#pragma once

#include <string>

namespace veskaro {

// The directory that holds `path` ("/" for "/x", and for a path without a
// slash).
inline std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace veskaro
