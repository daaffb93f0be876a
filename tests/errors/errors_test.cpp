// The errors service in whole runs over the in-memory platform: the report
// and the key wait as the screen and standard output show them, the end
// sequence and its exit statuses, BreakCheck and the keyboard watcher.
#include "services/errors/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/sites.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;

// Fixed text between an error's message and its address, with two spaces before "at". It is 54
// characters and the address 9, so a message of more than 17 characters makes a report wider than
// the 80 columns.
constexpr char kLocation[] = " in line No line number in module VESKARO  at address ";

// Entries are compared whole, so "wait" does not count "watch start" or "read key k".
int Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

bool Logged(const std::vector<std::string>& log, const std::string& entry) {
  return Count(log, entry) > 0;
}

std::string Joined(const std::vector<std::string>& log) {
  std::string all;
  for (const std::string& entry : log) all += entry + "; ";
  return all;
}

// A step that names its site and then fails the way a service does.
void FailAt(Machine& m, Site site, ErrorNumber number) {
  // RunError is given no address: the report names the site of the last BreakCheck, so this call
  // has to come first. It also acts on any request still pending, as a real step's check would.
  m.errors.BreakCheck(site);
  m.errors.RunError(number);
}

// From row 7, where the printed line left the cursor, the report's leading line end leads to row
// 8. Its closing line end and one more put the prompt on row 10, and the prompt's own line end
// leaves the cursor on row 11.
TEST(RunError, ReportOnTheConsoleThenKeyWaitOnTheNextRows) {
  MemoryMachine run;
  run.process.Script("k");
  const int status = run.RunSteps([](Machine& m) {
    m.errors.BreakCheck({1, 1});
    m.console.ScreenClear();
    m.console.ScreenLocate(6, 1);
    m.console.ScreenPrintLine("Opening... NOSUCH.TXT");
    FailAt(m, {0x0002, 0x001F}, 53);
  });
  EXPECT_EQ(status, kExitError);
  EXPECT_EQ(run.Row(6), "Opening... NOSUCH.TXT");
  EXPECT_EQ(run.Row(7), "");
  EXPECT_EQ(run.Row(8), std::string("File not found") + kLocation + "0002:001F");
  // 14 characters of message, 54 of location and 9 of address: the report fits in 80 columns and
  // does not wrap.
  EXPECT_EQ(run.Row(8).size(), 77u);
  EXPECT_EQ(run.Row(9), "");
  EXPECT_EQ(run.Row(10), "Hit any key to return to system");
  EXPECT_EQ(run.Row(11), "");
  EXPECT_EQ(run.CursorRow(), 11);
  EXPECT_EQ(run.CursorColumn(), 1);
  EXPECT_TRUE(run.CursorShown());
  // The prompt is on the screen before the keys typed ahead are dropped and
  // one key is read; the watcher goes after it.
  const std::vector<std::string>& log = run.process.log();
  // Position of the entry's first occurrence. An absent entry yields the log's size and so sorts
  // after all others; a missing "discard" or "read key k" therefore fails the comparison that has
  // it on the left.
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  EXPECT_LT(at("flush"), at("discard")) << Joined(log);
  EXPECT_LT(at("discard"), at("read key k")) << Joined(log);
  EXPECT_LT(at("read key k"), at("watch stop")) << Joined(log);
}

