// The directory probe of the real program on the real file system: host
// answers put into its system calls with strace (on the calls for one
// directory only, with -P), a descriptor limit, a directory that the user
// may not search, drive letters without a mapping and drives declared
// absent. Whatever the host cannot answer stops the run with the report and
// exit status 1 before the list is touched: the list keeps every byte. A
// call interrupted before it did anything is made again.
//
// The program keeps the directories it has read fresh by the kernel's
// change notices and then answers a probe from memory; where it cannot
// have them (deny_syscalls inotify_init1=ENOSYS, as on a host without
// inotify) it looks at the host for every line. Faults on the calls of the
// look-at-the-host path are put in with the notices off; the calls the
// notices make are failed with them on, and the answers must stay what a
// fresh look gives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/start.h"
#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr char kDeny[] = VESKARO_DENY_SYSCALLS;

// The program's host as one without inotify: no notices, every probe looked
// at on the host.
const std::vector<std::string> kWithoutNotices = {kDeny, "inotify_init1=ENOSYS", "--"};

using testing::Join;

constexpr bool kSanitized = testing::kAddressSanitizer || testing::kUndefinedSanitizer;
constexpr char kAtTheProbe[] = " in line No line number in module VESKARO  at address 0002:000B";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

bool StraceWorks() {
  static const bool works = testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  return works;
}

// Drive D: is d/ in a temporary directory, which is the working
// directory; its areas are in small letters, so that the upper-cased lines
// find them by reading d/ and d/areas, and then ask access() of each.
class ProbeOnHost : public ::testing::Test {
 protected:
  ProbeOnHost() {
    for (const char* area : {"nodelist", "utils", "fidonews"}) fs::create_directories(dir / "d/areas" / area);
    dir.Write("okfile.txt", kList);
    env.emplace_back("VESKARO_DRIVE_D", (dir / "d").string());
  }

  std::string Areas() const { return (dir / "d/areas").string(); }
  // Every call of the notices failing in turn (the test below), with the
  // notices made at the first probe, or made as the program makes them,
  // for a list long enough, once it is open (the lines past the fourth
  // name no directory).
  void FailEveryNoticesCall(bool programs_pace);
  std::string Area(const std::string& name) const { return Areas() + "/" + name + "/."; }

  ChildResult Run(const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> argv = prefix;
    argv.push_back(kBinary);
    argv.push_back("okfile.txt");
    return RunChild(argv, ChildOptions{dir.path(), env});
  }

  // Under strace, faults put into the calls on `path` only; with the
  // notices on or off. A directory is opened for reading as "path/." (the
  // open also shows that it may be searched), which strace tells apart
  // from `path`: both are named.
  ChildResult Traced(const std::string& path, const std::string& inject, bool notices = false) const {
    std::vector<std::string> paths = {"-P", path};
    if (!path.ends_with("/.")) paths = Join(paths, {"-P", path + "/."});
    return Run(Join(notices ? std::vector<std::string>{} : kWithoutNotices,
                    Join(Join({"strace", "-f", "-qq", "-o", "/dev/null"}, paths), {"-e", "inject=" + inject})));
  }

  const std::string kList = Crlf({"D:\\AREAS\\NODELIST", "D:\\AREAS\\UTILS", "D:\\AREAS\\GONE",
                                  "D:\\AREAS\\FIDONEWS"});
  const std::string kCleaned = Crlf({"D:\\AREAS\\NODELIST\\", "D:\\AREAS\\UTILS\\", "D:\\AREAS\\FIDONEWS\\"});
  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

TEST_F(ProbeOnHost, WithoutAFaultTheListIsCleaned) {
  const ChildResult r = Run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("okfile.txt"), kCleaned);
}

// The calls the probe makes for the lines: openat, the stamp (newfstatat
// of the descriptor) and getdents64 while it reads d/areas, access() for each area it found. The
// listing's calls fail alike with the notices on; there access() is not
// made for an area found in a watched listing, nor the stamp taken of a
// listing the notices vouch for, and their faults never bite.
TEST_F(ProbeOnHost, WhatTheHostCannotAnswerStopsTheRunAndTheListKeepsItsBytes) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  struct Case {
    const char* name;
    bool on_area;        // the fault is on access() of utils, else on d/areas
    std::string inject;
    int error;           // the report's number; 0: the run ends normally
  } cases[] = {
      {"a stale handle", true, "access:error=ESTALE", 57},
      {"a timeout", true, "access:error=ETIMEDOUT", 57},
      {"no memory", true, "access:error=ENOMEM", 7},
      {"no descriptor", true, "access:error=EMFILE", 67},
      {"a value too large", true, "access:error=EOVERFLOW", 57},
      {"busy", true, "access:error=EBUSY", 57},
      {"no space", true, "access:error=ENOSPC", 57},
      {"an errno no row names", true, "access:error=EPROTO", 57},
      {"an I/O error", true, "access:error=EIO", 57},
      {"no medium", true, "access:error=ENOMEDIUM", 71},
      {"the directory's stamp, stale", false, "newfstatat:error=ESTALE", 57},
      {"the directory's stamp, refused", false, "newfstatat:error=EACCES", 70},
      {"opening the listing, no descriptor", false, "openat:error=EMFILE", 67},
      {"opening the listing, none in the system", false, "openat:error=ENFILE", 67},
      {"opening the listing, no memory", false, "openat:error=ENOMEM", 7},
      {"opening the listing, refused", false, "openat:error=EACCES", 70},
      {"reading the listing, stale", false, "getdents64:error=ESTALE", 57},
      {"reading the listing, an I/O error", false, "getdents64:error=EIO", 57},
      {"reading the listing, a value too large", false, "getdents64:error=EOVERFLOW", 57},
      {"reading the listing, timed out", false, "getdents64:error=ETIMEDOUT", 57},
  };
  for (const bool notices : {false, true}) {
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + (notices ? ", with notices" : "");
    dir.Write("okfile.txt", kList);
    fs::remove(dir / "okfile.tmp");
    const ChildResult r = Traced(c.on_area ? Area("utils") : Areas(), c.inject, notices);
    if (notices && (c.on_area || c.inject.starts_with("newfstatat:"))) {
      EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
      EXPECT_EQ(dir.Read("okfile.txt"), kCleaned) << name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
    const std::string report =
        std::string(c.error == 57   ? "Device I/O error"
                    : c.error == 7  ? "Out of memory"
                    : c.error == 67 ? "Too many files"
                    : c.error == 70 ? "Permission denied"
                                    : "Disk not ready") +
        kAtTheProbe;
    EXPECT_NE(r.out.find("\r\n" + report + "\r\n"), std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(dir.Read("okfile.txt"), kList) << name;
    // The entries kept before the stop are all okfile.tmp holds.
    const std::string kept = dir.Read("okfile.tmp");
    EXPECT_TRUE(kept.empty() || kept == Crlf({"D:\\AREAS\\NODELIST\\"})) << name << ": " << kept;
  }
  }
}

