// The host file system on a POSIX system: every HostFs call one or two
// system calls, interrupted calls made again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

// The host's file system. Constructing one makes the process ignore
// SIGXFSZ, so that a file size limit (ulimit -f) reads as a full disk
// instead of killing the program.
class PosixHostFs final : public HostFs {
 public:
  PosixHostFs();

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override;
  // The kernel's coarse wall clock (CLOCK_REALTIME_COARSE), between two
  // readings of its coarse monotonic one.
  StampClockReading ReadStampClock() override;
  // By statfs's type (StampStepOfFileSystem, inotify_notices.h).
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
  int MakeDirectory(const std::string& path, std::uint32_t permissions) override;
  int MakeSymlink(const std::string& target, const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;
  int ChangePermissions(const std::string& path, std::uint32_t permissions) override;

 private:
  // Whether a directory opened through "path/." (which needs search
  // permission) answers CanSearch too: access() asks with the real ids, so
  // only where the program did not start with other effective ones.
  bool open_answers_search_;
};

}  // namespace veskaro
