// The real program reading a long list's directories ahead on several
// threads, on the real file system: it reads them before it makes
// okfile.tmp, and every system call the readers make on a directory,
// failing in each way a host fails it (put in with strace on that
// directory's calls only, the first of each thread's), leaves the run as
// the same fault leaves a run that reads nothing ahead (its status, what
// it shows and the list byte for byte), or cleans the list where only a
// reader met the fault, with the kernel's notices and without.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr char kDeny[] = VESKARO_DENY_SYSCALLS;

const std::vector<std::string> kWithoutNotices = {kDeny, "inotify_init1=ENOSYS", "--"};

using testing::Join;

bool StraceWorks() {
  static const bool works = testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  return works;
}

// Drive D: is d/ in a temporary directory, the working directory work/
// beside it (off the drive's way to the root, whose changes would drop
// what was read); forty areas in small letters, each named by three
// lines, and two lines for each that lead nowhere: long enough a list to
// be read ahead.
class ReadAheadOnHost : public ::testing::Test {
 protected:
  ReadAheadOnHost() {
    std::string list;
    std::string cleaned;
    for (int i = 0; i < 40; ++i) {
      const std::string area = "area-" + std::to_string(i);
      fs::create_directories(dir / "d/areas" / area / "files");
      for (const std::string& line : {"D:\\AREAS\\" + Upper(area) + "\\FILES", "D:\\AREAS\\" + Upper(area),
                                      "D:\\AREAS\\" + Upper(area) + "\\GONE\\DEEPER",
                                      "D:\\AREAS\\GONE-" + std::to_string(i) + "\\FILES",
                                      "D:AREAS\\" + Upper(area) + "\\FILES\\"}) {
        list += line + "\r\n";
        if (line.find("GONE") == std::string::npos) {
          cleaned += line + (line.back() == '\\' ? "" : "\\") + "\r\n";
        }
      }
    }
    list_ = list;
    cleaned_ = cleaned;
    env.emplace_back("VESKARO_DRIVE_D", (dir / "d").string());
    fs::create_directories(dir / "work");
  }

  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
  }

  ChildResult Run(const std::vector<std::string>& prefix, bool read_ahead = true) {
    dir.Write("work/okfile.txt", list_);
    std::vector<std::string> argv = prefix;
    argv.push_back(kBinary);
    argv.push_back("okfile.txt");
    ChildOptions options{dir / "work", env};
    options.env.emplace_back("VESKARO_TEST_READAHEAD",
                             read_ahead ? std::nullopt : std::optional<std::string>("off"));
    // The notices made as the program makes them, from the list's size.
    options.env.emplace_back("VESKARO_TEST_NOTICES_FROM", std::optional<std::string>("program"));
    ChildResult r = RunChild(argv, options);
    fs::remove(dir / "work/okfile.tmp");
    return r;
  }
  // Under strace, the fault put into the calls on `path` only (and on
  // "path/.", as a directory is opened to be read).
  ChildResult Traced(const std::string& path, const std::string& call, const std::string& inject,
                     bool notices, bool read_ahead) {
    return Run(Join(notices ? std::vector<std::string>{} : kWithoutNotices,
                    {"strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + call,
                     "-P", path, "-P", path + "/.", "-e", "inject=" + call + ":" + inject}),
               read_ahead);
  }

  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string list_;
  std::string cleaned_;
};

// Every directory on the lines' way is read before okfile.tmp is made, on
// threads of the program's own. (A line may read one again: a mount made
// anywhere meanwhile drops everything read.)
TEST_F(ReadAheadOnHost, TheDirectoriesAreReadBeforeTheLinesAreTested) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  const std::string log = (dir / "trace.log").string();
  const ChildResult r = Run({"strace", "-f", "-qq", "-o", log, "-e", "trace=openat,clone,clone3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("work/okfile.txt"), cleaned_);
  std::istringstream lines(dir.Read("trace.log"));
  fs::remove(dir / "trace.log");
  std::string line;
  bool made = false;
  std::set<std::string> areas_read;
  int threads = 0;
  while (std::getline(lines, line)) {
    if (line.find("okfile.tmp") != std::string::npos) made = true;
    if (line.find("clone") != std::string::npos && line.find("CLONE_THREAD") != std::string::npos) ++threads;
    if (line.find("/d/areas/area-") == std::string::npos || line.find("O_DIRECTORY") == std::string::npos) {
      continue;
    }
    if (!made) areas_read.insert(line.substr(line.find("/d/areas/area-")));
  }
  EXPECT_TRUE(made);
  EXPECT_EQ(areas_read.size(), 40u);
  EXPECT_GE(threads, 1);
}

// Each call a reader makes on one area's directory, failing in every way,
// once in each thread: the run ends as it does when nothing is read ahead,
// or cleans the list.
TEST_F(ReadAheadOnHost, EachCallOfTheReadersFailingEndsTheRunAsWithoutReadingAhead) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run here";
  const std::string area = (dir / "d/areas/area-7").string();
  const std::vector<std::string> errors = {"EINTR", "EMFILE", "EACCES", "ENOENT", "EIO"};
  for (const bool notices : {true, false}) {
    std::vector<std::string> calls = {"openat", "getdents64"};
    if (notices) calls.emplace_back("fanotify_mark");
    for (const std::string& call : calls) {
      for (const std::string& error : errors) {
        {
          // Only the first of each thread's calls: a later one is met by
          // any line that reads the directory again, as a run does after a
          // mount anywhere on the machine drops what it read, whenever that
          // comes.
          const std::string inject = "error=" + error + ":when=1";
          const std::string what = call + " of " + area + " fails with " + inject +
                                   (notices ? ", with notices" : ", without");
          const ChildResult plain = Traced(area, call, inject, notices, false);
          const std::string plain_list = dir.Read("work/okfile.txt");
          const ChildResult ahead = Traced(area, call, inject, notices, true);
          // A reader's call that failed is made again by the line that
          // needs it, whose own thread may then be spared the fault: the
          // run ends as without reading ahead, or cleans the list.
          const std::string list = dir.Read("work/okfile.txt");
          const bool as_plain = ahead.status == plain.status && ahead.out == plain.out && list == plain_list;
          const bool clean = ahead.status == 0 && list == cleaned_;
          EXPECT_TRUE(as_plain || clean) << what << ": status " << ahead.status << ", without reading ahead "
                                         << plain.status << "\n" << ahead.out << ahead.err << "\nthe list:\n" << list;
        }
      }
    }
  }
  // A fault that bites nothing of the run's own calls: both clean the list.
  const ChildResult r = Traced(area, "close", "error=EIO:when=1", true, true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("work/okfile.txt"), cleaned_);
}

}  // namespace
}  // namespace veskaro
