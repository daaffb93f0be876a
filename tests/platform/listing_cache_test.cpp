#include "platform/dos/listing_cache.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/memory_host_fs.h"

namespace veskaro {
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
    ASSERT_NE(a_id, b_id);
    k.then(cache, fs);
    EXPECT_EQ(cache.Cached("/a", a_id) != nullptr, k.a_live);
    EXPECT_EQ(cache.Cached("/b", b_id) != nullptr, k.b_live);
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
}

}  // namespace
}  // namespace veskaro
