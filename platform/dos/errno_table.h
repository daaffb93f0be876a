// What a host errno means in the classes of the DOS file services. The one
// place where an errno becomes a DOS answer.
#pragma once

#include <cstdint>
#include <span>

#include "platform/dir_platform.h"
#include "platform/dos_error.h"

namespace veskaro {

// Which step of a DOS call the host refused; the same errno means different
// things at different steps (ENOENT on a directory of the path is "path not
// found", on the file itself "file not found").
enum class HostStep : std::uint16_t {
  kDirectory = 1u << 0,   // reaching or listing a directory of the path
  kFile = 1u << 1,        // opening an existing file (the last component)
  kCreate = 1u << 2,      // making a new name
  kLock = 1u << 3,        // taking the advisory lock of an opened file
  kRead = 1u << 4,
  kWrite = 1u << 5,       // writing or cutting an open file
  kSync = 1u << 6,        // making written data durable, closing
  kOther = 1u << 7,       // rename, delete and the like
  // Any call of a directory probe (a change of directory): only a plain
  // "not there" is an answer; everything else stops the run.
  kProbe = 1u << 8,
  // Giving the new copy of a replaced file the old one's owner, group,
  // permission bits, ACL and extended attributes, or reading those of the
  // old one: whatever the host answers, the new copy would not be what the
  // old file was, and the old file is kept.
  kAttributes = 1u << 9,
};

namespace dos {
inline constexpr std::uint8_t kInvalidHandle = 6;
inline constexpr std::uint8_t kGeneralFailure = 0x1F;
}  // namespace dos

struct HostAnswer {
  enum class Kind : std::uint8_t {
    kStatus,          // a refusal for the caller: `status`
    kDiskFull,        // a write that stopped short; the caller reports fewer bytes
    kDeviceFailure,   // never returns to the caller: `failure`
  };
  Kind kind = Kind::kStatus;
  DosStatus status;
  DeviceFailure failure = DeviceFailure::kGeneral;
  // At the probe step, a status says the directory is not there, and this
  // says why; kNone everywhere else.
  Absence absence = Absence::kNone;
  friend constexpr bool operator==(const HostAnswer&, const HostAnswer&) = default;
};

// ErrnoRow::error of a row that matches every errno.
inline constexpr int kEveryErrno = -1;

struct ErrnoRow {
  int error = 0;
  std::uint16_t steps = 0;   // HostStep bits the row applies to
  HostAnswer answer;
};

// The rows, first match wins; an errno no row names is general failure
// (1Fh), which the file service treats as "any other code". At the probe
// step a row for every errno ends the table: nothing falls through to be
// read as "not there".
std::span<const ErrnoRow> ErrnoRows();

HostAnswer ClassifyErrno(int error, HostStep step);

}  // namespace veskaro
