// The host's change notices on Linux: an inotify watch per directory, and
// /proc/self/mountinfo for mounts and unmounts anywhere.
//
// Pending() is answered from memory where the kernel allows: a multishot
// io_uring poll on the inotify descriptor and on mountinfo puts a
// completion in a ring shared with the kernel whenever either becomes
// ready, and the kernel posts it on the process's next way back from the
// kernel (a system call or an interrupt), so the test is a load of the
// ring's tail. Where io_uring cannot be had (an old kernel, a seccomp
// sandbox, kernel.io_uring_disabled, no memory or descriptors for a ring),
// Pending() polls the two descriptors instead, one system call a test.
//
// One thread makes every call, and outlives the object: the kernel posts
// the ring's completions on the thread that armed the polls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/change_notices.h"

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

// Mount points as /proc/self/mountinfo lists them, its escapes (\040 for a
// space, \011, \012, \134) undone; lines it cannot read are left out.
std::vector<std::string> MountPointsOf(const std::string& mountinfo);

class InotifyNotices final : public ChangeNotices {
 public:
  enum class Mode : std::uint8_t {
    kRing,   // Pending() reads the completion ring, no system call
    kPoll,   // Pending() is one poll of the two descriptors
  };

  // Null when the host gives no inotify instance or no mountinfo to watch
  // (*error, when given, is why): the program then checks with the host at
  // every probe, as it would without notices.
  static std::unique_ptr<InotifyNotices> Open(int* error = nullptr);
  ~InotifyNotices() override;
  InotifyNotices(const InotifyNotices&) = delete;
  InotifyNotices& operator=(const InotifyNotices&) = delete;

  // Beyond the contract: ENOTDIR for a path that is no directory (a
  // symbolic link is EOPNOTSUPP, wherever it points).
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

 private:
  InotifyNotices(int inotify, int mountinfo);
  // Arms the multishot poll of one descriptor (`which`: its user data);
  // false when the ring refuses it.
  bool Arm(std::uint64_t which);
  bool StartRing();
  void LeaveRing();
  // Consumes the ring's completions, re-arming the polls that ended;
  // false when the ring failed and was left.
  bool DrainRing();
  int ReadEvents(std::vector<ChangeNotice>* notices);
  int ReadMounts();

  struct Watched {
    int count = 0;          // Watch calls not yet matched by Unwatch
    bool removed = false;   // the kernel dropped it (IN_IGNORED): no rm_watch
  };

  int inotify_;
  int mountinfo_;
  std::unique_ptr<io_uring> ring_;
  std::unordered_map<int, Watched> watched_;   // by watch descriptor
  std::unordered_set<std::string> mount_points_;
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
