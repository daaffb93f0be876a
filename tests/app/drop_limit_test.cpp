// The drop limit (--max-drop) over the in-memory machine: the rounding of
// a percentage, and runs just under, at and over the limit, by count and by
// percentage, plain and dry: where a run over the limit stops, what it
// leaves on the disk and what its report says.
#include "app/drop_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/report.h"
#include "app/sites.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kListPath = kWork + "/okfile.txt";
const std::string kOkfilePath = kWork + "/okfile.tmp";

DropLimit Count(std::uint64_t n) { return DropLimit{true, false, n}; }
DropLimit Percent(std::uint64_t n) { return DropLimit{true, true, n}; }

TEST(DropLimit, APercentageOfTheLinesReadIsRoundedDown) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    DropLimit limit;
    std::uint64_t lines;
    std::uint64_t allowed;
  };
  const Case cases[] = {
      {Count(0), 10, 0},          {Count(7), 0, 7},           {Count(7), 1000, 7},
      {Count(kMax), 3, kMax},     {Percent(0), 1000, 0},      {Percent(5), 30, 1},
      {Percent(5), 19, 0},        {Percent(5), 20, 1},        {Percent(5), 39, 1},
      {Percent(5), 40, 2},        {Percent(1), 99, 0},        {Percent(1), 100, 1},
      {Percent(33), 3, 0},        {Percent(34), 3, 1},        {Percent(100), 0, 0},
      {Percent(100), 7, 7},       {Percent(100), kMax, kMax}, {Percent(50), kMax, kMax / 2},
      {Percent(99), kMax, kMax / 100 * 99 + kMax % 100 * 99 / 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.limit.Allowed(c.lines), c.allowed) << c.limit.Spelling() << " of " << c.lines;
    EXPECT_FALSE(c.limit.Exceeded(c.allowed, c.lines)) << c.limit.Spelling() << " of " << c.lines;
    if (c.allowed < kMax) {
      EXPECT_TRUE(c.limit.Exceeded(c.allowed + 1, c.lines))
          << c.limit.Spelling() << " of " << c.lines;
    }
  }
  EXPECT_FALSE(DropLimit{}.Exceeded(kMax, kMax)) << "no limit given: anything goes";
  EXPECT_EQ(Percent(5).Spelling(), "5%");
  EXPECT_EQ(Count(12).Spelling(), "12");
}

// A list of `kept` lines whose directories exist, then `dropped` lines
// whose directories do not, beside an okfile.tmp of an earlier run; a
// report to standard error.
struct LimitRun {
  LimitRun(int kept, int dropped, DropLimit limit, bool dry_run) {
    for (int i = 0; i < kept; ++i) {
      const std::string name = "areas\\k" + std::to_string(i);
      run.host_fs.AddDirectory(kWork + "/areas/k" + std::to_string(i));
      list += name + "\r\n";
      cleaned += "AREAS\\K" + std::to_string(i) + "\\\r\n";
    }
    for (int i = 0; i < dropped; ++i) list += "areas\\gone" + std::to_string(i) + "\r\n";
    run.host_fs.AddFile(kListPath, list);
    run.host_fs.AddFile(kOkfilePath, "from an earlier run\r\n");
    run.process.SetCommandLine("okfile.txt");
    run.display.SetConsole(StdHandle::kInput, false);
    report = std::make_unique<Report>(run.machine->errors, run.process, nullptr, "");
    run.settings.report = report.get();
    run.settings.max_drop = limit;
    run.settings.dry_run = dry_run;
  }

  // The report's last line, the counts.
  std::string CountsLine() const {
    std::string text = run.process.stderr_bytes();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }

  MemoryMachine run;
  std::unique_ptr<Report> report;
  std::string list;
  std::string cleaned;
};

