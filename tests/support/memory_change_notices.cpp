/*
 * Plays the part of a change notification service over the in-memory file system. The constructor
 * hooks into the file system's changes, and those in a watched directory are queued until Take
 * hands them over. Watches are counted by inode in held_, which the observer consults for each
 * change. Refusals, a limit, remote paths and a failing Take let a test stage the troubles of a
 * real service.
 */
#include "support/memory_change_notices.h"

#include <cerrno>
#include <utility>

namespace veskaro {

MemoryChangeNotices::MemoryChangeNotices(MemoryHostFs& fs) : fs_(fs) {
  fs_.SetChangeObserver([this](const MemoryHostFs::Change& change) {
    // Filtered when the change happens, so a watch set later does not bring up earlier changes.
    if (!held_.contains(change.directory)) return;
    ChangeNotice notice;
    switch (change.kind) {
      case MemoryHostFs::Change::Kind::kEntry: notice.kind = ChangeNotice::Kind::kEntry; break;
      case MemoryHostFs::Change::Kind::kSelf: notice.kind = ChangeNotice::Kind::kSelf; break;
      case MemoryHostFs::Change::Kind::kAttributes:
        notice.kind = ChangeNotice::Kind::kAttributes;
        break;
    }
    notice.watch = change.directory;
    notice.name = change.name;
    queue_.push_back(std::move(notice));
  });
}

// The observer captures this, so it must be removed before the object goes.
MemoryChangeNotices::~MemoryChangeNotices() { fs_.SetChangeObserver({}); }

void MemoryChangeNotices::RefuseWatch(int error, int nth, std::string path) {
  refusals_.push_back(Refusal{error, nth, std::move(path)});
}

bool MemoryChangeNotices::IsRemote(const std::string& path) const {
  for (const std::string& r : remote_) {
    // The character after the prefix must be a slash: /net covers /net/a but not /network. The
    // root is a case of its own, as its slash is already part of the prefix.
    if (path == r || (path.starts_with(r) && (r == "/" || path[r.size()] == '/'))) return true;
  }
  return false;
}

int MemoryChangeNotices::Watch(const std::string& path, std::uint64_t* watch) {
  ++watch_calls_;
  if (before_watch_) before_watch_(path);
  // Each refusal for this path counts down by one until one is due; that one is used up and
  // answers, and those behind it are not counted. This comes before any look at the path, so even
  // a missing one can be refused.
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    if (--it->nth > 0) continue;
    const int error = it->error;
    refusals_.erase(it);
    return error;
  }
  if (refuse_all_ != 0) return refuse_all_;
  HostStat st;
  if (int err = fs_.Look(path, false, &st); err != 0) return err;
  if (st.type == HostFileType::kSymlink) return EOPNOTSUPP;
  if (st.type != HostFileType::kDirectory) return ENOTDIR;
  // inotify_add_watch asks for read permission on what it watches.
  if ((st.permissions & 0400) == 0) return EACCES;
  if (IsRemote(path)) return EOPNOTSUPP;
  // The limit is on distinct directories; another watch on one already held passes even when the
  // limit is reached.
  if (!held_.contains(st.inode) && held_.size() >= limit_) return ENOSPC;
  // Watching the same directory twice gives the same number and a count of 2, so it takes two
  // Unwatch calls to let go.
  ++held_[st.inode];
  *watch = st.inode;
  return 0;
}

void MemoryChangeNotices::Unwatch(std::uint64_t watch) {
  auto it = held_.find(watch);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
}

bool MemoryChangeNotices::IsMountPoint(const std::string& path) { return mounts_.contains(path); }

bool MemoryChangeNotices::Pending() {
  ++pending_calls_;
  return !queue_.empty() || take_error_ != 0;
}

int MemoryChangeNotices::Take(std::vector<ChangeNotice>* notices) {
  ++take_calls_;
  // A set error is answered once. The queued notices are lost with it, and a single default notice
  // stands in for them, as after Overflow.
  if (take_error_ != 0) {
    const int error = take_error_;
    take_error_ = 0;
    queue_.clear();
    notices->push_back(ChangeNotice{});
    return error;
  }
  for (ChangeNotice& n : queue_) notices->push_back(std::move(n));
  queue_.clear();
  return 0;
}

void MemoryChangeNotices::Mount(const std::string& path) {
  mounts_.insert(path);
  queue_.push_back(ChangeNotice{});
}

void MemoryChangeNotices::Unmount(const std::string& path) {
  mounts_.erase(path);
  queue_.push_back(ChangeNotice{});
}

void MemoryChangeNotices::Overflow() {
  queue_.clear();
  queue_.push_back(ChangeNotice{});
}

// Sums the counts, so a directory watched twice adds 2.
std::size_t MemoryChangeNotices::holds() const {
  std::size_t n = 0;
  for (const auto& [watch, count] : held_) n += count;
  return n;
}

bool MemoryChangeNotices::IsWatched(const std::string& path) const {
  HostStat st;
  return fs_.Look(path, true, &st) == 0 && held_.contains(st.inode);
}

}  // namespace veskaro
