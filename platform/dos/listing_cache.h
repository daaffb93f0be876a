// The DOS view's cache of host directory listings: the names each host
// directory held when it was read, with an index by caseless key and by
// 8.3 shape, bounded in entries for the run.
//
// Its invariant: entries() is the number of names in the cached listings
// together and never passes the limit. Scan makes room before it adds,
// dropping the least recently used listings first; a listing larger than
// the whole cache is never kept, only held until the next such one. Each
// listing read is given an id no other listing is ever given, in the order
// they are read; what must outlive a listing keeps its handle (ListingRef:
// its place in the pool and its id), so that a listing dropped, or read
// again in its place, is answered as gone and never mistaken for another.
// A pointer to a cached listing is valid only until the next call that may
// drop one (Scan, Forget, Apply).
//
// A listing the notices do not vouch for is held against its directory's
// stamp (a listing read to be trusted is read without one, and if it is
// not trusted after all, it never settles), and a stamp tells a change only once it has had time to: a
// change in the same step of the file system's clock as the read may leave
// it as it was (the racy-timestamp rule). So such a listing is settled,
// and answers while its stamp is unchanged, only when the stamp clock read
// before the read (set back by as much as the clock has been set back
// since) is at least the step of the directory's file system after its
// modification and change times; until then it is read again at its next
// use in a later operation. Where the step is not known (a remote or
// unknown kind of file system, a failed question), no listing ever
// settles. The step is asked once for each device and kept until every
// listing is dropped (a mount or an unmount may bring another file system
// under the number).
//
// With change notices (change_notices.h), the cache also keeps, for each
// listing, its watch and whether it is trusted. The invariant of trust: a
// trusted listing was read after its watch was in place, through a drive
// root whose chain of ancestors was watched or through a trusted,
// searchable parent listing whose entry of its name was a plain directory;
// and since then every directory on its path, from the root down, has been
// watched without a break. Three rules keep that so:
// - a listing that a notice names, or in which the program itself has
//   made, renamed or removed a name (ForgetName: it changes files only,
//   and its change is told by a notice too), is Invalidated, not dropped:
//   its names go (the listing leaves, as far as any handle can tell) but
//   its watch stays as a stub until the directory is read again, so the
//   listings below it keep the watch their paths rest on;
// - a listing (or stub) that leaves for any other reason (made room for,
//   forgotten, Unwatched) takes every listing below it along;
// - a notice drops exactly what it names, and the stubs and subtrees the
//   rules above bring with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/change_notices.h"
#include "platform/host_fs.h"

namespace veskaro {

// What a listing tells of one of its names without asking the host.
enum class EntryKind : std::uint8_t {
  kUnknown,        // the directory did not tell (or the name is a FIFO, a socket)
  kDirectory,      // a directory, and no mount point
  kMountPoint,     // a directory another file system is mounted on
  kLink,           // a symbolic link: where it leads is not known
  kNotDirectory,   // a regular file or a character device
};

// The handle of a cached listing: its place in the cache's pool and its
// id. It answers without hashing a path, and never for another listing:
// a place taken again holds a listing with another id.
struct ListingRef {
  std::uint32_t slot = 0;
  std::uint64_t id = 0;
};

// One index of a listing's names by a key of each (the caseless key, or
// the 8.3 shape): open addressing over `size` places (a power of two, or
// none), each 0 or a name's place in the listing plus one, holding for each
// key the first name in byte order that has it; hashes[i] is the hash of
// names[i]'s key (0 for a name without one).
struct NameIndex {
  const std::uint32_t* places = nullptr;
  std::size_t size = 0;
  const std::uint32_t* hashes = nullptr;
};

// What of a directory's stat tells whether it changed: its device, inode,
// modification and change time.
struct DirStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

struct Listing {
  DirStamp stamp;
  std::vector<std::string> names;   // in byte order
  // The names' indexes by caseless key and by shape, their hashes, and
  // their kinds, in one block (four kinds a word): the probe looks in many
  // listings and most hold a few names.
  std::vector<std::uint32_t> block;
  std::uint32_t key_places = 0;
  std::uint32_t shape_places = 0;
  NameIndex ByKey() const {
    return {block.data(), key_places, block.data() + key_places + shape_places};
  }
  NameIndex ByShape() const {
    return {block.data() + key_places, shape_places,
            block.data() + key_places + shape_places + names.size()};
  }
  EntryKind Kind(std::size_t i) const {
    const std::size_t kinds = key_places + shape_places + 2 * names.size();
    return static_cast<EntryKind>((block[kinds + i / 4] >> (8 * (i % 4))) & 0xffu);
  }
  // Whether some caseless key belongs to more than one name; when none
  // does, the name with a request's key is also its only exact match.
  bool shared_keys = false;
  std::uint64_t used = 0;   // the cache's use clock when last looked in
  std::uint64_t id = 0;     // given when read; never given again
  // Its place in the cache's pool (kNoSlot for one not kept).
  std::uint32_t slot = 0;
  // The operation in which its stamp was last found unchanged by the host
  // (or it was read): a listing not trusted is looked at once per
  // operation.
  std::uint32_t checked = 0;
  // The stamp clock read just before the read, and the step of the
  // directory's stamps (0: not known; never taken for a trusted one).
  StampClockReading read_clock;
  std::int64_t step_ns = 0;
  // Whether the stamp was taken: a listing that was to be trusted is read
  // without one, and should it not be trusted after all it never settles
  // (it is read again at its next use in a later operation).
  bool stamped = true;
  // With notices only: the watch held since before the read, whether the
  // directory could be searched when it was read, and whether it is
  // trusted (the header's invariant).
  std::uint64_t watch = 0;
  bool watched = false;
  bool searchable = false;
  bool trusted = false;

