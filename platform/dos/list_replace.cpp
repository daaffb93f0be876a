#include "platform/dos/list_replace.h"

#include <algorithm>
#include <cerrno>

#include "platform/dos/host_path.h"
#include "platform/host_errno.h"

namespace veskaro {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
constexpr int kStagingAttempts = 16;
constexpr std::uint32_t kAnyWriteBit = 0222;

FileIdentity IdentityOf(const HostStat& st) { return FileIdentity{st.device, st.inode}; }

// Host answers that say a name no longer leads where it led: the file was
// removed, or something else stands in its place.
bool NameGone(int error) { return NameIsGone(error) || error == ELOOP; }

// security.* attributes belong to the host's security modules; a process
// that may not set one (or a module that takes no such name) keeps the
// label the host gave the new file.
bool MayGoWithout(const std::string& name, int error) {
  return name.starts_with("security.") &&
         (error == EPERM || error == EACCES || error == ENOTSUP);
}

// A descriptor that is closed when it goes. Closing errors are of no
// account here: nothing is written through these descriptors after their
// data was made durable.
class Descriptor {
 public:
  explicit Descriptor(HostFs& fs, int fd = -1) : fs_(fs), fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int* out() { return &fd_; }
  int get() const { return fd_; }
  int Close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return fs_.Close(fd);
  }

 private:
  HostFs& fs_;
  int fd_ = -1;
};

class Replacement {
 public:
  Replacement(HostFs& fs, const ReplaceRequest& request)
      : fs_(fs),
        request_(request),
        source_(fs, request.source_held.fd),
        held_target_(fs, request.target_held.fd),
        target_(fs),
        staging_(fs) {}

  ~Replacement() {
    staging_.Close();
    if (!staging_path_.empty()) fs_.Unlink(staging_path_);
  }

  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  ReplaceOutcome Run() {
    if (!CheckSource() || !LockTarget()) return std::move(outcome_);
    if (!request_.backup.empty() && !MakeBackup()) return std::move(outcome_);
    // Where the two share a device the rename may still meet a mount
    // boundary (a bind mount, say): EXDEV sends it to the copy too.
    if (source_stat_.device == target_stat_.device) {
      if (RenameSource() == Renamed::kOtherFileSystem) Copy();
    } else {
      Copy();
    }
    return std::move(outcome_);
  }

 private:
  bool Fail(int error, HostStep step) {
    outcome_.error = error;
    outcome_.step = step;
    return false;
  }

  bool Taken() {
    outcome_.taken = true;
    return false;
  }

  // Step 1: the source is the held file under its name, and its data is
  // durable before anything can put it in the target's place.
  bool CheckSource() {
    if (!SourceNamed()) return false;
    if (request_.source_held.synced) return true;
    if (int err = fs_.Fsync(source_.get())) return Fail(err, HostStep::kSync);
    return true;
  }

  // The source's name still leads to the held file, and to nothing else:
  // a second name would let whoever made it write the new list.
  bool SourceNamed() {
    if (int err = fs_.Lstat(request_.source, &source_stat_)) {
      return NameGone(err) ? Taken() : Fail(err, HostStep::kFile);
    }
    if (source_stat_.type != HostFileType::kRegular || source_stat_.links != 1 ||
        IdentityOf(source_stat_) != request_.source_held.stamp.identity) {
      return Taken();
    }
    return true;
  }

  // Step 2: the target, locked for good and found as it was read.
  bool LockTarget() {
    const FileStamp& held = request_.target_held.stamp;
    if (held.identity == request_.source_held.stamp.identity) return Fail(EACCES, HostStep::kFile);
    if (int err = fs_.RealPath(request_.target, &target_real_)) {
      return NameGone(err) ? Taken() : Fail(err, HostStep::kDirectory);
    }
    target_directory_ = ParentOf(target_real_);
    HostStat named;
    if (int err = fs_.Lstat(target_real_, &named)) {
      return NameGone(err) ? Taken() : Fail(err, HostStep::kFile);
    }
    if (named.type != HostFileType::kRegular || IdentityOf(named) != held.identity) return Taken();
    if (int err = fs_.Open(target_real_, host_open::kRead | host_open::kWrite | host_open::kNoFollow,
                           target_.out())) {
      return NameGone(err) ? Taken() : Fail(err, HostStep::kFile);
    }
    if (int err = fs_.Fstat(target_.get(), &target_stat_)) return Fail(err, HostStep::kFile);
    if (IdentityOf(target_stat_) != held.identity) return Taken();
    // The new description takes a shared lock beside the held one before
    // the held one goes, so the file is never without a lock; then it
    // makes its own exclusive.
    if (int err = fs_.Lock(target_.get(), HostLock::kShared)) return Fail(err, HostStep::kLock);
    held_target_.Close();
    if (int err = fs_.Lock(target_.get(), HostLock::kExclusive)) return Fail(err, HostStep::kLock);
    if (int err = fs_.Fstat(target_.get(), &target_stat_)) return Fail(err, HostStep::kFile);
    if (StampOf(target_stat_) != held) return Taken();
    // Never split: the other names would keep the old lines. The one
    // exception is the old file kept as the backup by a run that stopped
    // after making it: the backup is to hold the old lines.
    if (target_stat_.links != 1 && !BackupIsSecondName()) return Fail(EMLINK, HostStep::kFile);
    // No write bit for anyone is the read-only attribute, whatever the
    // process's privileges.
    if ((target_stat_.permissions & kAnyWriteBit) == 0) return Fail(EACCES, HostStep::kFile);
    return true;
  }

