// The DOS view kept fresh by change notices, over the in-memory host and
// its in-memory notices: what it answers from its listings alone, what a
// notice drops (and what it leaves), each way back to a look at the host,
// and answers compared with a view made afresh, through random changes of
// every kind.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/host_errno.h"
#include "services/probe/probe.h"
#include "support/memory_change_notices.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"
#include "support/probe_answer.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::ThrowingDeviceHandler;
using Op = HostOp;

// The non-empty parts of `path` between `separator`s.
std::vector<std::string> Split(const std::string& path, char separator) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find(separator, i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::vector<std::string> SplitHostPath(const std::string& path) { return Split(path, '/'); }
std::vector<std::string> SplitDos(const std::string& directory) { return Split(directory, '\\'); }

using Answer = testing::ProbeAnswer;
using testing::ProbeOnce;
using testing::Shown;

// A tree, one view with notices and its twin without, both on C: = "/"
// (or the root given) with the same current directory.
struct Watched {
  explicit Watched(std::string root = "/", std::string cwd = "/areas",
                   std::size_t cache_entries = DosView::kCacheEntries)
      : root_(std::move(root)), cwd_(std::move(cwd)) {
    fs.AddDirectory(cwd_);
    fs.AddDirectory(root_);
    cache_entries_ = cache_entries;
  }
  // Makes the views once the tree is built.
  void Start() {
    view = MakeView(&notices);
    twin = MakeView(nullptr);
    log.ClearCalls();
  }
  std::unique_ptr<DosView> MakeView(ChangeNotices* with) {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = root_;
    const std::string below = cwd_.substr(root_ == "/" ? 0 : root_.size());
    auto v = std::make_unique<DosView>(log, roots, 2, SplitHostPath(below), cache_entries_);
    v->SetDeviceFailureHandler(&devices);
    if (with != nullptr) v->SetChangeNotices(with);
    return v;
  }
  // A view made now, knowing nothing, in the current directory of `view`.
  Answer Fresh(const std::string& path) {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = root_;
    DosView fresh(log, roots, 2, SplitDos(view->GetCurrentDirectory()), cache_entries_);
    fresh.SetDeviceFailureHandler(&devices);
    return ProbeOnce(fresh, path);
  }
  // Probes with both views and a fresh one: the answer of each must be
  // the fresh view's, and what is left (current directories, the last
  // reason) must be the same in the view and its twin (without notices,
  // after the same history). Under host failures, which meet each view
  // where its own reads fall, only the view with notices is compared.
  void Check(const std::string& path, const std::string& what, bool with_twin = true) {
    const Answer expected = Fresh(path);
    const Answer got = ProbeOnce(*view, path);
    EXPECT_EQ(got, expected) << what << ": " << path << ": " << Shown(got) << ", afresh "
                             << Shown(expected);
    if (!with_twin) return;
    const Answer plain = ProbeOnce(*twin, path);
    EXPECT_EQ(plain, expected) << what << ": " << path << " without notices: " << Shown(plain)
                               << ", afresh " << Shown(expected);
    if (plain != expected) return;
    // A probe that answers true leaves the last reason as it was.
    if (got.result == 0 && !got.failure) {
      EXPECT_EQ(view->LastAbsence(), twin->LastAbsence()) << what << ": " << path;
    }
    EXPECT_EQ(view->GetCurrentDirectory(), twin->GetCurrentDirectory()) << what << ": " << path;
  }
  // The host calls the view with notices makes for one probe.
  std::size_t CallsFor(const std::string& path, Answer* answer = nullptr) {
    log.ClearCalls();
    const Answer a = ProbeOnce(*view, path);
    if (answer != nullptr) *answer = a;
    return log.calls().size();
  }
  std::size_t ReadsOf(const std::string& directory) const {
    std::size_t n = 0;
    for (const HostCall& c : log.calls()) {
      n += c.op == Op::kListDirectory && c.path == directory ? 1 : 0;
    }
    return n;
  }

  MemoryHostFs fs;

  FaultInjectingHostFs faults{fs};

  CallLoggingHostFs log{faults};
  MemoryChangeNotices notices{fs};
  ThrowingDeviceHandler devices;
  std::unique_ptr<DosView> view;
  std::unique_ptr<DosView> twin;

 private:
  std::string root_;
  std::string cwd_;
  std::size_t cache_entries_ = DosView::kCacheEntries;
};

void BuildAreas(MemoryHostFs& fs) {
  fs.AddDirectory("/areas/files/new");
  fs.AddDirectory("/areas/files/old");
  fs.AddDirectory("/areas/mail/in");
  fs.AddFile("/areas/files/okfile.txt", "");
  fs.AddDevice("/areas/files/con", MemoryHostFs::Device::kNull);
  fs.AddSymlink("/areas/files/linked", "/areas/mail");
}

// Once the listings on the way have been read, a probe asks the host
// nothing: a directory is there, a file is no directory, a missing name is
// not there; each answer the one a fresh view gives. Only the cheap test
// for notices is made, once per probe.
TEST(DosViewNotices, AProbeThroughWatchedListingsAsksTheHostNothing) {
  struct Case {
    const char* path;
    std::int16_t result;
    DropReason reason;
  } cases[] = {
      {"C:\\AREAS\\FILES\\NEW", -1, DropReason::kNone},
      {"C:\\areas\\files\\old", -1, DropReason::kNone},
      {"C:\\AREAS\\FILES\\OKFILE.TXT", 0, DropReason::kNotADirectory},
      {"C:\\AREAS\\FILES\\CON", 0, DropReason::kNotADirectory},
      {"C:\\AREAS\\FILES\\NONE", 0, DropReason::kNoSuchDirectory},
      {"C:\\AREAS\\NONE\\DEEPER", 0, DropReason::kNoSuchDirectory},
      {"C:\\AREAS\\FILES\\NEW\\NONE", 0, DropReason::kNoSuchDirectory},
      {"C:\\AREAS\\MAIL\\IN", -1, DropReason::kNone},
      {"C:\\AREAS\\MAIL", -1, DropReason::kNone},
      {"FILES\\NEW", -1, DropReason::kNone},
  };
  Watched w;
  BuildAreas(w.fs);
  w.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    w.Check(c.path, "first");
    Answer a;
    const std::size_t pending_before = w.notices.pending_calls();
    EXPECT_EQ(w.CallsFor(c.path, &a), 0u);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(w.notices.pending_calls() - pending_before, 1u);
    EXPECT_EQ(w.notices.take_calls(), 0u);
  }
}

