#include "platform/host/linux_change_notices.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace veskaro {

namespace {

// Room for many events per read.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
static_assert(kBufferSize >= InotifyWatches::kLeastBuffer && kBufferSize >= FanotifyMarks::kLeastBuffer);

// The descriptors the tear-down process keeps, ascending, and the read end
// of the pipe whose other end only the ending process holds.
struct Teardown {
  int kept[3] = {-1, -1, -1};   // ascending
  int count = 0;
  int wait = -1;                // the pipe's read end, one of kept
};

// The tear-down process: it shares the memory of the one it was made
// from, so it makes system calls alone (no C library state is touched, and
// no sanitizer's stack of its own: its frame is on the stack it was given).
// It closes every descriptor but those kept, waits for the end of the pipe
// (the ending process has closed all its own then), and ends: the last
// close of the notices' descriptors is its own. Only an interrupted read is
// made again; any other answer ends the wait, so that it can never spin.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
int TearDown(void* argument) {
  const auto* t = static_cast<const Teardown*>(argument);
  unsigned from = 0;
  for (int i = 0; i < t->count; ++i) {
    const auto fd = static_cast<unsigned>(t->kept[i]);
    if (fd > from) ::syscall(SYS_close_range, from, fd - 1, 0);
    from = fd + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0);
  static char byte = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    const long got = ::syscall(SYS_read, t->wait, &byte, 1);
    if (got != -1 || errno != EINTR) break;
  }
  ::syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

bool LinuxChangeNotices::HandOffTeardown() {
  // The ring's own descriptor is torn down by the kernel's worker already.
  ring_.Leave();
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  static Teardown teardown;
  teardown.count = 0;
  for (const int fd : {watches_->fd(), marks_ != nullptr ? marks_->fd() : -1}) {
    if (fd >= 0) teardown.kept[teardown.count++] = fd;
  }
  // The read end may be below the notices' own (a descriptor closed
  // before it was opened): all three are sorted, so that the closing in
  // between leaves each of them.
  teardown.kept[teardown.count++] = ends[0];
  teardown.wait = ends[0];
  for (int i = 1; i < teardown.count; ++i) {
    for (int j = i; j > 0 && teardown.kept[j - 1] > teardown.kept[j]; --j) {
      std::swap(teardown.kept[j - 1], teardown.kept[j]);
    }
  }
  // Its stack, used once: the process that runs on it never returns.
  alignas(16) static char stack[16 * 1024];
  // The same memory (nothing copied), its own table of descriptors; no
  // signal at its end to the process being ended.
  const int made = ::clone(TearDown, stack + sizeof stack, CLONE_VM, &teardown);
  ::close(ends[0]);
  if (made <= 0) return false;
  // The process's own hold on the notices goes now, before ends[1], which
  // is closed with every other descriptor as the process ends (the lowest
  // first, and the notices need not be the lower): the tear-down process
  // holds the last of them. The process ends next; nothing reads them.
  for (int i = 0; i < teardown.count; ++i) {
    if (teardown.kept[i] != ends[0]) ::close(teardown.kept[i]);
  }
  return true;
}

std::unique_ptr<LinuxChangeNotices> LinuxChangeNotices::Open(int* error) {
  int failure = 0;
  std::unique_ptr<InotifyWatches> watches = InotifyWatches::Open(&failure);
  std::unique_ptr<MountTable> mounts;
  if (watches != nullptr) mounts = MountTable::Open(&failure);
  if (mounts == nullptr) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  // Without fanotify every directory is watched by inotify, at its cost.
  std::unique_ptr<FanotifyMarks> marks = FanotifyMarks::Open();
  std::unique_ptr<LinuxChangeNotices> notices(
      new LinuxChangeNotices(std::move(watches), std::move(mounts), std::move(marks)));
  // Without the mount points read once, every answer of IsMountPoint would
  // be a guess.
  failure = notices->mounts_->Read();
  if (failure != 0) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  notices->ring_.Start();
  if (error != nullptr) *error = 0;
  return notices;
}

std::unique_ptr<LinuxChangeNotices> MakeHostChangeNotices(int spare_descriptors) {
  std::unique_ptr<LinuxChangeNotices> notices = LinuxChangeNotices::Open();
  if (notices == nullptr || !notices->DescriptorsLeft(spare_descriptors)) return nullptr;
  return notices;
}

bool LinuxChangeNotices::DescriptorsLeft(int count) const {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  int highest = std::max(watches_->fd(), mounts_->fd());
  if (marks_ != nullptr) highest = std::max(highest, marks_->fd());
  highest = std::max(highest, ring_.fd());
  const auto free = static_cast<long long>(limit.rlim_cur) - (static_cast<long long>(highest) + 1);
  return free >= std::max(count, 0);
}

LinuxChangeNotices::LinuxChangeNotices(std::unique_ptr<InotifyWatches> watches, std::unique_ptr<MountTable> mounts,
                                       std::unique_ptr<FanotifyMarks> marks)
    : watches_(std::move(watches)), mounts_(std::move(mounts)), marks_(std::move(marks)), buffer_(kBufferSize) {
  inotify_source_ = ring_.Add({watches_->fd(), POLLIN, false});
  mounts_source_ = ring_.Add({mounts_->fd(), POLLPRI, true});
  fanotify_source_ = ring_.Add({marks_ ? marks_->fd() : -1, POLLIN, false});
}

// The ring goes first: its polls name the descriptors.
LinuxChangeNotices::~LinuxChangeNotices() { ring_.Leave(); }

int LinuxChangeNotices::FileSystemOf(const std::string& path, const FanotifyMarks::DirectoryHandle* handle,
                                     MountTable::FileSystem* fs) {
  // What was learnt of the mounts holds only while mountinfo is unchanged
  // since it was read: a change waiting to be taken may be a mount id
  // given again.
  if (handle != nullptr && mounts_->learnt() && ring_.MayBeReady(mounts_source_)) mounts_->Forget();
  return mounts_->FileSystemOf(path, handle != nullptr ? &handle->mount_id : nullptr, fs);
}

int LinuxChangeNotices::KeyAt(const std::string& path, std::string* key) {
  FanotifyMarks::DirectoryHandle handle;
  MountTable::FileSystem fs;
  if (const int error = FanotifyMarks::HandleOf(path, &handle); error != 0) return error;
  if (const int error = FileSystemOf(path, &handle, &fs); error != 0) return error;
  *key = FanotifyMarks::KeyOf(handle, fs.fsid);
  return 0;
}

int LinuxChangeNotices::Watch(const std::string& path, std::uint64_t* watch) {
  // A symbolic link is refused wherever it points, also when it points
  // nowhere: its handle is its own, and the mark and the watch are told
  // not to follow it.
  const auto link_or = [&path](int error) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode) ? EOPNOTSUPP : error;
  };
  // The handle comes first: it names the mount the path leads to, whose
  // file system is asked once (statfs) and then known while mountinfo is
  // unchanged. The key is learnt before the mark is added: should another
  // directory come under the path between the two, the one marked has a
  // key not known, and its notices are everything; the other way round, a
  // directory known but not marked, a change could be missed. A mount
  // that comes between the handle and the mark (or the watch) is a change
  // of mountinfo: what was learnt of the mounts is not used again until it
  // is read, and the Take that reads it drops everything before it.
  FanotifyMarks::DirectoryHandle handle;
  int error = FanotifyMarks::HandleOf(path, &handle);
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return link_or(error);
  // Without a handle there is no mark either: the file system is asked
  // for this directory alone, and inotify watches it.
  const bool handled = error == 0;
  MountTable::FileSystem fs;
  {
    const std::lock_guard lock(watching_);
    error = FileSystemOf(path, handled ? &handle : nullptr, &fs);
  }
  if (error == ENOENT || error == ELOOP) return link_or(error);
  if (error != 0) return error;
  if (!fs.seen) return EOPNOTSUPP;
  if (marks_ != nullptr && handled) {
    error = marks_->Add(path, FanotifyMarks::KeyOf(handle, fs.fsid), watch);
    if (error == 0) return 0;
    // Not there, or no directory: inotify would say the same. Any other
    // refusal is the mark's alone.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return link_or(error);
  }
  {
    const std::lock_guard lock(watching_);
    error = watches_->Add(path, watch);
  }
  if (error == ENOTDIR || error == ELOOP) return link_or(error);
  return error;
}

