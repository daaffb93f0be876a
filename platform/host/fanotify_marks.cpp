/*
 * Marks directories with fanotify and turns the kernel's events into change notices that carry a
 * watch number. Add makes the mark, then books it under the directory's key; Read rebuilds the
 * same key from each event's file system id and handle to find that entry. Remove counts the Adds
 * down and puts the key on a retiring list once the mark is gone. Read erases those entries when
 * it finds the queue empty, so the books shrink only if Read keeps being called.
 */
#include "platform/host/fanotify_marks.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace veskaro {

namespace {

// What a mark reports: names coming and going, the directory itself going,
// and the directory's own attributes alone (no FAN_EVENT_ON_CHILD).
constexpr std::uint64_t kMarkMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE_SELF |
                                    FAN_MOVE_SELF | FAN_ATTRIB | FAN_ONDIR;
// Together these refuse a symbolic link at the path, as the link itself is no directory. HandleOf
// does not follow one either, so the mark and the key speak of the same object.
constexpr unsigned kMarkFlags = FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW;

// statfs and fanotify give the same two words.
constexpr std::size_t kFsidSize = sizeof(__kernel_fsid_t);
static_assert(sizeof(__fsid_t) == kFsidSize);
static_assert(sizeof(FanotifyMarks::FileSystemId) == kFsidSize);

// Joins id, type and handle bytes with no separators: an 8-byte handle gives 8 + 4 + 8 = 20 bytes.
// KeyOf and Read must both build keys here, since one differing byte would make a known
// directory's events count as unknown. The key is binary and may hold NULs.
std::string HandleKey(const void* fsid, int type, const unsigned char* bytes, std::size_t size) {
  std::string key(kFsidSize + sizeof type + size, '\0');
  std::memcpy(key.data(), fsid, kFsidSize);
  std::memcpy(key.data() + kFsidSize, &type, sizeof type);
  std::memcpy(key.data() + kFsidSize + sizeof type, bytes, size);
  return key;
}

// Gives 0 or the errno. Adding and removing pass the same mask, so a removal clears every event
// bit and the mark itself goes.
int MarkCall(int fanotify, unsigned flags, const std::string& path) {
  for (;;) {
    if (::fanotify_mark(fanotify, flags | kMarkFlags, kMarkMask, AT_FDCWD, path.c_str()) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

static_assert(FanotifyMarks::kLeastBuffer >= FAN_EVENT_METADATA_LEN + sizeof(fanotify_event_info_fid) + sizeof(file_handle) + MAX_HANDLE_SZ +
                                  NAME_MAX + 1);

std::unique_ptr<FanotifyMarks> FanotifyMarks::Open() {
  // Reporting by handle and name means that events bring no open descriptor to close. Without
  // FAN_NONBLOCK, Read would block on an empty queue instead of ending at EAGAIN.
  const int fanotify =
      ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
  if (fanotify < 0) return nullptr;
  return std::unique_ptr<FanotifyMarks>(new FanotifyMarks(fanotify));
}

FanotifyMarks::~FanotifyMarks() { ::close(fanotify_); }

int FanotifyMarks::HandleOf(const std::string& path, DirectoryHandle* handle) {
  static_assert(sizeof handle->storage == sizeof(file_handle) + MAX_HANDLE_SZ);
  static_assert(alignof(file_handle) <= alignof(DirectoryHandle));
  auto* h = reinterpret_cast<file_handle*>(handle->storage.data());
  // Room offered on the way in; the call replaces it with the handle's real length, which KeyOf
  // relies on.
  h->handle_bytes = MAX_HANDLE_SZ;
  for (;;) {
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), h, &handle->mount_id, 0) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

std::string FanotifyMarks::KeyOf(const DirectoryHandle& handle, const FileSystemId& fsid) {
  file_handle h{};
  std::memcpy(&h, handle.storage.data(), sizeof h);
  return HandleKey(fsid.data(), h.handle_type, handle.storage.data() + sizeof(file_handle), h.handle_bytes);
}

int FanotifyMarks::Add(const std::string& path, const std::string& key, std::uint64_t* watch) {
  if (const int error = MarkCall(fanotify_, FAN_MARK_ADD, path); error != 0) return error;
  const std::lock_guard lock(adding_);
  // An entry already there is kept, even one waiting in retiring_: a second Add of a key gives the
  // same watch number and raises the count to 2.
  const auto [place, added] = marked_.try_emplace(key);
  Marked& m = place->second;
  if (added) {
    m.watch = next_mark_++;
    mark_keys_[m.watch] = &place->first;
  }
  m.removed = false;
  ++m.count;
  m.path = path;
  *watch = m.watch;
  return 0;
}

void FanotifyMarks::Remove(std::uint64_t watch, const KeyAt& key_at) {
  const auto known = mark_keys_.find(watch);
  if (known == mark_keys_.end()) return;
  const std::string& key = *known->second;
  Marked& m = marked_.find(key)->second;
  // An entry can stay booked at count 0 when its mark could not be removed; a further Remove must
  // not take it below zero.
  if (m.count == 0 || --m.count > 0) return;
  // The kernel has already dropped this mark, and the path may name a new directory by now, so no
  // removal is tried.
  if (m.removed) {
    retiring_.push_back(key);
    return;
  }
  // The mark is removed by path, and only where the path still names the
  // directory marked.
  std::string now;
  if (key_at(m.path, &now) != 0 || now != key) return;
  if (MarkCall(fanotify_, FAN_MARK_REMOVE, m.path) != 0) return;
  retiring_.push_back(key);
}

// Reads until the queue is empty. On a failed read, the notices appended before it stay in the
// list.
int FanotifyMarks::Read(std::span<char> buffer, std::vector<ChangeNotice>* notices) {
  const auto everything = [notices] { notices->push_back(ChangeNotice{ChangeNotice::Kind::kEverything, 0, {}}); };
  for (;;) {
    ssize_t got = -1;
    for (;;) {
      got = ::read(fanotify_, buffer.data(), buffer.size());
      if (got >= 0 || errno != EINTR) break;
    }
    if ((got < 0 && errno == EAGAIN) || got == 0) {
      // Read empty: no notice can name a mark removed before now.
      for (const std::string& key : retiring_) {
        const auto it = marked_.find(key);
        // A key added again since is in use and stays. One removed, added and removed again can be
        // listed twice; the second finds nothing.
        if (it == marked_.end() || it->second.count > 0) continue;
        mark_keys_.erase(it->second.watch);
        marked_.erase(it);
      }
      retiring_.clear();
      return 0;
    }
    if (got < 0) return errno;
    const auto end = static_cast<std::size_t>(got);
    std::size_t at = 0;
    while (at + FAN_EVENT_METADATA_LEN <= end) {
      fanotify_event_metadata event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      if (event.vers != FANOTIFY_METADATA_VERSION || event.event_len < FAN_EVENT_METADATA_LEN ||
          at + event.event_len > end) {
        // Not the layout this was built for: what follows cannot be read.
        everything();
        break;
      }
      const std::size_t next = at + event.event_len;
      // The queue overflowed and events were lost; this event names no directory, so only a notice
      // for everything covers them.
      if ((event.mask & FAN_Q_OVERFLOW) != 0) {
        everything();
        at = next;
        continue;
      }
      // The directory's handle and the name (with "." for the directory
      // itself) follow the metadata.
      Marked* marked = nullptr;
      std::string name;
      for (std::size_t info = at + event.metadata_len; info + sizeof(fanotify_event_info_header) <= next;) {
        fanotify_event_info_header header{};
        std::memcpy(&header, buffer.data() + info, sizeof header);
        // A length below the header's own size, such as 0, would keep the walk from moving on; one
        // past the event would read into the next.
        if (header.len < sizeof header || info + header.len > next) break;
        constexpr std::size_t kHandleAt = offsetof(fanotify_event_info_fid, handle);
        file_handle handle{};
        if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME &&
            header.len >= kHandleAt + sizeof handle) {
          std::memcpy(&handle, buffer.data() + info + kHandleAt, sizeof handle);
          const std::size_t bytes_at = info + kHandleAt + sizeof handle;
          if (bytes_at + handle.handle_bytes <= info + header.len) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data() + bytes_at);
            const std::string key = HandleKey(buffer.data() + info + offsetof(fanotify_event_info_fid, fsid),
                                              handle.handle_type, bytes, handle.handle_bytes);
            const auto it = marked_.find(key);
            if (it != marked_.end()) marked = &it->second;
            const char* name_bytes = buffer.data() + bytes_at + handle.handle_bytes;
            // The name is padded with NULs to the record's end. In a 36-byte record with an 8-byte
            // handle it starts at 12 + 8 + 8 = 28, leaving 8 bytes: "a.txt", its NUL and two of
            // padding.
            name.assign(name_bytes, ::strnlen(name_bytes, info + header.len - (bytes_at + handle.handle_bytes)));
          }
          break;
        }
        info += header.len;
      }
      at = next;
      if (marked == nullptr) {
        // A directory marked under a key not known (see Add), or a record
        // this cannot read.
        everything();
        continue;
      }
      const auto watch = marked->watch;
      if (name == ".") {
        if ((event.mask & FAN_DELETE_SELF) != 0) marked->removed = true;
        // One event may carry several bits merged. Deletion or moving wins over attributes:
        // FAN_ATTRIB with FAN_DELETE_SELF gives a single kSelf.
        if ((event.mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) != 0) {
          notices->push_back(ChangeNotice{ChangeNotice::Kind::kSelf, watch, {}});
        } else if ((event.mask & FAN_ATTRIB) != 0) {
          notices->push_back(ChangeNotice{ChangeNotice::Kind::kAttributes, watch, {}});
        }
      } else if (!name.empty() && (event.mask & (FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO)) != 0) {
        // One notice per event, whichever of the four bits are set: a create and a delete merged
        // under one name tell only that the entry changed.
        notices->push_back(ChangeNotice{ChangeNotice::Kind::kEntry, watch, name});
      }
    }
  }
}

}  // namespace veskaro
