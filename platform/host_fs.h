// The host file system as the DOS view needs it: a thin POSIX-like layer
// that speaks host paths and answers with errno values (0 is success).
//
// PosixHostFs (host/posix_host_fs.h) is the real file system; the test
// support's MemoryHostFs is an in-memory tree. Both pass the same contract
// tests. HostFsWrapper (host_fs_wrapper.h) forwards every call to another
// HostFs, the base of the tests' decorators (faults, a call log) over
// either. Nothing above
// platform/ sees a host path; DosView turns DOS names into them. Another
// host plugs in here: one more HostFs, and the DOS view runs over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veskaro {

enum class HostFileType { kRegular, kDirectory, kSymlink, kCharacterDevice, kOther };

// A name in a directory with its type as the directory gives it (d_type),
// without following a link: kOther where the directory does not tell, and
// for the kinds no caller tells apart (FIFOs, sockets, block devices).
struct HostDirEntry {
  std::string name;
  HostFileType type = HostFileType::kOther;
};

struct HostStat {
  HostFileType type = HostFileType::kOther;
  std::uint32_t permissions = 0;     // the rwx bits (07777)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint32_t owner = 0;           // user and group ids
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// A reading of the clock the host stamps changes with: a modification or
// change time given to a change made after the reading is never earlier
// than it (docs/PLATFORM_NOTES.md says which clock that is on Linux). The
// wall clock can be set back; the bounds
// of how far it stood ahead of a clock that is never set (they differ only
// by the time between the two readings) fall when it is.
struct StampClockReading {
  std::int64_t wall_ns = 0;
  std::int64_t ahead_low_ns = 0;
  std::int64_t ahead_high_ns = 0;
};

// How coarse the stamps of a file system may be. `coarsest_ns` 0: not
// known (another machine, a server or an unknown kind of file system makes
// them, or an attribute cache may hold them back): no stamp there tells
// that nothing changed. Else every change that completes after a reading
// `r` of the stamp clock, while the clock is not set back, gives what it
// changes modification and change times later than r.wall_ns -
// coarsest_ns. `divides_second`: the stamps are the clock cut down to a
// whole multiple of one step that divides a second, so that a stamp's own
// digits bound the step too (a stamp with a nanosecond part of 5 was cut
// by a step of 1 or 5 ns).
struct HostStampStep {
  std::int64_t coarsest_ns = 0;
  bool divides_second = false;
};

// Flags of HostFs::Open: kRead, kWrite, or both for reading and writing.
namespace host_open {
inline constexpr unsigned kRead = 1u << 0;
inline constexpr unsigned kWrite = 1u << 1;
// Creates the file (permissions 0666 less the umask); EEXIST when the name
// is taken, also by a dangling symbolic link.
inline constexpr unsigned kCreateExclusive = 1u << 2;
// ELOOP when the last component is a symbolic link.
inline constexpr unsigned kNoFollow = 1u << 3;
// With kCreateExclusive: permissions 0600 less the umask, so that no other
// user can open the file while it is made.
inline constexpr unsigned kOwnerOnly = 1u << 4;
}  // namespace host_open

enum class HostLock { kShared, kExclusive };
enum class HostSeek { kStart, kCurrent, kEnd };

// Host paths, in every call below, are absolute and '/'-separated, "/" the
// top of the tree, no trailing slash but on "/" (JoinHostPath,
// dos/host_path.h, puts them together). A host whose own paths are
// otherwise (drive letters, backslashes) maps them within its own calls,
// and HostPathOf turns a path as a user types it into this form.
class HostFs {
 public:
  virtual ~HostFs() = default;

  // The host path that `text`, a path as the user gives it (a drive's
  // variable, a report file's name), names; a relative one is taken from
  // `base`, a host path. Pure: it asks the file system nothing.
  virtual std::string HostPathOf(const std::string& text, const std::string& base) {
    if (!text.empty() && text.front() == '/') return text;
    return base == "/" ? "/" + text : base + "/" + text;
  }
  // The root of drive `drive` (0 for A:) when no variable names one; empty
  // for a letter that is then no drive. On POSIX, C: is "/" and no other
  // letter is a drive.
  virtual std::string DefaultDriveRoot(int drive) { return drive == 2 ? std::string("/") : std::string(); }

  // The process's working directory, an absolute path.
  virtual int GetWorkingDirectory(std::string* path) = 0;
  // The absolute path with every symbolic link and "." / ".." resolved.
  virtual int RealPath(const std::string& path, std::string* resolved) = 0;

