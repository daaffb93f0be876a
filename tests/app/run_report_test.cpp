// The report of a run over the in-memory machine: a line for each dropped
// list line with its number, its entry and why, for every reason there is;
// the counts; and the same after a fatal error, after a break and in a dry
// run, written once the terminal has been given back.
#include "app/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/filter.h"
#include "app/flow.h"
#include "app/sites.h"
#include "platform/dos/report_file.h"
#include "platform/host_errno.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = HostOp;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kListPath = kWork + "/okfile.txt";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A machine whose drive D: is declared absent (VESKARO_DRIVE_D empty), with
// a few directories, a file and a symbolic link loop, and a report to
// standard error.
struct ReportRun {
  explicit ReportRun(const std::string& list, bool dry_run = false)
      : run(std::map<char, std::string>{{'D', ""}}) {
    run.host_fs.AddDirectory(kWork + "/areas/nodelist");
    run.host_fs.AddDirectory(kWork + "/areas/utils");
    run.host_fs.AddFile(kWork + "/areas/readme.txt", "text");
    run.host_fs.AddSymlink(kWork + "/loop", kWork + "/loop");
    run.host_fs.AddFile(kListPath, list);
    run.process.SetCommandLine("okfile.txt");
    run.display.SetConsole(StdHandle::kInput, false);
    report = std::make_unique<Report>(run.machine->errors, run.process, file.get(), "");
    run.settings.report = report.get();
    run.settings.dry_run = dry_run;
  }

  MemoryMachine run;
  std::unique_ptr<ReportFile> file;
  std::unique_ptr<Report> report;
};

TEST(Report, EveryDroppedLineWithItsNumberEntryAndReason) {
  ReportRun r(Crlf({
      "areas\\nodelist",         // 1 kept
      "areas\\gone",             // 2 no such directory
      "areas\\gone\\deeper",     // 3 no such directory on the way
      "areas\\readme.txt",       // 4 a file
      "areas\\readme.txt\\x",    // 5 a file on the way
      "loop",                    // 6 a symbolic link loop
      "d:\\files",               // 7 drive declared absent
      "",                        // 8 an empty line
      "\\",                      // 9 the root, one backslash
      "C:",                      // 10 a prefix alone
      "c:d:\\x",                 // 11 a second prefix
      "1:\\x",                   // 12 a prefix that names no drive
      "areas\\utils\\",          // 13 kept
      "\x84rea\x01",             // 14 shown as on the screen
      "areas\\" + std::string(300, 'n'),   // 15 a name too long
  }));
  ASSERT_EQ(r.run.Run(), kExitNormal) << r.run.display.stdout_bytes();
  EXPECT_EQ(r.run.process.stderr_bytes(),
            "OKFILE.TXT:2: AREAS\\GONE\\: no such directory\n"
            "OKFILE.TXT:3: AREAS\\GONE\\DEEPER\\: no such directory\n"
            "OKFILE.TXT:4: AREAS\\README.TXT\\: a file, not a directory\n"
            "OKFILE.TXT:5: AREAS\\README.TXT\\X\\: a file, not a directory\n"
            "OKFILE.TXT:6: LOOP\\: a symbolic link loop or a name too long\n"
            "OKFILE.TXT:7: D:\\FILES\\: drive declared absent\n"
            "OKFILE.TXT:8: \\: nothing to test: an empty line or a root\n"
            "OKFILE.TXT:9: \\: nothing to test: an empty line or a root\n"
            "OKFILE.TXT:10: C:\\: nothing to test: an empty line or a root\n"
            "OKFILE.TXT:11: C:D:\\X\\: a second drive prefix\n"
            "OKFILE.TXT:12: 1:\\X\\: a prefix that names no drive\n"
            "OKFILE.TXT:14: \xC3\xA4REA\xE2\x98\xBA\\: no such directory\n"
            "OKFILE.TXT:15: AREAS\\" + std::string(300, 'N') + "\\: a symbolic link loop or a name too long\n"
            "OKFILE.TXT: 15 lines read, 2 kept, 13 dropped\n");
  EXPECT_EQ(r.run.host_fs.Contents(kListPath), Crlf({"AREAS\\NODELIST\\", "AREAS\\UTILS\\"}));
}

// The report is the last thing the run does: after the keyboard watch has
// stopped and the screen has been shown, just before the process ends.
TEST(Report, WrittenAfterTheTerminalIsGivenBack) {
  ReportRun r(Crlf({"areas\\gone"}));
  ASSERT_EQ(r.run.Run(), kExitNormal);
  const std::vector<std::string>& log = r.run.process.log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"watch stop", "end listener", "end 0"}));
}

