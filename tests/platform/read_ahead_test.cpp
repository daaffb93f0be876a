// Listings read ahead level by level before a list's lines are tested:
// over the in-memory host, with and without its notices, the answers of
// every line are those of a view that read nothing ahead, made afresh;
// the list's bytes reach their reader unchanged; what is read is what the
// lines' matches read, a level at a time; and every host call the read
// ahead makes, failing in each way a host fails, or a tree changed under it
// between two levels, leaves every answer as it was.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/workers.h"
#include "services/probe/probe.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_change_notices.h"
#include "support/memory_host_fs.h"
#include "support/probe_answer.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::ThrowingDeviceHandler;
using Op = HostOp;

const char* OpName(Op op) {
  switch (op) {
    case Op::kStat: return "Stat";
    case Op::kLstat: return "Lstat";
    case Op::kListDirectory: return "ListDirectory";
    case Op::kCanSearch: return "CanSearch";
    case Op::kRead: return "Read";
    case Op::kFstat: return "Fstat";
    case Op::kStampStep: return "StampStep";
    case Op::kOpen: return "Open";
    case Op::kSeek: return "Seek";
    case Op::kClose: return "Close";
    default: return "another call";
  }
}

const std::string kListHost = "/srv/frontdoor/okfile.txt";
const std::string kListDos = "C:\\SRV\\FRONTDOOR\\OKFILE.TXT";

using Answer = testing::ProbeAnswer;
using testing::ProbeLine;
using testing::Shown;

// The lines of the list: every way a line leads (case, 8.3 shape, twins,
// links, files on the way, relative paths, "..", other drives, prefixes
// that name nothing), several sharing each level.
const std::vector<std::string> kLines = {
    "C:\\AREAS\\FILES\\NEW",
    "c:\\areas\\files\\old\\",
    "C:\\AREAS\\FILES\\OKFILE.TXT",
    "C:\\AREAS\\FILES\\OKFILE.TXT\\BELOW",
    "C:\\AREAS\\FILES\\GONE",
    "C:\\AREAS\\NONE\\DEEPER\\STILL",
    "C:\\AREAS\\MAIL\\IN",
    "C:\\AREAS\\LINKED\\IN",
    "C:\\AREAS\\TWIN\\ONE",
    "C:\\AREAS\\twin\\two",
    "C:\\AREAS\\LONGDIRE\\SUB",
    "C:\\AREAS\\LONGDIRECTORYNAME\\SUB",
    "C:\\AREAS\\DEEP\\A\\B\\C\\D\\E",
    "C:\\AREAS\\DEEP\\A\\B\\X",
    "AREAS\\FILES\\NEW",
    "areas\\mail",
    "..\\FRONTDOOR\\AREAS\\FILES",
    "..\\..\\AREAS\\MAIL\\IN",
    "\\AREAS\\FILES",
    "C:AREAS\\FILES\\NEW",
    "D:\\PUB\\NODELIST",
    "D:\\PUB\\NONE",
    "D:PUB",
    "C:D:\\PUB",
    "1:\\AREAS",
    "",
    "C:\\",
    "C:\\AREAS\\FILES\\NEW\\..\\OLD",
    "C:\\AREAS\\DOTTED.DIR\\IN",
    "C:\\AREAS\\\\FILES",
};

void BuildTree(MemoryHostFs& fs) {
  fs.AddDirectory("/srv/frontdoor/areas/files/new");
  fs.AddDirectory("/srv/frontdoor/areas/mail");
  fs.AddDirectory("/areas/files/new");
  fs.AddDirectory("/areas/files/old");
  fs.AddFile("/areas/files/okfile.txt", "");
  fs.AddDirectory("/areas/mail/in");
  fs.AddSymlink("/areas/linked", "/areas/mail");
  fs.AddDirectory("/areas/Twin/one");
  fs.AddDirectory("/areas/twin/two");
  fs.AddDirectory("/areas/longdirectoryname/sub");
  fs.AddDirectory("/areas/deep/a/b/c/d/e");
  fs.AddDirectory("/areas/dotted.dir/in");
  fs.AddDirectory("/srv/d/pub/nodelist");
}

std::string ListBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& l : lines) bytes += l + "\r\n";
  return bytes;
}

