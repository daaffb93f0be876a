// The DOS drive and directory services, as the directory probe needs them.
// The current drive and every drive's current directory are state of the
// platform layer; the host process's working directory never changes.
#pragma once

#include <string>
#include <string_view>

namespace veskaro {

class DirPlatform {
 public:
  virtual ~DirPlatform() = default;

  // The current drive (0 = A).
  virtual int GetCurrentDrive() = 0;
  // Makes `drive` current; a number that names no drive changes nothing.
  virtual void SelectDrive(int drive) = 0;
  // The current directory of the current drive, without drive and leading
  // backslash (empty for the root), however long. Its components are the
  // host's names as they are, so that changing back to it finds exactly
  // this directory again.
  virtual std::string GetCurrentDirectory() = 0;
  // Makes `path` (which may begin with a drive prefix, and is relative to
  // the current directory of its drive unless it begins with a backslash
  // or slash) the current directory of its drive. True exactly when the
  // path names an existing directory the user may enter; an empty path is
  // false. A device failure (a mapped drive whose root is missing, say)
  // goes to the DeviceFailureHandler and never returns.
  virtual bool ChangeDirectory(std::string_view path) = 0;
};

}  // namespace veskaro
