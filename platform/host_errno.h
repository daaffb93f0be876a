// Host answers that the HostFs contract names but not every host's C
// library has an errno for (mingw-w64's has none of these). Each is the
// host's own errno where it has one, so that a POSIX host's answers pass
// through unchanged, and else a number of its own above every errno the
// host defines, so that no two answers meet in one value.
#pragma once

#include <cerrno>

#include "platform/host_errno.h"

namespace veskaro::host_errno {

inline constexpr int kOwnBase = 0x4000;

#ifdef ESTALE
inline constexpr int kStale = ESTALE;  // a file server no longer knows the file
#else
inline constexpr int kStale = kOwnBase + 1;
#endif
#ifdef EDQUOT
inline constexpr int kQuota = EDQUOT;  // the user's disk quota is used up
#else
inline constexpr int kQuota = kOwnBase + 2;
#endif
#ifdef ENOMEDIUM
inline constexpr int kNoMedium = ENOMEDIUM;  // no disk in the drive
#else
inline constexpr int kNoMedium = kOwnBase + 3;
#endif
#ifdef EMEDIUMTYPE
inline constexpr int kMediumType = EMEDIUMTYPE;  // a disk of a kind the drive cannot read
#else
inline constexpr int kMediumType = kOwnBase + 4;
#endif
#ifdef EHOSTDOWN
inline constexpr int kHostDown = EHOSTDOWN;  // the machine that holds the files is down
#else
inline constexpr int kHostDown = kOwnBase + 5;
#endif
#ifdef EREMOTEIO
inline constexpr int kRemoteIo = EREMOTEIO;  // an I/O error on the machine that holds the files
#else
inline constexpr int kRemoteIo = kOwnBase + 6;
#endif

}  // namespace veskaro::host_errno
