// The host's change notices on Linux: a fanotify inode mark per directory
// (names coming and going, the directory itself going, its own
// attributes), and /proc/self/mountinfo for mounts and unmounts anywhere.
//
// A mark costs the same on any directory. An inotify watch that reports
// the directory's own attribute changes (IN_ATTRIB) makes the kernel walk
// every name it holds cached for the directory (tens of milliseconds on a
// busy /tmp), and an inotify watch of any kind beside a fanotify mark does
// the same. So inotify, with IN_ATTRIB, is used only where fanotify cannot
// be had: an instance refused (a kernel before 5.13 refuses one to a user
// without privilege, a sandbox, no descriptor or memory left), or a mark
// refused for one directory (the user's limit of marks, a file system
// without file handles or without a file system id). No notice is lost
// either way; only the cost of adding the watch differs.
//
// Whether a directory's file system is one whose changes inotify sees
// (statfs's type) is asked once per mount: the directory's file handle,
// which the mark needs anyway, names the mount it lies on, and what was
// learnt of a mount is used only while /proc/self/mountinfo has not
// changed since it was read (a mount id is given again once its mount is
// gone; every listing is dropped then too). A symbolic link is refused by
// the mark and the watch, which do not follow it.
//
// Pending() is answered from memory where the kernel allows: a multishot
// io_uring poll on the inotify descriptor and on mountinfo puts a
// completion in a ring shared with the kernel whenever either becomes
// ready (and on the fanotify descriptor), and the kernel posts it on the
// process's next way back from the kernel (a system call or an
// interrupt), so the test is a load of the ring's tail. Where io_uring
// cannot be had (an old kernel, a seccomp sandbox,
// kernel.io_uring_disabled, no memory or descriptors for a ring),
// Pending() polls the descriptors instead, one system call a test.
//
// One thread makes every call, and outlives the object: the kernel posts
// the ring's completions on the thread that armed the polls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/change_notices.h"
#include "platform/host_fs.h"

struct io_uring;

namespace veskaro {

// A kind of file system whose changes inotify does not see (the change is
// made by another machine, a user-space server, a lower layer or the
// kernel itself), by its statfs magic number.
struct UnseenFileSystem {
  std::uint32_t magic;
  const char* name;
};

// Every kind that InotifyNotices::Watch refuses with EOPNOTSUPP.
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

class InotifyNotices final : public ChangeNotices {
 public:
  enum class Mode : std::uint8_t {
    kRing,   // Pending() reads the completion ring, no system call
    kPoll,   // Pending() is one poll of the descriptors
  };

  // Null when the host gives no inotify instance or no mountinfo to watch
  // (*error, when given, is why): the program then checks with the host at
  // every probe, as it would without notices.
  static std::unique_ptr<InotifyNotices> Open(int* error = nullptr);
  ~InotifyNotices() override;
  InotifyNotices(const InotifyNotices&) = delete;
  InotifyNotices& operator=(const InotifyNotices&) = delete;

  // Beyond the contract: ENOTDIR for a path that is no directory (a
  // symbolic link is EOPNOTSUPP, wherever it points). A mark refused is
  // an inotify watch instead; ENOSPC only when neither is left.
  int Watch(const std::string& path, std::uint64_t* watch) override;
  void Unwatch(std::uint64_t watch) override;
  // `path` is an absolute host path; a relative one is answered true (the
  // caller then checks with the host). Trailing slashes do not matter.
  bool IsMountPoint(const std::string& path) override;
  bool Pending() override;
  // May leave the ring for the poll mode when the ring fails (a poll that
  // cannot be armed again); a kEverything notice is then appended.
  int Take(std::vector<ChangeNotice>* notices) override;

  Mode mode() const { return ring_ ? Mode::kRing : Mode::kPoll; }
  // Whether `count` more descriptors can be opened now (each is opened and
  // closed again).
  bool DescriptorsLeft(int count) const;
  // Whether Watch tries a fanotify mark first (the instance was given).
  bool marks() const { return fanotify_ >= 0; }
  // Whether `watch` is a fanotify mark (else an inotify watch).
  static bool IsMark(std::uint64_t watch);