void LinuxChangeNotices::Unwatch(std::uint64_t watch) {
  if (FanotifyMarks::IsMark(watch)) {
    if (marks_ != nullptr) {
      marks_->Remove(watch, [this](const std::string& path, std::string* key) { return KeyAt(path, key); });
    }
    return;
  }
  watches_->Remove(watch);
}

bool LinuxChangeNotices::IsMountPoint(const std::string& path) { return mounts_->IsMountPoint(path); }

bool LinuxChangeNotices::Pending() { return ring_.Ready(); }

int LinuxChangeNotices::Take(std::vector<ChangeNotice>* notices) {
  bool everything = false;
  if (ring_.on() && !ring_.Drain()) {
    ring_.Leave();
    everything = true;
  }
  ring_.Poll(mounts_source_);
  int error = watches_->Read(buffer_, notices);
  if (marks_ != nullptr) {
    const int mark_error = marks_->Read(buffer_, notices);
    if (error == 0) error = mark_error;
  }
  if (ring_.latched(mounts_source_) || !mounts_->known()) {
    ring_.Clear(mounts_source_);
    everything = true;
    const int read_error = mounts_->Read();
    if (error == 0) error = read_error;
  }
  if (everything || error != 0) notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}});
  return error;
}

}  // namespace veskaro
