#include "platform/dos/dos_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/dos/host_path.h"
#include "platform/dos/listing_cache.h"
#include "platform/dos/name_match.h"

namespace veskaro {

namespace {

// The longest name a host directory holds (NAME_MAX).
constexpr std::size_t kHostNameMax = 255;
// A path at least this long is left to the host to answer for, whose
// limit (PATH_MAX, with what a call adds to the path) lies just beyond.
constexpr std::size_t kAnsweredPathMax = 4000;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void AppendHost(std::string* path, const std::string& name) {
  if (path->empty() || path->back() != '/') *path += '/';
  *path += name;
}

std::string JoinHost(const std::string& directory, const std::string& name) {
  std::string out = directory;
  AppendHost(&out, name);
  return out;
}

// "/a//b/./c/../d/" -> "/a/b/d". The input is absolute.
std::string NormalizeAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

std::vector<std::string> SplitHost(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

struct DosView::Matched {
  int error = 0;
  std::size_t failed_at = 0;
  bool missing_name = false;   // the directory was read and nothing in it matched
  bool root_seen = false;      // some directory of the drive answered
  bool uncached = false;       // a cached-only match met a directory not in the cache
  bool unread = false;         // it ended where a directory was looked at but not read
  // With notices: whether the drive's chain is watched, whether the
  // listing of the last lookup vouches for its answer without the host
  // (listing_cache.h), and the kind of the name it found.
  bool chain_watched = false;
  bool vouched = false;
  EntryKind kind = EntryKind::kUnknown;
  std::string path;
  std::size_t depth = 0;   // the host names in path below the drive's root
  std::vector<ListingRef> through;   // the listings looked in, from the root down

  void Reset() {
    error = 0;
    failed_at = 0;
    missing_name = false;
    root_seen = false;
    uncached = false;
    unread = false;
    vouched = false;
    kind = EntryKind::kUnknown;
    through.clear();
  }
  // A match begun again at the host directory `from`, `depth` host names
  // below the drive's root.
  void Start(const std::string& from, std::size_t from_depth) {
    Reset();
    path = from;
    depth = from_depth;
  }
};

struct DosView::Opened {
  int error = 0;
  HostStep step = HostStep::kFile;
  int fd = -1;
  bool device = false;
  FileIdentity identity;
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
      root = (*value)[0] == '/' ? *value : cwd + "/" + *value;
    } else if (d == 2) {
      root = "/";
    } else {
      continue;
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
    : fs_(fs), current_drive_(current_drive), listings_(fs, cache_entries),
      change_match_(std::make_unique<Matched>()) {
  for (int d = 0; d < kDriveCount; ++d) drives_[d].root = std::move(roots[d]);
  // The memo's index and first block are taken at once, so that the probes
  // that follow the first ask the host for no memory.
  memo_index_.assign(2 * kResolvedLimit, 0);
  memo_.push_back(std::make_unique<Resolved[]>(kMemoBlock));
  if (HasDrive(current_drive)) {
    drives_[current_drive].current = std::move(current_directory);
    drives_[current_drive].current_confirmed = true;
  }
}

void DosView::SetChangeNotices(ChangeNotices* notices) {
  // What was read and watched under the notices given before is let go.
  for (DriveState& drive : drives_) DropChain(drive);
  listings_.ForgetAll();
  ForgetResolved();
  notices_ = notices;
  listings_.SetNotices(notices);
}

void DosView::MakeChain(DriveState& drive) {
  if (notices_ == nullptr || drive.chain_made || drive.root.empty()) return;
  drive.chain_made = true;
  drive.chain_watched = true;
  std::string path = drive.root;
  std::string next;
  for (;;) {
    std::uint64_t watch = 0;
    if (notices_->Watch(path, &watch) == 0) {
      drive.chain.push_back(ChainLink{watch, next});
    } else {
      drive.chain_watched = false;
    }
    if (path == "/") break;
    const std::string parent = ParentOf(path);
    next = path.substr(parent.size() + (parent == "/" ? 0 : 1));
    path = parent;
  }
}

void DosView::DropChain(DriveState& drive) {
  if (notices_ != nullptr) {
    for (const ChainLink& link : drive.chain) notices_->Unwatch(link.watch);
  }
  drive.chain.clear();
  drive.chain_made = false;
  drive.chain_watched = false;
}

void DosView::TakeNotices() {
  taken_.clear();
  // A failure to take them leaves nothing that was read to be trusted.
  const bool failed = notices_->Take(&taken_) != 0;
  if (failed) taken_.push_back(ChangeNotice{});
  for (const ChangeNotice& notice : taken_) {
    if (notice.kind == ChangeNotice::Kind::kEverything) {
      for (DriveState& drive : drives_) DropChain(drive);
      listings_.ForgetAll();
      continue;
    }
    listings_.Apply(notice);
    // On a drive's chain, only the name on the way to the root matters
    // among an ancestor's entries; the root's own are its listing's.
    for (DriveState& drive : drives_) {
      const bool hit = std::any_of(drive.chain.begin(), drive.chain.end(), [&](const ChainLink& l) {
        return l.watch == notice.watch &&
               (notice.kind != ChangeNotice::Kind::kEntry || (!l.next.empty() && l.next == notice.name));
      });
      if (!hit) continue;
      listings_.ForgetBelow(drive.root);
      DropChain(drive);
    }
  }
  taken_.clear();
}

DosView::~DosView() {
  for (DriveState& drive : drives_) DropChain(drive);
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
  DropChain(drives_[drive]);
  drives_[drive] = DriveState{};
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
  if (!m.root_seen && (m.error == ENOENT || m.error == ENOTDIR)) CheckRoot(drive);
  const bool last = m.missing_name && m.failed_at + 1 == count;
  return Answer(m.error, last ? HostStep::kFile : HostStep::kDirectory);
}

void DosView::CheckRoot(const Drive& drive, HostStep step) {
  HostStat st;
  int err = fs_.Stat(drive.root, &st);
  if (err == 0 && st.type == HostFileType::kDirectory) return;
  // A root that is gone is a drive without its medium.
  if (err == 0 || err == ENOENT || err == ENOTDIR) Fail(DeviceFailure::kNotReady, true);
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

int DosView::Searchable(const std::string& path) {
  const int err = fs_.CanSearch(path);
  if (err != EACCES && err != EPERM) return err;
  // Refused for the directory itself or for one on the way: only the
  // directory itself can be looked at when just it may not be searched.
  HostStat st;
  if (const int looked = fs_.Stat(path, &st); looked != 0) return looked;
  return st.type == HostFileType::kDirectory ? 0 : ENOTDIR;
}

// ---- paths -----------------------------------------------------------------

bool DosView::ParseDosPath(std::string_view path, bool allow_prefix, int* drive,
                           std::vector<Element>* elements) {
  const DrivePrefix prefix = SplitDrivePrefix(path);
  if (prefix.present && (!allow_prefix || prefix.drive < 0)) return false;
  const int d = prefix.present ? prefix.drive : current_drive_;
  const std::string_view rest = prefix.rest;
  if (!HasDrive(d)) return false;
  *drive = d;
  return Elements(drives_[d], rest, elements);
}

bool DosView::FullPathElements(std::string_view full_path, int* drive,
                               std::vector<Element>* elements) {
  if (!ParseDosPath(full_path, true, drive, elements) || elements->empty()) return false;
  Refresh();
  MakeChain(drives_[*drive]);
  return true;
}

bool DosView::Elements(Drive& drive, std::string_view rest, std::vector<Element>* elements) {
  elements->clear();
  elements->reserve(static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), IsSeparator)) +
                    drive.Current().size() + 1);
  if (!rest.empty() && IsSeparator(rest[0])) {
    rest.remove_prefix(1);
    // A path that begins with a current directory exactly as it was given
    // out (the probe restoring it, a full path made from it): those host
    // names are known, whatever bytes they hold, and need no lookup.
    const std::vector<std::string>* best = nullptr;
    std::size_t used = 0;
    for (const std::vector<std::string>* known : {&drive.Previous(), &drive.Current()}) {
      std::size_t n = JoinedPrefix(rest, *known);
      if (n != std::string_view::npos && (best == nullptr || n > used)) {
        best = known;
        used = n;
      }
    }
    if (best != nullptr) {
      for (const std::string& n : *best) elements->push_back(Element{n, true});
      rest.remove_prefix(used);
      if (rest.empty()) return true;
      rest.remove_prefix(1);
      if (rest.empty()) return false;
    }
  } else {
    for (const std::string& n : drive.Current()) elements->push_back(Element{n, true});
  }
  if (rest.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty()) return false;
    if (part == "..") {
      if (elements->empty()) return false;
      elements->pop_back();
    } else if (part != ".") {
      elements->push_back(Element{std::string(part), false});
    }
    if (j == rest.size()) return true;
    i = j + 1;
  }
}

std::string DosView::ExactPath(const Drive& drive, const std::vector<Element>& elements,
                               std::size_t count) const {
  std::string path = drive.root;
  for (std::size_t i = 0; i < count; ++i) AppendHost(&path, elements[i].name);
  return path;
}

// ---- name lookup through the listing cache ---------------------------------

bool DosView::AllCached(const Drive& drive, const std::vector<Element>& elements,
                        std::size_t count) {
  std::string path = drive.root;
  for (std::size_t i = 0; i < count; ++i) {
    const Element& e = elements[i];
    if (!e.host) {
      const Listing* listing = listings_.Cached(path);
      if (listing == nullptr) return false;
      const std::string* name = listings_.Find(*listing, e.name);
      if (name == nullptr) return true;
      AppendHost(&path, *name);
    } else {
      AppendHost(&path, e.name);
    }
  }
  return true;
}

// The one road from DOS names to host names.
DosView::Matched DosView::Match(const DriveState& drive, const std::vector<Element>& elements,
                                std::size_t count, bool revalidate) {
  Matched m;
  MatchInto(drive, elements, count, revalidate, false, &m);
  return m;
}

void DosView::MatchInto(const DriveState& drive, const std::vector<Element>& elements,
                        std::size_t count, bool revalidate, bool cached_only, Matched* out) {
  Matched& m = *out;
  m.Start(drive.root, 0);
  m.chain_watched = drive.chain_watched;
  for (std::size_t i = 0; i < count; ++i) {
    const Element& e = elements[i];
    if (e.host) {
      m.vouched = false;
      // A host name known from a current directory is vouched for by its
      // directory's listing, when that is trusted and holds it.
      if (notices_ != nullptr && i + 1 == count) VouchHostName(e.name, &m);
      ++m.depth;
      AppendHost(&m.path, e.name);
      continue;
    }
    if (!MatchNext(e.name, i, revalidate, cached_only, &m)) return;
  }
}

void DosView::VouchHostName(const std::string& name, Matched* out) {
  Matched& m = *out;
  const Listing* listing = listings_.Cached(m.path);
  if (listing == nullptr || !ListingCache::Vouches(*listing)) return;
  auto it = std::lower_bound(listing->names.begin(), listing->names.end(), name);
  if (it == listing->names.end() || *it != name) return;
  m.vouched = true;
  m.kind = ListingCache::KindOf(*listing, &*it);
  m.through.push_back(listing->Ref());
}

bool DosView::MatchNext(std::string_view requested, std::size_t at, bool revalidate,
                        bool cached_only, Matched* out, Listing* known) {
  Matched& m = *out;
  Listing* listing = nullptr;
  bool fresh = false;
  // Once the host has contradicted the cache, every directory on the
  // way is read again: a stamp may not show a change that came within
  // the host clock's granularity.
  if (!revalidate) {
    listing = known;
    if (listing == nullptr) {
      listing = listings_.Cached(m.path);
    }
  }
  if (listing != nullptr) listings_.Touch(*listing);
  if (listing == nullptr && cached_only) {
    m.uncached = true;
    return false;
  }
  // The match ends here with the host's answer.
  auto end_at = [&](int err) {
    m.error = err;
    m.failed_at = at;
    return false;
  };
  // The drive's root is read as trusted only while its chain is watched.
  const bool at_root = m.depth == 0 && m.chain_watched;
  // Reads the directory (again); false when the match ends there.
  auto scan = [&] {
    int err = 0;
    listing = listings_.Scan(m.path, &err, at_root);
    if (listing != nullptr) return true;
    m.unread = listings_.LastScanUnread();
    return end_at(err);
  };
  if (listing == nullptr) {
    if (!scan()) return false;
    fresh = true;
    m.root_seen = true;
  }
  // Unlikely where notices are had; without them it costs a look at the
  // host in any case.
  if (!fresh && !listing->trusted) [[unlikely]] {
    // A listing the notices do not vouch for is held against the host's
    // stamp of its directory at its first use in each operation, so that
    // a name come, gone or matched otherwise since it was read (a twin in
    // another case, a directory renamed on the way) is seen as a fresh look
    // would see it. A host that cannot tell answers for the directory, as
    // a scan would.
    int err = 0;
    if (!listings_.Confirm(*listing, m.path, &err)) {
      if (err != 0) return end_at(err);
      if (!scan()) return false;
      fresh = true;
    }
    m.root_seen = true;
  }
  const std::string* name = listings_.Find(*listing, requested);
  if (name == nullptr && !fresh && listing->trusted) [[unlikely]] {
    if (!listing->searchable) {
      // Watched, but its kinds not vouched for: its stamp is asked all the
      // same, so that a host that cannot tell answers for the directory.
      HostStat st;
      if (int err = fs_.Stat(m.path, &st); err != 0) return end_at(err);
    }
    m.root_seen = true;
  }
  m.through.push_back(listing->Ref());
  m.vouched = ListingCache::Vouches(*listing);
  if (name == nullptr) {
    // As the host would answer the name itself.
    m.error = requested.size() > kHostNameMax ? ENAMETOOLONG : ENOENT;
    m.failed_at = at;
    m.missing_name = true;
    return false;
  }
  m.kind = ListingCache::KindOf(*listing, name);
  ++m.depth;
  AppendHost(&m.path, *name);
  return true;
}

bool DosView::ResolvedKey(Drive& drive, std::string_view rest, std::string_view* key,
                          std::string_view* last) {
  std::size_t cut = rest.size();
  while (cut > 0 && !IsSeparator(rest[cut - 1])) --cut;
  *last = rest.substr(cut);
  if (last->empty() || *last == "." || *last == "..") return false;
  const std::string_view parent = rest.substr(0, cut == 0 ? 0 : cut - 1);
  if (IsSeparator(rest[0])) {
    *key = parent;
    return true;
  }
  std::string& made = resolved_key_;
  made.assign(drive.CurrentKey());
  made += parent;
  *key = made;
  return true;
}

void DosView::ForgetResolved() {
  for (std::size_t place = 0; place < memo_used_; ++place) Memo(static_cast<std::uint32_t>(place)).live = false;
  memo_used_ = 0;
  memo_free_.clear();
  std::fill(memo_index_.begin(), memo_index_.end(), 0);
  resolved_count_ = 0;
}

namespace {

std::uint32_t MemoHash(int drive, std::string_view key) {
  return KeyHash(key) ^ (static_cast<std::uint32_t>(drive) * 0x9e3779b1u);
}

}  // namespace

std::uint32_t DosView::FindResolved(int drive, std::string_view key) const {
  const std::uint32_t hash = MemoHash(drive, key);
  const std::size_t mask = memo_index_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t place = memo_index_[at];
    if (place == 0) return 0;
    const Resolved& r = Memo(place - 1);
    if (r.hash == hash && r.drive == drive && r.Key() == key) return place;
  }
}