TEST(RunError, ReportBytesOnRedirectedStandardOutput) {
  struct Case {
    ErrorNumber number;
    Site site;
    const char* line;
  };
  // The last case has a number that is reported with the general text "Unprintable error".
  const Case cases[] = {
      {53, {0x0001, 0x000B}, "File not found"},
      {61, {0x0002, 0x0010}, "Disk full"},
      {5, {0x0003, 0x00A0}, "Illegal function call"},
      {1, {0x0004, 0x0000}, "Unprintable error"},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    // With standard output redirected the report arrives as plain bytes and no key is waited for,
    // so no key is scripted.
    run.display.SetConsole(StdHandle::kOutput, false);
    const int status = run.RunSteps([&](Machine& m) {
      m.errors.BreakCheck({1, 1});
      m.console.ScreenClear();
      m.console.ScreenPrintLine("abc");
      FailAt(m, c.site, c.number);
    });
    char address[16];
    // Both halves are four upper-case hex digits: part 3 and step 0xA0 give "0003:00A0", nine
    // characters and the terminating null in a buffer of 16.
    std::snprintf(address, sizeof address, "%04X:%04X", c.site.part, c.site.step);
    EXPECT_EQ(status, kExitError) << c.line;
    // The first line end belongs to "abc" and the second opens the report, which leaves an empty
    // line between them. Clearing the screen adds no bytes to redirected output.
    EXPECT_EQ(run.display.stdout_bytes(),
              std::string("abc\r\n\r\n") + c.line + kLocation + address + "\r\n")
        << c.line;
    EXPECT_FALSE(Logged(run.process.log(), "discard")) << c.line << ": key wait";
  }
}

TEST(RunError, NoKeyWaitUnlessBothStandardHandlesAreTheConsole) {
  struct Case {
    const char* name;
    bool stdin_console;
    bool stdout_console;
    bool key_wait;
  };
  const Case cases[] = {
      {"both console", true, true, true},
      {"input redirected", false, true, false},
      {"output redirected", true, false, false},
      {"both redirected", false, false, false},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kInput, c.stdin_console);
    run.display.SetConsole(StdHandle::kOutput, c.stdout_console);
    // A key is on hand in each case, so a log without "read key k" means that the wait was
    // skipped, not that there was nothing to read.
    run.process.Script("k");
    const int status = run.RunSteps([](Machine& m) {
      m.errors.BreakCheck({1, 1});
      m.console.ScreenClear();
      FailAt(m, {1, 2}, 53);
    });
    EXPECT_EQ(status, kExitError) << c.name;
    EXPECT_EQ(Logged(run.process.log(), "read key k"), c.key_wait) << c.name;
    const bool prompt = run.display.stdout_bytes().find("Hit any key") != std::string::npos;
    EXPECT_EQ(prompt, c.key_wait) << c.name;
    if (c.stdout_console) {
      // Standard input redirected: the report is still on the display.
      EXPECT_EQ(run.Row(2), std::string("File not found") + kLocation + "0001:0002") << c.name;
    }
  }
}

// The report starts on row 8 and its last 5 characters wrap onto row 9, which pushes the prompt
// from row 10 to row 11. The cursor is still counted as 8 plus three line ends, also 11, so it
// ends on the prompt's own row instead of below it.
TEST(RunError, LongReportWrapsButTheCursorAdvancesOneRowPerLineEnd) {
  MemoryMachine run;
  run.process.Script("k");
  run.RunSteps([](Machine& m) {
    m.errors.BreakCheck({1, 1});
    m.console.ScreenClear();
    m.console.ScreenLocate(6, 1);
    m.console.ScreenPrintLine("Opening... X");
    FailAt(m, {1, 11}, 75);
  });
  const std::string report = std::string("Path/File access error") + kLocation + "0001:000B";
  ASSERT_EQ(report.size(), 85u);
  EXPECT_EQ(run.Row(8), report.substr(0, 80));
  EXPECT_EQ(run.Row(9), report.substr(80));
  EXPECT_EQ(run.Row(10), "");
  EXPECT_EQ(run.Row(11), "Hit any key to return to system");
  EXPECT_EQ(run.CursorRow(), 11);
  EXPECT_EQ(run.CursorColumn(), 1);
}

// The failure comes in without a site, so the address is the one the preceding BreakCheck
// recorded. The leading line end is written even though nothing was printed before it.
TEST(RunError, DeviceFailureIsReportedAtTheStepThatMadeTheCall) {
  MemoryMachine run;
  run.display.SetConsole(StdHandle::kOutput, false);
  const int status = run.RunSteps([](Machine& m) {
    m.errors.BreakCheck({0x0002, 0x0033});
    m.errors.OnDeviceFailure(DeviceFailure::kNotReady, true);
  });
  EXPECT_EQ(status, kExitError);
  EXPECT_EQ(run.display.stdout_bytes(),
            std::string("\r\nDisk not ready") + kLocation + "0002:0033\r\n");
}

