// The list replacement as the last step of a whole run over the in-memory
// platform: the status rows cleared in their order, "Done!", the list
// replaced only by it, and a break or a refusal leaving the list as it was.
#include "app/replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/filter.h"
#include "app/flow.h"
#include "app/sites.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;

const std::string kBanner = Banner();
const std::string kRule(71, '-');
const std::string kList = std::string(MemoryMachine::kWorkDir) + "/okfile.txt";
const std::string kTemp = std::string(MemoryMachine::kWorkDir) + "/okfile.tmp";
const std::string kOld = "areas\\nodes\r\nareas\\gone\r\n";
const std::string kNew = "AREAS\\NODES\\\r\n";

// A run over a list of one kept and one dropped line.
void Arrange(MemoryMachine& run) {
  run.host_fs.AddDirectory(std::string(MemoryMachine::kWorkDir) + "/areas/nodes");
  run.host_fs.AddFile(kList, kOld);
  run.process.SetCommandLine("okfile.txt");
}

// Runs the flow with a break before its `poll`-th poll; the exit status.
int RunWithBreakAt(MemoryMachine& run, int poll) {
  return run.RunSteps([&](Machine& m) {
    m.errors.ArmBreakAtPoll(poll);
    MainFlow(m, run.process);
  });
}

// How many polls come before the replacement's first, found by breaking
// at each in turn, so that the count follows the steps before it.
int PollsBeforeTheReplacement() {
  for (int poll = 1; poll < 1000; ++poll) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kInput, false);
    Arrange(run);
    RunWithBreakAt(run, poll);
    if (run.machine->errors.site() == site::replace::kReplace) return poll - 1;
  }
  ADD_FAILURE() << "the replacement never polled";
  return 0;
}

class ReplaceRun : public ::testing::Test {
 protected:
  ReplaceRun() { Arrange(run_); }
  MemoryMachine run_;
};

TEST_F(ReplaceRun, DoneOnRowFourAndTheListReplaced) {
  EXPECT_EQ(run_.Run(), 0);
  std::vector<std::string> expected = {kBanner, kRule, "", "Done!"};
  expected.resize(25);
  EXPECT_EQ(run_.Rows(), expected);
  EXPECT_EQ(run_.CursorRow(), 5);
  EXPECT_EQ(run_.CursorColumn(), 1);
  EXPECT_EQ(run_.host_fs.Contents(kList), kNew);
  EXPECT_FALSE(run_.host_fs.Exists(kTemp));
}

TEST(ReplaceBreak, RowsSixEightAndFourClearedInThatOrder) {
  const std::string w = "Working...  Please Wait...";
  const std::string o = "Opening... OKFILE.TXT";
  const std::string p = "    Processing... AREAS\\GONE\\";
  const std::string b = "*Break*";
  struct Case {
    int poll;
    Site site;
    std::vector<std::string> rows;   // rows 4 to 9
    bool replaced;
  } const cases[] = {
      {1, site::replace::kReplace, {w, "", o, "", p, b}, false},
      {2, site::replace::kLocateOpening, {w, "", o, "", p, b}, true},
      // "*Break*" goes where the cursor stands: a row located and not yet
      // cleared shows it over its old text.
      {3, site::replace::kClearOpening, {w, "", "*Break*... OKFILE.TXT", "", p, ""}, true},
      {4, site::replace::kLocateEntry, {w, "", b, "", p, ""}, true},
      {5, site::replace::kClearEntry, {w, "", "", "", "*Break*cessing... AREAS\\GONE\\", ""}, true},
      {6, site::replace::kLocateWorking, {w, "", "", "", b, ""}, true},
      {7, site::replace::kClearWorking, {"*Break*...  Please Wait...", "", "", "", "", ""}, true},
      {8, site::replace::kDone, {b, "", "", "", "", ""}, true},
  };
  const int before = PollsBeforeTheReplacement();
  for (const Case& c : cases) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kInput, false);
    Arrange(run);
    EXPECT_EQ(RunWithBreakAt(run, before + c.poll), 130) << c.poll;
    EXPECT_EQ(run.machine->errors.site(), c.site) << c.poll;
    const std::vector<std::string> all = run.Rows();
    const std::vector<std::string> rows(all.begin() + 3, all.begin() + 9);
    EXPECT_EQ(rows, c.rows) << c.poll;
    EXPECT_EQ(run.host_fs.Contents(kList), c.replaced ? kNew : kOld) << c.poll;
    // Before the replacement okfile.tmp holds the cleaned list; after it,
    // okfile.tmp is gone.
    EXPECT_EQ(run.host_fs.Contents(kTemp),
              c.replaced ? std::nullopt : std::optional<std::string>(kNew))
        << c.poll;
  }
}