// A tree, the list on it, and views over it: C: is "/", D: is /srv/d, the
// current directory C:\SRV\FRONTDOOR.
struct AheadRun {
  explicit AheadRun(bool with_notices, const std::vector<std::string>& lines = kLines)
      : lines_(lines), with_notices_(with_notices) {
    BuildTree(fs);
    fs.AddFile(kListHost, ListBytes(lines));
    read_ahead.workers = &workers;
    read_ahead.single = true;
    read_ahead.max_lines = 1000;
    read_ahead.max_bytes = 1 << 20;
  }
  std::unique_ptr<DosView> MakeView(HostFs& host, bool with_notices) {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    roots[3] = "/srv/d";
    auto v = std::make_unique<DosView>(host, roots, 2, std::vector<std::string>{"srv", "frontdoor"});
    v->SetDeviceFailureHandler(&devices);
    if (with_notices) v->SetChangeNotices(&notices);
    return v;
  }
  // Opens the list on the view, lets it foresee the list, and reads the
  // list back through the handle: the bytes the list holds.
  std::string OpenAndRead(DosView& v) {
    FileHandle handle = 0;
    EXPECT_TRUE(v.Open(kListDos, FileAccess::kRead, &handle).ok());
    before_foresee = log.calls().size();
    if (arm) arm();
    v.ForeseeDirectoryList(handle);
    after_foresee = log.calls().size();
    // What the foreseeing did is over: the reads after it are the run's.
    if (clear_after_foresee) {
      faults.ClearFaults();
      notices.RefuseWatches(0);
    }
    std::string bytes;
    std::uint8_t buffer[100];
    for (;;) {
      std::size_t got = 0;
      if (!v.Read(handle, buffer, sizeof buffer, &got).ok() || got == 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer), got);
    }
    v.Close(handle);
    return bytes;
  }
  // The run: the view reads ahead, then answers every line; each answer
  // and the list's bytes are checked against a view made afresh after it.
  void Check(const std::string& what) {
    view = MakeView(log, with_notices_);
    view->SetDirectoryReadAhead(read_ahead);
    log.ClearCalls();
    EXPECT_EQ(OpenAndRead(*view), ListBytes(lines_)) << what << ": the list's bytes";
    for (const std::string& line : lines_) {
      const Answer got = ProbeLine(*view, line);
      std::unique_ptr<DosView> fresh = MakeView(fs, false);
      const Answer expected = ProbeLine(*fresh, line);
      EXPECT_EQ(got, expected) << what << ": \"" << line << "\": " << Shown(got) << ", afresh "
                               << Shown(expected);
      // A stop ends the run.
      if (got.failure) break;
    }
    EXPECT_EQ(fs.OpenDescriptors(), 0u) << what;
  }
  // The directories the read ahead listed, in order.
  std::vector<std::string> ReadAhead() const {
    std::vector<std::string> read;
    for (std::size_t i = before_foresee; i < after_foresee && i < log.calls().size(); ++i) {
      if (log.calls()[i].op == Op::kListDirectory) read.push_back(log.calls()[i].path);
    }
    return read;
  }

  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  MemoryChangeNotices notices{fs};
  ThrowingDeviceHandler devices;
  InlineWorkers workers;
  DosView::DirectoryReadAhead read_ahead;
  std::unique_ptr<DosView> view;
  // Made ready just before the list is foreseen (faults, another process).
  std::function<void()> arm;
  std::size_t before_foresee = 0;
  std::size_t after_foresee = 0;
  bool clear_after_foresee = true;

 private:
  std::vector<std::string> lines_;
  bool with_notices_;
};

std::size_t Depth(const std::string& host_path) {
  return host_path == "/" ? 0 : static_cast<std::size_t>(std::count(host_path.begin(), host_path.end(), '/'));
}

TEST(ReadAhead, EveryLineIsAnsweredAsAfreshWithAndWithoutNotices) {
  for (const bool with_notices : {false, true}) {
    AheadRun run(with_notices);
    run.Check(with_notices ? "with notices" : "without notices");
    EXPECT_FALSE(run.ReadAhead().empty());
  }
}

