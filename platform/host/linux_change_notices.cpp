#include "platform/host/linux_change_notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

}  // namespace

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

std::unique_ptr<ChangeNotices> MakeHostChangeNotices(int spare_descriptors) {
  std::unique_ptr<LinuxChangeNotices> notices = LinuxChangeNotices::Open();
  if (notices == nullptr || !notices->DescriptorsLeft(spare_descriptors)) return nullptr;
  return notices;
}

bool LinuxChangeNotices::DescriptorsLeft(int count) const {
  std::vector<int> taken;
  taken.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const int fd = ::fcntl(watches_->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  const bool left = static_cast<int>(taken.size()) == std::max(count, 0);
  for (const int fd : taken) ::close(fd);
  return left;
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
  error = FileSystemOf(path, handled ? &handle : nullptr, &fs);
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
  error = watches_->Add(path, watch);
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
