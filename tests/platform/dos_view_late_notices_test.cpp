// The change notices made only once the run has proved long enough: by
// the size of a file opened for reading, or by what has been read of one
// that grew. Until then the view answers as without notices; from then on
// as with them, nothing it read before trusted. Over the in-memory host
// and notices; every answer compared with a view made afresh.
#include <cerrno>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/host_fs.h"
#include "platform/host_fs_wrapper.h"
#include "services/probe/probe.h"
#include "support/call_logging_host_fs.h"
#include "support/memory_change_notices.h"
#include "support/memory_host_fs.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::ThrowingDeviceHandler;
using Op = HostOp;

constexpr std::uint64_t kFrom = 1000;
constexpr char kList[] = "C:\\AREAS\\OKFILE.TXT";

// -1 there, 0 not there, 1 a stop.
int ProbeOnce(DosView& view, const std::string& path) {
  Probe probe(view);
  std::int16_t result = 0;
  std::string text = path + '\0';
  try {
    probe.DirExists(text, &result);
  } catch (const DeviceFailureRaised&) {
    return 1;
  }
  return result;
}

class LateNotices : public ::testing::Test {
 protected:
  LateNotices() {
    fs.AddDirectory("/areas/files/new");
    fs.AddDirectory("/areas/mail/in");
    Start();
  }

  void Start() {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    view = std::make_unique<DosView>(log, roots, 2, std::vector<std::string>{"areas"});
    view->SetDeviceFailureHandler(&devices);
    view->SetChangeNoticesFrom(
        [this]() -> ChangeNotices* {
          ++asked;
          return give ? &notices : nullptr;
        },
        kFrom);
  }

  // The view's answer, which must be what a view made now gives.
  int Check(const std::string& path, const std::string& what) {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    DosView fresh(fs, roots, 2, std::vector<std::string>{"areas"});
    fresh.SetDeviceFailureHandler(&devices);
    const int expected = ProbeOnce(fresh, path);
    const int got = ProbeOnce(*view, path);
    EXPECT_EQ(got, expected) << what << ": " << path;
    return got;
  }

  std::size_t HostCallsFor(const std::string& path) {
    log.ClearCalls();
    ProbeOnce(*view, path);
    return log.calls().size();
  }

  FileHandle OpenList() {
    FileHandle h = 0;
    EXPECT_EQ(view->Open(kList, FileAccess::kRead, &h).code, 0);
    return h;
  }

  // Reads the handle to its end, `piece` bytes a read.
  std::size_t ReadAll(FileHandle h, std::size_t piece) {
    std::vector<std::uint8_t> buffer(piece);
    std::size_t total = 0;
    for (;;) {
      std::size_t got = 0;
      EXPECT_EQ(view->Read(h, buffer.data(), buffer.size(), &got).code, 0);
      if (got == 0) return total;
      total += got;
    }
  }

  MemoryHostFs fs;
  CallLoggingHostFs log{fs};
  MemoryChangeNotices notices{fs};
  ThrowingDeviceHandler devices;
  std::unique_ptr<DosView> view;
  int asked = 0;
  bool give = true;
};