// A notice drops exactly what it names: after a change in one directory,
// a probe elsewhere still asks nothing; a probe through the changed
// directory reads it (and what the change put under the name) again, and
// nothing else; the listings below it that the change did not touch are
// kept.
TEST(DosViewNotices, ANoticeDropsOnlyWhatItNames) {
  struct Case {
    const char* what;
    std::function<void(MemoryHostFs&)> change;
    std::vector<const char*> untouched;   // probes that still ask nothing
    const char* through;                  // a probe that reads again
    std::vector<std::string> reads;       // what it reads
    std::vector<const char*> kept;        // probes that ask nothing after it
  } cases[] = {
      {"a directory made in one area", [](MemoryHostFs& fs) { fs.AddDirectory("/areas/files/extra"); },
       {"C:\\AREAS\\MAIL\\IN", "C:\\AREAS\\MAIL\\NONE"}, "C:\\AREAS\\FILES\\EXTRA",
       {"/areas/files"}, {"C:\\AREAS\\FILES\\NEW\\DEEP", "C:\\AREAS\\FILES\\NEW\\NONE"}},
      {"a file removed", [](MemoryHostFs& fs) { fs.Remove("/areas/files/okfile.txt"); },
       {"C:\\AREAS\\MAIL\\IN"}, "C:\\AREAS\\FILES\\OKFILE.TXT", {"/areas/files"},
       {"C:\\AREAS\\FILES\\NEW\\DEEP"}},
      {"an entry of the parent", [](MemoryHostFs& fs) { fs.AddFile("/areas/note", ""); }, {},
       "C:\\AREAS\\NOTE", {"/areas"},
       {"C:\\AREAS\\FILES\\NEW\\DEEP", "C:\\AREAS\\MAIL\\IN\\DEEP", "C:\\AREAS\\FILES\\NONE"}},
      {"a directory's own permissions",
       [](MemoryHostFs& fs) { fs.SetPermissions("/areas/mail/in", 0700); },
       {"C:\\AREAS\\FILES\\NEW\\DEEP", "C:\\AREAS\\MAIL\\NONE"}, "C:\\AREAS\\MAIL\\IN\\NONE",
       {"/areas/mail/in"}, {"C:\\AREAS\\MAIL\\NONE", "C:\\AREAS\\FILES\\NEW"}},
      {"a directory renamed", [](MemoryHostFs& fs) { fs.Rename("/areas/files/new", "/areas/files/newer"); },
       {"C:\\AREAS\\MAIL\\IN\\DEEP"}, "C:\\AREAS\\FILES\\NEWER\\DEEP",
       {"/areas/files", "/areas/files/newer"}, {"C:\\AREAS\\FILES\\OLD", "C:\\AREAS\\MAIL\\IN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    BuildAreas(w.fs);
    w.fs.AddDirectory("/areas/files/new/deep");
    w.fs.AddDirectory("/areas/mail/in/deep");
    w.Start();
    for (const char* p : {"C:\\AREAS\\FILES\\NEW\\DEEP", "C:\\AREAS\\MAIL\\IN\\DEEP",
                          "C:\\AREAS\\MAIL\\IN\\NONE"}) {
      ProbeOnce(*w.view, p);
    }
    c.change(w.fs);
    for (const char* p : c.untouched) EXPECT_EQ(w.CallsFor(p), 0u) << p;
    Answer a;
    w.CallsFor(c.through, &a);
    EXPECT_EQ(a, w.Fresh(c.through));
    w.CallsFor(c.through);
    std::vector<std::string> read;
    w.log.ClearCalls();
    ProbeOnce(*w.view, c.through);
    EXPECT_EQ(w.log.calls().size(), 0u) << "read once, then answered from it";
    for (const char* p : c.kept) EXPECT_EQ(w.CallsFor(p), 0u) << p;
  }
  // What the probe through the change reads, exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": reads");
    Watched w;
    BuildAreas(w.fs);
    w.fs.AddDirectory("/areas/files/new/deep");
    w.fs.AddDirectory("/areas/mail/in/deep");
    w.Start();
    for (const char* p : {"C:\\AREAS\\FILES\\NEW\\DEEP", "C:\\AREAS\\MAIL\\IN\\DEEP",
                          "C:\\AREAS\\MAIL\\IN\\NONE"}) {
      ProbeOnce(*w.view, p);
    }
    c.change(w.fs);
    w.log.ClearCalls();
    ProbeOnce(*w.view, c.through);
    std::vector<std::string> read;
    for (const HostCall& call : w.log.calls()) {
      if (call.op == Op::kListDirectory) read.push_back(call.path);
    }
    EXPECT_EQ(read, c.reads);
  }
}

// The run's own changes in the list's directory (okfile.tmp removed and
// made, written, renamed over the list, a backup made beside it) drop what
// a notice of those names would: the directory's listing, read again at
// the next probe through it, and nothing below it; every answer stays the
// one a fresh view gives.
TEST(DosViewNotices, TheRunsOwnChangesDropOnlyTheNamesTheyTouch) {
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    Watched w;
    BuildAreas(w.fs);
    w.fs.AddFile("/areas/okfile.txt", "C:\\AREAS\\MAIL\r\n");
    w.fs.AddFile("/areas/okfile.tmp", "left by a stopped run");
    w.Start();
    const std::vector<const char*> below = {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\MAIL\\IN",
                                            "C:\\AREAS\\FILES\\NONE"};
    for (const char* p : below) ProbeOnce(*w.view, p);
    DosView& v = *w.view;
    FileHandle h = -1;
    ASSERT_TRUE(v.Open("C:\\AREAS\\OKFILE.TXT", FileAccess::kRead, &h).ok());
    FileHold list = kNoHold;
    ASSERT_TRUE(v.Hold(h, &list).ok());
    v.Close(h);
    ASSERT_TRUE(v.Create("C:\\AREAS\\OKFILE.TMP", &h).ok());
    FileHold temp = kNoHold;
    ASSERT_TRUE(v.Hold(h, &temp).ok());
    const std::string bytes = "C:\\AREAS\\MAIL\\\r\n";
    std::size_t put = 0;
    ASSERT_TRUE(v.Write(h, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &put).ok());
    v.Close(h);
    // Only the list's directory is read again, once; what lies below it
    // is answered from what was read before.
    auto reads_below = [&](const char* when) {
      std::vector<Answer> fresh;
      for (const char* p : below) fresh.push_back(w.Fresh(p));
      w.log.ClearCalls();
      for (std::size_t i = 0; i < below.size(); ++i) {
        EXPECT_EQ(ProbeOnce(v, below[i]), fresh[i]) << below[i] << " " << when;
      }
      std::vector<std::string> read;
      for (const HostCall& c : w.log.calls()) {
        if (c.op == Op::kListDirectory) read.push_back(c.path);
      }
      EXPECT_EQ(read, std::vector<std::string>{"/areas"}) << when;
      for (const char* p : below) EXPECT_EQ(w.CallsFor(p), 0u) << p << " " << when;
    };
    reads_below("after okfile.tmp was made");
    ASSERT_TRUE(v.Replace("C:\\AREAS\\OKFILE.TXT", "C:\\AREAS\\OKFILE.TMP",
                          backup ? "C:\\AREAS\\OKFILE.BAK" : "", list, temp)
                    .ok());
    ASSERT_EQ(w.fs.Contents("/areas/okfile.txt"), bytes);
    reads_below("after the replacement");
    // The names changed are looked for in a listing read again, once.
    const std::vector<const char*> changed = {"C:\\AREAS\\OKFILE.TMP", "C:\\AREAS\\OKFILE.BAK",
                                              "C:\\AREAS\\OKFILE.TXT"};
    std::vector<Answer> fresh;
    for (const char* p : changed) fresh.push_back(w.Fresh(p));
    w.log.ClearCalls();
    for (std::size_t i = 0; i < changed.size(); ++i) {
      EXPECT_EQ(ProbeOnce(v, changed[i]), fresh[i]) << changed[i];
    }
    EXPECT_LE(w.ReadsOf("/areas"), 1u);
    EXPECT_EQ(w.ReadsOf("/areas/files"), 0u);
  }
}