// Level by level: every directory of a level before any of the next, each
// once, and just those the lines' matches read: with notices, the lines
// then read no listing the read ahead could have read.
TEST(ReadAhead, ReadsEachLevelBeforeTheNextAndWhatTheMatchesRead) {
  AheadRun run(true);
  run.Check("with notices");
  const std::vector<std::string> read = run.ReadAhead();
  const std::set<std::string> once(read.begin(), read.end());
  // The list's own open read the directories on its way.
  std::set<std::string> opened;
  for (std::size_t i = 0; i < run.before_foresee; ++i) {
    if (run.log.calls()[i].op == Op::kListDirectory) opened.insert(run.log.calls()[i].path);
  }
  EXPECT_EQ(opened, (std::set<std::string>{"/", "/srv", "/srv/frontdoor"}));
  EXPECT_EQ(once.size(), read.size()) << "a directory read twice";
  // Each directory after the one above it; and below the root, where
  // every directory is as deep as its level, no level before a shallower
  // one.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == "/srv/d") continue;
    const std::string parent = read[i].substr(0, std::max<std::size_t>(read[i].rfind('/'), 1));
    if (opened.count(parent) != 0) continue;
    const auto at = std::find(read.begin(), read.end(), parent);
    EXPECT_TRUE(at < read.begin() + static_cast<std::ptrdiff_t>(i)) << read[i] << " before " << parent;
  }
  std::size_t deepest = 0;
  for (const std::string& directory : read) {
    if (directory.rfind("/areas", 0) != 0) continue;
    EXPECT_GE(Depth(directory), deepest) << directory << " after a deeper level";
    deepest = std::max(deepest, Depth(directory));
  }
  for (const char* expected : {"/", "/areas", "/areas/files", "/areas/mail", "/areas/Twin",
                               "/areas/longdirectoryname", "/areas/deep/a/b/c/d",
                               "/srv/d", "/srv/d/pub", "/srv/frontdoor", "/srv/frontdoor/areas",
                               "/srv/frontdoor/areas/files", "/areas/dotted.dir"}) {
    EXPECT_EQ(once.count(expected) + opened.count(expected), 1u) << expected;
  }
  // Nothing a line only looks at: its last directory, a file, a name not there.
  // Nor a twin the upper-cased lines do not lead to.
  for (const char* never : {"/areas/twin", "/areas/files/new", "/areas/files/okfile.txt", "/areas/none",
                            "/areas/deep/a/b/c/d/e", "/srv/d/pub/nodelist"}) {
    EXPECT_EQ(once.count(never), 0u) << never;
  }
  // The lines read again only what a match reads through a link.
  for (std::size_t i = run.after_foresee; i < run.log.calls().size(); ++i) {
    const HostCall& c = run.log.calls()[i];
    if (c.op != Op::kListDirectory || c.result != 0) continue;
    EXPECT_TRUE(c.path == "/areas/linked") << "read again by a line: " << c.path;
  }
}

// Where it does not pay: too few lines, too many, too many bytes, one
// thread; nothing is read ahead, and nothing but the list is read.
TEST(ReadAhead, OffOutsideItsBounds) {
  struct Case {
    const char* what;
    std::size_t min_lines;
    std::size_t max_lines;
    std::size_t max_bytes;
    bool single;
  } cases[] = {
      {"fewer lines than the least", kLines.size() + 1, 1000, 1 << 20, true},
      {"more lines than the most", 0, kLines.size() - 1, 1 << 20, true},
      {"more bytes than the most", 0, 1000, ListBytes(kLines).size() - 1, true},
      {"one thread alone", 0, 1000, 1 << 20, false},
  };
  for (const Case& c : cases) {
    AheadRun run(true);
    run.read_ahead.min_lines = c.min_lines;
    run.read_ahead.max_lines = c.max_lines;
    run.read_ahead.max_bytes = c.max_bytes;
    run.read_ahead.single = c.single;
    run.Check(c.what);
    EXPECT_TRUE(run.ReadAhead().empty()) << c.what;
    for (std::size_t i = run.before_foresee; i < run.after_foresee; ++i) {
      const Op op = run.log.calls()[i].op;
      EXPECT_TRUE(op == Op::kOpen || op == Op::kFstat || op == Op::kRead || op == Op::kSeek ||
                  op == Op::kClose)
          << c.what << ": " << OpName(op);
    }
  }
  // A list whose line ends alone say it is too short is read once, and no
  // further: its lines are not parsed for a second pass.
  {
    AheadRun run(true);
    run.read_ahead.min_lines = 2 * kLines.size() + 2;
    run.Check("fewer line ends than the least");
    std::size_t reads = 0;
    for (std::size_t i = run.before_foresee; i < run.after_foresee; ++i) {
      EXPECT_NE(run.log.calls()[i].op, Op::kSeek) << "read again";
      if (run.log.calls()[i].op == Op::kRead) ++reads;
    }
    EXPECT_EQ(reads, 2u) << "the list and its end";
  }
  // Without workers nothing is asked at all.
  AheadRun run(true);
  run.read_ahead.workers = nullptr;
  run.Check("without workers");
  EXPECT_EQ(run.after_foresee, run.before_foresee) << "a call without workers";
}

