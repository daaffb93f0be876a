// The same cases against the host file system (in a temporary directory)
// and the in-memory one, so that the fake answers as the host does. On
// Windows the host is WinHostFs; where a case states what only a POSIX
// host has, it states the Windows host's form of the same promise.
#ifdef _WIN32
#include <windows.h>
// <windows.h> names its own ReplaceFile (a macro for ReplaceFileW or A).
#undef ReplaceFile
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/listing_cache.h"
#include "support/acl.h"
#include "support/memory_host_fs.h"
#ifdef _WIN32
#include "platform/win/win_host_fs.h"
#include "support/win_temp_dir.h"
#else
#include "platform/host/posix_host_fs.h"
#include "support/temp_dir.h"
#endif

namespace veskaro {
namespace {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual HostFs& fs() = 0;
  virtual std::string base() const = 0;
  // Whether permission bits bind (they do not for the superuser).
  virtual bool permissions_bind() const = 0;
  // The user and group that files made by the process belong to.
  virtual std::uint32_t user() const = 0;
  virtual std::uint32_t group() const = 0;
  // What the program never asks of the host, for building the cases:
  // mkdir, symlink and chmod, with the errno they answer.
  virtual int MakeDirectory(const std::string& path, std::uint32_t permissions) = 0;
  virtual int MakeSymlink(const std::string& target, const std::string& path) = 0;
  virtual int ChangePermissions(const std::string& path, std::uint32_t permissions) = 0;
  // Why no symbolic link can be made here; empty where they can.
  virtual std::string NoSymlinks() const { return std::string(); }
  // Whether files carry POSIX permission bits, owners' extended attributes
  // and ACLs (the Windows host has a read-only attribute and none of those).
  virtual bool posix_files() const { return true; }
  // The host's null device.
  virtual std::string null_device() const { return "/dev/null"; }
};

#ifndef _WIN32

class PosixBackend final : public Backend {
 public:
  HostFs& fs() override { return fs_; }
  std::string base() const override { return dir_.path().string(); }
  bool permissions_bind() const override { return ::geteuid() != 0; }
  std::uint32_t user() const override { return ::geteuid(); }
  std::uint32_t group() const override { return ::getegid(); }
  int MakeDirectory(const std::string& path, std::uint32_t permissions) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }
  int MakeSymlink(const std::string& target, const std::string& path) override {
    return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  int ChangePermissions(const std::string& path, std::uint32_t permissions) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }

 private:
  // Declared before fs_, so it is destroyed after it and the directory outlives the file system
  // object that works in it.
  testing::TempDir dir_;
  PosixHostFs fs_;
};

#else

