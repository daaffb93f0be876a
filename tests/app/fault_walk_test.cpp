// A whole run over the in-memory platform with one fault put into each host
// call in turn: for every call the run makes, and every way that call can
// fail (a refusal, a device failure, a full disk, a short write, ...), a
// fresh run fails exactly that call. Whatever the call, the run ends
// through the fatal report with a known error number, or succeeds where the
// failure is harmless; every channel and descriptor is closed, the cursor
// is shown again, and the list holds all of its old bytes or all of the
// cleaned list. The walk is made twice: with the list replaced by a rename,
// and with that rename refused as if across file systems, so that the
// replacement copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/memory_machine.h"
#include "support/reports.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = MemoryHostFs::Op;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kList = kWork + "/okfile.txt";
const std::string kTemp = kWork + "/okfile.tmp";

// Enough kept lines that okfile.tmp takes more than one 512-byte buffer.
struct Listed {
  std::string line;
  bool kept;
};

std::vector<Listed> Lines() {
  std::vector<Listed> lines;
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(100 + i);
    lines.push_back({"areas\\file-area-number-" + n + "-nodelist", true});
    if (i % 4 == 0) lines.push_back({"C:\\SRV\\GONE\\AREA-" + n, false});
  }
  lines.push_back({"c:/srv/frontdoor/okfile.txt", false});
  lines.push_back({"\\srv\\frontdoor\\areas", true});
  return lines;
}

std::string Original() {
  std::string list;
  for (const Listed& l : Lines()) list += l.line + "\r\n";
  return list;
}

