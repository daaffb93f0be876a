// notices_cost [ENTRIES] [DIRECTORY]
//
// What the host's change notices cost: adding a watch on a directory of
// ENTRIES names (default 100,000) with and without IN_ATTRIB, a fanotify
// mark alone and beside an inotify watch, the notices' own Watch, each
// also after as many missing names were looked up there, the flood of
// events when every child's times are set, and one Pending() test in each
// mode (the completion ring, and the poll a host without io_uring gets,
// made here by refusing io_uring_setup in a child with seccomp). The
// directory is made in DIRECTORY (default: the temporary directory) and
// removed afterwards.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/fanotify_marks.h"
#include "platform/host/linux_change_notices.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr std::uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

// Median milliseconds of one inotify_add_watch (then removed) with `mask`.
double AddWatchMs(const std::string& dir, std::uint32_t mask) {
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const auto start = Clock::now();
    const int wd = inotify_add_watch(fd, dir.c_str(), mask);
    times.push_back(Ms(Clock::now() - start));
    if (wd < 0) std::perror("inotify_add_watch");
    close(fd);
  }
  return Median(times);
}

constexpr std::uint64_t kMarkMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE_SELF |
                                    FAN_MOVE_SELF | FAN_ATTRIB | FAN_ONDIR;

// Median milliseconds of one fanotify_mark (then the instance closed), with
// an inotify watch of `beside` on the directory first when it is not 0.
double MarkMs(const std::string& dir, std::uint32_t beside) {
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (beside != 0) inotify_add_watch(in, dir.c_str(), beside);
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
    if (fd < 0) {
      std::perror("fanotify_init");
      close(in);
      return -1;
    }
    const auto start = Clock::now();
    if (fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMarkMask, AT_FDCWD, dir.c_str()) != 0) {
      std::perror("fanotify_mark");
    }
    times.push_back(Ms(Clock::now() - start));
    close(fd);
    close(in);
  }
  return Median(times);
}

// Median milliseconds of the notices' Watch of the directory (the first,
// on notices opened afresh each time), and whether it was a mark.
double NoticesWatchMs(const std::string& dir, bool* mark) {
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    auto notices = veskaro::LinuxChangeNotices::Open();
    if (!notices) return -1;
    std::uint64_t watch = 0;
    const auto start = Clock::now();
    const int error = notices->Watch(dir, &watch);
    times.push_back(Ms(Clock::now() - start));
    if (error != 0) std::fprintf(stderr, "notices_cost: Watch: %s\n", std::strerror(error));
    *mark = veskaro::FanotifyMarks::IsMark(watch);
  }
  return Median(times);
}

void PrintWatchCosts(const std::string& dir) {
  std::printf("  inotify_add_watch without IN_ATTRIB: %8.3f ms\n", AddWatchMs(dir, kNames));
  std::printf("  inotify_add_watch with IN_ATTRIB:    %8.3f ms\n", AddWatchMs(dir, kNames | IN_ATTRIB));
  std::printf("  fanotify_mark, alone:                %8.3f ms\n", MarkMs(dir, 0));
  std::printf("  fanotify_mark beside an inotify watch without IN_ATTRIB: %8.3f ms\n", MarkMs(dir, kNames));
  bool mark = false;
  const double watch = NoticesWatchMs(dir, &mark);
  std::printf("  the notices' Watch (%s):            %8.3f ms\n", mark ? "a mark" : "inotify", watch);
}

// Milliseconds to set the times of every child, with a watch of `mask` on
// the directory (0: none), and the events it queued.
double TouchAllMs(const std::string& dir, const std::vector<std::string>& names, std::uint32_t mask,
                  std::size_t* events) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (mask != 0) inotify_add_watch(fd, dir.c_str(), mask);
  const auto start = Clock::now();
  for (const std::string& n : names) utimensat(AT_FDCWD, n.c_str(), nullptr, 0);
  const double ms = Ms(Clock::now() - start);
  *events = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      ++*events;
    }
  }
  close(fd);
  return ms;
}

// Nanoseconds of one Pending() with nothing waiting, and the mode.
double PendingNs(const std::string& dir, const char** mode) {
  auto notices = veskaro::LinuxChangeNotices::Open();
  if (!notices) {
    *mode = "none";
    return 0;
  }
  std::uint64_t watch = 0;
  notices->Watch(dir, &watch);
  std::vector<veskaro::ChangeNotice> taken;
  notices->Take(&taken);
  *mode = notices->mode() == veskaro::LinuxChangeNotices::Mode::kRing ? "ring" : "poll";
  constexpr int kCalls = 2'000'000;
  int pending = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) pending += notices->Pending() ? 1 : 0;
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
  if (pending != 0) std::fprintf(stderr, "notices_cost: %d tests saw a notice\n", pending);
  return ns;
}

bool RefuseRings() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 100000;
  const std::filesystem::path base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  std::string pattern = (base / "notices-cost-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(entries));
  for (long i = 0; i < entries; ++i) {
    names.push_back(dir + "/f" + std::to_string(i));
    const int fd = open(names.back().c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) close(fd);
  }
  // Every child looked up, so its dentry is cached: what a watch with
  // IN_ATTRIB then walks.
  struct stat s {};
  for (const std::string& n : names) stat(n.c_str(), &s);

  std::printf("directory of %ld entries, dentries cached\n", entries);
  PrintWatchCosts(dir);
  // As many missing names looked up: negative dentries, which a walk
  // visits too (a busy /tmp holds many).
  for (long i = 0; i < entries; ++i) stat((dir + "/missing" + std::to_string(i)).c_str(), &s);
  std::printf("the same, and %ld missing names looked up there\n", entries);
  PrintWatchCosts(dir);
  std::size_t events = 0;
  const double none = TouchAllMs(dir, names, 0, &events);
  std::printf("  times of every child set, no watch:             %8.1f ms\n", none);
  const double plain = TouchAllMs(dir, names, kNames, &events);
  std::printf("  the same, watched without IN_ATTRIB:            %8.1f ms, %zu events\n", plain, events);
  const double attrib = TouchAllMs(dir, names, kNames | IN_ATTRIB, &events);
  std::printf("  the same, watched with IN_ATTRIB:               %8.1f ms, %zu events queued\n", attrib,
              events);
  {
    auto notices = veskaro::LinuxChangeNotices::Open();
    std::uint64_t watch = 0;
    if (notices && notices->Watch(dir, &watch) == 0) {
      for (const std::string& n : names) utimensat(AT_FDCWD, n.c_str(), nullptr, 0);
      std::vector<veskaro::ChangeNotice> taken;
      const auto start = Clock::now();
      notices->Take(&taken);
      std::printf("  Take of that flood (the queue holds at most its limit): %6.1f ms, %zu notices\n",
                  Ms(Clock::now() - start), taken.size());
    }
  }

  const char* mode = "";
  const double ring = PendingNs(dir, &mode);
  std::printf("Pending(), nothing waiting, %s mode: %8.1f ns a call\n", mode, ring);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!RefuseRings()) _exit(2);
    const double poll = PendingNs(dir, &mode);
    std::printf("Pending(), nothing waiting, %s mode: %8.1f ns a call (io_uring_setup refused)\n", mode, poll);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
