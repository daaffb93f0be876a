// The dry run over the in-memory machine: the run a plain run would make,
// step for step and on the screen, with every error of reading and probing,
// but not one change on the disk.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/sites.h"
#include "platform/host_errno.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"
#include "support/reports.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = HostOp;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kListPath = kWork + "/okfile.txt";
const std::string kOkfilePath = kWork + "/okfile.tmp";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The calls that change something on the disk.
bool Changes(Op op) {
  switch (op) {
    case Op::kWrite: case Op::kTruncate: case Op::kFsync: case Op::kSyncDirectory:
    case Op::kRename: case Op::kUnlink:
    case Op::kMakeHardLink: case Op::kSetFileMode:
    case Op::kSetFileOwner:
      return true;
    default:
      return false;
  }
}

// Every call of the run that changed the disk or so much as named
// okfile.tmp, as "op path".
std::vector<std::string> Touches(const MemoryMachine& run) {
  std::vector<std::string> touches;
  for (const HostCall& call : run.host_log.calls()) {
    const bool okfile = call.path.find("okfile.tmp") != std::string::npos ||
                        call.path.find("OKFILE.TMP") != std::string::npos;
    if (Changes(call.op) || okfile) {
      touches.push_back(std::to_string(static_cast<int>(call.op)) + " " + call.path);
    }
  }
  return touches;
}

// A list of kept and dropped lines beside an okfile.tmp left by an earlier
// run.
void Arrange(MemoryMachine& run, bool dry_run) {
  run.host_fs.AddDirectory(kWork + "/areas/nodelist");
  run.host_fs.AddDirectory(kWork + "/areas/utils");
  run.host_fs.AddFile(kWork + "/areas/readme.txt", "text");
  run.host_fs.AddFile(kListPath, Crlf({"areas\\nodelist", "areas\\gone", "areas\\readme.txt",
                                        "", "areas\\utils\\", "C:\\"}));
  run.host_fs.AddFile(kOkfilePath, "from an earlier run\r\n");
  run.process.SetCommandLine("okfile.txt");
  run.settings.dry_run = dry_run;
}

TEST(DryRun, ShowsWhatAPlainRunShowsAndChangesNothing) {
  MemoryMachine plain;
  Arrange(plain, false);
  ASSERT_EQ(plain.Run(), kExitNormal) << plain.display.stdout_bytes();
  ASSERT_EQ(plain.host_fs.Contents(kListPath), Crlf({"AREAS\\NODELIST\\", "AREAS\\UTILS\\"}))
      << "the plain run of the fixture must change the list";

  MemoryMachine dry;
  Arrange(dry, true);
  const std::string list_before = *dry.host_fs.Contents(kListPath);
  dry.host_log.ClearCalls();
  EXPECT_EQ(dry.Run(), kExitNormal) << dry.display.stdout_bytes();
  EXPECT_EQ(dry.Rows(), plain.Rows());
  EXPECT_EQ(dry.Row(4), "Done!");
  EXPECT_EQ(dry.CursorRow(), plain.CursorRow());
  EXPECT_EQ(dry.host_fs.Contents(kListPath), list_before);
  EXPECT_EQ(dry.host_fs.Contents(kOkfilePath), "from an earlier run\r\n");
  EXPECT_EQ(Touches(dry), std::vector<std::string>());
  EXPECT_GT(dry.host_log.CountCalls(Op::kRead), 0u) << "the list was not read";
  EXPECT_EQ(dry.host_fs.OpenDescriptors(), 0u);
}

// The same steps, polled in the same order: a break before any one of
// them stops a dry run where it stops a plain run.
TEST(DryRun, PollsAtEveryStepOfAPlainRun) {
  for (int poll = 1;; ++poll) {
    MemoryMachine plain;
    Arrange(plain, false);
    plain.display.SetConsole(StdHandle::kInput, false);
    MemoryMachine dry;
    Arrange(dry, true);
    dry.display.SetConsole(StdHandle::kInput, false);
    const int plain_status = plain.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll);
      MainFlow(m, plain.process, plain.settings);
    });
    dry.host_log.ClearCalls();
    const int dry_status = dry.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll);
      MainFlow(m, dry.process, dry.settings);
    });
    ASSERT_EQ(dry_status, plain_status) << "poll " << poll;
    EXPECT_EQ(dry.machine->errors.site(), plain.machine->errors.site()) << "poll " << poll;
    EXPECT_EQ(dry.Rows(), plain.Rows()) << "poll " << poll;
    EXPECT_EQ(Touches(dry), std::vector<std::string>()) << "poll " << poll;
    if (plain_status == kExitNormal) break;
    ASSERT_LT(poll, 1000) << "the run never ended";
  }
}

