// The rows of the errno table (errno_table.h), in a header of their own so
// that its tests can read them: first match wins; at the probe step a row
// for every errno ends the table, so nothing falls through to be read as
// "not there".
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/dos/errno_table.h"
#include "platform/host_errno.h"

namespace veskaro {

namespace errno_rows {

constexpr std::uint16_t Bit(HostStep s) { return static_cast<std::uint16_t>(s); }

constexpr std::uint16_t kAny = 0xFFFF;
constexpr std::uint16_t kPath = Bit(HostStep::kDirectory) | Bit(HostStep::kFile) |
                                Bit(HostStep::kCreate) | Bit(HostStep::kOther);
constexpr std::uint16_t kProbe = Bit(HostStep::kProbe);

constexpr HostAnswer Status(std::uint8_t code, std::uint8_t extended = 0) {
  return HostAnswer{HostAnswer::Kind::kStatus, DosStatus{code, extended}, DeviceFailure::kGeneral};
}
constexpr HostAnswer Device(DeviceFailure failure) {
  return HostAnswer{HostAnswer::Kind::kDeviceFailure, DosStatus{}, failure};
}
constexpr HostAnswer kDiskFull{HostAnswer::Kind::kDiskFull, DosStatus{}, DeviceFailure::kGeneral};
constexpr HostAnswer NotThere(Absence why) {
  return HostAnswer{HostAnswer::Kind::kStatus, DosStatus{dos::kPathNotFound, 0},
                    DeviceFailure::kGeneral, why};
}

inline constexpr std::array kErrnoTable{
    // A copy of the attributes that failed, however it failed, is a
    // refusal to replace the file, before the hardware rows: the old file
    // is still whole and is kept.
    ErrnoRow{kEveryErrno, Bit(HostStep::kAttributes), Status(dos::kAccessDenied)},
    // Hardware: these never come back to the step that made the call.
    ErrnoRow{EROFS, kAny, Device(DeviceFailure::kWriteProtected)},
    ErrnoRow{EIO, kAny, Device(DeviceFailure::kGeneral)},
    ErrnoRow{ENXIO, kAny, Device(DeviceFailure::kUnknownUnit)},
    ErrnoRow{ENODEV, kAny, Device(DeviceFailure::kUnknownUnit)},
    ErrnoRow{host_errno::kNoMedium, kAny, Device(DeviceFailure::kNotReady)},
    ErrnoRow{host_errno::kMediumType, kAny, Device(DeviceFailure::kUnknownMedium)},
    // A file server that no longer knows the file or directory: as lost
    // as a sector that cannot be read, at whatever step.
    ErrnoRow{host_errno::kStale, kAny, Device(DeviceFailure::kGeneral)},
    // A directory probe: the host says plainly that the directory is not
    // there, or it has not answered, and then the run stops; a host that
    // cannot answer is never read as "no such directory". (EACCES on the
    // directory itself is told apart from EACCES on the way before it
    // comes here: a directory this user may not search exists.)
    ErrnoRow{ENOENT, kProbe, NotThere(Absence::kNoSuchDirectory)},
    ErrnoRow{ENOTDIR, kProbe, NotThere(Absence::kNotADirectory)},
    ErrnoRow{ELOOP, kProbe, NotThere(Absence::kLoopOrTooLong)},
    ErrnoRow{ENAMETOOLONG, kProbe, NotThere(Absence::kLoopOrTooLong)},
    ErrnoRow{EMFILE, kProbe, Device(DeviceFailure::kTooManyFiles)},
    ErrnoRow{ENFILE, kProbe, Device(DeviceFailure::kTooManyFiles)},
    ErrnoRow{ENOMEM, kProbe, Device(DeviceFailure::kOutOfMemory)},
    ErrnoRow{EACCES, kProbe, Device(DeviceFailure::kAccessDenied)},
    ErrnoRow{EPERM, kProbe, Device(DeviceFailure::kAccessDenied)},
    // ETIMEDOUT, EOVERFLOW, EBUSY, ENOSPC, EINTR that was not
    // retried, and whatever errno comes next.
    ErrnoRow{kEveryErrno, kProbe, Device(DeviceFailure::kGeneral)},
    // Written data that cannot be made durable is lost as surely as in a
    // failed write, but no byte count can tell it any more.
    ErrnoRow{ENOSPC, Bit(HostStep::kSync), Device(DeviceFailure::kGeneral)},
    ErrnoRow{host_errno::kQuota, Bit(HostStep::kSync), Device(DeviceFailure::kGeneral)},
    // Names.
    ErrnoRow{ENOENT, Bit(HostStep::kFile), Status(dos::kFileNotFound)},
    ErrnoRow{ENOENT, kPath, Status(dos::kPathNotFound)},
    ErrnoRow{ENOTDIR, kPath, Status(dos::kPathNotFound)},
    ErrnoRow{ENAMETOOLONG, kPath, Status(dos::kPathNotFound)},
    // With no-follow, ELOOP on the last component is a symbolic link where
    // a file is opened for writing; EMLINK is a second hard link there.
    ErrnoRow{ELOOP, Bit(HostStep::kFile) | Bit(HostStep::kCreate), Status(dos::kAccessDenied)},
    ErrnoRow{ELOOP, kPath, Status(dos::kPathNotFound)},
    ErrnoRow{EMLINK, Bit(HostStep::kFile), Status(dos::kAccessDenied)},
    ErrnoRow{EMFILE, kAny, Status(dos::kTooManyOpenFiles)},
    ErrnoRow{ENFILE, kAny, Status(dos::kTooManyOpenFiles)},
    ErrnoRow{EACCES, kAny, Status(dos::kAccessDenied)},
    ErrnoRow{EPERM, kAny, Status(dos::kAccessDenied)},
    ErrnoRow{EISDIR, kAny, Status(dos::kAccessDenied)},
    ErrnoRow{ETXTBSY, kAny, Status(dos::kAccessDenied)},
    ErrnoRow{EBUSY, kAny, Status(dos::kAccessDenied)},
    ErrnoRow{EWOULDBLOCK, Bit(HostStep::kLock), Status(dos::kAccessDenied, dos::kSharingViolation)},
    ErrnoRow{ENOSPC, Bit(HostStep::kCreate), Status(dos::kAccessDenied, dos::kCannotMake)},
    ErrnoRow{host_errno::kQuota, Bit(HostStep::kCreate), Status(dos::kAccessDenied, dos::kCannotMake)},
    ErrnoRow{EEXIST, Bit(HostStep::kCreate), Status(dos::kFileExists)},
    ErrnoRow{ENOSPC, Bit(HostStep::kWrite), kDiskFull},
    ErrnoRow{host_errno::kQuota, Bit(HostStep::kWrite), kDiskFull},
    ErrnoRow{EFBIG, Bit(HostStep::kWrite), kDiskFull},
    ErrnoRow{EBADF, kAny, Status(dos::kInvalidHandle)},
};

}  // namespace errno_rows

using errno_rows::kErrnoTable;

}  // namespace veskaro