// The Windows host on a real directory (under wine in the check): what the
// program never asks of the host is made through Win32.
class WinBackend final : public Backend {
 public:
  WinBackend() : no_symlinks_(ProbeSymlinks()) {}
  HostFs& fs() override { return fs_; }
  std::string base() const override { return dir_.path(); }
  bool permissions_bind() const override { return true; }
  // WinHostFs gives every file owner 0 and group 0.
  std::uint32_t user() const override { return 0; }
  std::uint32_t group() const override { return 0; }
  int MakeDirectory(const std::string& path, std::uint32_t /*permissions*/) override {
    return ::CreateDirectoryW(NativePathOf(path).c_str(), nullptr) ? 0 : ErrnoOfLast();
  }
  int MakeSymlink(const std::string& target, const std::string& path) override {
    // A link to a directory is a directory link on Windows; the target is
    // relative to the link's own directory, as on POSIX.
    const std::wstring native = NativePathOf(path);
    const std::wstring parent = native.substr(0, native.find_last_of(L'\\') + 1);
    const std::wstring to = NativePathOf("/" + target);
    const DWORD seen = ::GetFileAttributesW((parent + to).c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (seen != INVALID_FILE_ATTRIBUTES && (seen & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    return ::CreateSymbolicLinkW(native.c_str(), to.c_str(), flags) ? 0 : ErrnoOfLast();
  }
  // Only a file's writing can be taken away: the read-only attribute.
  int ChangePermissions(const std::string& path, std::uint32_t permissions) override {
    const std::wstring native = NativePathOf(path);
    const DWORD seen = ::GetFileAttributesW(native.c_str());
    if (seen == INVALID_FILE_ATTRIBUTES) return ErrnoOfLast();
    if ((seen & FILE_ATTRIBUTE_DIRECTORY) != 0) return ENOTSUP;
    DWORD attributes = seen & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if ((permissions & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(native.c_str(), attributes) ? 0 : ErrnoOfLast();
  }
  std::string NoSymlinks() const override { return no_symlinks_; }
  bool posix_files() const override { return false; }
  std::string null_device() const override { return "/NUL"; }

 private:
  static int ErrnoOfLast() {
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
  }
  static bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }
  // A link made and looked at once, in the tree: whether links can be had
  // here, and if not, why.
  std::string ProbeSymlinks() {
    const std::string link = dir_.path() + "/probe-link";
    const std::wstring native = NativePathOf(link);
    const bool made = ::CreateSymbolicLinkW(native.c_str(), L".", SYMBOLIC_LINK_FLAG_DIRECTORY |
                                                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD error = made ? 0 : ::GetLastError();
    HostStat st;
    const bool there = made && fs_.Lstat(link, &st) == 0 && st.type == HostFileType::kSymlink;
    if (!::RemoveDirectoryW(native.c_str())) ::DeleteFileW(native.c_str());
    if (there) return std::string();
    const std::string who = UnderWine() ? "wine makes no symbolic links" : "this user may not make symbolic links";
    if (!made) return who + " (CreateSymbolicLinkW: error " + std::to_string(error) + ")";
    return who + " (CreateSymbolicLinkW answers success, but no link is there)";
  }

  WinTempDir dir_;
  WinHostFs fs_;
  std::string no_symlinks_;
};

#endif

class MemoryBackend final : public Backend {
 public:
  MemoryBackend() { fs_.AddDirectory("/base"); }
  HostFs& fs() override { return fs_; }
  std::string base() const override { return "/base"; }
  bool permissions_bind() const override { return true; }
  std::uint32_t user() const override { return MemoryHostFs::kUserId; }
  std::uint32_t group() const override { return MemoryHostFs::kGroupId; }
  int MakeDirectory(const std::string& path, std::uint32_t permissions) override {
    return fs_.MakeDirectory(path, permissions);
  }
  int MakeSymlink(const std::string& target, const std::string& path) override {
    return fs_.MakeSymlink(target, path);
  }
  int ChangePermissions(const std::string& path, std::uint32_t permissions) override {
    return fs_.ChangePermissions(path, permissions);
  }

 private:
  MemoryHostFs fs_;
};

class HostFsContract : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
#ifdef _WIN32
      backend_ = std::make_unique<WinBackend>();
#else
      backend_ = std::make_unique<PosixBackend>();
#endif
    } else {
      backend_ = std::make_unique<MemoryBackend>();
    }
  }

  HostFs& fs() { return backend_->fs(); }
  Backend& backend() { return *backend_; }
  std::string P(const std::string& relative) const { return backend_->base() + "/" + relative; }

  // Creates exclusively, so a name already present fails with EEXIST instead of being overwritten.
  // The ASSERT macros return from this helper alone; the calling test goes on after a failure
  // here.
  void MakeFile(const std::string& relative, const std::string& bytes) {
    int fd = -1;
    ASSERT_EQ(fs().Open(P(relative), host_open::kWrite | host_open::kCreateExclusive, &fd), 0)
        << relative;
    std::size_t put = 0;
    ASSERT_EQ(fs().Write(fd, bytes.data(), bytes.size(), &put), 0);
    ASSERT_EQ(put, bytes.size());
    ASSERT_EQ(fs().Close(fd), 0);
  }

  // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  std::string ReadAll(const std::string& relative) {
    int fd = -1;
    EXPECT_EQ(fs().Open(P(relative), host_open::kRead, &fd), 0) << relative;
    std::string out;
    // Small on purpose of the loop: "0123456789" arrives as 7 bytes, then 3, then 0, so the
    // position has to advance correctly between reads.
    char buffer[7];
    for (;;) {
      std::size_t got = 0;
      EXPECT_EQ(fs().Read(fd, buffer, sizeof buffer, &got), 0);
      // End of file is a successful read of zero bytes. As got is reset in each round, a read that
      // fails without setting it ends the loop too.
      if (got == 0) break;
      out.append(buffer, got);
    }
    fs().Close(fd);
    return out;
  }

  // A small tree: dir/, dir/file, link -> dir, dangling -> nowhere, file
  // (the links only where the host can make them).
  void MakeTree() {
    ASSERT_EQ(backend().MakeDirectory(P("dir"), 0755), 0);
    MakeFile("dir/file", "abc");
    MakeFile("file", "top");
    if (!backend().NoSymlinks().empty()) return;
    ASSERT_EQ(backend().MakeSymlink("dir", P("link")), 0);
    ASSERT_EQ(backend().MakeSymlink("nowhere", P("dangling")), 0);
  }

  // Whether a case's path goes through a link of the tree that the host
  // could not make: those cases are left out there.
  bool LeftOut(const std::string& path) const {
    if (backend_->NoSymlinks().empty()) return false;
    for (const char* link : {"link", "dangling", "loop"}) {
      const std::string name = link;
      if (path == name || path.starts_with(name + "/") || path.find("/" + name) != std::string::npos) return true;
    }
    return false;
  }
  // Ends a case whose rows through links were left out as skipped,
  // saying why (a failure in the rows that ran still fails it).
  void SkipIfLinksWereLeftOut() {
    if (!backend_->NoSymlinks().empty()) {
      GTEST_SKIP() << backend_->NoSymlinks() << ": the rows through symbolic links were left out";
    }
  }

  std::unique_ptr<Backend> backend_;
};

TEST_P(HostFsContract, StatTellsTypesAndFollowsLinksOnlyWhenAsked) {
  MakeTree();
  struct Case {
    const char* path;
    int stat_error;
    HostFileType stat_type;
    int lstat_error;
    HostFileType lstat_type;
  } cases[] = {
      {"dir", 0, HostFileType::kDirectory, 0, HostFileType::kDirectory},
      {"dir/file", 0, HostFileType::kRegular, 0, HostFileType::kRegular},
      {"link", 0, HostFileType::kDirectory, 0, HostFileType::kSymlink},
      {"link/file", 0, HostFileType::kRegular, 0, HostFileType::kRegular},
      {"dangling", ENOENT, HostFileType::kOther, 0, HostFileType::kSymlink},
      {"missing", ENOENT, HostFileType::kOther, ENOENT, HostFileType::kOther},
      {"missing/x", ENOENT, HostFileType::kOther, ENOENT, HostFileType::kOther},
      {"file/x", ENOTDIR, HostFileType::kOther, ENOTDIR, HostFileType::kOther},
  };
  for (const Case& c : cases) {
    if (LeftOut(c.path)) continue;
    HostStat st;
    EXPECT_EQ(fs().Stat(P(c.path), &st), c.stat_error) << c.path;
    if (c.stat_error == 0) {
      EXPECT_EQ(st.type, c.stat_type) << c.path;
    }
    EXPECT_EQ(fs().Lstat(P(c.path), &st), c.lstat_error) << c.path;
    if (c.lstat_error == 0) {
      EXPECT_EQ(st.type, c.lstat_type) << c.path;
    }
  }
  HostStat st;
  ASSERT_EQ(fs().Stat(P("dir/file"), &st), 0);
  EXPECT_EQ(st.size, 3u);
  EXPECT_EQ(st.links, 1u);
  SkipIfLinksWereLeftOut();
}

// Names come with the type their directory gives them, a link's own (not
// its target's), so that a lookup can tell a directory from a file without
// asking again; and with the directory's stamp, as Stat gives it (through
// a link, the directory it leads to).
TEST_P(HostFsContract, ListsTypedNamesWithoutDotEntries) {
  MakeTree();
  using Listed = std::vector<std::pair<std::string, HostFileType>>;
  auto listed = [&](const std::string& path, Listed* out) {
    std::vector<HostDirEntry> entries;
    HostStat stamp;
    bool searchable = false;
    const int err = fs().ListDirectory(P(path), &entries, &stamp, &searchable);
    out->clear();
    for (const HostDirEntry& e : entries) out->emplace_back(e.name, e.type);
    std::sort(out->begin(), out->end());
    if (err == 0) {
      HostStat st;
      EXPECT_EQ(fs().Stat(P(path), &st), 0) << path;
      EXPECT_EQ(stamp.type, HostFileType::kDirectory) << path;
      EXPECT_EQ(stamp.device, st.device) << path;
      EXPECT_EQ(stamp.inode, st.inode) << path;
      EXPECT_EQ(stamp.mtime_ns, st.mtime_ns) << path;
      EXPECT_EQ(stamp.ctime_ns, st.ctime_ns) << path;
      EXPECT_EQ(stamp.permissions, st.permissions) << path;
      // Each directory here may be searched, and a read shows it.
      EXPECT_EQ(fs().CanSearch(P(path)), 0) << path;
      EXPECT_TRUE(searchable) << path;
    }
    return err;
  };
  Listed got;
  ASSERT_EQ(listed("", &got), 0);
  if (LeftOut("link")) {
    EXPECT_EQ(got, (Listed{{"dir", HostFileType::kDirectory}, {"file", HostFileType::kRegular}}));
  } else {
    EXPECT_EQ(got, (Listed{{"dangling", HostFileType::kSymlink},
                           {"dir", HostFileType::kDirectory},
                           {"file", HostFileType::kRegular},
                           {"link", HostFileType::kSymlink}}));
  }
  ASSERT_EQ(listed(LeftOut("link") ? "dir" : "link", &got), 0);
  EXPECT_EQ(got, (Listed{{"file", HostFileType::kRegular}}));
  EXPECT_EQ(listed("missing", &got), ENOENT);
  EXPECT_EQ(listed("file", &got), ENOTDIR);
  SkipIfLinksWereLeftOut();
}

// A listing longer than one read of the host's is read whole, also where a
// read ends with less room left than the longest name takes (the host
// reads on there) or with just more (the read was the last).
TEST_P(HostFsContract, ListsEveryNameOfAListingOfManyReads) {
  // Records of the longest names, 280 bytes each, after the dot entries.
  for (const int count : {1, 116, 117, 118, 233, 234, 400}) {
    SCOPED_TRACE(std::to_string(count) + " names");
    const std::string dir = "many" + std::to_string(count);
    ASSERT_EQ(backend().MakeDirectory(P(dir), 0755), 0);
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      name += std::string(255 - name.size(), i % 2 == 0 ? 'a' : 'b');
      ASSERT_EQ(backend().MakeDirectory(P(dir + "/" + name), 0755), 0);
      made.push_back(name);
    }
    std::vector<HostDirEntry> entries;
    HostStat stamp;
    bool searchable = false;
    ASSERT_EQ(fs().ListDirectory(P(dir), &entries, &stamp, &searchable), 0);
    std::vector<std::string> listed;
    for (const HostDirEntry& e : entries) listed.push_back(e.name);
    std::sort(listed.begin(), listed.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(listed, made);
  }
}

#ifndef _WIN32
// A read of a directory that comes back with room to spare is no proof
// that the directory is read to its end: the kernel ends a read early,
// after its first name, whenever a signal is pending, and so it does when
// the ring's kernel work is to post a completion (io_uring raises the same
// flag). A listing read while signals rain on its thread is whole.
TEST(PosixHostFs, ListsEveryNameWhileSignalsInterruptItsReads) {
  testing::TempDir dir;
  const std::string base = dir.path().string() + "/d";
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  // Short names, all in one read of the host's: about 16 KiB of records.
  constexpr int kNames = 500;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = base + "/name" + std::to_string(i);
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
  }
  static std::atomic<int> caught{0};
  struct sigaction action{};
  struct sigaction before{};
  action.sa_handler = [](int) { caught.fetch_add(1, std::memory_order_relaxed); };
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  caught = 0;
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load(std::memory_order_relaxed)) ::pthread_kill(reader, SIGUSR1);
  });
  // The signals rain before the first read.
  while (caught.load() == 0) std::this_thread::yield();
  PosixHostFs fs;
  int short_reads = 0;
  int trials = 0;
  int whole = 0;
  // Until enough reads of the host's were ended early to have tried the
  // listing's own reads as often (a bound, should the kernel never end one).
  constexpr int kShortReads = 20;
  std::vector<char> buffer(std::size_t{32} * 1024);
  for (; short_reads < kShortReads && trials < 20000; ++trials) {
    // The premise, on the raw call: one read, from the start, of a
    // directory that fits the buffer.
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    long got = -1;
    do {
      got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    int names = 0;
    for (long at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer.data() + at + offsetof(dirent64, d_reclen), sizeof length);
      at += length;
      ++names;
    }
    ::close(fd);
    if (names < kNames + 2) ++short_reads;
    std::vector<HostDirEntry> entries;
    HostStat stamp;
    bool searchable = false;
    ASSERT_EQ(fs.ListDirectory(base, &entries, &stamp, &searchable), 0);
    if (static_cast<int>(entries.size()) == kNames) ++whole;
  }
  done = true;
  sender.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(short_reads, kShortReads) << "reads of the host's ended early by a signal, in " << trials;
  EXPECT_EQ(whole, trials) << short_reads << " raw reads of " << trials << " were ended early";
}
#endif