 private:
  InotifyNotices(int inotify, int mountinfo, int fanotify);
  // Arms the multishot poll of one descriptor (`which`: its user data);
  // false when the ring refuses it.
  bool Arm(std::uint64_t which);
  bool StartRing();
  void LeaveRing();
  // Consumes the ring's completions, re-arming the polls that ended;
  // false when the ring failed and was left.
  bool DrainRing();
  int ReadEvents(std::vector<ChangeNotice>* notices);
  int ReadMarkEvents(std::vector<ChangeNotice>* notices);
  int ReadMounts();

  // A directory's file handle (a symbolic link's own, not followed) and
  // the id of the mount it was found on.
  struct DirectoryHandle {
    alignas(8) std::array<unsigned char, 8 + 128> storage{};   // struct file_handle, MAX_HANDLE_SZ bytes
    int mount_id = 0;
  };
  // What is known of a mounted file system: whether inotify sees its
  // changes, and its id (statfs's f_fsid).
  struct FileSystem {
    bool seen = false;
    std::array<unsigned char, 8> fsid{};
  };
  static int HandleOf(const std::string& path, DirectoryHandle* handle);
  // The key fanotify names the directory by.
  static std::string KeyOf(const DirectoryHandle& handle, const FileSystem& fs);
  // Whether mountinfo may have changed since it was last read: a change
  // signalled and not yet taken (the ring's completions are looked at,
  // not consumed; the poll mode polls mountinfo).
  bool MountsMayHaveChanged();
  // The file system of the directory at `path`: known by the mount of its
  // handle when one was given and it was asked since mountinfo was last
  // read, with no change of it waiting; else asked of the host (and kept,
  // where one id serves the whole mount).
  int FileSystemOf(const std::string& path, const DirectoryHandle* handle, FileSystem* fs);
  // Watch by a fanotify mark under `key`; the host's errno when it is
  // refused.
  int Mark(const std::string& path, const std::string& key, std::uint64_t* watch);
  void Unmark(std::uint64_t watch);

  struct Watched {
    int count = 0;          // Watch calls not yet matched by Unwatch
    bool removed = false;   // the kernel dropped it (IN_IGNORED): no rm_watch
  };

  // A directory marked, by its key (file system id and file handle). The
  // key is kept while a notice may still name it: until the mark is gone
  // and the queue read empty since, or for good when the mark could not be
  // removed (the directory moved away: its path names something else),
  // so that its later notices name a watch no one holds instead of being
  // unknown (unknown is everything).
  struct Marked {
    std::uint64_t watch = 0;
    int count = 0;          // Watch calls not yet matched by Unwatch
    bool removed = false;   // the kernel dropped it (the directory deleted)
    std::string path;       // where it was last watched: Unwatch removes it there
  };

  int inotify_;
  int mountinfo_;
  int fanotify_;   // -1: no instance, every watch is inotify's
  std::unique_ptr<io_uring> ring_;
  std::unordered_map<int, Watched> watched_;   // by watch descriptor
  std::unordered_map<std::string, Marked> marked_;          // by key
  // Each mark's key by its watch: the key held by marked_, whose nodes
  // stay where they are until they are erased, this entry first.
  std::unordered_map<std::uint64_t, const std::string*> mark_keys_;
  std::vector<std::string> retiring_;   // marks removed: their keys go once the queue is read empty
  std::uint64_t next_mark_;
  std::unordered_set<std::string> mount_points_;
  // By mount id, each file system asked since mountinfo was last read
  // (emptied with every read of it: an id is given again once its mount
  // is gone, and every listing is dropped then too).
  std::unordered_map<int, FileSystem> file_systems_;
  bool mounts_known_ = false;     // mount_points_ is what mountinfo last said
  bool mounts_changed_ = false;   // mountinfo signalled since it was read
  std::vector<char> buffer_;
};

// The host's change notices for the program, or null where inotify cannot
// be had (see InotifyNotices::Open), or where, with the notices' own
// descriptors taken, fewer than `spare_descriptors` more could be opened:
// under a tight descriptor limit the run's files come first, and without
// notices every probe is looked at on the host.
std::unique_ptr<ChangeNotices> MakeHostChangeNotices(int spare_descriptors);

}  // namespace veskaro