std::vector<std::string> CleanedLines() {
  std::vector<std::string> kept;
  for (const Listed& l : Lines()) {
    if (!l.kept) continue;
    std::string entry = l.line;
    UpperCaseAscii(entry);
    kept.push_back(entry + "\\\r\n");
  }
  return kept;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

void Arrange(MemoryMachine& run, bool copy) {
  for (int i = 0; i < 16; ++i) {
    run.host_fs.AddDirectory(kWork + "/areas/file-area-number-" + std::to_string(100 + i) + "-nodelist");
  }
  run.host_fs.AddFile(kList, Original());
  run.process.SetCommandLine("okfile.txt");
  if (copy) {
    // The rename of okfile.tmp meets a file system boundary: the
    // replacement copies it beside the list and renames the copy.
    run.host_fs.Inject(MemoryHostFs::Fault(Op::kRename, EXDEV, 1));
  }
  run.host_fs.ClearCalls();
}

// The ways each call is made to fail, besides EIO (a device failure) and
// EACCES (a refusal), which every call gets.
struct Way {
  int error;
  bool short_write;
  const char* name;
};

std::vector<Way> WaysToFail(Op op) {
  std::vector<Way> ways = {{EIO, false, "EIO"}, {EACCES, false, "EACCES"}};
  switch (op) {
    case Op::kWrite:
      ways.push_back({ENOSPC, false, "ENOSPC"});
      ways.push_back({ENOSPC, true, "a short write, then ENOSPC"});
      ways.push_back({EROFS, false, "EROFS"});
      break;
    case Op::kFsync: ways.push_back({ENOSPC, false, "ENOSPC"}); break;
    case Op::kLock: ways.push_back({EWOULDBLOCK, false, "EWOULDBLOCK"}); break;
    case Op::kRename:
      ways.push_back({EXDEV, false, "EXDEV"});
      ways.push_back({ENOSPC, false, "ENOSPC"});
      break;
    case Op::kOpen:
      ways.push_back({EMFILE, false, "EMFILE"});
      ways.push_back({ENOENT, false, "ENOENT"});
      ways.push_back({ENOSPC, false, "ENOSPC"});
      break;
    case Op::kCanSearch:
    case Op::kStat:
    case Op::kLstat:
    case Op::kListDirectory:
      ways.push_back({ENOENT, false, "ENOENT"});
      ways.push_back({ESTALE, false, "ESTALE"});
      break;
    case Op::kRead: ways.push_back({ENOMEDIUM, false, "ENOMEDIUM"}); break;
    default: break;
  }
  return ways;
}

const char* OpName(Op op) {
  static const std::map<Op, const char*> names = {
      {Op::kGetWorkingDirectory, "GetWorkingDirectory"}, {Op::kRealPath, "RealPath"},
      {Op::kStat, "Stat"}, {Op::kLstat, "Lstat"}, {Op::kListDirectory, "ListDirectory"},
      {Op::kCanSearch, "CanSearch"}, {Op::kOpen, "Open"}, {Op::kRead, "Read"},
      {Op::kWrite, "Write"}, {Op::kSeek, "Seek"}, {Op::kTruncate, "Truncate"},
      {Op::kFstat, "Fstat"}, {Op::kLock, "Lock"}, {Op::kFsync, "Fsync"}, {Op::kClose, "Close"},
      {Op::kSyncDirectory, "SyncDirectory"}, {Op::kRename, "Rename"}, {Op::kUnlink, "Unlink"},
      {Op::kMakeDirectory, "MakeDirectory"}, {Op::kSetFileMode, "SetFileMode"},
      {Op::kSetFileOwner, "SetFileOwner"},
  };
  auto it = names.find(op);
  return it == names.end() ? "another call" : it->second;
}

// The names in the working directory: the list, okfile.tmp, and only where
// removing it failed, a copy's staging file.
std::set<std::string> NamesInWork(MemoryMachine& run) {
  std::vector<std::string> names;
  run.host_fs.ListDirectory(kWork, &names);
  names.erase(std::remove(names.begin(), names.end(), "areas"), names.end());
  return {names.begin(), names.end()};
}

struct Tally {
  int faults = 0;
  int fatal = 0;
  int succeeded = 0;
  std::map<int, int> errors;   // error number -> runs that reported it
};

void Walk(bool copy, Tally* tally) {
  const std::string cleaned = Join(CleanedLines());
  // The run without a fault: which calls it makes, in order.
  std::vector<MemoryHostFs::Call> calls;
  {
    MemoryMachine run;
    Arrange(run, copy);
    ASSERT_EQ(run.Run(), 0);
    ASSERT_EQ(run.host_fs.Contents(kList), cleaned);
    ASSERT_FALSE(run.host_fs.Exists(kTemp));
    calls = run.host_fs.calls();
    // Both buffers of okfile.tmp, and the replacement of the kind walked.
    ASSERT_GE(run.host_fs.CountCalls(Op::kWrite), copy ? 3u : 2u);
  }

  std::map<Op, int> seen;   // calls of each operation so far
  for (std::size_t n = 0; n < calls.size(); ++n) {
    const Op op = calls[n].op;
    const int nth = ++seen[op];
    for (const Way& way : WaysToFail(op)) {
      const std::string what = std::string(copy ? "copying" : "renaming") + ", call " +
                               std::to_string(n + 1) + " (" + OpName(op) + " #" +
                               std::to_string(nth) + " " + calls[n].path + ") fails with " + way.name;
      MemoryMachine run;
      Arrange(run, false);
      MemoryHostFs::Fault fault(op, way.error, nth);
      fault.short_write = way.short_write;
      run.host_fs.Inject(fault);
      if (copy) run.host_fs.Inject(MemoryHostFs::Fault(Op::kRename, EXDEV, 1));
      const int status = run.Run();
      ++tally->faults;

      // The walk is real: the run made the same calls up to this one, and
      // this one failed.
      const std::vector<MemoryHostFs::Call>& made = run.host_fs.calls();
      ASSERT_GT(made.size(), n) << what;
      ASSERT_EQ(made[n].op, op) << what;
      ASSERT_EQ(made[n].result, way.error) << what;

      const std::vector<ErrorNumber> reports = testing::ReportedErrors(run.display.stdout_bytes());
      ASSERT_TRUE(status == 0 || status == 1) << what << ": status " << status;
      ASSERT_EQ(run.process.log().back(), "end " + std::to_string(status)) << what;
      if (status == 1) {
        ++tally->fatal;
        ASSERT_FALSE(reports.empty()) << what << ": a failure without its report";
        for (ErrorNumber e : reports) {
          EXPECT_FALSE(ErrorMessage(e).empty()) << what << ": error " << int{e};
          ++tally->errors[e];
        }
      } else {
        ++tally->succeeded;
        EXPECT_TRUE(reports.empty()) << what << ": a report, and status 0";
      }

      EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << what << ": a descriptor left open";
      for (const auto& channel : run.machine->files.table().channels) {
        EXPECT_EQ(channel, nullptr) << what << ": a channel left open";
      }
      EXPECT_FALSE(run.process.watching()) << what;
      EXPECT_TRUE(run.CursorShown()) << what;

      const std::optional<std::string> list = run.host_fs.Contents(kList);
      ASSERT_TRUE(list.has_value()) << what << ": the list is gone";
      if (status == 0) {
        // A host that says a directory is not there drops that one entry,
        // nothing else; one that cannot answer stops the run.
        bool one_left_out = false;
        if (way.error == ENOENT &&
            (op == Op::kCanSearch || op == Op::kStat || op == Op::kLstat || op == Op::kListDirectory)) {
          const std::vector<std::string> kept = CleanedLines();
          for (std::size_t i = 0; i < kept.size() && !one_left_out; ++i) {
            std::vector<std::string> fewer = kept;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            one_left_out = *list == Join(fewer);
          }
        }
        EXPECT_TRUE(*list == cleaned || one_left_out) << what << ": the list holds\n" << *list;
        EXPECT_FALSE(run.host_fs.Exists(kTemp)) << what << ": okfile.tmp left after success";
      } else {
        EXPECT_TRUE(*list == Original() || *list == cleaned) << what << ": the list holds\n" << *list;
      }
      // Nothing else is left in the directory, unless removing a copy's
      // staging file was the call that failed.
      std::set<std::string> names = NamesInWork(run);
      names.erase("okfile.txt");
      names.erase("okfile.tmp");
      if (op != Op::kUnlink) {
        EXPECT_TRUE(names.empty()) << what << ": left " << *names.begin();
      }
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
  }
}

TEST(FaultWalk, EveryCallOfARunFailsInTurnAndTheListIsKeptOrWhollyReplaced) {
  Tally tally;
  Walk(false, &tally);
  Walk(true, &tally);
  std::string errors;
  for (const auto& [number, runs] : tally.errors) {
    errors += " " + std::to_string(number) + " (" + std::to_string(runs) + ")";
  }
  std::cout << "fault walk: " << tally.faults << " faults injected, " << tally.fatal
            << " runs ended with the fatal report, " << tally.succeeded
            << " succeeded; errors reported:" << errors << "\n";
  ::testing::Test::RecordProperty("faults", tally.faults);
  EXPECT_GT(tally.fatal, 0);
}

}  // namespace
}  // namespace veskaro