// What the host says plainly is not there is dropped; what it only says
// it may not search is there; an interrupted call is made again. With the
// notices on, the listing's calls give the same answers, and an area found
// in a watched listing is answered from it (what access() would say
// instead is not asked).
TEST_F(ProbeOnHost, PlainAnswersAndInterruptedCalls) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  struct Case {
    const char* name;
    bool on_area;
    std::string inject;
    std::string cleaned;
  } cases[] = {
      {"access refused for the directory itself: it is there", true, "access:error=EACCES", kCleaned},
      {"the directory is gone", true, "access:error=ENOENT",
       Crlf({"D:\\AREAS\\NODELIST\\", "D:\\AREAS\\FIDONEWS\\"})},
      {"the directory is a loop", true, "access:error=ELOOP",
       Crlf({"D:\\AREAS\\NODELIST\\", "D:\\AREAS\\FIDONEWS\\"})},
      {"the directory the areas are in is gone", false, "openat:error=ENOENT", ""},
      {"access interrupted", true, "access:error=EINTR:when=1..3", kCleaned},
      {"the stamp interrupted", false, "newfstatat:error=EINTR:when=1..3", kCleaned},
      {"opening the listing interrupted", false, "openat:error=EINTR:when=1..3", kCleaned},
      {"reading the listing interrupted", false, "getdents64:error=EINTR:when=1..3", kCleaned},
  };
  for (const bool notices : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (notices ? ", with notices" : "");
      dir.Write("okfile.txt", kList);
      const ChildResult r = Traced(c.on_area ? Area("utils") : Areas(), c.inject, notices);
      EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
      EXPECT_EQ(r.out.find(" at address "), std::string::npos) << name << "\n" << r.out;
      EXPECT_EQ(dir.Read("okfile.txt"), notices && c.on_area ? kCleaned : c.cleaned) << name;
    }
  }
}

// The example of the report: three existing directories in exact case,
// each probed with one access(); the fourth access() of the run fails.
// Every probe's access(), failing in turn, stops the run. Without notices:
// with them, a probe of a directory found in a watched listing makes no
// access().
TEST_F(ProbeOnHost, EachAccessOfARunFailingInTurn) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  for (const char* area : {"ONE", "TWO", "THREE"}) fs::create_directories(dir / area);
  const std::string list = Crlf({"ONE", "TWO", "THREE"});
  int stopped = 0;
  for (int when = 1; when <= 8; ++when) {
    dir.Write("okfile.txt", list);
    const ChildResult r = Run(Join(kWithoutNotices, {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                     "inject=access:error=ESTALE:when=" + std::to_string(when)}));
    const std::string what = "access #" + std::to_string(when) + " fails";
    if (r.status == 0) {
      // No such call, or one that is not a probe's.
      EXPECT_EQ(dir.Read("okfile.txt"), Crlf({"ONE\\", "TWO\\", "THREE\\"})) << what;
      continue;
    }
    ++stopped;
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Device I/O error" + std::string(kAtTheProbe)), std::string::npos) << what << r.out;
    EXPECT_EQ(dir.Read("okfile.txt"), list) << what;
  }
  EXPECT_GE(stopped, 3) << "every line is probed with one access()";
}

// The calls only the notices make, failing in every way they can, with the
// notices on: whatever they answer, the run ends with the whole cleaned
// list, as a fresh look gives it. A watch refused (no watch left, no
// memory, a race with a removal, an interrupted call) leaves that directory
// looked at as without notices; no ring (io_uring refused as a sandbox
// does) is the poll of the descriptors; a failed poll is a test that says
// "maybe", a failed read of the notices drops every listing and the run
// goes on from fresh ones; no inotify at all is the run without notices.
// Each case runs under strace with its log read back: the fault bit.
TEST_F(ProbeOnHost, TheNoticesCallsFailingEveryWayKeepTheAnswersFresh) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  FailEveryNoticesCall(false);
}

TEST_F(ProbeOnHost, TheNoticesCallsFailingEveryWayWhereTheProgramMakesThemLate) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  FailEveryNoticesCall(true);
}

