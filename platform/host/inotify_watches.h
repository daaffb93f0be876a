// The inotify watches of the change notices: used for a directory only
// where no fanotify mark can be had (see docs/NOTICES.md).
//
// Invariant: each watch descriptor held is counted by the Adds not yet
// matched by a Remove, and is removed from the kernel by the last Remove
// unless the kernel dropped it first (IN_IGNORED read); a watch's number
// is its descriptor, below every mark's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/change_notices.h"

namespace veskaro {

class InotifyWatches {
 public:
  // The least room Read needs: one event with the longest name.
  static constexpr std::size_t kLeastBuffer = 512;

  // Null, with *error set, when the host gives no inotify instance.
  static std::unique_ptr<InotifyWatches> Open(int* error);
  ~InotifyWatches();
  InotifyWatches(const InotifyWatches&) = delete;
  InotifyWatches& operator=(const InotifyWatches&) = delete;

  int fd() const { return inotify_; }
  // Watches the directory at `path` (not following a symbolic link, and
  // ENOTDIR for what is no directory); the host's errno when refused. The
  // same directory under another path is the same watch.
  int Add(const std::string& path, std::uint64_t* watch);
  // Stops one Add of `watch`.
  void Remove(std::uint64_t watch);
  // Appends the notices waiting, read through `buffer`; the host's errno
  // when a read fails.
  int Read(std::span<char> buffer, std::vector<ChangeNotice>* notices);

 private:
  explicit InotifyWatches(int inotify) : inotify_(inotify) {}

  struct Watched {
    int count = 0;          // Add calls not yet matched by Remove
    bool removed = false;   // the kernel dropped it (IN_IGNORED): no rm_watch
  };

  int inotify_;
  std::unordered_map<int, Watched> watched_;   // by watch descriptor
};

}  // namespace veskaro
