/*
 * Watches each drive's root and its ancestors, and drops cached listings when a notice touches
 * that chain. MakeChain records the watches, TakeNotices matches queued notices against them, and
 * DropChain releases them. A dropped chain can be made afresh by MakeChain.
 */
#include "platform/dos/fresh_listings.h"

#include <algorithm>

#include "platform/dos/host_path.h"

namespace veskaro {

FreshListings::~FreshListings() {
  // Unwatch runs through notices_, so a notices object still set here must outlive this one.
  for (int d = 0; d < kDriveCount; ++d) DropChain(d);
}

void FreshListings::SetNotices(ChangeNotices* notices) {
  // The watches belong to the old notices, so they go before notices_ changes.
  for (int d = 0; d < kDriveCount; ++d) DropChain(d);
  listings_.ForgetAll();
  notices_ = notices;
  listings_.SetNotices(notices);
}

void FreshListings::MakeChain(int drive, const std::string& root) {
  Chain& chain = chains_[drive];
  if (notices_ == nullptr || chain.made || root.empty()) return;
  chain.made = true;
  chain.watched = true;
  chain.root = root;
  std::string path = root;
  std::string next;
  for (;;) {
    std::uint64_t watch = 0;
    if (notices_->Watch(path, &watch) == 0) {
      chain.links.push_back(ChainLink{watch, next});
    } else {
      // The walk goes on and made stays true, so a failed Watch is not retried until the chain is
      // dropped.
      chain.watched = false;
    }
    if (path == "/") break;
    const std::string parent = ParentOf(path);
    // For /a/b the parent is /a and next is b; for /a the parent is / itself, with no further
    // slash to skip.
    next = path.substr(parent.size() + (parent == "/" ? 0 : 1));
    path = parent;
  }
}

void FreshListings::DropChain(int drive) {
  Chain& chain = chains_[drive];
  if (notices_ != nullptr) {
    for (const ChainLink& link : chain.links) notices_->Unwatch(link.watch);
  }
  chain.links.clear();
  chain.made = false;
  chain.watched = false;
}

void FreshListings::TakeNotices() {
  taken_.clear();
  // A failure to take them leaves nothing that was read to be trusted.
  const bool failed = notices_->Take(&taken_) != 0;
  if (failed) taken_.push_back(ChangeNotice{});
  for (const ChangeNotice& notice : taken_) {
    if (notice.kind == ChangeNotice::Kind::kEverything) {
      for (int d = 0; d < kDriveCount; ++d) DropChain(d);
      listings_.ForgetAll();
      continue;
    }
    listings_.Apply(notice);
    // On a drive's chain, only the name on the way to the root matters
    // among an ancestor's entries; the root's own are its listing's.
    for (int d = 0; d < kDriveCount; ++d) {
      Chain& chain = chains_[d];
      const bool hit = std::any_of(chain.links.begin(), chain.links.end(), [&](const ChainLink& l) {
        return l.watch == notice.watch &&
               (notice.kind != ChangeNotice::Kind::kEntry || (!l.next.empty() && l.next == notice.name));
      });
      if (!hit) continue;
      listings_.ForgetBelow(chain.root);
      // With its links gone, later notices in this batch no longer match this drive.
      DropChain(d);
    }
  }
  taken_.clear();
}

}  // namespace veskaro
