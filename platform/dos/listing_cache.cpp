#include "platform/dos/listing_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dos_name.h"
#include "platform/dos/host_path.h"
#include "platform/dos/name_match.h"

namespace veskaro {

namespace {

// Whether CaselessKey and ShapeKey of `name` are `name` itself: at most
// eight characters, none of them a-z or a dot, no trailing blank.
bool IsOwnKey(std::string_view name) {
  if (name.empty() || name.size() > 8 || name.back() == ' ') return false;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || c == '.') return false;
  }
  return true;
}

// Whether CaselessKey(name) is `name` with a to z upper-cased: no blank
// ends it or its part before the last dot, and no dot ends it (false also
// for some names whose key is that all the same).
bool KeyIsUpperCased(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 || name[dot - 1] != ' ';
}

bool HasLowerCase(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether CaselessKey(name) is `key`, found in one pass where the name's
// key is the name upper-cased (KeyIsUpperCased), as most are; nullopt
// where it cannot tell that way.
std::optional<bool> UpperCasedIs(std::string_view name, std::string_view key) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return std::nullopt;
  std::size_t dot = std::string_view::npos;
  bool same = name.size() == key.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') dot = i;
    same = same && UpperAscii(name[i]) == key[i];
  }
  if (dot != std::string_view::npos && dot > 0 && name[dot - 1] == ' ') return std::nullopt;
  return same;
}

using KeyOf = void (*)(std::string_view name, std::string* key);

// An index (NameIndex) as it is built.
struct BuiltIndex {
  std::vector<std::uint32_t> places;
  std::vector<std::uint32_t> hashes;
};

// Builds `index` over `names` by the key `key_of` gives (an empty one is
// no key when `empty_is_none`: a name without a shape), the first name in
// byte order kept for each key; true when some key belongs to more than
// one name.
bool BuildIndex(const std::vector<std::string>& names, KeyOf key_of, bool empty_is_none,
                BuiltIndex* index) {
  std::vector<std::string> keys(names.size());
  index->hashes.assign(names.size(), 0);
  std::size_t keyed = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    key_of(names[i], &keys[i]);
    if (empty_is_none && keys[i].empty()) continue;
    index->hashes[i] = KeyHash(keys[i]);
    ++keyed;
  }
  // At most half full, so that a missing key ends its walk soon.
  std::size_t size = 0;
  if (keyed > 0) {
    size = 4;
    while (size < 2 * keyed) size *= 2;
  }
  index->places.assign(size, 0);
  const std::size_t mask = size - 1;
  bool shared = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::uint32_t hash = index->hashes[i];
    if (hash == 0) continue;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t place = index->places[at];
      if (place == 0) {
        index->places[at] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      if (index->hashes[place - 1] == hash && keys[place - 1] == keys[i]) {
        shared = true;
        break;
      }
    }
  }
  return shared;
}

// The first name in byte order whose key is `key`, or null; `scratch`
// takes the keys of the names met on the way whose hashes agree.
const std::string* Lookup(const Listing& listing, const NameIndex& index, std::string_view key,
                          KeyOf key_of, std::string* scratch) {
  if (index.size == 0) return nullptr;
  const std::uint32_t hash = KeyHash(key);
  const std::size_t mask = index.size - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t place = index.places[at];
    if (place == 0) return nullptr;
    if (index.hashes[place - 1] != hash) continue;
    const std::string& name = listing.names[place - 1];
    if (key_of == &CaselessKeyInto) {
      if (const std::optional<bool> same = UpperCasedIs(name, key)) {
        if (*same) return &name;
        continue;
      }
    }
    key_of(name, scratch);
    if (*scratch == key) return &name;
  }
}

}  // namespace

// 0 marks a name without a key; the probe hashes a name for every line.
std::uint32_t KeyHash(std::string_view key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, key.data() + i, 8);
    h = (h ^ chunk) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  // The last bytes in at most two loads, whatever their count.
  const std::size_t left = key.size() - i;
  const char* at = key.data() + i;
  std::uint64_t tail = 0;
  if (left >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + left - 4, 4);
    tail = first | (static_cast<std::uint64_t>(last) << 32);
  } else if (left > 0) {
    tail = static_cast<unsigned char>(at[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(at[left / 2])) << 8) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(at[left - 1])) << 16);
  }
  h ^= tail;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  const auto folded = static_cast<std::uint32_t>(h);
  return folded == 0 ? 1 : folded;
}

