// The real program under the host's limits, in tmux at 80x25: every
// descriptor limit from 3 to 12, address-space limits around what start-up
// needs, and the system calls that make the watcher's thread and pipe
// failing (strace). Every run ends (a run that has not ended by the
// deadline is a failure), with exit status 0 and the cleaned list, or
// with exit status 1 and the list byte for byte as it was; it never leaves
// a shorter list, and the terminal's modes are as before it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::DescribeScreen;
using testing::RunChild;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
const std::string kPrompt = "Hit any key to return to system";

using testing::kAddressSanitizer;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A list on drive D: whose directories are named as the entries spell
// them, so that each is found without a look through its directory, and
// one whose directory is missing.
struct Scene {
  Scene() {
    std::filesystem::create_directories(dir / "drive" / "KEEP" / "SUB");
    std::filesystem::create_directories(dir / "drive" / "AREA");
    dir.Write("orig.txt", original);
    dir.Write("okfile.txt", original);
  }

  TmuxOptions Options() const {
    TmuxOptions options;
    options.cwd = dir.path();
    options.env.emplace_back("VESKARO_DRIVE_D", (dir / "drive").string());
    return options;
  }

  TempDir dir;
  const std::string original = "D:\\KEEP\r\nd:\\area\r\nD:\\GONE\r\nD:\\KEEP\\SUB\\\r\n";
  const std::string cleaned = "D:\\KEEP\\\r\nD:\\AREA\\\r\nD:\\KEEP\\SUB\\\r\n";
};

// The one failure of the replacement that comes after the cleaned list has
// taken the list's name: the list's directory cannot be made durable (its
// descriptor cannot be opened, say). The report says so with error 25, at
// the address of the replacement.
const std::string kAfterTheRename =
    "Device fault in line No line number in module VESKARO  at address 0003:0001";

// What a run left, against the rule: status 0 and the cleaned list; status
// 1 with error 25 at the replacement and the cleaned list; any other status
// 1 and the list byte for byte as it was, the same file. `output` is what
// the run showed, `before` and `after` the list's inode. Empty when it holds.
std::string Broken(int status, const std::string& list, const Scene& scene, const std::string& output,
                   ino_t before, ino_t after) {
  const bool after_the_rename = output.find(kAfterTheRename) != std::string::npos;
  if (status == 0 && list == scene.cleaned) return "";
  if (status == 1 && after_the_rename && list == scene.cleaned) return "";
  if (status == 1 && !after_the_rename && list == scene.original && after == before) return "";
  std::string what = "status " + std::to_string(status) + (after_the_rename ? ", error 25" : "") +
                     " and ";
  if (list == scene.original) return what + (after == before ? "the old list" : "the old bytes in another file");
  if (list == scene.cleaned) return what + "the cleaned list";
  return what + "the list\n" + list;
}

// The messages of the fatal error reports in a run's output, in order.
std::vector<std::string> ReportedErrors(const std::string& output) {
  static const std::string kWhere = " in line No line number in module VESKARO  at address ";
  std::vector<std::string> messages;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(kWhere);
    if (at != std::string::npos) messages.push_back(line.substr(0, at));
  }
  return messages;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The sanitizers' runtime, in a program built with them, opens pipes and
// files of its own and stops the program when it cannot; under a descriptor
// limit or with strace failing those calls, it is the runtime that is tested.
constexpr char kSanitizerRuntime[] =
    "the sanitizers' runtime needs descriptors and pipes of its own, and stops the program without them";

