#include "platform/list_replace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

namespace veskaro {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
constexpr int kStagingAttempts = 16;
constexpr int kSuffixDigits = 12;

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

FileIdentity IdentityOf(const HostStat& st) { return FileIdentity{st.device, st.inode}; }

std::string UniqueSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string out;
  for (int i = 0; i < kSuffixDigits; ++i, bits >>= 4) out += kDigits[bits & 0xF];
  return out;
}

// A descriptor that is closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(HostFs& fs) : fs_(fs) {}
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
      : fs_(fs), request_(request), source_(fs), target_(fs), staging_(fs) {}

  ~Replacement() {
    staging_.Close();
    if (!staging_path_.empty()) fs_.Unlink(staging_path_);
  }

  ReplaceOutcome Run() {
    if (OpenSource() && OpenTarget()) {
      // Where the two share a device the rename may still meet a mount
      // boundary (a bind mount, say): EXDEV sends it to the copy too.
      if (source_stat_.device == target_stat_.device) {
        if (RenameSource() == Renamed::kOtherFileSystem) Copy();
      } else {
        Copy();
      }
    }
    return std::move(outcome_);
  }

 private:
  bool Fail(int error, HostStep step) {
    outcome_.error = error;
    outcome_.step = step;
    return false;
  }

  // A trustworthy source: the very file this run wrote, held with an
  // exclusive lock, its data and its name durable.
  bool OpenSource() {
    const std::string& path = request_.source;
    if (int err = fs_.Open(path, host_open::kRead | host_open::kNoFollow, source_.out())) {
      return Fail(err, HostStep::kFile);
    }
    if (int err = fs_.Fstat(source_.get(), &source_stat_)) return Fail(err, HostStep::kFile);
    if (!Trusted(source_stat_)) return false;
    if (int err = fs_.Lock(source_.get(), HostLock::kExclusive)) return Fail(err, HostStep::kLock);
    if (int err = fs_.Fsync(source_.get())) return Fail(err, HostStep::kSync);
    if (int err = fs_.SyncDirectory(ParentOf(path))) return Fail(err, HostStep::kSync);
    return true;
  }

  bool Trusted(const HostStat& st) {
    if (st.type != HostFileType::kRegular) return Fail(EACCES, HostStep::kFile);
    if (st.links != 1) return Fail(EMLINK, HostStep::kFile);
    const FileIdentity id = IdentityOf(st);
    if (std::find(request_.written.begin(), request_.written.end(), id) == request_.written.end()) {
      return Fail(EACCES, HostStep::kFile);
    }
    return true;
  }

  // The source's name still leads to the file that was checked.
  bool SourceUnchanged() {
    HostStat st;
    if (int err = fs_.Lstat(request_.source, &st)) return Fail(err, HostStep::kFile);
    if (!Trusted(st)) return false;
    if (IdentityOf(st) != IdentityOf(source_stat_)) return Fail(EACCES, HostStep::kFile);
    return true;
  }

  // The file the target's name leads to, opened for writing to learn that
  // the process may write it (nothing is written through it) and locked
  // against other writers until it is replaced.
  bool OpenTarget() {
    if (int err = fs_.RealPath(request_.target, &target_real_)) {
      return Fail(err, err == ENOENT ? HostStep::kFile : HostStep::kDirectory);
    }
    target_directory_ = ParentOf(target_real_);
    if (int err = fs_.Lstat(target_real_, &target_stat_)) return Fail(err, HostStep::kFile);
    // A device or the like has no contents to replace.
    if (target_stat_.type != HostFileType::kRegular) return Fail(EACCES, HostStep::kFile);
    if (IdentityOf(target_stat_) == IdentityOf(source_stat_)) return Fail(EACCES, HostStep::kFile);
    if (int err = fs_.Open(target_real_, host_open::kWrite | host_open::kNoFollow, target_.out())) {
      return Fail(err, HostStep::kFile);
    }
    HostStat opened;
    if (int err = fs_.Fstat(target_.get(), &opened)) return Fail(err, HostStep::kFile);
    if (IdentityOf(opened) != IdentityOf(target_stat_)) return Fail(EACCES, HostStep::kFile);
    if (int err = fs_.Lock(target_.get(), HostLock::kExclusive)) return Fail(err, HostStep::kLock);
    return true;
  }

  // The owner and group where the process may set them, then the
  // permission bits (a change of owner may clear set-id bits).
  bool TakeAttributes(int fd, const HostStat& current) {
    const HostStat& old = target_stat_;
    if (current.owner != old.owner || current.group != old.group) {
      if (fs_.SetFileOwner(fd, old.owner, old.group) != 0 && current.group != old.group) {
        fs_.SetFileOwner(fd, current.owner, old.group);
      }
    }
    if (int err = fs_.SetFileMode(fd, old.permissions)) return Fail(err, HostStep::kOther);
    return true;
  }

  enum class Renamed { kDone, kOtherFileSystem, kFailed };

  // Same file system: the source itself becomes the target.
  Renamed RenameSource() {
    if (!TakeAttributes(source_.get(), source_stat_) || !SourceUnchanged()) {
      return Renamed::kFailed;
    }
    if (int err = fs_.Rename(request_.source, target_real_)) {
      if (err == EXDEV) return Renamed::kOtherFileSystem;
      Fail(err, RenameStep(err));
      return Renamed::kFailed;
    }
    Replaced();
    const std::string source_directory = ParentOf(request_.source);
    outcome_.changed.push_back(source_directory);
    if (int err = fs_.SyncDirectory(target_directory_)) {
      Fail(err, HostStep::kSync);
    } else if (source_directory != target_directory_) {
      if (int e = fs_.SyncDirectory(source_directory)) Fail(e, HostStep::kSync);
    }
    return Renamed::kDone;
  }

  // Another file system: a copy beside the target becomes the target.
  bool Copy() {
    if (!MakeStaging()) return false;
    HostStat staging_stat;
    if (int err = fs_.Fstat(staging_.get(), &staging_stat)) return Fail(err, HostStep::kOther);
    // The copy has the target's permissions before it holds a byte.
    if (!TakeAttributes(staging_.get(), staging_stat)) return false;
    std::int64_t position = 0;
    if (int err = fs_.Seek(source_.get(), 0, HostSeek::kStart, &position)) {
      return Fail(err, HostStep::kRead);
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
      std::size_t got = 0;
      if (int err = fs_.Read(source_.get(), block.data(), block.size(), &got)) {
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
    if (int err = fs_.Rename(staging_path_, target_real_)) return Fail(err, RenameStep(err));
    staging_path_.clear();
    Replaced();
    if (int err = fs_.SyncDirectory(target_directory_)) return Fail(err, HostStep::kSync);
    // The source goes only while its name still leads to the file copied.
    if (!SourceUnchanged()) return false;
    if (int err = fs_.Unlink(request_.source)) return Fail(err, HostStep::kOther);
    const std::string source_directory = ParentOf(request_.source);
    outcome_.changed.push_back(source_directory);
    if (int err = fs_.SyncDirectory(source_directory)) return Fail(err, HostStep::kSync);
    return true;
  }

  bool MakeStaging() {
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
      std::string path = target_directory_ + "/" + kStagingPrefix + UniqueSuffix();
      const int err = fs_.Open(
          path, host_open::kWrite | host_open::kCreateExclusive | host_open::kNoFollow,
          staging_.out());
      if (err == EEXIST) continue;
      if (err != 0) return Fail(err, HostStep::kCreate);
      staging_path_ = std::move(path);
      outcome_.changed.push_back(target_directory_);
      return true;
    }
    return Fail(EEXIST, HostStep::kCreate);
  }

  void Replaced() { outcome_.changed.push_back(target_directory_); }

  // A rename that needs room for a new directory entry and finds none.
  static HostStep RenameStep(int error) {
    return error == ENOSPC || error == EDQUOT ? HostStep::kCreate : HostStep::kOther;
  }

  HostFs& fs_;
  const ReplaceRequest& request_;
  Descriptor source_;
  Descriptor target_;
  Descriptor staging_;
  HostStat source_stat_;
  HostStat target_stat_;
  std::string target_real_;
  std::string target_directory_;
  std::string staging_path_;   // set while a staging file exists
  ReplaceOutcome outcome_;
};

}  // namespace

ReplaceOutcome ReplaceFile(HostFs& fs, const ReplaceRequest& request) {
  return Replacement(fs, request).Run();
}

}  // namespace veskaro