TEST_F(ReplaceRun, RefusalIsReportedInsteadOfDone) {
  run_.display.SetConsole(StdHandle::kInput, false);
  run_.host_fs.SetPermissions(kList, 0444);
  EXPECT_EQ(run_.Run(), 1);
  EXPECT_EQ(run_.host_fs.Contents(kList), kOld);
  EXPECT_EQ(run_.host_fs.Contents(kTemp), kNew);
  EXPECT_EQ(run_.Row(4), "Working...  Please Wait...");
  const std::string report =
      "Path/File access error in line No line number in module VESKARO  at address 0003:0001";
  const std::string shown = run_.Row(10) + run_.Row(11);
  EXPECT_EQ(shown, report) << ::testing::PrintToString(run_.Rows());
}

// Between the list filter's close of the list and the replacement: the
// list is still locked, and a change that does not wait for the lock is
// found. What the user then sees is error 70 at the replacement, and the
// list as the other process left it.
TEST(ReplaceGap, TheListIsLockedAndComparedBetweenItsCloseAndItsReplacement) {
  struct Case {
    const char* name;
    std::function<void(MemoryHostFs&)> meanwhile;
    std::optional<std::string> left;   // the list afterwards; nullopt: replaced
  } const cases[] = {
      {"nothing happens", [](MemoryHostFs&) {}, std::nullopt},
      {"an editor that locks is refused, and so does not write",
       [](MemoryHostFs& fs) {
         int fd = -1;
         ASSERT_EQ(fs.Open(kList, host_open::kRead | host_open::kWrite, &fd), 0);
         EXPECT_EQ(fs.Lock(fd, HostLock::kExclusive), EWOULDBLOCK);
         EXPECT_EQ(fs.TestLock(fd), EWOULDBLOCK);
         fs.Close(fd);
       },
       std::nullopt},
      {"a line added without a lock",
       [](MemoryHostFs& fs) { fs.AddFile(kList, kOld + "areas\\new\r\n"); }, kOld + "areas\\new\r\n"},
      {"the list replaced by another file",
       [](MemoryHostFs& fs) {
         fs.AddFile(std::string(MemoryMachine::kWorkDir) + "/new", "areas\\other\r\n");
         ASSERT_EQ(fs.Rename(std::string(MemoryMachine::kWorkDir) + "/new", kList), 0);
       },
       std::string("areas\\other\r\n")},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.display.SetConsole(StdHandle::kInput, false);
    Arrange(run);
    const int status = run.RunSteps([&](Machine& m) {
      FilterList(m, "OKFILE.TXT");
      c.meanwhile(run.host_fs);
      ReplaceList(m, "OKFILE.TXT");
    });
    if (!c.left) {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_EQ(run.host_fs.Contents(kList), kNew) << c.name;
      EXPECT_EQ(run.Row(4), "Done!") << c.name;
    } else {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(run.host_fs.Contents(kList), c.left) << c.name;
      EXPECT_EQ(run.host_fs.Contents(kTemp), kNew) << c.name;
      EXPECT_NE(run.display.stdout_bytes().find(
                    "Permission denied in line No line number in module VESKARO  at address 0003:0001"),
                std::string::npos)
          << c.name;
    }
    EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << c.name;
  }
}

TEST(ReplaceRows, LongTextsKeepRowsSevenAndNine) {
  MemoryMachine run;
  const std::string dir = std::string(MemoryMachine::kWorkDir);
  // A 70-byte list name and a 63-byte entry.
  const std::string name = "lists\\" + std::string(8, 'l') + "\\" + std::string(8, 'l') + "\\" +
                           std::string(8, 'l') + "\\" + std::string(8, 'l') + "\\" +
                           std::string(8, 'l') + "\\" + std::string(8, 'l') + "\\okfile.txt";
  ASSERT_EQ(name.size(), 70u);
  std::string host = dir + "/lists";
  for (int i = 0; i < 6; ++i) host += "/" + std::string(8, 'l');
  run.host_fs.AddFile(host + "/okfile.txt", "");
  std::string entry = "areas";
  std::string area = dir + "/areas";
  while (entry.size() + 9 <= 62) {
    entry += "\\" + std::string(8, 'a');
    area += "/" + std::string(8, 'a');
  }
  entry += "\\" + std::string(62 - entry.size() - 1, 'a');
  area += "/" + std::string(entry.size() - entry.find_last_of('\\') - 1, 'a');
  ASSERT_EQ(entry.size() + 1, 63u);
  run.host_fs.AddDirectory(area);
  run.host_fs.AddFile(host + "/okfile.txt", entry + "\r\n");
  run.process.SetCommandLine(name);
  ASSERT_EQ(run.Run(), 0) << ::testing::PrintToString(run.Rows());
  std::string upper_name = name;
  std::string upper_entry = entry + "\\";
  for (std::string* s : {&upper_name, &upper_entry}) {
    for (char& ch : *s) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch ^ 0x20) : ch;
  }
  std::vector<std::string> expected = {kBanner, kRule, "", "Done!", "", "", upper_name, "",
                                       upper_entry};
  expected.resize(25);
  EXPECT_EQ(run.Rows(), expected);
  EXPECT_EQ(run.host_fs.Contents(host + "/okfile.txt"), upper_entry + "\r\n");
}

}  // namespace
}  // namespace veskaro
