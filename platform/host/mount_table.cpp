#include "platform/host/mount_table.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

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

}  // namespace

// The path without its trailing slashes ("/" stays "/").
std::string Trimmed(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

std::span<const UnseenFileSystem> FileSystemsWithoutNotices() { return kUnseen; }

bool NoticesSeeFileSystem(std::uint32_t magic) {
  return std::none_of(std::begin(kUnseen), std::end(kUnseen),
                      [magic](const UnseenFileSystem& u) { return u.magic == magic; });
}

HostStampStep StampStepOfFileSystem(std::uint32_t magic) {
  for (const StampedFileSystem& known : kStamped) {
    if (known.magic != magic) continue;
    // (An overlay is the one kind in both tables: see kStamped.)
    if (magic != OVERLAYFS_SUPER_MAGIC && !NoticesSeeFileSystem(magic)) return {};
    return HostStampStep{known.coarsest_ns, known.divides_second};
  }
  return {};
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

// Whether every directory under one mount has the file system id statfs
// gives for any of them: not so on btrfs, where each subvolume (which
// need not be a mount of its own) has an id of its own.
bool OneIdPerMount(std::uint32_t magic) { return magic != BTRFS_SUPER_MAGIC; }

std::unique_ptr<MountTable> MountTable::Open(int* error) {
  int mountinfo = -1;
  for (;;) {
    mountinfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountinfo >= 0 || errno != EINTR) break;
  }
  if (mountinfo < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<MountTable>(new MountTable(mountinfo));
}

MountTable::~MountTable() { ::close(mountinfo_); }

int MountTable::Read() {
  std::string text;
  std::array<char, std::size_t{16} * 1024> chunk{};
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(mountinfo_, chunk.data(), chunk.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      known_ = false;
      return errno;
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  const std::vector<std::string> points = MountPointsOf(text);
  // A mount id may be given again once its mount is gone.
  file_systems_.clear();
  mount_points_ = std::unordered_set<std::string>(points.begin(), points.end());
  known_ = true;
  return 0;
}

bool MountTable::IsMountPoint(const std::string& path) const {
  if (!known_ || path.empty() || path[0] != '/') return true;
  return mount_points_.count(Trimmed(path)) != 0;
}

int MountTable::FileSystemOf(const std::string& path, const int* mount_id, FileSystem* fs) {
  if (mount_id != nullptr) {
    const auto known = file_systems_.find(*mount_id);
    if (known != file_systems_.end()) {
      *fs = known->second;
      return 0;
    }
  }
  struct statfs s {};
  for (;;) {
    if (::statfs(path.c_str(), &s) == 0) break;
    if (errno != EINTR) return errno;
  }
  const auto magic = static_cast<std::uint32_t>(s.f_type);
  fs->seen = NoticesSeeFileSystem(magic);
  static_assert(sizeof s.f_fsid == sizeof fs->fsid);
  std::memcpy(fs->fsid.data(), &s.f_fsid, sizeof fs->fsid);
  if (mount_id != nullptr && OneIdPerMount(magic)) file_systems_[*mount_id] = *fs;
  return 0;
}

}  // namespace veskaro