TEST(Report, CountsOfAnEmptyListAndOfOneLine) {
  struct Case {
    std::string list;
    std::string report;
  };
  const Case cases[] = {
      {"", "OKFILE.TXT: 0 lines read, 0 kept, 0 dropped\n"},
      {Crlf({"areas\\utils"}), "OKFILE.TXT: 1 line read, 1 kept, 0 dropped\n"},
      {"areas\\gone", "OKFILE.TXT:1: AREAS\\GONE\\: no such directory\n"
                      "OKFILE.TXT: 1 line read, 0 kept, 1 dropped\n"},
  };
  for (const Case& c : cases) {
    ReportRun r(c.list);
    ASSERT_EQ(r.run.Run(), kExitNormal) << c.report;
    EXPECT_EQ(r.run.process.stderr_bytes(), c.report);
  }
}

TEST(Report, ADryRunSaysSo) {
  ReportRun r(Crlf({"areas\\utils", "areas\\gone"}), true);
  ASSERT_EQ(r.run.Run(), kExitNormal);
  EXPECT_EQ(r.run.process.stderr_bytes(),
            "OKFILE.TXT:2: AREAS\\GONE\\: no such directory\n"
            "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped; a dry run, nothing was changed\n");
  EXPECT_EQ(r.run.host_fs.Contents(kListPath), Crlf({"areas\\utils", "areas\\gone"}));
}

// After a fatal error the report holds the lines read before it, and says
// how the run stopped; the error's own report went to standard output as
// ever.
TEST(Report, AfterAFatalError) {
  const std::string longest(kTextMax + 1, 'a');
  struct Case {
    const char* name;
    std::function<void(ReportRun&)> setup;
    std::string report;
  };
  const Case cases[] = {
      {"no list", [](ReportRun& r) { r.run.host_fs.Remove(kListPath); },
       "OKFILE.TXT: 0 lines read, 0 kept, 0 dropped; stopped by error 53 (File not found) at "
       "0002:0001\n"},
      {"a line too long",
       [&](ReportRun& r) {
         r.run.host_fs.AddFile(kListPath, Crlf({"areas\\utils", "areas\\gone", longest}));
       },
       "OKFILE.TXT:2: AREAS\\GONE\\: no such directory\n"
       "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped; stopped by error 14 (Out of string space) "
       "at 0002:0004\n"},
      {"a drive not ready while the third line is probed",
       [](ReportRun& r) {
         r.run.host_fs.AddFile(kListPath, Crlf({"areas\\gone", "areas\\utils", "areas\\nodelist"}));
         r.run.host_faults.Inject({Op::kCanSearch, host_errno::kNoMedium, 1, kWork + "/areas/nodelist", true});
         r.run.host_faults.Inject({Op::kCanSearch, host_errno::kNoMedium, 1, kWork + "/AREAS/NODELIST", true});
       },
       "OKFILE.TXT:1: AREAS\\GONE\\: no such directory\n"
       "OKFILE.TXT: 3 lines read, 1 kept, 1 dropped; stopped by error 71 (Disk not ready) at "
       "0002:000B\n"},
      {"a list that cannot be replaced",
       [](ReportRun& r) {
         r.run.host_fs.AddFile(kListPath, Crlf({"areas\\gone", "areas\\utils"}), 0444);
       },
       "OKFILE.TXT:1: AREAS\\GONE\\: no such directory\n"
       "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped; stopped by error 75 (Path/File access "
       "error) at 0003:0001\n"},
  };
  for (const Case& c : cases) {
    ReportRun r(Crlf({}));
    r.run.display.SetConsole(StdHandle::kOutput, false);
    c.setup(r);
    EXPECT_EQ(r.run.Run(), kExitError) << c.name << r.run.display.stdout_bytes();
    EXPECT_EQ(r.run.process.stderr_bytes(), c.report) << c.name;
  }
}