// What the listing cache's racy-listing rule rests on: every change made
// after a reading of the stamp clock stamps its directory later than the
// reading less the file system's step (as the stamp's digits bound it).
TEST_P(HostFsContract, AChangeAfterAReadingOfTheStampClockIsStampedNoEarlierThanAStepBefore) {
  const std::string base = backend_->base();
  HostStampStep step;
  ASSERT_EQ(fs().StampStep(base, &step), 0);
  ASSERT_GT(step.coarsest_ns, 0) << "a local file system's step is known";
  HostStampStep missing{1, true};
  EXPECT_EQ(fs().StampStep(P("missing"), &missing), ENOENT);
  EXPECT_EQ(missing.coarsest_ns, 0);
  std::int64_t last_wall = 0;
  for (int i = 0; i < 50; ++i) {
    const StampClockReading r = fs().ReadStampClock();
    EXPECT_LE(r.ahead_low_ns, r.ahead_high_ns);
    EXPECT_GE(r.wall_ns, last_wall) << "the clock was not set back";
    last_wall = r.wall_ns;
    ASSERT_EQ(backend().MakeDirectory(P("d" + std::to_string(i)), 0755), 0);
    HostStat st;
    ASSERT_EQ(fs().Stat(base, &st), 0);
    const DirStamp stamp = DirStampOf(st);
    const std::int64_t bound = StampStepBound(step, stamp);
    ASSERT_GT(bound, 0);
    EXPECT_GT(std::max(stamp.mtime_ns, stamp.ctime_ns), r.wall_ns - bound) << "change " << i;
  }
}

TEST_P(HostFsContract, CanSearchOnlyDirectories) {
  MakeTree();
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"", 0}, {"dir", 0}, {"link", 0}, {"file", ENOTDIR}, {"dir/file", ENOTDIR},
      {"missing", ENOENT}, {"dangling", ENOENT}, {"file/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    if (!LeftOut(c.path)) {
      EXPECT_EQ(fs().CanSearch(P(c.path)), c.error) << c.path;
    }
  }
  SkipIfLinksWereLeftOut();
}