TEST(LimitsEndToEnd, EveryDescriptorLimitFrom3To12) {
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerRuntime;
  struct Route {
    const char* name;
    const char* redirect;  // of standard output
  };
  // Standard output on the terminal, or redirected, when the terminal is
  // the controlling one and needs a descriptor of its own.
  const Route routes[] = {{"output on the terminal", ""}, {"output to a file", " > out.txt"}};
  for (const Route& route : routes) {
    for (int limit = 3; limit <= 12; ++limit) {
      const std::string name = std::string(route.name) + ", ulimit -n " + std::to_string(limit);
      Scene scene;
      const ino_t before = InodeOf(scene.dir / "okfile.txt");
      TmuxSession session({"sh", "-c",
                           "stty -g > before; (ulimit -n " + std::to_string(limit) +
                               "; exec \"$1\" okfile.txt)" + route.redirect +
                               "; echo $? > status; stty -g > after",
                           "sh", kBinary},
                          scene.Options());
      // A report on the terminal waits for a key.
      const bool ended = WaitFor(
          [&] {
            if (session.ExitStatus()) return true;
            for (const std::string& row : session.Screen()) {
              if (row == kPrompt) session.SendText(" ");
            }
            return false;
          },
          10s);
      ASSERT_TRUE(ended) << name << ": the run did not end\n" << DescribeScreen(session.Screen());
      const std::string status_text = scene.dir.Read("status");
      ASSERT_FALSE(status_text.empty()) << name;
      const int status = std::stoi(status_text);
      const std::string list = scene.dir.Read("okfile.txt");
      if (status == 127 && limit == 3) {
        // The host's loader needs a descriptor to start any program that
        // loads libraries: the program never began.
        EXPECT_EQ(list, scene.original) << name;
      } else {
        std::string output = scene.dir.Read("out.txt");
        for (const std::string& row : session.Screen()) output += row + "\n";
        EXPECT_EQ(Broken(status, list, scene, output, before, InodeOf(scene.dir / "okfile.txt")), "")
            << name << DescribeScreen(session.Screen());
        // Whatever call the limit stopped, the report says so: error 67
        // (or 25, after the rename), never "File not found" for a list
        // that is there.
        for (const std::string& message : ReportedErrors(output)) {
          EXPECT_TRUE(message == "Too many files" || message == "Device fault")
              << name << ": reported \"" << message << "\"\n" << output;
        }

      }
      EXPECT_EQ(scene.dir.Read("after"), scene.dir.Read("before")) << name;
      EXPECT_TRUE(session.GetCursor().visible) << name;
    }
  }
}

// Without a terminal (as cron runs it) every descriptor limit that stops
// the run says "Too many files", whichever call it stops, with the list as
// it was: four leave none for the descriptor held beside the list, which
// was once "File not found" for a list that is there. Enough descriptors
// and the run ends normally.
TEST(LimitsEndToEnd, EveryDescriptorLimitWithoutATerminalIsError67) {
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerRuntime;
  bool ended_normally = false;
  for (int limit = 4; limit <= 16; ++limit) {
    const std::string name = "ulimit -n " + std::to_string(limit);
    Scene scene;
    const ino_t before = InodeOf(scene.dir / "okfile.txt");
    // setsid: no controlling terminal to open; the shell's own descriptors
    // beyond the three standard ones are closed before the limit.
    const testing::ChildResult r = RunChild(
        {"setsid", "-w", "sh", "-c",
         "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; "
         "ulimit -n \"$1\" && exec \"$2\" okfile.txt",
         "sh", std::to_string(limit), kBinary},
        ChildOptions{scene.dir.path(), {{"VESKARO_DRIVE_D", (scene.dir / "drive").string()}}});
    if (r.status == 0) {
      ended_normally = true;
      EXPECT_EQ(scene.dir.Read("okfile.txt"), scene.cleaned) << name;
      continue;
    }
    EXPECT_FALSE(ended_normally) << name << ": more descriptors than a run that ended normally\n" << r.out;
    EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
    EXPECT_EQ(ReportedErrors(r.out), std::vector<std::string>{"Too many files"}) << name << "\n" << r.out;
    if (limit == 4) {
      EXPECT_NE(r.out.find("at address 0002:0001"), std::string::npos) << name << "\n" << r.out;
    }
    EXPECT_EQ(scene.dir.Read("okfile.txt"), scene.original) << name;
    EXPECT_EQ(InodeOf(scene.dir / "okfile.txt"), before) << name;
  }
  EXPECT_TRUE(ended_normally) << "no limit up to 16 let the run end";
}

TEST(LimitsEndToEnd, AddressSpaceLimitsAroundWhatStartUpNeeds) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here";
  // In one shell: the least limit under which a run succeeds is found by
  // halving, then every limit from well below it to a little above it is
  // run in turn. Standard output goes to a file, where the report can be
  // read; the terminal is drawn on as the controlling one, and its keys
  // are read. Each run leaves a line: limit, status, what the list holds,
  // and whether the terminal's modes are as before.
  Scene scene;
  scene.dir.Write("cleaned.txt", scene.cleaned);
  const std::string script = R"sh(
before=$(stty -g)
run() {
  cp orig.txt okfile.txt
  timeout --foreground -k 2 20 sh -c 'ulimit -v "$1"; exec "$2" okfile.txt' sh "$1" "$BIN" \
    > "out.$1" 2> "err.$1" < /dev/null
  s=$?
  if cmp -s okfile.txt orig.txt; then l=old; elif cmp -s okfile.txt cleaned.txt; then l=cleaned; else l=other; fi
  if [ "$(stty -g)" = "$before" ]; then t=same; else t=changed; fi
  echo "$1 $s $l $t" >> results
  return $s
}
lo=1024; hi=1048576
run $hi || { echo failed > finished; exit; }
while [ $((hi - lo)) -gt 16 ]; do
  mid=$(((lo + hi) / 2))
  if run $mid; then hi=$mid; else lo=$mid; fi
