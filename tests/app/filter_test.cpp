// The list filter over the in-memory machine: which entries reach
// okfile.tmp and how, what row 8 shows, where BreakCheck polls, and how each
// failure stops the run.
#include "app/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sites.h"
#include "platform/host_errno.h"
#include "support/probe_gate.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kListPath = kWork + "/okfile.txt";
const std::string kOkfilePath = kWork + "/okfile.tmp";
constexpr char kListName[] = "OKFILE.TXT";

std::string Screen(const std::vector<std::string>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) text += std::to_string(i + 1) + ": " + rows[i] + "\n";
  return text;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A run of the filter alone, between start-up and the end of the program.
class FilterTest : public ::testing::Test {
 protected:
  FilterTest() {
    for (const char* dir : {"areas/nodelist", "areas/utils", "areas/fidonews", "\x84rea"}) {
      run.host_fs.AddDirectory(kWork + "/" + dir);
    }
    run.host_fs.AddDirectory("/srv/files");
    run.host_fs.AddFile(kWork + "/areas/readme.txt", "text");
  }

  void SetList(const std::string& bytes) { run.host_fs.AddFile(kListPath, bytes); }

  // Runs FilterList; `before` runs first, inside the run.
  int Filter(const std::function<void(Machine&)>& before = {}) {
    return run.RunSteps([&](Machine& m) {
      if (before) before(m);
      FilterList(m, kListName);
      open_after_filter = m.files.table().channels[1] != nullptr ||
                          m.files.table().channels[2] != nullptr;
    });
  }

  std::string Okfile() const { return run.host_fs.Contents(kOkfilePath).value_or("<none>"); }

  MemoryMachine run;
  bool open_after_filter = true;
};

TEST_F(FilterTest, KeepsTheEntriesWhoseDirectoriesExistInListOrder) {
  SetList(Crlf({
      "areas\\nodelist",     // small letters, no final backslash
      "AREAS\\Utils\\",      // mixed case, a final backslash already
      "areas\\gone",         // no such directory
      "areas\\readme.txt",   // a file
      "",                    // the entry "\": its probe path is empty
      "areas\\fidonews",
      "\\",                  // the root with one backslash: dropped
      "C:",                  // the root of C: as a drive prefix alone
      "C:\\",
      "\\\\",                // the root with a doubled final backslash: kept
      "C:\\\\",
      "areas\\utils",        // a duplicate stays a duplicate
      "c:\\srv\\files",      // absolute, with a drive prefix
      "\x84rea",             // bytes from 80h up are not upper-cased
      "1:\\srv\\files",      // a prefix that names no drive
  }));
  const std::string list_before = *run.host_fs.Contents(kListPath);
  ASSERT_EQ(Filter(), kExitNormal) << Screen(run.Rows());
  EXPECT_EQ(Okfile(), Crlf({
                          "AREAS\\NODELIST\\",
                          "AREAS\\UTILS\\",
                          "AREAS\\FIDONEWS\\",
                          "\\\\",
                          "C:\\\\",
                          "AREAS\\UTILS\\",
                          "C:\\SRV\\FILES\\",
                          "\x84REA\\",
                      }));
  EXPECT_EQ(run.host_fs.Contents(kListPath), list_before) << "the list was changed";
  EXPECT_FALSE(open_after_filter) << "a channel was still open when the filter returned";
}

// Long names that share their 8.3 shape: the list is the one named, and a
// missing directory is not taken for the one beside it.
TEST_F(FilterTest, LongNamesAreTheirWholeName) {
  run.host_fs.AddDirectory(kWork + "/fidonews-archive-2024");
  run.host_fs.AddFile(kWork + "/fidonet-2023/okfile.txt", Crlf({"areas\\utils"}));
  run.host_fs.AddFile(kWork + "/fidonet-2024/okfile.txt",
                      Crlf({"fidonews-archive-2024", "fidonews-archive-2025", "FIDONEWS.-AR"}));
  ASSERT_EQ(run.RunSteps([](Machine& m) { FilterList(m, "FIDONET-2024\\OKFILE.TXT"); }),
            kExitNormal)
      << Screen(run.Rows());
  EXPECT_EQ(Okfile(), Crlf({"FIDONEWS-ARCHIVE-2024\\", "FIDONEWS.-AR\\"}));
}

