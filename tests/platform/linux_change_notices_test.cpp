// The host's change notices on the real file system, in a temporary
// directory: each change gives the notice that names it, mounts are seen,
// what inotify cannot see is refused, and every fallback (no io_uring, no
// watch left, no inotify) keeps the notices whole. Run as root, the tests
// mount in a mount namespace of their own, so that no other process's
// mounts reach them and theirs reach no one.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/fanotify_marks.h"
#include "platform/host/linux_change_notices.h"
#include "support/acl.h"
#include "support/child.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using Kind = ChangeNotice::Kind;
using Mode = LinuxChangeNotices::Mode;
using testing::TempDir;

// Set by the test that runs this program again under refused system calls:
// the mode the notices must then be in ("poll"), or that Open must fail
// ("refused").
const char* Expectation(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether this process may make an io_uring: where it may, the notices must
// use one.
bool HostGivesRings() {
  io_uring_params params{};
  const long fd = ::syscall(__NR_io_uring_setup, 2, &params);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

// fanotify_init, waiting a while when the user's limit of instances is
// reached (EMFILE): the limit is the user's, shared with every test run
// beside this one, and a moment later an instance is free again.
int FanotifyInit(unsigned flags) {
  for (int tries = 0;; ++tries) {
    const int fd = ::fanotify_init(flags, O_RDONLY);
    if (fd >= 0 || errno != EMFILE || tries == 200) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether this process is given a fanotify instance at all (one that may
// then refuse every mark).
bool HostGivesFanotify() {
  const int fd = FanotifyInit(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether this process may have file handles for `path`: without them a
// directory's mount is not known.
bool HostGivesHandles(const fs::path& path) {
  alignas(file_handle) std::array<unsigned char, sizeof(file_handle) + MAX_HANDLE_SZ> storage{};
  auto* handle = reinterpret_cast<file_handle*>(storage.data());
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  return ::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) == 0;
}

// Whether this process is given a fanotify instance that marks: where it
// is (and the test is not run under a host refusing them), every watch
// must be a mark.
bool ExpectMarks() {
  if (!std::string(Expectation("VESKARO_TEST_NOTICES_MARKS")).empty()) return false;
  const int fd = FanotifyInit(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME);
  if (fd < 0) return false;
  const bool marks = ::fanotify_mark(fd, FAN_MARK_ADD, FAN_ATTRIB | FAN_ONDIR, AT_FDCWD,
                                     fs::temp_directory_path().c_str()) == 0;
  ::close(fd);
  return marks;
}

constexpr const char* kInotifyDescriptor = "anon_inode:inotify";
constexpr const char* kFanotifyDescriptor = "anon_inode:[fanotify]";

// The mask the kernel holds for inode `ino` in the watches or marks of
// every descriptor of this process that reads `target`, as its fdinfo
// shows it; -1 when none holds one.
long long MaskOn(const std::string& target, ino_t ino) {
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(ino));
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() != target) continue;
    const std::string info = testing::ReadFileBytes("/proc/self/fdinfo/" + entry.path().filename().string());
    std::size_t at = info.find(inode);
    if (at == std::string::npos) continue;
    at = info.find(" mask:", at);
    if (at == std::string::npos) continue;
    return std::stoll(info.substr(at + 6), nullptr, 16);
  }
  return -1;
}

// A mount namespace of this process's own, its mounts private: done once,
// before any notices are opened. False where the host does not allow it.
// The copies of other processes' mounts in the temporary directories (the
// tests' own, which may lie inside the system's, and the system's) are let
// go: the kernel unmounts a mount point in every namespace when it is
// removed in one, and that would be a change here the tests did not make.
bool OwnMountNamespace() {
  static const bool own = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string temps[] = {fs::temp_directory_path().string() + "/", "/tmp/"};
    std::vector<std::string> points = MountPointsOf(testing::ReadFileBytes("/proc/self/mountinfo"));
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
      for (const std::string& temp : temps) {
        if (it->compare(0, temp.size(), temp) == 0) {
          ::umount2(it->c_str(), MNT_DETACH);
          break;
        }
      }
    }
    return true;
  }();
  return own;
}

// Runs `body` in a child process and gives its exit status (128 + n after
// signal n). The child ends with _exit, so nothing of the parent's runs
// twice.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Seccomp filters for a child: calls refused with an errno (on one
// descriptor only, when `fd` is not -1), or every call but exit_group
// killing the process.
struct Refusal {
  long call;
  int error;
  int fd = -1;
};

bool InstallFilter(std::vector<sock_filter> filter) {
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::vector<sock_filter> FilterStart() {
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
}

bool Refuse(const std::vector<Refusal>& refusals) {
  std::vector<sock_filter> filter = FilterStart();
  for (const Refusal& r : refusals) {
    const auto ret = static_cast<unsigned>(SECCOMP_RET_ERRNO | static_cast<unsigned>(r.error));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (r.fd < 0) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 1));
    } else {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 3));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.fd), 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return InstallFilter(std::move(filter));
}

bool KillOnAnyCall() {
  std::vector<sock_filter> filter = FilterStart();
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  return InstallFilter(std::move(filter));
}

// The first `times` calls of `call` (on descriptor `fd` only, when it is
// not -1) made by this thread from now on fail with `error`; the later
// ones go through. A thread started before the filter answers them, as
// the filter holds only for the thread that sets it.
class FailFirstCalls {
 public:
  FailFirstCalls(long call, int error, int times, int fd = -1) : state_(std::make_shared<State>()) {
    state_->error = error;
    state_->times = times;
    // The answering thread owns a share of what it reads: it may outlive
    // this object (see the destructor).
    answerer_ = std::thread([state = state_] { Answer(*state); });
    std::vector<sock_filter> filter = FilterStart();
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (fd < 0) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    } else {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 3));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    int listener = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
      listener = static_cast<int>(
          ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    }
    ok_ = listener >= 0;
    state_->listener.store(ok_ ? listener : -2);
  }
  // Only in a child that ends with _exit: the answering thread stays, and
  // answers the calls made until then.
  ~FailFirstCalls() { answerer_.detach(); }
  bool ok() const { return ok_; }
  int failed() const { return state_->failed.load(); }

 private:
  struct State {
    int error = 0;
    int times = 0;
    std::atomic<int> listener{-1};
    std::atomic<int> failed{0};
  };

  static void Answer(State& state) {
    int listener = -1;
    while ((listener = state.listener.load()) == -1) {
    }
    if (listener < 0) return;
    for (;;) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR) continue;
        return;
      }
      seccomp_notif_resp response{};
      response.id = request.id;
      if (state.failed.load() < state.times) {
        response.error = -state.error;
        state.failed.fetch_add(1);
      } else {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }

  std::shared_ptr<State> state_;
  bool ok_ = false;
  std::thread answerer_;
};

int DescriptorOf(const std::string& target) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == target) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

void WriteProc(const char* path, const std::string& value) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return;
  (void)!::write(fd, value.data(), value.size());
  ::close(fd);
}