// By the size of the file when it is opened: one byte short of the mark
// makes none, the mark and above make them, at the first operation on the
// listings after the open (not at the open, nor before it); a file opened
// for writing, however large, does not count.
TEST_F(LateNotices, TheSizeOfAFileOpenedForReadingDecides) {
  struct Case {
    const char* name;
    std::uint64_t size;
    FileAccess access;
    bool made;
  } const cases[] = {
      {"empty", 0, FileAccess::kRead, false},
      {"one line", 30, FileAccess::kRead, false},
      {"a byte short", kFrom - 1, FileAccess::kRead, false},
      {"at the mark", kFrom, FileAccess::kRead, true},
      {"a byte above", kFrom + 1, FileAccess::kRead, true},
      {"long", 100 * kFrom, FileAccess::kRead, true},
      {"long, opened for writing", 100 * kFrom, FileAccess::kWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.AddFile("/areas/okfile.txt", std::string(c.size, 'x'));
    asked = 0;
    Start();
    Check("C:\\AREAS\\FILES\\NEW", "before the open");
    EXPECT_EQ(asked, 0);
    FileHandle h = 0;
    ASSERT_EQ(view->Open(kList, c.access, &h).code, 0);
    EXPECT_EQ(asked, 0) << "made at the open";
    Check("C:\\AREAS\\FILES\\NEW", "the first probe after the open");
    EXPECT_EQ(asked, c.made ? 1 : 0);
    EXPECT_EQ(notices.IsWatched("/areas/files"), c.made);
    // With the notices a probe through watched listings asks the host
    // nothing; without them each looks at it.
    Check("C:\\AREAS\\MAIL\\IN", "another");
    EXPECT_EQ(HostCallsFor("C:\\AREAS\\MAIL\\IN") == 0, c.made);
    Check("C:\\AREAS\\MAIL\\NONE", "a missing one");
    EXPECT_EQ(asked, c.made ? 1 : 0) << "asked again";
    view->Close(h);
    view.reset();
    EXPECT_EQ(notices.holds(), 0u);
    fs.Remove("/areas/okfile.txt");
  }
}

// A file that was short when opened and grows while it is read: the
// notices are made once what was read of it reaches the mark, in whatever
// pieces, and not before.
TEST_F(LateNotices, AFileThatGrowsWhileReadMakesThemOnceEnoughIsRead) {
  // Through the read-ahead, and past it (a read as large as a piece of
  // it, or none set).
  const struct {
    std::size_t read_ahead;
    std::size_t piece;
  } ways[] = {{4096, 1}, {4096, 97}, {64, 1 << 20}, {0, 97}};
  for (const auto [read_ahead, piece] : ways) {
    SCOPED_TRACE("read ahead " + std::to_string(read_ahead) + ", pieces of " + std::to_string(piece));
    fs.AddFile("/areas/okfile.txt", std::string(kFrom / 10, 'x'));
    asked = 0;
    Start();
    view->SetReadAhead(read_ahead);
    const FileHandle h = OpenList();
    Check("C:\\AREAS\\FILES\\NEW", "short when opened");
    EXPECT_EQ(asked, 0);
    // Another process appends to it.
    int fd = -1;
    ASSERT_EQ(fs.Open("/areas/okfile.txt", host_open::kWrite, &fd), 0);
    std::size_t put = 0;
    std::int64_t end = 0;
    const std::string more(kFrom, 'y');
    ASSERT_EQ(fs.Seek(fd, 0, HostSeek::kEnd, &end), 0);
    ASSERT_EQ(fs.Write(fd, more.data(), more.size(), &put), 0);
    fs.Close(fd);
    // What is counted is what the host gave: less than the mark, unless a
    // piece of the read-ahead took it all.
    std::vector<std::uint8_t> first(kFrom / 2);
    std::size_t got = 0;
    ASSERT_EQ(view->Read(h, first.data(), first.size(), &got).code, 0);
    Check("C:\\AREAS\\FILES\\NEW", "half of the mark read");
    EXPECT_EQ(asked, read_ahead > first.size() ? 1 : 0) << got << " bytes read";
    EXPECT_EQ(got + ReadAll(h, piece), kFrom / 10 + kFrom);
    Check("C:\\AREAS\\FILES\\NEW", "the mark read");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(notices.IsWatched("/areas/files"));
    view->Close(h);
    view.reset();
    fs.Remove("/areas/okfile.txt");
  }
}

// What was read before the notices came is not trusted after: a change
// made while no notice could tell it (before the switch) is seen by the
// first probe after it, and one made after it by the next.
TEST_F(LateNotices, NothingReadBeforeTheSwitchIsTrustedAfterIt) {
  fs.AddFile("/areas/okfile.txt", std::string(kFrom, 'x'));
  EXPECT_EQ(Check("C:\\AREAS\\FILES\\NEW", "read without notices"), -1);
  EXPECT_EQ(Check("C:\\AREAS\\MAIL\\IN", "read without notices"), -1);
  const FileHandle h = OpenList();
  fs.Remove("/areas/files/new");
  fs.AddDirectory("/areas/mail/out");
  EXPECT_EQ(Check("C:\\AREAS\\FILES\\NEW", "removed before the switch"), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Check("C:\\AREAS\\MAIL\\OUT", "made before the switch"), -1);
  fs.Remove("/areas/mail/in");
  EXPECT_EQ(Check("C:\\AREAS\\MAIL\\IN", "removed after the switch"), 0);
  view->Close(h);
}

// Notices that cannot be had are asked for once; the run goes on as
// without them, every probe looked at on the host.
TEST_F(LateNotices, NoneToBeHadIsAskedOnceAndEveryProbeLooks) {
  give = false;
  fs.AddFile("/areas/okfile.txt", std::string(kFrom, 'x'));
  const FileHandle h = OpenList();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Check("C:\\AREAS\\FILES\\NEW", "without notices"), -1);
    EXPECT_GT(HostCallsFor("C:\\AREAS\\FILES\\NEW"), 0u);
  }
  EXPECT_EQ(ReadAll(h, 4096), kFrom);
  EXPECT_EQ(Check("C:\\AREAS\\FILES\\NEW", "after the whole read"), -1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(notices.watch_calls(), 0u);
  view->Close(h);
}

