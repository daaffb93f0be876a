// A whole run over the in-memory platform with one fault put into each host
// call in turn: for every call the run makes, and every way that call can
// fail on a Linux host (refusals, device failures, a full disk, a short
// write, limits, a stale handle, an interrupted call, ...), a fresh run
// fails exactly that call. Whatever the call, the run ends (in time)
// through the fatal report with a known error number, or succeeds where
// the failure is harmless; every channel, hold and descriptor is closed,
// the cursor is shown again, and:
//   - a run that succeeds leaves exactly the clean run's list (one entry
//     fewer only where a probe was told its directory is not there);
//   - a run that fails leaves the list byte for byte as it was, the same
//     file, unless it reports "Device fault" (25): then, and only then,
//     the list is already the whole new one.
// The walk is made with the list replaced by a rename, and with that
// rename refused as if across file systems, so that the replacement
// copies; and both again with a backup asked for over an earlier one (a
// hard link beside a rename, a copy beside a copy), where the backup must
// end as the earlier one or the whole old list, and the old list on every
// success and after error 25.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host_errno.h"
#include "platform/workers.h"
#include "support/dos_view_peer.h"
#include "support/probe_gate.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"
#include "support/reports.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = HostOp;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kList = kWork + "/okfile.txt";
const std::string kTemp = kWork + "/okfile.tmp";
const std::string kBackup = kWork + "/okfile.bak";
const std::string kEarlierBackup = "an earlier run's backup\r\n";
constexpr auto kRunTimeLimit = std::chrono::seconds(20);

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

// Marks the host calls that a directory probe makes: from the moment a
// probe reaches its gate until the run's next call on a file.
class ProbeWatch final : public ProbeGate {
 public:
  void Wait() override { probing_ = true; }
  // Called before each host call; whether it is one of a probe's.
  bool Before(Op op) {
    switch (op) {
      case Op::kCanSearch:
      case Op::kListDirectory:
      case Op::kStat:
      case Op::kLstat: return probing_;
      default: probing_ = false; return false;
    }
  }

 private:
  bool probing_ = false;
};

std::map<std::string, std::string> ListAttributes() {
  return {{"system.posix_acl_access", "the list's acl"}, {"user.origin", "sysop"}};
}

// How the walk replaces the list.
struct Mode {
  bool copy = false;     // okfile.tmp is copied beside the list, not renamed
  bool backup = false;   // --backup, over an earlier backup; a copy when `copy`
  // The list's directories read ahead before its lines are tested, short
  // as it is: a failure of any call of that is no answer.
  bool read_ahead = false;
};

InlineWorkers read_ahead_workers;

void Arrange(MemoryMachine& run, const Mode& mode) {
  for (int i = 0; i < 16; ++i) {
    run.host_fs.AddDirectory(kWork + "/areas/file-area-number-" + std::to_string(100 + i) + "-nodelist");
  }
  run.host_fs.AddFile(kList, Original());
  // Attributes to keep, and an ACL okfile.tmp gets from its directory and
  // must not keep.
  for (const auto& [name, value] : ListAttributes()) run.host_fs.AddAttribute(kList, name, value);
  run.host_fs.AddAttribute(kWork, "system.posix_acl_default", "inherited");
  if (mode.backup) run.host_fs.AddFile(kBackup, kEarlierBackup);
  run.settings.backup = mode.backup;
  if (mode.read_ahead) {
    run.dos->SetDirectoryReadAhead({&read_ahead_workers, 0, 1000, 1 << 20, true, 0});
  }
  run.process.SetCommandLine("okfile.txt");
  run.host_log.ClearCalls();
}

// One way a call fails: the errno it answers (after half its bytes, for a
// short write).
struct Way {
  int error;
  bool short_write = false;
};

// The "not there" answers, which a probe takes for a directory that does
// not exist and so drops its line.
const std::vector<int> kNotThere = {ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG};

