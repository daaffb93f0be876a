// The mounts as /proc/self/mountinfo lists them, and the kinds of file
// system by their statfs magic numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

// A kind of file system whose changes inotify does not see (the change is
// made by another machine, a user-space server, a lower layer or the
// kernel itself), by its statfs magic number.
struct UnseenFileSystem {
  std::uint32_t magic;
  const char* name;
};

// Every kind that LinuxChangeNotices::Watch refuses with EOPNOTSUPP.
std::span<const UnseenFileSystem> FileSystemsWithoutNotices();
// Whether inotify sees the changes on a file system of statfs type `magic`.
bool NoticesSeeFileSystem(std::uint32_t magic);

// How coarse the stamps of a file system of statfs type `magic` may be
// (host_fs.h): known for the local kinds whose stamps this kernel makes
// from its own clock; not known (0) for every kind whose changes the
// notices cannot see either (FileSystemsWithoutNotices: another machine or
// a server stamps them, and an attribute cache may hold them back), but an
// overlay, and for any kind not named.
HostStampStep StampStepOfFileSystem(std::uint32_t magic);

// Mount points as /proc/self/mountinfo lists them, its escapes (\040 for a
// space, \011, \012, \134) undone; lines it cannot read are left out.
std::vector<std::string> MountPointsOf(const std::string& mountinfo);

// The path without its trailing slashes ("/" stays "/").
std::string Trimmed(const std::string& path);

// Whether every directory under one mount has the file system id statfs
// gives for any of them.
bool OneIdPerMount(std::uint32_t magic);

// The mount points of this process's mount namespace, and what was learnt
// of the file system on each mount, over its open /proc/self/mountinfo.
//
// Invariant: what is known of a mount (by its id) was asked since
// mountinfo was last read; every read forgets it, as an id is given again
// once its mount is gone. The caller forgets it too (Forget) when a change
// of mountinfo is signalled and not yet read.
class MountTable {
 public:
  // What is known of a mounted file system: whether the notices see its
  // changes, and its id (statfs's f_fsid).
  struct FileSystem {
    bool seen = false;
    std::array<unsigned char, 8> fsid{};
  };

  // Null, with *error set, when mountinfo cannot be opened.
  static std::unique_ptr<MountTable> Open(int* error);
  ~MountTable();
  MountTable(const MountTable&) = delete;
  MountTable& operator=(const MountTable&) = delete;

  // The descriptor whose POLLPRI tells a change of the mounts.
  int fd() const { return mountinfo_; }
  // Reads mountinfo afresh: the mount points, and nothing known of any
  // mount. On an error the mount points are not known until a read works.
  int Read();
  // Whether the mount points are what mountinfo last said.
  bool known() const { return known_; }
  // Whether `path` (absolute, trailing slashes not mattering) is a mount
  // point; true for a relative path and while the points are not known.
  bool IsMountPoint(const std::string& path) const;

  // Whether anything is known of a mount.
  bool learnt() const { return !file_systems_.empty(); }
  void Forget() { file_systems_.clear(); }
  // The file system of the directory at `path`: known by `mount_id` (the
  // mount a file handle of the directory named) when it was asked before,
  // else asked of the host (statfs) and kept where one id serves the whole
  // mount. Without a mount id, asked for this directory alone.
  int FileSystemOf(const std::string& path, const int* mount_id, FileSystem* fs);

 private:
  explicit MountTable(int mountinfo) : mountinfo_(mountinfo) {}

  int mountinfo_;
  std::unordered_set<std::string> mount_points_;
  // By mount id, each file system asked since mountinfo was last read.
  std::unordered_map<int, FileSystem> file_systems_;
  bool known_ = false;
};

}  // namespace veskaro
