// Puts a new copy of a file in the place of the old one on the host, so
// that at every instant the old file's name holds either the whole old
// file or the whole new one: the new copy is made durable, then renamed
// over the old file in one step. The old file is never deleted first,
// never cut and never written.
//
// The new copy (the source) is a file in a directory that others may
// share, so it is trusted only as the file this run wrote: it is opened
// without following a symbolic link, must be a regular file with one link
// whose identity (device and inode) the run noted when it opened the file
// for writing, and that identity is checked again just before the rename.
//
// The old file (the target) may be a symbolic link: the file it points to
// is replaced and the link stays. It is replaced only when the process may
// write it (a read-only file stays as it is, even where its directory
// would allow the rename), and the new file gets its permission bits and,
// as far as the process may set them, its owner and group.
//
// When the source lies on another file system than the target, the source
// is copied to a new file beside the target (created exclusively under a
// unique name), which is made durable and renamed over the target; the
// source is removed afterwards. A failure removes that file again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errno_table.h"
#include "platform/host_fs.h"

namespace veskaro {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend constexpr bool operator==(FileIdentity, FileIdentity) = default;
};

// The name a staging file beside the target begins with; a unique suffix
// follows.
inline constexpr char kStagingPrefix[] = ".veskaro-";

struct ReplaceRequest {
  std::string source;   // host path of the new copy
  std::string target;   // host path of the file to replace
  std::span<const FileIdentity> written;   // files this run opened for writing
};

struct ReplaceOutcome {
  // 0 when the target was replaced and the source is gone; otherwise the
  // host's answer and the step it refused, for the errno table (an
  // untrusted source is EACCES or EMLINK at kFile, a full disk during the
  // copy ENOSPC at kWrite). A failure before the rename leaves the target
  // exactly as it was; after it (a directory that cannot be made durable,
  // a source that cannot be removed) the target holds the new copy.
  int error = 0;
  HostStep step = HostStep::kOther;
  // Directories whose entries changed.
  std::vector<std::string> changed;
};

ReplaceOutcome ReplaceFile(HostFs& fs, const ReplaceRequest& request);

}  // namespace veskaro
