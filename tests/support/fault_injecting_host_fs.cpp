/*
 * Puts a check in front of the calls of a wrapped host file system, so that a test can make them
 * fail or act just before them. Most overrides have one shape: Injected runs the watcher and the
 * hooks, then looks for a due fault, and only an answer of 0 lets the call go on to HostFsWrapper.
 * Write and Close depart from this, because their faults still do part or all of the work. Faults,
 * their counts and the hooks are shared by all calls on the object, so the order of calls decides
 * which one is hit.
 */
#include "support/fault_injecting_host_fs.h"

namespace veskaro {

// faults_ and fault_counts_ run in parallel: the count at an index belongs to the fault at that
// index, so they must grow and be cleared together. A new fault starts at 0 and does not see
// earlier calls.
void FaultInjectingHostFs::Inject(HostFault fault) {
  faults_.push_back(std::move(fault));
  fault_counts_.push_back(0);
}

// Hooks and the watcher stay in place; only faults are dropped.
void FaultInjectingHostFs::ClearFaults() {
  faults_.clear();
  fault_counts_.clear();
}

void FaultInjectingHostFs::Before(HostOp op, int nth, std::function<void()> action) {
  hooks_.push_back(Hook{op, nth, std::move(action)});
}

// There is one watcher at a time, and a new one replaces the last.
void FaultInjectingHostFs::BeforeEveryCall(std::function<void(HostOp op)> watcher) {
  watcher_ = std::move(watcher);
}

// The watcher runs before any hook. A hook's count goes up only for its own operation and keeps
// rising after it has fired, so it equals nth just once. As the count is raised before the action
// runs, an action that makes the same call does not start itself again: with nth 1, the inner call
// brings the count to 2.
void FaultInjectingHostFs::RunHooks(HostOp op) {
  if (watcher_) watcher_(op);
  for (Hook& hook : hooks_) {
    if (hook.op == op && ++hook.count == hook.nth && hook.action) {
      // Taken out first: the action may make calls of its own.
      std::function<void()> action = std::move(hook.action);
      hook.action = nullptr;
      action();
    }
  }
}

// Answers the first due fault in the order of injection, and faults behind it do not count that
// call. Two Read faults with nth 1 thus hit two calls in a row: the first call stops at the first
// fault, and the second call takes that one's count to 2, passes on and brings the other's to 1.
int FaultInjectingHostFs::Fault(HostOp op, const std::string& path, bool* short_write) {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const HostFault& f = faults_[i];
    // Checked before counting, so calls of another operation or on another path do not use up nth.
    if (f.op != op || (!f.path.empty() && f.path != path)) continue;
    const int count = ++fault_counts_[i];
    // With nth 3, the third matching call is hit; with every set, so are the fourth and all later
    // ones.
    if (count == f.nth || (f.every && count > f.nth)) {
      // Only Write passes a pointer here, so short_write has no effect on the faults of other
      // calls.
      if (short_write != nullptr) *short_write = f.short_write;
      return f.error;
    }
  }
  return 0;
}

// Hooks come first, so a fault that an action injects can already hit the call it ran before.
int FaultInjectingHostFs::Injected(HostOp op, const std::string& path, bool* short_write) {
  RunHooks(op);
  return Fault(op, path, short_write);
}

// Calls without a path pass an empty string, and so do most calls on a descriptor. A fault that
// names a path never matches them.
int FaultInjectingHostFs::GetWorkingDirectory(std::string* path) {
  if (int f = Injected(HostOp::kGetWorkingDirectory, "")) return f;
  return HostFsWrapper::GetWorkingDirectory(path);
}

int FaultInjectingHostFs::RealPath(const std::string& path, std::string* resolved) {
  if (int f = Injected(HostOp::kRealPath, path)) return f;
  return HostFsWrapper::RealPath(path, resolved);
}

int FaultInjectingHostFs::Stat(const std::string& path, HostStat* stat) {
  if (int f = Injected(HostOp::kStat, path)) return f;
  return HostFsWrapper::Stat(path, stat);
}

int FaultInjectingHostFs::Lstat(const std::string& path, HostStat* stat) {
  if (int f = Injected(HostOp::kLstat, path)) return f;
  return HostFsWrapper::Lstat(path, stat);
}

int FaultInjectingHostFs::ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries,
                                        HostStat* stamp, bool* searchable) {
  *searchable = false;
  // The output was set beforehand, so the caller finds a definite false even when the fault
  // answers.
  if (int f = Injected(HostOp::kListDirectory, path)) return f;
  return HostFsWrapper::ListDirectory(path, entries, stamp, searchable);
}

int FaultInjectingHostFs::StampStep(const std::string& path, HostStampStep* step) {
  *step = HostStampStep{};
  if (int f = Injected(HostOp::kStampStep, path)) return f;
  return HostFsWrapper::StampStep(path, step);
}

int FaultInjectingHostFs::CanSearch(const std::string& path) {
  if (int f = Injected(HostOp::kCanSearch, path)) return f;
  return HostFsWrapper::CanSearch(path);
}

int FaultInjectingHostFs::Open(const std::string& path, unsigned flags, int* fd) {
  if (int f = Injected(HostOp::kOpen, path)) return f;
  return HostFsWrapper::Open(path, flags, fd);
}