DirStamp DirStampOf(const HostStat& st) { return DirStamp{st.device, st.inode, st.mtime_ns, st.ctime_ns}; }

bool SameStamp(const DirStamp& a, const DirStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

ListingCache::ListingCache(HostFs& fs, std::size_t limit) : fs_(fs), limit_(limit) {}

ListingCache::~ListingCache() {
  if (notices_ == nullptr) return;
  for (const auto& slot : pool_) {
    if (slot != nullptr && slot->listing.watched) notices_->Unwatch(slot->listing.watch);
  }
}

void ListingCache::Remove(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it != listings_.end()) RemoveAt(it->second);
}

void ListingCache::RemoveAt(std::uint32_t place) {
  Slot& slot = *pool_[place];
  const auto it = listings_.find(*slot.directory);
  Listing& listing = slot.listing;
  if (!slot.stub) entries_ -= listing.names.size();
  if (notices_ != nullptr) {
    if (listing.watched) {
      notices_->Unwatch(listing.watch);
      auto held = by_watch_.find(listing.watch);
      if (held != by_watch_.end()) {
        std::erase(held->second, place);
        if (held->second.empty()) by_watch_.erase(held);
      }
    }
    ordered_.erase(*slot.directory);
  }
  listings_.erase(it);
  pool_[place].reset();
  free_places_.push_back(place);
}

void ListingCache::Forget(const std::string& directory) {
  // Without its watch, what lies below has lost the one its path rests on.
  if (notices_ != nullptr) {
    ForgetBelow(directory);
  } else {
    Remove(directory);
  }
}

void ListingCache::ForgetName(const std::string& path) {
  const std::string directory = ParentOf(path);
  if (notices_ == nullptr) {
    Remove(directory);
    return;
  }
  // The listings below the directory keep its watch: only the name
  // changed, and what rested on it goes.
  Invalidate(directory);
  ForgetBelow(path);
}

void ListingCache::ForgetBelow(const std::string& path) {
  const std::string lead = path == "/" ? path : path + "/";
  // By place, so that a tree's worth going copies no path.
  std::vector<std::uint32_t> going;
  if (notices_ != nullptr) {
    // (The root's lead is the root itself: it is taken once.)
    if (auto it = ordered_.find(path); it != ordered_.end() && path != lead) {
      going.push_back(it->second);
    }
    for (auto it = ordered_.lower_bound(lead); it != ordered_.end() && it->first.starts_with(lead);
         ++it) {
      going.push_back(it->second);
    }
  } else {
    for (const auto& [directory, place] : listings_) {
      if (directory == path || directory.starts_with(lead)) going.push_back(place);
    }
  }
  for (std::uint32_t place : going) RemoveAt(place);
}

void ListingCache::ForgetAll() {
  std::vector<std::uint32_t> going;
  going.reserve(listings_.size());
  for (const auto& [directory, place] : listings_) going.push_back(place);
  for (std::uint32_t place : going) RemoveAt(place);
  uncached_.reset();
  steps_.clear();
}

void ListingCache::Invalidate(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || pool_[it->second]->stub) return;
  const std::string lead = directory == "/" ? directory : directory + "/";
  auto below = ordered_.lower_bound(lead);
  if (below == ordered_.end() || !below->first.starts_with(lead)) {
    // Nothing rests on its watch: it leaves altogether.
    Remove(directory);
    return;
  }
  Slot& slot = *pool_[it->second];
  Listing& listing = slot.listing;
  entries_ -= listing.names.size();
  slot.stub = true;
  listing.names = {};
  listing.block = {};
  listing.key_places = 0;
  listing.shape_places = 0;
}

bool ListingCache::Apply(const ChangeNotice& notice) {
  if (notice.kind == ChangeNotice::Kind::kEverything) {
    ForgetAll();
    return true;
  }
  auto held = by_watch_.find(notice.watch);
  if (held == by_watch_.end()) return false;
  std::vector<std::string> directories;
  for (std::uint32_t place : held->second) directories.push_back(*pool_[place]->directory);
  for (const std::string& directory : directories) {
    switch (notice.kind) {
      case ChangeNotice::Kind::kEntry: {
        ForgetName(JoinHostPath(directory, notice.name));
        break;
      }
      // Every listing below was trusted through the directory's own
      // permissions, as it was read: they go with it.
      case ChangeNotice::Kind::kAttributes:
      case ChangeNotice::Kind::kSelf: ForgetBelow(directory); break;
      case ChangeNotice::Kind::kEverything: break;
    }
  }
  return true;
}