// The notices, as one line each ("entry w a", "self w", "attributes w",
// "everything"), watches named by their labels, sorted, each line once:
// how often one change repeats a notice is the source's own (inotify tells
// a removed directory's end twice, fanotify once).
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolated_ = OwnMountNamespace();
    notices_ = LinuxChangeNotices::Open();
    ASSERT_NE(notices_, nullptr);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  fs::path Path(const std::string& relative) const { return dir_ / relative; }

  void WatchAs(const std::string& label, const std::string& relative) {
    std::uint64_t watch = 0;
    ASSERT_EQ(notices_->Watch(Path(relative), &watch), 0) << relative;
    labels_[watch] = label;
    watches_[label] = watch;
  }

  // Mounts (as root, in the tests' own namespace); false when not allowed.
  bool Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
             const char* data) {
    if (!isolated_) return false;
    if (::mount(source, target.c_str(), type, flags, data) != 0) return false;
    mounts_.push_back(target.string());
    return true;
  }
  void Unmount(const fs::path& target) {
    ASSERT_EQ(::umount2(target.c_str(), 0), 0) << std::strerror(errno);
    mounts_.erase(std::find(mounts_.begin(), mounts_.end(), target.string()));
  }

  std::string Line(const ChangeNotice& n) const {
    const auto label = labels_.find(n.watch);
    const std::string watch = label != labels_.end() ? label->second : "?" + std::to_string(n.watch);
    switch (n.kind) {
      case Kind::kEntry: return "entry " + watch + " " + n.name;
      case Kind::kSelf: return "self " + watch;
      case Kind::kAttributes: return "attributes " + watch;
      case Kind::kEverything: return "everything";
    }
    return "?";
  }

  // Takes what is waiting. Without a namespace of their own the tests may
  // see other processes' mounts, which are left out then.
  std::vector<std::string> Taken(int expected_error = 0) {
    std::vector<ChangeNotice> notices;
    EXPECT_EQ(notices_->Take(&notices), expected_error);
    std::vector<std::string> lines;
    for (const ChangeNotice& n : notices) {
      if (n.kind == Kind::kEverything && !isolated_) continue;
      lines.push_back(Line(n));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<LinuxChangeNotices> notices_;
  std::map<std::uint64_t, std::string> labels_;
  std::map<std::string, std::uint64_t> watches_;
  std::vector<std::string> mounts_;
  bool isolated_ = false;
};

using Lines = std::vector<std::string>;

TEST_F(NoticesTest, ModeIsRingWhereTheHostGivesOne) {
  const std::string expected = Expectation("VESKARO_TEST_NOTICES_MODE");
  if (expected == "poll") {
    EXPECT_EQ(notices_->mode(), Mode::kPoll);
  } else {
    EXPECT_EQ(notices_->mode(), HostGivesRings() ? Mode::kRing : Mode::kPoll);
  }
}

// Where the host gives fanotify, every watch is a mark; where it refuses
// the instance or the marks, an inotify watch.
TEST_F(NoticesTest, WatchesAreMarksWhereTheHostGivesThem) {
  const std::string refused = Expectation("VESKARO_TEST_NOTICES_MARKS");
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  EXPECT_EQ(notices_->marks(), refused != "none" && (refused == "refused" || ExpectMarks()));
  EXPECT_EQ(FanotifyMarks::IsMark(watches_["w"]), ExpectMarks());
}

// A directory of 100,000 cached names (negative ones, as a busy /tmp holds
// them): watched by a mark, with no inotify watch beside it, so the kernel
// has no child of it to flag and walks none of its names; where no mark is
// had, by inotify with IN_ATTRIB. Either way its own attribute changes come,
// and the last Unwatch leaves neither behind.
TEST_F(NoticesTest, AWatchMakesTheKernelWalkNoCachedNames) {
  fs::create_directory(Path("w"));
  struct stat st {};
  for (int i = 0; i < 100000; ++i) ::stat((Path("w") / ("n" + std::to_string(i))).c_str(), &st);
  ASSERT_EQ(::stat(Path("w").c_str(), &st), 0);
  const ino_t ino = st.st_ino;
  WatchAs("w", "w");
  std::uint64_t again = 0;
  ASSERT_EQ(notices_->Watch(Path("w"), &again), 0);
  EXPECT_EQ(again, watches_["w"]);
  const bool mark = FanotifyMarks::IsMark(watches_["w"]);
  EXPECT_EQ(mark, ExpectMarks());
  const long long inotify = MaskOn(kInotifyDescriptor, ino);
  const long long marked = MaskOn(kFanotifyDescriptor, ino);
  if (mark) {
    EXPECT_EQ(inotify, -1) << "an inotify watch beside the mark makes the kernel walk the names";
    ASSERT_NE(marked, -1) << "no mark in the fanotify descriptor's fdinfo";
    EXPECT_EQ(marked & (FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD), FAN_ATTRIB | FAN_ONDIR);
  } else {
    ASSERT_NE(inotify, -1) << "no watch in the inotify descriptor's fdinfo";
    EXPECT_NE(inotify & IN_ATTRIB, 0) << "without a mark, the attributes are inotify's to tell";
    EXPECT_EQ(marked, -1);
  }
  ASSERT_EQ(::chmod(Path("w").c_str(), 0700), 0);
  EXPECT_EQ(Taken(), Lines{"attributes w"});
  notices_->Unwatch(again);
  EXPECT_NE(MaskOn(mark ? kFanotifyDescriptor : kInotifyDescriptor, ino), -1) << "one Unwatch of two left none";
  notices_->Unwatch(watches_["w"]);
  EXPECT_EQ(MaskOn(kInotifyDescriptor, ino), -1);
  EXPECT_EQ(MaskOn(kFanotifyDescriptor, ino), -1);
  ASSERT_EQ(::chmod(Path("w").c_str(), 0755), 0);
  EXPECT_EQ(Taken(), Lines{});
}

// A watched directory moved away, and another made under its name and
// watched: the last Unwatch of the first (which can no longer reach it by
// its path) leaves the second's mark alone, and the first's later changes
// are no notice of everything.
TEST_F(NoticesTest, UnwatchOfADirectoryMovedAwayLeavesTheOneNowUnderItsPath) {
  fs::create_directory(Path("w"));
  WatchAs("old", "w");
  fs::rename(Path("w"), Path("v"));
  fs::create_directory(Path("w"));
  EXPECT_EQ(Taken(), Lines{"self old"});
  WatchAs("new", "w");
  EXPECT_NE(watches_["old"], watches_["new"]);
  notices_->Unwatch(watches_["old"]);
  ASSERT_EQ(::chmod(Path("w").c_str(), 0700), 0);
  EXPECT_EQ(Taken(), Lines{"attributes new"});
  ASSERT_EQ(::chmod(Path("v").c_str(), 0700), 0);
  // A mark the path no longer reaches stays, its notices naming a watch no
  // one holds; an inotify watch is removed by its descriptor.
  EXPECT_EQ(Taken(), FanotifyMarks::IsMark(watches_["old"]) ? Lines{"attributes old"} : Lines{});
  dir_.Write("w/f", "");
  EXPECT_EQ(Taken(), Lines{"entry new f"});
}

// A user without privilege is given marks too (Linux 5.13 and later), on a
// directory of its own.
TEST_F(NoticesTest, AUserWithoutPrivilegeIsGivenMarks) {
  if (!ExpectMarks()) GTEST_SKIP() << "no marks here";
  if (::geteuid() != 0) GTEST_SKIP() << "already without privilege: the other tests show it";
  fs::create_directory(Path("open"));
  ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path mine = Path("open/mine");
  const int status = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 90;
    }
    if (::mkdir(mine.c_str(), 0755) != 0) return 91;
    auto notices = LinuxChangeNotices::Open();
    if (!notices || !notices->marks()) return 1;
    std::uint64_t watch = 0;
    if (notices->Watch(mine, &watch) != 0) return 2;
    if (!FanotifyMarks::IsMark(watch)) return 3;
    if (::chmod(mine.c_str(), 0700) != 0) return 92;
    std::vector<ChangeNotice> got;
    if (notices->Take(&got) != 0) return 4;
    if (got.size() != 1 || got[0].kind != Kind::kAttributes || got[0].watch != watch) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Each change made in a watched directory `w` (inside the watched `t`),
// and the notices it gives.
TEST_F(NoticesTest, EachChangeGivesTheNoticeNamingIt) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> before;   // in t, before the watches
    std::function<void(const TempDir&)> change;
    Lines expected;
  };
  const auto mkdir = [](const fs::path& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; };
  const auto file = [](const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
  };
  const auto nothing = [](const TempDir&) {};
  const std::vector<Case> cases = {
      {"mkdir", nothing, [&](const TempDir& t) { mkdir(t / "w/d"); }, {"entry w d"}},
      {"rmdir", [&](const TempDir& t) { mkdir(t / "w/d"); },
       [](const TempDir& t) { ASSERT_EQ(::rmdir((t / "w/d").c_str()), 0); }, {"entry w d"}},
      {"create", nothing, [&](const TempDir& t) { file(t / "w/f"); }, {"entry w f"}},
      {"unlink", [&](const TempDir& t) { file(t / "w/f"); },
       [](const TempDir& t) { ASSERT_EQ(::unlink((t / "w/f").c_str()), 0); }, {"entry w f"}},
      {"rename within", [&](const TempDir& t) { file(t / "w/a"); },
       [](const TempDir& t) { fs::rename(t / "w/a", t / "w/b"); }, {"entry w a", "entry w b"}},
      {"rename over a name", [&](const TempDir& t) { file(t / "w/a"); file(t / "w/b"); },
       [](const TempDir& t) { fs::rename(t / "w/a", t / "w/b"); }, {"entry w a", "entry w b"}},
      {"rename out", [&](const TempDir& t) { file(t / "w/a"); },
       [](const TempDir& t) { fs::rename(t / "w/a", t / "a"); }, {"entry t a", "entry w a"}},
      {"rename in", [&](const TempDir& t) { mkdir(t / "o"); file(t / "o/a"); },
       [](const TempDir& t) { fs::rename(t / "o/a", t / "w/a"); }, {"entry w a"}},
      {"rename of the watched directory", nothing,
       [](const TempDir& t) { fs::rename(t / "w", t / "v"); }, {"entry t v", "entry t w", "self w"}},
      {"rmdir of the watched directory", nothing,
       [](const TempDir& t) { ASSERT_EQ(::rmdir((t / "w").c_str()), 0); },
       {"entry t w", "self w"}},
      {"chmod of the watched directory", nothing,
       [](const TempDir& t) { ASSERT_EQ(::chmod((t / "w").c_str(), 0700), 0); }, {"attributes w"}},
      {"chown of the watched directory", nothing,
       [](const TempDir& t) { ASSERT_EQ(::chown((t / "w").c_str(), 1, 1), 0); }, {"attributes w"}},
      {"xattr of the watched directory", nothing,
       [](const TempDir& t) {
         ASSERT_EQ(::setxattr((t / "w").c_str(), "user.mark", "1", 1, 0), 0) << std::strerror(errno);
       },
       {"attributes w"}},
      {"ACL of the watched directory", nothing,
       [](const TempDir& t) {
         const std::string acl = testing::AclGrantingUser(0755, 1, 5);
         ASSERT_EQ(::setxattr((t / "w").c_str(), testing::kAccessAclName, acl.data(), acl.size(), 0), 0)
             << std::strerror(errno);
       },
       {"attributes w"}},
      {"chmod of a child is no notice", [&](const TempDir& t) { file(t / "w/f"); },
       [](const TempDir& t) { ASSERT_EQ(::chmod((t / "w/f").c_str(), 0600), 0); }, {}},
      {"times of a child are no notice", [&](const TempDir& t) { file(t / "w/f"); },
       [](const TempDir& t) { ASSERT_EQ(::utimensat(AT_FDCWD, (t / "w/f").c_str(), nullptr, 0), 0); },
       {}},
      {"a write to a child is no notice", [&](const TempDir& t) { file(t / "w/f"); },
       [](const TempDir& t) { t.Write("w/f", "bytes"); }, {}},
      {"a hard link", [&](const TempDir& t) { file(t / "w/f"); },
       [](const TempDir& t) { fs::create_hard_link(t / "w/f", t / "w/g"); }, {"entry w g"}},
      {"a symbolic link", nothing,
       [](const TempDir& t) { fs::create_symlink("nowhere", t / "w/l"); }, {"entry w l"}},
      {"a name in a subdirectory is not the directory's", [&](const TempDir& t) { mkdir(t / "w/d"); },
       [&](const TempDir& t) { file(t / "w/d/f"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    mkdir(t / "w");
    c.before(t);
    auto notices = LinuxChangeNotices::Open();
    ASSERT_NE(notices, nullptr);
    std::map<std::uint64_t, std::string> labels;
    for (const char* label : {"t", "w"}) {
      std::uint64_t watch = 0;
      ASSERT_EQ(notices->Watch(label == std::string("t") ? t.path() : t / label, &watch), 0);
      labels[watch] = label;
    }
    notices_ = std::move(notices);
    labels_ = labels;
    c.change(t);
    if (!c.expected.empty()) {
      EXPECT_TRUE(notices_->Pending());
    }
    EXPECT_EQ(Taken(), c.expected);
    // Taken: nothing waits any more.
    EXPECT_EQ(Taken(), Lines{});
  }
}

// A change is pending from the moment it returned, also where nothing of
// this thread's has entered the kernel since (a ring's completion is work
// the waker queues for this thread, to run on its next way back from the
// kernel), and also right after another ring of this thread's ended (whose
// end the kernel's worker would queue for this thread too). Many rounds,
// for a second or so each: the windows are short.
TEST_F(NoticesTest, AChangeIsPendingAsSoonAsItReturned) {
  struct Shared {
    std::atomic<unsigned> asked{0};
    std::atomic<unsigned> done{0};
    std::atomic<bool> stop{false};
  };
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared;
  fs::create_directory(Path("w"));
  const std::string made = Path("w/d").string();
  // Odd rounds make the directory, even ones remove it.
  const auto change = [&made](unsigned round) {
    return (round & 1U) != 0 ? ::mkdir(made.c_str(), 0755) == 0 : ::rmdir(made.c_str()) == 0;
  };
  // The other process spins on the shared count: no system call of this
  // thread's between the change's return and Pending().
  const pid_t child = ::fork();
  if (child == 0) {
    for (unsigned round = 1;; ++round) {
      while (shared->asked.load(std::memory_order_acquire) != round) {
        if (shared->stop.load(std::memory_order_acquire)) ::_exit(0);
      }
      if (!change(round)) ::_exit(1);
      shared->done.store(round, std::memory_order_release);
    }
  }
  ASSERT_GT(child, 0);
  const auto end_child = [&] {
    shared->stop.store(true, std::memory_order_release);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::munmap(memory, sizeof(Shared));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  };
  WatchAs("w", "w");
  EXPECT_EQ(Taken(), Lines{});

  struct Case {
    const char* name;
    // Makes round `round`'s change; false when it could not.
    std::function<bool(unsigned)> make;
  };
  const std::vector<Case> cases = {
      {"by another process",
       [&](unsigned round) {
         shared->asked.store(round, std::memory_order_release);
         for (auto spin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              shared->done.load(std::memory_order_acquire) != round;) {
           if (std::chrono::steady_clock::now() > spin) return false;
         }
         return true;
       }},
      {"by this thread, right after another ring of its own ended",
       [&](unsigned round) {
         LinuxChangeNotices::Open().reset();
         return change(round);
       }},
  };
  unsigned round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int late = 0;
    int rounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (rounds < 200 || (std::chrono::steady_clock::now() < until && rounds < 200000)) {
      ++round;
      ++rounds;
      if (!c.make(round)) {
        ADD_FAILURE() << "round " << round << ": the change was not made";
        break;
      }
      if (!notices_->Pending()) ++late;
      // The notice itself is there either way: the queue is read.
      const Lines expected = {"entry w d"};
      if (Taken() != expected) {
        ADD_FAILURE() << "round " << round << ": no notice of the change";
        break;
      }
    }
    EXPECT_EQ(late, 0) << late << " of " << rounds << " changes not pending once they returned";
  }
  // The other process's changes alternate with this thread's: the count
  // it waits for is never asked for again, so stop ends it.
  EXPECT_EQ(end_child(), 0);
  ::rmdir(made.c_str());
}

TEST_F(NoticesTest, TheSameDirectoryUnderTwoPathsIsOneWatchCountedPerWatch) {
  fs::create_directory(Path("w"));
  fs::create_directory_symlink(dir_.path(), Path("link"));
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(notices_->Watch(Path("w"), &first), 0);
  ASSERT_EQ(notices_->Watch(Path("link/w"), &second), 0);
  EXPECT_EQ(first, second);
  labels_[first] = "w";

  dir_.Write("w/a", "");
  EXPECT_EQ(Taken(), Lines{"entry w a"});
  notices_->Unwatch(first);
  dir_.Write("w/b", "");
  EXPECT_EQ(Taken(), Lines{"entry w b"}) << "one Unwatch of two left it watched";
  notices_->Unwatch(second);
  dir_.Write("w/c", "");
  EXPECT_EQ(Taken(), Lines{}) << "the last Unwatch left it watched";
  // Watched again after the last Unwatch: a new watch that reports.
  std::uint64_t again = 0;
  ASSERT_EQ(notices_->Watch(Path("w"), &again), 0);
  labels_[again] = "w";
  dir_.Write("w/d", "");
  EXPECT_EQ(Taken(), Lines{"entry w d"});
}

TEST_F(NoticesTest, ABindMountIsTheSameWatch) {
  fs::create_directory(Path("w"));
  fs::create_directory(Path("b"));
  if (!Mount(Path("w").c_str(), Path("b"), nullptr, MS_BIND, nullptr)) {
    GTEST_SKIP() << "no bind mount here (needs root and a mount namespace of its own)";
  }
  EXPECT_EQ(Taken(), Lines{"everything"});
  EXPECT_TRUE(notices_->IsMountPoint(Path("b")));
  EXPECT_FALSE(notices_->IsMountPoint(Path("w")));
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_EQ(notices_->Watch(Path("w"), &first), 0);
  ASSERT_EQ(notices_->Watch(Path("b"), &second), 0);
  EXPECT_EQ(first, second);
  labels_[first] = "w";
  dir_.Write("b/a", "");
  EXPECT_EQ(Taken(), Lines{"entry w a"});
  notices_->Unwatch(second);
  dir_.Write("w/b", "");
  EXPECT_EQ(Taken(), Lines{"entry w b"});
  notices_->Unwatch(first);
  dir_.Write("w/c", "");
  EXPECT_EQ(Taken(), Lines{});
}

TEST_F(NoticesTest, WatchRefusesWhatItCannotKeepFresh) {
  fs::create_directory(Path("w"));
  dir_.Write("file", "");
  fs::create_directory_symlink(Path("w"), Path("to-dir"));
  fs::create_symlink(Path("file"), Path("to-file"));
  fs::create_symlink(Path("missing"), Path("dangling"));
  fs::create_symlink(Path("loop"), Path("loop"));
  struct Case {
    std::string path;
    int expected;
  };
  const std::vector<Case> cases = {
      {Path("w"), 0},
      {Path("w/"), 0},
      {Path("file"), ENOTDIR},
      {Path("missing"), ENOENT},
      {Path("missing/w"), ENOENT},
      {Path("file/w"), ENOTDIR},
      {Path("to-dir"), EOPNOTSUPP},
      {Path("to-file"), EOPNOTSUPP},
      {Path("dangling"), EOPNOTSUPP},
      {Path("loop"), EOPNOTSUPP},
      {Path("to-dir/."), 0},   // the link is passed through, not watched
      {"/proc/self", EOPNOTSUPP},
      {"/proc", EOPNOTSUPP},
      {"/sys", EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    std::uint64_t watch = 0;
    const int got = notices_->Watch(c.path, &watch);
    EXPECT_EQ(got, c.expected) << c.path << ": " << std::strerror(got);
    if (got == 0) notices_->Unwatch(watch);
  }
}

TEST(UnseenFileSystems, AreKnownByTheirMagicNumbers) {
  // From statfs(2) and the kernel's and each project's own headers.
  struct Case {
    const char* name;
    std::uint32_t magic;
    bool seen;
  };
  const Case cases[] = {
      {"ext4", 0xEF53, true},          {"tmpfs", 0x01021994, true},     {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683E, true},     {"f2fs", 0xF2F52010, true},      {"vfat", 0x4d44, true},
      {"zfs", 0x2FC12FC1, true},       {"nfs", 0x6969, false},          {"smbfs", 0x517B, false},
      {"cifs", 0xFF534D42, false},     {"smb3", 0xFE534D42, false},     {"fuse", 0x65735546, false},
      {"9p", 0x01021997, false},       {"ceph", 0x00C36400, false},     {"overlay", 0x794C7630, false},
      {"afs", 0x5346414F, false},      {"kafs", 0x6B414653, false},     {"coda", 0x73757245, false},
      {"lustre", 0x0BD00BD0, false},   {"gfs2", 0x01161970, false},     {"ocfs2", 0x7461636F, false},
      {"gpfs", 0x47504653, false},     {"proc", 0x9FA0, false},         {"sysfs", 0x62656572, false},
      {"cgroup2", 0x63677270, false},  {"ecryptfs", 0xF15F, false},     {"vboxsf", 0x786F4256, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoticesSeeFileSystem(c.magic), c.seen) << c.name;
  }
  for (const UnseenFileSystem& u : FileSystemsWithoutNotices()) {
    EXPECT_FALSE(NoticesSeeFileSystem(u.magic)) << u.name;
  }
}

// The stamps' step by kind: known for the local kinds (a second at the
// coarsest where the stamp's digits may show a finer one, two seconds on
// FAT), and for an overlay (its upper layer's); not known for every kind
// whose changes the notices do not see, nor for a kind not named.
TEST(FileSystemKinds, TheStampStepIsKnownOnlyWhereThisKernelMakesTheStamps) {
  struct Case {
    const char* name;
    std::uint32_t magic;
    std::int64_t coarsest_ns;
    bool divides_second;
  } const cases[] = {
      {"ext2/3/4", 0xEF53, 1'000'000'000, true},   {"xfs", 0x58465342, 1'000'000'000, true},
      {"btrfs", 0x9123683E, 1'000'000'000, true},  {"tmpfs", 0x01021994, 1'000'000'000, true},
      {"overlay", 0x794c7630, 1'000'000'000, true}, {"vfat", 0x4d44, 2'000'000'000, false},
      {"nfs", 0x6969, 0, false},                    {"cifs", 0xFF534D42, 0, false},
      {"fuse", 0x65735546, 0, false},               {"9p", 0x01021997, 0, false},
      {"proc", 0x9fa0, 0, false},                   {"unknown", 0x12345678, 0, false},
  };
  for (const Case& c : cases) {
    const HostStampStep step = StampStepOfFileSystem(c.magic);
    EXPECT_EQ(step.coarsest_ns, c.coarsest_ns) << c.name;
    EXPECT_EQ(step.divides_second, c.divides_second) << c.name;
  }
  for (const UnseenFileSystem& u : FileSystemsWithoutNotices()) {
    if (u.magic != 0x794c7630) {
      EXPECT_EQ(StampStepOfFileSystem(u.magic).coarsest_ns, 0) << u.name;
    }
  }
}

TEST(MountInfo, MountPointsAreTheFifthFieldWithEscapesUndone) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"root and one more",
       "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
       "30 21 0:5 / /dev/shm rw - tmpfs tmpfs rw\n",
       {"/", "/dev/shm"}},
      {"a space, a tab, a newline and a backslash",
       "40 21 0:50 / /srv/a\\040b\\011c\\012d\\134e rw - tmpfs none rw\n", {"/srv/a b\tc\nd\\e"}},
      {"the root of a bind is not its mount point",
       "41 21 8:1 /home/x /mnt/y rw - ext4 /dev/vda rw\n", {"/mnt/y"}},
      {"no newline at the end", "42 21 0:51 / /mnt/z rw - tmpfs none rw", {"/mnt/z"}},
      {"a backslash not followed by an octal escape stays",
       "43 21 0:52 / /mnt/\\9x rw - tmpfs none rw\n", {"/mnt/\\9x"}},
      {"a short line is left out", "44 21 0:53\n45 21 0:54 / /mnt/w rw - tmpfs none rw\n", {"/mnt/w"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MountPointsOf(c.text), c.expected) << c.name;
  }
}

