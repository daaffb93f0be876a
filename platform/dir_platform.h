// The DOS drive and directory services, as the directory probe needs them.
// The current drive and every drive's current directory are state of the
// platform layer; the host process's working directory never changes.
//
// The probe calls these once or twice for every line of a directory list,
// so none of them needs to allocate: the directory comes back in a buffer
// the caller keeps, and paths are passed as views.
#pragma once

#include <string>
#include <string_view>

namespace veskaro {

class DirPlatform {
 public:
  virtual ~DirPlatform() = default;

  // The current drive (0 = A). Always succeeds.
  virtual int GetCurrentDrive() = 0;
  // Makes `drive` current. A number that names no drive (negative, past Z,
  // or a letter without a mapping) changes nothing and reports nothing.
  virtual void SelectDrive(int drive) = 0;
  // Replaces *directory with the current directory of the current drive,
  // without drive and leading backslash (empty for the root), however
  // long; the string's storage is reused. Its components are the host's
  // names as they are, so that changing to a backslash followed by it
  // finds exactly this directory again.
  virtual void GetCurrentDirectory(std::string* directory) = 0;
  // Makes `path` the current directory of its drive. `path` may begin with
  // a drive prefix (letter and colon) and is relative to the current
  // directory of its drive unless it then begins with a backslash or
  // slash; it holds no zero byte. True exactly when the path names an
  // existing directory the user may enter; an empty path, a path naming a
  // file, a malformed path and a prefix naming no drive are false, with
  // nothing changed. A device failure (a mapped drive whose root is
  // missing, say) goes to the DeviceFailureHandler and never returns.
  // Going straight back to the directory that was current before the last
  // change (as GetCurrentDirectory gave it, after a backslash) may be
  // answered from the platform's own state, without asking the host.
  virtual bool ChangeDirectory(std::string_view path) = 0;
};

}  // namespace veskaro