// The refusal goes to standard error alone. The log holds nothing but the end of the process,
// which shows that neither the keyboard watcher nor a key wait was started.
TEST(StartupChecks, TooLittleMemoryRefusesToStart) {
  MemoryMachine run;
  run.process.SetMemoryAvailable(false);
  EXPECT_EQ(run.Run(), kExitError);
  EXPECT_EQ(run.process.stderr_bytes(), "veskaro: Out of memory\n");
  EXPECT_EQ(run.display.stdout_bytes(), "");
  for (const std::string& call : run.display.calls()) {
    EXPECT_EQ(call, "Flush") << "the display was used before the refusal";
  }
  EXPECT_EQ(run.process.log(), std::vector<std::string>{"end 1"});
}

TEST(BreakCheck, WithNoRequestTheStepRuns) {
  MemoryMachine run;
  run.RunSteps([&run](Machine& m) {
    m.errors.BreakCheck({1, 1});
    EXPECT_TRUE(run.process.watching());
    // Both lists are copied before the loop, so that anything a later check adds shows up as a
    // difference.
    const std::vector<std::string> log = run.process.log();
    const std::vector<std::string> calls = run.display.calls();
    // Nothing is left pending after the first: the checks ask nothing of
    // the process or the display.
    for (int i = 0; i < 1000; ++i) m.errors.BreakCheck({1, 1});
    EXPECT_EQ(run.process.log(), log) << Joined(run.process.log());
    EXPECT_EQ(run.display.calls(), calls);
  });
  // The count covers the whole run: one start of the watcher serves all 1001 checks.
  EXPECT_EQ(Count(run.process.log(), "watch start"), 1) << Joined(run.process.log());
}

TEST(BreakCheck, BreakWritesBreakAndWaitsForAKey) {
  MemoryMachine run;
  // These keys are for the key wait, not for the steps: the break itself comes from
  // ArmBreakAtPoll.
  run.process.Script("\x1c\x13" "q");
  const int status = run.RunSteps([](Machine& m) {
    m.errors.BreakCheck({1, 1});
    m.console.ScreenClear();
    m.console.ScreenLocate(8, 5);
    m.console.ScreenPrintLine("Processing... C:\\FILES\\");
    // Armed for the first poll from here, which is the next BreakCheck. That check does not
    // return, so the line after it must not be reached.
    m.errors.ArmBreakAtPoll(1);
    m.errors.BreakCheck({2, 9});
    ADD_FAILURE() << "the step after the break ran";
  });
  EXPECT_EQ(status, kExitBreak);
  // The printed line left the cursor at the start of row 9 and "*Break*" is written right there.
  // Unlike an error report it opens with no line end, so no row stays empty above it or above the
  // prompt.
  EXPECT_EQ(run.Row(9), "*Break*");
  EXPECT_EQ(run.Row(10), "Hit any key to return to system");
  EXPECT_EQ(run.CursorRow(), 11);
  // Break and pause keys do not end the key wait; the ordinary key does.
  EXPECT_TRUE(Logged(run.process.log(), "read key q")) << Joined(run.process.log());
  // The check records its site before it acts on the request, so the site is that of the step that
  // was prevented, not of the last one that ran.
  EXPECT_EQ(run.machine->errors.site(), (Site{2, 9}));
}

// Both keys are in before the run starts, so one check finds both requests. No "wait" in the log
// means that the pause was dropped rather than served first, and the site shows that the break was
// taken at the clearing of the screen.
TEST(BreakCheck, PauseAndBreakTogetherTheBreakWins) {
  MemoryMachine run;
  run.process.Type("\x13\x1c");
  run.process.Script("k");
  EXPECT_EQ(run.Run(), kExitBreak);
  EXPECT_FALSE(Logged(run.process.log(), "wait")) << Joined(run.process.log());
  EXPECT_TRUE(Logged(run.process.log(), "read key k")) << Joined(run.process.log());
  EXPECT_EQ(run.machine->errors.site(), site::kClearScreen);
}