TEST_F(FilterTest, ReadsEveryLineEndAndWritesCrLf) {
  SetList("areas\\utils\rareas\\nodelist\nareas\\fidonews\r\nareas\\utils\x1a" "areas\\gone\r\n");
  ASSERT_EQ(Filter(), kExitNormal);
  EXPECT_EQ(Okfile(), Crlf({"AREAS\\UTILS\\", "AREAS\\NODELIST\\", "AREAS\\FIDONEWS\\",
                            "AREAS\\UTILS\\"}));
}

TEST_F(FilterTest, AnEmptyListWritesAnEmptyOkfileAndNothingOnRow8) {
  SetList("");
  run.host_fs.AddFile(kOkfilePath, "left from an earlier run\r\n");
  ASSERT_EQ(Filter(), kExitNormal);
  EXPECT_EQ(Okfile(), "");
  EXPECT_EQ(run.Row(8), "");
}

TEST_F(FilterTest, AnOkfileFromAnEarlierRunIsReplaced) {
  SetList(Crlf({"areas\\utils"}));
  run.host_fs.AddFile(kOkfilePath, Crlf({"OLD\\ONE\\", "OLD\\TWO\\", "OLD\\THREE\\"}));
  ASSERT_EQ(Filter(), kExitNormal);
  EXPECT_EQ(Okfile(), Crlf({"AREAS\\UTILS\\"}));
}

// Looks at row 8 whenever a probe is under way.
class RowWatcher final : public ProbeGate {
 public:
  explicit RowWatcher(const MemoryMachine& run) : run_(run) {}
  void Wait() override { seen.push_back(run_.RawRow(8) + "|" + run_.Row(9)); }
  std::vector<std::string> seen;

 private:
  const MemoryMachine& run_;
};

TEST_F(FilterTest, ShowsEachEntryOnRow8BeforeItIsTested) {
  const std::string fits(62 - 1, 'F');        // with its backslash, up to column 80
  const std::string too_long(63 - 1, 'L');    // with its backslash, 63 bytes
  SetList(Crlf({"areas\\nodelist", fits, too_long, "gone", "x"}));
  RowWatcher watcher(run);
  run.SetProbeGate(&watcher);
  ASSERT_EQ(Filter(), kExitNormal);

  auto row8 = [](const std::string& text) {
    return "    " + text + std::string(80 - 4 - text.size(), ' ');
  };
  const std::vector<std::string> expected = {
      row8("Processing... AREAS\\NODELIST\\") + "|",
      row8("Processing... " + fits + "\\") + "|",
      // Too long for the rest of row 8: it starts at column 1 of row 9.
      row8("Processing... ") + "|" + too_long + "\\",
      // Later entries clear row 8 from column 5 only; row 9 keeps its text.
      row8("Processing... GONE\\") + "|" + too_long + "\\",
      row8("Processing... X\\") + "|" + too_long + "\\",
  };
  EXPECT_EQ(watcher.seen, expected);
}

TEST_F(FilterTest, PollsBeforeEveryStepAndStopsThereOnABreak) {
  SetList(Crlf({"areas\\utils", "areas\\gone"}));
  const std::string list_before = *run.host_fs.Contents(kListPath);
  namespace s = site::filter;
  const std::vector<Site> one_kept = {s::kAtEnd, s::kReadLine, s::kUpperCase,
                                      s::kFinalBackslash, s::kProbePath, s::kLocate,
                                      s::kClearRow, s::kShowEntry, s::kProbe,
                                      s::kTestExists, s::kWriteEntry};
  std::vector<Site> polls = {s::kOpenList, s::kOpenOkfile};
  polls.insert(polls.end(), one_kept.begin(), one_kept.end());
  polls.insert(polls.end(), one_kept.begin(), one_kept.end() - 1);   // dropped: no write
  polls.push_back(s::kAtEnd);
  polls.push_back(s::kClose);

  auto hex = [](Site site) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", site.part, site.step);
    return std::string(text);
  };
  for (std::size_t n = 1; n <= polls.size(); ++n) {
    MemoryMachine one;
    one.host_fs.AddDirectory(kWork + "/areas/utils");
    one.host_fs.AddFile(kListPath, list_before);
    const int status = one.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(static_cast<int>(n));
      FilterList(m, kListName);
    });
    const std::string name = "break at poll " + std::to_string(n) + " (" + hex(polls[n - 1]) + ")";
    EXPECT_EQ(status, kExitBreak) << name;
    EXPECT_EQ(one.machine->errors.site(), polls[n - 1])
        << name << ", stopped at " << hex(one.machine->errors.site());
    EXPECT_EQ(one.host_fs.Contents(kListPath), list_before) << name;
    // okfile.tmp is made by the second open and holds the entry once its
    // write has run; the stop closes it either way.
    const std::optional<std::string> okfile = one.host_fs.Contents(kOkfilePath);
    if (n <= 2) {
      EXPECT_FALSE(okfile.has_value()) << name;
    } else {
      EXPECT_EQ(okfile, n <= 13 ? "" : "AREAS\\UTILS\\\r\n") << name;
    }
    EXPECT_EQ(one.host_fs.OpenDescriptors(), 0u) << name;
  }

  // One poll more than there are: the filter runs to its end.
  MemoryMachine all;
  all.host_fs.AddDirectory(kWork + "/areas/utils");
  all.host_fs.AddFile(kListPath, list_before);
  EXPECT_EQ(all.RunSteps([&](Machine& m) {
    m.errors.ArmBreakAtPoll(static_cast<int>(polls.size() + 1));
    FilterList(m, kListName);
  }), kExitNormal);
  EXPECT_EQ(all.host_fs.Contents(kOkfilePath), "AREAS\\UTILS\\\r\n");
}

