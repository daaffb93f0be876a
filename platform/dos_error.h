// How the platform answers a refused file or directory call, in the classes
// of the DOS file services, and how it reports a device failure.
#pragma once

#include <cstdint>

namespace veskaro {

// A refusal: the DOS error code and, where it tells more, the extended
// error (function 59h). code 0 is success.
struct DosStatus {
  std::uint8_t code = 0;
  std::uint8_t extended = 0;
  bool ok() const { return code == 0; }
  friend constexpr bool operator==(DosStatus, DosStatus) = default;
};

namespace dos {
inline constexpr std::uint8_t kFileNotFound = 2;
inline constexpr std::uint8_t kPathNotFound = 3;
inline constexpr std::uint8_t kTooManyOpenFiles = 4;
inline constexpr std::uint8_t kAccessDenied = 5;
inline constexpr std::uint8_t kFileExists = 0x50;
// Extended errors.
inline constexpr std::uint8_t kSharingViolation = 0x20;
inline constexpr std::uint8_t kLockViolation = 0x21;
inline constexpr std::uint8_t kCannotMake = 0x52;   // no directory entry can be made
// The disk filled while a file was copied (the code of a full disk in the
// later DOS versions).
inline constexpr std::uint8_t kDiskFull = 0x27;
// Not a DOS code, which had no way to tell it: the file named is one the
// program has open already, or holds, under another name (a symbolic
// link leads to it).
inline constexpr std::uint8_t kOpenUnderAnotherName = 0xF0;
}  // namespace dos

// A hardware failure of a disk or device during a call; or, in a directory
// probe, any host answer that does not say the directory is not there,
// which must stop the run as surely as a failing disk.
enum class DeviceFailure {
  kWriteProtected,   // EROFS
  kUnknownUnit,      // ENXIO, ENODEV
  kNotReady,         // ENOMEDIUM, a mapped drive whose root is missing, an unmapped letter
  kUnknownMedium,    // EMEDIUMTYPE
  kGeneral,          // EIO and the like; in a probe, every answer no other kind names
  kTooManyFiles,     // a probe: EMFILE, ENFILE
  kOutOfMemory,      // a probe: ENOMEM
  kAccessDenied,     // a probe: EACCES, EPERM on the way to the directory
  // A step that had to follow a write that was done could not be done:
  // the list was replaced, and making that durable or clearing up after
  // it failed. No errno means this; only the replacement reports it.
  kWriteFault,
};

// Receives device failures. The platform calls it instead of returning to
// the step that made the call; it never returns (the errors service turns
// it into the fatal run-time error).
class DeviceFailureHandler {
 public:
  [[noreturn]] virtual void OnDeviceFailure(DeviceFailure failure, bool on_disk) = 0;

 protected:
  ~DeviceFailureHandler() = default;
};

}  // namespace veskaro
