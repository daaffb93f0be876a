#include "platform/host/inotify_notices.h"

#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace veskaro {

namespace {

// File systems on which a change need not pass through this kernel's VFS
// (another machine, a user-space server, a cluster node, the layer under
// an overlay), or whose entries the kernel itself makes and removes (proc
// and its kin): inotify reports only what this kernel's VFS does, so a
// listing read there could not be kept fresh by notices.
constexpr UnseenFileSystem kUnseen[] = {
    {NFS_SUPER_MAGIC, "nfs"},
    {SMB_SUPER_MAGIC, "smbfs"},
    {CIFS_SUPER_MAGIC, "cifs"},
    {SMB2_SUPER_MAGIC, "smb3"},
    {NCP_SUPER_MAGIC, "ncpfs"},
    {FUSE_SUPER_MAGIC, "fuse, fuseblk, virtiofs"},
    {V9FS_MAGIC, "9p"},
    {CEPH_SUPER_MAGIC, "ceph"},
    {AFS_SUPER_MAGIC, "afs"},
    {AFS_FS_MAGIC, "kafs"},
    {CODA_SUPER_MAGIC, "coda"},
    {OVERLAYFS_SUPER_MAGIC, "overlay"},
    {0x61756673, "aufs"},
    {ECRYPTFS_SUPER_MAGIC, "ecryptfs"},
    {0x0BD00BD0, "lustre"},
    {0x01161970, "gfs2"},
    {OCFS2_SUPER_MAGIC, "ocfs2"},
    {0x47504653, "gpfs"},
    {0x19830326, "beegfs"},
    {0x20030528, "orangefs"},
    {0xAAD7AAEA, "panfs"},
    {0x786F4256, "vboxsf"},
    {0xBACBACBC, "vmhgfs"},
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {0x62656570, "configfs"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstore"},
    {BPF_FS_MAGIC, "bpf"},
    {XENFS_SUPER_MAGIC, "xenfs"},
};

// The local kinds of file system whose stamps this kernel makes from its
// coarse wall clock, and the coarsest step each may cut them to. A kind
// that cuts them to a step dividing a second (timestamp_truncate) may keep
// whole seconds only (ext2 to ext4 with small inodes, an older format):
// its coarsest is a second, and a stamp's own digits tell when it keeps
// finer ones. FAT keeps modification times to two seconds, cut its own way.
struct StampedFileSystem {
  std::int64_t coarsest_ns;
  std::uint32_t magic;
  // Read through the pointer std::find_if gives, which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  bool divides_second;
};
constexpr std::int64_t kSecond = 1000000000;
constexpr StampedFileSystem kStamped[] = {
    {kSecond, EXT4_SUPER_MAGIC, true},     // ext2, ext3, ext4
    {kSecond, XFS_SUPER_MAGIC, true},
    {kSecond, BTRFS_SUPER_MAGIC, true},
    {kSecond, TMPFS_MAGIC, true},
    {kSecond, RAMFS_MAGIC, true},
    {kSecond, F2FS_SUPER_MAGIC, true},
    {kSecond, 0x3153464a, true},           // jfs
    {kSecond, REISERFS_SUPER_MAGIC, true},
    {kSecond, NILFS_SUPER_MAGIC, true},
    {kSecond, 0xca451a4e, true},           // bcachefs
    {kSecond, 0x2fc12fc1, true},           // zfs
    {kSecond, 0x5346544e, true},           // ntfs3
    {kSecond, EXFAT_SUPER_MAGIC, true},
    {kSecond, 0x482b, true},               // hfsplus
    {kSecond, UDF_SUPER_MAGIC, true},
    {kSecond, MINIX_SUPER_MAGIC, true},
    {kSecond, MINIX_SUPER_MAGIC2, true},
    {kSecond, MINIX2_SUPER_MAGIC, true},
    {kSecond, MINIX2_SUPER_MAGIC2, true},
    {kSecond, MINIX3_SUPER_MAGIC, true},
    // An overlay's directory shows its upper directory's stamps, made by
    // this kernel (a change below it, behind the overlay's back, is one
    // the kernel leaves undefined); the upper layer needs extended
    // attributes, which FAT lacks.
    {kSecond, OVERLAYFS_SUPER_MAGIC, true},
    {2 * kSecond, MSDOS_SUPER_MAGIC, false},   // vfat, msdos
};

// What an inotify watch reports: names coming and going, the directory
// itself going, and attribute changes (the directory's own; its children's
// come too, unasked for, and are drained). IN_EXCL_UNLINK keeps names
// already unlinked but still open from reporting; IN_ONLYDIR with
// IN_DONT_FOLLOW makes a symbolic link or a file a refusal instead of a
// watch. IN_ATTRIB on a directory makes the kernel flag each of its cached
// children (a walk of every dentry it holds for it, negative ones too), so
// inotify is the way only where a fanotify mark cannot be had.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_EXCL_UNLINK |
                                     IN_ONLYDIR | IN_DONT_FOLLOW;

// What a fanotify mark reports: the same, the directory's own attributes
// alone. Without FAN_EVENT_ON_CHILD the kernel has nothing to flag on the
// children, so adding the mark walks none of them (an inotify watch on the
// same directory would: its marks always ask for children's events, and
// the kernel joins the masks of every mark on a directory).
constexpr std::uint64_t kMarkMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE_SELF |
                                    FAN_MOVE_SELF | FAN_ATTRIB | FAN_ONDIR;
constexpr unsigned kMarkFlags = FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW;

// Watches made by fanotify marks are numbered from here, above every
// inotify watch descriptor.
constexpr std::uint64_t kFirstMark = std::uint64_t{1} << 32;

// The ring's polls, by user data.
constexpr std::uint64_t kInotifyPoll = 1;
constexpr std::uint64_t kMountsPoll = 2;
constexpr std::uint64_t kFanotifyPoll = 3;

// Completions the ring holds between two Takes. A flood of inotify events
// posts about one a wakeup; when the ring is full the kernel ends the
// multishot poll, and Take arms it again.
constexpr unsigned kRingSlots = 64;

// Room for many events per read; one event with the longest name fits.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
static_assert(kBufferSize >= sizeof(inotify_event) + NAME_MAX + 1);
static_assert(kBufferSize >= FAN_EVENT_METADATA_LEN + sizeof(fanotify_event_info_fid) + sizeof(file_handle) +
                                 MAX_HANDLE_SZ + NAME_MAX + 1);

template <typename Call>
int Retried(Call call) {
  for (;;) {
    if (call() != -1) return 0;
    if (errno != EINTR) return errno;
  }
}

// The path without its trailing slashes ("/" stays "/").
std::string Trimmed(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

std::string Unescaped(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1];
      const char b = field[i + 2];
      const char c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// What names one directory to fanotify: its file system's id and its file
// handle, as bytes.
// statfs and fanotify give the same two words.
constexpr std::size_t kFsidSize = sizeof(__kernel_fsid_t);
static_assert(sizeof(__fsid_t) == kFsidSize);

std::string HandleKey(const void* fsid, int type, const unsigned char* bytes, std::size_t size) {
  std::string key(kFsidSize + sizeof type + size, '\0');
  std::memcpy(key.data(), fsid, kFsidSize);
  std::memcpy(key.data() + kFsidSize, &type, sizeof type);
  std::memcpy(key.data() + kFsidSize + sizeof type, bytes, size);
  return key;
}

// Whether every directory under one mount has the file system id statfs
// gives for any of them: not so on btrfs, where each subvolume (which
// need not be a mount of its own) has an id of its own.
bool OneIdPerMount(std::uint32_t magic) { return magic != BTRFS_SUPER_MAGIC; }

}  // namespace

std::span<const UnseenFileSystem> FileSystemsWithoutNotices() { return kUnseen; }

bool NoticesSeeFileSystem(std::uint32_t magic) {
  return std::none_of(std::begin(kUnseen), std::end(kUnseen),
                      [magic](const UnseenFileSystem& u) { return u.magic == magic; });
}

HostStampStep StampStepOfFileSystem(std::uint32_t magic) {
  const auto* known = std::find_if(std::begin(kStamped), std::end(kStamped),
                                   [magic](const StampedFileSystem& k) { return k.magic == magic; });
  if (known == std::end(kStamped)) return {};
  // (An overlay is the one kind in both tables: see kStamped.)
  if (magic != OVERLAYFS_SUPER_MAGIC && !NoticesSeeFileSystem(magic)) return {};
  return HostStampStep{known->coarsest_ns, known->divides_second};
}

std::vector<std::string> MountPointsOf(const std::string& mountinfo) {
  // A line: mount id, parent id, major:minor, root, mount point, options...
  std::vector<std::string> points;
  std::size_t line = 0;
  while (line < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', line);
    if (end == std::string::npos) end = mountinfo.size();
    std::size_t field = line;
    int index = 0;
    while (field < end && index < 4) {
      const std::size_t space = mountinfo.find(' ', field);
      if (space == std::string::npos || space >= end) {
        field = end;
        break;
      }
      field = space + 1;
      ++index;
    }
    if (index == 4 && field < end) {
      std::size_t stop = mountinfo.find(' ', field);
      if (stop == std::string::npos || stop > end) stop = end;
      if (stop > field) points.push_back(Trimmed(Unescaped(mountinfo.substr(field, stop - field))));
    }
    line = end + 1;
  }
  return points;
}

std::unique_ptr<InotifyNotices> InotifyNotices::Open(int* error) {
  int failure = 0;
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) failure = errno;
  int mountinfo = -1;
  if (failure == 0) {
    failure = Retried([&] { return mountinfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); });
  }
  if (failure != 0) {
    if (inotify >= 0) ::close(inotify);
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  // Without fanotify every directory is watched by inotify, at its cost.
  const int fanotify =
      ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
  std::unique_ptr<InotifyNotices> notices(new InotifyNotices(inotify, mountinfo, fanotify));
  // Without the mount points read once, every answer of IsMountPoint would
  // be a guess.
  failure = notices->ReadMounts();
  if (failure != 0) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  if (!notices->StartRing()) notices->LeaveRing();
  if (error != nullptr) *error = 0;
  return notices;
}

std::unique_ptr<ChangeNotices> MakeHostChangeNotices(int spare_descriptors) {
  std::unique_ptr<InotifyNotices> notices = InotifyNotices::Open();
  if (notices == nullptr || !notices->DescriptorsLeft(spare_descriptors)) return nullptr;
  return notices;
}

bool InotifyNotices::DescriptorsLeft(int count) const {
  std::vector<int> taken;
  taken.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const int fd = ::fcntl(inotify_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  const bool left = static_cast<int>(taken.size()) == std::max(count, 0);
  for (const int fd : taken) ::close(fd);
  return left;
}

InotifyNotices::InotifyNotices(int inotify, int mountinfo, int fanotify)
    : inotify_(inotify), mountinfo_(mountinfo), fanotify_(fanotify), next_mark_(kFirstMark), buffer_(kBufferSize) {}

InotifyNotices::~InotifyNotices() {
  LeaveRing();
  ::close(inotify_);
  ::close(mountinfo_);
  if (fanotify_ >= 0) ::close(fanotify_);
}

bool InotifyNotices::StartRing() {
  ring_ = std::make_unique<io_uring>();
  io_uring_params params{};
  // The completions must be posted by the kernel on its own: no
  // IORING_SETUP_COOP_TASKRUN or DEFER_TASKRUN, which wait for the program
  // to enter the kernel.
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = kRingSlots;
  if (io_uring_queue_init_params(4, ring_.get(), &params) < 0) {
    ring_.reset();
    return false;
  }
  if (!Arm(kInotifyPoll) || !Arm(kMountsPoll) || (fanotify_ >= 0 && !Arm(kFanotifyPoll))) return false;
  // An arm the kernel refuses (a kernel without multishot polls) answers at
  // once, in a completion with an error.
  return DrainRing();
}

void InotifyNotices::LeaveRing() {
  if (!ring_) return;
  // The ring's mapping and descriptor go; its polls end with them.
  io_uring_queue_exit(ring_.get());
  ring_.reset();
  // What the ring's poll of mountinfo saw may not have been taken yet.
  mounts_changed_ = true;
}

bool InotifyNotices::Arm(std::uint64_t which) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (sqe == nullptr) return false;
  if (which == kInotifyPoll) {
    io_uring_prep_poll_multishot(sqe, inotify_, POLLIN);
  } else if (which == kFanotifyPoll) {
    io_uring_prep_poll_multishot(sqe, fanotify_, POLLIN);
  } else {
    io_uring_prep_poll_multishot(sqe, mountinfo_, POLLPRI);
  }
  io_uring_sqe_set_data64(sqe, which);
  for (;;) {
    const int submitted = io_uring_submit(ring_.get());
    if (submitted == 1) return true;
    if (submitted != -EINTR) return false;
  }
}

bool InotifyNotices::DrainRing() {
  bool inotify_ended = false;
  bool mounts_ended = false;
  bool fanotify_ended = false;
  // Each round takes what the ring holds, then what waited in the kernel
  // for room (a full ring ends a multishot poll, and that end may be among
  // them); a kernel that keeps saying more waits is left.
  for (int round = 0;; ++round) {
    if (round == 64) return false;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_cqe* cqe = nullptr;
    bool failed = false;
    io_uring_for_each_cqe(ring_.get(), head, cqe) {
      ++seen;
      const std::uint64_t which = io_uring_cqe_get_data64(cqe);
      const bool mounts = which == kMountsPoll;
      if (cqe->res < 0) failed = true;
      if (mounts && cqe->res > 0 && (cqe->res & (POLLPRI | POLLERR)) != 0) mounts_changed_ = true;
      if ((cqe->flags & IORING_CQE_F_MORE) == 0) {
        (mounts ? mounts_ended : which == kFanotifyPoll ? fanotify_ended : inotify_ended) = true;
      }
    }
    io_uring_cq_advance(ring_.get(), seen);
    if (failed) return false;
    if (!io_uring_cq_has_overflow(ring_.get())) break;
    const int got = io_uring_get_events(ring_.get());
    if (got < 0 && got != -EINTR && got != -EBUSY) return false;
  }
  return (!inotify_ended || Arm(kInotifyPoll)) && (!mounts_ended || Arm(kMountsPoll)) &&
         (!fanotify_ended || Arm(kFanotifyPoll));
}

int InotifyNotices::HandleOf(const std::string& path, DirectoryHandle* handle) {
  static_assert(sizeof handle->storage == sizeof(file_handle) + MAX_HANDLE_SZ);
  static_assert(alignof(file_handle) <= alignof(DirectoryHandle));
  auto* h = reinterpret_cast<file_handle*>(handle->storage.data());
  h->handle_bytes = MAX_HANDLE_SZ;
  return Retried([&] { return ::name_to_handle_at(AT_FDCWD, path.c_str(), h, &handle->mount_id, 0); });
}

std::string InotifyNotices::KeyOf(const DirectoryHandle& handle, const FileSystem& fs) {
  file_handle h{};
  std::memcpy(&h, handle.storage.data(), sizeof h);
  return HandleKey(fs.fsid.data(), h.handle_type, handle.storage.data() + sizeof(file_handle), h.handle_bytes);
}

bool InotifyNotices::MountsMayHaveChanged() {
  if (mounts_changed_) return true;
  if (ring_) {
    // The completions are looked at, not taken: Take reads them.
    if (io_uring_cq_has_overflow(ring_.get())) return true;
    unsigned head = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(ring_.get(), head, cqe) {
      if (io_uring_cqe_get_data64(cqe) == kMountsPoll) return true;
    }
    return false;
  }
  std::array<pollfd, 1> mounts = {{{mountinfo_, POLLPRI, 0}}};
  const int ready = ::poll(mounts.data(), mounts.size(), 0);
  // A failed poll says nothing: as if they had.
  if (ready < 0) return true;
  // mountinfo's change is told once, to the poll that sees it.
  if ((mounts[0].revents & (POLLPRI | POLLERR)) != 0) mounts_changed_ = true;
  return mounts_changed_;
}

int InotifyNotices::FileSystemOf(const std::string& path, const DirectoryHandle* handle, FileSystem* fs) {
  // What was learnt of the mounts holds only while mountinfo is unchanged
  // since it was read: a change waiting to be taken may be a mount id
  // given again.
  if (handle != nullptr && !file_systems_.empty() && MountsMayHaveChanged()) file_systems_.clear();
  if (handle != nullptr) {
    const auto known = file_systems_.find(handle->mount_id);
    if (known != file_systems_.end()) {
      *fs = known->second;
      return 0;
    }
  }
  struct statfs s {};
  if (const int error = Retried([&] { return ::statfs(path.c_str(), &s); }); error != 0) return error;
  const auto magic = static_cast<std::uint32_t>(s.f_type);
  fs->seen = NoticesSeeFileSystem(magic);
  static_assert(sizeof s.f_fsid == sizeof fs->fsid);
  std::memcpy(fs->fsid.data(), &s.f_fsid, sizeof fs->fsid);
  if (handle != nullptr && OneIdPerMount(magic)) file_systems_[handle->mount_id] = *fs;
  return 0;
}

int InotifyNotices::Watch(const std::string& path, std::uint64_t* watch) {
  // A symbolic link is refused wherever it points, also when it points
  // nowhere: its handle is its own, and the mark and the watch are told
  // not to follow it.
  const auto link_or = [&path](int error) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode) ? EOPNOTSUPP : error;
  };
  // The handle comes first: it names the mount the path leads to, whose
  // file system is asked once (statfs) and then known while mountinfo is
  // unchanged. The key is learnt before the mark is added: should another
  // directory come under the path between the two, the one marked has a
  // key not known, and its notices are everything; the other way round, a
  // directory known but not marked, a change could be missed. A mount
  // that comes between the handle and the mark (or the watch) is a change
  // of mountinfo: what was learnt of the mounts is not used again until it
  // is read, and the Take that reads it drops everything before it.
  DirectoryHandle handle;
  int error = HandleOf(path, &handle);
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return link_or(error);
  // Without a handle there is no mark either: the file system is asked
  // for this directory alone, and inotify watches it.
  const bool handled = error == 0;
  FileSystem fs;
  error = FileSystemOf(path, handled ? &handle : nullptr, &fs);
  if (error == ENOENT || error == ELOOP) return link_or(error);
  if (error != 0) return error;
  if (!fs.seen) return EOPNOTSUPP;
  if (fanotify_ >= 0 && handled) {
    error = Mark(path, KeyOf(handle, fs), watch);
    if (error == 0) return 0;
    // Not there, or no directory: inotify would say the same. Any other
    // refusal is the mark's alone.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return link_or(error);
  }
  int wd = -1;
  error = Retried([&] { return wd = ::inotify_add_watch(inotify_, path.c_str(), kWatchMask); });
  if (error == ENOTDIR || error == ELOOP) return link_or(error);
  if (error != 0) return error;
  Watched& w = watched_[wd];
  // The same directory under another path is the same descriptor; one
  // dropped by the kernel and not yet unwatched is not given again (the
  // kernel gives descriptors in turn).
  w.removed = false;
  ++w.count;
  *watch = static_cast<std::uint64_t>(wd);
  return 0;
}