// The usage screen stands for a run that went to its end.
void ExpectUsageShown(const MemoryMachine& run, const std::string& what) {
  EXPECT_EQ(run.Row(4).substr(0, 8), "PURPOSE:") << what;
  EXPECT_EQ(run.Row(11), "             to search during file requests.") << what;
}

// Keys given to Type are there when the run starts and raise the pause; those given to Script are
// handed out once the run waits. The normal exit status matters for the break key and Ctrl+C:
// while paused they resume the run and do not end it.
TEST(BreakCheck, PausedRunStandsStillUntilAnOrdinaryKey) {
  struct Case {
    const char* name;
    const char* script;   // keys typed while paused
    int waits;            // how often the paused run waited for a key
  };
  const Case cases[] = {
      {"ordinary key resumes", "x", 1},
      {"Ctrl+Q resumes", "\x11", 1},
      {"Ctrl+C resumes", "\x03", 1},
      {"break key only resumes", "\x1c", 1},
      {"pause key again keeps the pause", "\x13" "x", 1},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.process.SetCommandLine("");
    run.process.Type("\x13");
    run.process.Script(c.script);
    std::vector<std::string> rows_while_paused;
    run.process.SetWaitHook([&] { rows_while_paused = run.Rows(); });
    const int status = run.Run();
    EXPECT_EQ(status, kExitNormal) << c.name;
    // This also guards the loop below, which would pass over an empty vector if the run had never
    // paused.
    EXPECT_EQ(Count(run.process.log(), "wait"), c.waits) << c.name << ": " << Joined(run.process.log());
    // Paused before the first step: nothing had been written yet.
    for (const std::string& row : rows_while_paused) EXPECT_EQ(row, "") << c.name;
    ExpectUsageShown(run, c.name);
  }
}

// The signal arrives from inside the pause, before anything was written, so "*Break*" stands on
// row 1. It is the entire output: no prompt follows and no line end.
TEST(BreakCheck, SignalStopsEvenAPausedRunWithoutAKeyWait) {
  MemoryMachine run;
  run.process.Type("\x13");
  run.process.SetWaitHook([&] { run.process.SendBreakSignal(); });
  EXPECT_EQ(run.Run(), kExitBreak);
  EXPECT_EQ(run.Row(1), "*Break*");
  for (const std::string& entry : run.process.log()) {
    // With 0 as its last position rfind can match only at the start, so it returns 0 exactly for
    // entries that begin with "read key", whichever key follows.
    EXPECT_NE(entry.rfind("read key", 0), 0u) << "key wait after a signal: " << Joined(run.process.log());
  }
  EXPECT_EQ(run.display.stdout_bytes(), "*Break*");
}

TEST(BreakCheck, CtrlCIsAnOrdinaryKey) {
  MemoryMachine run;
  run.process.Type("\x03\x03\x03");
  EXPECT_EQ(run.Run(), kExitNormal);
  ExpectUsageShown(run, "Ctrl+C typed");
}

TEST(BreakCheck, EchoKeySendsTheScreenTextToThePrinter) {
  MemoryMachine run;
  run.process.Type("\x10");
  EXPECT_EQ(run.Run(), kExitNormal);
  EXPECT_EQ(run.display.printer_bytes().substr(0, kBannerTitle.size()), kBannerTitle);
  // The echo is a lasting state, not a request for one line: it is still on after the run has
  // ended.
  EXPECT_TRUE(run.machine->console.state().printer_echo);
}

// The key itself causes no error. The printer is needed only when text is written, so the address
// is that of a later step, 0001:0002.
TEST(BreakCheck, EchoWithoutAPrinterStopsAtTheNextText) {
  MemoryMachine run;
  run.display.FailPrinterOpen();
  run.process.Type("\x10");
  run.process.Script("k");
  EXPECT_EQ(run.Run(), kExitError);
  // 81 characters: the report wraps onto row 3.
  const std::string report = std::string("Device unavailable") + kLocation + "0001:0002";
  // Row 2 takes 80 characters and row 3 the last digit of the address. The wrap moves the prompt
  // from row 4 to row 5.
  EXPECT_EQ(run.Row(2) + run.Row(3), report);
  EXPECT_EQ(run.Row(5), "Hit any key to return to system");
}