// A mark of 0 makes them at the first operation on the listings, before
// any file is opened.
TEST_F(LateNotices, AMarkOfNothingMakesThemAtTheFirstOperation) {
  view->SetChangeNoticesFrom(
      [this]() -> ChangeNotices* {
        ++asked;
        return &notices;
      },
      0);
  EXPECT_EQ(asked, 0);
  Check("C:\\AREAS\\FILES\\NEW", "the first probe");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(HostCallsFor("C:\\AREAS\\FILES\\NEW"), 0u);
}


// Which listings were read with their stamp asked for.
class StampWatcher final : public HostFsWrapper {
 public:
  using HostFsWrapper::HostFsWrapper;
  int ListDirectory(const std::string& path, std::vector<HostDirEntry>* entries, HostStat* stamp,
                    bool* searchable) override {
    (stamp != nullptr ? stamped : unstamped)[path]++;
    return HostFsWrapper::ListDirectory(path, entries, stamp, searchable);
  }
  std::map<std::string, int> stamped;
  std::map<std::string, int> unstamped;
};

// A listing the notices will vouch for is read without its stamp; any
// other with it. One read without it that is not trusted after all (too
// large for the cache, so not kept) never settles: it is read again in
// each later operation, and every answer is a fresh look's.
TEST(StamplessListings, OnlyAListingToBeTrustedIsReadWithoutItsStamp) {
  struct Case {
    const char* name;
    bool notices;
    int refuse;                 // the errno every Watch answers, 0: none
    std::size_t cache_entries;
    bool stamped;               // /areas/files read with its stamp
    int reads;                  // of /areas/files in the four probes
  } const cases[] = {
      {"with notices", true, 0, DosView::kCacheEntries, false, 2},
      {"without notices", false, 0, DosView::kCacheEntries, true, 2},
      {"watches refused", true, ENOSPC, DosView::kCacheEntries, true, 2},
      {"watched, too large to keep", true, 0, 2, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHostFs fs;
    fs.AddDirectory("/areas/files/new");
    fs.AddDirectory("/areas/files/old");
    fs.AddDirectory("/areas/files/more");
    StampWatcher host(fs);
    MemoryChangeNotices notices(fs);
    if (c.refuse != 0) notices.RefuseWatches(c.refuse);
    ThrowingDeviceHandler devices;
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    DosView view(host, roots, 2, std::vector<std::string>{"areas"}, c.cache_entries);
    view.SetDeviceFailureHandler(&devices);
    if (c.notices) view.SetChangeNotices(&notices);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ProbeOnce(view, "C:\\AREAS\\FILES\\NEW"), -1) << i;
      if (i == 1) fs.Remove("/areas/files/old");
    }
    EXPECT_EQ(ProbeOnce(view, "C:\\AREAS\\FILES\\OLD"), 0) << "removed";
    const int with = host.stamped["/areas/files"];
    const int without = host.unstamped["/areas/files"];
    if (c.stamped) {
      EXPECT_GT(with, 0);
      EXPECT_EQ(without, 0);
    } else {
      EXPECT_EQ(with, 0);
      EXPECT_GT(without, 0);
    }
    EXPECT_EQ(with + without, c.reads);
  }
}

}  // namespace
}  // namespace veskaro
