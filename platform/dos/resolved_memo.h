// What the DOS text of a path up to its last component was found to name
// on a drive: the cached listing of a directory, and with a name after the
// key, the directory on the way whose listing lacked that name. The probe
// meets the same directories line after line; with this a change costs one
// lookup of the text and one of the last name.
//
// The invariant: an entry owns what it holds and never points into the
// cache; its listing is looked up by handle (ListingRef) each time it is
// used, and a listing gone from the cache is an entry not there. An entry
// answers only while every listing its path was matched through is still
// the one cached: when it is noted, each of those listings is linked here
// to the handle of the one above it, and the entry is given the last id
// the cache had given (`noted`); at each use the chain of links from its
// listing up is followed, and the entry is erased unless each listing on
// it is still cached and was read no later than the entry was noted. A
// listing dropped breaks every chain through it; one read again in its
// place has a later id (and no link); a link re-pointed by a later entry
// leads to a listing read later. So an entry resting on a listing gone is
// never used, and nothing needs to be noted when one goes. The memo is
// emptied whole when it holds kLimit entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/listing_cache.h"

namespace veskaro {

class ResolvedMemo {
 public:
  struct Entry {
    std::string text;              // the key, then the missing name if any
    std::uint64_t listing_id = 0;
    std::uint64_t noted = 0;
    std::uint32_t listing_slot = 0;
    std::uint32_t hash = 0;        // of the drive and the key
    std::uint16_t key_size = 0;
    std::uint16_t failed_at = 0;   // the element whose name was missing
    std::uint16_t depth = 0;       // the host names of its directory below the root
    std::uint8_t drive = 0;
    bool live = false;
    ListingRef Ref() const { return ListingRef{listing_slot, listing_id}; }
    std::string_view Key() const { return std::string_view(text).substr(0, key_size); }
    std::string_view Missing() const { return std::string_view(text).substr(key_size); }
  };

  // The memo's bound.
  static constexpr std::size_t kLimit = 8192;

  // Takes the index and the first block at once, so that the probes after
  // the first ask the host for no memory.
  ResolvedMemo();

  // The entry for `key` on `drive` with its listing (*listing), while the
  // invariant lets it answer; null when there is none (an entry that may
  // no longer answer is erased).
  const Entry* Find(int drive, std::string_view key, ListingCache& listings, Listing** listing);

  // Whether a directory matched to `depth` host names below the root, with
  // the missing name at element `failed_at`, and a key of `key_size` bytes
  // fit an entry's fields.
  static bool Fits(std::size_t key_size, std::size_t failed_at, std::size_t depth) {
    return key_size <= 0xffff && failed_at <= 0xffff && depth <= 0xffff;
  }
  // Notes that `key` on `drive` leads to `listing` (`missing`: the name
  // not found in it, at element `failed_at`; empty for none), `depth` host
  // names below the root, matched through `through` from the root down
  // (`listing` last, or added). Fits() must hold.
  void Note(int drive, std::string_view key, std::string_view missing, const Listing& listing,
            std::size_t failed_at, std::size_t depth, std::vector<ListingRef>& through,
            ListingCache& listings);

  // Empties the memo.
  void Forget();

 private:
  // The place of the entry for `key` on `drive` plus one, or 0 for none.
  std::uint32_t FindPlace(int drive, std::string_view key) const;
  // The entry for `key` on `drive` to be noted afresh: the one there, or a
  // new one (its text holds the key).
  Entry& Take(int drive, std::string_view key);
  void Erase(std::uint32_t place);
  // Whether the chain of links above `listing` holds for an entry noted at
  // `noted`.
  bool ChainHolds(const Listing& listing, std::uint64_t noted, ListingCache& listings) const;
  // The link above `listing` (id 0: none).
  ListingRef Above(const Listing& listing) const {
    if (listing.slot >= links_.size()) return ListingRef{};
    const Link& link = links_[listing.slot];
    return link.id == listing.id ? link.above : ListingRef{};
  }

  // The entries live in a pool by place (used_ of them taken since it was
  // last emptied, those erased since listed as free), grown by blocks of
  // kBlock, and are found through an index by open addressing over twice
  // kLimit places, each 0 or an entry's place plus one; kept under kLimit
  // entries, the index is never more than half full.
  static constexpr std::size_t kBlock = 256;
  Entry& At(std::uint32_t place) { return pool_[place / kBlock][place % kBlock]; }
  const Entry& At(std::uint32_t place) const { return pool_[place / kBlock][place % kBlock]; }
  std::vector<std::unique_ptr<Entry[]>> pool_;
  std::size_t used_ = 0;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> index_;
  std::size_t count_ = 0;

  // The link of the listing in each slot of the cache's pool to the one
  // above it, valid while that slot holds the listing with `id`.
  struct Link {
    std::uint64_t id = 0;
    ListingRef above;
  };
  std::vector<Link> links_;
};

}  // namespace veskaro