  ListingRef Ref() const { return ListingRef{slot, id}; }
};

// The hash the indexes take of a key: never 0, eight bytes at a time.
std::uint32_t KeyHash(std::string_view key);

DirStamp DirStampOf(const HostStat& st);
// Whether two stamps of a directory say it is unchanged: the same inode,
// modification and change time.
bool SameStamp(const DirStamp& a, const DirStamp& b);

// The step of a directory's stamps on a file system of step `step`, as
// `stamp`'s own digits bound it too (host_fs.h); 0 when it is not known.
std::int64_t StampStepBound(const HostStampStep& step, const DirStamp& stamp);

// A directory read from the host, not yet kept (ListingCache::Read).
struct ReadListing {
  std::unique_ptr<Listing> listing;
  int error = 0;                      // the host's answer when it could not be read
  bool unread = false;                // it could be looked at, its names not read
};

class ListingCache {
 public:
  ListingCache(HostFs& fs, std::size_t limit);
  ~ListingCache();

  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // Gives the cache the host's notices (null: none), before anything is
  // read.
  void SetNotices(ChangeNotices* notices) { notices_ = notices; }

  static constexpr std::uint32_t kNoSlot = 0xffffffffu;

  // The cached listing of `directory`, or null (also for a stub).
  Listing* Cached(const std::string& directory) {
    auto it = listings_.find(directory);
    if (it == listings_.end()) return nullptr;
    Slot& slot = *pool_[it->second];
    return slot.stub ? nullptr : &slot.listing;
  }
  // The listing of `directory` with id `id` while it is cached; null once
  // it has gone, even when `directory` has been read again since.
  Listing* Cached(const std::string& directory, std::uint64_t id) {
    Listing* listing = Cached(directory);
    return listing != nullptr && listing->id == id ? listing : nullptr;
  }
  // The listing of handle `ref` while it is cached, as above, found
  // without its path.
  Listing* Cached(ListingRef ref) {
    if (ref.slot >= pool_.size() || pool_[ref.slot] == nullptr) return nullptr;
    Slot& slot = *pool_[ref.slot];
    return slot.stub || slot.listing.id != ref.id ? nullptr : &slot.listing;
  }
  // The directory of a listing the cache keeps.
  const std::string& DirectoryOf(const Listing& listing) const {
    return *pool_[listing.slot]->directory;
  }
  // Reads `directory` from the host into the cache, in place of what was
  // kept of it; null, with *error the host's answer, when it cannot be
  // read or is no directory. With notices, the directory is watched first;
  // `trusted_root` says that it is a drive root whose ancestors are all
  // watched.
  Listing* Scan(const std::string& directory, int* error, bool trusted_root = false);
  // Scan in three steps, so that the reads may be made elsewhere. Watched
  // begins the listing of `directory`, watched when `notices` are given.
  // Read asks the host for its names and builds its listing, touching
  // nothing of any cache and nothing of the notices but IsMountPoint: it
  // may run on several threads at once over a host that may, while
  // nothing else is asked of the notices. Keep puts what it gave into the
  // cache as Scan would (a listing that could not be read lets its watch
  // go), given the notices the cache has (or none for all three); a
  // listing is kept in the operation it was read in, and a parent before
  // a listing below it.
  static ReadListing Watched(ChangeNotices* notices, const std::string& directory);
  // `trusted_through`: TrustedThrough of the directory just before (a
  // listing to be trusted is read without its stamp).
  static void Read(HostFs& fs, ChangeNotices* notices, const std::string& directory,
                   bool trusted_through, ReadListing* read);
  // Whether a listing of `directory` read now may be trusted (see the
  // header), its watch given.
  bool TrustedThrough(const std::string& directory, bool trusted_root);
  Listing* Keep(const std::string& directory, ReadListing read, int* error,
                bool trusted_root = false);
  HostFs& fs() const { return fs_; }
  // The names held in the cached listings together, and the most it holds.
  std::size_t entries() const { return entries_; }
  std::size_t limit() const { return limit_; }
  // Whether the last Scan that failed could look at the directory but not
  // read its names.
  bool LastScanUnread() const { return unread_; }
  void Forget(const std::string& directory);
  // The program itself has made, removed or renamed the name at `path`:
  // with notices, what a notice of that name drops (its directory's
  // listing is Invalidated, the listings below the name go); without, the
  // directory's listing goes.
  void ForgetName(const std::string& path);
  // Forgets `path` and every listing below it.
  void ForgetBelow(const std::string& path);
  void ForgetAll();
  // Drops what one notice names (see the header); false when no listing
  // holds its watch.
  bool Apply(const ChangeNotice& notice);
  // Notes a listing as just used.
  void Touch(Listing& listing) { listing.used = ++use_clock_; }
  // Begins one operation of the view: each listing the notices do not
  // vouch for is looked at again (Confirm) at its first use in it.
  void BeginOperation() {
    if (operation_ == std::numeric_limits<std::uint32_t>::max()) {
      RestartOperations();
    } else {
      ++operation_;
    }
  }
  // Whether the listing of `directory` still holds what a look would give:
  // a trusted one does, as the notices tell; any other when it was read or
  // confirmed in this operation, or when it is settled (see the header)
  // and the host's stamp of it (device, inode, modification and change
  // time) is unchanged, which is then noted for the rest of the operation.
  // *error is the host's answer when it was asked and refused, else 0.
  bool Confirm(Listing& listing, const std::string& directory, int* error);
  // Whether `directory` is cached and unchanged, as Confirm tells.
  bool Current(const std::string& directory, int* error);
  // Whether the listing's answers need no look at the host: trusted, and
  // its directory could be searched.
  static bool Vouches(const Listing& listing) { return listing.trusted && listing.searchable; }
  // The name in `listing` that answers `requested` best (name_match.h),
  // or null. It allocates nothing once its buffers have grown.
  const std::string* Find(const Listing& listing, std::string_view requested);
  // The kind of the name Find gave.
  static EntryKind KindOf(const Listing& listing, const std::string* found) {
    return listing.Kind(static_cast<std::size_t>(found - listing.names.data()));
  }