// How each call can fail on a Linux host.
std::vector<Way> WaysToFail(Op op) {
  std::vector<int> errors;
  auto add = [&](std::initializer_list<int> more) { errors.insert(errors.end(), more); };
  {
    // Any call: a device failure, a refusal, no memory, a stale handle
    // (NFS), an interrupted call.
    add({EIO, EACCES, ENOMEM, host_errno::kStale, EINTR});
    switch (op) {
      case Op::kOpen:
        add({ENOENT, ENOTDIR, ELOOP, EMFILE, ENFILE, ENOSPC, host_errno::kQuota, EEXIST, EROFS, ETXTBSY,
             EWOULDBLOCK, EPERM, ENXIO, EOVERFLOW});
        break;
      case Op::kRead: add({EWOULDBLOCK, host_errno::kNoMedium, EISDIR, EOVERFLOW}); break;
      case Op::kWrite: add({ENOSPC, host_errno::kQuota, EFBIG, EROFS, EWOULDBLOCK, EPERM}); break;
      case Op::kSeek:
      case Op::kTruncate: add({EINVAL, EFBIG, EROFS, EPERM}); break;
      case Op::kFsync: add({ENOSPC, host_errno::kQuota, EROFS, EINVAL}); break;
      case Op::kClose: add({ENOSPC, host_errno::kQuota}); break;
      case Op::kLock:
      case Op::kTestLock: add({EWOULDBLOCK, ENOLCK, EBADF}); break;
      case Op::kDuplicate: add({EMFILE, EBADF}); break;
      case Op::kRename:
        add({EXDEV, ENOENT, ENOSPC, host_errno::kQuota, EROFS, EBUSY, EPERM, EISDIR, ENOTEMPTY, EMLINK, ELOOP});
        break;
      case Op::kUnlink: add({ENOENT, EPERM, EBUSY, EROFS, EISDIR}); break;
      case Op::kMakeHardLink:
        add({EEXIST, EXDEV, EPERM, EMLINK, ENOTSUP, ENOENT, ENOSPC, host_errno::kQuota, EROFS, ELOOP});
        break;
      case Op::kSyncDirectory: add({ENOENT, EMFILE, ENOSPC, host_errno::kQuota, EROFS}); break;
      case Op::kSetFileMode:
      case Op::kSetFileOwner: add({EPERM, EROFS}); break;
      case Op::kListAttributes:
      case Op::kGetAttribute:
      case Op::kSetAttribute:
      case Op::kRemoveAttribute: add({ENOTSUP, ENODATA, ERANGE, E2BIG, ENOSPC, host_errno::kQuota, EPERM, EROFS}); break;
      case Op::kStat:
      case Op::kLstat:
      case Op::kRealPath:
      case Op::kListDirectory:
      case Op::kCanSearch: add({ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, EMFILE, host_errno::kNoMedium, EOVERFLOW}); break;
      case Op::kStampStep: add({ENOENT, ENOTDIR, ENOSYS, EOVERFLOW, ETIMEDOUT}); break;
      default: break;
    }
  }
  std::vector<Way> ways;
  for (int e : errors) ways.push_back({e});
  if (op == Op::kWrite) {
    ways.push_back({ENOSPC, true});
    ways.push_back({host_errno::kQuota, true});
  }
  return ways;
}

std::string WayName(const Way& way) {
  std::string name = std::strerror(way.error);
  return way.short_write ? "a short write, then " + name : name;
}

const char* OpName(Op op) {
  static const std::map<Op, const char*> names = {
      {Op::kGetWorkingDirectory, "GetWorkingDirectory"}, {Op::kRealPath, "RealPath"},
      {Op::kStat, "Stat"}, {Op::kLstat, "Lstat"}, {Op::kListDirectory, "ListDirectory"},
      {Op::kCanSearch, "CanSearch"}, {Op::kOpen, "Open"}, {Op::kRead, "Read"},
      {Op::kWrite, "Write"}, {Op::kSeek, "Seek"}, {Op::kTruncate, "Truncate"},
      {Op::kFstat, "Fstat"}, {Op::kLock, "Lock"}, {Op::kFsync, "Fsync"}, {Op::kClose, "Close"},
      {Op::kSyncDirectory, "SyncDirectory"}, {Op::kRename, "Rename"}, {Op::kUnlink, "Unlink"},
      {Op::kSetFileMode, "SetFileMode"},
      {Op::kSetFileOwner, "SetFileOwner"}, {Op::kTestLock, "TestLock"},
      {Op::kDuplicate, "Duplicate"}, {Op::kListAttributes, "ListAttributes"},
      {Op::kGetAttribute, "GetAttribute"}, {Op::kSetAttribute, "SetAttribute"},
      {Op::kRemoveAttribute, "RemoveAttribute"}, {Op::kMakeHardLink, "MakeHardLink"},
      {Op::kStampStep, "StampStep"},
  };
  auto it = names.find(op);
  return it == names.end() ? "another call" : it->second;
}

// The names in the working directory but the file areas.
std::set<std::string> NamesInWork(MemoryMachine& run) {
  std::vector<std::string> names;
  run.host_fs.ListNames(kWork, &names);
  names.erase(std::remove(names.begin(), names.end(), "areas"), names.end());
  return {names.begin(), names.end()};
}