// What the directory probe takes for "not there": a link loop and names
// too long are told as the host tells them, on every call it makes.
TEST_P(HostFsContract, LoopsAndNamesTooLongAnswerAsTheHostDoes) {
  MakeTree();
  if (!LeftOut("loop")) {
    ASSERT_EQ(backend().MakeSymlink("loop", P("loop")), 0);
  }
  const std::string long_name(256, 'n');
  const std::string long_path = "dir/" + std::string(2100, 'a') + "/" + std::string(2100, 'b');
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {"loop", ELOOP},
      {"loop/x", ELOOP},
      {long_name, ENAMETOOLONG},
      {"dir/" + long_name, ENAMETOOLONG},
      {std::string(255, 'n'), ENOENT},   // as long as a name may be
      {long_path, ENAMETOOLONG},
      {"missing/" + long_name, ENOENT},  // the missing directory is met first
  };
  for (const Case& c : cases) {
    if (LeftOut(c.path)) continue;
    const std::string shown = c.path.substr(0, 20) + "... (" + std::to_string(c.path.size()) + ")";
    HostStat st;
    std::vector<HostDirEntry> names;
    EXPECT_EQ(fs().Stat(P(c.path), &st), c.error) << shown;
    EXPECT_EQ(fs().CanSearch(P(c.path)), c.error) << shown;
    bool searchable = false;
    EXPECT_EQ(fs().ListDirectory(P(c.path), &names, &st, &searchable), c.error) << shown;
  }
  SkipIfLinksWereLeftOut();
}

TEST_P(HostFsContract, OpenAnswersLikeTheHost) {
  MakeTree();
  struct Case {
    const char* path;
    unsigned flags;
    int error;
  } cases[] = {
      {"file", host_open::kRead, 0},
      {"file", host_open::kWrite | host_open::kNoFollow, 0},
      {"link/file", host_open::kWrite | host_open::kNoFollow, 0},
      {"missing", host_open::kRead, ENOENT},
      {"missing/x", host_open::kRead, ENOENT},
      {"file/x", host_open::kRead, ENOTDIR},
      {"dangling", host_open::kRead, ENOENT},
      {"link", host_open::kRead | host_open::kNoFollow, ELOOP},
      {"dangling", host_open::kWrite | host_open::kNoFollow, ELOOP},
      {"dir", host_open::kWrite, EISDIR},
      {"dir", host_open::kRead, 0},   // the caller must look at what it got
      {"file", host_open::kWrite | host_open::kCreateExclusive, EEXIST},
      {"dangling", host_open::kWrite | host_open::kCreateExclusive, EEXIST},
      {"missing/new", host_open::kWrite | host_open::kCreateExclusive, ENOENT},
      {"new", host_open::kWrite | host_open::kCreateExclusive | host_open::kNoFollow, 0},
  };
  for (const Case& c : cases) {
    if (LeftOut(c.path)) continue;
    int fd = -1;
    EXPECT_EQ(fs().Open(P(c.path), c.flags, &fd), c.error) << c.path << " flags " << c.flags;
    if (c.error == 0) {
      EXPECT_EQ(fs().Close(fd), 0);
    }
  }
  int fd = -1;
  ASSERT_EQ(fs().Open(P("dir"), host_open::kRead, &fd), 0);
  HostStat st;
  ASSERT_EQ(fs().Fstat(fd, &st), 0);
  EXPECT_EQ(st.type, HostFileType::kDirectory);
  std::size_t got = 0;
  char b[4];
  EXPECT_EQ(fs().Read(fd, b, sizeof b, &got), EISDIR);
  fs().Close(fd);
  SkipIfLinksWereLeftOut();
}

TEST_P(HostFsContract, ReadsWritesSeeksAndCuts) {
  MakeFile("f", "0123456789");
  EXPECT_EQ(ReadAll("f"), "0123456789");
  int fd = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kWrite, &fd), 0);
  std::size_t put = 0;
  ASSERT_EQ(fs().Write(fd, "ab", 2, &put), 0);
  std::int64_t position = -1;
  // Moving by 0 from the current place changes nothing and reports the position, which is 2 after
  // writing "ab".
  ASSERT_EQ(fs().Seek(fd, 0, HostSeek::kCurrent, &position), 0);
  EXPECT_EQ(position, 2);
  // Writing over the start leaves the old tail in place; without this cut the file would read
  // "ab23456789".
  ASSERT_EQ(fs().Truncate(fd, static_cast<std::uint64_t>(position)), 0);
  ASSERT_EQ(fs().Fsync(fd), 0);
  ASSERT_EQ(fs().Close(fd), 0);
  EXPECT_EQ(ReadAll("f"), "ab");
  // Reading from a descriptor opened for writing is refused.
  ASSERT_EQ(fs().Open(P("f"), host_open::kWrite, &fd), 0);
  std::size_t got = 0;
  char b[4];
  EXPECT_EQ(fs().Read(fd, b, sizeof b, &got), EBADF);
  fs().Close(fd);
  // The number was closed just above and nothing has been opened since, so it still names no
  // descriptor and the second close must fail.
  EXPECT_EQ(fs().Close(fd), EBADF);
}

TEST_P(HostFsContract, HardLinksAreCountedAndShareTheFile) {
  MakeFile("one", "x");
  ASSERT_EQ(fs().MakeHardLink(P("one"), P("two")), 0);
  HostStat a;
  HostStat b;
  ASSERT_EQ(fs().Stat(P("one"), &a), 0);
  ASSERT_EQ(fs().Stat(P("two"), &b), 0);
  EXPECT_EQ(a.links, 2u);
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(a.device, b.device);
  int fd = -1;
  ASSERT_EQ(fs().Open(P("two"), host_open::kRead, &fd), 0);
  ASSERT_EQ(fs().Fstat(fd, &b), 0);
  EXPECT_EQ(b.links, 2u);
  fs().Close(fd);
  ASSERT_EQ(backend().MakeDirectory(P("d"), 0755), 0);
  EXPECT_EQ(fs().MakeHardLink(P("d"), P("d2")), EPERM);
  EXPECT_EQ(fs().MakeHardLink(P("one"), P("two")), EEXIST);
}

// Both descriptors belong to one process, so a conflict shows only if a lock is owned by the open
// file description. Locks owned by the process would let the second request through.
TEST_P(HostFsContract, LocksConflictBetweenOpenFileDescriptions) {
  MakeFile("f", "x");
  struct Case {
    HostLock first;
    HostLock second;
    int error;
  } cases[] = {
      {HostLock::kShared, HostLock::kShared, 0},
      {HostLock::kShared, HostLock::kExclusive, EWOULDBLOCK},
      {HostLock::kExclusive, HostLock::kShared, EWOULDBLOCK},
      {HostLock::kExclusive, HostLock::kExclusive, EWOULDBLOCK},
  };
  for (const Case& c : cases) {
    int a = -1;
    int b = -1;
    // Both are open for reading and writing, so no row can fail for lack of access and EWOULDBLOCK
    // can only mean a conflict.
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &a), 0);
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &b), 0);
    ASSERT_EQ(fs().Lock(a, c.first), 0);
    EXPECT_EQ(fs().Lock(b, c.second), c.error)
        << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
    // The same description may take its lock again.
    EXPECT_EQ(fs().Lock(a, c.first), 0);
    // Once a is closed b is the sole holder. In the shared and shared row b already has a shared
    // lock, so the request that follows converts it.
    ASSERT_EQ(fs().Close(a), 0);
    // Closing releases the lock.
    EXPECT_EQ(fs().Lock(b, HostLock::kExclusive), 0);
    ASSERT_EQ(fs().Close(b), 0);
  }
}

