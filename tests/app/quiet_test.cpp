// A quiet run (--quiet) and the line a stop writes to standard error where
// standard output is not a terminal, over the in-memory machine: byte for
// byte what reaches standard output and standard error, on success, on a
// fatal error, on a break, and before the list's name is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/sites.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = MemoryHostFs::Op;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kListPath = kWork + "/okfile.txt";
const std::string kOkfilePath = kWork + "/okfile.tmp";
const std::string kList = "areas\\nodes\r\nareas\\gone\r\n";

// A list of one kept and one dropped line; standard output a file, as
// under cron, unless `terminal`.
void Arrange(MemoryMachine& run, bool quiet, bool terminal = false) {
  run.host_fs.AddDirectory(kWork + "/areas/nodes");
  run.host_fs.AddFile(kListPath, kList);
  run.process.SetCommandLine("okfile.txt");
  run.display.SetConsole(StdHandle::kOutput, terminal);
  run.display.SetConsole(StdHandle::kInput, terminal);
  run.settings.quiet = quiet;
  run.settings.stop_notice = !terminal;
}

std::string Report(ErrorNumber number, Site site) {
  return "\r\n" + ReportLine(number, site) + "\r\n";
}

TEST(Quiet, ASuccessfulRunWritesNothingAtAll) {
  for (const bool terminal : {false, true}) {
    for (const bool dry_run : {false, true}) {
      const std::string name = std::string(terminal ? "terminal" : "file") +
                               (dry_run ? ", dry run" : "");
      MemoryMachine run;
      Arrange(run, true, terminal);
      run.settings.dry_run = dry_run;
      run.settings.max_drop = DropLimit{true, false, 1};
      EXPECT_EQ(run.Run(), kExitNormal) << name;
      EXPECT_EQ(run.display.stdout_bytes(), "") << name;
      EXPECT_EQ(run.process.stderr_bytes(), "") << name;
      EXPECT_EQ(run.host_fs.Contents(kListPath), dry_run ? kList : "AREAS\\NODES\\\r\n") << name;
    }
  }
  // The same run without --quiet writes its screen to the file.
  MemoryMachine loud;
  Arrange(loud, false);
  EXPECT_EQ(loud.Run(), kExitNormal);
  EXPECT_NE(loud.display.stdout_bytes().find("Done!"), std::string::npos);
  EXPECT_EQ(loud.process.stderr_bytes(), "");
}

// A quiet run that fails writes the report and nothing else to standard
// output, then the one line to standard error.
TEST(Quiet, AFailureWritesTheReportAndTheLine) {
  struct Case {
    const char* name;
    std::function<void(MemoryMachine&)> setup;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"no list", [](MemoryMachine& r) { r.host_fs.Remove(kListPath); },
       Report(53, site::filter::kOpenList), "veskaro: OKFILE.TXT: File not found (error 53)\n"},
      {"over the drop limit",
       [](MemoryMachine& r) { r.settings.max_drop = DropLimit{true, false, 0}; },
       Report(77, site::replace::kDropLimit),
       "veskaro: OKFILE.TXT: Too many lines dropped (error 77)\n"},
      {"a break while the list is read",
       [](MemoryMachine& r) { r.machine->errors.ArmBreakAtPoll(20); }, "*Break*",
       "veskaro: OKFILE.TXT: stopped by a break\n"},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    Arrange(run, true);
    c.setup(run);
    const int status = run.Run();
    EXPECT_NE(status, kExitNormal) << c.name;
    EXPECT_EQ(run.display.stdout_bytes(), c.out) << c.name;
    EXPECT_EQ(run.process.stderr_bytes(), c.err) << c.name;
    EXPECT_EQ(run.host_fs.Contents(kListPath).value_or(""),
              std::string(c.name) == "no list" ? "" : kList)
        << c.name;
  }
}

