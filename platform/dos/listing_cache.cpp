#include "platform/dos/listing_cache.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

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

using KeyIndex = std::vector<std::pair<std::string, std::uint32_t>>;

// Sorts by key and keeps, for each key, the entry that came first (the
// entries come in the byte order of their names).
void KeepFirstOfEachKey(KeyIndex* index) {
  std::stable_sort(index->begin(), index->end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  index->erase(std::unique(index->begin(), index->end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               index->end());
  index->shrink_to_fit();
}

const std::uint32_t* FindKey(const KeyIndex& index, const std::string& key) {
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  return it != index.end() && it->first == key ? &it->second : nullptr;
}

}  // namespace

bool SameStamp(const HostStat& a, const HostStat& b) {
  return a.device == b.device && a.inode == b.inode && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

ListingCache::ListingCache(HostFs& fs, std::size_t limit) : fs_(fs), limit_(limit) {}

void ListingCache::Forget(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  ++generation_;
  entries_ -= it->second->names.size();
  listings_.erase(it);
}

void ListingCache::MakeRoom(std::size_t size) {
  // An eighth of the cache is freed at once, so that on a tree larger than
  // the cache one sort serves many scans.
  const std::size_t goal = std::max(limit_ - limit_ / 8, size);
  std::vector<std::pair<std::uint64_t, const std::string*>> by_use;
  by_use.reserve(listings_.size());
  for (const auto& [directory, listing] : listings_) by_use.emplace_back(listing->used, &directory);
  std::sort(by_use.begin(), by_use.end());
  for (const auto& [used, directory] : by_use) {
    if (entries_ + size <= goal) break;
    Forget(*directory);
  }
}

Listing* ListingCache::Scan(const std::string& directory, int* error) {
  auto listing = std::make_unique<Listing>();
  listing->id = ++last_id_;
  // The stamp is taken before the names, so that a change between the two
  // shows as a changed stamp later.
  *error = fs_.Stat(directory, &listing->stamp);
  if (*error == 0 && listing->stamp.type != HostFileType::kDirectory) *error = ENOTDIR;
  if (*error == 0) *error = fs_.ListDirectory(directory, &listing->names);
  if (*error != 0) return nullptr;
  std::sort(listing->names.begin(), listing->names.end());
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    const std::string& n = listing->names[i];
    listing->by_key.emplace_back(CaselessKey(n), static_cast<std::uint32_t>(i));
    std::string shape = ShapeKey(n);
    if (!shape.empty()) listing->by_shape.emplace_back(std::move(shape), static_cast<std::uint32_t>(i));
  }
  const std::size_t keys = listing->by_key.size();
  KeepFirstOfEachKey(&listing->by_key);
  listing->shared_keys = listing->by_key.size() < keys;
  KeepFirstOfEachKey(&listing->by_shape);
  Forget(directory);
  const std::size_t size = listing->names.size();
  if (size > limit_) {
    uncached_ = std::move(listing);
    return uncached_.get();
  }
  if (entries_ + size > limit_) MakeRoom(size);
  listing->used = ++use_clock_;
  entries_ += size;
  Listing* raw = listing.get();
  listings_[directory] = std::move(listing);
  return raw;
}

const std::string* ListingCache::Find(const Listing& listing, const std::string& requested) {
  // An exact match has the request's key; the search for one is needed
  // only where a key is shared.
  if (listing.shared_keys) {
    auto exact = std::lower_bound(listing.names.begin(), listing.names.end(), requested);
    if (exact != listing.names.end() && *exact == requested) return &*exact;
  }
  // A name that is already its own key and shape (as the entries of an
  // upper-cased list are) is looked up as it is.
  const bool own_key = IsOwnKey(requested);
  if (const std::uint32_t* k = FindKey(listing.by_key, own_key ? requested : CaselessKey(requested))) {
    return &listing.names[*k];
  }
  // A long request stands for no other long name that shares its first
  // eight characters: only a DOS 8.3 name is matched by shape.
  if (!own_key && !IsShortName(requested)) return nullptr;
  if (const std::uint32_t* k = FindKey(listing.by_shape, own_key ? requested : ShapeKey(requested))) {
    return &listing.names[*k];
  }
  return nullptr;
}

bool ListingCache::Current(const std::string& directory, int* error) {
  *error = 0;
  auto it = listings_.find(directory);
  if (it == listings_.end()) return false;
  HostStat st;
  *error = fs_.Stat(directory, &st);
  return *error == 0 && SameStamp(st, it->second->stamp);
}

}  // namespace veskaro
