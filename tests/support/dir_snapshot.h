// What a directory tree holds on the real disk, to tell whether a run
// changed anything in it: every name, and for each the type, bytes (a
// link's target), permission bits, owner, inode, link count and the
// modification and change times, the directory itself included.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace veskaro::testing {

struct SnapshotEntry {
  char type = '?';           // 'f' file, 'd' directory, 'l' symbolic link, 'o' other
  std::string bytes;         // a file's contents, a link's target
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned long long inode = 0;
  unsigned long long links = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// Keyed by the path below the root ("" is the root itself).
using DirSnapshot = std::map<std::string, SnapshotEntry>;

DirSnapshot Snapshot(const std::filesystem::path& root);

// The differences between two snapshots, one line each; empty when alike.
std::string DescribeChanges(const DirSnapshot& before, const DirSnapshot& after);

}  // namespace veskaro::testing
