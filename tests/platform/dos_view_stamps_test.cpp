// Listings that no notice vouches for, over an in-memory host whose stamps
// step by a clock tick: a change in the tick of a listing's read leaves the
// directory's stamp as it was, so such a listing is read again at its next
// use until its read came a step after its directory's last change; where
// the step is not known it is read again every time; and a clock set back
// makes every read as much earlier.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "support/memory_change_notices.h"
#include "support/memory_host_fs.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using Op = MemoryHostFs::Op;
using testing::ThrowingDeviceHandler;

// Larger than all a test does: every change and read falls in one tick.
constexpr std::int64_t kTick = 1'000'000;

// Why no notice vouches for the listings.
enum class Unvouched { kNoNotices, kNoWatchLeft, kNoticesNotSeen };

const char* Named(Unvouched why) {
  switch (why) {
    case Unvouched::kNoNotices: return "without notices";
    case Unvouched::kNoWatchLeft: return "with no watch left";
    case Unvouched::kNoticesNotSeen: return "on a file system whose changes no notice tells";
  }
  return "";
}

// Drive C: is the host root; the host stamps by ticks of kTick.
struct Stamped {
  explicit Stamped(Unvouched why) {
    fs.SetStampTick(kTick);
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    view = std::make_unique<DosView>(fs, roots, 2, std::vector<std::string>{});
    view->SetDeviceFailureHandler(&devices);
    if (why != Unvouched::kNoNotices) {
      notices.RefuseWatches(why == Unvouched::kNoWatchLeft ? ENOSPC : EOPNOTSUPP);
      view->SetChangeNotices(&notices);
    }
  }
  std::size_t ReadsOf(const std::string& directory) const {
    std::size_t n = 0;
    for (const MemoryHostFs::Call& c : fs.calls()) n += c.op == Op::kListDirectory && c.path == directory ? 1 : 0;
    return n;
  }

  MemoryHostFs fs;
  MemoryChangeNotices notices{fs};
  ThrowingDeviceHandler devices;
  std::unique_ptr<DosView> view;
};

constexpr Unvouched kEveryWay[] = {Unvouched::kNoNotices, Unvouched::kNoWatchLeft, Unvouched::kNoticesNotSeen};

// The race of a line: its directory's listing read, then a name made in
// the same tick, then the next line asks for it. The listing is read again
// for it, and once a step has passed since the directory last changed,
// the read after that is settled: later lines look at the stamp only.
TEST(DosViewStamps, ANameMadeInTheTickOfTheReadIsFound) {
  struct Step {
    const char* what;
    std::optional<HostStampStep> step;   // nullopt: the double's own (the tick)
    bool settles;
  } const steps[] = {
      {"a step of a tick", std::nullopt, true},
      {"a second, cut to ticks that the stamps' digits show", HostStampStep{1'000'000'000, true}, true},
      {"a step not known", HostStampStep{}, false},
  };
  for (const Unvouched why : kEveryWay) {
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(Named(why)) + ", " + s.what);
      Stamped host(why);
      host.fs.SetStampStep(s.step);
      // (Times of whole ticks past 0, so that their digits show the tick.)
      host.fs.PassTime(3 * kTick);
      host.fs.AddDirectory("/e/c");
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
      host.fs.AddDirectory("/e/b");
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\B"));
      EXPECT_FALSE(host.view->ChangeDirectory("\\E\\A"));
      host.fs.AddDirectory("/e/a");
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\A"));
      // Two ticks later: read once more, then (with a step known) settled.
      host.fs.PassTime(2 * kTick);
      host.fs.ClearCalls();
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\B"));
      EXPECT_EQ(host.ReadsOf("/e"), 1u);
      host.fs.ClearCalls();
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
      EXPECT_FALSE(host.view->ChangeDirectory("\\E\\D"));
      EXPECT_EQ(host.ReadsOf("/e"), s.settles ? 0u : 2u);
      // A change now, in a later tick, moves the stamp: seen either way.
      host.fs.AddDirectory("/e/d");
      EXPECT_TRUE(host.view->ChangeDirectory("\\E\\D"));
    }
  }
}