void ProbeOnHost::FailEveryNoticesCall(bool programs_pace) {
  const std::vector<std::string> no_ring = {"io_uring_setup=EPERM"};
  struct Case {
    std::string name;
    std::vector<std::string> deny;   // deny_syscalls rules for the whole run
    std::string path;                // strace -P for the injection; empty: the whole run
    std::string inject;              // empty: no injection
    std::string bit;                 // what the log must show: the fault made
  };
  std::vector<Case> cases;
  for (const char* error : {"EPERM", "ENOSYS", "ENOMEM"}) {
    cases.push_back({std::string("io_uring refused, ") + error, {std::string("io_uring_setup=") + error}, "", "",
                     std::string("io_uring_setup(") + "|= -1 " + error});
  }
  cases.push_back({"the ring's submission refused", {"io_uring_enter=EPERM"}, "", "", "io_uring_enter(|= -1 EPERM"});
  for (const char* error : {"EMFILE", "ENFILE", "ENOMEM", "ENOSYS"}) {
    cases.push_back({std::string("no inotify, ") + error, {std::string("inotify_init1=") + error}, "", "",
                     std::string("inotify_init1(") + "|= -1 " + error});
  }
  // Directories are watched by fanotify marks where the host gives them,
  // else by inotify watches: each source's calls fail in turn.
  struct Source {
    std::string name;
    std::vector<std::string> deny;
    std::string add;      // the call that watches a directory
    std::string remove;   // the call that stops watching, when it is its own
    std::string fd;       // the notices' descriptor, as strace shows it
  } const sources[] = {
      {"", {}, "fanotify_mark", "", "anon_inode:[fanotify]"},
      {", inotify watches", {"fanotify_init=EPERM"}, "inotify_add_watch", "inotify_rm_watch", "anon_inode:inotify"},
  };
  for (const Source& s : sources) {
    for (const char* error : {"ENOSPC", "EACCES", "ENOMEM"}) {
      cases.push_back({"every watch refused, " + std::string(error) + s.name,
                       Join(s.deny, {s.add + "=" + error}), "", "", s.add + "(|= -1 " + error});
    }
    for (const char* error : {"ENOSPC", "EACCES", "ENOMEM", "EBADF", "EINVAL", "ENOENT", "EFAULT"}) {
      cases.push_back({"the watch on d/areas refused, " + std::string(error) + s.name, s.deny, Areas(),
                       s.add + ":error=" + error, "(INJECTED)"});
    }
    cases.push_back({"the watch on d/areas interrupted" + s.name, s.deny, Areas(), s.add + ":error=EINTR:when=1..3",
                     "(INJECTED)"});
    cases.push_back({"no watch left for the drive's root" + s.name, s.deny, (dir / "d").string(),
                     s.add + ":error=ENOSPC", "(INJECTED)"});
    cases.push_back({"no watch left for an ancestor of the drive's root" + s.name, s.deny, dir.path().string(),
                     s.add + ":error=ENOSPC", "(INJECTED)"});
    for (const bool ring : {true, false}) {
      const std::string mode = s.name + (ring ? "" : ", poll mode");
      const std::vector<std::string> deny = ring ? s.deny : Join(s.deny, no_ring);
      for (const char* error : {"EIO", "ENOMEM", "EINVAL", "EFAULT", "EBADF"}) {
        cases.push_back({std::string("reading the notices fails, ") + error + mode, deny, s.fd,
                         std::string("read:error=") + error, "(INJECTED)"});
      }
      cases.push_back({"reading the notices interrupted" + mode, deny, s.fd, "read:error=EINTR:when=1..3",
                       "(INJECTED)"});
      if (!s.remove.empty()) {
        cases.push_back({"a watch's removal refused" + mode, deny, s.fd, s.remove + ":error=EINVAL", "(INJECTED)"});
      }
    }
    for (const char* error : {"EINTR", "ENOMEM", "EINVAL", "EFAULT"}) {
      cases.push_back({std::string("the poll for notices fails, ") + error + s.name, Join(s.deny, no_ring), s.fd,
                       std::string("poll:error=") + error, "(INJECTED)"});
    }
  }
  for (const char* error : {"EPERM", "EINVAL", "ENOSYS", "EMFILE", "ENOMEM"}) {
    cases.push_back({std::string("no fanotify, ") + error, {std::string("fanotify_init=") + error}, "", "",
                     std::string("fanotify_init(") + "|= -1 " + error});
  }
  for (const char* error : {"EOPNOTSUPP", "EOVERFLOW", "ENOMEM"}) {
    cases.push_back({std::string("no handle for a directory, ") + error, {std::string("name_to_handle_at=") + error},
                     "", "", std::string("name_to_handle_at(") + "|= -1 " + error});
  }
  cases.push_back({"no file system type for any directory", {"statfs=ENOSYS"}, "", "", "statfs(|= -1 ENOSYS"});
  // Without the mount table read there are no notices: every probe looks.
  for (const char* error : {"EMFILE", "ENFILE", "EACCES", "ENOENT", "ENOMEM"}) {
    cases.push_back({std::string("no mount table, ") + error, {}, "/proc/self/mountinfo",
                     std::string("openat:error=") + error, "(INJECTED)"});
  }
  // A file system is asked once per mount, at the first directory watched
  // on it (the root of the host, as the drive root's chain is watched).
  for (const char* error : {"EACCES", "EIO", "ENOENT", "ELOOP", "ENOMEM"}) {
    cases.push_back({std::string("the file system of the first directory watched not told, ") + error, {}, "",
                     std::string("statfs:error=") + error + ":when=1", "(INJECTED)"});
  }
  cases.push_back({"the file system of the first directory watched interrupted", {}, "",
                   "statfs:error=EINTR:when=1..2", "(INJECTED)"});
  // The run's own okfile.tmp comes in a watched directory (an ancestor of
  // the drive's root): its notice is read in every mode.
  // A case that did not make its fault runs again, a few times at most:
  // fanotify is refused while the user's limit on instances is reached by
  // other tests' runs at the same moment (a case traced on one path alone
  // cannot show that refusal in its log).
  constexpr int kAttempts = 5;
  // Few lines, long ones: each probe after a change in the busy temporary
  // directory above the drive watches its chain again, which costs an
  // inotify watch there dearly.
  std::string long_list = kList;
  for (char c = 'A'; long_list.size() <= kNoticesFromListBytes; ++c) {
    long_list += Crlf({"D:\\AREAS\\GONE" + std::string(200, c)});
  }
  const auto plain_env = env;
  if (programs_pace) env.emplace_back("VESKARO_TEST_NOTICES_FROM", "program");
  for (const Case& c : cases) {
    const std::string name = c.name + (programs_pace ? ", made at the program's pace" : "");
    for (int attempt = 1;; ++attempt) {
      dir.Write("okfile.txt", programs_pace ? long_list : kList);
      fs::remove(dir / "okfile.tmp");
      const TempDir logs;
      const std::string log = (logs / "log").string();
      std::vector<std::string> argv;
      if (!c.deny.empty()) argv = Join(Join({kDeny}, c.deny), {"--"});
      argv = Join(argv, {"strace", "-f", "-qq", "-o", log});
      if (!c.path.empty()) argv = Join(argv, {"-P", c.path});
      if (!c.inject.empty()) argv = Join(argv, {"-e", "inject=" + c.inject});
      const ChildResult r = Run(argv);
      EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
      EXPECT_EQ(r.out.find(" at address "), std::string::npos) << name << "\n" << r.out;
      EXPECT_EQ(dir.Read("okfile.txt"), kCleaned) << name;
      // The fault was made: a logged line holding each part of `bit`.
      const std::string text = testing::ReadFileBytes(log);
      std::vector<std::string> parts;
      for (std::size_t at = 0, bar = 0; at <= c.bit.size(); at = bar + 1) {
        bar = c.bit.find('|', at);
        if (bar == std::string::npos) bar = c.bit.size();
        parts.push_back(c.bit.substr(at, bar - at));
      }
      bool bit = false;
      bool limited = false;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line) && !bit;) {
        bit = std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != std::string::npos; });
        limited |= line.find("fanotify_init(") != std::string::npos && line.find("= -1 EMFILE") != std::string::npos &&
                   c.bit.find("fanotify_init") == std::string::npos;
      }
      if (!bit && attempt < kAttempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        continue;
      }
      EXPECT_TRUE(bit) << name << ": the fault was never made" << (limited ? " (no fanotify: the user's limit)" : "");
      break;
    }
  }
  env = plain_env;
}