TEST_F(NoticesTest, AMountOrUnmountIsEverythingAndAnswersIsMountPoint) {
  const fs::path spaced = Path("with space");
  fs::create_directory(spaced);
  fs::create_directory(Path("m"));
  EXPECT_FALSE(notices_->IsMountPoint(spaced));
  if (!Mount("none", spaced, "tmpfs", 0, nullptr)) {
    GTEST_SKIP() << "no tmpfs mount here (needs root and a mount namespace of its own)";
  }
  EXPECT_TRUE(notices_->Pending());
  EXPECT_EQ(Taken(), Lines{"everything"});
  EXPECT_TRUE(notices_->IsMountPoint(spaced));
  EXPECT_TRUE(notices_->IsMountPoint(spaced.string() + "/"));
  EXPECT_FALSE(notices_->IsMountPoint(Path("m")));
  EXPECT_TRUE(notices_->IsMountPoint("relative/path")) << "a relative path must be checked";

  // A directory watched inside the mount: the unmount ends its watch.
  fs::create_directory(spaced / "d");
  WatchAs("d", "with space/d");
  Unmount(spaced);
  EXPECT_TRUE(notices_->Pending());
  // An inotify watch ends with its file system; a mark goes unsaid, as
  // the unmount is everything anyway.
  EXPECT_EQ(Taken(), (FanotifyMarks::IsMark(watches_["d"]) ? Lines{"everything"} : Lines{"everything", "self d"}));
  EXPECT_FALSE(notices_->IsMountPoint(spaced));
  // The polls go on after a mount was taken.
  ASSERT_TRUE(Mount("none", Path("m"), "tmpfs", 0, nullptr));
  EXPECT_TRUE(notices_->Pending());
  EXPECT_EQ(Taken(), Lines{"everything"});
  EXPECT_TRUE(notices_->IsMountPoint(Path("m")));
}

