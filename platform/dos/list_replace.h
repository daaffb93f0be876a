// Puts a new copy of a file in the place of the old one on the host, so
// that at every instant the old file's name holds either the whole old
// file or the whole new one, and only if the old file is still the one
// that was read (compare and swap): the new copy is made durable, then
// renamed over the old file in one step. The old file is never deleted
// first, never cut and never written.
//
// Both files come held (HeldFile): the old one (the target) since it was
// opened for reading, with a shared lock; the new copy (the source) since
// it was made, with an exclusive one. The steps, in order, each leaving
// the target as it was when it fails:
//   1. The source: its name still leads to the held file, which has one
//      link; its data is made durable, unless the hold says it already is
//      (its writer made it so when it closed it and nothing was written
//      since). Its name needs no sync of its own here: the rename's
//      directories are made durable after the rename, and the old file's
//      name holds the old file until then.
//   2. The target: its name still leads to the held file; it is opened
//      for writing (which tells that the process may write it) and the
//      lock passes to that description and becomes exclusive, so that the
//      file is locked without a gap from its reading to its replacement;
//      then, under that lock, it must still be exactly as it was held
//      (device, inode, size, modification and change time), have one link
//      and a write permission bit for someone.
//   3. The new file takes the target's owner and group, its extended
//      attributes (ACLs among them; security.* where the process may set
//      them) and its permission bits; any of these that cannot be given
//      to it (at HostStep::kAttributes) leaves the target as it was.
//   4. The rename, or the copy below; then the directories are made
//      durable, each once.
// With a backup asked for, one more step between 2 and 3: the locked
// target is kept under the backup's name (see MakeBackup), durable before
// the target is touched; a failure there leaves the target as it was and
// the backup's name holding what it held or the whole old file (as a
// second name of the target, when made by a hard link: the one second link
// a later replacement with the same backup accepts).
//
// The target may be a symbolic link: the file it points to is replaced
// and the link stays. When the source lies on another file system, the
// source is copied to a new file beside the target (created exclusively
// under a unique name), which takes step 3, is made durable and is renamed
// over the target; the source is removed afterwards. A failure before that
// rename removes the copy again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/errno_table.h"
#include "platform/host_fs.h"

namespace veskaro {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend constexpr bool operator==(FileIdentity, FileIdentity) = default;
};

// What a file was at one moment: which file, how long, when it last
// changed.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend constexpr bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const HostStat& stat);

// A file the run holds: a descriptor of an open file description that
// keeps the file's lock, and the file as it was when the hold was taken.
struct HeldFile {
  int fd = -1;
  FileStamp stamp;
  // Its data has been made durable since it was last written, so the
  // replacement need not sync it again.
  bool synced = false;
};

// The name a staging file beside the target begins with; a unique suffix
// follows.
inline constexpr char kStagingPrefix[] = ".veskaro-";

struct ReplaceRequest {
  std::string source;   // host path of the new copy
  std::string target;   // host path of the file to replace
  // The source, held with an exclusive lock since it was made, its
  // descriptor open for reading and writing.
  HeldFile source_held;
  // The target, held with a shared lock since it was opened for reading.
  HeldFile target_held;
  // Host path the old target is kept under before it is replaced; empty
  // for none. An existing file there is replaced, a directory refused.
  std::string backup;
};

struct ReplaceOutcome {
  // 0 when nothing failed; otherwise the host's answer and the step it
  // refused, for the errno table (a read-only target is EACCES at kFile,
  // one with a second link EMLINK there, a full disk during the copy
  // ENOSPC at kWrite).
  int error = 0;
  HostStep step = HostStep::kOther;
  // Another process got to a file since it was held: the target was
  // changed, replaced, cut or removed, or the source's name no longer
  // leads to the held file, or it has another name.
  bool taken = false;
  // The target holds the new copy. A failure with this set came after the
  // rename (a directory that cannot be made durable, a source that cannot
  // be removed); without it, the target is exactly as it was and the
  // source still holds its bytes.
  bool replaced = false;
  // The host names made, removed or renamed, as full paths.
  std::vector<std::string> changed;

  bool ok() const { return error == 0 && !taken; }
};

// Runs the replacement. Both held descriptors are closed before it returns,
// whatever the outcome.
ReplaceOutcome ReplaceFile(HostFs& fs, const ReplaceRequest& request);

}  // namespace veskaro