// Every descriptor limit from 3 to 16, with only the three standard
// descriptors open, with the notices and without: whatever the limit, the
// run ends with the whole cleaned list, or stops with the list byte for
// byte as it was, the same file, and says why where the user sees it.
// Without a terminal the run takes no descriptor of its own before the
// list but the notices' (inotify, mountinfo, the ring), and those only
// where they leave the run all it may need: so the thresholds are the same
// in both, and a limit too low for the notices runs without them. Below
// the limit at which the list opens but okfile.tmp cannot be held (ulimit
// -n 5; the list and okfile.tmp each keep a second descriptor, their
// hold), the host's loader may not start the program at all (status 127),
// or start-up refuses (one line on standard error), or the list's open
// fails; from there "Too many files" at okfile.tmp's open, or, where
// okfile.tmp opens but a directory's listing does not (ulimit -n 7), at
// the probe; from ulimit -n 8 the run ends with the cleaned list.
TEST_F(ProbeOnHost, ADescriptorLimitNeverEmptiesTheList) {
  // The sanitizers test memory through a pipe of their own: without a free
  // descriptor they report faults that are not there.
  if (kSanitized) GTEST_SKIP() << "a sanitizer needs descriptors of its own";
  constexpr int kOkfileRefused = 5;
  constexpr int kListingRefused = 7;
  const std::string at = " in line No line number in module VESKARO  at address ";
  for (const bool notices : {false, true}) {
    for (int limit = 3; limit <= 16; ++limit) {
      dir.Write("okfile.txt", kList);
      fs::remove(dir / "okfile.tmp");
      struct stat before {};
      ASSERT_EQ(::lstat((dir / "okfile.txt").c_str(), &before), 0);
      const std::vector<std::string> limited = {
          "timeout", "-k", "2", "20", "sh", "-c",
          "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n " + std::to_string(limit) +
              "; exec \"$0\" \"$@\""};
      // deny_syscalls sets its filter after the limit: it opens nothing.
      const ChildResult r = Run(notices ? limited : Join(limited, kWithoutNotices));
      const std::string what = "ulimit -n " + std::to_string(limit) + (notices ? ", with notices" : "");
      struct stat after {};
      ASSERT_EQ(::lstat((dir / "okfile.txt").c_str(), &after), 0) << what;
      if (limit > kListingRefused) {
        EXPECT_EQ(r.status, 0) << what << ": the run's files fit\n" << r.out << r.err;
      }
      if (r.status == 0) {
        EXPECT_GE(limit, kListingRefused + 1) << what << ": the listing was opened";
        EXPECT_EQ(dir.Read("okfile.txt"), kCleaned) << what;
        continue;
      }
      EXPECT_EQ(dir.Read("okfile.txt"), kList) << what << "\n" << r.out << r.err;
      EXPECT_EQ(after.st_ino, before.st_ino) << what << ": the list is another file";
      if (r.status == 127) {
        // The loader needs a descriptor for each library: the program never began.
        EXPECT_LT(limit, kOkfileRefused) << what << r.err;
        continue;
      }
      ASSERT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
      if (limit < kOkfileRefused) {
        const bool refused = r.err.starts_with("veskaro: ") && r.out.empty();
        const bool at_the_list = r.out.find(at + "0002:0001") != std::string::npos;
        EXPECT_TRUE(refused || at_the_list) << what << "\n" << r.out << r.err;
      } else {
        const std::string where = limit < kListingRefused ? at + "0002:0002" : kAtTheProbe;
        EXPECT_NE(r.out.find("Too many files" + where), std::string::npos) << what << r.out;
      }
    }
  }
}