// A lock is taken as a record lock too, which needs the access of its
// kind; a description converts its own lock, and a conversion that
// another description's lock refuses leaves the other's lock standing.
TEST_P(HostFsContract, LocksNeedTheirAccessAndConvert) {
  MakeFile("f", "x");
  // A shared lock needs read access and an exclusive one write access. Both are asked of the same
  // descriptor in turn, so in the last row the second request is a conversion from shared to
  // exclusive.
  struct Case {
    const char* name;
    unsigned flags;
    int shared;
    int exclusive;
  } cases[] = {
      {"read only", host_open::kRead, 0, EBADF},
      {"write only", host_open::kWrite, EBADF, 0},
      {"read and write", host_open::kRead | host_open::kWrite, 0, 0},
  };
  for (const Case& c : cases) {
    int fd = -1;
    ASSERT_EQ(fs().Open(P("f"), c.flags, &fd), 0) << c.name;
    EXPECT_EQ(fs().Lock(fd, HostLock::kShared), c.shared) << c.name;
    EXPECT_EQ(fs().Lock(fd, HostLock::kExclusive), c.exclusive) << c.name;
    fs().Close(fd);
  }
  int a = -1;
  int b = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &a), 0);
  // Read access is enough here, since b takes only a shared lock.
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead, &b), 0);
  ASSERT_EQ(fs().Lock(a, HostLock::kShared), 0);
  ASSERT_EQ(fs().Lock(b, HostLock::kShared), 0);
  // The refusal is certain to come from b, as a description's own lock does not stand in its way.
  // What becomes of a's own shared lock after the refusal is not checked.
  EXPECT_EQ(fs().Lock(a, HostLock::kExclusive), EWOULDBLOCK) << "b's shared lock stands in the way";
  EXPECT_EQ(fs().TestLock(a), EWOULDBLOCK) << "and is still there";
  // With b gone a is alone with the file, so the same request that was refused now succeeds.
  ASSERT_EQ(fs().Close(b), 0);
  EXPECT_EQ(fs().Lock(a, HostLock::kExclusive), 0);
  EXPECT_EQ(fs().Lock(a, HostLock::kShared), 0) << "and back";
  ASSERT_EQ(fs().Close(a), 0);
}

// TestLock sees a lock of either kind held by another description, needs
// no write access, and leaves nothing locked.
TEST_P(HostFsContract, TestLockSeesOtherDescriptionsLocks) {
  MakeFile("f", "x");
  // The empty optional is the case with no lock held, where TestLock must answer 0.
  for (const std::optional<HostLock> held :
       {std::optional<HostLock>(), std::optional<HostLock>(HostLock::kShared),
        std::optional<HostLock>(HostLock::kExclusive)}) {
    const std::string what = !held ? "none" : *held == HostLock::kShared ? "shared" : "exclusive";
    int other = -1;
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &other), 0);
    if (held) {
      ASSERT_EQ(fs().Lock(other, *held), 0) << what;
    }
    int probe = -1;
    // Opened for reading only, to show that TestLock finds a conflict without the write access
    // that taking an exclusive lock needs.
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead, &probe), 0);
    EXPECT_EQ(fs().TestLock(probe), held ? EWOULDBLOCK : 0) << what;
    // The other holder goes first, while the probe stays open until the third description has
    // tried its lock. A lock left behind by the probe would then show; closing the probe earlier
    // would release it and hide the mistake.
    ASSERT_EQ(fs().Close(other), 0);
    // The probe kept nothing: a third description takes an exclusive lock.
    int third = -1;
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &third), 0);
    EXPECT_EQ(fs().Lock(third, HostLock::kExclusive), 0) << what;
    fs().Close(third);
    fs().Close(probe);
  }
}

// A duplicate shares the description: its position, and its lock, which
// lasts until both descriptors are closed.
TEST_P(HostFsContract, DuplicateKeepsTheDescriptionAndItsLock) {
  MakeFile("f", "abcdef");
  int fd = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead, &fd), 0);
  ASSERT_EQ(fs().Lock(fd, HostLock::kShared), 0);
  int copy = -1;
  ASSERT_EQ(fs().Duplicate(fd, &copy), 0);
  EXPECT_NE(copy, fd);
  char b[3];
  std::size_t got = 0;
  ASSERT_EQ(fs().Read(fd, b, 3, &got), 0);
  // The first read took "abc" through fd, so a read through the copy goes on from position 3 and
  // gets "def". With a position of its own it would get "abc" again.
  ASSERT_EQ(fs().Read(copy, b, 3, &got), 0);
  EXPECT_EQ(std::string(b, got), "def");
  // Closes one of the two descriptors. The description lives on through the copy, so the exclusive
  // request below must still be refused.
  ASSERT_EQ(fs().Close(fd), 0);
  int other = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &other), 0);
  EXPECT_EQ(fs().Lock(other, HostLock::kExclusive), EWOULDBLOCK) << "the duplicate keeps the lock";
  ASSERT_EQ(fs().Close(copy), 0);
  EXPECT_EQ(fs().Lock(other, HostLock::kExclusive), 0);
  fs().Close(other);
  // This has to come after other is closed: the host hands out the lowest free number, so other
  // may have been given fd's old one and made it valid again.
  EXPECT_EQ(fs().Duplicate(fd, &copy), EBADF);
}

TEST_P(HostFsContract, ReadAndWriteThroughOneDescriptor) {
  MakeFile("f", "abc");
  int fd = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &fd), 0);
  std::size_t put = 0;
  ASSERT_EQ(fs().Write(fd, "XY", 2, &put), 0);
  std::int64_t at = 0;
  // The write left the position at 2; without going back to the start the read would return just
  // "c". Reading "XYc" also shows that opening for writing kept the old contents.
  ASSERT_EQ(fs().Seek(fd, 0, HostSeek::kStart, &at), 0);
  char b[8];
  std::size_t got = 0;
  ASSERT_EQ(fs().Read(fd, b, sizeof b, &got), 0);
  EXPECT_EQ(std::string(b, got), "XYc");
  fs().Close(fd);
  // Made for reading and writing: a new file, written and read back.
  ASSERT_EQ(fs().Open(P("g"), host_open::kRead | host_open::kWrite | host_open::kCreateExclusive, &fd), 0);
  ASSERT_EQ(fs().Write(fd, "new", 3, &put), 0);
  // After three bytes are written the position is at the end of the file, where a read would
  // return nothing.
  ASSERT_EQ(fs().Seek(fd, 0, HostSeek::kStart, &at), 0);
  ASSERT_EQ(fs().Read(fd, b, sizeof b, &got), 0);
  EXPECT_EQ(std::string(b, got), "new");
  fs().Close(fd);
}

