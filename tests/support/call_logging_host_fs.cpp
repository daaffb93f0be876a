/*
 * Passes each host call on to the wrapped host file system and records it with the errno that came
 * back. The forwarded call stands as an argument of Log, or runs on a line before it, so it has
 * finished by the time its entry is added: entries follow the order in which calls return, and a
 * call that throws leaves none. Log hands the errno back unchanged, so callers see the same answer
 * as without the log. Output values go straight to the caller and are mostly not recorded.
 */
#include "support/call_logging_host_fs.h"

#include <algorithm>

namespace veskaro {

// Counts failed calls as well as successful ones, from construction or the last ClearCalls.
std::size_t CallLoggingHostFs::CountCalls(HostOp op) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [op](const HostCall& c) { return c.op == op; }));
}

// The HostFsWrapper:: qualifier matters here and in the methods below: an unqualified call would
// pick this override again and recurse without end.
int CallLoggingHostFs::GetWorkingDirectory(std::string* path) {
  return Log(HostOp::kGetWorkingDirectory, "", -1, 0, HostFsWrapper::GetWorkingDirectory(path));
}

int CallLoggingHostFs::RealPath(const std::string& path, std::string* resolved) {
  return Log(HostOp::kRealPath, path, -1, 0, HostFsWrapper::RealPath(path, resolved));
}

int CallLoggingHostFs::Stat(const std::string& path, HostStat* stat) {
  return Log(HostOp::kStat, path, -1, 0, HostFsWrapper::Stat(path, stat));
}

int CallLoggingHostFs::Lstat(const std::string& path, HostStat* stat) {
  return Log(HostOp::kLstat, path, -1, 0, HostFsWrapper::Lstat(path, stat));
}

int CallLoggingHostFs::ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries,
                                     HostStat* stamp, bool* searchable) {
  return Log(HostOp::kListDirectory, path, -1, 0,
             HostFsWrapper::ListDirectory(path, entries, stamp, searchable));
}

int CallLoggingHostFs::StampStep(const std::string& path, HostStampStep* step) {
  return Log(HostOp::kStampStep, path, -1, 0, HostFsWrapper::StampStep(path, step));
}

int CallLoggingHostFs::CanSearch(const std::string& path) {
  return Log(HostOp::kCanSearch, path, -1, 0, HostFsWrapper::CanSearch(path));
}

// The call needs its own statement because *fd has a meaning only after it succeeds, and C++ does
// not fix the order in which arguments are evaluated. An open that yields descriptor 7 is logged
// with fd 7, a failed one with -1 and without reading *fd. The flags take the size field.
int CallLoggingHostFs::Open(const std::string& path, unsigned flags, int* fd) {
  const int err = HostFsWrapper::Open(path, flags, fd);
  return Log(HostOp::kOpen, path, err == 0 ? *fd : -1, flags, err);
}

int CallLoggingHostFs::Read(int fd, void* buffer, std::size_t size, std::size_t* got) {
  return Log(HostOp::kRead, "", fd, size, HostFsWrapper::Read(fd, buffer, size, got));
}

// The size logged is the one asked for, not *put: a write of 100 bytes that puts 40 is logged as
// 100. Read does the same with *got.
int CallLoggingHostFs::Write(int fd, const void* bytes, std::size_t size, std::size_t* put) {
  return Log(HostOp::kWrite, "", fd, size, HostFsWrapper::Write(fd, bytes, size, put));
}

// Neither offset nor origin is logged, so two different seeks on one descriptor that answer alike
// leave equal entries.
int CallLoggingHostFs::Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) {
  return Log(HostOp::kSeek, "", fd, 0, HostFsWrapper::Seek(fd, offset, from, position));
}

int CallLoggingHostFs::Truncate(int fd, std::uint64_t length) {
  return Log(HostOp::kTruncate, "", fd, length, HostFsWrapper::Truncate(fd, length));
}

int CallLoggingHostFs::Fstat(int fd, HostStat* stat) {
  return Log(HostOp::kFstat, "", fd, 0, HostFsWrapper::Fstat(fd, stat));
}

int CallLoggingHostFs::Lock(int fd, HostLock kind) {
  return Log(HostOp::kLock, "", fd, 0, HostFsWrapper::Lock(fd, kind));
}

int CallLoggingHostFs::TestLock(int fd) {
  return Log(HostOp::kTestLock, "", fd, 0, HostFsWrapper::TestLock(fd));
}

// Logs the descriptor being copied; the new one reaches only the caller through *copy.
int CallLoggingHostFs::Duplicate(int fd, int* copy) {
  return Log(HostOp::kDuplicate, "", fd, 0, HostFsWrapper::Duplicate(fd, copy));
}

int CallLoggingHostFs::Fsync(int fd) { return Log(HostOp::kFsync, "", fd, 0, HostFsWrapper::Fsync(fd)); }

int CallLoggingHostFs::Close(int fd) { return Log(HostOp::kClose, "", fd, 0, HostFsWrapper::Close(fd)); }

int CallLoggingHostFs::SetFileMode(int fd, std::uint32_t permissions) {
  return Log(HostOp::kSetFileMode, "", fd, 0, HostFsWrapper::SetFileMode(fd, permissions));
}

int CallLoggingHostFs::SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  return Log(HostOp::kSetFileOwner, "", fd, 0, HostFsWrapper::SetFileOwner(fd, owner, group));
}

int CallLoggingHostFs::ListAttributes(int fd, std::vector<std::string>* names) {
  return Log(HostOp::kListAttributes, "", fd, 0, HostFsWrapper::ListAttributes(fd, names));
}

// Called first, as in Open, because the size comes from the value it fills in. A size of 0 means a
// failure or an empty value; the result tells which.
int CallLoggingHostFs::GetAttribute(int fd, const std::string& name, std::string* value) {
  const int err = HostFsWrapper::GetAttribute(fd, name, value);
  return Log(HostOp::kGetAttribute, name, fd, err == 0 ? value->size() : 0, err);
}

int CallLoggingHostFs::SetAttribute(int fd, const std::string& name, const std::string& value) {
  return Log(HostOp::kSetAttribute, name, fd, value.size(), HostFsWrapper::SetAttribute(fd, name, value));
}

int CallLoggingHostFs::RemoveAttribute(int fd, const std::string& name) {
  return Log(HostOp::kRemoveAttribute, name, fd, 0, HostFsWrapper::RemoveAttribute(fd, name));
}

int CallLoggingHostFs::SyncDirectory(const std::string& path) {
  return Log(HostOp::kSyncDirectory, path, -1, 0, HostFsWrapper::SyncDirectory(path));
}

// Only the old name is logged, so a test cannot learn the target from the entry; MakeHardLink
// likewise keeps just the existing path.
int CallLoggingHostFs::Rename(const std::string& from, const std::string& to) {
  return Log(HostOp::kRename, from, -1, 0, HostFsWrapper::Rename(from, to));
}

int CallLoggingHostFs::Unlink(const std::string& path) {
  return Log(HostOp::kUnlink, path, -1, 0, HostFsWrapper::Unlink(path));
}

int CallLoggingHostFs::MakeHardLink(const std::string& existing, const std::string& path) {
  return Log(HostOp::kMakeHardLink, existing, -1, 0, HostFsWrapper::MakeHardLink(existing, path));
}

}  // namespace veskaro