  virtual int Stat(const std::string& path, HostStat* stat) = 0;    // follows links
  virtual int Lstat(const std::string& path, HostStat* stat) = 0;   // does not
  // The entries of a directory, without "." and "..", in no particular
  // order, and its stamp: what Stat of it would give, taken before the
  // first name is read, so that a change made while the names are read
  // shows in a later stamp. *stamp is valid only on success; a null stamp
  // asks for none, and the host may then spare the look. *searchable
  // true says that the read itself showed the directory may be searched
  // (CanSearch would answer 0); false tells nothing.
  virtual int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                            bool* searchable) = 0;
  // The stamp clock now. It makes no call that can fail.
  virtual StampClockReading ReadStampClock() = 0;
  // The step of the stamps of the file system that holds `path` (asked
  // once for each file system). On failure *step is not known (0).
  virtual int StampStep(const std::string& path, HostStampStep* step) = 0;
  // 0 when `path` is a directory the process may search (enter); ENOTDIR
  // for anything else that exists. One system call on the host.
  virtual int CanSearch(const std::string& path) = 0;

  // Opens `path`; *fd is valid only on success. Never blocks in the open
  // itself (a FIFO without a peer does not hang) and never makes a
  // terminal the controlling one.
  virtual int Open(const std::string& path, unsigned flags, int* fd) = 0;
  // Up to `size` bytes at the file position; *got 0 at the end.
  virtual int Read(int fd, void* buffer, std::size_t size, std::size_t* got) = 0;
  // Writes all `size` bytes unless the host stops it: then *put is what
  // was written before the error that is returned (ENOSPC, EDQUOT, EFBIG
  // for a full disk or a file size limit).
  virtual int Write(int fd, const void* bytes, std::size_t size, std::size_t* put) = 0;
  virtual int Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) = 0;
  virtual int Truncate(int fd, std::uint64_t length) = 0;
  virtual int Fstat(int fd, HostStat* stat) = 0;
  // A whole-file advisory lock, without waiting, taken twice over: as a
  // flock and as an open-file-description record lock (F_OFD_SETLK), so
  // that programs using either kind are seen and see it. EWOULDBLOCK when another open file description holds
  // a conflicting lock of either kind. A description that holds a lock
  // may take the other kind instead (convert); a conversion refused may
  // leave the description without its flock. A shared lock needs the
  // descriptor open for reading, an exclusive one open for writing
  // (EBADF otherwise), as record locks do. The locks belong to the open
  // file description: they go when its last descriptor is closed.
  virtual int Lock(int fd, HostLock kind) = 0;
  // Whether another open file description holds a lock of either kind on
  // the file: 0 when none does, EWOULDBLOCK when one does. Needs no write
  // access and leaves no lock behind (a flock this description held is
  // released).
  virtual int TestLock(int fd) = 0;
  // A second descriptor for the same open file description (its locks and
  // file position are shared; the description lives until both are
  // closed).
  virtual int Duplicate(int fd, int* copy) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  // The permission bits (07777) and the owner of an open file (fchmod,
  // fchown): through the descriptor, so that no name can be swapped under
  // them. Changing the owner takes privileges; EPERM without them.
  virtual int SetFileMode(int fd, std::uint32_t permissions) = 0;
  virtual int SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  // The extended attributes of an open file (POSIX ACLs among them, as
  // system.posix_acl_access), through the descriptor. ListAttributes gives
  // the names the process may see, none on a file system without
  // extended attributes; GetAttribute answers ENODATA for a name the file
  // lacks; setting or removing a name takes the permissions the host asks
  // for it (EPERM for security.* and trusted.* without privileges; ENOTSUP
  // for a name the file system takes no attribute of that kind for).
  virtual int ListAttributes(int fd, std::vector<std::string>* names) = 0;
  virtual int GetAttribute(int fd, const std::string& name, std::string* value) = 0;
  virtual int SetAttribute(int fd, const std::string& name, const std::string& value) = 0;
  virtual int RemoveAttribute(int fd, const std::string& name) = 0;

  // Makes the directory's entries durable (after a rename, say).
  virtual int SyncDirectory(const std::string& path) = 0;
  // Replaces `to` atomically when it exists. Where
  // RenameNeedsTargetReleased() says so, EACCES while this process still
  // has `to` open.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Whether a file this process holds open (and locks) cannot be renamed
  // over. Windows refuses to replace a file that has an open handle, and a
  // file's LockFileEx locks go with its handle: a caller that replaces a
  // file it holds closes its own descriptors of it at the last moment,
  // just before the rename, and the file is without the caller's lock
  // from that close to the rename. That window is two calls wide: one
  // look at the name (it must still lead to the file as it was under the
  // lock: identity, size and times), then the rename. A POSIX host
  // renames over a held file: no window, the lock is kept across the
  // rename.
  virtual bool RenameNeedsTargetReleased() { return false; }
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeHardLink(const std::string& existing, const std::string& path) = 0;
  // A string of kUniqueSuffixLength lowercase hexadecimal digits for a name
  // that should be taken by no one else (a staging file's), drawn afresh at
  // each call; it makes no call that can fail. A name it gives may still
  // be taken: the caller makes it exclusively and draws again.
  virtual std::string UniqueSuffix() = 0;
  static constexpr std::size_t kUniqueSuffixLength = 12;
};

}  // namespace veskaro
