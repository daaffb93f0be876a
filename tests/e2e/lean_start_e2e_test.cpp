// What the real program makes before it needs it, on the real file
// system, seen in strace's log of it: a list shorter than the mark makes
// no change notices at all (no mount table read, no inotify or fanotify
// instance, no ring, no mark or watch, no thread and no process for their
// tear-down); one at the mark or above makes them once, after the list is
// open. A list that grows while it is read makes them once enough of it is
// read; one replaced while it is read is judged by what is read of it. The
// answers are the same either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/start.h"
#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::ProbeGateClient;
using testing::RunChild;
using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr char kGated[] = VESKARO_GATED_BINARY;

bool StraceWorks() {
  static const bool works = testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  return works;
}

// A list of exactly `bytes` bytes, 12 or more (CR LF lines): the three
// areas of the tree first, as far as they fit, then lines that name no
// directory.
std::string ListOf(std::size_t bytes) {
  std::string list;
  for (const char* line : {"D:\\AREAS\\NODELIST\r\n", "D:\\AREAS\\UTILS\r\n", "D:\\AREAS\\FIDONEWS\r\n"}) {
    if (list.size() + std::string(line).size() + 16 <= bytes) list += line;
  }
  for (int i = 0;; ++i) {
    const std::string gone = "D:\\AREAS\\GONE" + std::to_string(i) + "\r\n";
    if (list.size() + gone.size() + 12 > bytes) break;
    list += gone;
  }
  // The rest, 12 bytes or more, in one line that names nothing either.
  if (list.size() < bytes) list += "D:\\AREAS\\G" + std::string(bytes - list.size() - 12, 'X') + "\r\n";
  return list;
}

// The cleaned list veskaro must leave of `list`.
std::string CleanedOf(const std::string& list) {
  std::string cleaned;
  for (const char* area : {"NODELIST", "UTILS", "FIDONEWS"}) {
    const std::string line = std::string("D:\\AREAS\\") + area;
    if (list.find(line + "\r\n") != std::string::npos) cleaned += line + "\\\r\n";
  }
  return cleaned;
}

// What strace's log of a run shows of the notices.
struct Seen {
  int made = 0;            // inotify and fanotify instances, rings, mount tables opened
  int marks = 0;           // marks and watches added
  int clones = 0;          // threads and processes made
  bool before_list = false;   // anything of the notices before the list was opened
  std::string first;       // the first call of the notices, for a failure message
};

Seen Read(const std::string& log) {
  Seen seen;
  bool list_open = false;
  std::istringstream lines(testing::ReadFileBytes(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("okfile.txt\", O_RDONLY") != std::string::npos && line.find("= -1") == std::string::npos) {
      list_open = true;
    }
    const bool made = line.find("inotify_init1(") != std::string::npos ||
                      line.find("fanotify_init(") != std::string::npos ||
                      line.find("io_uring_setup(") != std::string::npos ||
                      line.find("/proc/self/mountinfo") != std::string::npos;
    if (made) {
      ++seen.made;
      if (seen.first.empty()) seen.first = line;
      seen.before_list |= !list_open;
    }
    seen.marks += line.find("fanotify_mark(") != std::string::npos && line.find("FAN_MARK_ADD") != std::string::npos;
    seen.marks += line.find("inotify_add_watch(") != std::string::npos;
    seen.clones += line.find("clone(") != std::string::npos || line.find("clone3(") != std::string::npos;
  }
  return seen;
}

class LeanStart : public ::testing::Test {
 protected:
  LeanStart() {
    for (const char* area : {"nodelist", "utils", "fidonews"}) fs::create_directories(dir / "d/areas" / area);
    env.emplace_back("VESKARO_DRIVE_D", (dir / "d").string());
  }

