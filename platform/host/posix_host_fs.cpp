#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>

#include "platform/host/posix_host_fs.h"

#include "platform/host/mount_table.h"

namespace veskaro {

namespace {

HostFileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return HostFileType::kRegular;
  if (S_ISDIR(mode)) return HostFileType::kDirectory;
  if (S_ISLNK(mode)) return HostFileType::kSymlink;
  if (S_ISCHR(mode)) return HostFileType::kCharacterDevice;
  return HostFileType::kOther;
}

void Fill(const struct stat& s, HostStat* out) {
  out->type = TypeOf(s.st_mode);
  out->permissions = static_cast<std::uint32_t>(s.st_mode & 07777);
  out->device = static_cast<std::uint64_t>(s.st_dev);
  out->inode = static_cast<std::uint64_t>(s.st_ino);
  out->links = static_cast<std::uint64_t>(s.st_nlink);
  out->owner = static_cast<std::uint32_t>(s.st_uid);
  out->group = static_cast<std::uint32_t>(s.st_gid);
  out->size = static_cast<std::uint64_t>(s.st_size);
  out->mtime_ns = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  out->ctime_ns = static_cast<std::int64_t>(s.st_ctim.tv_sec) * 1000000000 + s.st_ctim.tv_nsec;
}

// Closes a descriptor held in an int.
struct FdCloser {
  void operator()(const int* fd) const { ::close(*fd); }
};

// Makes a call that failed with EINTR again: the host was interrupted
// before it did anything (a signal on a slow or network file system), and
// that is no answer. 0 on success, else the errno of the failure.
template <typename Call>
int Retried(Call call) {
  for (;;) {
    if (call() != -1) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

PosixHostFs::PosixHostFs() : open_answers_search_(::getauxval(AT_SECURE) == 0) { ::signal(SIGXFSZ, SIG_IGN); }

int PosixHostFs::GetWorkingDirectory(std::string* path) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      *path = buffer;
      return 0;
    }
    if (errno == ERANGE) {
      buffer.resize(buffer.size() * 2);
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

int PosixHostFs::RealPath(const std::string& path, std::string* resolved) {
  for (;;) {
    std::unique_ptr<char, decltype(&::free)> r(::realpath(path.c_str(), nullptr), &::free);
    if (r) {
      *resolved = r.get();
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int PosixHostFs::Stat(const std::string& path, HostStat* stat) {
  struct stat s{};
  if (int err = Retried([&] { return ::stat(path.c_str(), &s); }); err != 0) return err;
  Fill(s, stat);
  return 0;
}

int PosixHostFs::Lstat(const std::string& path, HostStat* stat) {
  struct stat s{};
  if (int err = Retried([&] { return ::lstat(path.c_str(), &s); }); err != 0) return err;
  Fill(s, stat);
  return 0;
}

namespace {

HostFileType TypeOfEntry(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return HostFileType::kRegular;
    case DT_DIR: return HostFileType::kDirectory;
    case DT_LNK: return HostFileType::kSymlink;
    case DT_CHR: return HostFileType::kCharacterDevice;
    default: return HostFileType::kOther;   // DT_UNKNOWN among them
  }
}

}  // namespace

namespace {

// `path` with "/." after it, in `buffer` when it fits, else in `spill`.
const char* ThroughItself(const std::string& path, std::array<char, 1024>* buffer, std::string* spill) {
  if (path.size() + 3 <= buffer->size()) {
    std::memcpy(buffer->data(), path.data(), path.size());
    std::memcpy(buffer->data() + path.size(), "/.", 3);
    return buffer->data();
  }
  *spill = path + "/.";
  return spill->c_str();
}

}  // namespace

StampClockReading PosixHostFs::ReadStampClock() {
  // The coarse clocks are read from memory the kernel shares (no system
  // call), and the stamps are the coarse wall clock's own readings, so no
  // tick between the two can make a reading later than a stamp made
  // after it.
  const auto ns = [](clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  const std::int64_t before = ns(CLOCK_MONOTONIC_COARSE);
  const std::int64_t wall = ns(CLOCK_REALTIME_COARSE);
  const std::int64_t after = ns(CLOCK_MONOTONIC_COARSE);
  return StampClockReading{wall, wall - after, wall - before};
}

int PosixHostFs::StampStep(const std::string& path, HostStampStep* step) {
  *step = HostStampStep{};
  struct statfs s{};
  if (const int err = Retried([&] { return ::statfs(path.c_str(), &s); }); err != 0) return err;
  *step = StampStepOfFileSystem(static_cast<std::uint32_t>(s.f_type));
  return 0;
}

int PosixHostFs::ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                               bool* searchable) {
  *searchable = false;
  // Opened as "path/.", the directory is read only if it may be searched
  // too: the lookup of "." in it needs that. Where that open is refused
  // for want of a permission (or the longer path is too long), the
  // directory itself is opened, and the answer tells nothing of search.
  // The descriptor is read with getdents64 itself: the directory stream of
  // the C library would ask for the descriptor's stat once more.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = -1;
  int err = EACCES;
  if (open_answers_search_) {
    std::array<char, 1024> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by ThroughItself
    std::string spill;
    const char* through = ThroughItself(path, &buffer, &spill);
    err = Retried([&] { return fd = ::open(through, kFlags); });
    *searchable = err == 0;
    if (err != 0 && err != EACCES && err != EPERM && err != ENAMETOOLONG) return err;
  }
  if (err != 0) {
    if ((err = Retried([&] { return fd = ::open(path.c_str(), kFlags); })) != 0) return err;
  }
  const std::unique_ptr<int, FdCloser> closer(&fd);
  if (stamp != nullptr) {
    struct stat s{};
    if ((err = Retried([&] { return ::fstat(fd, &s); })) != 0) return err;
    Fill(s, stamp);
  }
  entries->clear();
  // As much as the C library's stream reads at once, and from the heap as
  // its buffer is (off the stack of whichever thread lists).
  constexpr std::size_t kBufferSize = std::size_t{32} * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  // Read until a read comes back empty: one with room to spare is no end.
  // The kernel ends a read early, after its first name, while a signal is
  // pending, and the completion ring's kernel work raises the same flag
  // whenever a notice or a mount change is to be posted.
  for (;;) {
    ssize_t got = -1;
    // An interrupted read leaves the descriptor's position where it was.
    if ((err = Retried([&] { return got = ::getdents64(fd, buffer.get(), kBufferSize); })) != 0) return err;
    if (got == 0) return 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 entry;  // NOLINT(cppcoreguidelines-pro-type-member-init): its head is copied below
      std::memcpy(&entry, buffer.get() + at, offsetof(dirent64, d_name));
      const char* n = buffer.get() + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      entries->push_back(HostDirEntry{n, TypeOfEntry(entry.d_type)});
    }
  }
}

int PosixHostFs::CanSearch(const std::string& path) {
  // "/." makes a non-directory fail with ENOTDIR, so one call answers both
  // "is a directory" and "may be searched". The probe asks this for
  // every line; a usual path is put together on the stack.
  std::array<char, 1024> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by ThroughItself
  std::string spill;
  const char* name = ThroughItself(path, &buffer, &spill);
  return Retried([name] { return ::access(name, X_OK); });
}

int PosixHostFs::Open(const std::string& path, unsigned flags, int* fd) {
  int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const bool read = (flags & host_open::kRead) != 0;
  const bool write = (flags & host_open::kWrite) != 0;
  oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (flags & host_open::kCreateExclusive) oflags |= O_CREAT | O_EXCL;
  if (flags & host_open::kNoFollow) oflags |= O_NOFOLLOW;
  int f;
  do {
    f = ::open(path.c_str(), oflags, (flags & host_open::kOwnerOnly) ? 0600 : 0666);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  // Non-blocking only for the open itself: reads and writes wait as usual.
  // The status flags are the ones just asked for (F_SETFL changes only
  // O_NONBLOCK among them), so they need not be read back first.
  ::fcntl(f, F_SETFL, oflags & ~O_NONBLOCK);
  *fd = f;
  return 0;
}

int PosixHostFs::Read(int fd, void* buffer, std::size_t size, std::size_t* got) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *got = 0;
    return errno;
  }
  *got = static_cast<std::size_t>(n);
  return 0;
}

int PosixHostFs::Write(int fd, const void* bytes, std::size_t size, std::size_t* put) {
  const char* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *put = done;
      return errno;
    }
    if (n == 0) {
      *put = done;
      return ENOSPC;
    }
    done += static_cast<std::size_t>(n);
  }
  *put = done;
  return 0;
}

int PosixHostFs::Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) {
  int whence = from == HostSeek::kStart ? SEEK_SET : from == HostSeek::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = -1;
  if (int err = Retried([&] { return r = ::lseek(fd, static_cast<off_t>(offset), whence); }); err != 0) {
    return err;
  }
  *position = static_cast<std::int64_t>(r);
  return 0;
}