int InotifyNotices::Mark(const std::string& path, const std::string& key, std::uint64_t* watch) {
  const int error =
      Retried([&] { return ::fanotify_mark(fanotify_, FAN_MARK_ADD | kMarkFlags, kMarkMask, AT_FDCWD, path.c_str()); });
  if (error != 0) return error;
  // Each Watch marks again, so that a directory that came under the path
  // of a watch still held is marked too.
  const auto [place, added] = marked_.try_emplace(key);
  Marked& m = place->second;
  if (added) {
    m.watch = next_mark_++;
    mark_keys_[m.watch] = &place->first;
  }
  m.removed = false;
  ++m.count;
  m.path = path;
  *watch = m.watch;
  return 0;
}

void InotifyNotices::Unmark(std::uint64_t watch) {
  const auto known = mark_keys_.find(watch);
  if (known == mark_keys_.end()) return;
  const std::string& key = *known->second;
  Marked& m = marked_.find(key)->second;
  if (m.count == 0 || --m.count > 0) return;
  if (m.removed) {
    retiring_.push_back(key);
    return;
  }
  // The mark is removed by path, and only where the path still names the
  // directory marked.
  DirectoryHandle handle;
  FileSystem fs;
  if (HandleOf(m.path, &handle) != 0 || FileSystemOf(m.path, &handle, &fs) != 0) return;
  if (KeyOf(handle, fs) != key) return;
  if (Retried([&] {
        return ::fanotify_mark(fanotify_, FAN_MARK_REMOVE | kMarkFlags, kMarkMask, AT_FDCWD, m.path.c_str());
      }) != 0) {
    return;
  }
  retiring_.push_back(key);
}

