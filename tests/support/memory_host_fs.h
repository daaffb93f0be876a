// An in-memory host file system for tests: directories, regular files,
// symbolic links, hard links, the lengths Linux allows a path and a name,
// permission bits (checked as for the owner of every file, who is not the
// superuser), owners (every file is made by
// kUserId in kGroupId; the owner may only move a file between its group
// and kGroupId), character devices, advisory locks per open file
// description (one lock stands for both kinds the host takes), duplicated
// descriptors, extended attributes (user.* and the ACL names for the
// owner; security.* and trusted.* refused as to an unprivileged user; a
// directory's system.posix_acl_default given to each file made in it as
// its system.posix_acl_access) and a disk of limited size: the tree alone.
// Faults, another process's actions at chosen calls and a log of the calls
// are decorators over any HostFs (fault_injecting_host_fs.h,
// call_logging_host_fs.h).
//
// It answers as Linux does; the contract tests run the same cases against
// it and PosixHostFs.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The user and group of the process, and of every file it makes.
  static constexpr std::uint32_t kUserId = 1000;
  static constexpr std::uint32_t kGroupId = 1000;

  // What a character device does: null takes every byte and reads as
  // empty, zero reads as zero bytes, full reads as zero bytes and refuses
  // writes with ENOSPC, data hands out the bytes it was given one read at a
  // time (at most one byte per read, as a terminal or serial line might)
  // and keeps what is written to it.
  enum class Device { kNull, kZero, kFull, kData };

  MemoryHostFs();
  ~MemoryHostFs() override;

  // Building the tree. These bypass the permissions, make missing parent directories (0755), and throw
  // std::logic_error when the tree does not allow them.
  void AddDirectory(const std::string& path, std::uint32_t permissions = 0755);
  void AddFile(const std::string& path, const std::string& bytes,
               std::uint32_t permissions = 0644);
  void AddSymlink(const std::string& path, const std::string& target);
  void AddHardLink(const std::string& existing, const std::string& path);
  void AddDevice(const std::string& path, Device device, const std::string& input = {});
  void SetPermissions(const std::string& path, std::uint32_t permissions);
  void SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group);
  // An extended attribute of the entry (links not followed), whatever its
  // name.
  void AddAttribute(const std::string& path, const std::string& name, const std::string& value);
  // Removes the entry (a directory with all it holds).
  void Remove(const std::string& path);
  void SetWorkingDirectory(const std::string& path);
  // As the superuser: permission bits do not bind, files may be given to
  // any owner, and security.* and trusted.* attributes may be set and
  // seen.
  void SetPrivileged(bool privileged) { privileged_ = privileged; }
  // While frozen, changes leave modification and change times as they were,
  // as on a host whose clock is coarser than the changes come.
  void FreezeTimestamps(bool frozen) { frozen_ = frozen; }
  // As a Windows host: Rename refuses (EACCES) to replace a file that has
  // a descriptor open, and RenameNeedsTargetReleased says so.
  void RefuseRenameOverOpen(bool refuse) { refuse_rename_over_open_ = refuse; }
  // The clock that stamps changes moves on at every change and at every
  // reading of it (ReadStampClock), by one; its times, the stamps among
  // them, are cut down to a whole number of `tick`s (1 by default: each
  // change is later than every reading before it), as on a host whose
  // file system stamps at each clock tick.
  void SetStampTick(std::int64_t tick) { tick_ = tick; }
  // What StampStep answers: by default the tick, its digits not to be
  // trusted (divides_second false).
  void SetStampStep(std::optional<HostStampStep> step) { step_ = step; }
  // Sets the wall clock back by `by` (forward when negative), as an
  // administrator or a leap second does.
  void SetClockBack(std::int64_t by) { wall_shift_ -= by; }
  // Lets `by` of the clock pass with nothing done.
  void PassTime(std::int64_t by) { clock_ += by; }

  // What a change did to the tree as a watcher of a directory sees it: an
  // entry of the directory with inode `directory` came, went or moved in
  // or out (`name`); the directory itself was removed or moved (every
  // directory of a tree that is removed); or its own permissions, owner or
  // extended attributes changed. Every change is told, whether made
  // through the HostFs calls or the building calls above.
  struct Change {
    enum class Kind { kEntry, kSelf, kAttributes };
    Kind kind = Kind::kEntry;
    std::uint64_t directory = 0;
    std::string name;
  };
  // Calls `observer` after each change (an empty one stops it).
  void SetChangeObserver(std::function<void(const Change&)> observer) {
    observer_ = std::move(observer);
  }
  // Stat or Lstat of `path`, with the permissions on the way checked.
  int Look(const std::string& path, bool follow, HostStat* stat) const;

  // The bytes of a regular file (links followed); nullopt when there is none.
  std::optional<std::string> Contents(const std::string& path) const;
  // What was written to a data device.
  std::optional<std::string> DeviceOutput(const std::string& path) const;
  // Whether the name exists (a dangling link counts).
  bool Exists(const std::string& path) const;
  // The strongest lock any open file description holds on the file (links
  // followed); nullopt for none.
  std::optional<HostLock> LockOn(const std::string& path) const;
  // The extended attributes of the entry (links followed), all of them.
  std::map<std::string, std::string> Attributes(const std::string& path) const;

  // The most bytes that regular files may hold together; a write past it
  // writes what fits and answers `error`.
  void SetCapacity(std::size_t bytes, int error = ENOSPC);
  std::size_t BytesStored() const;

  // Descriptors open now.
  std::size_t OpenDescriptors() const;

  int GetWorkingDirectory(std::string* path) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int Stat(const std::string& path, HostStat* stat) override;
  int Lstat(const std::string& path, HostStat* stat) override;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override;
  // ListDirectory's names alone, for tests that look at what a run left.
  int ListNames(const std::string& path, std::vector<std::string>* names);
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
  int Fsync(int fd) override;
  int Close(int fd) override;
  int SetFileMode(int fd, std::uint32_t permissions) override;
  int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  int TestLock(int fd) override;
  int Duplicate(int fd, int* copy) override;
  int ListAttributes(int fd, std::vector<std::string>* names) override;
  int GetAttribute(int fd, const std::string& name, std::string* value) override;
  int SetAttribute(int fd, const std::string& name, const std::string& value) override;
  int RemoveAttribute(int fd, const std::string& name) override;
  int SyncDirectory(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  bool RenameNeedsTargetReleased() override { return refuse_rename_over_open_; }
  int Unlink(const std::string& path) override;
  int MakeHardLink(const std::string& existing, const std::string& path) override;
  // Counted from 1: the same names in the same order for every tree.
  std::string UniqueSuffix() override;

  // What another process does to the tree, with the host's checks and
  // answers (mkdir, symlink, chmod); no HostFs call, as the program makes
  // none of them.
  int MakeDirectory(const std::string& path, std::uint32_t permissions);
  int MakeSymlink(const std::string& target, const std::string& path);
  int ChangePermissions(const std::string& path, std::uint32_t permissions);

 private:
  struct Node;
  struct Description;
  struct Resolved;

  Resolved Resolve(const std::string& path, bool follow_last) const;
  Node* Parent(const std::string& path, std::string* name, int* error) const;
  Node* NewNode(HostFileType type, std::uint32_t permissions);
  void Touch(Node* node);
  void Unref(Node* node);
  bool Grants(const Node* node, std::uint32_t bits) const;
  Description* Find(int fd);
  // Whether the process may set or remove the attribute `name` of `node`:
  // 0, or the errno the host answers.
  int MayChangeAttribute(const Node* node, const std::string& name) const;
  void StatOf(const Node* node, HostStat* stat) const;
  // Tells the observer of a change (only a directory's are told).
  void Changed(Change::Kind kind, const Node* node, const std::string& name = {});
  void RemovedTree(const Node* node);

  std::vector<std::unique_ptr<Node>> nodes_;
  Node* root_;
  std::string cwd_ = "/";
  // Descriptors to their open file descriptions; a duplicated descriptor
  // shares one.
  std::map<int, std::shared_ptr<Description>> descriptions_;
  int next_fd_ = 3;
  std::uint64_t next_description_ = 1;
  // The next time on the clock, cut to the tick.
  std::int64_t NextTime();
  std::int64_t clock_ = 1;
  std::int64_t tick_ = 1;
  std::int64_t wall_shift_ = 0;
  std::optional<HostStampStep> step_;
  bool frozen_ = false;
  bool privileged_ = false;
  bool refuse_rename_over_open_ = false;
  std::function<void(const Change&)> observer_;
  std::optional<std::size_t> capacity_;
  int capacity_error_ = ENOSPC;
  std::uint64_t suffixes_ = 0;
};

}  // namespace veskaro