TEST_F(NoticesTest, AnOverlayIsRefused) {
  for (const char* d : {"lower", "upper", "work", "o"}) fs::create_directory(Path(d));
  fs::create_directory(Path("lower/sub"));
  const std::string options = "lowerdir=" + Path("lower").string() + ",upperdir=" + Path("upper").string() +
                              ",workdir=" + Path("work").string();
  if (!Mount("overlay", Path("o"), "overlay", 0, options.c_str())) {
    GTEST_SKIP() << "no overlay mount here (needs root and a mount namespace of its own)";
  }
  Taken();
  for (const char* inside : {"o", "o/sub"}) {
    std::uint64_t watch = 0;
    EXPECT_EQ(notices_->Watch(Path(inside), &watch), EOPNOTSUPP) << inside;
  }
  // A tmpfs beside it is watched.
  fs::create_directory(Path("t"));
  ASSERT_TRUE(Mount("none", Path("t"), "tmpfs", 0, nullptr));
  std::uint64_t watch = 0;
  EXPECT_EQ(notices_->Watch(Path("t"), &watch), 0);
}

// Whether a directory's file system is one whose changes are seen is asked
// of the host (statfs) once per mount, while the mounts stay as they were
// read: every statfs here fails, so a watch that asks is refused and one
// that knows succeeds. A symbolic link is refused without asking. A mount
// anywhere, taken or still waiting, makes every mount asked again.
TEST_F(NoticesTest, TheFileSystemIsAskedOncePerMountWhileTheMountsStay) {
  for (const char* d : {"w", "a", "b", "t"}) fs::create_directory(Path(d));
  fs::create_directory_symlink(Path("a"), Path("to-a"));
  fs::create_symlink(Path("missing"), Path("dangling"));
  const bool isolated = isolated_;
  const bool handles = HostGivesHandles(Path("w"));
  const int status = InChild([&] {
    notices_.reset();
    const auto notices = LinuxChangeNotices::Open();
    std::uint64_t watch = 0;
    if (!notices || notices->Watch(Path("w"), &watch) != 0) return 1;
    FailFirstCalls fail(__NR_statfs, EIO, 1000);
    if (!fail.ok()) return 2;
    if (!handles) {
      // Without a handle no directory's mount is known (finding it would
      // cost a call of its own): each is asked for alone, once.
      int asked = 0;
      for (const char* d : {"a", "b", "w", "a"}) {
        if (notices->Watch(Path(d), &watch) != EIO || fail.failed() != ++asked) return 30;
      }
      return 0;
    }
    for (const char* d : {"a", "b", "w", "a"}) {
      if (notices->Watch(Path(d), &watch) != 0) return 10;
    }
    for (const char* link : {"to-a", "dangling"}) {
      if (notices->Watch(Path(link), &watch) != EOPNOTSUPP) return 11;
    }
    if (fail.failed() != 0) return 12;
    if (!isolated) return 0;
    if (::mount("none", Path("t").c_str(), "tmpfs", 0, nullptr) != 0) return 20;
    // Waiting, not taken yet: the mount is asked, and so is every other.
    if (notices->Watch(Path("t"), &watch) != EIO || fail.failed() != 1) return 21;
    if (notices->Watch(Path("a"), &watch) != EIO || fail.failed() != 2) return 22;
    std::vector<ChangeNotice> got;
    if (notices->Take(&got) != 0 || got.empty() || got.back().kind != Kind::kEverything) return 23;
    if (notices->Watch(Path("b"), &watch) != EIO || fail.failed() != 3) return 24;
    ::umount2(Path("t").c_str(), MNT_DETACH);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A file system that cannot be watched, mounted after the mounts around it
// were learnt: an overlay under a mount already known, or sysfs in the
// place of a tmpfs that was watched and is gone (its mount id free to be
// given again), with the change taken or still waiting. Each is asked
// afresh and refused; the known mount stays watched, and a tmpfs beside
// them is watched.
TEST_F(NoticesTest, AMountMetAfterTheFileSystemsWereLearntIsAskedAfresh) {
  if (!isolated_) GTEST_SKIP() << "no mounts here (needs root and a mount namespace of its own)";
  struct Case {
    const char* name;
    bool replaced;   // sysfs where a tmpfs watched was, else an overlay
    bool taken;      // the mount's notice taken before the watch
  };
  const Case cases[] = {
      {"an overlay under a known mount, taken", false, true},
      {"an overlay under a known mount, waiting", false, false},
      {"sysfs in the place of a tmpfs gone, taken", true, true},
      {"sysfs in the place of a tmpfs gone, waiting", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    for (const char* d : {"lower", "lower/sub", "upper", "work", "o", "w", "t"}) fs::create_directory(root / d);
    const auto notices = LinuxChangeNotices::Open();
    ASSERT_NE(notices, nullptr);
    std::uint64_t watch = 0;
    const auto take = [&] {
      std::vector<ChangeNotice> got;
      EXPECT_EQ(notices->Take(&got), 0);
      EXPECT_FALSE(got.empty());
      if (!got.empty()) {
        EXPECT_EQ(got.back().kind, Kind::kEverything);
      }
    };
    ASSERT_EQ(notices->Watch(root / "w", &watch), 0);
    std::vector<std::string> refused = {"o"};
    if (c.replaced) {
      ASSERT_TRUE(Mount("none", root / "o", "tmpfs", 0, nullptr));
      take();
      fs::create_directory(root / "o/sub");
      ASSERT_EQ(notices->Watch(root / "o/sub", &watch), 0);
      Unmount(root / "o");
      take();
      if (!Mount("none", root / "o", "sysfs", 0, nullptr)) GTEST_SKIP() << "no sysfs mount here";
      refused.emplace_back("o/kernel");
    } else {
      const std::string options = "lowerdir=" + (root / "lower").string() + ",upperdir=" +
                                  (root / "upper").string() + ",workdir=" + (root / "work").string();
      if (!Mount("overlay", root / "o", "overlay", 0, options.c_str())) GTEST_SKIP() << "no overlay mount here";
      refused.emplace_back("o/sub");
    }
    if (c.taken) take();
    for (const std::string& inside : refused) EXPECT_EQ(notices->Watch(root / inside, &watch), EOPNOTSUPP) << inside;
    EXPECT_EQ(notices->Watch(root / "w", &watch), 0);
    ASSERT_TRUE(Mount("none", root / "t", "tmpfs", 0, nullptr));
    EXPECT_EQ(notices->Watch(root / "t", &watch), 0);
  }
}

TEST_F(NoticesTest, AChangeByAnotherProcessIsPendingAfterAnySystemCall) {
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  EXPECT_FALSE(notices_->Pending());
  const fs::path made = Path("w/made");
  // The child's mkdir is done when wait returns, the system call this
  // process makes after it.
  ASSERT_EQ(InChild([&] { return ::mkdir(made.c_str(), 0755) == 0 ? 0 : 1; }), 0);
  EXPECT_TRUE(notices_->Pending());
  EXPECT_EQ(Taken(), Lines{"entry w made"});
}

// A child that would die of any system call asks Pending(): in the ring
// mode it lives and has the answer, in the poll mode it is killed.
TEST_F(NoticesTest, PendingMakesNoSystemCallInTheRingMode) {
  if (testing::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's runtime makes system calls of its own (its fake stack frames)";
  }
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  const int expected_death = 128 + SIGSYS;
  const bool ring = notices_->mode() == Mode::kRing;
  struct Case {
    const char* name;
    bool change;
  };
  for (const Case c : {Case{"nothing waiting", false}, Case{"a notice waiting", true}}) {
    SCOPED_TRACE(c.name);
    if (c.change) dir_.Write("w/f", "");
    const int status = InChild([&] {
      if (!KillOnAnyCall()) return 90;
      int answer = 0;
      for (int i = 0; i < 1000; ++i) answer |= notices_->Pending() ? 1 : 2;
      return answer;
    });
    EXPECT_EQ(status, ring ? (c.change ? 1 : 2) : expected_death);
    Taken();
  }
}

// Changes made by this process itself post one completion each, many more
// than the ring holds: the poll the kernel ended is armed again.
TEST_F(NoticesTest, AFloodLargerThanTheRingIsTakenAndTheRingArmedAgain) {
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  Lines expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i);
    dir_.Write("w/" + name, "");
    expected.push_back("entry w " + name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(notices_->Pending());
  EXPECT_EQ(Taken(), expected);
  const Mode mode = notices_->mode();
  dir_.Write("w/after", "");
  EXPECT_TRUE(notices_->Pending()) << "the poll was not armed again";
  EXPECT_EQ(Taken(), Lines{"entry w after"});
  EXPECT_EQ(notices_->mode(), mode);
}

// The ring refuses to arm its poll again (io_uring_enter refused once the
// ring is made): the notices leave it for the poll mode, tell everything,
// and go on seeing changes.
TEST_F(NoticesTest, ARingThatFailsIsLeftForPolling) {
  if (notices_->mode() != Mode::kRing) GTEST_SKIP() << "no ring here";
  for (const int error : {EPERM, ENOMEM, EBUSY, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    // The ring is the child's own: the kernel posts its completions on the
    // process that armed its polls.
    const int status = InChild([&] {
      auto notices = LinuxChangeNotices::Open();
      std::uint64_t watch = 0;
      const std::string w = "w" + std::to_string(error);
      fs::create_directory(Path(w));
      if (!notices || notices->Watch(Path(w), &watch) != 0) return 89;
      if (!Refuse({{__NR_io_uring_enter, error}})) return 90;
      for (int i = 0; i < 200; ++i) dir_.Write(w + "/g" + std::to_string(i), "");
      if (!notices->Pending()) return 1;
      std::vector<ChangeNotice> got;
      if (notices->Take(&got) != 0) return 2;
      if (notices->mode() != Mode::kPoll) return 3;
      if (got.size() != 201 || got.back().kind != Kind::kEverything) return 4;
      if (notices->Pending()) return 5;
      dir_.Write(w + "/later", "");
      if (!notices->Pending()) return 6;
      got.clear();
      if (notices->Take(&got) != 0 || got.size() != 1 || got[0].name != "later") return 7;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(NoticesTest, AQueueThatOverflowedIsOneEverything) {
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  int limit = 16384;
  // The queue of whichever source the watch is.
  const std::string text = testing::ReadFileBytes(FanotifyMarks::IsMark(watches_["w"])
                                                      ? "/proc/sys/fs/fanotify/max_queued_events"
                                                      : "/proc/sys/fs/inotify/max_queued_events");
  if (!text.empty()) limit = std::atoi(text.c_str());
  const fs::path w = Path("w");
  // Another process makes more events than the queue holds, with no Take
  // between them.
  ASSERT_EQ(InChild([&] {
              for (int i = 0; i < limit + 100; ++i) {
                const std::string p = (w / ("f" + std::to_string(i))).string();
                const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd < 0) return 1;
                ::close(fd);
              }
              return 0;
            }),
            0);
  EXPECT_TRUE(notices_->Pending());
  std::vector<ChangeNotice> got;
  ASSERT_EQ(notices_->Take(&got), 0);
  std::string where;
  int everything = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].kind != Kind::kEverything) continue;
    ++everything;
    where += " " + std::to_string(i);
  }
  // Without a mount namespace of its own the test may also see others'.
  if (!isolated_ && everything > 1) everything = 1;
  EXPECT_EQ(everything, 1) << "at" << where << " of " << got.size() << ", mode "
                           << (notices_->mode() == Mode::kRing ? "ring" : "poll");
  EXPECT_EQ(got.size(), static_cast<std::size_t>(limit) + 1) << "the queue's events and its overflow";
  dir_.Write("w/after", "");
  EXPECT_TRUE(notices_->Pending());
  EXPECT_EQ(Taken(), Lines{"entry w after"});
}

// The host's own limits of marks and of inotify watches, one each, lowered
// in a user namespace of the child's own, so nothing outside it is
// touched: a mark refused is an inotify watch, and only with neither left
// is a watch refused with ENOSPC.
TEST_F(NoticesTest, NoWatchLeftIsEnospc) {
  for (const char* d : {"a", "b", "c"}) fs::create_directory(Path(d));
  const bool expect_marks = ExpectMarks();
  const int status = InChild([&] {
    if (::unshare(CLONE_NEWUSER) != 0) return 80;
    WriteProc("/proc/sys/user/max_fanotify_marks", "1");
    WriteProc("/proc/sys/user/max_inotify_watches", "1");
    auto notices = LinuxChangeNotices::Open();
    if (!notices) return 1;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
    if (notices->Watch(Path("a"), &a) != 0) return 2;
    if (FanotifyMarks::IsMark(a) != expect_marks) return 3;
    // The same directory again takes no second watch.
    std::uint64_t a2 = 0;
    if (notices->Watch(Path("a"), &a2) != 0 || a2 != a) return 4;
    // With marks, the mark's limit reached: b is inotify's; without, the
    // one watch is a's.
    if (notices->Watch(Path("b"), &b) != (expect_marks ? 0 : ENOSPC)) return 5;
    if (expect_marks && FanotifyMarks::IsMark(b)) return 6;
    if (notices->Watch(Path("c"), &c) != ENOSPC) return 7;
    notices->Unwatch(a2);
    if (notices->Watch(Path("c"), &c) != ENOSPC) return 8;   // a is still watched once
    notices->Unwatch(a);
    if (notices->Watch(Path("c"), &c) != 0) return 9;
    if (FanotifyMarks::IsMark(c) != expect_marks) return 10;   // the mark a gave up
    return 0;
  });
  if (status == 80) GTEST_SKIP() << "no user namespace here";
  EXPECT_EQ(status, 0);
}

TEST(InotifyOpen, WithoutInotifyThereAreNoNotices) {
  if (std::string(Expectation("VESKARO_TEST_NOTICES_OPEN")) == "refused") {
    int error = 0;
    EXPECT_EQ(LinuxChangeNotices::Open(&error), nullptr);
    EXPECT_NE(error, 0);
    EXPECT_EQ(MakeHostChangeNotices(0), nullptr);
    return;
  }
  // No inotify instance left for the user: the host's limit, lowered in a
  // user namespace of the child's own.
  const int status = InChild([] {
    if (::unshare(CLONE_NEWUSER) != 0) return 80;
    WriteProc("/proc/sys/user/max_inotify_instances", "0");
    int error = 0;
    if (LinuxChangeNotices::Open(&error) != nullptr) return 1;
    if (MakeHostChangeNotices(0) != nullptr) return 3;
    return error == EMFILE ? 0 : 2;
  });
  if (status == 80) GTEST_SKIP() << "no user namespace here";
  EXPECT_EQ(status, 0);
}

// No descriptor left for the ring once inotify and mountinfo have theirs.
TEST(InotifyOpen, NoDescriptorForTheRingIsThePollMode) {
  if (std::string(Expectation("VESKARO_TEST_NOTICES_OPEN")) == "refused") GTEST_SKIP() << "no inotify";
  if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs descriptors of its own";
  const int status = InChild([] {
    const int probe = ::open("/dev/null", O_RDONLY);
    if (probe < 0) return 90;
    ::close(probe);
    // Every descriptor above `probe` is free: two more fit, not three.
    const rlimit limit{static_cast<rlim_t>(probe + 2), static_cast<rlim_t>(probe + 2)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 91;
    auto notices = LinuxChangeNotices::Open();
    if (!notices) return 1;
    return notices->mode() == Mode::kPoll ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

// Under a descriptor limit the run's own files come first: the notices are
// made only where, with theirs taken, the spare asked for can still be
// opened, and they leave every descriptor they tried free again.
TEST(InotifyOpen, TheNoticesLeaveTheSpareDescriptorsOrAreNotMade) {
  if (std::string(Expectation("VESKARO_TEST_NOTICES_OPEN")) == "refused") GTEST_SKIP() << "no inotify";
  if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs descriptors of its own";
  // The notices' own: inotify's, mountinfo's, and the ring's and
  // fanotify's where the host gives them.
  const int own = 2 + (HostGivesRings() ? 1 : 0) + (HostGivesFanotify() ? 1 : 0);
  struct Case {
    int room;    // descriptors free above the lowest free one
    int spare;   // asked to be left
    bool made;
  } const cases[] = {
      {own + 5, 5, true},
      {own + 4, 5, false},
      {own, 0, true},
      {3, 0, true},   // no room for the ring or fanotify: the poll mode, with watches
      {64, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room) + ", spare " + std::to_string(c.spare));
    const int status = InChild([&] {
      // Only the standard descriptors stay, so that `room` is all there is
      // (the test's own process may have inherited more).
      if (::close_range(3, ~0U, 0) != 0) return 89;
      const int probe = ::open("/dev/null", O_RDONLY);
      if (probe != 3) return 90;
      ::close(probe);
      const rlimit limit{static_cast<rlim_t>(probe + c.room), static_cast<rlim_t>(probe + c.room)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 91;
      const bool made = MakeHostChangeNotices(c.spare) != nullptr;
      if (made != c.made) return 1;
      // Whatever the answer, every descriptor tried is free again.
      const int after = ::open("/dev/null", O_RDONLY);
      if (after != probe) return 2;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

// A read of the inotify descriptor that fails: the error, and everything.
TEST_F(NoticesTest, AFailedReadIsItsErrorAndEverything) {
  fs::create_directory(Path("w"));
  WatchAs("w", "w");
  // The descriptor the change is read from.
  const std::string source = FanotifyMarks::IsMark(watches_["w"]) ? kFanotifyDescriptor : kInotifyDescriptor;
  int fd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == source) {
      fd = std::stoi(entry.path().filename().string());
    }
  }
  ASSERT_GE(fd, 0);
  dir_.Write("w/f", "");
  for (const int error : {EIO, ENOMEM, EINVAL, EFAULT}) {
    SCOPED_TRACE(std::strerror(error));
    const int status = InChild([&] {
      if (!Refuse({{__NR_read, error, fd}})) return 90;
      std::vector<ChangeNotice> got;
      if (notices_->Take(&got) != error) return 1;
      return !got.empty() && got.back().kind == Kind::kEverything ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(Taken(), Lines{"entry w f"}) << "the parent's queue is whole";
}

// Each host call failing for a while, as an interrupted call, a lack of
// memory or a full table of watches does, and then going through again.
// Each case runs in a child of its own, with notices of its own and `w`
// watched, and gives what it saw as an exit status (0: as it should be).
TEST_F(NoticesTest, HostCallsThatFailForAWhile) {
  using Run = std::function<int(const fs::path& root, LinuxChangeNotices& n)>;
  struct Case {
    const char* name;
    long call;
    int error;
    int times;
    // The descriptor the failing calls are made on; -1 for every call.
    std::function<int()> descriptor;
    Run run;
  };
  const auto make = [](const fs::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  };
  const auto any = [] { return -1; };
  // The descriptor the child's changes are read from (its watch of w a
  // mark or not).
  bool child_marks = false;
  const auto inotify = [&] { return DescriptorOf(child_marks ? kFanotifyDescriptor : kInotifyDescriptor); };
  const auto mounts = [] { return DescriptorOf("/proc/" + std::to_string(::getpid()) + "/mountinfo"); };
  const bool isolated = isolated_;
  // A change, then a Take that gives it (or fails with `expected_error`
  // and tells everything); whatever a failed Take left, the next takes.
  const auto takes_change = [&](int expected_error) -> Run {
    return [&, expected_error](const fs::path& root, LinuxChangeNotices& n) {
      make(root / "w/f");
      std::vector<ChangeNotice> got;
      if (n.Take(&got) != expected_error) return 10;
      const bool everything = !got.empty() && got.back().kind == Kind::kEverything;
      if (everything != (expected_error != 0)) return 11;
      const auto named = [](const std::vector<ChangeNotice>& v) {
        return std::any_of(v.begin(), v.end(), [](const ChangeNotice& c) { return c.name == "f"; });
      };
      if (expected_error == 0) return named(got) ? 0 : 12;
      got.clear();
      if (n.Take(&got) != 0 || !named(got)) return 13;
      return 0;
    };
  };
  const auto watch_answers = [](int expected) -> Run {
    return [expected](const fs::path& root, LinuxChangeNotices& n) {
      fs::create_directory(root / "v");
      std::uint64_t v = 0;
      if (n.Watch(root / "v", &v) != expected) return 20;
      // Once the host lets it through, the same Watch succeeds.
      if (expected != 0 && n.Watch(root / "v", &v) != 0) return 21;
      return 0;
    };
  };
  // The file system is asked at the first watch on its mount: here through
  // notices opened afresh, which know no mount yet. A refusal is not kept.
  const auto first_on_mount_answers = [](int expected) -> Run {
    return [expected](const fs::path& root, LinuxChangeNotices&) {
      const auto fresh = LinuxChangeNotices::Open();
      if (fresh == nullptr) return 22;
      fs::create_directory(root / "v");
      std::uint64_t v = 0;
      if (fresh->Watch(root / "v", &v) != expected) return 20;
      if (expected != 0 && fresh->Watch(root / "v", &v) != 0) return 21;
      return 0;
    };
  };
  // A mark refused: the directory is inotify's, its attributes told; once
  // the host lets it through, it is marked.
  const auto falls_back = [](const fs::path& root, LinuxChangeNotices& n) {
    fs::create_directory(root / "v");
    std::uint64_t v = 0;
    if (n.Watch(root / "v", &v) != 0) return 50;
    if (FanotifyMarks::IsMark(v)) return 51;
    if (::chmod((root / "v").c_str(), 0700) != 0) return 52;
    std::vector<ChangeNotice> got;
    if (n.Take(&got) != 0 || got.size() != 1 || got[0].kind != Kind::kAttributes || got[0].watch != v) return 53;
    std::uint64_t again = 0;
    if (n.Watch(root / "v", &again) != 0 || !FanotifyMarks::IsMark(again)) return 54;
    return 0;
  };
  const auto marked = [](const fs::path& root, LinuxChangeNotices& n) {
    fs::create_directory(root / "v");
    std::uint64_t v = 0;
    return n.Watch(root / "v", &v) == 0 && FanotifyMarks::IsMark(v) ? 0 : 60;
  };
  // A tmpfs mounted in the child, taken while mountinfo's reads fail.
  const auto mount_taken = [&](int expected_error) -> Run {
    return [&, expected_error](const fs::path& root, LinuxChangeNotices& n) {
      if (!isolated) return 0;
      fs::create_directory(root / "m");
      if (::mount("none", (root / "m").c_str(), "tmpfs", 0, nullptr) != 0) return 40;
      std::vector<ChangeNotice> got;
      int result = 0;
      if (n.Take(&got) != expected_error || got.empty() || got.back().kind != Kind::kEverything) {
        result = 41;
      } else if (expected_error != 0 && !n.IsMountPoint(root / "w")) {
        result = 42;   // not knowing the mounts, every path is one to check
      } else if (expected_error != 0 && n.Take(&got) != 0) {
        result = 43;
      } else if (!n.IsMountPoint(root / "m") || n.IsMountPoint(root / "w")) {
        result = 44;
      }
      ::umount2((root / "m").c_str(), MNT_DETACH);
      return result;
    };
  };
  const std::vector<Case> cases = {
      {"read interrupted", __NR_read, EINTR, 3, inotify, takes_change(0)},
      {"read refused for want of memory", __NR_read, ENOMEM, 1, inotify, takes_change(ENOMEM)},
      {"read of a broken device", __NR_read, EIO, 1, inotify, takes_change(EIO)},
      {"read saying there is nothing", __NR_read, EAGAIN, 1, inotify,
       [&](const fs::path& root, LinuxChangeNotices& n) {
         make(root / "w/f");
         std::vector<ChangeNotice> got;
         if (n.Take(&got) != 0 || !got.empty()) return 30;
         // In the poll mode the event still queued is told again; the ring
         // tells it with the next change.
         if (n.mode() == Mode::kRing) make(root / "w/g");
         if (!n.Pending()) return 31;
         if (n.Take(&got) != 0 || got.empty()) return 32;
         return 0;
       }},
      {"statfs interrupted", __NR_statfs, EINTR, 2, any, first_on_mount_answers(0)},
      {"statfs refused for want of memory", __NR_statfs, ENOMEM, 1, any, first_on_mount_answers(ENOMEM)},
      {"statfs of a broken disk", __NR_statfs, EIO, 1, any, first_on_mount_answers(EIO)},
      {"inotify_add_watch interrupted", __NR_inotify_add_watch, EINTR, 2, any, watch_answers(0)},
      {"inotify_add_watch refused for want of memory", __NR_inotify_add_watch, ENOMEM, 1, any,
       watch_answers(ENOMEM)},
      {"inotify_add_watch at the limit", __NR_inotify_add_watch, ENOSPC, 1, any, watch_answers(ENOSPC)},
      {"fanotify_mark interrupted", __NR_fanotify_mark, EINTR, 2, any, marked},
      {"fanotify_mark refused for want of memory", __NR_fanotify_mark, ENOMEM, 1, any, falls_back},
      {"fanotify_mark at the limit of marks", __NR_fanotify_mark, ENOSPC, 1, any, falls_back},
      {"fanotify_mark on a file system without an id", __NR_fanotify_mark, ENODEV, 1, any, falls_back},
      {"fanotify_mark where the id is not the file system's", __NR_fanotify_mark, EXDEV, 1, any, falls_back},
      {"fanotify_mark on a file system without handles", __NR_fanotify_mark, EOPNOTSUPP, 1, any, falls_back},
      {"name_to_handle_at interrupted", __NR_name_to_handle_at, EINTR, 2, any, marked},
      {"name_to_handle_at on a file system without handles", __NR_name_to_handle_at, EOPNOTSUPP, 1, any,
       falls_back},
      {"name_to_handle_at giving a handle too large", __NR_name_to_handle_at, EOVERFLOW, 1, any, falls_back},
      {"mountinfo's read interrupted", __NR_pread64, EINTR, 2, mounts, mount_taken(0)},
      {"mountinfo's read refused for want of memory", __NR_pread64, ENOMEM, 1, mounts, mount_taken(ENOMEM)},
      {"io_uring_enter interrupted while the ring is armed again", __NR_io_uring_enter, EINTR, 2, any,
       [&](const fs::path& root, LinuxChangeNotices& n) {
         const Mode mode = n.mode();
         for (int i = 0; i < 200; ++i) make(root / ("w/g" + std::to_string(i)));
         std::vector<ChangeNotice> got;
         if (n.Take(&got) != 0 || got.size() != 200) return 70;
         if (n.mode() != mode) return 71;
         make(root / "w/later");
         return n.Pending() ? 0 : 72;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    fs::create_directory(root / "w");
    const int status = InChild([&] {
      // The child's notices are the only ones in it, so that their
      // descriptors are known.
      notices_.reset();
      auto notices = LinuxChangeNotices::Open();
      std::uint64_t watch = 0;
      if (!notices || notices->Watch(root / "w", &watch) != 0) return 1;
      // A call made for one kind of watch only is tried where the watches
      // are of that kind (the other kind is tried under a host refusing
      // marks).
      child_marks = FanotifyMarks::IsMark(watch);
      const bool mark_call = c.call == __NR_fanotify_mark || c.call == __NR_name_to_handle_at;
      if (mark_call && !child_marks) return 0;
      if (c.call == __NR_inotify_add_watch && child_marks) return 0;
      FailFirstCalls fail(c.call, c.error, c.times, c.descriptor());
      if (!fail.ok()) return 2;
      const int result = c.run(root.path(), *notices);
      if (result != 0) return result;
      // Each failure was met (the ring makes no call of its own to fail
      // in the poll mode).
      const bool ring_call = c.call == __NR_io_uring_enter;
      return fail.failed() == c.times || (ring_call && notices->mode() == Mode::kPoll) ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
  }
}

// The poll mode's test of the two descriptors, interrupted: it says "look".
// Where the host gives rings, notices of the child's own are in the poll
// mode by a refused io_uring.
TEST_F(NoticesTest, AnInterruptedPollIsAPendingNotice) {
  const int status = InChild([&] {
    if (notices_->mode() != Mode::kPoll) {
      notices_.reset();
      if (!Refuse({{__NR_io_uring_setup, EPERM}})) return 90;
      notices_ = LinuxChangeNotices::Open();
      if (!notices_ || notices_->mode() != Mode::kPoll) return 91;
    }
    FailFirstCalls fail(__NR_poll, EINTR, 1);
    if (!fail.ok()) return 2;
    if (!notices_->Pending()) return 1;
    return fail.failed() == 1 && !notices_->Pending() ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

// This program again, under a host that refuses io_uring (as a seccomp
// sandbox, kernel.io_uring_disabled or a lack of memory do), fanotify (an
// old kernel, a sandbox, the user's limits, a file system without handles
// or ids) or inotify itself: the notices' tests pass in the poll mode and
// with inotify watches in place of marks, and without inotify there are
// none.
struct RefusalCase {
  const char* rule;
  const char* filter;
  const char* variable;
  const char* value;
};

// The tests of the notices' promises: this file's and the contract's
// (change_notices_contract_test.cpp, linked into this program).
constexpr const char* kNoticeTests = "NoticesTest.*:Each/ChangeNoticesContract.*";
constexpr const char* kNoticeAndOpenTests = "NoticesTest.*:InotifyOpen.*:Each/ChangeNoticesContract.*";

constexpr RefusalCase kRefusals[] = {
    {"io_uring_setup=EPERM", kNoticeTests, "VESKARO_TEST_NOTICES_MODE", "poll"},
    {"io_uring_setup=ENOSYS", kNoticeTests, "VESKARO_TEST_NOTICES_MODE", "poll"},
    {"io_uring_setup=ENOMEM", kNoticeTests, "VESKARO_TEST_NOTICES_MODE", "poll"},
    {"inotify_init1=EMFILE", "InotifyOpen.*", "VESKARO_TEST_NOTICES_OPEN", "refused"},
    {"inotify_init1=ENFILE", "InotifyOpen.*", "VESKARO_TEST_NOTICES_OPEN", "refused"},
    {"inotify_init1=ENOMEM", "InotifyOpen.*", "VESKARO_TEST_NOTICES_OPEN", "refused"},
    {"fanotify_init=EPERM", kNoticeAndOpenTests, "VESKARO_TEST_NOTICES_MARKS", "none"},
    {"fanotify_init=EINVAL", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "none"},
    {"fanotify_init=ENOSYS", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "none"},
    {"fanotify_init=EMFILE", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "none"},
    {"fanotify_init=ENOMEM", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "none"},
    {"fanotify_mark=ENOSPC", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "refused"},
    {"fanotify_mark=EXDEV", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "refused"},
    {"fanotify_mark=ENODEV", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "refused"},
    {"name_to_handle_at=EOPNOTSUPP", kNoticeTests, "VESKARO_TEST_NOTICES_MARKS", "refused"},
};

// One run of this program a case, so that the runs go side by side.
class RefusingHost : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusingHost, TheNoticesKeepTheirPromises) {
  const RefusalCase& c = GetParam();
  if (!std::string(Expectation("VESKARO_TEST_NOTICES_MODE")).empty() ||
      !std::string(Expectation("VESKARO_TEST_NOTICES_OPEN")).empty() ||
      !std::string(Expectation("VESKARO_TEST_NOTICES_MARKS")).empty()) {
    GTEST_SKIP() << "already run under a refusing host";
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const testing::ChildResult r =
      testing::RunChild({VESKARO_DENY_SYSCALLS, c.rule, "--", self, std::string("--gtest_filter=") + c.filter},
                        {{}, {{c.variable, c.value}}});
  // The child's status is its verdict (0: a test passed and none failed;
  // 77: every one was skipped, so nothing was shown).
  EXPECT_EQ(r.status, 0) << c.rule << "\n" << testing::Nested(r.out + r.err);
}

INSTANTIATE_TEST_SUITE_P(Each, RefusingHost, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.rule; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace veskaro