// Each error that reading and probing give stops a dry run with the same
// report at the same step as a plain run, and still nothing is changed.
TEST(DryRun, GivesEveryErrorOfReadingAndProbing) {
  const std::string longest(kTextMax, 'a');
  struct Case {
    const char* name;
    std::function<void(MemoryMachine&)> setup;
    ErrorNumber error;
    Site site;
    const char* list_name = "okfile.txt";
  };
  namespace s = site::filter;
  const Case cases[] = {
      {"no list", [](MemoryMachine& r) { r.host_fs.Remove(kListPath); }, 53, s::kOpenList},
      {"the list is a directory",
       [](MemoryMachine& r) {
         r.host_fs.Remove(kListPath);
         r.host_fs.AddDirectory(kListPath);
       },
       75, s::kOpenList},
      {"the list may not be read",
       [](MemoryMachine& r) { r.host_fs.SetPermissions(kListPath, 0200); }, 75, s::kOpenList},
      {"the list is okfile.tmp", [](MemoryMachine&) {}, 55, s::kOpenOkfile, "okfile.tmp"},
      {"the list is okfile.tmp by another way",
       [](MemoryMachine&) {}, 55, s::kOpenOkfile, ".\\Okfile.Tmp"},
      {"the list is okfile.tmp on the current drive", [](MemoryMachine&) {}, 55, s::kOpenOkfile,
       "c:okfile.tmp"},
      {"a line of the longest length, to which no backslash can be added",
       [&](MemoryMachine& r) { r.host_fs.AddFile(kListPath, Crlf({"areas\\utils", longest})); },
       5, s::kFinalBackslash},
      {"a line too long to hold",
       [&](MemoryMachine& r) {
         r.host_fs.AddFile(kListPath, Crlf({"areas\\utils", longest + "\\"}));
       },
       14, s::kReadLine},
      {"the disk fails while the list is read",
       [](MemoryMachine& r) { r.host_faults.Inject({Op::kRead, EIO, 1}); }, 57, s::kAtEnd},
      {"a drive not ready during a probe",
       [](MemoryMachine& r) {
         r.host_faults.Inject({Op::kCanSearch, host_errno::kNoMedium, 1, kWork + "/areas/nodelist", true});
         r.host_faults.Inject({Op::kCanSearch, host_errno::kNoMedium, 1, kWork + "/AREAS/NODELIST", true});
       },
       71, s::kProbe},
  };
  for (const Case& c : cases) {
    for (const bool dry_run : {false, true}) {
      const std::string name = std::string(c.name) + (dry_run ? ", dry run" : ", plain run");
      MemoryMachine run;
      Arrange(run, dry_run);
      run.display.SetConsole(StdHandle::kOutput, false);
      run.process.SetCommandLine(c.list_name);
      c.setup(run);
      const std::optional<std::string> list_before = run.host_fs.Contents(kListPath);
      run.host_log.ClearCalls();
      EXPECT_EQ(run.Run(), kExitError) << name;
      const std::string report = ReportLine(c.error, c.site);
      EXPECT_NE(run.display.stdout_bytes().find(report), std::string::npos)
          << name << ": expected \"" << report << "\", standard output was \""
          << run.display.stdout_bytes() << "\"";
      EXPECT_EQ(testing::ReportedErrors(run.display.stdout_bytes()).size(), 1u) << name;
      EXPECT_EQ(run.host_fs.Contents(kListPath), list_before) << name;
      if (dry_run) {
        EXPECT_EQ(run.host_fs.Contents(kOkfilePath), "from an earlier run\r\n") << name;
        // Naming okfile.tmp as the list opens it for reading, which
        // changes nothing.
        if (std::string(c.list_name) == "okfile.txt") {
          EXPECT_EQ(Touches(run), std::vector<std::string>()) << name;
        }
      }
      EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << name;
    }
  }
}

}  // namespace
}  // namespace veskaro