int PosixHostFs::Truncate(int fd, std::uint64_t length) {
  return Retried([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int PosixHostFs::Fstat(int fd, HostStat* stat) {
  struct stat s{};
  if (int err = Retried([&] { return ::fstat(fd, &s); }); err != 0) return err;
  Fill(s, stat);
  return 0;
}

namespace {

// A whole-file record lock of the open file description (or, with
// F_OFD_GETLK, the first lock of another that would conflict with it).
struct flock WholeFile(short type) {
  struct flock record {};
  record.l_type = type;
  record.l_whence = SEEK_SET;
  record.l_start = 0;
  record.l_len = 0;   // to the end, however the file grows
  record.l_pid = 0;   // required of open-file-description locks
  return record;
}

int Flock(int fd, int operation) {
  const int err = Retried([&] { return ::flock(fd, operation | LOCK_NB); });
  return err == EAGAIN ? EWOULDBLOCK : err;
}

}  // namespace

int PosixHostFs::Lock(int fd, HostLock kind) {
  const bool exclusive = kind == HostLock::kExclusive;
  // The record lock first: it converts atomically, so a refused
  // conversion leaves it as it was.
  struct flock record = WholeFile(exclusive ? F_WRLCK : F_RDLCK);
  const int err = Retried([&] { return ::fcntl(fd, F_OFD_SETLK, &record); });
  // A conflicting lock is EAGAIN, or EACCES on some systems.
  if (err == EAGAIN || err == EACCES) return EWOULDBLOCK;
  if (err != 0) return err;
  return Flock(fd, exclusive ? LOCK_EX : LOCK_SH);
}

int PosixHostFs::TestLock(int fd) {
  // Asking needs no write access, where taking a record write lock would.
  struct flock record = WholeFile(F_WRLCK);
  if (int err = Retried([&] { return ::fcntl(fd, F_OFD_GETLK, &record); })) return err;
  if (record.l_type != F_UNLCK) return EWOULDBLOCK;
  if (int err = Flock(fd, LOCK_EX)) return err;
  return Flock(fd, LOCK_UN);
}

int PosixHostFs::Duplicate(int fd, int* copy) {
  const int f = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (f < 0) return errno;
  *copy = f;
  return 0;
}

int PosixHostFs::Fsync(int fd) {
  return Retried([fd] { return ::fsync(fd); });
}

int PosixHostFs::Close(int fd) {
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : errno);
}

int PosixHostFs::SetFileMode(int fd, std::uint32_t permissions) {
  return Retried([&] { return ::fchmod(fd, static_cast<mode_t>(permissions & 07777)); });
}

int PosixHostFs::SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  return Retried([&] { return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)); });
}