TEST(DropLimit, UnderAtAndOverTheLimitByCountAndPercentage) {
  struct Case {
    const char* name;
    int kept;
    int dropped;
    std::optional<DropLimit> limit;
    bool stops;
    const char* allows = "";   // the report's "more than the ... allows" part
  };
  const Case cases[] = {
      {"no limit, every line dropped", 0, 4, std::nullopt, false},
      {"count: under", 8, 2, Count(3), false},
      {"count: at", 8, 2, Count(2), false},
      {"count: over", 8, 2, Count(1), true, "the 1 that --max-drop=1 allows"},
      {"count 0: no drop", 3, 0, Count(0), false},
      {"count 0: one drop", 3, 1, Count(0), true, "the 0 that --max-drop=0 allows"},
      {"count: every line, over", 0, 5, Count(4), true, "the 4 that --max-drop=4 allows"},
      {"percent: under", 8, 2, Percent(30), false},
      {"percent: at", 8, 2, Percent(20), false},
      {"percent: just over, rounded down", 8, 2, Percent(19), true,
       "the 1 that --max-drop=19% allows"},
      {"percent: 5% of 30 is 1, at", 29, 1, Percent(5), false},
      {"percent: 5% of 30 is 1, over", 28, 2, Percent(5), true, "the 1 that --max-drop=5% allows"},
      {"percent: 5% of 19 is 0", 18, 1, Percent(5), true, "the 0 that --max-drop=5% allows"},
      {"percent: 0% and no drop", 4, 0, Percent(0), false},
      {"percent: 100% and every line dropped", 0, 3, Percent(100), false},
      {"percent: an empty list", 0, 0, Percent(0), false},
  };
  for (const Case& c : cases) {
    for (const bool dry_run : {false, true}) {
      const std::string name = std::string(c.name) + (dry_run ? ", dry run" : "");
      LimitRun r(c.kept, c.dropped, c.limit.value_or(DropLimit{}), dry_run);
      const int status = r.run.Run();
      const std::string& out = r.run.display.stdout_bytes();
      const std::string counts_head = "OKFILE.TXT: " + std::to_string(c.kept + c.dropped) +
                                      (c.kept + c.dropped == 1 ? " line read, " : " lines read, ") +
                                      std::to_string(c.kept) + " kept, " +
                                      std::to_string(c.dropped);
      const std::string dry = dry_run ? "; a dry run, nothing was changed" : "";
      if (c.stops) {
        EXPECT_EQ(status, kExitError) << name;
        EXPECT_EQ(r.run.machine->errors.site(), site::replace::kDropLimit) << name;
        EXPECT_NE(out.find("\r\n" + ReportLine(77, site::replace::kDropLimit) + "\r\n"),
                  std::string::npos)
            << name << "\n" << out;
        EXPECT_EQ(r.run.host_fs.Contents(kListPath), r.list) << name << ": the list changed";
        // The filter closed okfile.tmp with the whole cleaned list; a dry
        // run never touched the old one.
        EXPECT_EQ(r.run.host_fs.Contents(kOkfilePath),
                  dry_run ? std::string("from an earlier run\r\n") : r.cleaned)
            << name;
        EXPECT_EQ(r.run.Row(4), "Working...  Please Wait...") << name << ": Done! shown";
        EXPECT_EQ(r.CountsLine(), counts_head + " would have been dropped, more than " +
                                      c.allows + dry +
                                      "; stopped by error 77 (Too many lines dropped) at 0003:0009")
            << name;
      } else {
        EXPECT_EQ(status, kExitNormal) << name << "\n" << out;
        EXPECT_EQ(r.run.Row(4), "Done!") << name;
        EXPECT_EQ(r.run.host_fs.Contents(kListPath), dry_run ? r.list : r.cleaned) << name;
        EXPECT_EQ(r.CountsLine(), counts_head + " dropped" + dry) << name;
      }
      EXPECT_EQ(r.run.host_fs.OpenDescriptors(), 0u) << name;
    }
  }
}

// The limit is a step of its own, polled only when a limit is given: a
// break there stops before the replacement at its address; without a
// limit no poll comes between the close and the replacement.
TEST(DropLimit, ItsStepIsPolledOnlyWithALimit) {
  bool met = false;
  for (int poll = 1; poll < 200 && !met; ++poll) {
    LimitRun r(2, 1, Count(5), false);
    const int status = r.run.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll);
      MainFlow(m, r.run.process, r.run.settings);
    });
    if (status == kExitNormal) break;
    if (r.run.machine->errors.site() != site::replace::kDropLimit) continue;
    met = true;
    EXPECT_EQ(status, kExitBreak);
    EXPECT_EQ(r.run.host_fs.Contents(kListPath), r.list);
    EXPECT_EQ(r.run.host_fs.Contents(kOkfilePath), r.cleaned);
    // The poll before it was the filter's close.
    LimitRun before(2, 1, Count(5), false);
    before.run.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll - 1);
      MainFlow(m, before.run.process, before.run.settings);
    });
    EXPECT_EQ(before.run.machine->errors.site(), site::filter::kClose);
    // Without a limit the poll after the close is the replacement's.
    LimitRun plain(2, 1, DropLimit{}, false);
    plain.run.RunSteps([&](Machine& m) {
      m.errors.ArmBreakAtPoll(poll);
      MainFlow(m, plain.run.process, plain.run.settings);
    });
    EXPECT_EQ(plain.run.machine->errors.site(), site::replace::kReplace);
  }
  EXPECT_TRUE(met) << "no break stopped at the drop limit's step";
}

}  // namespace
}  // namespace veskaro