// Run as an unprivileged user, so that permission bits bind: a directory
// that user may not search is kept; one below it cannot be told and stops
// the run.
TEST_F(ProbeOnHost, ADirectoryTheUserMayNotSearchIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
  if (!testing::CanRun({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"})) {
    GTEST_SKIP() << "setpriv cannot run here";
  }
  fs::create_directories(dir / "d/areas/closed/inner");
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "d/areas/closed").c_str(), 0), 0);
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "--"};
  struct Case {
    const char* name;
    std::string list;
    int status;
    std::string after;
  } cases[] = {
      {"the directory itself", Crlf({"D:\\AREAS\\UTILS", "D:\\AREAS\\CLOSED", "D:\\AREAS\\GONE"}), 0,
       Crlf({"D:\\AREAS\\UTILS\\", "D:\\AREAS\\CLOSED\\"})},
      {"below it", Crlf({"D:\\AREAS\\UTILS", "D:\\AREAS\\CLOSED\\INNER"}), 1,
       Crlf({"D:\\AREAS\\UTILS", "D:\\AREAS\\CLOSED\\INNER"})},
  };
  for (const Case& c : cases) {
    dir.Write("okfile.txt", c.list);
    ASSERT_EQ(::chown((dir / "okfile.txt").c_str(), 65534, 65534), 0);
    fs::remove(dir / "okfile.tmp");
    const ChildResult r = Run(as_nobody);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(dir.Read("okfile.txt"), c.after) << c.name;
    if (c.status == 1) {
      EXPECT_NE(r.out.find(std::string("Permission denied") + kAtTheProbe), std::string::npos)
          << c.name << "\n" << r.out;
    }
  }
}

// A drive exists only by its variable: a line on a letter without one
// stops the run (a job started without the variables must not empty the
// list); a variable set to nothing declares the drive gone, and its lines
// are dropped.
TEST_F(ProbeOnHost, UnmappedLettersStopDrivesDeclaredAbsentAreDropped) {
  const std::string list = Crlf({"D:\\AREAS\\UTILS", "E:\\AREAS", "e:areas", "\\"});
  struct Case {
    const char* name;
    std::optional<std::string> e;
    int status;
    std::string after;
  } cases[] = {
      {"E: without its variable", std::nullopt, 1, list},
      {"E: set to nothing", "", 0, Crlf({"D:\\AREAS\\UTILS\\"})},
      {"E: mapped", (dir / "d").string(), 0, Crlf({"D:\\AREAS\\UTILS\\", "E:\\AREAS\\", "E:AREAS\\"})},
  };
  for (const Case& c : cases) {
    dir.Write("okfile.txt", list);
    std::vector<std::pair<std::string, std::optional<std::string>>> with = env;
    with.emplace_back("VESKARO_DRIVE_E", c.e);
    const ChildResult r = RunChild({kBinary, "okfile.txt"}, ChildOptions{dir.path(), with});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(dir.Read("okfile.txt"), c.after) << c.name;
    if (c.status == 1) {
      EXPECT_NE(r.out.find(std::string("Disk not ready") + kAtTheProbe), std::string::npos) << c.name << r.out;
    }
  }
  // C: set to nothing: its lines are dropped too, once the working
  // directory is on another drive.
  dir.Write("okfile.txt", Crlf({"C:\\", "C:\\\\", "C:\\D\\AREAS", "\\D\\AREAS"}));
  std::vector<std::pair<std::string, std::optional<std::string>>> with = {
      {"VESKARO_DRIVE_C", ""}, {"VESKARO_DRIVE_D", dir.path().string()}};
  const ChildResult r = RunChild({kBinary, "okfile.txt"}, ChildOptions{dir.path(), with});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("okfile.txt"), Crlf({"\\D\\AREAS\\"}));
}

// As a user sees it: the report in the terminal where the entry was shown,
// the key wait, and the list untouched.
TEST_F(ProbeOnHost, AStaleHandleInTheTerminal) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  if (!testing::TmuxSession::Available()) GTEST_SKIP() << "tmux cannot run here";
  testing::TmuxOptions options;
  options.Cwd(dir.path()).Set("VESKARO_DRIVE_D", (dir / "d").string());
  // Without notices, where the probe of utils asks access().
  testing::TmuxSession session(Join(kWithoutNotices, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", Area("utils"),
                                                      "-e", "inject=access:error=ESTALE", kBinary, "okfile.txt"}),
                               options);
  ASSERT_TRUE(session.WaitForText("Hit any key to return to system")) << testing::DescribeScreen(session.Screen());
  const std::vector<std::string> screen = session.Screen();
  EXPECT_EQ(screen[3], "Working...  Please Wait...") << testing::DescribeScreen(screen);
  EXPECT_EQ(screen[7], "    Processing... D:\\AREAS\\UTILS\\") << testing::DescribeScreen(screen);
  EXPECT_EQ(screen[8], "") << testing::DescribeScreen(screen);
  EXPECT_EQ(screen[9], std::string("Device I/O error") + kAtTheProbe) << testing::DescribeScreen(screen);
  EXPECT_EQ(screen[10], "") << testing::DescribeScreen(screen);
  EXPECT_EQ(screen[11], "Hit any key to return to system") << testing::DescribeScreen(screen);
  session.SendText("x");
  EXPECT_EQ(session.WaitForExit(), 1);
  EXPECT_EQ(dir.Read("okfile.txt"), kList);
}

