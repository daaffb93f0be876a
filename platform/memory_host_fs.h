// An in-memory host file system for tests: directories, regular files,
// symbolic links, hard links, the lengths Linux allows a path and a name,
// permission bits (checked as for the owner of every file, who is not the
// superuser), owners (every file is made by
// kUserId in kGroupId; the owner may only move a file between its group
// and kGroupId), character devices, advisory locks
// per open file description, a disk of limited size, faults injected into
// chosen calls, and a log of the calls made.
//
// It answers as Linux does; the contract tests run the same cases against
// it and PosixHostFs.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

class MemoryHostFs final : public HostFs {
 public:
  enum class Op {
    kGetWorkingDirectory, kRealPath, kStat, kLstat, kListDirectory, kCanSearch,
    kOpen, kRead, kWrite, kSeek, kTruncate, kFstat, kLock, kFsync, kClose,
    kSyncDirectory, kRename, kUnlink, kMakeDirectory, kMakeSymlink,
    kMakeHardLink, kChangePermissions, kSetFileMode, kSetFileOwner,
  };

  // The user and group of the process, and of every file it makes.
  static constexpr std::uint32_t kUserId = 1000;
  static constexpr std::uint32_t kGroupId = 1000;

  // One call as the log keeps it. `path` is the first path argument (empty
  // for calls on a descriptor), `size` the byte count asked for (Read,
  // Write, Truncate), `result` the errno answered.
  struct Call {
    Op op;
    std::string path;
    int fd = -1;
    std::size_t size = 0;
    int result = 0;
  };

  // Makes a call fail with `error` instead of doing anything. It hits the
  // `nth` matching call from now on (1 = the next), or with `every` every
  // matching call from that one on. A non-empty `path` only counts calls
  // whose first path argument is exactly that. A Write fault with
  // `short_write` writes the first half of the bytes (rounded down) before
  // it answers `error`, as a disk that fills in the middle of a write does.
  struct Fault {
    Fault(Op op_, int error_, int nth_ = 1, std::string path_ = {}, bool every_ = false)
        : op(op_), error(error_), nth(nth_), path(std::move(path_)), every(every_) {}
    Op op;
    int error;
    int nth;
    std::string path;
    bool every;
    bool short_write = false;
  };

  // What a character device does: null takes every byte and reads as
  // empty, zero reads as zero bytes, full reads as zero bytes and refuses
  // writes with ENOSPC, data hands out the bytes it was given one read at a
  // time (at most one byte per read, as a terminal or serial line might)
  // and keeps what is written to it.
  enum class Device { kNull, kZero, kFull, kData };

  MemoryHostFs();
  ~MemoryHostFs() override;

  // Building the tree. These bypass the log, the faults and the
  // permissions, make missing parent directories (0755), and throw
  // std::logic_error when the tree does not allow them.
  void AddDirectory(const std::string& path, std::uint32_t permissions = 0755);
  void AddFile(const std::string& path, const std::string& bytes,
               std::uint32_t permissions = 0644);
  void AddSymlink(const std::string& path, const std::string& target);
  void AddHardLink(const std::string& existing, const std::string& path);
  void AddDevice(const std::string& path, Device device, const std::string& input = {});
  void SetPermissions(const std::string& path, std::uint32_t permissions);
  void SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group);
  // Removes the entry (a directory with all it holds).
  void Remove(const std::string& path);
  void SetWorkingDirectory(const std::string& path);
  // While frozen, changes leave modification and change times as they were,
  // as on a host whose clock is coarser than the changes come.
  void FreezeTimestamps(bool frozen) { frozen_ = frozen; }

  // The bytes of a regular file (links followed); nullopt when there is none.
  std::optional<std::string> Contents(const std::string& path) const;
  // What was written to a data device.
  std::optional<std::string> DeviceOutput(const std::string& path) const;
  // Whether the name exists (a dangling link counts).
  bool Exists(const std::string& path) const;

  void Inject(Fault fault);
  void ClearFaults();
  // The most bytes that regular files may hold together; a write past it
  // writes what fits and answers `error`.
  void SetCapacity(std::size_t bytes, int error = ENOSPC);
  std::size_t BytesStored() const;

  const std::vector<Call>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  std::size_t CountCalls(Op op) const;
  // Descriptors open now.
  std::size_t OpenDescriptors() const;

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  int CanSearch(const std::string& path) override;
  int Open(const std::string& path, unsigned flags, int* fd) override;
  int Read(int fd, void* buffer, std::size_t size, std::size_t* got) override;
  int Write(int fd, const void* bytes, std::size_t size, std::size_t* put) override;
  int Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) override;
  int Truncate(int fd, std::uint64_t length) override;
  int Fstat(int fd, HostStat* stat) override;
  int Lock(int fd, HostLock kind) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int SetFileMode(int fd, std::uint32_t permissions) override;
  int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  int SyncDirectory(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDirectory(const std::string& path, std::uint32_t permissions) override;
  int MakeSymlink(const std::string& target, const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;
  int ChangePermissions(const std::string& path, std::uint32_t permissions) override;

 private:
  struct Node;
  struct Description;
  struct Resolved;

  Resolved Resolve(const std::string& path, bool follow_last) const;
  Node* Parent(const std::string& path, std::string* name, int* error) const;
  Node* NewNode(HostFileType type, std::uint32_t permissions);
  void Touch(Node* node);
  void Unref(Node* node);
  int Log(Op op, const std::string& path, int fd, std::size_t size, int result);
  int Injected(Op op, const std::string& path, bool* short_write = nullptr);
  Description* Find(int fd);
  void StatOf(const Node* node, HostStat* stat) const;

  std::vector<std::unique_ptr<Node>> nodes_;
  Node* root_;
  std::string cwd_ = "/";
  std::map<int, std::unique_ptr<Description>> descriptions_;
  int next_fd_ = 3;
  std::uint64_t next_description_ = 1;
  std::int64_t clock_ = 1;
  bool frozen_ = false;
  std::optional<std::size_t> capacity_;
  int capacity_error_ = ENOSPC;
  std::vector<MemoryHostFs::Fault> faults_;
  std::vector<int> fault_counts_;
  std::vector<Call> calls_;
};

}  // namespace veskaro