done
echo "$hi" > least
v=$((hi - 1536))
while [ $v -le $((hi + 256)) ]; do run $v; v=$((v + 16)); done
echo done > finished
)sh";
  TmuxOptions options = scene.Options();
  options.env.emplace_back("BIN", kBinary);
  TmuxSession session({"sh", "-c", script}, options);
  ASSERT_TRUE(WaitFor([&] { return !scene.dir.Read("finished").empty(); }, 120s))
      << "the runs did not end\n"
      << DescribeScreen(session.Screen()) << scene.dir.Read("results");
  ASSERT_EQ(scene.dir.Read("finished"), "done\n") << "no limit let a run succeed";

  std::map<std::string, int> kinds;
  std::istringstream results(scene.dir.Read("results"));
  std::string line;
  while (std::getline(results, line)) {
    std::istringstream fields(line);
    std::string limit, list, modes;
    int status = -1;
    fields >> limit >> status >> list >> modes;
    const std::string what = "ulimit -v " + limit;
    const std::string out = scene.dir.Read("out." + limit);
    const std::string err = scene.dir.Read("err." + limit);
    EXPECT_EQ(modes, "same") << what << ": the terminal's modes were not given back";
    if (status == 0) {
      EXPECT_EQ(list, "cleaned") << what << ": status 0 with the " << list << " list";
      ++kinds["succeeded"];
    } else if (status == 1) {
      EXPECT_EQ(list, "old") << what << ": status 1 with the " << list << " list\n" << out << err;
      if (err == "veskaro: Out of memory\n") {
        ++kinds["refused to start"];
      } else if (out.find("Out of memory in line No line number") != std::string::npos) {
        ++kinds["reported error 7"];
      } else {
        ++kinds["reported another error"];
      }
    } else if (status == 127 && err.find("error while loading shared libraries") != std::string::npos) {
      // Too little for the host's loader: the program never began.
      EXPECT_EQ(list, "old") << what;
      ++kinds["not loaded"];
    } else {
      ADD_FAILURE() << what << ": status " << status << " (124 and above: it did not end, or was killed)\n"
                    << out << err;
    }
  }
  std::string tally;
  for (const auto& [kind, runs] : kinds) tally += " " + kind + " " + std::to_string(runs) + ";";
  std::string least = scene.dir.Read("least");
  if (!least.empty() && least.back() == '\n') least.pop_back();
  std::printf("ulimit -v: the least that succeeds %s KiB;%s\n", least.c_str(),
              tally.c_str());
  EXPECT_GT(kinds["refused to start"], 0);
  EXPECT_GT(kinds["reported error 7"], 0);
  EXPECT_GT(kinds["succeeded"], 0);
}

// strace ---------------------------------------------------------------------

bool StraceWorks() {
  static const bool works = testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  return works;
}

