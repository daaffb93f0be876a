#include "platform/dos/listing_cache.h"

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/name_match.h"
#include "support/name_rank.h"
#include "support/memory_host_fs.h"

namespace veskaro {

using testing::NameRank;
using testing::RankMatch;
namespace {

// A listing's handle (its directory and id) answers while that listing is
// cached and as gone once it has left: forgotten, pushed out to make room,
// read again in its place, or never kept for its size. Nothing else ends
// it, and a handle never finds another listing of the same directory.
TEST(ListingCache, AHandleAnswersGoneOnceItsListingHasLeft) {
  struct Case {
    const char* what;
    std::function<void(ListingCache&, MemoryHostFs&)> then;
    bool a_live;   // the handle taken of /a
    bool b_live;   // the handle taken of /b
  } cases[] = {
      {"nothing", [](ListingCache&, MemoryHostFs&) {}, true, true},
      {"another forgotten", [](ListingCache& c, MemoryHostFs&) { c.Forget("/b"); }, true, false},
      {"forgotten", [](ListingCache& c, MemoryHostFs&) { c.Forget("/a"); }, false, true},
      {"read again unchanged",
       [](ListingCache& c, MemoryHostFs&) {
         int err = 0;
         ASSERT_NE(c.Scan("/a", &err), nullptr);
       },
       false, true},
      {"forgotten, read again",
       [](ListingCache& c, MemoryHostFs&) {
         c.Forget("/a");
         int err = 0;
         ASSERT_NE(c.Scan("/a", &err), nullptr);
       },
       false, true},
      // /c is the least recently used when /d needs room; then /b.
      {"pushed out",
       [](ListingCache& c, MemoryHostFs& fs) {
         int err = 0;
         fs.AddFile("/d/3", "");
         ASSERT_NE(c.Scan("/d", &err), nullptr);
         ASSERT_NE(c.Scan("/e", &err), nullptr);
       },
       true, false},
      {"a read that fails",
       [](ListingCache& c, MemoryHostFs& fs) {
         int err = 0;
         fs.Remove("/a/1");
         fs.Remove("/a/2");
         fs.Remove("/a");
         EXPECT_EQ(c.Scan("/a", &err), nullptr);
       },
       true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MemoryHostFs fs;
    for (const char* dir : {"/a", "/b", "/c"}) {
      fs.AddFile(std::string(dir) + "/1", "");
      fs.AddFile(std::string(dir) + "/2", "");
    }
    fs.AddFile("/d/1", "");
    fs.AddFile("/d/2", "");
    fs.AddFile("/e/1", "");
    fs.AddFile("/e/2", "");
    ListingCache cache(fs, 8);
    int err = 0;
    ASSERT_NE(cache.Scan("/c", &err), nullptr);
    const Listing* b = cache.Scan("/b", &err);
    const Listing* a = cache.Scan("/a", &err);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::uint64_t a_id = a->id;
    const std::uint64_t b_id = b->id;
    const ListingRef a_ref = a->Ref();
    const ListingRef b_ref = b->Ref();
    ASSERT_NE(a_id, b_id);
    k.then(cache, fs);
    EXPECT_EQ(cache.Cached("/a", a_id) != nullptr, k.a_live);
    EXPECT_EQ(cache.Cached("/b", b_id) != nullptr, k.b_live);
    // The handle by place answers as the one by path.
    EXPECT_EQ(cache.Cached(a_ref) != nullptr, k.a_live);
    EXPECT_EQ(cache.Cached(b_ref) != nullptr, k.b_live);
    // The handle is the listing's own: never the other directory's.
    EXPECT_EQ(cache.Cached("/b", a_id), nullptr);
    EXPECT_EQ(cache.Cached("/a", b_id), nullptr);
  }
}

// A listing larger than the whole cache is handed out but never kept, so
// its handle is gone at once.
TEST(ListingCache, ATooLargeListingHasNoLiveHandle) {
  MemoryHostFs fs;
  for (const char* name : {"1", "2", "3"}) fs.AddFile(std::string("/big/") + name, "");
  ListingCache cache(fs, 2);
  int err = 0;
  const Listing* big = cache.Scan("/big", &err);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->names.size(), 3u);
  EXPECT_EQ(cache.Cached("/big", big->id), nullptr);
  EXPECT_EQ(cache.Cached(big->Ref()), nullptr);
}

// A place in the pool left by a listing is taken by the next one kept:
// the old handle then answers gone, never the listing now there, and each
// listing kept gives its own directory.
TEST(ListingCache, APlaceTakenAgainIsNeverTheOldHandlesListing) {
  MemoryHostFs fs;
  for (const char* dir : {"/a", "/b", "/c", "/d"}) fs.AddFile(std::string(dir) + "/1", "");
  ListingCache cache(fs, 8);
  int err = 0;
  // Handles are taken at once: a pointer lasts only to the next Scan.
  const ListingRef a = cache.Scan("/a", &err)->Ref();
  const ListingRef b = cache.Scan("/b", &err)->Ref();
  cache.Forget("/a");
  const ListingRef c = cache.Scan("/c", &err)->Ref();
  EXPECT_EQ(c.slot, a.slot);   // the place /a left
  EXPECT_EQ(cache.Cached(a), nullptr);
  ASSERT_NE(cache.Cached(c), nullptr);
  EXPECT_EQ(cache.DirectoryOf(*cache.Cached(c)), "/c");
  // Read again in its place: the same directory, another listing.
  const ListingRef b2 = cache.Scan("/b", &err)->Ref();
  EXPECT_NE(b2.id, b.id);
  EXPECT_EQ(cache.Cached(b), nullptr);
  ASSERT_NE(cache.Cached(b2), nullptr);
  EXPECT_EQ(cache.DirectoryOf(*cache.Cached(b2)), "/b");
  EXPECT_EQ(cache.Cached(c)->id, c.id);
  // Emptied whole, every place is left; the next listings take them.
  cache.ForgetAll();
  EXPECT_EQ(cache.Cached(c), nullptr);
  EXPECT_EQ(cache.Cached(b2), nullptr);
  const ListingRef d = cache.Scan("/d", &err)->Ref();
  ASSERT_NE(cache.Cached(d), nullptr);
  EXPECT_EQ(cache.DirectoryOf(*cache.Cached(d)), "/d");
  EXPECT_EQ(cache.Cached(c), nullptr);
  EXPECT_EQ(cache.Cached(b2), nullptr);
}

// The name a listing gives for a request is the best by rank (the same
// bytes, then the caseless key, then for a DOS 8.3 request the shape),
// the first in byte order among the best: over listings of names made to
// share keys and shapes (twins in another case, trailing blanks and dots,
// long names cut to one shape), small and large, for requests in every
// case and for names not there.
TEST(ListingCache, FindGivesTheFirstBestMatchAmongTwinsAndSharedShapes) {
  const std::string alphabet = "aAbB. ~1";
  std::mt19937 rng(16);
  auto random_name = [&](std::size_t longest) {
    std::uniform_int_distribution<std::size_t> length(1, longest);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string n;
    const std::size_t size = length(rng);
    for (std::size_t i = 0; i < size; ++i) n += alphabet[pick(rng)];
    return n;
  };
  auto swap_case = [&](std::string n) {
    for (char& c : n) {
      if (rng() % 2 == 0) continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return n;
  };
  for (std::size_t count : {1u, 5u, 60u, 3000u}) {
    for (std::size_t longest : {4u, 12u}) {
      SCOPED_TRACE("names " + std::to_string(count) + " of up to " + std::to_string(longest));
      MemoryHostFs fs;
      std::set<std::string> names;
      while (names.size() < count) {
        std::string n = random_name(longest);
        if (n == "." || n == "..") continue;
        names.insert(n);
      }
      for (const std::string& n : names) fs.AddFile("/d/" + n, "");
      ListingCache cache(fs, 1u << 16);
      int err = 0;
      const Listing* listing = cache.Scan("/d", &err);
      ASSERT_NE(listing, nullptr);
      ASSERT_EQ(listing->names.size(), names.size());
      std::vector<std::string> requests;
      std::size_t taken = 0;
      for (const std::string& n : names) {
        if (taken++ % (count / 200 + 1) != 0) continue;
        requests.push_back(n);
        requests.push_back(swap_case(n));
      }
      for (int i = 0; i < 400; ++i) requests.push_back(random_name(longest + 2));
      for (const std::string& request : requests) {
        // The first name in byte order with the best rank.
        const std::string* best = nullptr;
        NameRank best_rank = NameRank::kNone;
        for (const std::string& n : listing->names) {
          const NameRank rank = RankMatch(request, n);
          if (rank > best_rank) {
            best = &n;
            best_rank = rank;
          }
        }
        const std::string* found = cache.Find(*listing, request);
        EXPECT_EQ(found, best) << "'" << request << "' found '" << (found ? *found : "(none)")
                               << "', best '" << (best ? *best : "(none)") << "'";
      }
    }
  }
}

}  // namespace
}  // namespace veskaro