// A listing a notice drops keeps its watch until it is read again, for
// the listings below it whose paths rest on it: when two directories on a
// path have lost their listings and are not yet read again, a rename of
// the lower one is still seen.
TEST(DosViewNotices, ADroppedListingStillWatchesForThoseBelowIt) {
  Watched w;
  w.fs.AddDirectory("/areas/p/d/y/z");
  w.fs.AddDirectory("/areas/q");
  w.Start();
  EXPECT_EQ(ProbeOnce(*w.view, "C:\\AREAS\\P\\D\\Y\\Z").result, -1);
  EXPECT_EQ(ProbeOnce(*w.view, "C:\\AREAS\\Q").result, -1);
  // Both listings dropped, and the notices taken by a probe elsewhere.
  w.fs.AddFile("/areas/p/note", "");
  w.fs.AddFile("/areas/p/d/note", "");
  EXPECT_EQ(ProbeOnce(*w.view, "C:\\AREAS\\Q").result, -1);
  // The lower one renamed away and a new tree made in its place.
  ASSERT_EQ(w.fs.Rename("/areas/p/d", "/areas/p/old"), 0);
  w.fs.AddDirectory("/areas/p/d/y");
  w.Check("C:\\AREAS\\P\\D\\Y\\Z", "after the rename");
  w.Check("C:\\AREAS\\P\\OLD\\Y\\Z", "after the rename");
}

