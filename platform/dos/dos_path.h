// DOS paths taken apart and host paths put together: text only, no host
// call. A DOS path's components are `PathElement`s below a drive's root;
// a host path is absolute, '/'-separated, with no trailing slash but on
// the root (host_path.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drives.h"

namespace veskaro {

// A component of a DOS path below its drive's root.
struct PathElement {
  std::string name;
  bool host = false;   // already a host name (from a current directory)
};

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// `path` with the host name `name` below it.
inline void AppendHost(std::string* path, const std::string& name) {
  if (path->empty() || path->back() != '/') *path += '/';
  *path += name;
}
inline std::string JoinHost(const std::string& directory, const std::string& name) {
  std::string out = directory;
  AppendHost(&out, name);
  return out;
}

// "/a//b/./c/../d/" -> "/a/b/d". The input is absolute.
std::string NormalizeAbsolute(std::string_view path);
// The names of a host path, in order.
std::vector<std::string> SplitHost(std::string_view path);

// The elements of `rest` (a DOS path after its drive prefix) on `drive`:
// from the root for one that begins with a separator, else below the
// drive's current directory; "." dropped, ".." taking one back. A path
// that begins with a current directory exactly as it was given out takes
// those host names as they are. False for an empty component or ".."
// above the root.
bool PathElements(Drive& drive, std::string_view rest, std::vector<PathElement>* elements);

// The first `count` elements on `drive` as spelled: the names as given
// below the root, matched to nothing.
std::string SpelledPath(const Drive& drive, const std::vector<PathElement>& elements,
                        std::size_t count);

// The text under which the directory holding the last component of `rest`
// is remembered, and that component; false when `rest` has none (it ends
// in a separator, "." or ".."). The key is an absolute path's text up to
// its last component as it is, or a relative path's prefixed by the
// current directory it was taken from (Drive::CurrentKey), made in *made.
bool ResolvedKey(Drive& drive, std::string_view rest, std::string* made, std::string_view* key,
                 std::string_view* last);

}  // namespace veskaro
