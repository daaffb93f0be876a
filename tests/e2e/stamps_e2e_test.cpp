// The stamp race on a file system whose stamps step by the clock's tick
// (ext2 in a loop image, as root): a two-line list, the first line reads
// its directory's listing just after the directory was made, then two
// names are made in it (0 to 2 ms apart) while the second probe waits at
// the gate, and the second line names the later one. Its directory
// existed before its probe began: the line is kept, in every trial, with
// no notices at all, with no watch or mark left, and on an overlay (whose
// changes no notice tells) over ext2. Where no loop image can be mounted
// the test says why and skips; mounts and images go also on a failure.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

constexpr char kDeny[] = VESKARO_DENY_SYSCALLS;
constexpr int kTrials = 300;

// The program to try: this build's, or (to measure another build) the one
// VESKARO_STAMPS_BINARY names.
std::string Binary() {
  const char* other = std::getenv("VESKARO_STAMPS_BINARY");
  return other != nullptr && *other != '\0' ? other : VESKARO_BINARY;
}

// An ext2 file system in an image file, mounted for the test's life, with
// an overlay over a part of it.
class Ext2Mount {
 public:
  Ext2Mount() {
    if (::geteuid() != 0) {
      why_not_ = "only root may mount a loop image";
      return;
    }
    const std::string image = (dir_ / "ext2.img").string();
    if (RunChild({"truncate", "-s", "64M", image}).status != 0 ||
        RunChild({"mkfs.ext2", "-q", "-F", image}).status != 0) {
      why_not_ = "mkfs.ext2 cannot make an image (e2fsprogs missing?)";
      return;
    }
    fs::create_directories(mount_);
    const ChildResult m = RunChild({"mount", "-o", "loop", image, mount_.string()});
    if (m.status != 0) {
      why_not_ = "cannot mount a loop image here: " + m.err;
      return;
    }
    mounted_ = true;
    for (const char* part : {"plain", "lower", "upper", "work", "merged"}) fs::create_directories(mount_ / part);
    const std::string options = "lowerdir=" + (mount_ / "lower").string() + ",upperdir=" +
                                (mount_ / "upper").string() + ",workdir=" + (mount_ / "work").string();
    if (::mount("overlay", (mount_ / "merged").c_str(), "overlay", 0, options.c_str()) == 0) overlay_ = true;
  }
  ~Ext2Mount() {
    if (overlay_) ::umount2((mount_ / "merged").c_str(), MNT_DETACH);
    // The loop device goes with its last mount (mount -o loop sets it to
    // clear itself).
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  Ext2Mount(const Ext2Mount&) = delete;
  Ext2Mount& operator=(const Ext2Mount&) = delete;

  const std::string& why_not() const { return why_not_; }
  bool overlay() const { return overlay_; }
  fs::path Plain() const { return mount_ / "plain"; }
  fs::path Merged() const { return mount_ / "merged"; }

 private:
  TempDir dir_;
  fs::path mount_ = dir_ / "mnt";
  std::string why_not_;
  bool mounted_ = false;
  bool overlay_ = false;
};

struct Mode {
  const char* name;
  std::vector<std::string> prefix;   // before the program
  bool overlay;
};

// The trials of one mode: how many dropped the line that names a
// directory made before its probe began.
int DroppedIn(const Mode& mode, const fs::path& drive) {
  const TempDir work;
  std::mt19937 rng(20261224);
  int dropped = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    fs::remove_all(drive / "e");
    work.Write("okfile.txt", "D:\\E\\C\r\nD:\\E\\B\r\n");
    testing::ProbeGateClient gate(work / "gate.sock");
    std::vector<std::string> argv = mode.prefix;
    argv.insert(argv.end(), {Binary(), "okfile.txt"});
    ChildOptions options{work.path(),
                         {{"VESKARO_DRIVE_D", drive.string()}, {"VESKARO_TEST_PROBE_GATE", gate.path().string()}}};
    std::future<ChildResult> run = std::async(std::launch::async, [&] { return RunChild(argv, options); });
    // The first probe (E\C) reads E just made; the second (E\B) waits
    // while C and then B are made in it, most often in the same tick.
    EXPECT_TRUE(gate.AwaitHeld(10s)) << mode.name << ": trial " << trial;
    fs::create_directory(drive / "e");
    EXPECT_TRUE(gate.AwaitHeld(10s)) << mode.name << ": trial " << trial;
    fs::create_directory(drive / "e/c");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng)));
    fs::create_directory(drive / "e/b");
    gate.Release();
    const ChildResult r = run.get();
    EXPECT_EQ(r.status, 0) << mode.name << ": trial " << trial << "\n" << r.out << r.err;
    const std::string kept = work.Read("okfile.txt");
    if (kept == "") {
      ++dropped;
    } else {
      EXPECT_EQ(kept, "D:\\E\\B\\\r\n") << mode.name << ": trial " << trial;
    }
  }
  return dropped;
}

TEST(StampRaceOnExt2, ADirectoryMadeInTheTickOfTheReadIsNeverDropped) {
  const Ext2Mount ext2;
  if (!ext2.why_not().empty()) GTEST_SKIP() << ext2.why_not();
  std::vector<Mode> modes = {
      {"ext2 without notices", {kDeny, "inotify_init1=ENOSYS", "--"}, false},
      {"ext2 with no watch or mark left", {kDeny, "fanotify_mark=ENOSPC", "inotify_add_watch=ENOSPC", "--"}, false},
  };
  if (ext2.overlay()) modes.push_back({"an overlay on ext2", {}, true});
  for (const Mode& mode : modes) {
    const int dropped = DroppedIn(mode, mode.overlay ? ext2.Merged() : ext2.Plain());
    RecordProperty(mode.name, dropped);
    std::printf("%s: %d of %d trials dropped the line\n", mode.name, dropped, kTrials);
    EXPECT_EQ(dropped, 0) << mode.name << ": " << dropped << " of " << kTrials << " trials dropped the line";
  }
  if (!ext2.overlay() && !HasFailure()) GTEST_SKIP() << "no overlay could be mounted: plain ext2 alone was tried";
}

}  // namespace
}  // namespace veskaro