int FaultInjectingHostFs::Read(int fd, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (int f = Injected(HostOp::kRead, "")) return f;
  return HostFsWrapper::Read(fd, buffer, size, got);
}

// A short write of 5 bytes passes on 5 / 2 = 2 and then answers the fault, with put telling how
// much the call below wrote. If that half fails by itself, its own error is answered in place of
// the fault.
int FaultInjectingHostFs::Write(int fd, const void* bytes, std::size_t size, std::size_t* put) {
  *put = 0;
  bool short_write = false;
  const int fault = Injected(HostOp::kWrite, "", &short_write);
  if (fault == 0) return HostFsWrapper::Write(fd, bytes, size, put);
  if (!short_write) return fault;
  // The first half reaches the file, then the fault.
  if (int err = HostFsWrapper::Write(fd, bytes, size / 2, put)) return err;
  return fault;
}

int FaultInjectingHostFs::Seek(int fd, std::int64_t offset, HostSeek from, std::int64_t* position) {
  if (int f = Injected(HostOp::kSeek, "")) return f;
  return HostFsWrapper::Seek(fd, offset, from, position);
}

int FaultInjectingHostFs::Truncate(int fd, std::uint64_t length) {
  if (int f = Injected(HostOp::kTruncate, "")) return f;
  return HostFsWrapper::Truncate(fd, length);
}

int FaultInjectingHostFs::Fstat(int fd, HostStat* stat) {
  if (int f = Injected(HostOp::kFstat, "")) return f;
  return HostFsWrapper::Fstat(fd, stat);
}

int FaultInjectingHostFs::Lock(int fd, HostLock kind) {
  if (int f = Injected(HostOp::kLock, "")) return f;
  return HostFsWrapper::Lock(fd, kind);
}

int FaultInjectingHostFs::TestLock(int fd) {
  if (int f = Injected(HostOp::kTestLock, "")) return f;
  return HostFsWrapper::TestLock(fd);
}

int FaultInjectingHostFs::Duplicate(int fd, int* copy) {
  if (int f = Injected(HostOp::kDuplicate, "")) return f;
  return HostFsWrapper::Duplicate(fd, copy);
}

int FaultInjectingHostFs::Fsync(int fd) {
  if (int f = Injected(HostOp::kFsync, "")) return f;
  return HostFsWrapper::Fsync(fd);
}

int FaultInjectingHostFs::Close(int fd) {
  // A close releases the descriptor even when it reports an error; one the
  // host refuses (EBADF) counts as no call of a fault.
  RunHooks(HostOp::kClose);
  if (int err = HostFsWrapper::Close(fd)) return err;
  // By now the descriptor is closed below, so the fault changes only the answer, and closing it
  // again would be a mistake.
  return Fault(HostOp::kClose, "", nullptr);
}

int FaultInjectingHostFs::SetFileMode(int fd, std::uint32_t permissions) {
  if (int f = Injected(HostOp::kSetFileMode, "")) return f;
  return HostFsWrapper::SetFileMode(fd, permissions);
}

int FaultInjectingHostFs::SetFileOwner(int fd, std::uint32_t owner, std::uint32_t group) {
  if (int f = Injected(HostOp::kSetFileOwner, "")) return f;
  return HostFsWrapper::SetFileOwner(fd, owner, group);
}

int FaultInjectingHostFs::ListAttributes(int fd, std::vector<std::string>* names) {
  names->clear();
  if (int f = Injected(HostOp::kListAttributes, "")) return f;
  return HostFsWrapper::ListAttributes(fd, names);
}

int FaultInjectingHostFs::GetAttribute(int fd, const std::string& name, std::string* value) {
  if (int f = Injected(HostOp::kGetAttribute, name)) return f;
  return HostFsWrapper::GetAttribute(fd, name, value);
}

int FaultInjectingHostFs::SetAttribute(int fd, const std::string& name, const std::string& value) {
  if (int f = Injected(HostOp::kSetAttribute, name)) return f;
  return HostFsWrapper::SetAttribute(fd, name, value);
}

int FaultInjectingHostFs::RemoveAttribute(int fd, const std::string& name) {
  if (int f = Injected(HostOp::kRemoveAttribute, name)) return f;
  return HostFsWrapper::RemoveAttribute(fd, name);
}

int FaultInjectingHostFs::SyncDirectory(const std::string& path) {
  if (int f = Injected(HostOp::kSyncDirectory, path)) return f;
  return HostFsWrapper::SyncDirectory(path);
}

// Faults are matched against the old name only; one that names the target does not hit.
int FaultInjectingHostFs::Rename(const std::string& from, const std::string& to) {
  if (int f = Injected(HostOp::kRename, from)) return f;
  return HostFsWrapper::Rename(from, to);
}

int FaultInjectingHostFs::Unlink(const std::string& path) {
  if (int f = Injected(HostOp::kUnlink, path)) return f;
  return HostFsWrapper::Unlink(path);
}

int FaultInjectingHostFs::MakeHardLink(const std::string& existing, const std::string& path) {
  if (int f = Injected(HostOp::kMakeHardLink, existing)) return f;
  return HostFsWrapper::MakeHardLink(existing, path);
}

}  // namespace veskaro