// Where a listing cannot vouch for its answer the view looks at the host
// on every probe, as it does without notices, and answers as a fresh view.
TEST(DosViewNotices, EachFallbackLooksAtTheHostOnEveryProbe) {
  struct Case {
    const char* what;
    std::function<void(Watched&)> arrange;
    const char* path;
  } cases[] = {
      {"a subtree on a file system that tells no changes",
       [](Watched& w) { w.notices.MarkRemote("/areas/mail"); }, "C:\\AREAS\\MAIL\\IN"},
      {"missing below a subtree that tells no changes",
       [](Watched& w) { w.notices.MarkRemote("/areas/mail"); }, "C:\\AREAS\\MAIL\\NONE"},
      {"no watch left", [](Watched& w) { w.notices.LimitWatches(2); }, "C:\\AREAS\\FILES\\NEW"},
      {"no watch left, a missing name", [](Watched& w) { w.notices.LimitWatches(2); },
       "C:\\AREAS\\FILES\\NONE"},
      {"a symbolic link on the way", [](Watched&) {}, "C:\\AREAS\\FILES\\LINKED\\IN"},
      {"a symbolic link last", [](Watched&) {}, "C:\\AREAS\\FILES\\LINKED"},
      {"a mount point last", [](Watched& w) { w.notices.Mount("/areas/mail"); }, "C:\\AREAS\\MAIL"},
      {"a mount point on the way", [](Watched& w) { w.notices.Mount("/areas/mail"); },
       "C:\\AREAS\\MAIL\\IN"},
      {"an ancestor of the root not watched",
       [](Watched& w) { w.notices.RefuseWatch(EOPNOTSUPP, 1, "/"); }, "C:\\FILES\\NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool below_root = std::string(c.what).find("ancestor") != std::string::npos;
    Watched w(below_root ? "/areas" : "/", "/areas");
    BuildAreas(w.fs);
    c.arrange(w);
    w.Start();
    for (int round = 0; round < 3; ++round) {
      w.Check(c.path, "round " + std::to_string(round));
    }
    EXPECT_GT(w.CallsFor(c.path), 0u);
    EXPECT_GT(w.CallsFor(c.path), 0u);
  }
}

// A directory on the way that may be read but not searched: the probe
// below it stops the run, as it does without notices, however often it is
// asked.
TEST(DosViewNotices, ADirectoryOnTheWayThatMayNotBeSearchedStillStopsTheRun) {
  Watched w;
  BuildAreas(w.fs);
  w.Start();
  ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
  ProbeOnce(*w.twin, "C:\\AREAS\\FILES\\NEW");
  w.fs.SetPermissions("/areas/files", 0600);
  for (const char* path : {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\NONE",
                           "C:\\AREAS\\FILES"}) {
    w.Check(path, "unsearchable");
  }
  EXPECT_TRUE(ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW").failure.has_value());
}

// Every way a Watch can be refused leaves the answers a fresh view's, and
// every Watch that succeeded is let go with the view.
TEST(DosViewNotices, AWatchRefusedWithAnyErrorFallsBackToTheHost) {
  for (int error : {ENOSPC, EOPNOTSUPP, EACCES, ENOENT, ENOTDIR, ENOMEM, EINTR, EIO, ELOOP,
                    ENAMETOOLONG, EPERM, EMFILE, EINVAL}) {
    for (int nth : {1, 2, 3, 4, 5}) {
      SCOPED_TRACE("errno " + std::to_string(error) + " at watch " + std::to_string(nth));
      Watched w;
      BuildAreas(w.fs);
      w.notices.RefuseWatch(error, nth);
      w.Start();
      for (const char* path : {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\NONE", "C:\\AREAS\\MAIL\\IN",
                               "C:\\AREAS\\FILES\\OKFILE.TXT"}) {
        w.Check(path, "first");
        w.fs.AddDirectory("/areas/files/none");
        w.Check(path, "after a change");
        w.fs.Remove("/areas/files/none");
        w.Check(path, "after another");
      }
      w.view.reset();
      EXPECT_EQ(w.notices.holds(), 0u);
    }
  }
}

// A failure to take the notices drops everything: the run goes on with
// every listing read again, and answers stay fresh.
TEST(DosViewNotices, AFailureToTakeNoticesDropsEverything) {
  for (int error : {EIO, ENOMEM, EINTR, EAGAIN, EBADF, EFAULT}) {
    SCOPED_TRACE("errno " + std::to_string(error));
    Watched w;
    BuildAreas(w.fs);
    w.Start();
    ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
    ProbeOnce(*w.view, "C:\\AREAS\\MAIL\\IN");
    w.fs.FreezeTimestamps(true);   // no stamp would tell the change below
    w.fs.AddDirectory("/areas/mail/new");
    w.notices.FailTake(error);
    w.log.ClearCalls();
    w.Check("C:\\AREAS\\MAIL\\NEW", "after the failure");
    EXPECT_EQ(w.notices.take_calls(), 1u);
    w.log.ClearCalls();
    ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
    EXPECT_EQ(w.ReadsOf("/areas/files"), 1u);
    EXPECT_EQ(w.CallsFor("C:\\AREAS\\FILES\\NEW"), 0u);
  }
}

// An overflowed queue and a mount drop everything, like a failed take.
TEST(DosViewNotices, AnOverflowOrAMountDropsEverything) {
  for (const char* what : {"overflow", "mount", "unmount"}) {
    SCOPED_TRACE(what);
    Watched w;
    BuildAreas(w.fs);
    w.Start();
    ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
    w.fs.FreezeTimestamps(true);
    w.fs.AddDirectory("/areas/files/lost");
    if (std::string(what) == "overflow") {
      w.notices.Overflow();
    } else if (std::string(what) == "mount") {
      w.notices.Mount("/areas/mail");
    } else {
      w.notices.Unmount("/areas/mail");
    }
    w.Check("C:\\AREAS\\FILES\\LOST", "after it");
    EXPECT_EQ(w.CallsFor("C:\\AREAS\\FILES\\NEW"), 0u);
  }
}

// The host failing in the read that follows a dropped listing answers as
// it would without notices: the run stops, or a plain "not there".
TEST(DosViewNotices, TheHostFailingInTheReadAfterANoticeAnswersAsWithout) {
  for (int error : {EIO, ENOMEM, EACCES, ENOENT, ENOTDIR, EINTR, EMFILE, ENFILE, ELOOP}) {
    for (Op op : {Op::kListDirectory, Op::kStat, Op::kCanSearch}) {
      SCOPED_TRACE("errno " + std::to_string(error) + " op " + std::to_string(static_cast<int>(op)));
      Watched w;
      BuildAreas(w.fs);
      w.Start();
      ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
      ProbeOnce(*w.twin, "C:\\AREAS\\FILES\\NEW");
      w.fs.AddDirectory("/areas/files/extra");
      w.faults.Inject(HostFault(op, error, 1, "/areas/files", true));
      w.Check("C:\\AREAS\\FILES\\EXTRA", "while failing", false);
      w.Check("C:\\AREAS\\FILES\\NEW", "while failing", false);
      w.faults.ClearFaults();
      w.Check("C:\\AREAS\\FILES\\EXTRA", "after", false);
    }
  }
}

// Where nothing vouches for the listings, the look at each directory on
// the way (its stamp, alone or with its names) fails in every way the host
// can fail it: each answer is a fresh view's (which meets the same failure
// in its own reads), with notices whose watches are all refused and
// without notices.
TEST(DosViewNotices, TheLookAtADirectoryOnTheWayFailingAnswersAsAFreshView) {
  for (const char* directory : {"/", "/areas", "/areas/files"}) {
    for (int error : {EIO, ENOMEM, EACCES, EPERM, ENOENT, ENOTDIR, ELOOP, EINTR, host_errno::kStale, ETIMEDOUT,
                      EOVERFLOW, EMFILE}) {
      SCOPED_TRACE(std::string(directory) + " errno " + std::to_string(error));
      Watched w;
      BuildAreas(w.fs);
      w.notices.RefuseWatches(ENOSPC);
      w.Start();
      for (const char* path : {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\NONE"}) {
        ProbeOnce(*w.view, path);
        ProbeOnce(*w.twin, path);
      }
      // The look at the directory: its stamp alone, or with its names.
      w.faults.Inject(HostFault(Op::kStat, error, 1, directory, true));
      w.faults.Inject(HostFault(Op::kListDirectory, error, 1, directory, true));
      for (const char* path : {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\NONE"}) {
        w.Check(path, "while failing");
      }
      // What it answers is the host's, never a directory that is there
      // taken as gone on a failure that does not say so.
      const Answer a = ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
      if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
        EXPECT_TRUE(a.failure.has_value() || a.result != 0) << Shown(a);
      }
      w.faults.ClearFaults();
      w.Check("C:\\AREAS\\FILES\\NEW", "after");
    }
  }
}

// Another process changing the tree while a directory is watched and read
// (just before each host call of the read): whatever that probe answered,
// the next one answers as a fresh view, since the watch was in place first.
TEST(DosViewNotices, AChangeRacingTheReadIsSeenByTheNextProbe) {
  struct Race {
    const char* what;
    std::function<void(MemoryHostFs&)> change;
  } races[] = {
      {"the name made", [](MemoryHostFs& fs) { fs.AddDirectory("/areas/files/came"); }},
      {"the name removed", [](MemoryHostFs& fs) { fs.Remove("/areas/files/new"); }},
      {"the directory renamed", [](MemoryHostFs& fs) { fs.Rename("/areas/files", "/areas/moved"); }},
      {"a case-changing rename", [](MemoryHostFs& fs) { fs.Rename("/areas/files/new", "/areas/files/NEW"); }},
      {"the directory closed", [](MemoryHostFs& fs) { fs.SetPermissions("/areas/files", 0600); }},
  };
  for (const Race& race : races) {
    // Just before the host call of the read (the stamp, and whether the
    // directory may be searched, come with the names), or before the Watch
    // of the directory itself (-1).
    for (int at : {-1, static_cast<int>(Op::kListDirectory)}) {
      SCOPED_TRACE(std::string(race.what) + " before " + std::to_string(at));
      Watched w;
      BuildAreas(w.fs);
      w.Start();
      ProbeOnce(*w.view, "C:\\AREAS\\MAIL");
      bool raced = false;
      if (at < 0) {
        w.notices.BeforeWatch([&](const std::string& path) {
          if (path != "/areas/files" || raced) return;
          raced = true;
          race.change(w.fs);
        });
      } else {
        w.faults.BeforeEveryCall([&](Op called) {
          if (static_cast<int>(called) != at || raced) return;
          raced = true;
          race.change(w.fs);
        });
      }
      ProbeOnce(*w.view, "C:\\AREAS\\FILES\\NEW");
      w.faults.BeforeEveryCall({});
      w.notices.BeforeWatch({});
      EXPECT_TRUE(raced);
      for (const char* path : {"C:\\AREAS\\FILES\\NEW", "C:\\AREAS\\FILES\\CAME", "C:\\AREAS\\MOVED\\NEW",
                               "C:\\AREAS\\FILES"}) {
        w.Check(path, "after the race", false);
      }
    }
  }
}

// More directories resolved than the memo holds: it is emptied and fills
// again, and a notice afterwards still drops exactly the entries resting
// on the listing it names, not one noted since under the same text.
TEST(DosViewNotices, TheMemoPastItsLimitStillDropsOnlyWhatRestsOnADroppedListing) {
  constexpr int kDirectories = 9000;
  Watched w;
  auto name = [](int i) {
    std::string n = std::to_string(i);
    return "d" + std::string(4 - n.size(), '0') + n;
  };
  auto upper = [](std::string t) {
    for (char& c : t) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return t;
  };
  for (int i = 0; i < kDirectories; ++i) w.fs.AddDirectory("/m/" + name(i) + "/x");
  w.Start();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kDirectories; ++i) {
      ASSERT_EQ(ProbeOnce(*w.view, "C:\\M\\" + upper(name(i)) + "\\X").result, -1) << i;
    }
  }
  ASSERT_EQ(w.fs.Rename("/m/d0005/x", "/m/d0005/y"), 0);
  w.Check("C:\\M\\D0005\\X", "after the rename", false);
  w.Check("C:\\M\\D0005\\Y", "after the rename", false);
  for (int i : {0, 4, 6, 8191, 8192, 8999}) {
    EXPECT_EQ(w.CallsFor("C:\\M\\" + upper(name(i)) + "\\X"), 0u) << i;
  }
  EXPECT_EQ(w.CallsFor("C:\\M\\D0005\\Y"), 0u);
}

// A directory resolved through a listing that a notice then dropped is
// not answered from what was resolved, even once another spelling of the
// path has led through the listing read again to the same directory below
// it: a twin made in another case now stands where the old listing gave
// the caseless match.
TEST(DosViewNotices, WhatWasResolvedThroughAListingReadAgainSinceIsNotUsed) {
  struct Case {
    const char* what;
    std::vector<const char*> between;   // probed after the twin came
  } cases[] = {
      {"nothing probed between", {}},
      {"the exact spelling probed between", {"C:\\areas\\sub\\x"}},
      {"the twin's spelling probed between", {"C:\\areas\\SUB\\y", "C:\\areas\\sub\\x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Away from the current directory, whose host names a path may begin
    // with as they are.
    Watched w("/", "/work");
    w.fs.AddDirectory("/areas/sub/x");
    w.Start();
    // Twice: the directory is resolved once its listing is read.
    w.Check("C:\\AREAS\\SUB\\X", "before the twin");
    w.Check("C:\\AREAS\\SUB\\X", "before the twin");
    w.fs.AddDirectory("/areas/SUB/y");
    for (const char* p : c.between) w.Check(p, "after the twin");
    w.Check("C:\\AREAS\\SUB\\X", "after the twin");
    w.Check("C:\\AREAS\\SUB\\Y", "after the twin");
    w.Check("C:\\AREAS\\sub\\X", "after the twin");
  }
}

// A directory on the way that may be searched but not read: the path as
// spelled is there, as a view that has read nothing finds it first; in
// another case it is not to be had, and the run stops. With notices and
// without, read before the change or never.
TEST(DosViewNotices, ADirectorySearchableButNotReadableOnTheWayLeavesThePathAsSpelled) {
  struct Case {
    const char* what;
    bool with_notices;
    bool warm;   // the directory's listing read before it was locked
  } cases[] = {
      {"with notices, cold", true, false},
      {"with notices, warm", true, true},
      {"without notices, cold", false, false},
      {"without notices, warm", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    w.fs.AddDirectory("/areas/COMMS/area07");
    w.fs.AddDirectory("/areas/COMMS/area08");
    w.Start();
    DosView& view = c.with_notices ? *w.view : *w.twin;
    if (c.warm) {
      EXPECT_EQ(ProbeOnce(view, "C:\\areas\\COMMS\\AREA08").result, -1);
    } else {
      EXPECT_EQ(ProbeOnce(view, "C:\\areas\\FILES").result, 0);   // the root and /areas read
    }
    ASSERT_EQ(w.fs.ChangePermissions("/areas/COMMS", 0111), 0);
    const struct {
      const char* path;
      bool there;
    } probes[] = {
        {"C:\\areas\\COMMS\\area07", true},
        {"C:\\areas\\COMMS\\area07", true},
        {"C:\\areas\\COMMS\\AREA08", false},
        {"C:\\areas\\COMMS\\area08", true},
    };
    for (const auto& p : probes) {
      const Answer expected = w.Fresh(p.path);
      const Answer got = ProbeOnce(view, p.path);
      EXPECT_EQ(got, expected) << p.path << ": " << Shown(got) << ", afresh " << Shown(expected);
      if (p.there) {
        EXPECT_EQ(got.result, -1) << p.path;
      } else {
        EXPECT_EQ(got.failure, DeviceFailure::kAccessDenied) << p.path;
      }
    }
  }
}

// Where nothing vouches for a listing (no notices, no watch left, a file
// system that tells no changes), each directory on the way is looked at
// again at every probe: a twin made later in another case that sorts
// first, a directory on the way renamed to another case, a directory
// replaced by another, a name gone, are each seen as a fresh view sees
// them, and a line whose directory is there is never answered "not there".
TEST(DosViewNotices, WithoutAVouchingListingEveryProbeSeesTheHostAsItIsNow) {
  struct Mode {
    const char* what;
    std::function<void(Watched&)> arrange;
    bool notices;
  } modes[] = {
      {"no notices", [](Watched&) {}, false},
      {"no watch left", [](Watched& w) { w.notices.RefuseWatches(ENOSPC); }, true},
      {"a file system that tells no changes", [](Watched& w) { w.notices.MarkRemote("/"); }, true},
  };
  struct Case {
    const char* what;
    std::function<void(MemoryHostFs&)> change;
    const char* path;
    int result;   // after the change
  } cases[] = {
      {"a twin in another case made later, a file",
       [](MemoryHostFs& fs) { fs.AddFile("/areas/Mail", ""); }, "C:\\AREAS\\MAIL", 0},
      {"a twin of the exact bytes' case made later, a directory",
       [](MemoryHostFs& fs) {
         fs.AddDirectory("/areas/MAIL");
       },
       "C:\\AREAS\\MAIL\\IN", 0},
      {"a directory on the way renamed to another case",
       [](MemoryHostFs& fs) { ASSERT_EQ(fs.Rename("/areas/mail", "/areas/MAIL"), 0); },
       "C:\\AREAS\\MAIL\\OUT", -1},
      {"an ancestor renamed to another case",
       [](MemoryHostFs& fs) { ASSERT_EQ(fs.Rename("/areas", "/Areas"), 0); }, "C:\\AREAS\\MAIL\\OUT",
       -1},
      {"a directory on the way replaced by another tree",
       [](MemoryHostFs& fs) {
         ASSERT_EQ(fs.Rename("/areas/mail", "/areas/old"), 0);
         fs.AddDirectory("/areas/mail/in");
       },
       "C:\\AREAS\\MAIL\\OUT", 0},
      {"a name gone", [](MemoryHostFs& fs) { fs.Remove("/areas/mail/in"); }, "C:\\AREAS\\MAIL\\IN", 0},
  };
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.what) + ": " + c.what);
      Watched w("/", "/");
      w.fs.AddDirectory("/areas/mail/in");
      mode.arrange(w);
      w.Start();
      DosView& view = mode.notices ? *w.view : *w.twin;
      // Each directory on the way read, the memo filled, and the name
      // missing from its listing asked for too.
      for (const char* before : {"C:\\AREAS\\MAIL\\IN", "C:\\AREAS\\MAIL\\OUT", "C:\\AREAS\\MAIL",
                                 "C:\\AREAS\\MAIL\\IN"}) {
        ProbeOnce(view, before);
      }
      // Made after the reads: the missing name is there now, where a
      // rename leaves it.
      w.fs.AddDirectory("/areas/mail/out");
      c.change(w.fs);
      const Answer expected = w.Fresh(c.path);
      EXPECT_EQ(expected.result, c.result) << "the case's own premise";
      for (int round = 0; round < 2; ++round) {
        const Answer got = ProbeOnce(view, c.path);
        EXPECT_EQ(got, expected) << c.path << " round " << round << ": " << Shown(got)
                                 << ", afresh " << Shown(expected);
      }
    }
  }
}

