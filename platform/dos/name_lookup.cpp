#include "platform/dos/name_lookup.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "platform/dos/errno_table.h"
#include "platform/dos/host_path.h"
#include "platform/dos/name_match.h"

namespace veskaro {

namespace {

// The longest name a host directory holds (NAME_MAX).
constexpr std::size_t kHostNameMax = 255;
// A path at least this long is left to the host to answer for, whose
// limit (PATH_MAX, with what a call adds to the path) lies just beyond.
constexpr std::size_t kAnsweredPathMax = 4000;

// Whether the probe cannot take `error` as an answer: the run ends on it.
bool StopsTheProbe(int error) {
  return ClassifyErrno(error, HostStep::kProbe).absence == Absence::kNone;
}

}  // namespace

bool NameLookup::AllCached(const Drive& drive, const std::vector<PathElement>& elements,
                        std::size_t count) {
  std::string path = drive.root;
  for (std::size_t i = 0; i < count; ++i) {
    const PathElement& e = elements[i];
    if (!e.host) {
      const Listing* listing = listings().Cached(path);
      if (listing == nullptr) return false;
      const std::string* name = listings().Find(*listing, e.name);
      if (name == nullptr) return true;
      AppendHost(&path, *name);
    } else {
      AppendHost(&path, e.name);
    }
  }
  return true;
}


void NameLookup::MatchInto(const Drive& drive, int d, const std::vector<PathElement>& elements,
                           std::size_t count, bool revalidate, bool cached_only, Matched* out) {
  Matched& m = *out;
  m.Start(drive.root, 0);
  m.chain_watched = fresh_.ChainWatched(d);
  for (std::size_t i = 0; i < count; ++i) {
    const PathElement& e = elements[i];
    if (e.host) {
      m.vouched = false;
      // A host name known from a current directory is vouched for by its
      // directory's listing, when that is trusted and holds it.
      if (Notices() && i + 1 == count) VouchHostName(e.name, &m);
      ++m.depth;
      AppendHost(&m.path, e.name);
      continue;
    }
    if (!MatchNext(e.name, i, revalidate, cached_only, &m)) return;
  }
}

void NameLookup::VouchHostName(const std::string& name, Matched* out) {
  Matched& m = *out;
  const Listing* listing = listings().Cached(m.path);
  if (listing == nullptr || !ListingCache::Vouches(*listing)) return;
  auto it = std::lower_bound(listing->names.begin(), listing->names.end(), name);
  if (it == listing->names.end() || *it != name) return;
  m.vouched = true;
  m.kind = ListingCache::KindOf(*listing, &*it);
  m.through.push_back(listing->Ref());
}

bool NameLookup::MatchNext(std::string_view requested, std::size_t at, bool revalidate,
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
      listing = listings().Cached(m.path);
    }
  }
  if (listing != nullptr) listings().Touch(*listing);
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
    listing = listings().Scan(m.path, &err, at_root);
    if (listing != nullptr) return true;
    m.unread = listings().LastScanUnread();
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
    if (!listings().Confirm(*listing, m.path, &err)) {
      if (err != 0) return end_at(err);
      if (!scan()) return false;
      fresh = true;
    }
    m.root_seen = true;
  }
  const std::string* name = listings().Find(*listing, requested);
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


bool NameLookup::MatchFromResolved(const Drive& drive, int d, std::string_view key,
                                   std::string_view last, Matched* out) {
  Listing* listing = nullptr;
  const ResolvedMemo::Entry* r = memo_.Find(d, key, listings(), &listing);
  if (r == nullptr) return false;
  const std::string& directory = listings().DirectoryOf(*listing);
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
  m.chain_watched = fresh_.ChainWatched(d);
  if (r->key_size < r->text.size()) {
    // A name on the way was missing: it is looked for again as the match
    // element by element would (with a look at the directory's stamp);
    // only if it has come since does the match go on element by element.
    return !MatchNext(r->Missing(), r->failed_at, false, true, &m, listing);
  }
  MatchNext(last, m.depth, false, true, &m, listing);
  return true;
}

