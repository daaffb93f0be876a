// The host file system on Windows, over the Win32 file API. Its host paths
// are the contract's '/'-separated ones: "/C:/LISTS/OKFILE.TXT" is
// C:\LISTS\OKFILE.TXT, "/UNC/server/share/x" is \\server\share\x, and "/"
// is the top above the drives. Win32 errors become the errno values the
// contract names (host_errno.h where the C library has none).
//
// Where Windows differs from a POSIX host:
// - Every file is opened sharing reading, writing and deletion, so that
//   another run can open a file this one holds and meet its lock.
// - Lock and TestLock are LockFileEx over the whole file. A Windows lock
//   binds reads and writes through other handles as well (it is not
//   advisory), and a conversion is a release and a new lock.
// - Permission bits are the read-only attribute (no write bit: read-only),
//   owners are 0, and no extended attributes are kept (ListAttributes
//   gives none, SetAttribute ENOTSUP).
// - A file that is open cannot be renamed over: Rename of a target that
//   this process still holds open is refused (EACCES), where a POSIX host
//   replaces it; RenameNeedsTargetReleased says so, and the replacement
//   closes its own hold of the list just before the rename.
// - The stamps are NTFS's 100 ns times, but a directory's are written
//   lazily; StampStep gives a conservative second on NTFS, two on FAT, and
//   none known on a network drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

// The native Windows path of a host path (backslashes, "C:\" for "/C:").
std::wstring NativePathOf(const std::string& host_path);
// The host path of a native one ("C:\x" or "\\?\C:\x" to "/C:/x").
std::string HostPathOfNative(const std::wstring& native);

class WinHostFs final : public HostFs {
 public:
  WinHostFs();
  ~WinHostFs() override;

  // A drive letter, a UNC name or a path of the host's own form; anything
  // else is taken from `base`.
  std::string HostPathOf(const std::string& text, const std::string& base) override;
  // Every letter that is a drive of this machine is that drive.
  std::string DefaultDriveRoot(int drive) override;

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override;
  // The system time as the file systems stamp with it, between two
  // readings of the tick count.
  StampClockReading ReadStampClock() override;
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
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
  int Rename(const std::string& from, const std::string& to) override;
  bool RenameNeedsTargetReleased() override { return true; }
  int Unlink(const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;
  std::string UniqueSuffix() override;

 private:
  struct Description;
  Description* Find(int fd);

  std::mutex mutex_;
  std::unordered_map<int, std::shared_ptr<Description>> descriptors_;
  int next_fd_ = 3;
};

}  // namespace veskaro