// Extended attributes through a descriptor: user names, and an ACL, which
// the owner may set.
TEST_P(HostFsContract, ExtendedAttributesThroughTheDescriptor) {
  MakeFile("f", "x");
  if (!backend_->posix_files()) {
    // A host without them says so: none listed, none kept (ENOTSUP, which
    // the replacement takes for nothing to copy), none to read or remove.
    int fd = -1;
    ASSERT_EQ(fs().Open(P("f"), host_open::kRead | host_open::kWrite, &fd), 0);
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(fs().ListAttributes(fd, &names), 0);
    EXPECT_TRUE(names.empty());
    std::string value = "stale";
    for (const char* name : {"user.origin", testing::kAccessAclName}) {
      EXPECT_EQ(fs().SetAttribute(fd, name, "x"), ENOTSUP) << name;
      EXPECT_EQ(fs().GetAttribute(fd, name, &value), ENODATA) << name;
      EXPECT_TRUE(value.empty()) << name;
      EXPECT_EQ(fs().RemoveAttribute(fd, name), ENODATA) << name;
    }
    fs().Close(fd);
    EXPECT_EQ(fs().ListAttributes(fd, &names), EBADF);
    return;
  }
  // Values are bytes, a zero byte among them.
  const std::string kValue = std::string("sys") + '\0' + "op";
  int fd = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead, &fd), 0);
  std::vector<std::string> names;
  ASSERT_EQ(fs().ListAttributes(fd, &names), 0);
  // A host may label every file (security.selinux); nothing else is there.
  for (const std::string& n : names) EXPECT_TRUE(n.starts_with("security.")) << n;
  const std::string acl = testing::AclGrantingUser(0644, 4321, 04);
  ASSERT_EQ(fs().SetAttribute(fd, "user.origin", kValue), 0);
  ASSERT_EQ(fs().SetAttribute(fd, testing::kAccessAclName, acl), 0);
  ASSERT_EQ(fs().ListAttributes(fd, &names), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "user.origin"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), testing::kAccessAclName), names.end());
  std::string value;
  ASSERT_EQ(fs().GetAttribute(fd, "user.origin", &value), 0);
  EXPECT_EQ(value, kValue);
  ASSERT_EQ(fs().GetAttribute(fd, testing::kAccessAclName, &value), 0);
  EXPECT_EQ(value, acl);
  EXPECT_EQ(fs().GetAttribute(fd, "user.none", &value), ENODATA);
  EXPECT_EQ(fs().RemoveAttribute(fd, "user.origin"), 0);
  EXPECT_EQ(fs().RemoveAttribute(fd, "user.origin"), ENODATA);
  EXPECT_EQ(fs().GetAttribute(fd, "user.origin", &value), ENODATA);
  EXPECT_EQ(fs().RemoveAttribute(fd, testing::kAccessAclName), 0);
  if (backend_->permissions_bind()) {
    EXPECT_EQ(fs().SetAttribute(fd, "trusted.note", "x"), EPERM);
    // A user attribute takes write permission on the file.
    ASSERT_EQ(fs().SetFileMode(fd, 0444), 0);
    EXPECT_EQ(fs().SetAttribute(fd, "user.origin", "x"), EACCES);
  }
  fs().Close(fd);
}

TEST_P(HostFsContract, RenameReplacesAndUnlinkRemoves) {
  MakeFile("a", "new");
  MakeFile("b", "old");
  ASSERT_EQ(backend().MakeDirectory(P("d"), 0755), 0);
  ASSERT_EQ(fs().Rename(P("a"), P("b")), 0);
  EXPECT_EQ(ReadAll("b"), "new");
  HostStat st;
  EXPECT_EQ(fs().Stat(P("a"), &st), ENOENT);
  EXPECT_EQ(fs().Rename(P("a"), P("c")), ENOENT);
  EXPECT_EQ(fs().Rename(P("b"), P("d")), EISDIR);
  EXPECT_EQ(fs().Rename(P("d"), P("b")), ENOTDIR);
  EXPECT_EQ(fs().SyncDirectory(P("")), 0);
  EXPECT_EQ(fs().Unlink(P("d")), EISDIR);
  EXPECT_EQ(fs().Unlink(P("b")), 0);
  EXPECT_EQ(fs().Unlink(P("b")), ENOENT);
  EXPECT_EQ(backend().MakeDirectory(P("d"), 0755), EEXIST);
}

#ifndef _WIN32
// The superuser's overrides of permission bits (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) taken from this thread's effective set while the
// object lives, so that the bits bind for it as for the files' owner;
// given back at the end. access() would otherwise check with every
// permitted capability of a real superuser: the thread's securebits say
// not to (SECBIT_NO_SETUID_FIXUP) for as long. ok() is false where either
// cannot be set.
class WithoutPermissionOverrides {
 public:
  WithoutPermissionOverrides() {
    if (::syscall(SYS_capget, &header_, saved_.data()) != 0) return;
    const int bits = ::prctl(PR_GET_SECUREBITS);
    if (bits < 0) return;
    saved_bits_ = bits;
    if (::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits) | SECBIT_NO_SETUID_FIXUP) != 0) return;
    std::array<__user_cap_data_struct, 2> reduced = saved_;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      reduced[static_cast<std::size_t>(cap / 32)].effective &= ~(1U << (cap % 32));
    }
    bits_set_ = true;
    ok_ = ::syscall(SYS_capset, &header_, reduced.data()) == 0;
  }
  ~WithoutPermissionOverrides() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_.data());
    if (bits_set_) ::prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(saved_bits_));
  }
  WithoutPermissionOverrides(const WithoutPermissionOverrides&) = delete;
  WithoutPermissionOverrides& operator=(const WithoutPermissionOverrides&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> saved_{};
  int saved_bits_ = 0;
  bool bits_set_ = false;
  bool ok_ = false;
};

#endif