  ChildResult Traced(const char* binary, const std::string& log,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& more = {}) const {
    auto with = env;
    with.insert(with.end(), more.begin(), more.end());
    return RunChild({"strace", "-f", "-qq", "-o", log, binary, "okfile.txt"}, ChildOptions{dir.path(), with});
  }

  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// At the boundary: a byte short of the mark makes nothing of the notices,
// the mark itself makes them; nothing of them is made before the list is
// opened; the list is cleaned alike.
TEST_F(LeanStart, TheListsSizeDecidesWhetherTheNoticesAreMade) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  const struct {
    const char* name;
    std::size_t bytes;
    bool made;
  } cases[] = {
      {"an empty list", 0, false},
      {"one line", ListOf(64).size(), false},
      {"a byte short of the mark", kNoticesFromListBytes - 1, false},
      {"at the mark", kNoticesFromListBytes, true},
      {"a byte above", kNoticesFromListBytes + 1, true},
      {"long", 8 * kNoticesFromListBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = c.bytes == 0 ? std::string() : ListOf(c.bytes);
    ASSERT_EQ(list.size(), c.bytes);
    dir.Write("okfile.txt", list);
    const TempDir logs;
    const std::string log = (logs / "log").string();
    const ChildResult r = Traced(kBinary, log);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("okfile.txt"), CleanedOf(list));
    const Seen seen = Read(log);
    EXPECT_FALSE(seen.before_list) << seen.first;
    if (c.made) {
      // inotify, fanotify, the ring and the mount table, each once.
      EXPECT_GE(seen.made, 2) << "made at most " << seen.made;
      EXPECT_LE(seen.made, 4);
      EXPECT_GT(seen.marks, 0);
    } else {
      EXPECT_EQ(seen.made, 0) << seen.first;
      EXPECT_EQ(seen.marks, 0);
      EXPECT_EQ(seen.clones, 0) << "a thread or a process made for a short list";
    }
  }
}

// A list changed by another process while the program reads it, at its
// first probe: the notices are made as what is read of it says (the size
// when it was opened, or the bytes read since), and the run ends as it
// ends when they are never made: the same status, the same list and the
// same okfile.tmp left.
TEST_F(LeanStart, AListThatGrowsOrIsReplacedWhileReadIsJudgedByWhatIsRead) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  const std::string short_list = ListOf(kNoticesFromListBytes / 4);
  const std::string long_list = ListOf(2 * kNoticesFromListBytes);
  enum class Change { kGrows, kReplacedByALongOne, kReplacedByAShortOne };
  const struct {
    const char* name;
    Change change;
    bool made;
  } cases[] = {
      {"a short list that grows past the mark", Change::kGrows, true},
      {"a short list replaced by a long one", Change::kReplacedByALongOne, false},
      {"a long list replaced by a short one", Change::kReplacedByAShortOne, true},
  };
  struct Outcome {
    int status = -1;
    std::string list;
    std::optional<std::string> tmp;
    Seen seen;
  };
  const auto run = [&](const auto& c, bool never) {
    dir.Write("okfile.txt", c.change == Change::kReplacedByAShortOne ? long_list : short_list);
    fs::remove(dir / "okfile.tmp");
    const TempDir logs;
    const std::string log = (logs / "log").string();
    ProbeGateClient gate(logs / "gate.sock");
    std::atomic<bool> done{false};
    ChildResult r;
    std::thread child([&] {
      r = Traced(kGated, log,
                 {{"VESKARO_TEST_PROBE_GATE", gate.path().string()},
                  {"VESKARO_TEST_NOTICES_FROM", never ? std::string("1000000000000") : std::string("program")}});
      done = true;
    });
    const bool held = gate.AwaitHeld(std::chrono::seconds(20));
    if (held) {
      if (c.change == Change::kGrows) {
        std::ofstream(dir / "okfile.txt", std::ios::binary | std::ios::app) << long_list;
      } else {
        dir.Write("replacement", c.change == Change::kReplacedByALongOne ? long_list : short_list);
        fs::rename(dir / "replacement", dir / "okfile.txt");
      }
      gate.Release();
    }
    while (!done) {
      if (gate.AwaitHeld(std::chrono::milliseconds(50))) gate.Release();
    }
    child.join();
    Outcome o;
    EXPECT_TRUE(held) << "no probe came";
    o.status = r.status;
    o.list = dir.Read("okfile.txt");
    if (fs::exists(dir / "okfile.tmp")) o.tmp = dir.Read("okfile.tmp");
    o.seen = Read(log);
    return o;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome never = run(c, true);
    const Outcome got = run(c, false);
    EXPECT_EQ(never.seen.made, 0) << never.seen.first;
    EXPECT_EQ(got.seen.made > 0, c.made) << got.seen.first;
    EXPECT_FALSE(got.seen.before_list);
    EXPECT_EQ(got.status, never.status);
    EXPECT_EQ(got.list, never.list);
    EXPECT_EQ(got.tmp, never.tmp);
  }
}

}  // namespace
}  // namespace veskaro
