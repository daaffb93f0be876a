// The DOS view's cache of host directory listings: the names each host
// directory held when it was read, with an index by caseless key and by
// 8.3 shape, bounded in entries for the run.
//
// Its invariant: entries() is the number of names in the cached listings
// together and never passes the limit. Scan makes room before it adds,
// dropping the least recently used listings first; a listing larger than
// the whole cache is never kept, only held until the next such one. Forget
// is the one way a listing leaves the cache, and each time it does
// generation() moves on: a pointer to a cached listing, and whatever was
// resolved through one, is valid only while generation() has not moved
// since it was taken. What must outlive that keeps a listing's handle
// instead: its directory (the cache's key) and its id, which no other
// listing is ever given, so that a listing dropped, or read again in its
// place, is answered as gone and never mistaken for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

struct Listing {
  HostStat stamp;
  std::vector<std::string> names;   // in byte order
  // Each caseless key and each shape with the first name in byte order
  // that has it, sorted by key: kept in one block each, as the probe looks
  // in many listings and most hold a few names.
  std::vector<std::pair<std::string, std::uint32_t>> by_key;
  std::vector<std::pair<std::string, std::uint32_t>> by_shape;
  // Whether some caseless key belongs to more than one name; when none
  // does, the name with a request's key is also its only exact match.
  bool shared_keys = false;
  std::uint64_t used = 0;   // the cache's use clock when last looked in
  std::uint64_t id = 0;     // given when read; never given again
};

// Whether two stamps of a directory say it is unchanged: the same inode,
// modification and change time.
bool SameStamp(const HostStat& a, const HostStat& b);

class ListingCache {
 public:
  ListingCache(HostFs& fs, std::size_t limit);

  // The cached listing of `directory`, or null.
  Listing* Cached(const std::string& directory) {
    auto it = listings_.find(directory);
    return it == listings_.end() ? nullptr : it->second.get();
  }
  // The listing with handle (`directory`, `id`) while it is cached; null
  // once it has gone, even when `directory` has been read again since.
  Listing* Cached(const std::string& directory, std::uint64_t id) {
    Listing* listing = Cached(directory);
    return listing != nullptr && listing->id == id ? listing : nullptr;
  }
  // Reads `directory` from the host into the cache, in place of what was
  // kept of it; null, with *error the host's answer, when it cannot be
  // read or is no directory.
  Listing* Scan(const std::string& directory, int* error);
  void Forget(const std::string& directory);
  // Notes a listing as just used.
  void Touch(Listing& listing) { listing.used = ++use_clock_; }
  // Whether `directory` is cached and the host's stamp of it is unchanged;
  // *error is the host's answer when it was asked and refused.
  bool Current(const std::string& directory, int* error);
  // The name in `listing` that answers `requested` best (name_match.h),
  // or null.
  static const std::string* Find(const Listing& listing, const std::string& requested);

  std::uint64_t generation() const { return generation_; }

 private:
  // Drops the least recently used listings so that `size` more entries fit.
  void MakeRoom(std::size_t size);

  HostFs& fs_;
  // Each listing notes when it was last used (a count, not a list to
  // reorder: the probe looks in one for every line).
  std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
  std::uint64_t use_clock_ = 0;
  std::size_t entries_ = 0;
  std::size_t limit_;
  std::unique_ptr<Listing> uncached_;   // the last listing too big to keep
  std::uint64_t generation_ = 0;
  std::uint64_t last_id_ = 0;
};

}  // namespace veskaro
