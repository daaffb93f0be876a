// The DOS drive and directory services, as the directory probe needs them.
// The current drive and every drive's current directory are state of the
// platform layer; the host process's working directory never changes.
//
// The probe calls these once or twice for every line of a directory list,
// so none of them needs to allocate: the directory comes back in a buffer
// the caller keeps, and paths are passed as views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskaro {

// Why a change of directory answered false: each is the host (or the
// drive mapping) saying plainly that there is no directory to enter.
enum class Absence : std::uint8_t {
  kNone,             // no change has answered false yet
  kNoSuchDirectory,  // a component does not exist (or is empty, or above the root)
  kNotADirectory,    // a component or the directory itself is a file or the like
  kLoopOrTooLong,    // a symbolic link loop, or a name too long for the host
  kDriveAbsent,      // a drive declared gone for good
  kEmptyPath,        // nothing to change to after the drive prefix
  kNoDrive,          // a prefix whose first byte is no letter
};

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
  // existing directory, also one this user may not search. False, with
  // nothing changed, only when the answer is plainly "not there" (see
  // Absence): an empty path, a component missing or not a directory, a
  // link loop or a name too long, a malformed path, a drive declared
  // absent, a prefix that is no letter. Any other answer of the host (an
  // I/O error, a stale handle, no memory or descriptors, a permission
  // refused on the way, an errno it does not know) and a letter that has
  // no drive mapped at all go to the DeviceFailureHandler and never
  // return: they must not read as "not there". Going straight back to the
  // directory that was current before the last change (as
  // GetCurrentDirectory gave it, after a backslash) may be answered from
  // the platform's own state, without asking the host.
  virtual bool ChangeDirectory(std::string_view path) = 0;
  // Why the last ChangeDirectory that answered false did; kNone before
  // any did. A change that answers true leaves it as it was.
  virtual Absence LastAbsence() const = 0;
};

}  // namespace veskaro