namespace {

// Calls `call(buffer, size)` (a list or get of extended attributes) until
// the buffer holds its whole answer: a value may grow between the call
// that asks for its size and the one that reads it, and either may be
// interrupted.
template <typename Call>
int ReadSized(std::string* out, Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return errno;
    out->assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return 0;
    const ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE && errno != EINTR) return errno;
  }
}

}  // namespace

int PosixHostFs::ListAttributes(int fd, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  const int err =
      ReadSized(&list, [fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); });
  // A file system without extended attributes has none to list.
  if (err == ENOTSUP) return 0;
  if (err != 0) return err;
  for (std::size_t i = 0; i < list.size();) {
    const std::size_t end = list.find('\0', i);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > i) names->push_back(list.substr(i, stop - i));
    i = stop + 1;
  }
  return 0;
}

int PosixHostFs::GetAttribute(int fd, const std::string& name, std::string* value) {
  return ReadSized(value, [fd, &name](char* buffer, std::size_t size) {
    return ::fgetxattr(fd, name.c_str(), buffer, size);
  });
}

int PosixHostFs::SetAttribute(int fd, const std::string& name, const std::string& value) {
  return Retried([&] { return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); });
}

int PosixHostFs::RemoveAttribute(int fd, const std::string& name) {
  return Retried([&] { return ::fremovexattr(fd, name.c_str()); });
}

int PosixHostFs::SyncDirectory(const std::string& path) {
  int d = -1;
  if (int err = Retried([&] { return d = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
      err != 0) {
    return err;
  }
  int err = Fsync(d);
  ::close(d);
  // Some file systems cannot sync a directory; that is no failure.
  return err == EINVAL ? 0 : err;
}

int PosixHostFs::Rename(const std::string& from, const std::string& to) {
  return Retried([&] { return ::rename(from.c_str(), to.c_str()); });
}

int PosixHostFs::Unlink(const std::string& path) {
  return Retried([&] { return ::unlink(path.c_str()); });
}

int PosixHostFs::MakeHardLink(const std::string& existing, const std::string& path) {
  return Retried([&] { return ::link(existing.c_str(), path.c_str()); });
}

std::string PosixHostFs::UniqueSuffix() {
  // The kernel's random bytes; where it has none to give without waiting
  // (early in boot) or refuses the call, a generator seeded once from the
  // clock and the process id, which still differs between processes.
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::mt19937_64 fallback{static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32)};
    bits = fallback();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < kUniqueSuffixLength; ++i, bits >>= 4) out += kDigits[bits & 0xF];
  return out;
}

}  // namespace veskaro
