// The directory probe: whether a path names an existing directory, found
// by making it the current directory and putting the current directory and
// the current drive back as they were.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dir_platform.h"
#include "services/text.h"

namespace veskaro {

// Why a probe answered false.
enum class DropReason : std::uint8_t {
  kNone,             // the last probe answered true
  kNoSuchDirectory,  // a component does not exist
  kNotADirectory,    // a file (or other non-directory), not a directory
  kLoopOrTooLong,    // a symbolic link loop or a name too long
  kDriveAbsent,      // a drive declared absent (empty VESKARO_DRIVE_x)
  kEmptyPath,        // nothing to test: an empty line, a root with one backslash, a prefix alone
  kSecondPrefix,     // a second drive prefix in the rest
  kNoDrive,          // a prefix that names no drive
};

class Probe {
 public:
  explicit Probe(DirPlatform& platform);

  // `path` ends in the zero byte the caller appends; a drive prefix is
  // recognised only when `path`, zero byte included, has at least 3 bytes,
  // and names a drive only when its first byte is a letter. Writes -1 to
  // *result when it names an existing directory (one this user may not
  // search included), else 0: false only when the host says plainly that
  // it is not there (see DropReason). On return the current drive and
  // every drive's current directory are as before. Any other answer of the
  // host, and a letter without a drive mapping, do not return: the
  // platform hands them to the DeviceFailureHandler, leaving the probed
  // drive current.
  void DirExists(TextView path, std::int16_t* result);

  // Why the last DirExists answered 0; kNone after -1.
  DropReason LastDropReason() const { return drop_reason_; }

 private:
  // Saved by each probe afresh; never read outside a call. The buffers
  // keep their storage from call to call, so a probe allocates nothing once
  // they have grown to the depth of the directories probed.
  struct SavedPlace {
    int saved_drive = 0;
    std::string saved_directory;   // backslash, then the directory
  };

  DirPlatform& platform_;
  SavedPlace state_;
  std::string directory_;        // what the platform gives, before the backslash is put in front
  DropReason drop_reason_ = DropReason::kNone;
};

}  // namespace veskaro