  // The id given to the listing read last: every listing read since has a
  // greater one.
  std::uint64_t LastId() const { return last_id_; }

 private:
  // A cached listing, or a stub: a listing whose names were dropped by a
  // notice while its watch is kept for the listings below it.
  struct Slot {
    Listing listing;
    bool stub = false;
    const std::string* directory = nullptr;   // its key in listings_
  };
  // Drops the least recently used listings so that `size` more entries fit.
  void MakeRoom(std::size_t size);
  // Takes the slot of `directory` (RemoveAt: the slot at `place`) out of
  // the cache, its watch let go; the place is free for the next listing
  // kept.
  void Remove(const std::string& directory);
  void RemoveAt(std::uint32_t place);
  // Turns the listing of `directory` into a stub.
  void Invalidate(const std::string& directory);
  // Once the operations' count has come round: no listing counts as
  // confirmed in an operation still to come.
  void RestartOperations();
  // The step of the stamps of `directory`, as its `stamp` bounds it too; 0
  // when it is not known.
  std::int64_t StepOf(const std::string& directory, const DirStamp& stamp);
  // Whether an untrusted listing's unchanged stamp says it is unchanged.
  bool Settled(const Listing& listing);

  HostFs& fs_;
  ChangeNotices* notices_ = nullptr;
  // Each listing notes when it was last used (a count, not a list to
  // reorder: the probe looks in one for every line). The slots live in a
  // pool, by place, a place left empty taken again by the next listing
  // kept; listings_ gives each cached directory's place.
  std::unordered_map<std::string, std::uint32_t> listings_;
  std::vector<std::unique_ptr<Slot>> pool_;
  std::vector<std::uint32_t> free_places_;
  // With notices: every cached directory in byte order (for what lies
  // below a path; each the key of its place in listings_, which outlives
  // it here), and the places of the listings holding each watch.
  std::map<std::string_view, std::uint32_t> ordered_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_watch_;
  // The step of each device's stamps, as the host gave it.
  std::unordered_map<std::uint64_t, HostStampStep> steps_;
  std::uint64_t use_clock_ = 0;
  std::uint32_t operation_ = 1;
  bool unread_ = false;
  std::size_t entries_ = 0;
  std::size_t limit_;
  std::unique_ptr<Listing> uncached_;   // the last listing too big to keep
  // Find's buffers for the keys it makes.
  std::string request_key_;
  std::string request_shape_;
  std::string name_key_;
  std::uint64_t last_id_ = 0;
};

}  // namespace veskaro