TEST_F(FilterTest, EachFailureStopsTheRunAtItsStep) {
  const std::string longest(kTextMax, 'a');
  struct Case {
    const char* name;
    std::function<void(MemoryMachine&)> setup;
    ErrorNumber error;
    Site site;
    std::optional<std::string> okfile;   // nullopt: not made
    const char* list_name = kListName;
  };
  namespace s = site::filter;
  const Case cases[] = {
      {"no list", [](MemoryMachine&) {}, 53, s::kOpenList, std::nullopt},
      {"the list is okfile.tmp",
       [](MemoryMachine& r) { r.host_fs.AddFile(kOkfilePath, Crlf({"areas\\utils"})); }, 55,
       s::kOpenOkfile, Crlf({"areas\\utils"}), "okfile.tmp"},
      {"a line of the longest length, to which no backslash can be added",
       [&](MemoryMachine& r) { r.host_fs.AddFile(kListPath, Crlf({"areas\\utils", longest})); },
       5, s::kFinalBackslash, Crlf({"AREAS\\UTILS\\"})},
      {"a line too long to hold",
       [&](MemoryMachine& r) {
         r.host_fs.AddFile(kListPath, Crlf({"areas\\utils", longest + "\\"}));
       },
       14, s::kReadLine, Crlf({"AREAS\\UTILS\\"})},
      {"a drive not ready during a probe",
       [](MemoryMachine& r) {
         r.host_fs.AddFile(kListPath, Crlf({"areas\\utils", "areas\\nodelist", "areas\\utils"}));
         r.host_faults.Inject({HostOp::kCanSearch, host_errno::kNoMedium, 1, kWork + "/areas/nodelist", true});
         r.host_faults.Inject({HostOp::kCanSearch, host_errno::kNoMedium, 1, kWork + "/AREAS/NODELIST", true});
       },
       71, s::kProbe, Crlf({"AREAS\\UTILS\\"})},
  };
  for (const Case& c : cases) {
    MemoryMachine one;
    one.host_fs.AddDirectory(kWork + "/areas/utils");
    one.host_fs.AddDirectory(kWork + "/areas/nodelist");
    c.setup(one);
    const std::optional<std::string> list_before = one.host_fs.Contents(kListPath);
    const int status = one.RunSteps([&](Machine& m) { FilterList(m, c.list_name); });
    EXPECT_EQ(status, kExitError) << c.name;
    const std::string report = ReportLine(c.error, c.site);
    EXPECT_NE(one.display.stdout_bytes().find(report), std::string::npos)
        << c.name << ": expected \"" << report << "\", standard output was \""
        << one.display.stdout_bytes() << "\"";
    EXPECT_EQ(one.host_fs.Contents(kListPath), list_before) << c.name;
    EXPECT_EQ(one.host_fs.Contents(kOkfilePath), c.okfile) << c.name;
    EXPECT_EQ(one.host_fs.OpenDescriptors(), 0u) << c.name;
  }
}

TEST_F(FilterTest, TheLongestEntryIsFormedAndProbed) {
  // 32766 bytes and the backslash make the longest text there is; one that
  // already ends in a backslash needs none.
  const std::string almost(kTextMax - 1, 'A');
  const std::string ends_in_backslash = std::string(kTextMax - 1, 'B') + "\\";
  SetList(Crlf({almost, ends_in_backslash, "areas\\utils"}));
  ASSERT_EQ(Filter(), kExitNormal) << run.display.stdout_bytes();
  EXPECT_EQ(Okfile(), Crlf({"AREAS\\UTILS\\"}));
}

}  // namespace
}  // namespace veskaro
