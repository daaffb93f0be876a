// The one road from a DOS name to a host name. Every lookup of a DOS path
// on the host goes through Find (the file services) or FindDirectory (a
// change of directory), and the retry lives here: the path as spelled
// first where the listings cannot answer alone, then each component
// matched against its host directory (name_match.h) through the fresh
// listings, and once the host has contradicted them, a match that reads
// every directory on the way again, whose answer is final.
//
// A match that ends in an answer other than a plain "not there" gives way
// to the path as spelled, as a view that has read nothing would try it
// first. A change of directory remembers what the text of its path up to
// the last component led to (resolved_memo.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos_path.h"
#include "platform/dos/drives.h"
#include "platform/dos/fresh_listings.h"
#include "platform/dos/listing_cache.h"
#include "platform/dos/resolved_memo.h"
#include "platform/dos_error.h"
#include "platform/host_fs.h"
#include "platform/workers.h"

namespace veskaro {

// What a match of a DOS path's elements found.
struct Matched {
  int error = 0;               // the host's answer where it ended (0: found)
  std::size_t failed_at = 0;   // the element it ended at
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
  std::string path;        // the host path found (so far)
  std::size_t depth = 0;   // the host names in path below the drive's root
  std::vector<ListingRef> through;   // the listings looked in, from the root down

  // Whether it ended on the last of `count` elements because its name was
  // not in its directory.
  bool LastMissing(std::size_t count) const { return missing_name && failed_at + 1 == count; }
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
  // A match begun again at the host directory `from`, `from_depth` host
  // names below the drive's root.
  void Start(const std::string& from, std::size_t from_depth) {
    Reset();
    path = from;
    depth = from_depth;
  }
};

class NameLookup {
 public:
  NameLookup(HostFs& fs, FreshListings& fresh)
      : fs_(fs), fresh_(fresh), listings_(fresh.cache()) {}

  // Which tries a lookup of the file services makes, in order.
  enum class Plan {
    kSpelledFirst,   // the path as spelled unless the listings hold it all, then kListings
    kListings,       // the listings as they are, then every directory read again
    kReread,         // every directory read again, once
  };
  enum class Try { kSpelled, kListings, kReread };

  // Looks `elements` up on drive `d`: `attempt(Matched& m, Try t)` on each
  // try of `plan` until it gives an answer. A kSpelled try's m has only
  // `path`, the path as spelled; an attempt gives no answer (nullopt) when
  // the host says the name it was given is not there, or on a kListings
  // try when the match missed a name the host may hold; the kReread try's
  // answer is final.
  template <typename Attempt>
  DosStatus Find(const Drive& drive, int d, const std::vector<PathElement>& elements, Plan plan,
                 Attempt attempt);

  // What a change of directory found.
  struct DirectoryFound {
    enum class Kind {
      kEntered,      // `path` is the directory's host path
      kNoSuchPath,   // an empty component, or ".." above the root
      kRefused,      // not entered; `error` says why
    };
    Kind kind = Kind::kRefused;
    // kRefused: the host's answer, a plain "not there" or one the probe
    // cannot take (errno_table.h, the probe step), which ends the run.
    int error = 0;
    // kRefused: no directory of the drive answered; its root is looked at.
    bool check_root = false;
    const std::string* path = nullptr;   // kEntered, valid until the next lookup
  };
  // Looks up the directory `rest` (not empty; the path after its drive
  // prefix) on drive `d` for a change of directory. The elements and the
  // match live in members, so that their buffers are reused: the probe
  // changes directory twice for every line.
  DirectoryFound FindDirectory(Drive& drive, int d, std::string_view rest);

  // Forgets what the memo holds.
  void Forget() { memo_.Forget(); }

  // The paths whose directories to read ahead, as a tree of their
  // elements from each drive's root: each path once, whatever the lines
  // that share it.
  class AheadTree {
   public:
    // Adds the path of `elements` (PathElements) on drive `drive`.
    void Add(int drive, const std::vector<PathElement>& elements);
    // Whether some path is on drive `drive`.
    bool Has(int drive) const { return roots_[drive] != 0; }

   private:
    friend class NameLookup;
    struct Node {
      std::string name;   // the element (empty for a drive's root)
      bool host = false;
      // Some path's element is matched in this directory: its last, or
      // one on the way.
      bool matched = false;
      std::vector<std::uint32_t> children;   // the elements on the way below
    };
    std::vector<Node> nodes_;
    // Each node's place by its parent's place, its kind and its name.
    std::unordered_map<std::string, std::uint32_t> index_;
    std::array<std::uint32_t, kDriveCount> roots_{};   // place + 1; 0: none
    std::string key_;
    // The path added last: its drive, elements, and the nodes of its way
    // (its root's first).
    int last_drive_ = -1;
    std::vector<PathElement> last_elements_;
    std::vector<std::uint32_t> last_nodes_;
  };
  // Reads ahead, level by level, the listings that the matches of the
  // tree's paths read: level 0 the directories they start from, then each
  // level's names matched in the listings just read, as a match matches
  // them, for the next; each level's directories read on `workers` at
  // once on up to `threads` threads (each watched first), and kept in the cache as a match keeps
  // them, a directory below another of the same level in the level after.
  // It answers nothing: a directory it cannot read, or a name it does not
  // find, is left to the match. It stops where the cache would hold more
  // than half its bound. Within one operation of the listings, each
  // drive's chain made first.
  void ReadAhead(const AheadTree& tree, const std::array<Drive, kDriveCount>& drives,
                 Workers& workers, std::size_t threads);

