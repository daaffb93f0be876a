// The listings the DOS view reads, kept as fresh as the host lets them be:
// the listing cache (listing_cache.h), the change notices taken, and each
// drive's watched chain.
//
// The invariant: with notices, each drive's root and its ancestors up to
// "/" are watched as a chain, made before the drive's first listing is
// read; a notice on a link of the chain that may change the way to the
// root (anything on the link but an entry other than its name on the way)
// drops every listing below the drive's root and the chain, which is made
// again before the next listing of the drive; a notice that cannot be
// told drops everything. The queued notices are taken at the start of
// each operation that uses the listings (Refresh), before anything cached
// answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/change_notices.h"
#include "platform/dos/drives.h"
#include "platform/dos/listing_cache.h"
#include "platform/host_fs.h"

namespace veskaro {

class FreshListings {
 public:
  FreshListings(HostFs& fs, std::size_t cache_entries) : listings_(fs, cache_entries) {}
  ~FreshListings();

  FreshListings(const FreshListings&) = delete;
  FreshListings& operator=(const FreshListings&) = delete;

  ListingCache& cache() { return listings_; }
  ChangeNotices* notices() const { return notices_; }

  // Gives the listings the host's notices (null: none); what was read and
  // watched under the notices given before is let go.
  void SetNotices(ChangeNotices* notices);

  // Begins an operation on the listings (each untrusted one is confirmed
  // once in it), and takes the queued notices and drops what they name,
  // when any may be waiting: the one check made before the listings are
  // used.
  void Refresh() {
    listings_.BeginOperation();
    if (notices_ != nullptr && notices_->Pending()) TakeNotices();
  }

  // Watches the chain of drive `drive` rooted at `root` unless it is (or
  // there are no notices, or no root).
  void MakeChain(int drive, const std::string& root);
  // Lets the chain of `drive` go.
  void DropChain(int drive);
  // Whether every link of the chain of `drive` is watched.
  bool ChainWatched(int drive) const { return chains_[drive].watched; }

 private:
  void TakeNotices();

  // A link of a chain: its watch, and the name on the way to the root
  // (empty for the root itself).
  struct ChainLink {
    std::uint64_t watch = 0;
    std::string next;
  };
  struct Chain {
    std::string root;   // the drive's root when the chain was made
    std::vector<ChainLink> links;
    bool made = false;
    bool watched = false;   // every Watch of the chain answered 0
  };

  ChangeNotices* notices_ = nullptr;
  std::vector<ChangeNotice> taken_;
  std::array<Chain, kDriveCount> chains_;
  ListingCache listings_;   // its invariant: listing_cache.h
};

}  // namespace veskaro
