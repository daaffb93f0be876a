#include "platform/host/inotify_watches.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace veskaro {

namespace {

// What an inotify watch reports: names coming and going, the directory
// itself going, and attribute changes (the directory's own; its children's
// come too, unasked for, and are drained). IN_EXCL_UNLINK keeps names
// already unlinked but still open from reporting; IN_ONLYDIR with
// IN_DONT_FOLLOW makes a symbolic link or a file a refusal instead of a
// watch.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_EXCL_UNLINK |
                                     IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

static_assert(InotifyWatches::kLeastBuffer >= sizeof(inotify_event) + NAME_MAX + 1);

std::unique_ptr<InotifyWatches> InotifyWatches::Open(int* error) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<InotifyWatches>(new InotifyWatches(inotify));
}

InotifyWatches::~InotifyWatches() { ::close(inotify_); }

int InotifyWatches::Add(const std::string& path, std::uint64_t* watch) {
  int wd = -1;
  for (;;) {
    wd = ::inotify_add_watch(inotify_, path.c_str(), kWatchMask);
    if (wd >= 0) break;
    if (errno != EINTR) return errno;
  }
  Watched& w = watched_[wd];
  // The same directory under another path is the same descriptor; one
  // dropped by the kernel and not yet unwatched is not given again (the
  // kernel gives descriptors in turn).
  w.removed = false;
  ++w.count;
  *watch = static_cast<std::uint64_t>(wd);
  return 0;
}

void InotifyWatches::Remove(std::uint64_t watch) {
  const auto it = watched_.find(static_cast<int>(watch));
  if (it == watched_.end()) return;
  if (--it->second.count > 0) return;
  if (!it->second.removed) ::inotify_rm_watch(inotify_, it->first);
  watched_.erase(it);
}

int InotifyWatches::Read(std::span<char> buffer, std::vector<ChangeNotice>* notices) {
  for (;;) {
    ssize_t got = -1;
    for (;;) {
      got = ::read(inotify_, buffer.data(), buffer.size());
      if (got >= 0 || errno != EINTR) break;
    }
    if (got < 0 && errno == EAGAIN) return 0;
    if (got < 0) return errno;
    if (got == 0) return 0;
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name_bytes = buffer.data() + at + sizeof event;
      at += sizeof event + event.len;
      const std::string name(name_bytes, ::strnlen(name_bytes, event.len));
      const auto watch = static_cast<std::uint64_t>(event.wd);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}});
      } else if ((event.mask & IN_IGNORED) != 0) {
        // The kernel dropped the watch (its directory gone or unmounted), or
        // this is the answer to Remove's own removal.
        const auto it = watched_.find(event.wd);
        if (it == watched_.end()) continue;
        it->second.removed = true;
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
      } else if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
      } else if (!name.empty() && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEntry, watch, name});
      } else if (name.empty() && (event.mask & IN_ATTRIB) != 0) {
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kAttributes, watch, {}});
      }
      // A child's attributes (IN_ATTRIB with a name) change no listing.
    }
  }
}

}  // namespace veskaro