// A name gone in the tick of the read, or a twin come that the name now
// matches first (a file where the directory was matched), is seen too.
TEST(DosViewStamps, ANameGoneOrATwinComeInTheTickOfTheReadIsSeen) {
  for (const Unvouched why : kEveryWay) {
    SCOPED_TRACE(Named(why));
    Stamped host(why);
    host.fs.AddDirectory("/e/gone");
    host.fs.AddDirectory("/e/twin");
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\GONE"));
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\TWIN"));
    host.fs.Remove("/e/gone");
    host.fs.AddFile("/e/TWIN", "a file");
    // (The twin first: a name the host refuses has every listing on its
    // way read again.)
    EXPECT_FALSE(host.view->ChangeDirectory("\\E\\TWIN"));
    EXPECT_FALSE(host.view->ChangeDirectory("\\E\\GONE"));
  }
}

// A host that cannot tell its step is a step not known: nothing stops,
// and every use reads the listing again, so that even stamps that never
// move hide nothing.
TEST(DosViewStamps, AStepTheHostCannotTellTrustsNoStamp) {
  for (const int error : {EIO, ENOSYS, EOVERFLOW, ENOENT, EINTR}) {
    SCOPED_TRACE(error);
    Stamped host(Unvouched::kNoNotices);
    host.fs.Inject(MemoryHostFs::Fault(Op::kStampStep, error, 1, {}, true));
    host.fs.AddDirectory("/e/c");
    host.fs.PassTime(2 * kTick);
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
    host.fs.FreezeTimestamps(true);
    host.fs.PassTime(2 * kTick);
    host.fs.AddDirectory("/e/b");
    host.fs.ClearCalls();
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\B"));
    EXPECT_EQ(host.ReadsOf("/e"), 1u);
    // Asked again at each read, as it failed.
    EXPECT_GE(host.fs.CountCalls(Op::kStampStep), 1u);
  }
}

// The step is asked once for each file system, not at each read.
TEST(DosViewStamps, TheStepIsAskedOncePerFileSystem) {
  Stamped host(Unvouched::kNoNotices);
  host.fs.AddDirectory("/e/c");
  host.fs.AddDirectory("/f/c");
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
    EXPECT_TRUE(host.view->ChangeDirectory("\\F\\C"));
    host.fs.AddDirectory("/e/x" + std::to_string(round));
  }
  EXPECT_EQ(host.fs.CountCalls(Op::kStampStep), 1u);
}

// A listing read well after its directory's last change is settled; the
// clock set back then makes a change come with the times of the one
// before, and the stamp does not move: the read counts as that much
// earlier, so the listing is read again.
TEST(DosViewStamps, AClockSetBackMakesASettledListingRacyAgain) {
  for (const Unvouched why : kEveryWay) {
    SCOPED_TRACE(Named(why));
    Stamped host(why);
    host.fs.AddDirectory("/e/c");
    host.fs.PassTime(5 * kTick);
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
    host.fs.ClearCalls();
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\C"));
    EXPECT_EQ(host.ReadsOf("/e"), 0u) << "settled";
    HostStat before;
    ASSERT_EQ(host.fs.Stat("/e", &before), 0);
    host.fs.SetClockBack(5 * kTick);
    host.fs.AddDirectory("/e/b");
    HostStat after;
    ASSERT_EQ(host.fs.Stat("/e", &after), 0);
    ASSERT_EQ(after.mtime_ns, before.mtime_ns) << "the stamp must not show the change";
    ASSERT_EQ(after.ctime_ns, before.ctime_ns) << "the stamp must not show the change";
    EXPECT_TRUE(host.view->ChangeDirectory("\\E\\B"));
  }
}

// With notices that vouch for the listings, no stamp is asked for and no
// step: the floor with notices stays what it was.
TEST(DosViewStamps, ListingsTheNoticesVouchForAskNoStep) {
  MemoryHostFs fs;
  fs.SetStampTick(kTick);
  MemoryChangeNotices notices{fs};
  ThrowingDeviceHandler devices;
  std::array<std::string, kDriveCount> roots{};
  roots[2] = "/";
  DosView view(fs, roots, 2, std::vector<std::string>{});
  view.SetDeviceFailureHandler(&devices);
  view.SetChangeNotices(&notices);
  fs.AddDirectory("/e/c");
  EXPECT_TRUE(view.ChangeDirectory("\\E\\C"));
  fs.AddDirectory("/e/b");
  fs.ClearCalls();
  EXPECT_TRUE(view.ChangeDirectory("\\E\\B"));
  EXPECT_EQ(fs.CountCalls(Op::kStampStep), 0u);
  EXPECT_EQ(fs.CountCalls(Op::kStat), 0u);
}

}  // namespace
}  // namespace veskaro
