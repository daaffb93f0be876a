// The fanotify marks of the change notices: one inode mark per directory,
// the way every directory is watched where the host gives an instance
// (see docs/NOTICES.md for why a mark and not an inotify watch).
//
// Invariants, kept here:
// - A directory marked is known by its key (its file system's id and its
//   file handle), learnt before the mark is added; a notice naming a key
//   not known is everything.
// - A key stays known while a notice may still name it: until its mark is
//   gone and the queue was read empty since, or for good when the mark
//   could not be removed (the directory moved away: its path names
//   something else), so that its later notices name a watch no one holds.
// - A mark's watch number is at least kFirstMark, above every inotify
//   watch descriptor, and is never given to another key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/change_notices.h"

namespace veskaro {

class FanotifyMarks {
 public:
  // Marks are numbered from here.
  static constexpr std::uint64_t kFirstMark = std::uint64_t{1} << 32;
  // The least room Read needs: one event with the longest handle and name.
  static constexpr std::size_t kLeastBuffer = 512;

  // A directory's file handle (a symbolic link's own, not followed) and
  // the id of the mount it was found on.
  struct DirectoryHandle {
    alignas(8) std::array<unsigned char, 8 + 128> storage{};   // struct file_handle, MAX_HANDLE_SZ bytes
    int mount_id = 0;
  };
  using FileSystemId = std::array<unsigned char, 8>;   // statfs's f_fsid
  // The key of the directory now at a path, or the host's errno.
  using KeyAt = std::function<int(const std::string& path, std::string* key)>;

  // Null when the host gives no fanotify instance.
  static std::unique_ptr<FanotifyMarks> Open();
  ~FanotifyMarks();
  FanotifyMarks(const FanotifyMarks&) = delete;
  FanotifyMarks& operator=(const FanotifyMarks&) = delete;

  static int HandleOf(const std::string& path, DirectoryHandle* handle);
  // The key fanotify names the directory by.
  static std::string KeyOf(const DirectoryHandle& handle, const FileSystemId& fsid);
  // Whether `watch` is a mark's (else an inotify watch).
  static bool IsMark(std::uint64_t watch) { return watch >= kFirstMark; }

  int fd() const { return fanotify_; }
  // Marks the directory at `path`, whose key is `key`; the host's errno
  // when refused. Each Add marks again, so that a directory that came
  // under the path of a watch still held is marked too. Adds may come
  // from several threads at once, while no other call is under way.
  int Add(const std::string& path, const std::string& key, std::uint64_t* watch);
  // Stops one Add of `watch`. The last removes the mark by its path, only
  // where `key_at` says the path still names the directory marked.
  void Remove(std::uint64_t watch, const KeyAt& key_at);
  // Appends the notices waiting, read through `buffer`; the host's errno
  // when a read fails.
  int Read(std::span<char> buffer, std::vector<ChangeNotice>* notices);

 private:
  explicit FanotifyMarks(int fanotify) : fanotify_(fanotify) {}

  std::mutex adding_;   // the books of Adds made at once

  struct Marked {
    std::uint64_t watch = 0;
    int count = 0;          // Add calls not yet matched by Remove
    bool removed = false;   // the kernel dropped it (the directory deleted)
    std::string path;       // where it was last marked: Remove removes it there
  };

  int fanotify_;
  std::unordered_map<std::string, Marked> marked_;   // by key
  // Each mark's key by its watch: the key held by marked_, whose nodes
  // stay where they are until they are erased, this entry first.
  std::unordered_map<std::uint64_t, const std::string*> mark_keys_;
  std::vector<std::string> retiring_;   // marks removed: their keys go once the queue is read empty
  std::uint64_t next_mark_ = kFirstMark;
};

}  // namespace veskaro