// Every call the read ahead makes fails, in each way a host fails it: once
// (each of the calls in turn) and for the whole read ahead; the answers and
// the list's bytes are what they are without it.
TEST(ReadAhead, EveryCallItMakesFailingLeavesEveryAnswer) {
  const std::vector<int> errors = {EINTR, EAGAIN, EMFILE, ENFILE, EACCES, EPERM,
                                   ENOENT, ENOTDIR, ELOOP, EIO, ENOMEM, ENAMETOOLONG};
  for (const bool with_notices : {false, true}) {
    // The calls one read ahead makes, counted by operation.
    AheadRun plain(with_notices);
    plain.Check("without a fault");
    std::vector<std::pair<Op, int>> calls;
    std::map<Op, int> seen;
    for (std::size_t i = plain.before_foresee; i < plain.after_foresee; ++i) {
      const Op op = plain.log.calls()[i].op;
      calls.emplace_back(op, ++seen[op]);
    }
    ASSERT_GT(seen[Op::kListDirectory], 10);
    for (const auto& [op, nth] : calls) {
      for (const int error : errors) {
        for (const bool every : {false, true}) {
          if (every && nth > 1) continue;
          const std::string what = std::string(with_notices ? "with" : "without") + " notices, " +
                                   OpName(op) + " #" + std::to_string(nth) +
                                   (every ? " and every one after" : "") + " fails with " +
                                   std::strerror(error);
          AheadRun run(with_notices);
          FaultInjectingHostFs* faults = &run.faults;
          run.arm = [faults, op = op, error, nth = nth, every] {
            faults->Inject(HostFault(op, error, nth, {}, every));
          };
          run.Check(what);
          // The fault met the read ahead.
          bool met = false;
          for (std::size_t i = run.before_foresee; i < run.after_foresee; ++i) {
            met = met || (run.log.calls()[i].op == op && run.log.calls()[i].result == error);
          }
          EXPECT_TRUE(met) << what << ": the fault was never met";
        }
      }
    }
    // Every watch refused, or one in turn.
    if (!with_notices) continue;
    for (const int error : {EOPNOTSUPP, ENOSPC, EMFILE, ENOENT, EACCES}) {
      for (int nth = 0; nth <= seen[Op::kListDirectory]; ++nth) {
        AheadRun run(true);
        MemoryChangeNotices* notices = &run.notices;
        run.arm = [notices, error, nth] {
          if (nth == 0) {
            notices->RefuseWatches(error);
          } else {
            notices->RefuseWatch(error, nth);
          }
        };
        run.Check("watch " + std::to_string(nth) + " refused with " + std::strerror(error));
      }
    }
  }
}

