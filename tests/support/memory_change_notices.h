// The host's change notices over a MemoryHostFs, for tests: each change
// the memory host makes (through its HostFs calls, or its building calls
// as another process would) is queued as the notice a kernel would give
// for the directories watched, under the contract of change_notices.h.
//
// Switches make it refuse as a host may: every Watch (with any errno),
// Watch beyond a number held (ENOSPC, as max_user_watches), a subtree of
// another file system whose changes are not told (EOPNOTSUPP), a symbolic
// link (EOPNOTSUPP); mount points named; the queue overflowing and
// mounts (each a kEverything notice); Take failing. It counts its calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/change_notices.h"
#include "support/memory_host_fs.h"

namespace veskaro {

class MemoryChangeNotices final : public ChangeNotices {
 public:
  explicit MemoryChangeNotices(MemoryHostFs& fs);
  ~MemoryChangeNotices() override;

  MemoryChangeNotices(const MemoryChangeNotices&) = delete;
  MemoryChangeNotices& operator=(const MemoryChangeNotices&) = delete;

  int Watch(const std::string& path, std::uint64_t* watch) override;
  void Unwatch(std::uint64_t watch) override;
  bool IsMountPoint(const std::string& path) override;
  bool Pending() override;
  int Take(std::vector<ChangeNotice>* notices) override;

  // Every Watch from now on answers `error` (0: none is refused so).
  void RefuseWatches(int error) { refuse_all_ = error; }
  // The `nth` Watch from now on (1 = the next) answers `error`; with
  // `path` set, only Watches of that path count.
  void RefuseWatch(int error, int nth = 1, std::string path = {});
  // No more than `count` directories are watched at once (ENOSPC beyond).
  void LimitWatches(std::size_t count) { limit_ = count; }
  // `path` and everything below it are on a file system whose changes are
  // not told: EOPNOTSUPP.
  void MarkRemote(const std::string& path) { remote_.insert(path); }
  // A file system is mounted on `path`, or taken off it: a kEverything
  // notice, as a change of the mount table is.
  void Mount(const std::string& path);
  void Unmount(const std::string& path);
  // The queue overflows: what is waiting is lost, one kEverything stays.
  void Overflow();
  // Calls `action` with the path at the start of each Watch, before it
  // does anything (an empty one stops it): another process acting then.
  void BeforeWatch(std::function<void(const std::string& path)> action) {
    before_watch_ = std::move(action);
  }
  // The next Take fails with `error`.
  void FailTake(int error) { take_error_ = error; }

  std::size_t pending_calls() const { return pending_calls_; }
  std::size_t take_calls() const { return take_calls_; }
  std::size_t watch_calls() const { return watch_calls_; }
  // Directories watched now, and Watches not yet matched by an Unwatch.
  std::size_t watched() const { return held_.size(); }
  std::size_t holds() const;
  std::size_t queued() const { return queue_.size(); }
  // Whether the directory at `path` is watched now.
  bool IsWatched(const std::string& path) const;

 private:
  bool IsRemote(const std::string& path) const;

  MemoryHostFs& fs_;
  std::map<std::uint64_t, std::size_t> held_;   // watch (the inode) -> Watches held
  std::vector<ChangeNotice> queue_;
  std::set<std::string> mounts_;
  std::set<std::string> remote_;
  int refuse_all_ = 0;
  struct Refusal {
    int error;
    int nth;
    std::string path;
  };
  std::vector<Refusal> refusals_;
  std::size_t limit_ = static_cast<std::size_t>(-1);
  int take_error_ = 0;
  std::function<void(const std::string&)> before_watch_;
  std::size_t pending_calls_ = 0;
  std::size_t take_calls_ = 0;
  std::size_t watch_calls_ = 0;
};

}  // namespace veskaro
