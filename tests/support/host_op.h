// The HostFs calls by name, for the decorators that fault or log them.
#pragma once

namespace veskaro {

enum class HostOp {
  kGetWorkingDirectory, kRealPath, kStat, kLstat, kListDirectory, kCanSearch,
  kOpen, kRead, kWrite, kSeek, kTruncate, kFstat, kLock, kFsync, kClose,
  kSyncDirectory, kRename, kUnlink, kMakeHardLink, kSetFileMode, kSetFileOwner,
  kTestLock, kDuplicate, kListAttributes, kGetAttribute, kSetAttribute,
  kRemoveAttribute, kStampStep,
};

}  // namespace veskaro