 private:
  ListingCache& listings() { return listings_; }
  bool Notices() const { return fresh_.notices() != nullptr; }

  // Whether every directory on the way of the first `count` elements is
  // in the cache, up to the first name its listing lacks.
  bool AllCached(const Drive& drive, const std::vector<PathElement>& elements, std::size_t count);
  // A match of the first `count` elements into `out`, reusing its buffers.
  // With `revalidate`, every directory on the way is read again; with
  // `cached_only`, a directory not in the cache ends the match with
  // `uncached` set instead of being read.
  void MatchInto(const Drive& drive, int d, const std::vector<PathElement>& elements,
                 std::size_t count, bool revalidate, bool cached_only, Matched* out);
  // One element of a match: `requested` looked up in the directory at
  // out->path (`known`, when given, is that directory's cached listing).
  // False when the match ends there (out->error or out->uncached set).
  bool MatchNext(std::string_view requested, std::size_t at, bool revalidate, bool cached_only,
                 Matched* out, Listing* known = nullptr);
  // With notices: notes whether the listing of out->path vouches for the
  // host name `name` in it, and its kind.
  void VouchHostName(const std::string& name, Matched* out);

  // The cached-only match of a change of directory whose text up to its
  // last component `last` is `key` (see ResolvedKey), from the directory
  // the memo holds for that text; false when there is none (the caller
  // matches element by element).
  bool MatchFromResolved(const Drive& drive, int d, std::string_view key, std::string_view last,
                         Matched* out);
  // Whether each cached listing on the way to the resolved directory
  // `directory`, from the drive's root down, is as the host has it now
  // (ListingCache::Confirm): 0 when all are; -1 when one has changed (it is
  // forgotten); else the host's error for the one it could not look at.
  // *at is the element where it stopped, and *way that directory.
  int ConfirmWay(const Drive& drive, const std::string& directory, std::size_t* at,
                 std::string* way);
  // The match of all of `elements` (the elements of `rest`), cached-only
  // without notices, noting the directory that holds the last one in the
  // memo under `key` when there is a key and it may be.
  void MatchNoting(const Drive& drive, int d, std::string_view rest, const std::string_view* key,
                   const std::vector<PathElement>& elements, Matched* out);

  // The elements of the path of the change under way, parsed on first need.
  const std::vector<PathElement>& ProbeElements(Drive& drive, std::string_view rest);
  // The change's try of the path as spelled: its answer when that settles
  // the change.
  std::optional<DirectoryFound> ProbeAsSpelled(Drive& drive, std::string_view rest);
  // The change's judgement of the directory a match found: its answer, or
  // none (*error the host's plain "not there") when the listings may be
  // behind the host.
  std::optional<DirectoryFound> ProbeMatched(bool first, int* error);
  DirectoryFound Entered() {
    return DirectoryFound{DirectoryFound::Kind::kEntered, 0, false, &probe_match_.path};
  }
  // CanSearch, except that a directory this user may not search is there
  // all the same (0); EACCES only for one on the way to it.
  int Searchable(const std::string& path);

  HostFs& fs_;
  FreshListings& fresh_;
  ListingCache& listings_;   // fresh_'s
  ResolvedMemo memo_;   // its invariant: resolved_memo.h
  std::string resolved_key_;
  std::vector<PathElement> probe_elements_;
  bool probe_parsed_ = false;
  Matched probe_match_;
};

template <typename Attempt>
DosStatus NameLookup::Find(const Drive& drive, int d, const std::vector<PathElement>& elements,
                           Plan plan, Attempt attempt) {
  const std::size_t count = elements.size();
  // Only a directory the cache lacks sends the path to the host as it is,
  // before the directories are read.
  if (plan == Plan::kSpelledFirst && !AllCached(drive, elements, count)) {
    Matched spelled;
    spelled.path = SpelledPath(drive, elements, count);
    if (std::optional<DosStatus> answer = attempt(spelled, Try::kSpelled)) return *answer;
  }
  Matched m;
  if (plan != Plan::kReread) {
    MatchInto(drive, d, elements, count, false, false, &m);
    if (std::optional<DosStatus> answer = attempt(m, Try::kListings)) return *answer;
  }
  MatchInto(drive, d, elements, count, true, false, &m);
  if (std::optional<DosStatus> answer = attempt(m, Try::kReread)) return *answer;
  // Only a try before the last gives no answer.
  return {dos::kFileNotFound, 0};
}

}  // namespace veskaro