int NameLookup::ConfirmWay(const Drive& drive, const std::string& directory, std::size_t* at,
                        std::string* way) {
  std::string& path = *way;
  path = drive.root;
  std::size_t end = drive.root.size();
  for (std::size_t i = 0;; ++i) {
    if (Listing* listing = listings().Cached(path)) {
      int err = 0;
      if (!listings().Confirm(*listing, path, &err)) {
        *at = i;
        if (err != 0) return err;
        // Changed: the match element by element reads it again.
        listings().Forget(path);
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

void NameLookup::MatchNoting(const Drive& drive, int d, std::string_view rest,
                             const std::string_view* key, const std::vector<PathElement>& elements,
                             Matched* out) {
  Matched& m = *out;
  const bool keyed = key != nullptr && !elements.empty() && !elements.back().host;
  // Without notices a directory not in the cache is left to a look at the
  // path as it is; with them, it is read, so that later probes need none.
  const bool cached_only = !Notices();
  MatchInto(drive, d, elements, keyed ? elements.size() - 1 : elements.size(), false, cached_only,
            &m);
  const bool missing = m.missing_name;
  if (!keyed || m.uncached || (m.error != 0 && !missing)) return;
  // Names taken from a current directory for an absolute path depend on
  // what was current, which the key does not hold.
  const bool own_names =
      !IsSeparator(rest[0]) ||
      std::none_of(elements.begin(), elements.end() - 1, [](const PathElement& e) { return e.host; });
  const Listing* listing = listings().Cached(m.path);
  // (An element's place on a path a line can hold fits its field.)
  if (own_names && listing != nullptr && ResolvedMemo::Fits(key->size(), m.failed_at, m.depth)) {
    const std::string_view name =
        missing ? std::string_view(elements[m.failed_at].name) : std::string_view();
    memo_.Note(d, *key, name, *listing, m.failed_at, m.depth, m.through, listings());
  }
  if (!missing) MatchNext(elements.back().name, elements.size() - 1, false, cached_only, &m);
}

int NameLookup::Searchable(const std::string& path) {
  const int err = fs_.CanSearch(path);
  if (err != EACCES && err != EPERM) return err;
  // Refused for the directory itself or for one on the way: only the
  // directory itself can be looked at when just it may not be searched.
  HostStat st;
  if (const int looked = fs_.Stat(path, &st); looked != 0) return looked;
  return st.type == HostFileType::kDirectory ? 0 : ENOTDIR;
}


// ---- a change of directory -------------------------------------------------

const std::vector<PathElement>& NameLookup::ProbeElements(Drive& drive, std::string_view rest) {
  // A path resolved from its text: the text parsed when it was resolved.
  if (!probe_parsed_) PathElements(drive, rest, &probe_elements_);
  probe_parsed_ = true;
  return probe_elements_;
}

NameLookup::DirectoryFound NameLookup::FindDirectory(Drive& drive, int d, std::string_view rest) {
  using Kind = DirectoryFound::Kind;
  Matched& m = probe_match_;
  probe_parsed_ = false;
  // What the cache holds answers first; only a directory it lacks sends
  // the path to the host as it is, before the directories are read.
  std::string_view key;
  std::string_view last;
  const bool keyed = ResolvedKey(drive, rest, &resolved_key_, &key, &last);
  if (!keyed || !MatchFromResolved(drive, d, key, last, &m)) {
    if (!PathElements(drive, rest, &probe_elements_)) return DirectoryFound{Kind::kNoSuchPath};
    probe_parsed_ = true;
    MatchNoting(drive, d, rest, keyed ? &key : nullptr, probe_elements_, &m);
  }
  // Every answer of the host below is either a plain "not there" or one
  // that ends the run: a host that cannot answer must not empty the list.
  const bool uncached = m.uncached;
  if (uncached) {
    if (std::optional<DirectoryFound> found = ProbeAsSpelled(drive, rest)) return *found;
  }
  bool root_seen = false;
  int error = 0;
  for (const bool reread : {false, true}) {
    if (reread || uncached) {
      const std::vector<PathElement>& el = ProbeElements(drive, rest);
      MatchInto(drive, d, el, el.size(), reread, false, &m);
    }
    root_seen |= m.root_seen;
    if (m.error != 0) {
      // A match that cannot answer plainly "not there" (a directory on the
      // way that may be searched but not read) gives way to the path as
      // spelled, tried as a view that has read nothing tries it first.
      if (!uncached && m.unread && StopsTheProbe(m.error)) {
        if (std::optional<DirectoryFound> found = ProbeAsSpelled(drive, rest)) return *found;
      }
      error = m.error;
      break;
    }
    if (std::optional<DirectoryFound> found = ProbeMatched(!reread, &error)) return *found;
  }
  return DirectoryFound{Kind::kRefused, error, !root_seen};
}

std::optional<NameLookup::DirectoryFound> NameLookup::ProbeAsSpelled(Drive& drive,
                                                                     std::string_view rest) {
  const std::vector<PathElement>& el = ProbeElements(drive, rest);
  std::string spelled = SpelledPath(drive, el, el.size());
  const int exact = Searchable(spelled);
  if (exact == 0) {
    probe_match_.path = std::move(spelled);
    return Entered();
  }
  // A name too long for the host is in no case there. Not there as
  // spelled, it may be in another case; and a directory on the way that
  // may not be searched may still be read, and say plainly that the name
  // is not in it: the match decides.
  if (exact == ENAMETOOLONG || (exact != EACCES && exact != EPERM && StopsTheProbe(exact))) {
    return DirectoryFound{DirectoryFound::Kind::kRefused, exact, false};
  }
  return std::nullopt;
}

std::optional<NameLookup::DirectoryFound> NameLookup::ProbeMatched(bool first, int* error) {
  const Matched& m = probe_match_;
  // A name the listings vouch for is answered as the host would: a
  // directory is entered, and anything else that is never one is no
  // directory. A path near the host's limit is left to the host.
  if (m.vouched && m.path.size() < kAnsweredPathMax) {
    if (m.kind == EntryKind::kDirectory) return Entered();
    if (m.kind == EntryKind::kNotDirectory) {
      return DirectoryFound{DirectoryFound::Kind::kRefused, ENOTDIR, false};
    }
  }
  const int err = Searchable(m.path);
  if (err == 0) return Entered();
  if (!NameIsGone(err)) return DirectoryFound{DirectoryFound::Kind::kRefused, err, false};
  // A name that the listing holds and the host finds to be no directory
  // (a file where the list expects a directory) contradicts nothing while
  // the listing is current: reading every directory on the way again
  // would give the same answer.
  if (err == ENOTDIR && first) {
    int looked = 0;
    if (listings().Current(ParentOf(m.path), &looked)) {
      return DirectoryFound{DirectoryFound::Kind::kRefused, err, false};
    }
    if (looked != 0 && StopsTheProbe(looked)) {
      return DirectoryFound{DirectoryFound::Kind::kRefused, looked, false};
    }
  }
  *error = err;
  return std::nullopt;
}

// ---- reading ahead ---------------------------------------------------------

void NameLookup::AheadTree::Add(int drive, const std::vector<PathElement>& elements) {
  if (roots_[drive] == 0) {
    nodes_.emplace_back();
    roots_[drive] = static_cast<std::uint32_t>(nodes_.size());
  }
  // A list's neighbouring lines mostly share their way: the nodes of the
  // last path's elements in common are taken as they are.
  std::size_t shared = 0;
  if (drive == last_drive_) {
    const std::size_t most = std::min(elements.size(), last_elements_.size());
    while (shared < most && shared + 1 < elements.size() &&
           elements[shared].host == last_elements_[shared].host &&
           elements[shared].name == last_elements_[shared].name) {
      ++shared;
    }
  } else {
    last_nodes_.assign(1, roots_[drive] - 1);
  }
  last_drive_ = drive;
  last_nodes_.resize(shared + 1);
  for (std::size_t i = shared; i < elements.size(); ++i) {
    const PathElement& e = elements[i];
    std::uint32_t at = last_nodes_.back();
    if (!e.host) nodes_[at].matched = true;
    // The last element is matched in its directory, and none below it.
    if (i + 1 == elements.size()) break;
    key_.assign(reinterpret_cast<const char*>(&at), sizeof at);
    key_.push_back(e.host ? 'h' : 'd');
    key_ += e.name;
    const auto [it, added] = index_.try_emplace(key_, static_cast<std::uint32_t>(nodes_.size()));
    if (added) {
      nodes_[at].children.push_back(it->second);
      nodes_.push_back(Node{e.name, e.host, false, {}});
    }
    last_nodes_.push_back(it->second);
  }
  last_elements_ = elements;
}

void NameLookup::ReadAhead(const AheadTree& tree, const std::array<Drive, kDriveCount>& drives,
                           Workers& workers, std::size_t threads) {
  ListingCache& cache = listings();
  const std::vector<AheadTree::Node>& nodes = tree.nodes_;
  // Each node's host directory once it is known, its host names below
  // its drive's root, and its drive.
  std::vector<std::string> path(nodes.size());
  std::vector<std::uint32_t> depth(nodes.size(), 0);
  std::vector<std::uint8_t> drive_of(nodes.size(), 0);
  std::vector<std::uint32_t> frontier;
  for (int d = 0; d < kDriveCount; ++d) {
    if (tree.roots_[d] == 0) continue;
    const std::uint32_t root = tree.roots_[d] - 1;
    path[root] = drives[d].root;
    drive_of[root] = static_cast<std::uint8_t>(d);
    frontier.push_back(root);
  }
  auto below = [&](std::uint32_t parent, std::uint32_t child, const std::string& name) {
    path[child] = path[parent];
    AppendHost(&path[child], name);
    depth[child] = depth[parent] + 1;
    drive_of[child] = drive_of[parent];
  };
  std::vector<std::uint32_t> next;
  std::vector<std::string> level;
  std::vector<ReadListing> reads;
  std::vector<bool> at_root;
  std::vector<bool> through;
  std::unordered_map<std::string, std::vector<std::uint32_t>> waiting;
  // Host names from a current directory are taken as they are, as a
  // match takes them: a node's are followed once.
  std::vector<bool> followed(nodes.size(), false);
  while (!frontier.empty() && cache.entries() < cache.limit() / 2) {
    for (std::size_t i = 0; i < frontier.size(); ++i) {
      const std::uint32_t n = frontier[i];
      if (followed[n]) continue;
      followed[n] = true;
      for (std::uint32_t c : nodes[n].children) {
        if (!nodes[c].host) continue;
        below(n, c, nodes[c].name);
        frontier.push_back(c);
      }
    }
    waiting.clear();
    level.clear();
    for (std::uint32_t n : frontier) {
      if (!nodes[n].matched) continue;
      auto [it, first] = waiting.try_emplace(path[n]);
      it->second.push_back(n);
      // One the notices do not vouch for is read again, to be trusted
      // now (the list's own way, read before its parent, say).
      const Listing* cached = first ? cache.Cached(path[n]) : nullptr;
      if (first && (cached == nullptr || (Notices() && !cached->trusted))) level.push_back(path[n]);
    }
    // A directory below another of this level waits for the next, so
    // that it is read only once the one above is in the cache (and
    // trusted through it).
    next.clear();
    std::erase_if(level, [&](const std::string& directory) {
      if (directory == "/" || !waiting.contains(ParentOf(directory))) return false;
      for (std::uint32_t n : waiting[directory]) next.push_back(n);
      waiting.erase(directory);
      return true;
    });
    reads.clear();
    reads.resize(level.size());
    // Whether each is a drive's root with its chain watched, and whether it
    // may be trusted through what the cache holds, as its keeping will ask
    // again: one to be trusted is read without a stamp.
    at_root.clear();
    through.clear();
    for (const std::string& directory : level) {
      const std::uint32_t first = waiting[directory].front();
      at_root.push_back(depth[first] == 0 && fresh_.ChainWatched(drive_of[first]));
      through.push_back(cache.TrustedThrough(directory, at_root.back()));
    }
    workers.Run(level.size(), threads, [&](std::size_t i) {
      try {
        reads[i] = ListingCache::Watched(fresh_.notices(), level[i]);
        ListingCache::Read(cache.fs(), fresh_.notices(), level[i], through[i], &reads[i]);
      } catch (...) {
        // Memory the host would not give: the match reads it again.
        reads[i].error = ENOMEM;
      }
    });
    auto advance = [&](const std::string& directory, Listing* listing) {
      for (std::uint32_t n : waiting[directory]) {
        for (std::uint32_t c : nodes[n].children) {
          if (listing == nullptr || nodes[c].host) continue;
          const std::string* name = cache.Find(*listing, nodes[c].name);
          if (name == nullptr || ListingCache::KindOf(*listing, name) == EntryKind::kNotDirectory) {
            continue;
          }
          below(n, c, *name);
          next.push_back(c);
        }
      }
    };
    // Kept in the order they were asked for, each after the one above it.
    for (std::size_t i = 0; i < level.size(); ++i) {
      int error = 0;
      Listing* kept = cache.Keep(level[i], std::move(reads[i]), &error, at_root[i]);
      advance(level[i], kept);
      waiting.erase(level[i]);
    }
    // The rest were in the cache already.
    for (const auto& [directory, held] : waiting) advance(directory, cache.Cached(directory));
    std::swap(frontier, next);
  }
  workers.Rest();
}

}  // namespace veskaro
