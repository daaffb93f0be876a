// A HostFs over another that keeps a log of the calls made through it and
// what each answered, over the in-memory tree or the real file system
// alike. The clock (ReadStampClock) and UniqueSuffix are not logged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host_fs_wrapper.h"
#include "support/host_op.h"

namespace veskaro {

// One call as the log keeps it. `path` is the first path argument (empty
// for other calls on a descriptor; the attribute's name for the calls on
// extended attributes), `fd` the descriptor (the one made, for an Open that
// succeeded), `size` the byte count asked for (Read, Write, Truncate, the
// value of SetAttribute, the value got by GetAttribute) or the host_open
// flags (Open), `result` the errno answered.
struct HostCall {
  HostOp op;
  std::string path;
  int fd = -1;
  std::size_t size = 0;
  int result = 0;
};

class CallLoggingHostFs final : public HostFsWrapper {
 public:
  explicit CallLoggingHostFs(HostFs& target) : HostFsWrapper(target) {}

  const std::vector<HostCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  std::size_t CountCalls(HostOp op) const;

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override;
  int StampStep(const std::string& path, HostStampStep* step) override;
  int CanSearch(const std::string& path) override;
  int Open(const std::string& path, unsigned flags, int* fd) override;
  int Read(int fd, void* buffer, std::size_t size, std::size_t* got) override;
  int Write(int fd, const void* bytes, std::size_t size, std::size_t* put) override;
  int Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) override;
  int Truncate(int fd, std::uint64_t length) override;
  int Fstat(int fd, HostStat* stat) override;
  int Lock(int fd, HostLock kind) override;
  int TestLock(int fd) override;
  int Duplicate(int fd, int* copy) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int SetFileMode(int fd, std::uint32_t permissions) override;
  int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  int ListAttributes(int fd, std::vector<std::string>* names) override;
  int GetAttribute(int fd, const std::string& name, std::string* value) override;
  int SetAttribute(int fd, const std::string& name, const std::string& value) override;
  int RemoveAttribute(int fd, const std::string& name) override;
  int SyncDirectory(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;

 private:
  int Log(HostOp op, const std::string& path, int fd, std::size_t size, int result) {
    calls_.push_back(HostCall{op, path, fd, size, result});
    return result;
  }

  std::vector<HostCall> calls_;
};

}  // namespace veskaro
