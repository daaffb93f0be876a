// The one table from host errno to DOS answer.
#include "platform/dos/errno_rows.h"
#include "platform/dos/errno_table.h"
#include "platform/host_errno.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace veskaro {
namespace {

using Kind = HostAnswer::Kind;

HostAnswer Status(std::uint8_t code, std::uint8_t extended = 0) {
  return HostAnswer{Kind::kStatus, DosStatus{code, extended}, DeviceFailure::kGeneral};
}
HostAnswer Device(DeviceFailure f) { return HostAnswer{Kind::kDeviceFailure, DosStatus{}, f}; }
const HostAnswer kFull{Kind::kDiskFull, DosStatus{}, DeviceFailure::kGeneral};
HostAnswer NotThere(Absence why) {
  return HostAnswer{Kind::kStatus, DosStatus{3, 0}, DeviceFailure::kGeneral, why};
}

TEST(ErrnoTable, EachHostAnswerHasItsClass) {
  struct Case {
    int error;
    HostStep step;
    HostAnswer answer;
  } cases[] = {
      {ENOENT, HostStep::kFile, Status(2)},
      {ENOENT, HostStep::kDirectory, Status(3)},
      {ENOENT, HostStep::kCreate, Status(3)},
      {ENOTDIR, HostStep::kDirectory, Status(3)},
      {ENOTDIR, HostStep::kFile, Status(3)},
      {ENAMETOOLONG, HostStep::kFile, Status(3)},
      {ELOOP, HostStep::kDirectory, Status(3)},
      {ELOOP, HostStep::kFile, Status(5)},       // a link where a file is opened for writing
      {EMLINK, HostStep::kFile, Status(5)},      // a second hard link there
      {EMFILE, HostStep::kFile, Status(4)},
      {ENFILE, HostStep::kCreate, Status(4)},
      {EACCES, HostStep::kFile, Status(5)},
      {EACCES, HostStep::kRead, Status(5)},
      {EPERM, HostStep::kWrite, Status(5)},
      {EISDIR, HostStep::kFile, Status(5)},
      {EWOULDBLOCK, HostStep::kLock, Status(5, 0x20)},
      {ENOSPC, HostStep::kCreate, Status(5, 0x52)},
      {host_errno::kQuota, HostStep::kCreate, Status(5, 0x52)},
      {ENOSPC, HostStep::kWrite, kFull},
      {host_errno::kQuota, HostStep::kWrite, kFull},
      {EFBIG, HostStep::kWrite, kFull},
      {EROFS, HostStep::kCreate, Device(DeviceFailure::kWriteProtected)},
      {EROFS, HostStep::kWrite, Device(DeviceFailure::kWriteProtected)},
      {EIO, HostStep::kRead, Device(DeviceFailure::kGeneral)},
      {EIO, HostStep::kDirectory, Device(DeviceFailure::kGeneral)},
      {ENXIO, HostStep::kFile, Device(DeviceFailure::kUnknownUnit)},
      {ENODEV, HostStep::kFile, Device(DeviceFailure::kUnknownUnit)},
      {host_errno::kNoMedium, HostStep::kDirectory, Device(DeviceFailure::kNotReady)},
      {host_errno::kMediumType, HostStep::kFile, Device(DeviceFailure::kUnknownMedium)},
      {ENOSPC, HostStep::kSync, Device(DeviceFailure::kGeneral)},
      {EEXIST, HostStep::kCreate, Status(0x50)},
      {host_errno::kStale, HostStep::kCreate, Device(DeviceFailure::kGeneral)},
      {host_errno::kStale, HostStep::kOther, Device(DeviceFailure::kGeneral)},
      {EPERM, HostStep::kAttributes, Status(5)},
      {EIO, HostStep::kAttributes, Status(5)},
      {ENOSPC, HostStep::kAttributes, Status(5)},
      {ENOTSUP, HostStep::kAttributes, Status(5)},
      {EPROTO, HostStep::kFile, Status(0x1F)},   // no row: general failure
      {ENOSPC, HostStep::kFile, Status(0x1F)},
      {EWOULDBLOCK, HostStep::kRead, Status(0x1F)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyErrno(c.error, c.step), c.answer)
        << std::strerror(c.error) << " at step " << static_cast<int>(c.step);
  }
}

// A write fault (error 25) says the list was replaced already: only the
// replacement reports it, after the rename, so no host answer may mean it.
TEST(ErrnoTable, NoHostAnswerIsAWriteFault) {
  for (const ErrnoRow& row : kErrnoTable) {
    EXPECT_FALSE(row.answer.kind == Kind::kDeviceFailure && row.answer.failure == DeviceFailure::kWriteFault)
        << std::strerror(row.error);
  }
}

TEST(ErrnoTable, NoRowIsHiddenByTheRowsBeforeIt) {
  const auto& rows = kErrnoTable;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool reached = false;
    for (unsigned bit = 0; bit < 16; ++bit) {
      const auto step = static_cast<HostStep>(1u << bit);
      if ((rows[i].steps & (1u << bit)) == 0) continue;
      reached |= ClassifyErrno(rows[i].error, step) == rows[i].answer;
    }
    EXPECT_TRUE(reached) << "row " << i << " (" << std::strerror(rows[i].error) << ")";
  }
}