  // Step 3: owner and group, the extended attributes, then the permission
  // bits (a change of owner, and setting an ACL, may clear set-id bits).
  // Each is the target's or the target is not replaced: a list given to
  // the user who ran the program, or readable by others than before, is
  // not the list that was there.
  bool TakeAttributes(int fd, const HostStat& current) {
    const HostStat& old = target_stat_;
    if (current.owner != old.owner || current.group != old.group) {
      if (int err = fs_.SetFileOwner(fd, old.owner, old.group)) return Fail(err, HostStep::kAttributes);
    }
    if (!CopyExtendedAttributes(target_.get(), fd)) return false;
    if (int err = fs_.SetFileMode(fd, old.permissions)) return Fail(err, HostStep::kAttributes);
    return true;
  }

  // The new file ends with the target's attributes and no others (an ACL
  // inherited from its directory would change who may read the list). A
  // file system without extended attributes lists none for either file
  // (both are on the target's): nothing to copy, and no failure.
  bool CopyExtendedAttributes(int from, int to) {
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (int err = fs_.ListAttributes(from, &wanted)) return Fail(err, HostStep::kAttributes);
    if (int err = fs_.ListAttributes(to, &present)) return Fail(err, HostStep::kAttributes);
    auto remove = [&](const std::string& name) {
      const int err = fs_.RemoveAttribute(to, name);
      return err == 0 || err == ENODATA || MayGoWithout(name, err) || Fail(err, HostStep::kAttributes);
    };
    for (const std::string& name : present) {
      if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && !remove(name)) return false;
    }
    std::string value;
    for (const std::string& name : wanted) {
      if (int err = fs_.GetAttribute(from, name, &value)) {
        // Removed since it was listed: the new file has none either.
        if (err == ENODATA) {
          if (std::find(present.begin(), present.end(), name) != present.end() && !remove(name)) {
            return false;
          }
          continue;
        }
        return Fail(err, HostStep::kAttributes);
      }
      const int err = fs_.SetAttribute(to, name, value);
      if (err != 0 && !MayGoWithout(name, err)) return Fail(err, HostStep::kAttributes);
    }
    return true;
  }

  // Where the host cannot rename over a file this process holds open, the
  // target's lock goes at the last moment. Under the lock, a last look at
  // the file (it may have a second link now, the backup's; nothing else of
  // it changed since step 2, or another process wrote it in spite of the
  // lock); then the close, and in the window that opens, before the
  // rename, the name must still lead to the file exactly as it was under
  // the lock: another process that took the file in the window has
  // changed it (or still holds it open, and the rename is refused).
  bool ReleaseTarget() {
    if (!fs_.RenameNeedsTargetReleased()) return true;
    HostStat locked;
    if (int err = fs_.Fstat(target_.get(), &locked)) return Fail(err, HostStep::kFile);
    if (StampOf(locked).identity != IdentityOf(target_stat_) || locked.size != target_stat_.size ||
        locked.mtime_ns != target_stat_.mtime_ns) {
      return Taken();
    }
    target_.Close();
    HostStat named;
    if (int err = fs_.Lstat(target_real_, &named)) {
      return NameGone(err) ? Taken() : Fail(err, HostStep::kFile);
    }
    if (named.type != HostFileType::kRegular || StampOf(named) != StampOf(locked)) return Taken();
    return true;
  }

  enum class Renamed { kDone, kOtherFileSystem, kFailed };

  // Same file system: the source itself becomes the target.
  Renamed RenameSource() {
    if (!TakeAttributes(source_.get(), source_stat_) || !SourceNamed() || !ReleaseTarget()) {
      return Renamed::kFailed;
    }
    if (int err = fs_.Rename(request_.source, target_real_)) {
      // The copy needs the target's lock, which is gone once released.
      if (err == EXDEV && target_.get() >= 0) return Renamed::kOtherFileSystem;
      Fail(err, RenameStep(err));
      return Renamed::kFailed;
    }
    Replaced();
    outcome_.changed.push_back(request_.source);
    const std::string source_directory = ParentOf(request_.source);
    if (int err = fs_.SyncDirectory(target_directory_)) {
      Fail(err, HostStep::kSync);
    } else if (source_directory != target_directory_) {
      if (int e = fs_.SyncDirectory(source_directory)) Fail(e, HostStep::kSync);
    }
    return Renamed::kDone;
  }

  // Another file system: a copy beside the target becomes the target.
  bool Copy() {
    if (!MakeStaging(target_directory_)) return false;
    if (!FillStaging(source_.get())) return false;
    if (!SourceNamed() || !ReleaseTarget()) return false;
    if (int err = fs_.Rename(staging_path_, target_real_)) return Fail(err, RenameStep(err));
    staging_path_.clear();
    Replaced();
    if (int err = fs_.SyncDirectory(target_directory_)) return Fail(err, HostStep::kSync);
    // The source goes only while its name still leads to the file copied.
    if (!SourceNamed()) return false;
    if (int err = fs_.Unlink(request_.source)) return Fail(err, HostStep::kOther);
    outcome_.changed.push_back(request_.source);
    if (int err = fs_.SyncDirectory(ParentOf(request_.source))) return Fail(err, HostStep::kSync);
    return true;
  }

  // The staging file just made takes the target's attributes, then the
  // bytes of `from` from its start, and is made durable and closed.
  bool FillStaging(int from) {
    HostStat staging_stat;
    if (int err = fs_.Fstat(staging_.get(), &staging_stat)) return Fail(err, HostStep::kOther);
    // The copy has the target's permissions before it holds a byte.
    if (!TakeAttributes(staging_.get(), staging_stat)) return false;
    std::int64_t position = 0;
    if (int err = fs_.Seek(from, 0, HostSeek::kStart, &position)) {
      return Fail(err, HostStep::kRead);
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
      std::size_t got = 0;
      if (int err = fs_.Read(from, block.data(), block.size(), &got)) {
        return Fail(err, HostStep::kRead);
      }
      if (got == 0) break;
      std::size_t put = 0;
      if (int err = fs_.Write(staging_.get(), block.data(), got, &put)) {
        return Fail(err, HostStep::kWrite);
      }
    }
    if (int err = fs_.Fsync(staging_.get())) return Fail(err, HostStep::kSync);
    if (int err = staging_.Close()) return Fail(err, HostStep::kSync);
    return true;
  }

  // The backup, under the locked target: the old file under a second name
  // (a hard link) where the file system allows one, else a copy of it with
  // its attributes, made under a unique name beside the backup's and renamed
  // over it, so that the backup's name holds a whole file at every instant
  // and whatever stood there (a link, a file someone holds) is replaced,
  // never written or followed. Durable, data and name, before it returns.
  // The target keeps its one name of its own: after the rename of step 4
  // the backup's link is the old file's only one.
  bool MakeBackup() {
    const std::string directory = ParentOf(request_.backup);
    if (backup_is_target_) {
      if (int err = fs_.Fsync(target_.get())) return Fail(err, HostStep::kSync);
      if (int err = fs_.SyncDirectory(directory)) return Fail(err, HostStep::kSync);
      return true;
    }
    HostStat there;
    if (int err = fs_.Lstat(request_.backup, &there)) {
      if (!NameGone(err)) return Fail(err, HostStep::kFile);
    } else if (there.type == HostFileType::kDirectory) {
      return Fail(EISDIR, HostStep::kFile);
    } else if (there.type == HostFileType::kRegular && !BackupFree()) {
      return false;
    }
    Linked linked = LinkBackup(directory);
    if (linked == Linked::kFailed) return false;
    if (linked == Linked::kNotHere) {
      if (!MakeStaging(directory) || !FillStaging(target_.get())) return false;
    } else if (int err = fs_.Fsync(target_.get())) {
      return Fail(err, HostStep::kSync);
    }
    if (int err = fs_.Rename(staging_path_, request_.backup)) return Fail(err, RenameStep(err));
    staging_path_.clear();
    outcome_.changed.push_back(request_.backup);
    if (int err = fs_.SyncDirectory(directory)) return Fail(err, HostStep::kSync);
    return true;
  }

  // Whether the target's second link is the backup's name: the old file
  // already kept as the backup.
  bool BackupIsSecondName() {
    if (request_.backup.empty() || target_stat_.links != 2) return false;
    HostStat there;
    if (fs_.Lstat(request_.backup, &there) != 0 || there.type != HostFileType::kRegular ||
        IdentityOf(there) != request_.target_held.stamp.identity) {
      return false;
    }
    backup_is_target_ = true;
    return true;
  }

  // A backup that another process holds locked (another run reading it,
  // say) is left to it, as okfile.tmp is.
  bool BackupFree() {
    Descriptor probe(fs_);
    const int err = fs_.Open(request_.backup, host_open::kRead | host_open::kNoFollow, probe.out());
    // Gone or made a link since it was looked at: replaced all the same.
    if (err == ENOENT || err == ELOOP) return true;
    if (err != 0) return Fail(err, HostStep::kFile);
    if (int locked = fs_.TestLock(probe.get())) return Fail(locked, HostStep::kLock);
    return true;
  }

  enum class Linked { kDone, kNotHere, kFailed };

  // A hard link to the target under a unique name in `directory`; kNotHere
  // where the file system (or the directory's) takes no such link.
  Linked LinkBackup(const std::string& directory) {
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
      std::string path = JoinHostPath(directory, kStagingPrefix + fs_.UniqueSuffix());
      const int err = fs_.MakeHardLink(target_real_, path);
      if (err == EEXIST) continue;
      if (err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP || err == ENOSYS) {
        return Linked::kNotHere;
      }
      if (err != 0) {
        Fail(err, HostStep::kCreate);
        return Linked::kFailed;
      }
      staging_path_ = std::move(path);
      outcome_.changed.push_back(staging_path_);
      // The name linked is the target's only while nobody moved another
      // file there: the new name must lead to the locked file.
      HostStat linked;
      if (int e = fs_.Lstat(staging_path_, &linked)) {
        Fail(e, HostStep::kFile);
        return Linked::kFailed;
      }
      if (IdentityOf(linked) != IdentityOf(target_stat_)) {
        Taken();
        return Linked::kFailed;
      }
      return Linked::kDone;
    }
    Fail(EEXIST, HostStep::kCreate);
    return Linked::kFailed;
  }

  bool MakeStaging(const std::string& directory) {
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
      std::string path = JoinHostPath(directory, kStagingPrefix + fs_.UniqueSuffix());
      const int err = fs_.Open(
          path,
          host_open::kWrite | host_open::kCreateExclusive | host_open::kNoFollow |
              host_open::kOwnerOnly,
          staging_.out());
      if (err == EEXIST) continue;
      if (err != 0) return Fail(err, HostStep::kCreate);
      staging_path_ = std::move(path);
      outcome_.changed.push_back(staging_path_);
      return true;
    }
    return Fail(EEXIST, HostStep::kCreate);
  }

  void Replaced() {
    outcome_.replaced = true;
    outcome_.changed.push_back(target_real_);
  }

  // A rename that needs room for a new directory entry and finds none.
  static HostStep RenameStep(int error) {
    return error == ENOSPC || error == host_errno::kQuota ? HostStep::kCreate : HostStep::kOther;
  }

  HostFs& fs_;
  const ReplaceRequest& request_;
  Descriptor source_;        // the held source
  Descriptor held_target_;   // the held target, until its lock has passed on
  Descriptor target_;        // the target opened for writing: the lock from step 2 on
  Descriptor staging_;
  HostStat source_stat_;
  HostStat target_stat_;
  std::string target_real_;
  std::string target_directory_;
  std::string staging_path_;   // set while a staging file exists
  bool backup_is_target_ = false;   // the backup's name is the target's second link
  ReplaceOutcome outcome_;
};

}  // namespace

FileStamp StampOf(const HostStat& stat) {
  return FileStamp{IdentityOf(stat), stat.size, stat.mtime_ns, stat.ctime_ns};
}

ReplaceOutcome ReplaceFile(HostFs& fs, const ReplaceRequest& request) {
  return Replacement(fs, request).Run();
}

}  // namespace veskaro