bool InotifyNotices::IsMark(std::uint64_t watch) { return watch >= kFirstMark; }

void InotifyNotices::Unwatch(std::uint64_t watch) {
  if (watch >= kFirstMark) {
    Unmark(watch);
    return;
  }
  const auto it = watched_.find(static_cast<int>(watch));
  if (it == watched_.end()) return;
  if (--it->second.count > 0) return;
  if (!it->second.removed) ::inotify_rm_watch(inotify_, it->first);
  watched_.erase(it);
}

bool InotifyNotices::IsMountPoint(const std::string& path) {
  if (!mounts_known_ || path.empty() || path[0] != '/') return true;
  return mount_points_.count(Trimmed(path)) != 0;
}

bool InotifyNotices::Pending() {
  if (ring_) return io_uring_cq_ready(ring_.get()) != 0;
  // A negative descriptor (no fanotify) is passed over.
  std::array<pollfd, 3> fds = {{{inotify_, POLLIN, 0}, {mountinfo_, POLLPRI, 0}, {fanotify_, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), 0);
  // A failed poll says nothing: Take finds out.
  if (ready < 0) return true;
  // mountinfo's change is told once, to the poll that sees it.
  if ((fds[1].revents & (POLLPRI | POLLERR)) != 0) mounts_changed_ = true;
  return ready > 0 || mounts_changed_;
}

int InotifyNotices::Take(std::vector<ChangeNotice>* notices) {
  bool everything = false;
  if (ring_ && !DrainRing()) {
    LeaveRing();
    everything = true;
  }
  if (!ring_) {
    std::array<pollfd, 1> mounts = {{{mountinfo_, POLLPRI, 0}}};
    if (::poll(mounts.data(), mounts.size(), 0) > 0 && (mounts[0].revents & (POLLPRI | POLLERR)) != 0) {
      mounts_changed_ = true;
    }
  }
  int error = ReadEvents(notices);
  if (fanotify_ >= 0) {
    const int mark_error = ReadMarkEvents(notices);
    if (error == 0) error = mark_error;
  }
  if (mounts_changed_ || !mounts_known_) {
    mounts_changed_ = false;
    everything = true;
    const int read_error = ReadMounts();
    if (error == 0) error = read_error;
  }
  if (everything || error != 0) notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}});
  return error;
}