// As a user sees it, in a terminal: directories change while the run is
// held at a probe, after the listings they are in were read (the first
// line's probe read d/ and d/areas): one removed, one made, one renamed,
// and a directory made beside a file of the same name in other letters.
// Every later line is answered as a fresh look at the changed tree gives
// it (a run without notices over it, unheld) in the cleaned list, while the
// screen shows each line worked on in turn and the run's end without a
// report: with the notices, in the poll mode, with no watch left, and with
// the notices' reads failing.
TEST_F(ProbeOnHost, DirectoriesChangedDuringTheRunAreSeenOnTheScreenAndInTheList) {
  using namespace std::chrono_literals;
  if (!testing::TmuxSession::Available()) GTEST_SKIP() << "tmux cannot run here";
  const std::vector<std::string> lines = {"D:\\AREAS\\KEEP", "D:\\AREAS\\GONE",    "D:\\AREAS\\NEW",
                                          "D:\\AREAS\\OLD",  "D:\\AREAS\\RENAMED", "D:\\AREAS\\TWIN",
                                          "D:\\AREAS"};
  const std::string list = Crlf(lines);
  const fs::path areas = dir / "d/areas";
  const auto before = [&] {
    fs::remove_all(areas);
    for (const char* name : {"keep", "gone", "old"}) fs::create_directories(areas / name);
    dir.Write("d/areas/twin", "a file\n");
  };
  const auto change = [&] {
    fs::remove(areas / "gone");
    fs::create_directory(areas / "new");
    fs::rename(areas / "old", areas / "renamed");
    fs::create_directory(areas / "TWIN");
  };
  // The fresh look: the changed tree, and a run that reads it all anew.
  before();
  change();
  dir.Write("okfile.txt", list);
  const ChildResult fresh = Run(kWithoutNotices);
  ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  const std::string expected = dir.Read("okfile.txt");
  for (const char* gone : {"GONE\\", "OLD\\"}) {
    EXPECT_EQ(expected.find(gone), std::string::npos) << "the fresh look keeps " << gone << ":\n" << expected;
  }
  for (const char* there : {"KEEP\\", "NEW\\", "RENAMED\\"}) {
    EXPECT_NE(expected.find(there), std::string::npos) << "the fresh look drops " << there << ":\n" << expected;
  }

  // Every read of the notices failing: the changes are never read, and
  // each failure drops every listing instead.
  const std::vector<std::string> reads_fail = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", "anon_inode:inotify",
                                               "-e", "inject=read:error=EIO"};
  struct Mode {
    const char* name;
    std::vector<std::string> prefix;
  } const modes[] = {
      {"with notices", {}},
      {"in the poll mode", {kDeny, "io_uring_setup=EPERM", "--"}},
      {"with no watch left", {kDeny, "inotify_add_watch=ENOSPC", "--"}},
      {"with every read of the notices failing", reads_fail},
      {"with every read of the notices failing, in the poll mode", Join({kDeny, "io_uring_setup=EPERM", "--"}, reads_fail)},
  };
  for (const Mode& m : modes) {
    if (std::find(m.prefix.begin(), m.prefix.end(), "strace") != m.prefix.end() && !StraceWorks()) continue;
    before();
    dir.Write("okfile.txt", list);
    testing::ProbeGateClient gate(dir / "gate.sock");
    testing::TmuxOptions options;
    options.Cwd(dir.path()).Set("VESKARO_DRIVE_D", (dir / "d").string());
    options.Set("VESKARO_TEST_PROBE_GATE", gate.path().string());
    testing::TmuxSession session(Join(m.prefix, {kBinary, "okfile.txt"}), options);
    // The first probe held, then let go: it reads d/ and d/areas. The
    // tree changes while the second is held.
    ASSERT_TRUE(gate.AwaitHeld(10s)) << m.name << testing::DescribeScreen(session.Screen());
    ASSERT_TRUE(gate.AwaitHeld(10s)) << m.name << testing::DescribeScreen(session.Screen());
    change();
    // Each line is shown as it is worked on, while its probe is held, and
    // the run goes on to the end without a report.
    for (std::size_t i = 2; i < lines.size(); ++i) {
      ASSERT_TRUE(gate.AwaitHeld(10s)) << m.name << ": probe " << i + 1 << testing::DescribeScreen(session.Screen());
      // The drawing reaches the terminal on its own time: the row is
      // waited for.
      const std::string row = "    Processing... " + lines[i] + "\\";
      EXPECT_TRUE(session.WaitForScreen([&](const std::vector<std::string>& screen) { return screen[7] == row; }, 5s))
          << m.name << ": not " << row << testing::DescribeScreen(session.Screen());
    }
    gate.Release();
    ASSERT_EQ(session.WaitForExit(), 0) << m.name << testing::DescribeScreen(session.Screen());
    const std::vector<std::string> screen = session.Screen();
    EXPECT_EQ(screen[3], "Done!") << m.name << testing::DescribeScreen(screen);
    for (const std::string& row : screen) EXPECT_EQ(row.find(" at address "), std::string::npos) << m.name << row;
    EXPECT_EQ(dir.Read("okfile.txt"), expected) << m.name;
  }
}