DosView::Resolved& DosView::NoteResolved(int drive, std::string_view key, std::uint32_t* noted) {
  const std::uint32_t hash = MemoHash(drive, key);
  const std::size_t mask = memo_index_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint32_t place = memo_index_[at];
    if (place == 0) break;
    Resolved& r = Memo(place - 1);
    if (r.hash == hash && r.drive == drive && r.Key() == key) {
      *noted = place - 1;
      return r;
    }
  }
  // Kept under kResolvedLimit entries (see MatchNoting), so the index is
  // never more than half full.
  std::uint32_t place = 0;
  if (!memo_free_.empty()) {
    place = memo_free_.back();
    memo_free_.pop_back();
  } else {
    if (memo_used_ == memo_.size() * kMemoBlock) memo_.push_back(std::make_unique<Resolved[]>(kMemoBlock));
    place = static_cast<std::uint32_t>(memo_used_++);
  }
  *noted = place;
  Resolved& r = Memo(place);
  r.text.assign(key);
  r.key_size = static_cast<std::uint16_t>(key.size());
  r.hash = hash;
  r.drive = static_cast<std::uint8_t>(drive);
  r.live = true;
  memo_index_[at] = place + 1;
  ++resolved_count_;
  return r;
}

void DosView::EraseResolved(std::uint32_t place) {
  Resolved& r = Memo(place);
  const std::size_t mask = memo_index_.size() - 1;
  std::size_t hole = r.hash & mask;
  while (memo_index_[hole] != place + 1) hole = (hole + 1) & mask;
  // Each entry after the hole in its run that may stand in it moves back,
  // so that no walk from an entry's home meets an empty place before it.
  for (std::size_t at = (hole + 1) & mask;; at = (at + 1) & mask) {
    const std::uint32_t other = memo_index_[at];
    if (other == 0) break;
    const std::size_t home = Memo(other - 1).hash & mask;
    if (((at - home) & mask) >= ((at - hole) & mask)) {
      memo_index_[hole] = other;
      hole = at;
    }
  }
  memo_index_[hole] = 0;
  r.live = false;
  memo_free_.push_back(place);
  --resolved_count_;
}

