// The list filter as a user sees it in a terminal (tmux at 80x25): row 8
// while a probe is under way, an entry too long for row 8, and the break key
// between two entries. Each probe of the run is held at the probe gate until
// the test has looked at the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/probe_gate_client.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;
using testing::DescribeScreen;
using testing::ProbeGateClient;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
const std::string kPrompt = "Hit any key to return to system";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A run over `lines` (each naming a directory relative to the working
// directory, made beforehand when `make` says so) with every probe held.
class HeldFilterRun {
 public:
  struct Line {
    std::string text;
    bool make = false;   // a directory by this name (in small letters) exists
  };

  explicit HeldFilterRun(const std::vector<Line>& lines) : gate_(dir_ / "gate.sock") {
    std::vector<std::string> texts;
    for (const Line& line : lines) {
      texts.push_back(line.text);
      if (!line.make) continue;
      std::string host = line.text;
      for (char& c : host) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::filesystem::create_directories(dir_ / host);
    }
    list_ = Crlf(texts);
    dir_.Write("okfile.txt", list_);
    TmuxOptions options;
    options.cwd = dir_.path();
    options.Set("VESKARO_TEST_PROBE_GATE", gate_.path().string());
    session_.emplace(std::vector<std::string>{kBinary, "okfile.txt"}, options);
  }

  TempDir& dir() { return dir_; }
  ProbeGateClient& gate() { return gate_; }
  TmuxSession& session() { return *session_; }
  const std::string& list() const { return list_; }

  // Waits until rows 8 and 9 (from 1) are `row8` and `row9`.
  bool WaitForRows(const std::string& row8, const std::string& row9) {
    return session_->WaitForScreen([&](const std::vector<std::string>& screen) {
      return screen[7] == row8 && screen[8] == row9;
    });
  }

 private:
  TempDir dir_;
  ProbeGateClient gate_;
  std::string list_;
  std::optional<TmuxSession> session_;
};

TEST(FilterEndToEnd, Row8ShowsEachEntryWhileItsProbeRuns) {
  ASSERT_TRUE(TmuxSession::Available());
  // 62 bytes: with its final backslash the entry does not fit behind
  // "Processing... " on row 8 (columns 19 to 80 hold 62).
  const std::string long_line = "areas\\" + std::string(62 - 6, 'l');
  const std::string fitting_line = "areas\\" + std::string(61 - 6, 'f');
  std::string long_entry = long_line + "\\";
  std::string fitting_entry = fitting_line + "\\";
  for (std::string* entry : {&long_entry, &fitting_entry}) {
    for (char& c : *entry) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  HeldFilterRun run({{"areas\\utils", true},
                     {fitting_line, true},
                     {long_line, true},
                     {"areas\\Gone", false},
                     {"areas\\nodelist", true}});

  struct Held {
    std::string row8;
    std::string row9;
  };
  const Held held[] = {
      {"    Processing... AREAS\\UTILS\\", ""},
      {"    Processing... " + fitting_entry, ""},
      {"    Processing...", long_entry},
      // Row 8 is cleared from column 5 for each later entry; row 9 is not.
      {"    Processing... AREAS\\GONE\\", long_entry},
      {"    Processing... AREAS\\NODELIST\\", long_entry},
  };
  for (const Held& h : held) {
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << "no probe for \"" << h.row8 << "\"\n"
                                           << DescribeScreen(run.session().Screen());
    EXPECT_TRUE(run.WaitForRows(h.row8, h.row9))
        << "while the probe is held, expected row 8 \"" << h.row8 << "\" and row 9 \"" << h.row9
        << "\"\n"
        << DescribeScreen(run.session().Screen());
    run.gate().Release();
  }
  EXPECT_EQ(run.session().WaitForExit(), 0) << DescribeScreen(run.session().Screen());
}

TEST(FilterEndToEnd, BreakBetweenEntriesKeepsWhatWasWrittenAndTheList) {
  ASSERT_TRUE(TmuxSession::Available());
  HeldFilterRun run({{"one", true},
                     {"gone", false},
                     {"two", true},
                     {"three", true},
                     {"four", true},
                     {"five", true}});
  const std::vector<std::string> kept = {"ONE\\", "TWO\\", "THREE\\", "FOUR\\", "FIVE\\"};

  // Let the first three probes through; the break key comes while the
  // fourth ("three") is under way.
  for (int probe = 1; probe <= 3; ++probe) {
    ASSERT_TRUE(run.gate().AwaitHeld(10s)) << "probe " << probe << "\n"
                                           << DescribeScreen(run.session().Screen());
    run.gate().Release();
  }
  ASSERT_TRUE(run.gate().AwaitHeld(10s)) << DescribeScreen(run.session().Screen());
  ASSERT_TRUE(run.WaitForRows("    Processing... THREE\\", ""))
      << DescribeScreen(run.session().Screen());
  run.session().SendKey("C-\\");
  // The key reaches the program through tmux and the terminal on their own
  // time, slower on a loaded machine; the run, held at the probe, cannot
  // pass its next check meanwhile.
  std::this_thread::sleep_for(300ms);
  run.gate().Release();

  // The break is taken at the first poll after the key reaches the
  // program; should the key come late, let the probes that come first go.
  const bool stopped = run.session().WaitForScreen([&](const std::vector<std::string>& screen) {
    for (const std::string& row : screen) {
      if (row == kPrompt) return true;
    }
    if (run.gate().AwaitHeld(10ms)) run.gate().Release();
    return false;
  });
  ASSERT_TRUE(stopped) << DescribeScreen(run.session().Screen());
  // "*Break*" is written at the console's cursor: on the row below the
  // entry when the key is taken while the entry's probe or write is under
  // way, over row 8 from column 5 when it comes late and is taken at the
  // next entry's move to row 8 or its clearing.
  const std::vector<std::string> screen = run.session().Screen();
  EXPECT_TRUE(screen[8] == "*Break*" || screen[7].starts_with("    *Break*")) << DescribeScreen(screen);
  run.session().SendText(" ");
  EXPECT_EQ(run.session().WaitForExit(), 130) << DescribeScreen(run.session().Screen());

  // okfile.tmp was closed by the stop: every entry written before it is on
  // disk, as whole lines, in order; the entry under way at the key and
  // those after it, if any, are not there.
  const std::string okfile = run.dir().Read("okfile.tmp");
  std::string expected;
  std::size_t lines = 0;
  for (const std::string& entry : kept) {
    if (okfile.size() <= expected.size()) break;
    expected += entry + "\r\n";
    ++lines;
  }
  EXPECT_EQ(okfile, expected) << "okfile.tmp is not the kept entries so far";
  EXPECT_GE(lines, 2u) << "entries kept before the break are missing: \"" << okfile << "\"";
  EXPECT_LT(lines, kept.size()) << "the run did not stop before its end";
  EXPECT_EQ(run.dir().Read("okfile.txt"), run.list()) << "the list was changed";
}

}  // namespace
}  // namespace veskaro