// The process that takes the notices' tear-down ends soon after the run,
// however the run ends and wherever its descriptors fall: the pipe it waits
// on may be opened below the notices' own (nothing else open at the end of
// a usage screen, a descriptor closed before), and a process that lost it
// once read it for ever, taking a whole core, as an orphan nobody reaps.
// Every process the run leaves is found by its working directory.
TEST_F(ProbeOnHost, TheNoticesTearDownEndsSoonAfterEveryEnd) {
  const auto left_in = [](const fs::path& cwd) {
    std::vector<std::string> pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ignored;
      if (fs::read_symlink(entry.path() / "cwd", ignored) == cwd) pids.push_back(name);
    }
    return pids;
  };
  // A failed read of the notices gives up their descriptors and makes
  // them anew, higher: the pipe is then opened below them. (strace follows
  // the program alone, so that it ends with it.)
  const std::vector<std::string> reads_fail = {"strace", "-qq", "-o", "/dev/null", "-P", "anon_inode:inotify",
                                               "-e", "inject=read:error=EIO"};
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> ends = {
      {{}, {"okfile.txt"}},
      {{}, {"-n", "okfile.txt"}},
      {{}, {"--help"}},
      {{}, {"-n", "--help", "okfile.txt"}},
      {{}, {"nosuch.txt"}},
      {reads_fail, {"okfile.txt"}},
  };
  for (const auto& [prefix, args] : ends) {
    if (!prefix.empty() && !StraceWorks()) continue;
    const TempDir work;
    work.Write("okfile.txt", kList);
    std::vector<std::string> argv = prefix;
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options{work.path(), env};
    const ChildResult r = RunChild(argv, options);
    const std::string name = (prefix.empty() ? "" : "reads failing: ") + args.back();
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << r.out << r.err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> left = left_in(fs::canonical(work.path()));
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = left_in(fs::canonical(work.path()));
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << name << ": processes of the run are left (their pids)";
    for (const std::string& pid : left) ::kill(std::stoi(pid), SIGKILL);
  }
}

// A cost contract on the real disk: the system calls of each probe of a
// run of a few hundred lines over a small tree, counted by strace between
// the probe gate's calls (a gate no test listens at: each probe only tries
// to connect, and goes on). With the notices, a probe after the listings
// were read asks the host nothing, unless a notice waited for it (another
// process's change in a watched directory: the temporary directory's
// ancestors are watched as the drive root's chain); then it reads the
// notices and what they dropped. In the poll mode each probe is one poll;
// without notices, one stat of each directory on the way (d and d/areas),
// and an access() of a name found there. The calls on the list,
// okfile.tmp and the standard descriptors are the line's, not the probe's.
TEST_F(ProbeOnHost, CallsPerProbeWithAndWithoutNotices) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  // The sanitizers' runtime maps memory of its own wherever it needs it.
  if (kSanitized) GTEST_SKIP() << "a sanitizer makes system calls of its own in the probes";
  // The tree lies below the build's own directory, not the busy temporary
  // one: the drive root's ancestors are watched, and each change another
  // test makes in /tmp is a notice to take.
  const TempDir tree(fs::current_path());
  std::vector<std::string> lines;
  for (int copy = 0; copy < 7; ++copy) {
    for (int i = 0; i < 10; ++i) {
      const std::string name = "area" + std::to_string(i);
      fs::create_directories(tree / "d/areas" / name);
      lines.push_back("D:\\AREAS\\" + name);                    // found in other letters
      lines.push_back("D:\\AREAS\\AREA" + std::to_string(i));
      lines.push_back("D:\\AREAS\\MISSING" + std::to_string(i));  // not there
    }
  }
  struct Probe {
    int calls = 0;
    int polls = 0;
    bool took_notices = false;   // read the notices (inotify, fanotify, the mount table)
    std::string first;           // its first call, for a failure message
  };
  // Each probe's calls, from one gate to the next; the last probe's run on
  // to the end of the run and are left out.
  const auto probes = [&](const std::vector<std::string>& prefix) {
    tree.Write("okfile.txt", Crlf(lines));
    const TempDir logs;
    const std::string log = (logs / "log").string();
    std::vector<std::pair<std::string, std::optional<std::string>>> with = {
        {"VESKARO_DRIVE_D", (tree / "d").string()}};
    with.emplace_back("VESKARO_TEST_PROBE_GATE", (logs / "nobody.sock").string());
    std::vector<std::string> argv = Join(prefix, {"strace", "-f", "-qq", "-y", "-o", log, kBinary, "okfile.txt"});
    const ChildResult r = RunChild(argv, ChildOptions{tree.path(), with});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Probe> found;
    std::istringstream text(testing::ReadFileBytes(log));
    for (std::string line; std::getline(text, line);) {
      std::size_t at = line.find(' ');
      if (at == std::string::npos) continue;
      while (at < line.size() && line[at] == ' ') ++at;
      const std::string call = line.substr(at);
      if (call.starts_with("socket(AF_UNIX")) {
        found.emplace_back();
        continue;
      }
      if (found.empty() || call.starts_with("+++") || call.starts_with("---") || call.starts_with("<...")) continue;
      if (call.find("socket:[") != std::string::npos) continue;   // the gate's own
      if (call.find("okfile") != std::string::npos || call.find("OKFILE") != std::string::npos) continue;
      const std::size_t paren = call.find('(');
      if (paren == std::string::npos) continue;
      if (paren + 2 < call.size() && call[paren + 1] >= '0' && call[paren + 1] <= '2' && call[paren + 2] == '<') {
        continue;
      }
      Probe& p = found.back();
      if (p.calls++ == 0) p.first = call;
      p.polls += call.starts_with("poll(");
      p.took_notices = p.took_notices || (call.starts_with("read(") && (call.find("<anon_inode:inotify>") != std::string::npos ||
                                                          call.find("<anon_inode:[fanotify]>") != std::string::npos)) ||
                       // a mount anywhere: the mount table read again
                       (!call.starts_with("poll(") && call.find("/mountinfo>") != std::string::npos);
    }
    if (!found.empty()) found.pop_back();
    return found;
  };
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    int calls;           // of a probe that took no notices, of a name that is there
    int calls_missing;   // of one that is not
    int polls;
  } const cases[] = {
      {"with notices", {}, 0, 0, 0},
      {"in the poll mode", {kDeny, "io_uring_setup=EPERM", "--"}, 1, 1, 1},
      {"without notices", kWithoutNotices, 3, 2, 0},
  };
  for (const Case& c : cases) {
    const std::vector<Probe> run = probes(c.prefix);
    ASSERT_EQ(run.size(), lines.size() - 1) << c.name << ": a gate for each probe";
    int quiet = 0;
    // The first line's probe reads d/ and d/areas; every other finds its
    // name in them.
    for (std::size_t i = 1; i < run.size(); ++i) {
      const Probe& p = run[i];
      if (p.took_notices) continue;   // and what they dropped is read again
      ++quiet;
      const bool missing = lines[i].find("MISSING") != std::string::npos;
      EXPECT_EQ(p.calls, missing ? c.calls_missing : c.calls) << c.name << ", the probe of line " << i + 1 << " (" << lines[i]
                                  << "), first: " << p.first;
      EXPECT_EQ(p.polls, c.polls) << c.name << ", the probe of line " << i + 1;
    }
    // Notices from elsewhere come now and then, not at every probe.
    EXPECT_GT(quiet, static_cast<int>(run.size()) / 2) << c.name;
  }
}


