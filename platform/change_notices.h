// The host's notices of changes to directories, as the DOS view's listing
// cache needs them to keep what it has read as fresh as a new look would
// be, without asking the host at every probe.
//
// The contract, for every implementation (the host's in host/, an
// in-memory one in the test support):
// - Watch is called before a directory's listing is read. From the moment
//   it returns 0, every change that completes afterwards and alters what a
//   look at the directory would answer is followed by a notice for its
//   watch: an entry created, removed, or moved in or out (the entry's
//   name), the directory itself removed, moved or unmounted, or its own
//   permissions, owner or ACL changed (no name).
// - A change the host cannot tell in detail (its queue overflowed, a file
//   system mounted or unmounted anywhere) is one notice of kind
//   kEverything: nothing read before it can be trusted.
// - Pending() is the cheap test made before each probe: true whenever a
//   notice is waiting (it may also be true when none is); it may make no
//   call to the host at all (docs/PLATFORM_NOTES.md).
// - A directory whose changes the host cannot be relied on to report (a
//   network or user-space file system, an overlay, a symbolic link) is
//   refused with EOPNOTSUPP, and one beyond the host's limit of watches
//   with ENOSPC: the caller then checks that directory with the host on
//   every use, as it would without notices.
// - An implementation that says so takes Watch and IsMountPoint from
//   several threads at once, while no other call is under way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veskaro {

struct ChangeNotice {
  enum class Kind : std::uint8_t {
    kEntry,        // `name` in the watched directory came, went or moved
    kSelf,         // the watched directory itself was removed, moved or unmounted
    kAttributes,   // the watched directory's own permissions, owner or ACL
    kEverything,   // anything may have changed: the queue overflowed, a mount
  };
  Kind kind = Kind::kEverything;
  std::uint64_t watch = 0;   // as Watch gave it; 0 for kEverything
  std::string name;          // for kEntry
};

class ChangeNotices {
 public:
  virtual ~ChangeNotices() = default;

  // Starts watching the directory at host path `path` and gives its
  // watch. The same directory reached under two paths may be given the
  // same watch; each Watch that succeeded is matched by one Unwatch.
  // EOPNOTSUPP and ENOSPC as above; any other refusal is the host's errno
  // (the listing's own read then gives the answer that matters).
  virtual int Watch(const std::string& path, std::uint64_t* watch) = 0;
  // Stops one Watch of `watch`; notices already queued for it may still
  // come and name it.
  virtual void Unwatch(std::uint64_t watch) = 0;
  // Whether the host path is a mount point: what is there is another file
  // system than its directory's listing can vouch for.
  virtual bool IsMountPoint(const std::string& path) = 0;
  // Whether notices may be waiting (see above).
  virtual bool Pending() = 0;
  // Appends every notice waiting to *notices and takes them off the
  // queue. A host error while taking them is returned, with a kEverything
  // notice appended: the caller must then trust nothing it read before.
  virtual int Take(std::vector<ChangeNotice>* notices) = 0;
};

}  // namespace veskaro
