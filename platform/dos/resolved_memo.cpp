#include "platform/dos/resolved_memo.h"

#include <algorithm>

namespace veskaro {

namespace {

std::uint32_t MemoHash(int drive, std::string_view key) {
  return KeyHash(key) ^ (static_cast<std::uint32_t>(drive) * 0x9e3779b1u);
}

}  // namespace

ResolvedMemo::ResolvedMemo() {
  index_.assign(2 * kLimit, 0);
  pool_.push_back(std::make_unique<Entry[]>(kBlock));
}

void ResolvedMemo::Forget() {
  for (std::size_t place = 0; place < used_; ++place) At(static_cast<std::uint32_t>(place)).live = false;
  used_ = 0;
  free_.clear();
  std::fill(index_.begin(), index_.end(), 0);
  count_ = 0;
}

std::uint32_t ResolvedMemo::FindPlace(int drive, std::string_view key) const {
  const std::uint32_t hash = MemoHash(drive, key);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t place = index_[at];
    if (place == 0) return 0;
    const Entry& r = At(place - 1);
    if (r.hash == hash && r.drive == drive && r.Key() == key) return place;
  }
}

const ResolvedMemo::Entry* ResolvedMemo::Find(int drive, std::string_view key,
                                              ListingCache& listings, Listing** listing) {
  const std::uint32_t found = FindPlace(drive, key);
  if (found == 0) return nullptr;
  const Entry& r = At(found - 1);
  *listing = listings.Cached(r.Ref());
  if (*listing == nullptr || !ChainHolds(**listing, r.noted, listings)) {
    Erase(found - 1);
    return nullptr;
  }
  return &r;
}

ResolvedMemo::Entry& ResolvedMemo::Take(int drive, std::string_view key) {
  const std::uint32_t hash = MemoHash(drive, key);
  const std::size_t mask = index_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint32_t place = index_[at];
    if (place == 0) break;
    Entry& r = At(place - 1);
    if (r.hash == hash && r.drive == drive && r.Key() == key) return r;
  }
  std::uint32_t place = 0;
  if (!free_.empty()) {
    place = free_.back();
    free_.pop_back();
  } else {
    if (used_ == pool_.size() * kBlock) pool_.push_back(std::make_unique<Entry[]>(kBlock));
    place = static_cast<std::uint32_t>(used_++);
  }
  Entry& r = At(place);
  r.text.assign(key);
  r.key_size = static_cast<std::uint16_t>(key.size());
  r.hash = hash;
  r.drive = static_cast<std::uint8_t>(drive);
  r.live = true;
  index_[at] = place + 1;
  ++count_;
  return r;
}

void ResolvedMemo::Erase(std::uint32_t place) {
  Entry& r = At(place);
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = r.hash & mask;
  while (index_[hole] != place + 1) hole = (hole + 1) & mask;
  // Each entry after the hole in its run that may stand in it moves back,
  // so that no walk from an entry's home meets an empty place before it.
  for (std::size_t at = (hole + 1) & mask;; at = (at + 1) & mask) {
    const std::uint32_t other = index_[at];
    if (other == 0) break;
    const std::size_t home = At(other - 1).hash & mask;
    if (((at - home) & mask) >= ((at - hole) & mask)) {
      index_[hole] = other;
      hole = at;
    }
  }
  index_[hole] = 0;
  r.live = false;
  free_.push_back(place);
  --count_;
}

bool ResolvedMemo::ChainHolds(const Listing& listing, std::uint64_t noted,
                              ListingCache& listings) const {
  if (listing.id > noted) return false;
  // Each link leads to the listing of a shorter path: the walk ends.
  for (ListingRef up = Above(listing); up.id != 0;) {
    const Listing* above = listings.Cached(up);
    if (above == nullptr || above->id > noted) return false;
    up = Above(*above);
  }
  return true;
}

void ResolvedMemo::Note(int drive, std::string_view key, std::string_view missing,
                        const Listing& listing, std::size_t failed_at, std::size_t depth,
                        std::vector<ListingRef>& through, ListingCache& listings) {
  if (count_ >= kLimit) Forget();
  Entry& r = Take(drive, key);
  r.text.resize(r.key_size);
  r.text += missing;
  r.listing_slot = listing.slot;
  r.listing_id = listing.id;
  r.failed_at = static_cast<std::uint16_t>(failed_at);
  r.depth = static_cast<std::uint16_t>(depth);
  r.noted = listings.LastId();
  // The entry rests on every listing its path was matched through, and on
  // the one it names: each is linked to the one above it. A listing pushed
  // out while a later one was read leaves its chain broken, and the entry
  // unused.
  const ListingRef named = listing.Ref();
  if (through.empty() || through.back().id != named.id) through.push_back(named);
  for (std::size_t i = 1; i < through.size(); ++i) {
    const Listing* below = listings.Cached(through[i]);
    if (below == nullptr) continue;
    if (below->slot >= links_.size()) links_.resize(below->slot + 1);
    links_[below->slot] = Link{below->id, through[i - 1]};
  }
}

}  // namespace veskaro