bool DosView::ChainHolds(const Listing& listing, std::uint64_t noted) {
  if (listing.id > noted) return false;
  // Each handle leads to the listing of a shorter path: the walk ends.
  for (ListingRef up = listing.parent; up.id != 0;) {
    const Listing* above = listings_.Cached(up);
    if (above == nullptr || above->id > noted) return false;
    up = above->parent;
  }
  return true;
}

bool DosView::MatchFromResolved(const DriveState& drive, std::string_view key, std::string_view last,
                                Matched* out) {
  const std::uint32_t found = FindResolved(static_cast<int>(&drive - drives_.data()), key);
  if (found == 0) return false;
  const Resolved* r = &Memo(found - 1);
  Listing* listing = listings_.Cached(r->Ref());
  if (listing == nullptr || !ChainHolds(*listing, r->noted)) {
    EraseResolved(found - 1);
    return false;
  }
  const std::string& directory = listings_.DirectoryOf(*listing);
  // Through listings the notices do not vouch for, the memo answers only
  // when each directory on the way, from the root down, is unchanged.
  if (!listing->trusted) [[unlikely]] {
    std::size_t at = 0;
    std::string way;
    const int err = ConfirmWay(drive, directory, &at, &way);
    if (err < 0) return false;
    if (err > 0) {
      // The host's answer for a directory on the way, as a scan's would be.
      Matched& m = *out;
      m.Reset();
      m.path = std::move(way);
      m.error = err;
      m.failed_at = at;
      m.root_seen = at > 0;
      return true;
    }
  }
  Matched& m = *out;
  m.Start(directory, r->depth);
  m.chain_watched = drive.chain_watched;
  if (r->key_size < r->text.size()) {
    // A name on the way was missing: it is looked for again as the match
    // element by element would (with a look at the directory's stamp);
    // only if it has come since does the match go on element by element.
    return !MatchNext(r->Missing(), r->failed_at, false, true, &m, listing);
  }
  MatchNext(last, m.depth, false, true, &m, listing);
  return true;
}