TEST(LimitsEndToEnd, AThreadOrPipeTheHostRefusesIsAStartUpRefusal) {
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerRuntime;
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* name;
    std::vector<std::string> inject;
    const char* redirect;  // of standard output
    std::string refusal;
  };
  // strace counts each call in each thread: the main thread makes both
  // threads, the display's flusher first when there is a terminal to draw
  // on.
  const Case cases[] = {
      {"no descriptor for the pipe", {"pipe2:error=EMFILE:when=1"}, "",
       "veskaro: the keyboard watcher's pipe: Too many open files"},
      {"no descriptor left on the system", {"pipe2:error=ENFILE:when=1"}, "",
       "veskaro: the keyboard watcher's pipe: Too many open files in system"},
      {"no memory for the display's thread", {"clone3:error=EAGAIN:when=1"}, "",
       "veskaro: Out of memory"},
      {"no memory for the watcher's thread", {"clone3:error=ENOMEM:when=2"}, "",
       "veskaro: Out of memory"},
      {"no memory for the display's thread, output redirected", {"clone3:error=EAGAIN:when=1"},
       " > out.txt", "veskaro: Out of memory"},
      {"a thread the older call cannot make either",
       {"clone3:error=ENOSYS", "clone:error=EAGAIN:when=1"}, "", "veskaro: Out of memory"},
      {"a thread not permitted", {"clone3:error=EPERM:when=2"}, "",
       "veskaro: the keyboard watcher: Operation not permitted"},
      {"no descriptor for the controlling terminal", {"openat:error=EMFILE:when=TTY"}, " > out.txt",
       "veskaro: /dev/tty: Too many open files"},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::string injections;
    for (std::string inject : c.inject) {
      const std::size_t tty = inject.find("TTY");
      if (tty != std::string::npos) {
        // The open of /dev/tty among the opens of a run that only logs
        // them; the program has one thread then. Without a controlling
        // terminal the open fails, but it is made all the same.
        TempDir logs;
        RunChild({"strace", "-qq", "-o", (logs / "log").string(), "-e", "trace=openat", kBinary,
                  "nosuch.txt"},
                 ChildOptions{scene.dir.path(), {}});
        std::istringstream log(logs.Read("log"));
        int n = 0;
        int found = 0;
        for (std::string call; std::getline(log, call);) {
          if (call.rfind("openat(", 0) != 0) continue;
          ++n;
          if (call.find("\"/dev/tty\"") != std::string::npos) {
            found = n;
            break;
          }
        }
        ASSERT_GT(found, 0) << c.name << ": no open of /dev/tty in\n" << logs.Read("log");
        inject.replace(tty, 3, std::to_string(found));
      }
      injections += " -e inject=" + inject;
    }
    TmuxSession session({"sh", "-c",
                         "stty -g > before; strace -f -qq -o /dev/null" + injections +
                             " \"$1\" okfile.txt" + c.redirect +
                             "; echo $? > status; stty -g > after",
                         "sh", kBinary},
                        scene.Options());
    ASSERT_TRUE(WaitFor([&] { return session.ExitStatus().has_value(); }, 10s))
        << c.name << DescribeScreen(session.Screen());
    EXPECT_EQ(scene.dir.Read("status"), "1\n") << c.name << DescribeScreen(session.Screen());
    // One line on standard error, nothing drawn, nothing touched.
    std::vector<std::string> expected(25);
    expected[0] = c.refusal;
    EXPECT_EQ(session.Screen(), expected) << c.name << DescribeScreen(session.Screen());
    EXPECT_EQ(scene.dir.Read("okfile.txt"), scene.original) << c.name;
    EXPECT_FALSE(std::filesystem::exists(scene.dir / "okfile.tmp")) << c.name;
    EXPECT_EQ(scene.dir.Read("after"), scene.dir.Read("before")) << c.name;
  }
}

TEST(LimitsEndToEnd, AWriteToTheWatchersPipeThatFailsLeavesNothingWaiting) {
  if (kAddressSanitizer) GTEST_SKIP() << kSanitizerRuntime;
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // The main thread's writes of a whole run in a terminal (the only route
  // with a watcher), as strace logs them with their descriptors: those to
  // the pipe are the watcher's wake-ups (the one that ends it among them,
  // after the list has been replaced). Each fails in turn, in each way a
  // write can.
  Scene scene;
  TempDir logs;
  const std::string log_path = (logs / "log").string();
  auto run = [&](const std::string& strace_options) {
    scene.dir.Write("okfile.txt", scene.original);
    std::filesystem::remove(scene.dir / "status");
    TmuxSession session({"sh", "-c",
                         "timeout -k 2 10 strace -f -qq " + strace_options +
                             " \"$1\" okfile.txt; echo $? > status",
                         "sh", kBinary},
                        scene.Options());
    WaitFor([&] { return session.ExitStatus().has_value(); }, 15s);
    return scene.dir.Read("status");
  };
  ASSERT_EQ(run("-y -o " + log_path + " -e trace=write"), "0\n");
  std::vector<int> pipe_writes;  // their numbers among the main thread's writes
  {
    std::istringstream log(logs.Read("log"));
    std::string main_thread;
    int n = 0;
    for (std::string line; std::getline(log, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      if (main_thread.empty()) main_thread = pid;
      if (pid != main_thread || line.find(" write(") == std::string::npos) continue;
      ++n;
      if (line.find("<pipe:[") != std::string::npos) pipe_writes.push_back(n);
    }
  }
  ASSERT_FALSE(pipe_writes.empty()) << logs.Read("log");
  for (int n : pipe_writes) {
    for (const char* error : {"EBADF", "EPIPE", "EAGAIN", "ENOSPC", "EIO"}) {
      const std::string what = "write " + std::to_string(n) + " fails with " + error;
      const std::string status = run("-o /dev/null -e inject=write:error=" + std::string(error) +
                                     ":when=" + std::to_string(n));
      EXPECT_EQ(status, "0\n") << what << (status != "0\n" && status != "1\n" ? ": it did not end" : "");
      EXPECT_EQ(scene.dir.Read("okfile.txt"), scene.cleaned) << what;
    }
  }
}

}  // namespace
}  // namespace veskaro