void ListingCache::MakeRoom(std::size_t size) {
  // An eighth of the cache is freed at once, so that on a tree larger than
  // the cache one sort serves many scans.
  const std::size_t goal = std::max(limit_ - limit_ / 8, size);
  std::unordered_map<std::string_view, std::uint64_t> used;
  used.reserve(listings_.size());
  for (const auto& [directory, place] : listings_) used[directory] = pool_[place]->listing.used;
  if (notices_ != nullptr) {
    // A listing leaving takes those below it along: it counts as used as
    // recently as any of them, so that the memo's path to a busy listing
    // is not pushed out from under it.
    for (const auto& [directory, place] : listings_) {
      std::string above = directory;
      while (above != "/") {
        above = ParentOf(above);
        auto it = used.find(above);
        if (it == used.end()) continue;
        it->second = std::max(it->second, pool_[place]->listing.used);
      }
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> by_use;
  by_use.reserve(listings_.size());
  for (const auto& [directory, place] : listings_) {
    if (!pool_[place]->stub) by_use.emplace_back(used[directory], directory);
  }
  std::sort(by_use.begin(), by_use.end());
  for (const auto& [when, directory] : by_use) {
    if (entries_ + size <= goal) break;
    Forget(directory);
  }
}

bool ListingCache::TrustedThrough(const std::string& directory, bool trusted_root) {
  if (trusted_root) return true;
  if (directory == "/") return false;
  const std::string parent = ParentOf(directory);
  const Listing* above = Cached(parent);
  if (above == nullptr || !Vouches(*above)) return false;
  const std::string_view name =
      std::string_view(directory).substr(parent.size() + (parent == "/" ? 0 : 1));
  auto it = std::lower_bound(above->names.begin(), above->names.end(), name);
  return it != above->names.end() && *it == name &&
         above->Kind(static_cast<std::size_t>(it - above->names.begin())) == EntryKind::kDirectory;
}

ReadListing ListingCache::Watched(ChangeNotices* notices, const std::string& directory) {
  ReadListing read;
  read.listing = std::make_unique<Listing>();
  // The watch is in place before anything is read, so that every change
  // after the read is told.
  Listing& listing = *read.listing;
  if (notices != nullptr) listing.watched = notices->Watch(directory, &listing.watch) == 0;
  return read;
}

void ListingCache::Read(HostFs& fs, ChangeNotices* notices, const std::string& directory,
                        bool trusted_through, ReadListing* read_into) {
  ReadListing& read = *read_into;
  Listing& listing = *read.listing;
  // The stamp comes with the names, taken before them, so that a change
  // between the two shows as a changed stamp later. A listing that will be
  // trusted needs none (its watch tells every change after the read): the
  // host is spared the look.
  listing.stamped = !(listing.watched && trusted_through);
  std::vector<HostDirEntry> entries;
  bool searched = false;
  HostStat stamp;
  // Before the read: a change the listing may not show is one made after
  // this reading.
  listing.read_clock = fs.ReadStampClock();
  read.error = fs.ListDirectory(directory, &entries, listing.stamped ? &stamp : nullptr, &searched);
  if (listing.stamped) listing.stamp = DirStampOf(stamp);
  if (read.error != 0) {
    // Whether the directory could be looked at, its names not read, is
    // the look's answer; so is the look's own refusal.
    HostStat st;
    if (const int looked = fs.Stat(directory, &st); looked != 0) {
      read.error = looked;
    } else if (st.type != HostFileType::kDirectory) {
      read.error = ENOTDIR;
    } else {
      read.unread = true;
    }
  }
  if (read.error != 0) return;
  std::sort(entries.begin(), entries.end(),
            [](const HostDirEntry& a, const HostDirEntry& b) { return a.name < b.name; });
  listing.names.reserve(entries.size());
  std::vector<EntryKind> kinds;
  kinds.reserve(entries.size());
  std::string entry_path;
  for (HostDirEntry& e : entries) {
    EntryKind kind = EntryKind::kUnknown;
    switch (e.type) {
      case HostFileType::kDirectory: kind = EntryKind::kDirectory; break;
      case HostFileType::kSymlink: kind = EntryKind::kLink; break;
      case HostFileType::kRegular:
      case HostFileType::kCharacterDevice: kind = EntryKind::kNotDirectory; break;
      case HostFileType::kOther: break;
    }
    if (kind == EntryKind::kDirectory && notices != nullptr) {
      entry_path = JoinHostPath(directory, e.name);
      if (notices->IsMountPoint(entry_path)) kind = EntryKind::kMountPoint;
    }
    listing.names.push_back(std::move(e.name));
    kinds.push_back(kind);
  }
  if (notices != nullptr) listing.searchable = searched || fs.CanSearch(directory) == 0;
  BuiltIndex by_key;
  BuiltIndex by_shape;
  listing.shared_keys = BuildIndex(listing.names, CaselessKeyInto, false, &by_key);
  BuildIndex(listing.names, ShapeKeyInto, true, &by_shape);
  listing.key_places = static_cast<std::uint32_t>(by_key.places.size());
  listing.shape_places = static_cast<std::uint32_t>(by_shape.places.size());
  std::vector<std::uint32_t>& block = listing.block;
  const std::size_t kinds_at =
      by_key.places.size() + by_shape.places.size() + 2 * kinds.size();
  block.reserve(kinds_at + (kinds.size() + 3) / 4);
  for (const std::vector<std::uint32_t>* part :
       {&by_key.places, &by_shape.places, &by_key.hashes, &by_shape.hashes}) {
    block.insert(block.end(), part->begin(), part->end());
  }
  block.resize(kinds_at + (kinds.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    block[kinds_at + i / 4] |= static_cast<std::uint32_t>(kinds[i]) << (8 * (i % 4));
  }
}

Listing* ListingCache::Scan(const std::string& directory, int* error, bool trusted_root) {
  ReadListing read = Watched(notices_, directory);
  Read(fs_, notices_, directory, TrustedThrough(directory, trusted_root), &read);
  return Keep(directory, std::move(read), error, trusted_root);
}

Listing* ListingCache::Keep(const std::string& directory, ReadListing read, int* error,
                            bool trusted_root) {
  *error = read.error;
  unread_ = read.unread;
  if (read.listing == nullptr) return nullptr;
  std::unique_ptr<Listing> listing = std::move(read.listing);
  if (*error != 0) {
    if (notices_ != nullptr && listing->watched) notices_->Unwatch(listing->watch);
    return nullptr;
  }
  listing->id = ++last_id_;
  listing->slot = kNoSlot;
  const std::size_t size = listing->names.size();
  if (size > limit_) {
    // Not kept, so not watched: what was kept of the directory goes, and
    // what rested on its watch with it.
    Forget(directory);
    if (notices_ != nullptr && listing->watched) notices_->Unwatch(listing->watch);
    listing->watched = false;
    listing->step_ns = listing->stamped ? StepOf(directory, listing->stamp) : 0;
    uncached_ = std::move(listing);
    return uncached_.get();
  }
  listing->trusted = listing->watched && TrustedThrough(directory, trusted_root);
  // In place of what was kept: the new watch came before the old one goes,
  // so the listings below keep theirs without a break.
  Remove(directory);
  if (entries_ + size > limit_) MakeRoom(size);
  // Making room may have taken the listing this one was trusted through.
  if (listing->trusted && !TrustedThrough(directory, trusted_root)) listing->trusted = false;
  if (!listing->trusted) listing->step_ns = listing->stamped ? StepOf(directory, listing->stamp) : 0;
  listing->used = ++use_clock_;
  listing->checked = operation_;
  entries_ += size;
  std::uint32_t place = 0;
  if (free_places_.empty()) {
    place = static_cast<std::uint32_t>(pool_.size());
    pool_.emplace_back();
  } else {
    place = free_places_.back();
    free_places_.pop_back();
  }
  auto slot = std::make_unique<Slot>();
  slot->listing = std::move(*listing);
  slot->listing.slot = place;
  Listing* raw = &slot->listing;
  const auto kept = listings_.emplace(directory, place).first;
  slot->directory = &kept->first;
  if (notices_ != nullptr) {
    ordered_.emplace(kept->first, place);
    if (raw->watched) by_watch_[raw->watch].push_back(place);
  }
  pool_[place] = std::move(slot);
  return raw;
}

const std::string* ListingCache::Find(const Listing& listing, std::string_view requested) {
  // An exact match has the request's key; the search for one is needed
  // only where a key is shared.
  if (listing.shared_keys) {
    auto exact = std::lower_bound(listing.names.begin(), listing.names.end(), requested);
    if (exact != listing.names.end() && *exact == requested) return &*exact;
  }
  // A name that is already its own key and shape (as the entries of an
  // upper-cased list are) is looked up as it is.
  const bool own_key = IsOwnKey(requested);
  // So is one already upper-cased whose key needs no blank or dot cut.
  std::string_view key = requested;
  if (!own_key && !(KeyIsUpperCased(requested) && !HasLowerCase(requested))) {
    CaselessKeyInto(requested, &request_key_);
    key = request_key_;
  }
  if (const std::string* found = Lookup(listing, listing.ByKey(), key, CaselessKeyInto, &name_key_)) {
    return found;
  }
  // A long request stands for no other long name that shares its first
  // eight characters: only a DOS 8.3 name (its shape is its key) is
  // matched by shape.
  if (!own_key) {
    ShapeKeyInto(requested, &request_shape_);
    if (request_shape_.empty() || request_shape_ != key) return nullptr;
  }
  return Lookup(listing, listing.ByShape(), key, ShapeKeyInto, &name_key_);
}

void ListingCache::RestartOperations() {
  for (auto& slot : pool_) {
    if (slot != nullptr) slot->listing.checked = 0;
  }
  if (uncached_ != nullptr) uncached_->checked = 0;
  operation_ = 1;
}

std::int64_t StampStepBound(const HostStampStep& step, const DirStamp& stamp) {
  if (step.coarsest_ns <= 0 || !step.divides_second) return std::max<std::int64_t>(step.coarsest_ns, 0);
  // The step divides a second and both times' parts below it, so it
  // divides the greatest number that does.
  constexpr std::int64_t kSecond = 1000000000;
  const auto below_second = [](std::int64_t ns) { return ((ns % kSecond) + kSecond) % kSecond; };
  const std::int64_t digits =
      std::gcd(std::gcd(kSecond, below_second(stamp.mtime_ns)), below_second(stamp.ctime_ns));
  return std::min(step.coarsest_ns, digits);
}

std::int64_t ListingCache::StepOf(const std::string& directory, const DirStamp& stamp) {
  HostStampStep step;
  if (const auto known = steps_.find(stamp.device); known != steps_.end()) {
    step = known->second;
  } else if (fs_.StampStep(directory, &step) == 0) {
    steps_.emplace(stamp.device, step);
  } else {
    // Asked again at the next read: until then the step is not known.
    return 0;
  }
  return StampStepBound(step, stamp);
}

bool ListingCache::Settled(const Listing& listing) {
  if (listing.step_ns <= 0) return false;
  // A clock set back since the read makes the read as much earlier: a
  // change made after the setting may have the times of one before it.
  const StampClockReading now = fs_.ReadStampClock();
  const std::int64_t set_back = std::max<std::int64_t>(listing.read_clock.ahead_high_ns - now.ahead_low_ns, 0);
  const std::int64_t latest = std::max(listing.stamp.mtime_ns, listing.stamp.ctime_ns);
  return latest <= listing.read_clock.wall_ns - set_back - listing.step_ns;
}

bool ListingCache::Confirm(Listing& listing, const std::string& directory, int* error) {
  *error = 0;
  if (listing.trusted || listing.checked == operation_) return true;
  // Racy: the stamp cannot tell; it is read again.
  if (!Settled(listing)) return false;
  HostStat st;
  *error = fs_.Stat(directory, &st);
  if (*error != 0 || !SameStamp(DirStampOf(st), listing.stamp)) return false;
  listing.checked = operation_;
  return true;
}

bool ListingCache::Current(const std::string& directory, int* error) {
  *error = 0;
  Listing* listing = Cached(directory);
  return listing != nullptr && Confirm(*listing, directory, error);
}

}  // namespace veskaro