// Standard output a terminal: no line on standard error, quiet or not;
// the report is where it always is.
TEST(StopNotice, NoneWhereStandardOutputIsATerminal) {
  for (const bool quiet : {false, true}) {
    MemoryMachine run;
    Arrange(run, quiet, true);
    run.host_fs.Remove(kListPath);
    run.process.Script("x");
    EXPECT_EQ(run.Run(), kExitError);
    EXPECT_EQ(run.process.stderr_bytes(), "") << quiet;
    EXPECT_EQ(run.Row(8), ReportLine(53, site::filter::kOpenList)) << quiet;
  }
}

// The line as each stop writes it: the list named once its name has been
// read and the usage screen ruled out, not before; shown as the report
// shows texts, so that no byte of a name can act on a terminal; a second
// report adds a second line. Without --quiet the screen's text comes first
// on standard output, and the report follows it.
TEST(StopNotice, NamesTheListOnceItIsKnown) {
  struct Case {
    const char* name;
    std::function<void(MemoryMachine&)> setup;
    int break_at_poll;   // 0: none
    std::string err;
    std::string command_line = "okfile.txt";
    Site site{};   // where it stops, when the case says
  };
  const Case cases[] = {
      {"a break at the first step", {}, 1, "veskaro: stopped by a break\n"},
      {"a break before the argument is tested", {}, 5, "veskaro: stopped by a break\n"},
      {"a break once the list is known", {}, 6, "veskaro: OKFILE.TXT: stopped by a break\n"},
      // Printer echo follows the screen, so here the screen is the display.
      {"printer echo before the list is known",
       [](MemoryMachine& r) {
         r.display.SetConsole(StdHandle::kOutput, true);
         r.display.FailPrinterOpen();
         r.process.Type(std::string(1, static_cast<char>(key::kEcho)));
       },
       0, "veskaro: Device unavailable (error 68)\n"},
      {"printer echo on the usage screen",
       [](MemoryMachine& r) {
         r.settings.help = true;
         r.display.SetConsole(StdHandle::kOutput, true);
         r.display.FailPrinterAfter(300);
         r.process.Type(std::string(1, static_cast<char>(key::kEcho)));
       },
       0, "veskaro: Device unavailable (error 68)\n", "okfile.txt", site::UsageRow(4)},
      {"no list", [](MemoryMachine& r) { r.host_fs.Remove(kListPath); }, 0,
       "veskaro: OKFILE.TXT: File not found (error 53)\n"},
      {"the name as typed, upper-cased", [](MemoryMachine& r) { r.host_fs.Remove(kListPath); }, 0,
       "veskaro: C:\\SRV\\FRONTDOOR\\OKFILE.TXT: File not found (error 53)\n",
       "  c:\\srv\\frontdoor\\okfile.txt"},
      {"a control byte in the name is shown, not sent", {}, 0,
       "veskaro: OK\xe2\x86\x90[2J.TXT: Bad file name (error 64)\n", "ok\x1b[2j.txt"},
      {"a line on a drive that is not mapped, then a full disk at the close",
       [](MemoryMachine& r) {
         r.host_fs.AddFile(kListPath, "areas\\nodes\r\nq:\\x\r\n");
         r.host_fs.Inject({Op::kWrite, ENOSPC});
       },
       0,
       "veskaro: OKFILE.TXT: Disk not ready (error 71)\n"
       "veskaro: OKFILE.TXT: Disk full (error 61)\n"},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      const std::string name = std::string(c.name) + (quiet ? ", quiet" : "");
      MemoryMachine run;
      Arrange(run, quiet);
      run.process.SetCommandLine(c.command_line);
      if (c.setup) c.setup(run);
      if (c.break_at_poll > 0) run.machine->errors.ArmBreakAtPoll(c.break_at_poll);
      const int status = run.Run();
      EXPECT_NE(status, kExitNormal) << name;
      EXPECT_EQ(run.process.stderr_bytes(), c.err) << name;
      if (c.site.part != 0) {
        EXPECT_EQ(run.machine->errors.site(), c.site) << name;
      }
      // Standard output was written out before the line.
      const std::vector<std::string>& log = run.process.log();
      EXPECT_NE(std::find(log.begin(), log.end(), "flush"), log.end()) << name;
    }
  }
}

}  // namespace
}  // namespace veskaro
