#include "platform/dos/dos_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/host_path.h"
#include "platform/dos/name_match.h"
#include "platform/dos/listing_cache.h"

namespace veskaro {

struct DosView::Opened {
  int error = 0;
  HostStep step = HostStep::kFile;
  int fd = -1;
  bool device = false;
  FileIdentity identity;
  std::uint64_t size = 0;   // a regular file's, when opened
};

// ---- set-up ----------------------------------------------------------------

std::unique_ptr<DosView> DosView::FromEnvironment(HostFs& fs, const EnvLookup& env,
                                                  std::string* refusal) {
  std::string cwd;
  if (int err = fs.GetWorkingDirectory(&cwd); err != 0) {
    *refusal = std::string("veskaro: cannot tell the working directory: ") + std::strerror(err);
    return nullptr;
  }
  cwd = NormalizeAbsolute(cwd);
  std::array<std::string, kDriveCount> roots;
  std::array<bool, kDriveCount> absent{};
  std::string settings;
  for (int d = 0; d < kDriveCount; ++d) {
    std::string name = std::string(env::kDrivePrefix) + static_cast<char>('A' + d);
    std::optional<std::string> value = env(name);
    std::string root;
    if (value) {
      if (!settings.empty()) settings += ", ";
      settings += name + "=" + *value;
    }
    if (value && value->empty()) {
      // Set, and to nothing: the drive is gone for good (C: too).
      absent[d] = true;
      continue;
    }
    if (value) {
      root = fs.HostPathOf(*value, cwd);
    } else {
      root = fs.DefaultDriveRoot(d);
      if (root.empty()) continue;
    }
    std::string real;
    roots[d] = fs.RealPath(root, &real) == 0 ? real : NormalizeAbsolute(root);
  }
  int best = -1;
  for (int d = 0; d < kDriveCount; ++d) {
    const std::string& r = roots[d];
    if (r.empty()) continue;
    const bool holds = r == "/" || cwd == r || (cwd.starts_with(r) && cwd[r.size()] == '/');
    if (holds && (best < 0 || r.size() > roots[best].size())) best = d;
  }
  if (best < 0) {
    *refusal = "veskaro: the working directory " + cwd + " is on no drive (" + settings +
               "); set " + env::kDrivePrefix +
               "<letter> to a directory that holds it";
    return nullptr;
  }
  std::vector<std::string> current =
      roots[best] == "/" ? SplitHost(cwd) : SplitHost(std::string_view(cwd).substr(roots[best].size()));
  auto view = std::make_unique<DosView>(fs, std::move(roots), best, std::move(current));
  for (int d = 0; d < kDriveCount; ++d) {
    if (absent[d]) view->DeclareAbsent(d);
  }
  return view;
}

DosView::DosView(HostFs& fs, std::array<std::string, kDriveCount> roots, int current_drive,
                 std::vector<std::string> current_directory, std::size_t cache_entries)
    : fs_(fs), current_drive_(current_drive), fresh_(fs, cache_entries), lookup_(fs, fresh_) {
  for (int d = 0; d < kDriveCount; ++d) drives_[d].root = std::move(roots[d]);
  if (HasDrive(current_drive)) {
    drives_[current_drive].current = std::move(current_directory);
    drives_[current_drive].current_confirmed = true;
  }
}

void DosView::SetChangeNotices(ChangeNotices* notices) {
  fresh_.SetNotices(notices);
  lookup_.Forget();
}

void DosView::SetChangeNoticesFrom(std::function<ChangeNotices*()> make, std::uint64_t bytes) {
  make_notices_ = std::move(make);
  notices_from_bytes_ = bytes;
  bytes_read_ = 0;
  notices_due_ = make_notices_ != nullptr && bytes == 0;
}

void DosView::NoteBytesToRead(std::uint64_t bytes, bool at_open) {
  if (make_notices_ == nullptr || notices_due_) return;
  if (at_open) {
    notices_due_ = bytes >= notices_from_bytes_;
    return;
  }
  bytes_read_ += bytes;
  notices_due_ = bytes_read_ >= notices_from_bytes_;
}

void DosView::RefreshListings() {
  if (notices_due_) {
    notices_due_ = false;
    const std::function<ChangeNotices*()> make = std::move(make_notices_);
    make_notices_ = nullptr;
    if (ChangeNotices* made = make(); made != nullptr) SetChangeNotices(made);
  }
  fresh_.Refresh();
}

DosView::~DosView() {
  // The chains' watches go first, as the view's own.
  for (int d = 0; d < kDriveCount; ++d) fresh_.DropChain(d);
  for (const HandleEntry& e : handles_.entries()) {
    if (e.open) fs_.Close(e.fd);
  }
  for (HoldEntry& h : holds_) {
    if (h.open) fs_.Close(h.fd);
  }
}

bool DosView::HasDrive(int drive) const {
  return drive >= 0 && drive < kDriveCount && !drives_[drive].root.empty();
}

void DosView::DeclareAbsent(int drive) {
  if (drive < 0 || drive >= kDriveCount || drive == current_drive_) return;
  fresh_.DropChain(drive);
  drives_[drive] = Drive{};
  drives_[drive].absent = true;
}

// ---- failures --------------------------------------------------------------

void DosView::Fail(DeviceFailure failure, bool on_disk) {
  if (handler_ != nullptr) handler_->OnDeviceFailure(failure, on_disk);
  std::abort();
}

DosStatus DosView::Answer(int error, HostStep step, bool on_disk) {
  HostAnswer a = ClassifyErrno(error, step);
  if (a.kind == HostAnswer::Kind::kDeviceFailure) Fail(a.failure, on_disk);
  if (a.kind == HostAnswer::Kind::kDiskFull) return DosStatus{dos::kGeneralFailure, 0};
  return a.status;
}

DosStatus DosView::MatchFailed(const Drive& drive, const Matched& m, std::size_t count) {
  if (!m.root_seen && NameIsGone(m.error)) CheckRoot(drive);
  return Answer(m.error, m.LastMissing(count) ? HostStep::kFile : HostStep::kDirectory);
}

void DosView::CheckRoot(const Drive& drive, HostStep step) {
  HostStat st;
  int err = fs_.Stat(drive.root, &st);
  if (err == 0 && st.type == HostFileType::kDirectory) return;
  // A root that is gone is a drive without its medium.
  if (err == 0 || NameIsGone(err)) Fail(DeviceFailure::kNotReady, true);
  const HostAnswer a = ClassifyErrno(err, step);
  if (a.kind == HostAnswer::Kind::kDeviceFailure) Fail(a.failure, true);
  if (a.absence != Absence::kNone) Fail(DeviceFailure::kNotReady, true);
}

Absence DosView::ProbeAbsence(int error) {
  const HostAnswer a = ClassifyErrno(error, HostStep::kProbe);
  if (a.absence == Absence::kNone) {
    Fail(a.kind == HostAnswer::Kind::kDeviceFailure ? a.failure : DeviceFailure::kGeneral, true);
  }
  return a.absence;
}

bool DosView::Refuse(Absence why) {
  absence_ = why;
  return false;
}

// ---- paths -----------------------------------------------------------------

bool DosView::ParseDosPath(std::string_view path, bool allow_prefix, int* drive,
                           std::vector<PathElement>* elements) {
  const DrivePrefix prefix = SplitDrivePrefix(path);
  if (prefix.present && (!allow_prefix || prefix.drive < 0)) return false;
  const int d = prefix.present ? prefix.drive : current_drive_;
  const std::string_view rest = prefix.rest;
  if (!HasDrive(d)) return false;
  *drive = d;
  return PathElements(drives_[d], rest, elements);
}

bool DosView::FullPathElements(std::string_view full_path, int* drive,
                               std::vector<PathElement>* elements) {
  if (!ParseDosPath(full_path, true, drive, elements) || elements->empty()) return false;
  RefreshListings();
  fresh_.MakeChain(*drive, drives_[*drive].root);
  return true;
}

// ---- files -----------------------------------------------------------------

DosView::Opened DosView::OpenHost(const std::string& path, unsigned flags) {
  Opened o;
  o.step = (flags & host_open::kCreateExclusive) ? HostStep::kCreate : HostStep::kFile;
  int fd = -1;
  if ((o.error = fs_.Open(path, flags, &fd)) != 0) return o;
  HostStat st;
  o.error = fs_.Fstat(fd, &st);
  o.identity = FileIdentity{st.device, st.inode};
  o.size = st.size;
  const bool write = (flags & host_open::kWrite) != 0;
  if (o.error == 0) {
    switch (st.type) {
      case HostFileType::kDirectory: o.error = EISDIR; break;
      case HostFileType::kCharacterDevice: o.device = true; break;
      case HostFileType::kRegular:
        // A second name for the file would let a planted link turn the
        // writes onto another file.
        if (write && st.links > 1) {
          o.error = EMLINK;
          break;
        }
        if ((o.error = fs_.Lock(fd, write ? HostLock::kExclusive : HostLock::kShared)) != 0) {
          o.step = HostStep::kLock;
        }
        break;
      default: o.error = EACCES; break;   // FIFOs, sockets: no text files
    }
  }
  if (o.error != 0) {
    fs_.Close(fd);
    return o;
  }
  o.fd = fd;
  return o;
}

FileHandle DosView::NewHandle(const Opened& opened, bool write) {
  return handles_.Add(opened.fd, write, opened.device, opened.identity);
}

bool DosView::OpenHere(FileIdentity identity) const {
  for (const HandleEntry& e : handles_.entries()) {
    if (e.open && !e.device && e.identity == identity) return true;
  }
  for (const HoldEntry& h : holds_) {
    if (h.open && h.stamp.identity == identity) return true;
  }
  return false;
}

bool DosView::IsReserved(FileIdentity identity) {
  if (std::find(reserved_.begin(), reserved_.end(), identity) == reserved_.end()) return false;
  met_reserved_ = true;
  return true;
}

HandleEntry* DosView::Entry(FileHandle handle) { return handles_.Find(handle); }

bool DosView::CurrentDirectory(int drive, std::string* directory) {
  if (!HasDrive(drive)) return false;
  *directory = drives_[drive].CurrentText();
  return true;
}

DosStatus DosView::Open(std::string_view full_path, FileAccess access, FileHandle* handle) {
  int d = 0;
  std::vector<PathElement> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const Drive& drive = drives_[d];
  const bool write = access == FileAccess::kWrite;
  const unsigned flags = write ? (host_open::kWrite | host_open::kNoFollow) : host_open::kRead;
  auto opened = [&](const Opened& o, const std::string& path) {
    if (!o.device && IsReserved(o.identity)) {
      fs_.Close(o.fd);
      return DosStatus{dos::kOpenUnderAnotherName, 0};
    }
    *handle = NewHandle(o, write);
    // Reading ahead is for a regular file read in order; a device must see
    // each read as it comes.
    if (!write && !o.device) {
      Entry(*handle)->read_ahead = read_ahead_;
      Entry(*handle)->host_path = path;
      NoteBytesToRead(o.size, true);
    }
    return DosStatus{};
  };
  return lookup_.Find(drive, d, el, NameLookup::Plan::kSpelledFirst,
                      [&](const Matched& m, NameLookup::Try t) -> std::optional<DosStatus> {
    using Try = NameLookup::Try;
    if (m.error != 0) return MatchFailed(drive, m, el.size());
    Opened o = OpenHost(m.path, flags);
    if (o.error == 0) return opened(o, m.path);
    // Only a name that is not there sends the lookup on.
    const bool gone = NameIsGone(o.error);
    if (gone && t != Try::kReread) return std::nullopt;
    if (gone && !m.root_seen) CheckRoot(drive);
    return Answer(o.error, o.step);
  });
}

DosStatus DosView::Retire(const std::string& path, bool* device) {
  *device = false;
  HostStat st;
  if (int err = fs_.Lstat(path, &st)) return err == ENOENT ? DosStatus{} : Answer(err, HostStep::kFile);
  if (st.type == HostFileType::kCharacterDevice) {
    *device = true;
    return {};
  }
  if (st.type == HostFileType::kRegular) {
    // Looked at through a descriptor that cannot write: it may be another
    // run's okfile.tmp, or a file planted for the program to write.
    int probe = -1;
    const int opened = fs_.Open(path, host_open::kRead | host_open::kNoFollow, &probe);
    if (opened == ENOENT) return {};
    // A link put in its place since is removed as a link is.
    if (opened != 0 && opened != ELOOP) return Answer(opened, HostStep::kFile);
    if (opened == 0) {
      HostStat seen;
      int err = fs_.Fstat(probe, &seen);
      HostStep step = HostStep::kFile;
      bool here = false;
      if (err == 0) {
        const FileIdentity seen_identity{seen.device, seen.inode};
        here = OpenHere(seen_identity) || IsReserved(seen_identity);
      }
      if (err == 0 && !here) {
        err = fs_.TestLock(probe);
        step = HostStep::kLock;
      }
      // Closed before any answer: a device failure does not come back.
      fs_.Close(probe);
      if (here) return {dos::kOpenUnderAnotherName, 0};
      if (err != 0) return Answer(err, step);
      // The read-only attribute binds every user.
      if ((seen.permissions & 0222) == 0) return {dos::kAccessDenied, 0};
    }
  }
  // Anything else of that name (a link, a FIFO, a file) goes; a directory
  // cannot.
  const int err = fs_.Unlink(path);
  fresh_.cache().ForgetName(path);
  if (err != 0 && err != ENOENT) return Answer(err, HostStep::kOther);
  return {};
}

DosStatus DosView::Create(std::string_view full_path, FileHandle* handle) {
  int d = 0;
  std::vector<PathElement> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const Drive& drive = drives_[d];
  const PathElement& last = el.back();
  return lookup_.Find(drive, d, el, NameLookup::Plan::kListings,
                      [&](const Matched& m, NameLookup::Try t) -> std::optional<DosStatus> {
    const bool revalidated = t == NameLookup::Try::kReread;
    const bool exists = m.error == 0;
    if (!exists && !m.LastMissing(el.size())) {
      if (!m.root_seen && NameIsGone(m.error)) CheckRoot(drive);
      return Answer(m.error, HostStep::kDirectory);
    }
    // A file that exists keeps its host name; a new one gets its own.
    const std::string directory = exists ? ParentOf(m.path) : m.path;
    const std::string path =
        exists ? m.path : JoinHost(m.path, last.host ? last.name : NewHostName(last.name));
    if (exists) {
      bool device = false;
      if (DosStatus st = Retire(path, &device); !st.ok()) return st;
      if (device) {
        Opened o = OpenHost(path, host_open::kWrite | host_open::kNoFollow);
        if (o.error != 0) return Answer(o.error, o.step);
        *handle = NewHandle(o, true);
        return DosStatus{};
      }
    }
    // Its owner's only until it takes the list's permissions: nobody else
    // may open what becomes the list.
    Opened o = OpenHost(path, host_open::kRead | host_open::kWrite | host_open::kCreateExclusive |
                                  host_open::kNoFollow | host_open::kOwnerOnly);
    if (o.error == EEXIST) {
      // Unknown to a listing read before it came: looked for once more.
      if (!revalidated && !exists) return std::nullopt;
      // Made by another process between the removal and the creation.
      return DosStatus{dos::kFileExists, 0};
    }
    if (o.error != 0) {
      const bool gone = NameIsGone(o.error);
      if (!revalidated && gone) return std::nullopt;
      if (gone && !m.root_seen) CheckRoot(drive);
      return Answer(o.error, o.step);
    }
    fresh_.cache().ForgetName(path);
    // Between the creation and the lock another process may have taken
    // the name: the file is then no longer this run's.
    HostStat named;
    const int err = fs_.Lstat(path, &named);
    if (err != 0 || FileIdentity{named.device, named.inode} != o.identity) {
      fs_.Close(o.fd);
      if (err != 0 && err != ENOENT) return Answer(err, HostStep::kFile);
      return DosStatus{dos::kAccessDenied, dos::kSharingViolation};
    }
    *handle = NewHandle(o, true);
    return DosStatus{};
  });
}

DosStatus DosView::Read(FileHandle handle, std::uint8_t* buffer, std::size_t size,
                        std::size_t* got) {
  *got = 0;
  HandleEntry* e = Entry(handle);
  if (e == nullptr) return {dos::kInvalidHandle, 0};
  if (e->ahead_next == e->ahead_end) {
    if (size >= e->read_ahead) {
      // Not read ahead (a device, a handle for writing, a read of a whole
      // piece): the host is asked as the caller asks.
      if (int err = fs_.Read(e->fd, buffer, size, got); err != 0) {
        return Answer(err, HostStep::kRead, !e->device);
      }
      if (!e->device && !e->write) NoteBytesToRead(*got, false);
      return {};
    }
    // One host read fills the piece again. Its failure is the answer to
    // this read, which needed the first of the bytes it could not give.
    if (e->ahead.empty()) e->ahead.resize(e->read_ahead);
    std::size_t filled = 0;
    if (int err = fs_.Read(e->fd, e->ahead.data(), e->ahead.size(), &filled); err != 0) {
      return Answer(err, HostStep::kRead, !e->device);
    }
    e->ahead_next = 0;
    e->ahead_end = filled;
    NoteBytesToRead(filled, false);
  }
  *got = std::min(size, e->ahead_end - e->ahead_next);
  if (*got > 0) std::memcpy(buffer, e->ahead.data() + e->ahead_next, *got);
  e->ahead_next += *got;
  return {};
}

DosStatus DosView::Write(FileHandle handle, const std::uint8_t* bytes, std::size_t size,
                         std::size_t* put) {
  *put = 0;
  HandleEntry* e = Entry(handle);
  if (e == nullptr) return {dos::kInvalidHandle, 0};
  if (size == 0) {
    // A write of nothing cuts the file where it stands; a device has no
    // length to cut.
    if (e->device) return {};
    std::int64_t position = 0;
    int err = fs_.Seek(e->fd, 0, HostSeek::kCurrent, &position);
    if (err == 0) err = fs_.Truncate(e->fd, static_cast<std::uint64_t>(position));
    if (err != 0) return Answer(err, HostStep::kWrite);
    e->dirty = true;
    return {};
  }
  int err = fs_.Write(e->fd, bytes, size, put);
  e->dirty = true;
  if (err == 0) return {};
  HostAnswer a = ClassifyErrno(err, HostStep::kWrite);
  switch (a.kind) {
    case HostAnswer::Kind::kDiskFull: return {};
    case HostAnswer::Kind::kDeviceFailure: Fail(a.failure, !e->device);
    case HostAnswer::Kind::kStatus: break;
  }
  return a.status;
}

void DosView::Close(FileHandle handle) {
  HandleEntry* e = Entry(handle);
  if (e == nullptr) return;
  const HandleEntry closing = std::move(*e);
  *e = HandleEntry{};
  int sync_error = 0;
  if (closing.write && closing.dirty && !closing.device) {
    sync_error = fs_.Fsync(closing.fd);
    if (sync_error == 0) {
      for (HoldEntry& h : holds_) h.synced |= h.open && h.stamp.identity == closing.identity;
    }
  }
  int close_error = fs_.Close(closing.fd);
  for (int err : {sync_error, close_error}) {
    if (err == 0) continue;
    HostAnswer a = ClassifyErrno(err, HostStep::kSync);
    if (a.kind == HostAnswer::Kind::kDeviceFailure) Fail(a.failure, !closing.device);
  }
}

bool DosView::IsCharacterDevice(FileHandle handle) {
  HandleEntry* e = Entry(handle);
  return e != nullptr && e->device;
}

void DosView::ForeseeDirectoryList(FileHandle handle) {
  const DirectoryReadAhead& bounds = directory_read_ahead_;
  if (bounds.workers == nullptr || (bounds.workers->Count() < 2 && !bounds.single)) return;
  HandleEntry* e = Entry(handle);
  if (e == nullptr || e->write || e->device || e->host_path.empty()) return;
  // The list is read through a descriptor of its own, so that the
  // handle's reads are as they would be; it must still be the file open on
  // the handle. Anything the host refuses here leaves the lines to be
  // tested as they come, and so does memory it will not give. The list is
  // read a piece at a time, twice: its lines counted first, so that a list
  // too long costs no more than a piece; then its paths taken into the
  // tree, so that a long list is never held whole.
  NameLookup::AheadTree tree;
  std::size_t lines = 0;
  {
    int fd = -1;
    if (fs_.Open(e->host_path, host_open::kRead, &fd) != 0) return;
    struct Closer {
      HostFs& fs;
      int fd;
      ~Closer() { fs.Close(fd); }
    } closer{fs_, fd};
    HostStat st;
    if (fs_.Fstat(fd, &st) != 0 || st.type != HostFileType::kRegular ||
        FileIdentity{st.device, st.inode} != e->identity || st.size > bounds.max_bytes) {
      return;
    }
    try {
      constexpr std::size_t kPiece = std::size_t{1} << 16;
      std::vector<std::uint8_t> piece(kPiece);
      // The LFs bound the lines from below (a CR alone ends a line too), and
      // the CRs and LFs together, and a last line without an end, from above.
      std::size_t ends = 0;
      std::size_t crs = 0;
      for (;;) {
        std::size_t got = 0;
        if (fs_.Read(fd, piece.data(), kPiece, &got) != 0) return;
        if (got == 0) break;
        const auto end = piece.begin() + static_cast<std::ptrdiff_t>(got);
        ends += static_cast<std::size_t>(std::count(piece.begin(), end, '\n'));
        crs += static_cast<std::size_t>(std::count(piece.begin(), end, '\r'));
        if (ends > bounds.max_lines) return;
      }
      if (ends + crs + 1 < bounds.min_lines) return;
      std::int64_t start = 0;
      if (fs_.Seek(fd, 0, HostSeek::kStart, &start) != 0) return;
      AheadCut cut;
      // (A list that grows meanwhile is read up to the bound.)
      for (std::size_t read = 0;;) {
        if (read > bounds.max_bytes) return;
        std::size_t got = 0;
        if (fs_.Read(fd, piece.data(), kPiece, &got) != 0) return;
        read += got;
        if (!AheadPaths(piece.data(), got, &cut, &tree, &lines)) return;
        if (got == 0) break;
      }
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (lines < bounds.min_lines) return;
  // The notices, when the list makes them due, are made first.
  RefreshListings();
  for (int d = 0; d < kDriveCount; ++d) {
    if (tree.Has(d)) fresh_.MakeChain(d, drives_[d].root);
  }
  // Each thread costs its making: a short list pays for a few.
  std::size_t threads = bounds.workers->Count();
  if (bounds.lines_per_thread > 0) threads = std::min(threads, 2 + lines / bounds.lines_per_thread);
  lookup_.ReadAhead(tree, drives_, *bounds.workers, threads);
}

bool DosView::AheadPaths(const std::uint8_t* bytes, std::size_t size, AheadCut* cut, NameLookup::AheadTree* tree,
                         std::size_t* lines) {
  constexpr std::uint8_t kCtrlZ = 0x1A;
  std::vector<PathElement> elements;
  // A line ends at a CR, a LF (a LF right after a CR ends nothing more)
  // or a Ctrl+Z, which ends the list too; a last line without an end
  // counts.
  auto take = [&] {
    ++*lines;
    cut->begun = false;
    std::string& line = cut->line;
    // As the probe is given the line: upper-cased, one final backslash
    // off; and none a change of directory refuses before it looks (no
    // path, a second drive prefix).
    UpperCaseAscii(line);
    std::string_view path = line;
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    const DrivePrefix prefix = SplitDrivePrefix(path);
    if (prefix.rest.empty() || (prefix.present && SplitDrivePrefix(prefix.rest).present)) return;
    int d = 0;
    if (ParseDosPath(path, true, &d, &elements) && !elements.empty()) tree->Add(d, elements);
  };
  if (size == 0) {
    if (cut->begun && !cut->ended) take();
    return true;
  }
  for (std::size_t at = 0; at < size && !cut->ended; ++at) {
    const std::uint8_t b = bytes[at];
    if (cut->after_cr) {
      cut->after_cr = false;
      if (b == '\n') continue;
    }
    if (!cut->begun) {
      if (b == kCtrlZ) {
        cut->ended = true;
        break;
      }
      if (*lines >= directory_read_ahead_.max_lines) return false;
      cut->begun = true;
      cut->line.clear();
    }
    if (b == '\r' || b == '\n' || b == kCtrlZ) {
      take();
      cut->after_cr = b == '\r';
      cut->ended = b == kCtrlZ;
    } else if (b != 0) {
      cut->line.push_back(static_cast<char>(b));
    }
  }
  return true;
}

DosStatus DosView::Locate(std::string_view full_path, std::string* host_path) {
  int d = 0;
  std::vector<PathElement> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const Drive& drive = drives_[d];
  return lookup_.Find(drive, d, el, NameLookup::Plan::kSpelledFirst,
                      [&](Matched& m, NameLookup::Try t) -> std::optional<DosStatus> {
    using Try = NameLookup::Try;
    if (t == Try::kSpelled) {
      HostStat st;
      const int err = fs_.Lstat(m.path, &st);
      if (err == 0) {
        *host_path = std::move(m.path);
        return DosStatus{};
      }
      if (NameIsGone(err)) return std::nullopt;
      return Answer(err, HostStep::kDirectory);
    }
    if (m.error == 0) {
      *host_path = std::move(m.path);
      return DosStatus{};
    }
    if (t == Try::kListings && m.missing_name) return std::nullopt;
    return MatchFailed(drive, m, el.size());
  });
}

DosView::HoldEntry* DosView::HoldOf(FileHold hold) {
  if (hold < 1 || static_cast<std::size_t>(hold) > holds_.size()) return nullptr;
  HoldEntry& h = holds_[static_cast<std::size_t>(hold) - 1];
  return h.open ? &h : nullptr;
}

DosStatus DosView::Hold(FileHandle handle, FileHold* hold) {
  *hold = kNoHold;
  HandleEntry* e = Entry(handle);
  if (e == nullptr) return {dos::kInvalidHandle, 0};
  if (e->device) return {};
  // A refusal closes the handle first: after a device failure nobody
  // else could.
  auto refuse = [&](int err, int fd) {
    if (fd >= 0) fs_.Close(fd);
    fs_.Close(e->fd);
    *e = HandleEntry{};
    return Answer(err, HostStep::kFile);
  };
  int fd = -1;
  if (int err = fs_.Duplicate(e->fd, &fd)) return refuse(err, -1);
  HostStat st;
  if (int err = fs_.Fstat(fd, &st)) return refuse(err, fd);
  // A hold's number is never given again, so that letting go of one that
  // went already is always harmless.
  holds_.push_back(HoldEntry{true, fd, StampOf(st)});
  *hold = static_cast<FileHold>(holds_.size());
  return {};
}

void DosView::Release(FileHold hold) {
  HoldEntry* h = HoldOf(hold);
  if (h == nullptr) return;
  const int fd = h->fd;
  *h = HoldEntry{};
  // Nothing is written through a hold: its close has nothing to lose.
  fs_.Close(fd);
}

DosStatus DosView::Place(std::string_view full_path, std::string* host_path) {
  int d = 0;
  std::vector<PathElement> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const Drive& drive = drives_[d];
  const PathElement& last = el.back();
  return lookup_.Find(drive, d, el, NameLookup::Plan::kReread,
                      [&](Matched& m, NameLookup::Try) -> std::optional<DosStatus> {
    if (m.error == 0) {
      *host_path = std::move(m.path);
      return DosStatus{};
    }
    if (!m.LastMissing(el.size())) {
      if (!m.root_seen && NameIsGone(m.error)) CheckRoot(drive);
      return Answer(m.error, HostStep::kDirectory);
    }
    *host_path = JoinHost(m.path, last.host ? last.name : NewHostName(last.name));
    return DosStatus{};
  });
}

void DosView::Reserve(FileIdentity identity) { reserved_.push_back(identity); }

DosStatus DosView::Replace(std::string_view target, std::string_view source,
                           std::string_view backup, FileHold target_hold, FileHold source_hold) {
  if (HoldOf(target_hold) == nullptr || HoldOf(source_hold) == nullptr ||
      target_hold == source_hold) {
    Release(target_hold);
    Release(source_hold);
    return {dos::kInvalidHandle, 0};
  }
  // The holds stay the view's until ReplaceFile takes them over: a device
  // failure on the way leaves them to be let go at the end.
  ReplaceRequest request;
  auto refuse = [&](DosStatus st) {
    Release(target_hold);
    Release(source_hold);
    return st;
  };
  for (auto [name, path] : {std::pair{source, &request.source}, std::pair{target, &request.target}}) {
    DosStatus st = Locate(name, path);
    if (st.ok()) continue;
    // Both names led to their files when they were held.
    if (st.code == dos::kFileNotFound || st.code == dos::kPathNotFound) {
      return refuse({dos::kAccessDenied, dos::kSharingViolation});
    }
    return refuse(st);
  }
  if (!backup.empty()) {
    if (DosStatus st = Place(backup, &request.backup); !st.ok()) return refuse(st);
    // A file the run has open or holds (okfile.tmp under another name,
    // the report's file) is never made the backup. The list's second name
    // may be: the replacement tells whether it is its backup already.
    HostStat there;
    if (fs_.Lstat(request.backup, &there) == 0 && there.type == HostFileType::kRegular) {
      const FileIdentity identity{there.device, there.inode};
      if (IsReserved(identity) ||
          (OpenHere(identity) && identity != HoldOf(target_hold)->stamp.identity)) {
        return refuse({dos::kOpenUnderAnotherName, 0});
      }
    }
  }
  for (auto [hold, held] : {std::pair{source_hold, &request.source_held},
                            std::pair{target_hold, &request.target_held}}) {
    HoldEntry* h = HoldOf(hold);
    *held = HeldFile{h->fd, h->stamp, h->synced};
    *h = HoldEntry{};
  }
  const std::string source_path = request.source;
  const std::string target_path = request.target;
  ReplaceOutcome outcome = ReplaceFile(fs_, request);
  for (const std::string& name : outcome.changed) fresh_.cache().ForgetName(name);
  fresh_.cache().ForgetName(source_path);
  fresh_.cache().ForgetName(target_path);
  if (outcome.ok()) return {};
  // The list holds the new lines already: whatever failed after that is
  // the one answer that says so.
  if (outcome.replaced) Fail(DeviceFailure::kWriteFault, true);
  if (outcome.taken) return {dos::kAccessDenied, dos::kSharingViolation};
  const HostAnswer a = ClassifyErrno(outcome.error, outcome.step);
  switch (a.kind) {
    case HostAnswer::Kind::kDeviceFailure: Fail(a.failure, true);
    case HostAnswer::Kind::kDiskFull: return {dos::kDiskFull, 0};
    case HostAnswer::Kind::kStatus: break;
  }
  return a.status;
}

// ---- drives and directories ------------------------------------------------

void DosView::SelectDrive(int drive) {
  if (HasDrive(drive)) current_drive_ = drive;
}

void DosView::GetCurrentDirectory(std::string* directory) {
  *directory = drives_[current_drive_].CurrentText();
}

bool DosView::ChangeDirectory(std::string_view path) {
  const DrivePrefix prefix = SplitDrivePrefix(path);
  if (prefix.present && prefix.drive < 0) return Refuse(Absence::kNoDrive);
  const int d = prefix.present ? prefix.drive : current_drive_;
  const std::string_view rest = prefix.rest;
  if (rest.empty()) return Refuse(Absence::kEmptyPath);
  if (!HasDrive(d)) {
    if (drives_[d].absent) return Refuse(Absence::kDriveAbsent);
    // On this host a drive exists only by configuration: a letter with
    // none (a job started without the variables) is a disk not in its
    // drive, not a directory that is gone.
    Fail(DeviceFailure::kNotReady, true);
  }
  Drive& drive = drives_[d];
  // Going back to the directory current before the last change only puts
  // back the view's own state: the probe does that after every directory
  // it entered.
  if (drive.ChangeFromOwnState(rest)) return true;
  RefreshListings();
  fresh_.MakeChain(d, drive.root);
  const bool entered = EnterDirectory(drive, d, rest);
  if (!entered) drive.Refused();
  return entered;
}

bool DosView::EnterDirectory(Drive& drive, int d, std::string_view rest) {
  using Kind = NameLookup::DirectoryFound::Kind;
  const NameLookup::DirectoryFound found = lookup_.FindDirectory(drive, d, rest);
  switch (found.kind) {
    case Kind::kEntered:
      drive.EnteredPath(*found.path);
      return true;
    case Kind::kNoSuchPath: return Refuse(Absence::kNoSuchDirectory);
    case Kind::kRefused: break;
  }
  // An answer the probe cannot take ends the run here, before the root is
  // looked at.
  const Absence why = ProbeAbsence(found.error);
  if (found.check_root) CheckRoot(drive, HostStep::kProbe);
  return Refuse(why);
}

}  // namespace veskaro