// A break before any poll of the run: the report holds what was read and
// decided before it.
TEST(Report, AfterABreakAtEveryPoll) {
  const std::string list = Crlf({"areas\\utils", "areas\\gone"});
  for (int poll = 1;; ++poll) {
    ReportRun r(list);
    const int status = r.run.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll);
      MainFlow(m, r.run.process, r.run.settings);
    });
    if (status == kExitNormal) break;
    ASSERT_EQ(status, kExitBreak) << poll;
    const std::string& written = r.run.process.stderr_bytes();
    const Site site = r.run.machine->errors.site();
    if (site.part == part::kFlow) {
      // Before the list name was known there is no report at all.
      const bool named = site.step > site::kTestArgument.step;
      EXPECT_EQ(written.empty(), !named) << poll << ": '" << written << "'";
      if (!named) continue;
    }
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", site.part, site.step);
    EXPECT_NE(written.find(std::string("; stopped by a break at ") + address + "\n"),
              std::string::npos)
        << poll << ": " << written;
    // The second line is reported once its test has been made (the list
    // has two lines, so its drop line means both were read).
    const bool second_decided = written.find("OKFILE.TXT:2: AREAS\\GONE\\") == 0;
    EXPECT_EQ(written.find("2 lines read, 1 kept, 1 dropped") != std::string::npos, second_decided)
        << poll << ": " << written;
    ASSERT_LT(poll, 1000);
  }
}

// Without a list name (the usage screen, --help) there is nothing to
// report.
TEST(Report, NoneForTheUsageScreen) {
  for (const bool help : {false, true}) {
    ReportRun r(Crlf({"areas\\gone"}));
    r.run.process.SetCommandLine(help ? "okfile.txt" : "");
    r.run.settings.help = help;
    EXPECT_EQ(r.run.Run(), kExitNormal);
    EXPECT_EQ(r.run.process.stderr_bytes(), "") << help;
  }
}

// Puts a fault into the host as the process ends, then hands the end on:
// the fault hits the report's own write or close, nothing before it.
class FaultAtTheEnd final : public EndListener {
 public:
  FaultAtTheEnd(FaultInjectingHostFs& fs, const HostFault& fault, EndListener& next)
      : fs_(fs), fault_(fault), next_(next) {}
  int OnProcessEnd(int status) override {
    fs_.Inject(fault_);
    return next_.OnProcessEnd(status);
  }

 private:
  FaultInjectingHostFs& fs_;
  HostFault fault_;
  EndListener& next_;
};

// To a file: the report is there and nothing on standard error; a file
// that cannot be written at the end is named on standard error, and a run
// that had ended well ends with status 1 (the list was replaced all the
// same).
TEST(Report, ToAFileAndWhenTheFileCannotBeWritten) {
  struct Case {
    const char* name;
    std::optional<HostFault> fault;
    int status;
  };
  HostFault full(Op::kWrite, ENOSPC, 1, "", false);
  full.short_write = true;
  const Case cases[] = {
      {"written", std::nullopt, kExitNormal},
      {"a full disk", full, kExitError},
      {"a close that reports a lost write", HostFault(Op::kClose, EIO, 1), kExitError},
  };
  for (const Case& c : cases) {
    ReportRun r(Crlf({"areas\\gone", "areas\\utils"}));
    r.run.host_fs.AddDirectory("/var/log");
    std::string why;
    r.file = ReportFile::Open(r.run.host_log, "/var/log/veskaro.log", &why);
    ASSERT_NE(r.file, nullptr) << why;
    r.report = std::make_unique<Report>(r.run.machine->errors, r.run.process, r.file.get(),
                                        "/var/log/veskaro.log");
    r.run.settings.report = r.report.get();
    if (c.fault) {
      const HostFault fault = *c.fault;
      FaultAtTheEnd arm(r.run.host_faults, fault, *r.report);
      const int status = r.run.RunSteps([&](Machine& m) {
        MainFlow(m, r.run.process, r.run.settings);
        r.run.process.SetEndListener(&arm);
      });
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_EQ(r.run.process.stderr_bytes(),
                "veskaro: the report could not be written to '/var/log/veskaro.log': " +
                    std::string(std::strerror(fault.error)) + "\n")
          << c.name;
    } else {
      EXPECT_EQ(r.run.Run(), c.status) << c.name;
      EXPECT_EQ(r.run.process.stderr_bytes(), "") << c.name;
      EXPECT_EQ(r.run.host_fs.Contents("/var/log/veskaro.log"),
                "OKFILE.TXT:1: AREAS\\GONE\\: no such directory\n"
                "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped\n")
          << c.name;
    }
    EXPECT_EQ(r.run.host_fs.Contents(kListPath), Crlf({"AREAS\\UTILS\\"})) << c.name;
    EXPECT_EQ(r.run.host_fs.OpenDescriptors(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace veskaro