// Each key's rule, seen by what the request it raises does: a break ends
// the run at the next check, a pause there waits (or, while paused, ends
// the pause without the key scripted to end it), an echo sends what is
// shown afterwards to the printer.
TEST(KeyWatcher, RulesForEachKey) {
  // In the paused rows kPause stands for a change of the pause, that is, its end. A request of 0
  // means that the key leaves the run as it is, paused or not.
  struct Case {
    const char* name;
    bool paused;
    std::uint8_t key;
    bool passes_on;
    std::uint32_t request;   // what the key asks of the next check
  };
  const Case cases[] = {
      {"break key", false, 0x1C, false, request::kBreak},
      {"pause key", false, 0x13, false, request::kPause},
      {"echo key", false, 0x10, true, request::kEcho},
      {"Ctrl+C", false, 0x03, true, 0},
      {"letter", false, 'a', true, 0},
      {"Ctrl+Q", false, 0x11, true, 0},
      {"break key while paused", true, 0x1C, false, request::kPause},
      {"pause key while paused", true, 0x13, false, 0},
      {"echo key while paused", true, 0x10, true, request::kEcho},
      {"Ctrl+C while paused", true, 0x03, false, request::kPause},
      {"letter while paused", true, 'a', false, request::kPause},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    bool passes_on = false;
    run.process.Type(c.paused ? "\x13" : "");
    // Ends a pause the key asked for, or one the key did not end.
    run.process.Script("z");
    // No exit status the cases expect, so a run that never set it would fail the comparison.
    int status = -1;
    bool pause_changed = false;
    if (c.paused) {
      // In the wait hook the run is paused; the usage screen follows.
      bool checked = false;
      run.process.SetWaitHook([&] {
        // The key under test is pressed once, however often the hook is called.
        if (checked) return;
        checked = true;
        passes_on = run.machine->errors.OnKey(c.key);
      });
      status = run.Run();
      // "z" still unread means that the tested key ended the pause. With the pause key the run
      // stays paused and uses up "z", so 0 are left and nothing counts as changed.
      pause_changed = run.process.scripted_left() == 1;
    } else {
      status = run.RunSteps([&](Machine& m) {
        m.errors.BreakCheck({1, 1});
        passes_on = m.errors.OnKey(c.key);
        // OnKey only records the request; this second check acts on it. For the break key it does
        // not return, and "z" then answers the key wait.
        m.errors.BreakCheck({1, 2});
        // Gives the echo something to send: the printer's bytes stay empty unless text is written
        // after the request was taken up.
        m.console.ScreenPrintLine("after the check");
        m.errors.ProgramExit({StopKind::kNormalEnd, 0});
      });
      pause_changed = Logged(run.process.log(), "wait");
    }
    EXPECT_EQ(passes_on, c.passes_on) << c.name;
    EXPECT_EQ(status, c.request == request::kBreak ? kExitBreak : kExitNormal) << c.name;
    EXPECT_EQ(pause_changed, c.request == request::kPause) << c.name << ": " << Joined(run.process.log());
    EXPECT_EQ(!run.display.printer_bytes().empty(), c.request == request::kEcho) << c.name;
  }
}

}  // namespace
}  // namespace veskaro