int InotifyNotices::ReadEvents(std::vector<ChangeNotice>* notices) {
  for (;;) {
    ssize_t got = -1;
    const int error = Retried([&] { return got = ::read(inotify_, buffer_.data(), buffer_.size()); });
    if (error == EAGAIN) return 0;
    if (error != 0) return error;
    if (got <= 0) return 0;
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
      inotify_event event{};
      std::memcpy(&event, buffer_.data() + at, sizeof event);
      const char* name_bytes = buffer_.data() + at + sizeof event;
      at += sizeof event + event.len;
      const std::string name(name_bytes, ::strnlen(name_bytes, event.len));
      const auto watch = static_cast<std::uint64_t>(event.wd);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}});
      } else if ((event.mask & IN_IGNORED) != 0) {
        // The kernel dropped the watch (its directory gone or unmounted), or
        // this is the answer to Unwatch's own removal.
        const auto it = watched_.find(event.wd);
        if (it == watched_.end()) continue;
        it->second.removed = true;
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
      } else if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
      } else if (!name.empty() && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEntry, watch, name});
      } else if (name.empty() && (event.mask & IN_ATTRIB) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kAttributes, watch, {}});
      }
      // A child's attributes (IN_ATTRIB with a name) change no listing.
    }
  }
}

int InotifyNotices::ReadMarkEvents(std::vector<ChangeNotice>* notices) {
  const auto everything = [notices] { notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}}); };
  for (;;) {
    ssize_t got = -1;
    const int error = Retried([&] { return got = ::read(fanotify_, buffer_.data(), buffer_.size()); });
    if (error == EAGAIN || (error == 0 && got <= 0)) {
      // Read empty: no notice can name a mark removed before now.
      for (const std::string& key : retiring_) {
        const auto it = marked_.find(key);
        if (it == marked_.end() || it->second.count > 0) continue;
        mark_keys_.erase(it->second.watch);
        marked_.erase(it);
      }
      retiring_.clear();
      return 0;
    }
    if (error != 0) return error;
    const auto end = static_cast<std::size_t>(got);
    std::size_t at = 0;
    while (at + FAN_EVENT_METADATA_LEN <= end) {
      fanotify_event_metadata event{};
      std::memcpy(&event, buffer_.data() + at, sizeof event);
      if (event.vers != FANOTIFY_METADATA_VERSION || event.event_len < FAN_EVENT_METADATA_LEN ||
          at + event.event_len > end) {
        // Not the layout this was built for: what follows cannot be read.
        everything();
        break;
      }
      const std::size_t next = at + event.event_len;
      if ((event.mask & FAN_Q_OVERFLOW) != 0) {
        everything();
        at = next;
        continue;
      }
      // The directory's handle and the name (with "." for the directory
      // itself) follow the metadata.
      Marked* marked = nullptr;
      std::string name;
      for (std::size_t info = at + event.metadata_len; info + sizeof(fanotify_event_info_header) <= next;) {
        fanotify_event_info_header header{};
        std::memcpy(&header, buffer_.data() + info, sizeof header);
        if (header.len < sizeof header || info + header.len > next) break;
        constexpr std::size_t kHandleAt = offsetof(fanotify_event_info_fid, handle);
        file_handle handle{};
        if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME &&
            header.len >= kHandleAt + sizeof handle) {
          std::memcpy(&handle, buffer_.data() + info + kHandleAt, sizeof handle);
          const std::size_t bytes_at = info + kHandleAt + sizeof handle;
          if (bytes_at + handle.handle_bytes <= info + header.len) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + bytes_at);
            const std::string key = HandleKey(buffer_.data() + info + offsetof(fanotify_event_info_fid, fsid),
                                              handle.handle_type, bytes, handle.handle_bytes);
            const auto it = marked_.find(key);
            if (it != marked_.end()) marked = &it->second;
            const char* name_bytes = buffer_.data() + bytes_at + handle.handle_bytes;
            name.assign(name_bytes, ::strnlen(name_bytes, info + header.len - (bytes_at + handle.handle_bytes)));
          }
          break;
        }
        info += header.len;
      }
      at = next;
      if (marked == nullptr) {
        // A directory marked under a key not known (see Mark), or a record
        // this cannot read.
        everything();
        continue;
      }
      const auto watch = marked->watch;
      if (name == ".") {
        if ((event.mask & FAN_DELETE_SELF) != 0) marked->removed = true;
        if ((event.mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) != 0) {
          notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
        } else if ((event.mask & FAN_ATTRIB) != 0) {
          notices->push_back(ChangeNotice{ChangeNotice::Kind::kAttributes, watch, {}});
        }
      } else if (!name.empty() && (event.mask & (FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO)) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEntry, watch, name});
      }
    }
  }
}

int InotifyNotices::ReadMounts() {
  std::string text;
  std::array<char, std::size_t{16} * 1024> chunk{};
  off_t offset = 0;
  for (;;) {
    ssize_t got = -1;
    const int error = Retried([&] { return got = ::pread(mountinfo_, chunk.data(), chunk.size(), offset); });
    if (error != 0) {
      mounts_known_ = false;
      return error;
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  const std::vector<std::string> points = MountPointsOf(text);
  // A mount id may be given again once its mount is gone.
  file_systems_.clear();
  mount_points_ = std::unordered_set<std::string>(points.begin(), points.end());
  mounts_known_ = true;
  return 0;
}

}  // namespace veskaro
