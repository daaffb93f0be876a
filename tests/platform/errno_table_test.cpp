// The one table from host errno to DOS answer.
#include "platform/errno_table.h"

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
      {EDQUOT, HostStep::kCreate, Status(5, 0x52)},
      {ENOSPC, HostStep::kWrite, kFull},
      {EDQUOT, HostStep::kWrite, kFull},
      {EFBIG, HostStep::kWrite, kFull},
      {EROFS, HostStep::kCreate, Device(DeviceFailure::kWriteProtected)},
      {EROFS, HostStep::kWrite, Device(DeviceFailure::kWriteProtected)},
      {EIO, HostStep::kRead, Device(DeviceFailure::kGeneral)},
      {EIO, HostStep::kDirectory, Device(DeviceFailure::kGeneral)},
      {ENXIO, HostStep::kFile, Device(DeviceFailure::kUnknownUnit)},
      {ENODEV, HostStep::kFile, Device(DeviceFailure::kUnknownUnit)},
      {ENOMEDIUM, HostStep::kDirectory, Device(DeviceFailure::kNotReady)},
      {EMEDIUMTYPE, HostStep::kFile, Device(DeviceFailure::kUnknownMedium)},
      {ENOSPC, HostStep::kSync, Device(DeviceFailure::kGeneral)},
      {EEXIST, HostStep::kCreate, Status(0x50)},
      {EPROTO, HostStep::kFile, Status(0x1F)},   // no row: general failure
      {ENOSPC, HostStep::kFile, Status(0x1F)},
      {EWOULDBLOCK, HostStep::kRead, Status(0x1F)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyErrno(c.error, c.step), c.answer)
        << std::strerror(c.error) << " at step " << static_cast<int>(c.step);
  }
}

TEST(ErrnoTable, NoRowIsHiddenByTheRowsBeforeIt) {
  const auto rows = ErrnoRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool reached = false;
    for (unsigned bit = 0; bit < 8; ++bit) {
      const auto step = static_cast<HostStep>(1u << bit);
      if ((rows[i].steps & (1u << bit)) == 0) continue;
      reached |= ClassifyErrno(rows[i].error, step) == rows[i].answer;
    }
    EXPECT_TRUE(reached) << "row " << i << " (" << std::strerror(rows[i].error) << ")";
  }
}

}  // namespace
}  // namespace veskaro
