// Whole runs over the in-memory platform with one fault put into each host
// call the directory probe makes, in turn, for every errno the errno table
// knows and some it does not. A host that says plainly that a directory is
// not there drops (at most) that line; any other answer stops the run at
// the probe with the documented number, before anything is written: the
// list holds its old bytes and okfile.tmp is never renamed over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/sites.h"
#include "platform/host_errno.h"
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

struct Listed {
  const char* line;
  bool kept;
};

// Every kind of line a probe meets: names in the host's case and in
// another, relative and absolute, on a second drive and on one declared
// absent, missing, a file, a directory this user may not search, and the
// same line again once the view has seen its directories.
constexpr Listed kLines[] = {
    {"areas\\nodelist", true},
    {"UPPER\\NODES", true},
    {"\\srv\\files", true},
    {"areas\\gone", false},
    {"areas\\readme.txt", false},
    {"D:\\PUB", true},
    {"G:\\PUB", false},
    {"areas\\locked", true},
    {"areas\\gone\\deeper", false},
    {"areas\\nodelist", true},
};

std::string Original() {
  std::string list;
  for (const Listed& l : kLines) list += std::string(l.line) + "\r\n";
  return list;
}

std::vector<std::string> Kept() {
  std::vector<std::string> kept;
  for (const Listed& l : kLines) {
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

// Notes where each probe began among the host calls.
class CallMarks final : public ProbeGate {
 public:
  explicit CallMarks(const CallLoggingHostFs& log) : log_(log) {}
  void Wait() override { marks.push_back(log_.calls().size()); }
  std::vector<std::size_t> marks;

 private:
  const CallLoggingHostFs& log_;
};

struct ProbedRun {
  ProbedRun() : marks(machine.host_log) {
    MemoryHostFs& fs = machine.host_fs;
    fs.AddDirectory(kWork + "/areas/nodelist");
    fs.AddDirectory(kWork + "/UPPER/NODES");
    fs.AddDirectory("/srv/files");
    fs.AddFile(kWork + "/areas/readme.txt", "text");
    fs.AddDirectory(kWork + "/areas/locked/inner");
    fs.SetPermissions(kWork + "/areas/locked", 0600);
    fs.AddDirectory("/d/pub");
    fs.AddFile(kList, Original());
    machine.process.SetCommandLine("okfile.txt");
    machine.SetProbeGate(&marks);
    machine.host_log.ClearCalls();
  }
  MemoryMachine machine{{{'D', "/d"}, {'G', ""}}};
  CallMarks marks;
};

bool IsProbeCall(Op op) {
  return op == Op::kStat || op == Op::kLstat || op == Op::kListDirectory || op == Op::kCanSearch ||
         op == Op::kRealPath;
}

// The number each errno stops the run with, as the manual page lists them.
int Documented(int error) {
  static const std::map<int, int> numbers = {
      {EIO, 57},    {host_errno::kNoMedium, 71}, {host_errno::kMediumType, 72}, {ENXIO, 68},  {ENODEV, 68},
      {EROFS, 70},  {EMFILE, 67},    {ENFILE, 67},      {ENOMEM, 7},  {EACCES, 70},
      {EPERM, 70},
  };
  auto it = numbers.find(error);
  return it == numbers.end() ? 57 : it->second;
}

TEST(ProbeWalk, EveryProbeCallFailsInEveryWayAndNothingIsLostOrReadAsMissing) {
  const std::string cleaned = Join(Kept());
  // The run without a fault: which calls the probes make.
  std::vector<HostCall> calls;
  std::vector<std::size_t> marks;
  {
    ProbedRun run;
    ASSERT_EQ(run.machine.Run(), 0);
    ASSERT_EQ(run.machine.host_fs.Contents(kList), cleaned);
    calls = run.machine.host_log.calls();
    marks = run.marks.marks;
    ASSERT_EQ(marks.size(), std::size(kLines));
  }
  // A probe's calls run from its mark to the next one; the last probe's
  // until the files are closed.
  std::vector<bool> by_probe(calls.size(), false);
  for (std::size_t k = 0; k < marks.size(); ++k) {
    std::size_t end = k + 1 < marks.size() ? marks[k + 1] : calls.size();
    for (std::size_t i = marks[k]; i < end; ++i) {
      if (calls[i].op == Op::kFsync || calls[i].op == Op::kClose) break;
      by_probe[i] = IsProbeCall(calls[i].op);
    }
  }
  const std::vector<int> errors = {
      ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG,
      EIO, host_errno::kNoMedium, host_errno::kMediumType, ENXIO, ENODEV, EROFS,
      EMFILE, ENFILE, ENOMEM, EACCES, EPERM,
      host_errno::kStale, ETIMEDOUT, EOVERFLOW, EBUSY, ENOSPC, host_errno::kQuota, EINTR, EAGAIN,
      EPROTO, ENOTCONN, host_errno::kHostDown, 0x7FFF,
  };
  std::map<Op, int> seen;
  int walked = 0;
  for (std::size_t n = 0; n < calls.size(); ++n) {
    const int nth = ++seen[calls[n].op];
    if (!by_probe[n]) continue;
    for (const int error : errors) {
      const std::string what = "call " + std::to_string(n + 1) + " (#" + std::to_string(nth) + " of its kind, " +
                               calls[n].path + ") fails with " + std::strerror(error);
      ProbedRun run;
      run.machine.host_faults.Inject(HostFault(calls[n].op, error, nth));
      const int status = run.machine.Run();
      ++walked;
      const std::vector<HostCall>& made = run.machine.host_log.calls();
      ASSERT_GT(made.size(), n) << what;
      ASSERT_EQ(made[n].result, error) << what << ": the walk went astray";
      const std::vector<ErrorNumber> reports = testing::ReportedErrors(run.machine.display.stdout_bytes());
      const std::optional<std::string> list = run.machine.host_fs.Contents(kList);
      ASSERT_TRUE(list.has_value()) << what;
      const bool not_there = error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
      const bool refused_search = calls[n].op == Op::kCanSearch && (error == EACCES || error == EPERM);
      if (not_there && status == 0) {
        // At most the one line is left out: a host that said "not there".
        bool fits = *list == cleaned;
        const std::vector<std::string> kept = Kept();
        for (std::size_t i = 0; i < kept.size() && !fits; ++i) {
          std::vector<std::string> fewer = kept;
          fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
          fits = *list == Join(fewer);
        }
        EXPECT_TRUE(fits) << what << ": the list holds\n" << *list;
        continue;
      }
      if (refused_search) {
        // The directory itself may not be searched: it is there.
        EXPECT_EQ(status, 0) << what;
        EXPECT_EQ(*list, cleaned) << what;
        continue;
      }
      // A root the host says is not there is a drive not ready.
      const int expected = not_there ? 71 : Documented(error);
      EXPECT_EQ(status, kExitError) << what << ": the list holds\n" << *list;
      EXPECT_EQ(reports, std::vector<ErrorNumber>{static_cast<ErrorNumber>(expected)}) << what;
      const std::string report = std::string(ErrorMessage(static_cast<ErrorNumber>(expected))) +
                                 " in line No line number in module VESKARO  at address 0002:000B";
      EXPECT_NE(run.machine.display.stdout_bytes().find(report), std::string::npos)
          << what << ": " << run.machine.display.stdout_bytes();
      EXPECT_EQ(*list, Original()) << what;
      EXPECT_TRUE(run.machine.host_fs.Exists(kTemp)) << what;
      EXPECT_EQ(run.machine.host_log.CountCalls(Op::kRename), 0u) << what << ": okfile.tmp renamed";
      EXPECT_EQ(run.machine.host_fs.OpenDescriptors(), 0u) << what;
      if (::testing::Test::HasFailure()) return;
    }
  }
  RecordProperty("faults", walked);
}

// A letter without any drive mapping (a job started without the
// variables) stops the run as a disk not in its drive would; a drive
// declared absent drops its lines.
TEST(ProbeWalk, DrivesNotMappedStopTheRunDrivesDeclaredAbsentAreDropped) {
  struct Case {
    const char* name;
    std::map<char, std::string> drives;
    int status;
    std::string cleaned;   // when the run ends normally
  } cases[] = {
      {"D: without a variable", {}, kExitError, ""},
      {"D: set to nothing", {{'D', ""}}, kExitNormal, "\\SRV\\FILES\\\r\n"},
      {"D: mapped", {{'D', "/d"}}, kExitNormal, "\\SRV\\FILES\\\r\nD:\\PUB\\\r\nD:PUB\\\r\n"},
  };
  for (const Case& c : cases) {
    MemoryMachine run(c.drives);
    run.host_fs.AddDirectory("/srv/files");
    run.host_fs.AddDirectory("/d/pub");
    const std::string list = "\\srv\\files\r\nD:\\PUB\r\nd:pub\r\n";
    run.host_fs.AddFile(kList, list);
    run.process.SetCommandLine("okfile.txt");
    EXPECT_EQ(run.Run(), c.status) << c.name;
    if (c.status == kExitNormal) {
      EXPECT_EQ(run.host_fs.Contents(kList), c.cleaned) << c.name;
    } else {
      EXPECT_EQ(testing::ReportedErrors(run.display.stdout_bytes()), std::vector<ErrorNumber>{71}) << c.name;
      EXPECT_EQ(run.host_fs.Contents(kList), list) << c.name;
      EXPECT_EQ(run.host_fs.Contents(kTemp), "\\SRV\\FILES\\\r\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace veskaro