TEST_P(HostFsContract, PermissionBitsBind) {
#ifndef _WIN32
  // The host's superuser checks the bits as the owner once its overrides
  // are set aside (the tests make every file, so they own them).
  std::optional<WithoutPermissionOverrides> owner;
  if (!backend_->permissions_bind()) {
    owner.emplace();
    if (!owner->ok()) GTEST_SKIP() << "the superuser passes every permission check, and cannot set that aside";
  }
#endif
  MakeFile("ro", "x");
  ASSERT_EQ(backend().ChangePermissions(P("ro"), 0444), 0);
  if (!backend_->posix_files()) {
    // The Windows host's one permission: a read-only file is not opened
    // for writing. Its directories have no bits to take away.
    int fd = -1;
    EXPECT_EQ(fs().Open(P("ro"), host_open::kWrite, &fd), EACCES);
    EXPECT_EQ(fs().Open(P("ro"), host_open::kRead | host_open::kWrite, &fd), EACCES);
    ASSERT_EQ(fs().Open(P("ro"), host_open::kRead, &fd), 0);
    fs().Close(fd);
    ASSERT_EQ(backend().ChangePermissions(P("ro"), 0644), 0);
    ASSERT_EQ(fs().Open(P("ro"), host_open::kWrite, &fd), 0);
    fs().Close(fd);
    return;
  }
  ASSERT_EQ(backend().MakeDirectory(P("closed"), 0755), 0);
  MakeFile("closed/inner", "y");
  ASSERT_EQ(backend().ChangePermissions(P("closed"), 0600), 0);
  ASSERT_EQ(backend().MakeDirectory(P("unreadable"), 0755), 0);
  ASSERT_EQ(backend().ChangePermissions(P("unreadable"), 0300), 0);
  ASSERT_EQ(backend().MakeDirectory(P("sealed"), 0755), 0);
  ASSERT_EQ(backend().ChangePermissions(P("sealed"), 0555), 0);
  int fd = -1;
  EXPECT_EQ(fs().Open(P("ro"), host_open::kWrite, &fd), EACCES);
  EXPECT_EQ(fs().Open(P("ro"), host_open::kRead, &fd), 0);
  fs().Close(fd);
  EXPECT_EQ(fs().CanSearch(P("closed")), EACCES);
  EXPECT_EQ(fs().Open(P("closed/inner"), host_open::kRead, &fd), EACCES);
  // Only a look at the path tells a directory that may not be searched
  // from one on the way that may not: the first can be looked at.
  HostStat st;
  EXPECT_EQ(fs().Stat(P("closed"), &st), 0);
  EXPECT_EQ(st.type, HostFileType::kDirectory);
  EXPECT_EQ(fs().Stat(P("closed/inner"), &st), EACCES);
  EXPECT_EQ(fs().CanSearch(P("closed/inner")), EACCES);
  EXPECT_EQ(fs().CanSearch(P("closed/none")), EACCES);
  std::vector<HostDirEntry> listed;
  // A directory that may be read but not searched is read, and the read
  // does not say it may be searched.
  bool searchable = true;
  EXPECT_EQ(fs().ListDirectory(P("closed"), &listed, &st, &searchable), 0);
  EXPECT_FALSE(searchable);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "inner");
  std::vector<HostDirEntry> names;
  EXPECT_EQ(fs().ListDirectory(P("unreadable"), &names, &st, &searchable), EACCES);
  EXPECT_EQ(fs().CanSearch(P("unreadable")), 0);
  EXPECT_EQ(fs().Open(P("sealed/new"), host_open::kWrite | host_open::kCreateExclusive, &fd),
            EACCES);
  backend().ChangePermissions(P("closed"), 0755);
}

TEST_P(HostFsContract, ModeAndOwnerThroughTheDescriptor) {
  MakeFile("f", "x");
  int fd = -1;
  ASSERT_EQ(fs().Open(P("f"), host_open::kRead, &fd), 0);
  HostStat st;
  ASSERT_EQ(fs().Fstat(fd, &st), 0);
  EXPECT_EQ(st.owner, backend_->user());
  EXPECT_EQ(st.group, backend_->group());
  EXPECT_EQ(fs().SetFileMode(fd, 0604), 0);
  ASSERT_EQ(fs().Stat(P("f"), &st), 0);
  if (backend_->posix_files()) {
    EXPECT_EQ(st.permissions, 0604u);
  } else {
    // The Windows host keeps only whether a file may be written.
    EXPECT_EQ(st.permissions, 0666u);
    EXPECT_EQ(fs().SetFileMode(fd, 0444), 0);
    ASSERT_EQ(fs().Stat(P("f"), &st), 0);
    EXPECT_EQ(st.permissions, 0444u);
    EXPECT_EQ(fs().SetFileMode(fd, 0644), 0);
    ASSERT_EQ(fs().Stat(P("f"), &st), 0);
    EXPECT_EQ(st.permissions, 0666u);
  }
  EXPECT_EQ(fs().SetFileOwner(fd, backend_->user(), backend_->group()), 0);
  const std::uint32_t other = backend_->user() + 1;
  if (backend_->permissions_bind()) {
    EXPECT_EQ(fs().SetFileOwner(fd, other, backend_->group()), EPERM);
  } else {
    EXPECT_EQ(fs().SetFileOwner(fd, other, backend_->group()), 0);
    ASSERT_EQ(fs().Stat(P("f"), &st), 0);
    EXPECT_EQ(st.owner, other);
  }
  fs().Close(fd);
}

TEST_P(HostFsContract, NullDeviceIsACharacterDevice) {
  const std::string null = backend_->null_device();
  if (!GetParam()) static_cast<MemoryHostFs&>(fs()).AddDevice(null, MemoryHostFs::Device::kNull);
  int fd = -1;
  ASSERT_EQ(fs().Open(null, host_open::kWrite | host_open::kNoFollow, &fd), 0);
  HostStat st;
  ASSERT_EQ(fs().Fstat(fd, &st), 0);
  EXPECT_EQ(st.type, HostFileType::kCharacterDevice);
  std::size_t put = 0;
  EXPECT_EQ(fs().Write(fd, "abc", 3, &put), 0);
  EXPECT_EQ(put, 3u);
  fs().Close(fd);
  ASSERT_EQ(fs().Open(null, host_open::kRead, &fd), 0);
  char b[4];
  std::size_t got = 9;
  EXPECT_EQ(fs().Read(fd, b, sizeof b, &got), 0);
  EXPECT_EQ(got, 0u);
  fs().Close(fd);
}

TEST_P(HostFsContract, RealPathResolvesLinks) {
  MakeTree();
  std::string real_base;
  ASSERT_EQ(fs().RealPath(backend_->base(), &real_base), 0);
  std::string r;
  ASSERT_EQ(fs().RealPath(P("dir/../dir/file"), &r), 0);
  EXPECT_EQ(r, real_base + "/dir/file");
  EXPECT_EQ(fs().RealPath(P("missing"), &r), ENOENT);
  if (!LeftOut("link")) {
    ASSERT_EQ(fs().RealPath(P("link/file"), &r), 0);
    EXPECT_EQ(r, real_base + "/dir/file");
    ASSERT_EQ(fs().RealPath(P("dir/../link"), &r), 0);
    EXPECT_EQ(r, real_base + "/dir");
    EXPECT_EQ(fs().RealPath(P("dangling"), &r), ENOENT);
  }
  std::string cwd;
  EXPECT_EQ(fs().GetWorkingDirectory(&cwd), 0);
  EXPECT_TRUE(cwd.starts_with("/")) << cwd;
  SkipIfLinksWereLeftOut();
}