// The end of a run with notices does not wait for the kernel to let the
// marks and watches go: a process of its own, which shares the program's
// memory and holds the notices' descriptors and the read end of a pipe
// only, makes the last close of them after the program has ended. Without
// notices no such process is made.
TEST_F(ProbeOnHost, TheNoticesTearDownIsNotWaitedForAtTheEnd) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime makes descriptors and threads of its own";
  for (const bool notices : {true, false}) {
    SCOPED_TRACE(notices ? "with notices" : "without notices");
    dir.Write("okfile.txt", kList);
    const TempDir logs;
    const std::string log = (logs / "log").string();
    const ChildResult r = Run(Join(notices ? std::vector<std::string>{} : kWithoutNotices,
                                   {"strace", "-f", "-q", "-o", log, "-e",
                                    "trace=inotify_init1,fanotify_init,pipe2,clone,clone3,close_range,read,exit,exit_group"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("okfile.txt"), kCleaned);
    std::istringstream lines(testing::ReadFileBytes(log));
    std::string line;
    std::string program;              // the first pid in the log
    std::vector<int> notice_fds;      // inotify's and fanotify's
    int pipe_read = -1;
    std::string reaper;               // the pid clone gave
    std::vector<std::string> reaper_calls;
    std::size_t program_end = 0;
    std::size_t reaper_read_end = 0;
    for (std::size_t at = 1; std::getline(lines, line); ++at) {
      const std::string pid = line.substr(0, line.find(' '));
      if (program.empty()) program = pid;
      const std::string call = line.substr(line.find_first_not_of(' ', pid.size()));
      const auto result = [&] { return std::stoi(line.substr(line.rfind("= ") + 2)); };
      if (pid == program) {
        if ((call.starts_with("inotify_init1(") || call.starts_with("fanotify_init(")) && line.find("= -1") == std::string::npos) {
          notice_fds.push_back(result());
        } else if (call.starts_with("pipe2(")) {
          pipe_read = std::stoi(call.substr(call.find('[') + 1));
        } else if (call.starts_with("clone(")) {
          EXPECT_NE(call.find("CLONE_VM"), std::string::npos) << line;
          EXPECT_EQ(call.find("CLONE_FILES"), std::string::npos) << line;
          reaper = std::to_string(result());
        } else if (call.starts_with("exit_group(")) {
          // The pipe's other end is closed as the program ends, before
          // strace prints that it has exited.
          program_end = at;
        }
      } else if (pid == reaper) {
        if (call.starts_with("+++") || call.starts_with("<...")) {
          if (call.starts_with("<... read resumed>") && line.ends_with("= 0")) reaper_read_end = at;
          continue;
        }
        reaper_calls.push_back(call.substr(0, call.find(" <unfinished")));
        if (call.starts_with("read(") && line.ends_with("= 0")) reaper_read_end = at;
      }
    }
    if (!notices) {
      EXPECT_TRUE(notice_fds.empty());
      EXPECT_TRUE(reaper.empty()) << "a process made without notices";
      continue;
    }
    ASSERT_FALSE(notice_fds.empty());
    ASSERT_FALSE(reaper.empty()) << "no process took the tear-down";
    ASSERT_GE(pipe_read, 0);
    // It closes every descriptor but the notices' and the pipe's read
    // end, whose end it waits for, then ends.
    std::vector<int> kept = notice_fds;
    kept.push_back(pipe_read);
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected;
    int from = 0;
    for (const int fd : kept) {
      if (fd > from) expected.push_back("close_range(" + std::to_string(from) + ", " + std::to_string(fd - 1) + ", 0");
      from = fd + 1;
    }
    expected.push_back("close_range(" + std::to_string(from) + ", 4294967295, 0");
    expected.push_back("read(" + std::to_string(pipe_read) + ",");
    expected.push_back("exit(0)");
    ASSERT_EQ(reaper_calls.size(), expected.size()) << testing::ReadFileBytes(log);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(reaper_calls[i].starts_with(expected[i])) << reaper_calls[i] << " is not " << expected[i];
    }
    // Its wait ends only once the program has.
    EXPECT_GT(program_end, 0u);
    EXPECT_GT(reaper_read_end, program_end) << testing::ReadFileBytes(log);
  }
}

}  // namespace
}  // namespace veskaro