namespace veskaro {
namespace {

// okfile.tmp open with a line in its buffer on a disk that has no room
// left: closing it fails with "Disk full".
void OpenOkfileOnAFullDisk(MemoryMachine& run, Machine& m) {
  m.files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  // The line has to be still in the channel's buffer when the capacity is set to what is stored
  // now. Closing must then write bytes for which there is no room.
  m.files.FileWriteLine(2, "C:\\FILES\\NODES\\");
  run.host_fs.SetCapacity(run.host_fs.BytesStored());
}

// The second report's leading line end gives the empty row 3, and the prompt follows after both
// reports, with one key wait for the two. No BreakCheck runs in between, so the address stays the
// same.
TEST(ProgramExit, CloseFailingAfterAReportGivesASecondReportWithTheSameAddress) {
  MemoryMachine run;
  run.process.Script("k");
  const int status = run.RunSteps([&](Machine& m) {
    m.errors.BreakCheck({1, 1});
    m.console.ScreenClear();
    OpenOkfileOnAFullDisk(run, m);
    FailAt(m, {0x0002, 0x0004}, 53);
  });
  EXPECT_EQ(status, kExitError);
  EXPECT_EQ(run.Row(2), std::string("File not found") + kLocation + "0002:0004");
  EXPECT_EQ(run.Row(3), "");
  EXPECT_EQ(run.Row(4), std::string("Disk full") + kLocation + "0002:0004");
  EXPECT_EQ(run.Row(5), "");
  EXPECT_EQ(run.Row(6), "Hit any key to return to system");
  EXPECT_EQ(run.Row(7), "");
  EXPECT_EQ(Count(run.process.log(), "discard"), 1) << Joined(run.process.log());
  EXPECT_EQ(Count(run.process.log(), "read key k"), 1) << Joined(run.process.log());
  // A channel whose close failed is dropped all the same, so it is not left to be closed again.
  EXPECT_EQ(run.machine->files.table().channels[2], nullptr) << "the failed channel is still open";
}

TEST(ProgramExit, CloseFailingAfterABreakReportsAtTheStepBeforeTheBreak) {
  MemoryMachine run;
  run.display.SetConsole(StdHandle::kOutput, false);
  const int status = run.RunSteps([&](Machine& m) {
    m.errors.BreakCheck({1, 1});
    OpenOkfileOnAFullDisk(run, m);
    m.errors.ArmBreakAtPoll(1);
    m.errors.BreakCheck({0x0002, 0x000D});
  });
  // The failed close outranks the break: the run ends with the error's status although "*Break*"
  // has already been written.
  EXPECT_EQ(status, kExitError);
  // The cursor stands behind "*Break*", so the report's leading line end merely finishes that row
  // and no empty line appears. The address is that of the check at which the break was taken.
  EXPECT_EQ(run.display.stdout_bytes(),
            std::string("*Break*\r\nDisk full") + kLocation + "0002:000D\r\n");
}

TEST(ProgramExit, CloseFailingAtTheNormalEndIsReportedAtTheEnd) {
  MemoryMachine run;
  run.display.SetConsole(StdHandle::kOutput, false);
  const int status = run.RunSteps([&](Machine& m) {
    m.errors.BreakCheck({1, 1});
    OpenOkfileOnAFullDisk(run, m);
  });
  EXPECT_EQ(status, kExitError);
  // The end sequence has a site of its own, 0007:0001, which replaces the {1, 1} of the last check
  // before the channel is closed.
  EXPECT_EQ(run.display.stdout_bytes(), std::string("\r\nDisk full") + kLocation + "0007:0001\r\n");
}

// The line is only buffered when the break comes, so its presence in the file, line end included,
// shows that the end sequence wrote the buffer out. The descriptor count shows that the file was
// closed as well.
TEST(ProgramExit, ClosesOpenChannelsWritingTheirBuffers) {
  MemoryMachine run;
  const int status = run.RunSteps([&](Machine& m) {
    m.errors.BreakCheck({1, 1});
    m.files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
    m.files.FileWriteLine(2, "C:\\A\\");
    m.errors.ArmBreakAtPoll(1);
    m.errors.BreakCheck({2, 13});
  });
  EXPECT_EQ(status, kExitBreak);
  EXPECT_EQ(run.host_fs.Contents(std::string(MemoryMachine::kWorkDir) + "/okfile.tmp"),
            "C:\\A\\\r\n");
  EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u);
}

}  // namespace
}  // namespace veskaro