// Many random changes of every kind between probes, each probe's answer
// compared with a fresh view's and what it leaves with the view's twin
// without notices: in the default design and with each fallback.
TEST(DosViewNotices, AnswersStayFreshThroughRandomChanges) {
  struct Mode {
    const char* what;
    std::function<void(Watched&)> arrange;
    std::string root;
    std::size_t cache = DosView::kCacheEntries;
  } modes[] = {
      {"default", [](Watched&) {}, "/"},
      {"below the root", [](Watched&) {}, "/top/drive"},
      {"a small cache", [](Watched&) {}, "/top/drive", 12},
      {"remote subtree", [](Watched& w) { w.notices.MarkRemote("/top/drive/b"); }, "/top/drive"},
      {"few watches", [](Watched& w) { w.notices.LimitWatches(6); }, "/top/drive"},
      {"no watches", [](Watched& w) { w.notices.RefuseWatches(ENOSPC); }, "/top/drive"},
      {"mount points", [](Watched& w) { w.notices.Mount("/top/drive/a"); }, "/top/drive"},
  };
  // Host names that no probe spells byte for byte, so that no probe text
  // is taken as a directory left before (whose host names a text equal to
  // it keeps); which of them a DOS name matches changes as they come and
  // go, since the first caseless match in byte order wins.
  const std::vector<std::string> names = {"a", "b", "c", "aA", "Aa", "bB", "Bb"};
  const std::vector<std::string> probes_dos = {"A", "B", "C", "AA", "BB", "A\\B", "A\\AA", "B\\C",
                                              "A\\B\\C", "AA\\A", "B\\A\\B", "C\\C", "BB\\A"};
  for (const Mode& mode : modes) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(mode.what) + " seed " + std::to_string(seed));
      std::mt19937 random(seed);
      auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
      };
      const std::string root = mode.root;
      Watched w(root, root, mode.cache);
      const std::string base = root == "/" ? "" : root;
      w.fs.AddDirectory(base + "/a/b/c");
      w.fs.AddDirectory(base + "/b/c");
      w.fs.AddDirectory(base + "/aA/a");
      mode.arrange(w);
      w.Start();
      // A host path of up to three names below the root.
      auto random_path = [&]() {
        std::string p = base;
        const int depth = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < depth; ++i) p += "/" + pick(names);
        return p;
      };
      int changes = 0;
      std::string history;
      for (int step = 0; step < 300; ++step) {
        const int kind = std::uniform_int_distribution<int>(0, 10)(random);
        const std::string p = random_path();
        const std::string q = random_path();
        HostStat st;
        const bool exists = w.fs.Look(p, false, &st) == 0;
        switch (kind) {
          case 0: w.fs.MakeDirectory(p, 0755); break;
          case 1:
            // A tree removed whole, as another process would; not through a link.
            if (exists && st.type == HostFileType::kDirectory) {
              try {
                w.fs.Remove(p);
              } catch (const std::logic_error&) {
              }
            }
            break;
          case 2: w.fs.Rename(p, q); break;   // of a directory, of an ancestor, case changes
          case 3: {
            int fd = -1;
            if (w.fs.Open(p, host_open::kWrite | host_open::kCreateExclusive, &fd) == 0) w.fs.Close(fd);
            break;
          }
          case 4: w.fs.Unlink(p); break;
          case 5: {
            const std::uint32_t bits = std::uniform_int_distribution<int>(0, 1)(random) ? 0600 : 0755;
            w.fs.ChangePermissions(p, bits);
            history += "chmod " + std::to_string(bits) + " ";
            break;
          }
          case 6:
            if (root != "/" && w.fs.Look("/elsewhere", false, &st) != 0) {
              // The drive's root and its ancestors renamed away, a new
              // tree made in their place or not, and moved back.
              w.fs.Rename("/top", "/elsewhere");
              if (std::uniform_int_distribution<int>(0, 1)(random)) w.fs.AddDirectory("/top/drive/a");
              if (w.fs.Look("/top", false, &st) != 0) w.fs.Rename("/elsewhere", "/top");
            } else if (root != "/") {
              w.fs.Remove("/elsewhere");
            }
            break;
          case 7: {
            const std::string target = base + "/" + pick(names);
            w.fs.MakeSymlink(target, p);
            history += "link to " + target + " ";
            break;
          }
          default: break;
        }
        ++changes;
        history += std::to_string(step) + ":" + std::to_string(kind) + " " + p + " " + q + "\n";
        const int probes = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < probes; ++i) {
          const std::string dos = pick(probes_dos);
          w.Check("C:\\" + dos, "step " + std::to_string(step));
          if (::testing::Test::HasFailure()) {
            std::string tree;
            std::function<void(const std::string&, int)> dump = [&](const std::string& d, int depth) {
              std::vector<HostDirEntry> es;
              HostStat stamp;
              bool searchable = false;
              if (depth > 3 || w.fs.ListDirectory(d, &es, &stamp, &searchable) != 0) return;
              for (const HostDirEntry& e : es) {
                const std::string full = (d == "/" ? "" : d) + "/" + e.name;
                tree += full + " " + std::to_string(static_cast<int>(e.type)) + "\n";
                if (e.type == HostFileType::kDirectory) dump(full, depth + 1);
              }
            };
            dump(root, 0);
            ADD_FAILURE() << "changes:\n" << history << "tree:\n" << tree;
            return;
          }
        }
      }
      w.view.reset();
      EXPECT_EQ(w.notices.holds(), 0u);
    }
  }
}

}  // namespace
}  // namespace veskaro