// The run, within the time limit; a run that does not end fails the walk
// at once (it cannot be stopped from here).
int RunInTime(MemoryMachine& run, const std::string& what) {
  std::future<int> status = std::async(std::launch::async, [&run] { return run.Run(); });
  if (status.wait_for(kRunTimeLimit) != std::future_status::ready) {
    std::cerr << what << ": the run did not end\n";
    std::_Exit(1);
  }
  return status.get();
}

struct Tally {
  int faults = 0;
  int fatal = 0;
  int succeeded = 0;
  std::map<int, int> errors;   // error number -> runs that reported it
};

void Walk(const Mode& mode, Tally* tally) {
  const std::string cleaned = Join(CleanedLines());
  auto inject_copy = [mode](MemoryMachine& run) {
    // The rename of okfile.tmp meets a file system boundary: the
    // replacement copies it beside the list and renames the copy; the
    // backup's file system takes no hard link, so the backup is a copy.
    if (!mode.copy) return;
    run.host_faults.Inject(HostFault(Op::kRename, EXDEV, 1, kTemp));
    run.host_faults.Inject(HostFault(Op::kMakeHardLink, EPERM, 1, "", true));
  };
  // The run without a fault: which calls it makes, in order, and which of
  // them a probe makes.
  std::vector<HostCall> calls;
  std::vector<bool> probe_call;
  {
    MemoryMachine run;
    Arrange(run, mode);
    inject_copy(run);
    ProbeWatch watch;
    run.SetProbeGate(&watch);
    run.host_faults.BeforeEveryCall([&](Op op) { probe_call.push_back(watch.Before(op)); });
    ASSERT_EQ(run.Run(), 0);
    run.host_faults.BeforeEveryCall(nullptr);
    ASSERT_EQ(run.host_fs.Contents(kList), cleaned);
    ASSERT_FALSE(run.host_fs.Exists(kTemp));
    calls = run.host_log.calls();
    ASSERT_EQ(probe_call.size(), calls.size());
    // Both buffers of okfile.tmp, and the replacement of the kind walked.
    ASSERT_GE(run.host_log.CountCalls(Op::kWrite), mode.copy ? (mode.backup ? 4u : 3u) : 2u);
    if (mode.backup) {
      ASSERT_EQ(run.host_fs.Contents(kBackup), Original());
    }
  }

  std::map<Op, int> seen;   // calls of each operation so far
  for (std::size_t n = 0; n < calls.size(); ++n) {
    const Op op = calls[n].op;
    const int nth = ++seen[op];
    for (const Way& way : WaysToFail(op)) {
      const std::string what = std::string(mode.copy ? "copying" : "renaming") +
                               (mode.backup ? " with a backup" : "") +
                               (mode.read_ahead ? " reading ahead" : "") + ", call " +
                               std::to_string(n + 1) + " (" + OpName(op) + " #" +
                               std::to_string(nth) + " " + calls[n].path + ") fails with " +
                               WayName(way);
      MemoryMachine run;
      Arrange(run, mode);
      HostStat old_list;
      ASSERT_EQ(run.host_fs.Lstat(kList, &old_list), 0);
      run.host_log.ClearCalls();
      HostFault fault(op, way.error, nth);
      fault.short_write = way.short_write;
      run.host_faults.Inject(fault);
      inject_copy(run);
      const int status = RunInTime(run, what);
      ++tally->faults;

      // The walk is real: the run made the same calls up to this one, and
      // this one failed.
      const std::vector<HostCall>& made = run.host_log.calls();
      ASSERT_GT(made.size(), n) << what;
      ASSERT_EQ(made[n].op, op) << what;
      ASSERT_EQ(made[n].result, way.error) << what;

      const std::vector<ErrorNumber> reports = testing::ReportedErrors(run.display.stdout_bytes());
      ASSERT_TRUE(status == 0 || status == 1) << what << ": status " << status;
      ASSERT_EQ(run.process.log().back(), "end " + std::to_string(status)) << what;
      const bool device_fault =
          std::find(reports.begin(), reports.end(), error::kDeviceFault) != reports.end();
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
      EXPECT_EQ(DosViewPeer::HeldCount(*run.dos), 0u) << what << ": a file still held";
      for (const auto& channel : run.machine->files.table().channels) {
        EXPECT_EQ(channel, nullptr) << what << ": a channel left open";
      }
      EXPECT_FALSE(run.process.watching()) << what;
      EXPECT_TRUE(run.CursorShown()) << what;

      const std::optional<std::string> list = run.host_fs.Contents(kList);
      ASSERT_TRUE(list.has_value()) << what << ": the list is gone";
      HostStat now;
      ASSERT_EQ(run.host_fs.Lstat(kList, &now), 0) << what;
      if (status == 0) {
        // A probe told "not there" drops that one entry, nothing else.
        bool one_left_out = false;
        if (probe_call[n] &&
            std::find(kNotThere.begin(), kNotThere.end(), way.error) != kNotThere.end()) {
          const std::vector<std::string> kept = CleanedLines();
          for (std::size_t i = 0; i < kept.size() && !one_left_out; ++i) {
            std::vector<std::string> fewer = kept;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            one_left_out = *list == Join(fewer);
          }
        }
        EXPECT_TRUE(*list == cleaned || one_left_out) << what << ": the list holds\n" << *list;
        EXPECT_NE(now.inode, old_list.inode) << what;
        // The attributes came along; one the host said once was gone may
        // be missing (the copy asks again).
        const std::map<std::string, std::string> got = run.host_fs.Attributes(kList);
        std::map<std::string, std::string> fewer = ListAttributes();
        fewer.erase(calls[n].path);
        const bool said_gone = op == Op::kGetAttribute && way.error == ENODATA;
        EXPECT_TRUE(got == ListAttributes() || (said_gone && got == fewer)) << what;
        EXPECT_FALSE(run.host_fs.Exists(kTemp)) << what << ": okfile.tmp left after success";
        if (mode.backup) {
          EXPECT_EQ(run.host_fs.Contents(kBackup), Original()) << what << ": no backup";
          const std::map<std::string, std::string> kept = run.host_fs.Attributes(kBackup);
          EXPECT_TRUE(kept == ListAttributes() || (said_gone && kept == fewer)) << what;
        }
      } else if (device_fault) {
        EXPECT_EQ(*list, cleaned) << what << ": \"Device fault\", and the list is not the new one";
        EXPECT_NE(now.inode, old_list.inode) << what;
        if (mode.backup) {
          EXPECT_EQ(run.host_fs.Contents(kBackup), Original()) << what;
        }
      } else {
        EXPECT_EQ(*list, Original()) << what << ": the list holds\n" << *list;
        EXPECT_EQ(now.inode, old_list.inode) << what << ": the list is another file";
      }
      if (mode.backup) {
        // Whatever happened, the backup's name holds a whole file: the
        // earlier backup or the old list, and never the new one.
        const std::optional<std::string> backup = run.host_fs.Contents(kBackup);
        ASSERT_TRUE(backup.has_value()) << what << ": the earlier backup is gone";
        EXPECT_TRUE(*backup == kEarlierBackup || *backup == Original())
            << what << ": the backup holds\n" << *backup;
        // Only the old list may have it as a second name (a run that
        // stopped after the backup; the next run takes that backup as it is).
        HostStat kept;
        ASSERT_EQ(run.host_fs.Lstat(kBackup, &kept), 0) << what;
        if (*list != Original()) {
          EXPECT_NE(kept.inode, now.inode) << what << ": the backup is a second name of the list";
        }
      }
      // Nothing else is left in the directory, unless removing a copy's
      // staging file was the call that failed.
      std::set<std::string> names = NamesInWork(run);
      names.erase("okfile.txt");
      names.erase("okfile.tmp");
      names.erase("okfile.bak");
      if (op != Op::kUnlink) {
        EXPECT_TRUE(names.empty()) << what << ": left " << *names.begin();
      }
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
  }
}

TEST(FaultWalk, EveryCallOfARunFailsInTurnAndTheListIsKeptOrWhollyReplaced) {
  Tally tally;
  for (const Mode& mode : {Mode{false, false}, Mode{true, false}, Mode{false, true},
                          Mode{true, true}, Mode{false, false, true}}) {
    Walk(mode, &tally);
    if (::testing::Test::HasFailure()) break;
  }
  std::string errors;
  for (const auto& [number, runs] : tally.errors) {
    errors += " " + std::to_string(number) + " (" + std::to_string(runs) + ")";
  }
  std::cout << "fault walk: " << tally.faults << " faults injected, " << tally.fatal
            << " runs ended with the fatal report, " << tally.succeeded
            << " succeeded; errors reported:" << errors << "\n";
  ::testing::Test::RecordProperty("faults", tally.faults);
  EXPECT_GT(tally.fatal, 0);
  // Each way of ending the walk expects was met.
  EXPECT_GT(tally.succeeded, 0);
  EXPECT_GT(tally.errors[error::kDeviceFault], 0);
}

}  // namespace
}  // namespace veskaro