// A directory probe: only the host's plain "not there" is an answer (false,
// and why); every other errno, known or not, stops the run with a number
// of its own class. EACCES on the directory itself never comes here (the
// view looks at the directory first): here it is a refusal on the way.
TEST(ErrnoTable, AProbeIsAnsweredOnlyByAPlainNotThere) {
  using F = DeviceFailure;
  const HostAnswer kGeneral = Device(F::kGeneral);
  struct Case {
    int error;
    HostAnswer answer;
  } cases[] = {
      {ENOENT, NotThere(Absence::kNoSuchDirectory)},
      {ENOTDIR, NotThere(Absence::kNotADirectory)},
      {ELOOP, NotThere(Absence::kLoopOrTooLong)},
      {ENAMETOOLONG, NotThere(Absence::kLoopOrTooLong)},
      // The rows of the hardware keep their numbers.
      {EIO, Device(F::kGeneral)},
      {host_errno::kNoMedium, Device(F::kNotReady)},
      {host_errno::kMediumType, Device(F::kUnknownMedium)},
      {ENXIO, Device(F::kUnknownUnit)},
      {ENODEV, Device(F::kUnknownUnit)},
      {EROFS, Device(F::kWriteProtected)},
      // Limits and refusals.
      {EMFILE, Device(F::kTooManyFiles)},
      {ENFILE, Device(F::kTooManyFiles)},
      {ENOMEM, Device(F::kOutOfMemory)},
      {EACCES, Device(F::kAccessDenied)},
      {EPERM, Device(F::kAccessDenied)},
      // A host that did not answer, and errnos no row names.
      {host_errno::kStale, kGeneral},
      {ETIMEDOUT, kGeneral},
      {EOVERFLOW, kGeneral},
      {EBUSY, kGeneral},
      {ENOSPC, kGeneral},
      {host_errno::kQuota, kGeneral},
      {EINTR, kGeneral},
      {EAGAIN, kGeneral},
      {EBADF, kGeneral},
      {EISDIR, kGeneral},
      {EINVAL, kGeneral},
      {EPROTO, kGeneral},
      {ENOTCONN, kGeneral},
      {host_errno::kHostDown, kGeneral},
      {host_errno::kRemoteIo, kGeneral},
      {ENOLINK, kGeneral},
      {0x7FFF, kGeneral},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyErrno(c.error, HostStep::kProbe), c.answer) << std::strerror(c.error);
  }
  // No errno at all falls out of the table as a status without a reason,
  // which would read as "not there": every one up to the largest the
  // host has stops the run unless it is one of the four above.
  for (int e = 1; e < 4096; ++e) {
    const HostAnswer a = ClassifyErrno(e, HostStep::kProbe);
    const bool not_there = e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG;
    EXPECT_EQ(a.kind, not_there ? Kind::kStatus : Kind::kDeviceFailure) << std::strerror(e);
    EXPECT_EQ(a.absence != Absence::kNone, not_there) << std::strerror(e);
  }
  // The same errnos elsewhere keep their classes: the probe's rows are its own.
  EXPECT_EQ(ClassifyErrno(ENOENT, HostStep::kDirectory), Status(3));
  EXPECT_EQ(ClassifyErrno(EMFILE, HostStep::kFile), Status(4));
  EXPECT_EQ(ClassifyErrno(EACCES, HostStep::kDirectory), Status(5));
  EXPECT_EQ(ClassifyErrno(ETIMEDOUT, HostStep::kRead), Status(0x1F));
}

constexpr HostStep kEverySteps[] = {
    HostStep::kDirectory, HostStep::kFile,  HostStep::kCreate, HostStep::kLock,
    HostStep::kRead,      HostStep::kWrite, HostStep::kSync,   HostStep::kOther,
    HostStep::kProbe,     HostStep::kAttributes,
};

// Giving a new copy the old file's owner, mode, ACL or attributes: every
// answer of the host is a refusal (access denied, so error 75 to the file
// service), the hardware's included, and none goes past the caller as a
// device failure or a full disk.
TEST(ErrnoTable, EveryFailureOfTheAttributeCopyIsARefusal) {
  for (int e = 1; e < 4096; ++e) {
    EXPECT_EQ(ClassifyErrno(e, HostStep::kAttributes), Status(5)) << std::strerror(e);
  }
}

// The errnos that mean one thing at every step: a stale handle is a
// device failure, a quota is the disk full as ENOSPC is at that step, and
// no descriptor left is "too many open files", a status or (in a probe,
// where the run must stop) a device failure of that kind.
TEST(ErrnoTable, SomeErrnosMeanTheSameAtEveryStep) {
  for (const HostStep step : kEverySteps) {
    const int bit = static_cast<int>(step);
    if (step == HostStep::kAttributes) continue;   // its own row, above
    EXPECT_EQ(ClassifyErrno(host_errno::kStale, step), Device(DeviceFailure::kGeneral)) << "step " << bit;
    EXPECT_EQ(ClassifyErrno(host_errno::kQuota, step), ClassifyErrno(ENOSPC, step)) << "step " << bit;
    for (const int error : {EMFILE, ENFILE}) {
      const HostAnswer a = ClassifyErrno(error, step);
      EXPECT_TRUE(a == Status(4) || a == Device(DeviceFailure::kTooManyFiles))
          << std::strerror(error) << " at step " << bit;
    }
  }
}

}  // namespace
}  // namespace veskaro
