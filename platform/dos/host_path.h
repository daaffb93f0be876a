// Host paths as the DOS view and the list replacement build them: absolute,
// '/'-separated, no trailing slash but on the root (the form every HostFs
// call takes, platform/host_fs.h).
#pragma once

#include <string>
#include <string_view>

namespace veskaro {

// The directory that holds `path` ("/" for "/x", and for a path without a
// slash).
inline std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// `name` in `directory`.
inline std::string JoinHostPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace veskaro