int DosView::ConfirmWay(const DriveState& drive, const std::string& directory, std::size_t* at,
                        std::string* way) {
  std::string& path = *way;
  path = drive.root;
  std::size_t end = drive.root.size();
  for (std::size_t i = 0;; ++i) {
    if (Listing* listing = listings_.Cached(path)) {
      int err = 0;
      if (!listings_.Confirm(*listing, path, &err)) {
        *at = i;
        if (err != 0) return err;
        // Changed: the match element by element reads it again.
        listings_.Forget(path);
        return -1;
      }
    }
    if (end >= directory.size()) return 0;
    // The next host name below: host names hold no slash.
    if (directory[end] == '/') ++end;
    end = std::min(directory.find('/', end), directory.size());
    path.assign(directory, 0, end);
  }
}

void DosView::MatchNoting(DriveState& drive, std::string_view rest, const std::string_view* key,
                          const std::vector<Element>& elements, Matched* out) {
  Matched& m = *out;
  const bool keyed = key != nullptr && !elements.empty() && !elements.back().host;
  // Without notices a directory not in the cache is left to a look at the
  // path as it is; with them, it is read, so that later probes need none.
  const bool cached_only = notices_ == nullptr;
  MatchInto(drive, elements, keyed ? elements.size() - 1 : elements.size(), false, cached_only, &m);
  const bool missing = m.missing_name;
  if (!keyed || m.uncached || (m.error != 0 && !missing)) return;
  // Names taken from a current directory for an absolute path depend on
  // what was current, which the key does not hold.
  const bool own_names =
      !IsSeparator(rest[0]) ||
      std::none_of(elements.begin(), elements.end() - 1, [](const Element& e) { return e.host; });
  Listing* listing = listings_.Cached(m.path);
  // (An element's place on a path a line can hold fits its field.)
  if (own_names && listing != nullptr && m.failed_at <= 0xffff && m.depth <= 0xffff &&
      key->size() <= 0xffff) {
    if (resolved_count_ >= kResolvedLimit) ForgetResolved();
    std::uint32_t place = 0;
    Resolved& r = NoteResolved(static_cast<int>(&drive - drives_.data()), *key, &place);
    r.text.resize(r.key_size);
    if (missing) r.text += elements[m.failed_at].name;
    r.listing_slot = listing->slot;
    r.listing_id = listing->id;
    r.failed_at = static_cast<std::uint16_t>(m.failed_at);
    r.depth = static_cast<std::uint16_t>(m.depth);
    r.noted = listings_.LastId();
    // The entry rests on every listing its path was matched through, and
    // on the one it names: each is given the handle of the one above it. A
    // listing pushed out while a later one was read leaves its chain
    // broken, and the entry unused.
    const ListingRef named = listing->Ref();
    if (m.through.empty() || m.through.back().id != named.id) m.through.push_back(named);
    for (std::size_t i = 1; i < m.through.size(); ++i) {
      if (Listing* below = listings_.Cached(m.through[i])) below->parent = m.through[i - 1];
    }
  }
  if (!missing) MatchNext(elements.back().name, elements.size() - 1, false, cached_only, &m);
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

template <typename Attempt>
DosStatus DosView::MatchWithRetry(const DriveState& drive, const std::vector<Element>& elements,
                                  Attempt attempt) {
  Matched m = Match(drive, elements, elements.size(), false);
  if (std::optional<DosStatus> answer = attempt(m, false)) return *answer;
  m = Match(drive, elements, elements.size(), true);
  if (std::optional<DosStatus> answer = attempt(m, true)) return *answer;
  // Only a first attempt gives no answer.
  return {dos::kFileNotFound, 0};
}

DosStatus DosView::Open(std::string_view full_path, FileAccess access, FileHandle* handle) {
  int d = 0;
  std::vector<Element> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const DriveState& drive = drives_[d];
  const bool write = access == FileAccess::kWrite;
  const unsigned flags = write ? (host_open::kWrite | host_open::kNoFollow) : host_open::kRead;
  auto opened = [&](const Opened& o) {
    if (!o.device && IsReserved(o.identity)) {
      fs_.Close(o.fd);
      return DosStatus{dos::kOpenUnderAnotherName, 0};
    }
    *handle = NewHandle(o, write);
    // Reading ahead is for a regular file read in order; a device must see
    // each read as it comes.
    if (!write && !o.device) Entry(*handle)->read_ahead = read_ahead_;
    return DosStatus{};
  };
  if (!AllCached(drive, el, el.size())) {
    Opened o = OpenHost(ExactPath(drive, el, el.size()), flags);
    if (o.error == 0) return opened(o);
    // Only a name that is not there sends the lookup on to the directories.
    if (o.error != ENOENT && o.error != ENOTDIR) return Answer(o.error, o.step);
  }
  return MatchWithRetry(drive, el, [&](const Matched& m, bool revalidated) -> std::optional<DosStatus> {
    if (m.error != 0) return MatchFailed(drive, m, el.size());
    Opened o = OpenHost(m.path, flags);
    if (o.error == 0) return opened(o);
    const bool gone = o.error == ENOENT || o.error == ENOTDIR;
    if (!revalidated && gone) return std::nullopt;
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
  listings_.ForgetName(path);
  if (err != 0 && err != ENOENT) return Answer(err, HostStep::kOther);
  return {};
}

DosStatus DosView::Create(std::string_view full_path, FileHandle* handle) {
  int d = 0;
  std::vector<Element> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const DriveState& drive = drives_[d];
  const Element& last = el.back();
  return MatchWithRetry(drive, el, [&](const Matched& m, bool revalidated) -> std::optional<DosStatus> {
    const bool exists = m.error == 0;
    if (!exists && !(m.missing_name && m.failed_at + 1 == el.size())) {
      if (!m.root_seen && (m.error == ENOENT || m.error == ENOTDIR)) CheckRoot(drive);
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
      const bool gone = o.error == ENOENT || o.error == ENOTDIR;
      if (!revalidated && gone) return std::nullopt;
      if (gone && !m.root_seen) CheckRoot(drive);
      return Answer(o.error, o.step);
    }
    listings_.ForgetName(path);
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

DosStatus DosView::Locate(std::string_view full_path, std::string* host_path) {
  int d = 0;
  std::vector<Element> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const DriveState& drive = drives_[d];
  if (!AllCached(drive, el, el.size())) {
    std::string exact = ExactPath(drive, el, el.size());
    HostStat st;
    int err = fs_.Lstat(exact, &st);
    if (err == 0) {
      *host_path = std::move(exact);
      return {};
    }
    if (err != ENOENT && err != ENOTDIR) return Answer(err, HostStep::kDirectory);
  }
  return MatchWithRetry(drive, el, [&](Matched& m, bool revalidated) -> std::optional<DosStatus> {
    if (m.error == 0) {
      *host_path = std::move(m.path);
      return DosStatus{};
    }
    if (!revalidated && m.missing_name) return std::nullopt;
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
  std::vector<Element> el;
  if (!FullPathElements(full_path, &d, &el)) return {dos::kPathNotFound, 0};
  const DriveState& drive = drives_[d];
  const Element& last = el.back();
  Matched m = Match(drive, el, el.size(), true);
  if (m.error == 0) {
    *host_path = std::move(m.path);
    return {};
  }
  if (!(m.missing_name && m.failed_at + 1 == el.size())) {
    if (!m.root_seen && (m.error == ENOENT || m.error == ENOTDIR)) CheckRoot(drive);
    return Answer(m.error, HostStep::kDirectory);
  }
  *host_path = JoinHost(m.path, last.host ? last.name : NewHostName(last.name));
  return {};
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
  for (const std::string& name : outcome.changed) listings_.ForgetName(name);
  listings_.ForgetName(source_path);
  listings_.ForgetName(target_path);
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
  DriveState& drive = drives_[d];
  // Going back to the directory current before the last change only puts
  // back the view's own state: the probe does that after every directory
  // it entered.
  if (drive.ChangeFromOwnState(rest)) return true;
  Refresh();
  MakeChain(drive);
  const bool entered = EnterDirectory(drive, rest);
  if (!entered) drive.Refused();
  return entered;
}

bool DosView::EnterDirectory(DriveState& drive, std::string_view rest) {
  // The probe changes directory twice for every line: the elements and
  // the match live in members, so that their buffers are reused.
  std::vector<Element>& el = change_elements_;
  bool have_elements = false;
  // The new names are swapped in from the match, whose buffers then
  // take the strings of the directory left two changes ago.
  auto enter = [&drive](const std::string& path) {
    drive.EnteredPath(path);
    return true;
  };
  Matched& m = *change_match_;
  // What the cache holds answers first; only a directory it lacks sends
  // the path to the host as it is, before the directories are read.
  std::string_view key;
  std::string_view last;
  const bool keyed = ResolvedKey(drive, rest, &key, &last);
  if (!keyed || !MatchFromResolved(drive, key, last, &m)) {
    // An empty component, or ".." above the root: no such directory.
    if (!Elements(drive, rest, &el)) return Refuse(Absence::kNoSuchDirectory);
    have_elements = true;
    MatchNoting(drive, rest, keyed ? &key : nullptr, el, &m);
  }
  // Every answer of the host below is either a plain "not there" or the
  // end of the run (ProbeAbsence): a host that cannot answer must not
  // empty the list.
  // The path as spelled on the host: true, with *answer, when that
  // settles the change.
  auto as_spelled = [&](bool* answer) {
    const int exact = Searchable(ExactPath(drive, el, el.size()));
    if (exact == 0) {
      m.path = ExactPath(drive, el, el.size());
      *answer = enter(m.path);
      return true;
    }
    // A name too long for the host is in no case there.
    if (exact == ENAMETOOLONG) {
      *answer = Refuse(ProbeAbsence(exact));
      return true;
    }
    // Not there as spelled, it may be in another case; and a directory on
    // the way that may not be searched may still be read, and say plainly
    // that the name is not in it: the match decides.
    if (exact != EACCES && exact != EPERM) ProbeAbsence(exact);
    return false;
  };
  bool answer = false;
  const bool uncached = m.uncached;
  if (uncached && as_spelled(&answer)) return answer;
  bool root_seen = false;
  int err = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 || uncached) {
      if (!have_elements) {
        // Resolved from its text: the text parsed when it was resolved.
        Elements(drive, rest, &el);
        have_elements = true;
      }
      MatchInto(drive, el, el.size(), attempt == 1, false, &m);
    }
    root_seen |= m.root_seen;
    if (m.error != 0) {
      err = m.error;
      // A match that cannot answer plainly "not there" (a directory on the
      // way that may be searched but not read) gives way to the path as
      // spelled, tried as a view that has read nothing tries it first.
      if (!uncached && m.unread && ClassifyErrno(err, HostStep::kProbe).absence == Absence::kNone) {
        // Resolved from its text: the text parsed when it was resolved.
        if (!have_elements) Elements(drive, rest, &el);
        if (as_spelled(&answer)) return answer;
      }
      ProbeAbsence(err);
      break;
    }
    // A name the listings vouch for is answered as the host would: a
    // directory is entered, and anything else that is never one is no
    // directory. A path near the host's limit is left to the host.
    if (m.vouched && m.path.size() < kAnsweredPathMax) {
      if (m.kind == EntryKind::kDirectory) return enter(m.path);
      if (m.kind == EntryKind::kNotDirectory) return Refuse(ProbeAbsence(ENOTDIR));
    }
    err = Searchable(m.path);
    if (err == 0) return enter(m.path);
    const Absence why = ProbeAbsence(err);
    if (err != ENOENT && err != ENOTDIR) return Refuse(why);
    // A name that the listing holds and the host finds to be no directory
    // (a file where the list expects a directory) contradicts nothing while
    // the listing is current: reading every directory on the way again
    // would give the same answer.
    if (err == ENOTDIR && attempt == 0) {
      int looked = 0;
      if (listings_.Current(ParentOf(m.path), &looked)) return Refuse(why);
      if (looked != 0) ProbeAbsence(looked);
    }
  }
  if (!root_seen) CheckRoot(drive, HostStep::kProbe);
  return Refuse(ProbeAbsence(err));
}

}  // namespace veskaro
