/*
 * Records a directory tree as a map from relative path to metadata and contents, and tells two
 * such records apart in words. Snapshot walks the tree and has Add fill in one entry for each
 * name; DescribeChanges then compares the two maps key by key. Access times are not recorded, as
 * reading the files here can itself move them.
 */
#include "support/dir_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "support/temp_dir.h"

namespace veskaro::testing {

namespace {

// Uses lstat, so a symbolic link is recorded as itself and not as its target. A path that cannot
// be examined gets no entry.
void Add(DirSnapshot& snapshot, const std::filesystem::path& root,
         const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  SnapshotEntry entry;
  entry.mode = st.st_mode & 07777;
  entry.owner = st.st_uid;
  entry.inode = st.st_ino;
  entry.links = st.st_nlink;
  entry.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  entry.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    entry.type = 'f';
    entry.bytes = ReadFileBytes(path);
  } else if (S_ISDIR(st.st_mode)) {
    entry.type = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    entry.type = 'l';
    std::error_code error;
    entry.bytes = std::filesystem::read_symlink(path, error).string();
  } else {
    entry.type = 'o';
  }
  // Below root /t, the path /t/a/b gets the key a/b. The root is handled apart because
  // lexically_relative would name it "." and not the empty string.
  const std::string key = path == root ? std::string() : path.lexically_relative(root).string();
  snapshot[key] = entry;
}

// Numbers are printed in decimal, the mode too: 0644 appears as 420.
std::string Describe(const SnapshotEntry& e) {
  return std::string(1, e.type) + " mode " + std::to_string(e.mode) + " owner " +
         std::to_string(e.owner) + " inode " + std::to_string(e.inode) + " links " +
         std::to_string(e.links) + " mtime " + std::to_string(e.mtime_ns) + " ctime " +
         std::to_string(e.ctime_ns) + " " + std::to_string(e.bytes.size()) + " bytes";
}

}  // namespace

DirSnapshot Snapshot(const std::filesystem::path& root) {
  DirSnapshot snapshot;
  Add(snapshot, root, root);
  std::error_code error;
  // Links to directories are listed but not entered, which is the iterator's default. An error
  // ends the walk without a throw.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    Add(snapshot, root, it->path());
  }
  return snapshot;
}

// A renamed file appears twice, as gone under the old name and as new under the other.
std::string DescribeChanges(const DirSnapshot& before, const DirSnapshot& after) {
  std::string changes;
  for (const auto& [name, entry] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      changes += "gone: '" + name + "'\n";
    } else if (!(it->second == entry)) {
      changes += "changed: '" + name + "': " + Describe(entry) + " -> " + Describe(it->second);
      // Describe gives only the size, so an edit that keeps the length would not show in the
      // contents otherwise.
      if (entry.bytes != it->second.bytes) changes += " (other bytes)";
      changes += "\n";
    }
  }
  for (const auto& [name, entry] : after) {
    if (!before.contains(name)) changes += "new: '" + name + "': " + Describe(entry) + "\n";
  }
  return changes;
}

}  // namespace veskaro::testing
