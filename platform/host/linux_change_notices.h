// The host's change notices on Linux (the contract: change_notices.h),
// over four units: a fanotify mark per directory (fanotify_marks), inotify
// watches where no mark can be had (inotify_watches), /proc/self/mountinfo
// for mounts and unmounts anywhere and the kind of each mount's file
// system (mount_table), and the readiness of their descriptors told
// without a system call where the kernel allows (completion_ring).
// docs/NOTICES.md says why each is what it is.
//
// One thread makes every call, and outlives the object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/change_notices.h"
#include "platform/host/completion_ring.h"
#include "platform/host/fanotify_marks.h"
#include "platform/host/inotify_watches.h"
#include "platform/host/mount_table.h"

namespace veskaro {

class LinuxChangeNotices final : public ChangeNotices {
 public:
  enum class Mode : std::uint8_t {
    kRing,   // Pending() reads the completion ring, no system call
    kPoll,   // Pending() is one poll of the descriptors
  };

  // Null when the host gives no inotify instance or no mountinfo to watch
  // (*error, when given, is why): the program then checks with the host at
  // every probe, as it would without notices.
  static std::unique_ptr<LinuxChangeNotices> Open(int* error = nullptr);
  ~LinuxChangeNotices() override;
  LinuxChangeNotices(const LinuxChangeNotices&) = delete;
  LinuxChangeNotices& operator=(const LinuxChangeNotices&) = delete;

  // Beyond the contract: ENOTDIR for a path that is no directory (a
  // symbolic link is EOPNOTSUPP, wherever it points). A mark refused is
  // an inotify watch instead; ENOSPC only when neither is left. Watch and
  // IsMountPoint may be called from several threads at once, while no
  // other call is under way.
  int Watch(const std::string& path, std::uint64_t* watch) override;
  void Unwatch(std::uint64_t watch) override;
  // `path` is an absolute host path; a relative one is answered true (the
  // caller then checks with the host). Trailing slashes do not matter.
  bool IsMountPoint(const std::string& path) override;
  bool Pending() override;
  // May leave the ring for the poll mode when the ring fails (a poll that
  // cannot be armed again); a kEverything notice is then appended.
  int Take(std::vector<ChangeNotice>* notices) override;

  Mode mode() const { return ring_.on() ? Mode::kRing : Mode::kPoll; }
  // Whether `count` more descriptors can be opened now: computed from the
  // limit (getrlimit) and the notices' own descriptors, the highest
  // descriptor the process has been given (they come lowest first, so each
  // below is counted as taken; one inherited above them is not known).
  bool DescriptorsLeft(int count) const;
  // Hands the kernel's tear-down of the marks and watches to a process of
  // its own, made here, so that the end of this one does not wait for it:
  // closing the last descriptor of an instance holding marks waits until
  // the kernel has let every mark go, milliseconds on a busy machine for a
  // mark on a directory as shared as / or /tmp. That process holds the
  // notices' descriptors and nothing else, and ends, closing them, once
  // every descriptor of this process is closed. Called just before the
  // process ends: this process's own hold on the notices' descriptors goes
  // then, and no call of the notices may follow. False where no such
  // process could be made: the end then waits as before.
  bool HandOffTeardown();
  // Whether Watch tries a fanotify mark first (the instance was given).
  bool marks() const { return marks_ != nullptr; }

 private:
  LinuxChangeNotices(std::unique_ptr<InotifyWatches> watches, std::unique_ptr<MountTable> mounts,
                     std::unique_ptr<FanotifyMarks> marks);
  // The file system of the directory at `path`, by the mount of `handle`
  // when one is given (see MountTable), what was learnt of the mounts
  // forgotten first when mountinfo may have changed since it was read.
  int FileSystemOf(const std::string& path, const FanotifyMarks::DirectoryHandle* handle,
                   MountTable::FileSystem* fs);
  // The mark key of the directory now at `path`.
  int KeyAt(const std::string& path, std::string* key);

  std::unique_ptr<InotifyWatches> watches_;
  std::unique_ptr<MountTable> mounts_;
  std::unique_ptr<FanotifyMarks> marks_;   // null: every watch is inotify's
  // What Watches made at once share: the mounts learnt, the ring's state
  // and the inotify watches (the marks keep their own).
  std::mutex watching_;
  CompletionRing ring_;
  std::size_t inotify_source_ = 0;
  std::size_t mounts_source_ = 0;
  std::size_t fanotify_source_ = 0;
  std::vector<char> buffer_;   // every read of the notices goes through it
};

// The host's change notices for the program, or null where inotify cannot
// be had (see LinuxChangeNotices::Open), or where, with the notices' own
// descriptors taken, fewer than `spare_descriptors` more could be opened:
// under a tight descriptor limit the run's files come first, and without
// notices every probe is looked at on the host.
std::unique_ptr<LinuxChangeNotices> MakeHostChangeNotices(int spare_descriptors);

}  // namespace veskaro