// Another process changes the tree between two levels (before each of the
// read ahead's listings in turn): a directory on the way goes, is replaced
// by a file, or comes in another case, or a twin comes beside it; every
// answer after is the fresh view's.
TEST(ReadAhead, ATreeChangedBetweenLevelsIsAnsweredAsItIsNow) {
  struct Change {
    const char* what;
    void (*act)(MemoryHostFs& fs);
  } changes[] = {
      {"a directory on the way goes", [](MemoryHostFs& fs) { fs.Remove("/areas/files"); }},
      {"a directory on the way becomes a file",
       [](MemoryHostFs& fs) {
         fs.Remove("/areas/deep/a");
         fs.AddFile("/areas/deep/a", "no longer a directory");
       }},
      {"a directory comes in another case",
       [](MemoryHostFs& fs) {
         fs.Remove("/areas/mail");
         fs.AddDirectory("/areas/MAIL/in");
       }},
      {"a twin comes first in byte order", [](MemoryHostFs& fs) { fs.AddDirectory("/areas/FILES/new"); }},
      {"a missing directory comes", [](MemoryHostFs& fs) { fs.AddDirectory("/areas/none/deeper/still"); }},
      {"a drive's root goes", [](MemoryHostFs& fs) { fs.Remove("/srv/d"); }},
  };
  for (const bool with_notices : {false, true}) {
    for (const Change& change : changes) {
      for (int nth = 1; nth <= 12; ++nth) {
        AheadRun run(with_notices);
        MemoryHostFs* fs = &run.fs;
        FaultInjectingHostFs* faults = &run.faults;
        run.arm = [fs, faults, &change, nth] {
          faults->Before(Op::kListDirectory, nth, [fs, &change] { change.act(*fs); });
        };
        run.Check(std::string(with_notices ? "with" : "without") + " notices, " + change.what +
                  " before listing " + std::to_string(nth));
      }
    }
  }
}

// A list that cannot be read whole at once is read by its reader as it
// comes; one cut short by a failing read loses no byte.
TEST(ReadAhead, TheListsBytesReachItsReaderWhateverTheHostGives) {
  for (const int nth : {1, 2}) {
    for (const int error : {EIO, EINTR, EAGAIN}) {
      AheadRun run(true);
      run.fs.AddFile(kListHost, ListBytes(kLines) + std::string(70000, 'x') + "\r\n");
      FaultInjectingHostFs* faults = &run.faults;
      run.arm = [faults, error, nth] { faults->Inject(HostFault(Op::kRead, error, nth)); };
      run.view = run.MakeView(run.log, true);
      run.view->SetDirectoryReadAhead(run.read_ahead);
      EXPECT_EQ(run.OpenAndRead(*run.view), ListBytes(kLines) + std::string(70000, 'x') + "\r\n")
          << "read " << nth << " fails with " << std::strerror(error);
    }
  }
}

// A list longer than the piece the read ahead reads at a time (64 KiB): a
// line cut by the piece's end at each of its bytes, its CR the piece's
// last byte and its LF the next one's first among them, is taken whole
// and once. Once too many (a phantom line at the cut) passes the bound of
// lines set at their number, and turns the read ahead off.
TEST(ReadAhead, ALineAcrossTheEndOfAPieceIsTakenWholeAndOnce) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  const std::string target = "C:\\AREAS\\DEEP\\A\\B\\C\\D\\E";
  for (std::size_t before = 1; before <= target.size() + 2; ++before) {
    // Padding up to `before` bytes short of the piece's end: lines of 20
    // bytes and one of what is left (at least 10), none of them there.
    std::vector<std::string> lines;
    std::size_t left = kPiece - before;
    while (left >= 30) {
      lines.push_back("C:\\NONE\\" + std::string(10, 'X'));
      left -= 20;
    }
    lines.push_back("C:\\NONE\\" + std::string(left - 10, 'Y'));
    lines.push_back(target);
    lines.push_back("C:\\AREAS\\MAIL\\IN");
    AheadRun run(true, lines);
    ASSERT_EQ(ListBytes(lines).find(target), kPiece - before);
    run.read_ahead.max_lines = lines.size();
    run.read_ahead.max_bytes = 1 << 20;
    run.view = run.MakeView(run.log, true);
    run.view->SetDirectoryReadAhead(run.read_ahead);
    EXPECT_EQ(run.OpenAndRead(*run.view), ListBytes(lines));
    const std::vector<std::string> read = run.ReadAhead();
    for (const char* expected : {"/areas/deep/a/b/c/d", "/areas/mail"}) {
      EXPECT_EQ(std::count(read.begin(), read.end(), expected), 1) << expected << ", the line "
                                                                    << before << " bytes before the end";
    }
  }
}

}  // namespace
}  // namespace veskaro