#ifndef _WIN32
// Locks of another process, of both kinds a program may take: a record
// lock as DOS emulators take them (fcntl, owned by the process) and a
// flock. Each conflicts with the host's locks as it should, and TestLock
// sees every one.
TEST(PosixHostFsLocks, LocksOfAnotherProcessOfEitherKindAreSeen) {
  struct Held {
    const char* name;
    bool record;
    bool exclusive;
  } const held[] = {
      {"a record read lock", true, false},
      {"a record write lock", true, true},
      {"a shared flock", false, false},
      {"an exclusive flock", false, true},
  };
  testing::TempDir dir;
  dir.Write("f", "x");
  const std::string path = (dir / "f").string();
  PosixHostFs fs;
  for (const Held& h : held) {
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(done[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      int ok = fd >= 0 ? 0 : 1;
      if (ok == 0 && h.record) {
        struct flock record {};
        record.l_type = h.exclusive ? F_WRLCK : F_RDLCK;
        record.l_whence = SEEK_SET;
        ok = ::fcntl(fd, F_SETLK, &record);
      } else if (ok == 0) {
        ok = ::flock(fd, h.exclusive ? LOCK_EX : LOCK_SH);
      }
      char byte = ok == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y') << h.name;
    int fd = -1;
    ASSERT_EQ(fs.Open(path, host_open::kRead | host_open::kWrite, &fd), 0);
    EXPECT_EQ(fs.TestLock(fd), EWOULDBLOCK) << h.name;
    EXPECT_EQ(fs.Lock(fd, HostLock::kShared), h.exclusive ? EWOULDBLOCK : 0) << h.name;
    fs.Close(fd);
    ASSERT_EQ(fs.Open(path, host_open::kRead | host_open::kWrite, &fd), 0);
    EXPECT_EQ(fs.Lock(fd, HostLock::kExclusive), EWOULDBLOCK) << h.name;
    fs.Close(fd);
    ::close(done[1]);
    ::waitpid(child, nullptr, 0);
    for (int p : {ready[0], ready[1], done[0]}) ::close(p);
    // Gone with the other process.
    ASSERT_EQ(fs.Open(path, host_open::kRead | host_open::kWrite, &fd), 0);
    EXPECT_EQ(fs.Lock(fd, HostLock::kExclusive), 0) << h.name;
    fs.Close(fd);
  }
}

// A read shows that its directory may be searched only where it may: run
// as a user without privilege (the superuser passes every check), over
// directories that may be read and searched, read only, searched only, or
// neither, each also through a symbolic link.
TEST(PosixHostFsListing, AReadShowsSearchOnlyWhereItIsAllowed) {
  testing::TempDir dir;
  // Lets the child create its directories in here after it has given up root.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  struct Case {
    const char* name;
    mode_t mode;
    int error;
    bool searchable;
  } const cases[] = {
      {"open", 0700, 0, true},
      {"read-only", 0400, 0, false},
      {"search-only", 0100, EACCES, false},
      {"closed", 0000, EACCES, false},
  };
  // Privilege is dropped in a child, as it could not be regained for the tests that come after.
  // The result travels back in the exit status.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: groups go first and the user last, because without root's user id the
    // process may no longer change its groups.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(90);
    }
    PosixHostFs fs;
    int failed = 0;
    int at = 0;
    for (const Case& c : cases) {
      ++at;
      const std::string path = (dir / c.name).string();
      // Made with 0700 so that "inner" can be created; the mode under test is set last, once
      // nothing more has to be put inside.
      if (::mkdir(path.c_str(), 0700) != 0 || ::mkdir((path + "/inner").c_str(), 0700) != 0 ||
          ::symlink(path.c_str(), (path + "-link").c_str()) != 0 || ::chmod(path.c_str(), c.mode) != 0) {
        ::_exit(91);
      }
      for (const std::string& through : {path, path + "-link"}) {
        std::vector<HostDirEntry> entries;
        HostStat stamp;
        // Starts as the wrong answer, so a listing that succeeds without setting it is counted as
        // a failure.
        bool searchable = !c.searchable;
        const int err = fs.ListDirectory(through, &entries, &stamp, &searchable);
        // Exactly one entry, "inner", is expected. If several cases fail, the number kept is that
        // of the last one: 2 stands for "read-only".
        if (err != c.error || (err == 0 && (searchable != c.searchable || entries.size() != 1))) failed = at;
      }
      ::chmod(path.c_str(), 0700);
    }
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a child that ended by itself from one killed by a signal, whose exit status would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case that failed, counted from 1 (90, 91: the set-up)";
}

// Open never waits in the open itself (a FIFO without a writer does not
// hang it), and the descriptor it gives then waits in reads and writes as
// any other: it is not left non-blocking, and keeps the flags asked for.
TEST(PosixHostFsOpen, NeverWaitsToOpenButItsDescriptorWaits) {
  testing::TempDir dir;
  dir.Write("file", "x");
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang on
  // the first row.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  PosixHostFs fs;
  struct Case {
    const char* name;
    unsigned flags;
    int access;
  } const cases[] = {
      {"fifo", host_open::kRead, O_RDONLY},
      {"file", host_open::kRead, O_RDONLY},
      {"file", host_open::kWrite | host_open::kNoFollow, O_WRONLY},
      {"file", host_open::kRead | host_open::kWrite, O_RDWR},
      {"new", host_open::kWrite | host_open::kCreateExclusive | host_open::kOwnerOnly, O_WRONLY},
  };
  for (const Case& c : cases) {
    int fd = -1;
    ASSERT_EQ(fs.Open((dir / c.name).string(), c.flags, &fd), 0) << c.name;
    const int status = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(status & O_NONBLOCK, 0) << c.name;
    // The access mode is a field and not a set of separate bits, and O_RDONLY is 0, so it has to
    // be masked out and compared as a whole.
    EXPECT_EQ(status & O_ACCMODE, c.access) << c.name;
    // Close-on-exec belongs to the descriptor and not to the description, hence F_GETFD here and
    // F_GETFL above. It keeps the descriptor from passing to a program started later.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.name;
    fs.Close(fd);
  }
}

constexpr const char* kHostName = "Posix";
#else
constexpr const char* kHostName = "Win";
#endif

INSTANTIATE_TEST_SUITE_P(Both, HostFsContract, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? kHostName : "Memory";
                         });

}  // namespace
}  // namespace veskaro
