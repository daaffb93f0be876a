// The Windows host file system on a real tree (under wine in the check):
// the HostFs contract's answers where the Windows host gives them itself.
#include <windows.h>
// <windows.h> names its own ReplaceFile (a macro for ReplaceFileW or A).
#undef ReplaceFile

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/list_replace.h"
#include "platform/host_fs_wrapper.h"
#include "platform/win/win_host_fs.h"
#include "support/win_temp_dir.h"

namespace veskaro {
namespace {

// Gives each test its own directory object and host. Names passed to the helpers are relative to
// that directory, and P turns them into full host paths.
class WinHostFsTest : public ::testing::Test {
 protected:
  std::string P(const std::string& relative) const { return dir_.path() + "/" + relative; }
  // The exclusive create makes a name that is already there a failure. The assertions leave only
  // this helper, not the calling test, which goes on with the failure recorded.
  void MakeFile(const std::string& relative, const std::string& bytes) {
    int fd = -1;
    ASSERT_EQ(fs_.Open(P(relative), host_open::kWrite | host_open::kCreateExclusive, &fd), 0) << relative;
    std::size_t put = 0;
    ASSERT_EQ(fs_.Write(fd, bytes.data(), bytes.size(), &put), 0);
    ASSERT_EQ(put, bytes.size());
    ASSERT_EQ(fs_.Close(fd), 0);
  }
  // Uses EXPECT because a fatal assertion can't stand in a function that returns a value.
  std::string ReadAll(const std::string& relative) {
    int fd = -1;
    EXPECT_EQ(fs_.Open(P(relative), host_open::kRead, &fd), 0) << relative;
    std::string out;
    // Small on purpose of the loop: the eight bytes "hello WO" come as 7, then 1, then a read of 0
    // that marks the end.
    char buffer[7];
    for (;;) {
      std::size_t got = 0;
      EXPECT_EQ(fs_.Read(fd, buffer, sizeof buffer, &got), 0);
      if (got == 0) break;
      out.append(buffer, got);
    }
    fs_.Close(fd);
    return out;
  }
  // Calls Windows directly, so the path must first be turned into its native form.
  void MakeDirectory(const std::string& relative) {
    ASSERT_TRUE(::CreateDirectoryW(NativePathOf(P(relative)).c_str(), nullptr)) << relative;
  }

  WinTempDir dir_;
  WinHostFs fs_;
};

TEST(WinHostPaths, HostPathsAndNativeOnesMapBothWays) {
  struct Case {
    std::string host;
    std::wstring native;
  } cases[] = {
      {"/C:", L"C:\\"},
      {"/C:/LISTS/OKFILE.TXT", L"C:\\LISTS\\OKFILE.TXT"},
      {"/UNC/server/share/x", L"\\\\server\\share\\x"},
  };
  // Each pair has to survive both directions. A bare drive gains its backslash on the native side,
  // since "C:" alone means the current directory of that drive to Windows.
  for (const Case& c : cases) {
    EXPECT_EQ(NativePathOf(c.host), c.native) << c.host;
    EXPECT_EQ(HostPathOfNative(c.native), c.host) << c.host;
  }
  EXPECT_EQ(HostPathOfNative(L"\\\\?\\c:\\Lists\\"), "/C:/Lists");
  EXPECT_EQ(HostPathOfNative(L"\\\\?\\UNC\\server\\share"), "/UNC/server/share");
  WinHostFs fs;
  // The second argument is the directory that relative names start from. A full path ignores it,
  // "areas\nodes" is appended to it, and "\areas" takes only its drive.
  EXPECT_EQ(fs.HostPathOf("D:\\data\\areas", "/C:/fd"), "/D:/data/areas");
  EXPECT_EQ(fs.HostPathOf("d:", "/C:/fd"), "/D:");
  EXPECT_EQ(fs.HostPathOf("areas\\nodes", "/C:/fd"), "/C:/fd/areas/nodes");
  EXPECT_EQ(fs.HostPathOf("\\areas", "/C:/fd"), "/C:/areas");
  EXPECT_EQ(fs.HostPathOf("\\\\srv\\files", "/C:/fd"), "/UNC/srv/files");
}

TEST(WinHostDrives, EveryLetterOfTheMachineIsItsDriveAndTheWorkingDirectoryIsOnOne) {
  WinHostFs fs;
  // Bit 0 stands for A:, so bit 2 set means that index 2 must give "/C:"; a clear bit must give an
  // empty root.
  const DWORD drives = ::GetLogicalDrives();
  for (int d = 0; d < 26; ++d) {
    const std::string root = fs.DefaultDriveRoot(d);
    if ((drives & (1u << d)) != 0) {
      EXPECT_EQ(root, std::string("/") + static_cast<char>('A' + d) + ":") << d;
    } else {
      EXPECT_EQ(root, "") << d;
    }
  }
  std::string cwd;
  ASSERT_EQ(fs.GetWorkingDirectory(&cwd), 0);
  ASSERT_GE(cwd.size(), 3u) << cwd;
  // For a directory such as "/C:/x", cwd[1] is 'C', the index is 2 and the first three characters
  // are "/C:". The size check above keeps both accesses in range.
  EXPECT_EQ(fs.DefaultDriveRoot(cwd[1] - 'A'), cwd.substr(0, 3)) << cwd;
}

TEST_F(WinHostFsTest, StatAndListTellTypesIdentityAndTheStamp) {
  MakeDirectory("dir");
  MakeFile("dir/file", "abc");
  MakeFile("file", "top");
  HostStat st;
  ASSERT_EQ(fs_.Stat(P("dir/file"), &st), 0);
  EXPECT_EQ(st.type, HostFileType::kRegular);
  EXPECT_EQ(st.size, 3u);
  EXPECT_EQ(st.links, 1u);
  // Inode and device together identify a file, so both ways of looking at an ordinary file must
  // agree on them.
  HostStat again;
  ASSERT_EQ(fs_.Lstat(P("dir/file"), &again), 0);
  EXPECT_EQ(again.inode, st.inode);
  EXPECT_EQ(again.device, st.device);
  HostStat other;
  ASSERT_EQ(fs_.Stat(P("file"), &other), 0);
  EXPECT_NE(other.inode, st.inode) << "each file its own identity";
  struct Case {
    const char* path;
    int error;
  } missing[] = {{"missing", ENOENT}, {"missing/x", ENOENT}};
  for (const Case& c : missing) EXPECT_EQ(fs_.Stat(P(c.path), &st), c.error) << c.path;

  std::vector<HostDirEntry> entries;
  HostStat stamp;
  bool searchable = false;
  ASSERT_EQ(fs_.ListDirectory(dir_.path(), &entries, &stamp, &searchable), 0);
  EXPECT_TRUE(searchable);
  // Only direct children count: "dir" and the top "file", neither "dir/file" nor the dot entries.
  ASSERT_EQ(entries.size(), 2u);
  for (const HostDirEntry& e : entries) {
    EXPECT_EQ(e.type, e.name == "dir" ? HostFileType::kDirectory : HostFileType::kRegular) << e.name;
  }
  HostStat seen;
  ASSERT_EQ(fs_.Stat(dir_.path(), &seen), 0);
  // The stamp that comes with a listing has to be the directory's own, equal to what a separate
  // Stat reports.
  EXPECT_EQ(stamp.inode, seen.inode);
  EXPECT_EQ(stamp.mtime_ns, seen.mtime_ns);
  EXPECT_EQ(fs_.ListDirectory(P("file"), &entries, &stamp, &searchable), ENOTDIR);
  EXPECT_EQ(fs_.ListDirectory(P("missing"), &entries, &stamp, &searchable), ENOENT);
  EXPECT_EQ(fs_.CanSearch(P("dir")), 0);
  EXPECT_EQ(fs_.CanSearch(P("file")), ENOTDIR);
  EXPECT_EQ(fs_.CanSearch(P("missing")), ENOENT);
  std::string real;
  // The first call only shows that ".." is accepted. For the second just the ending is compared,
  // because the beginning depends on where the temporary directory lies.
  ASSERT_EQ(fs_.RealPath(P("dir/../dir/file"), &real), 0);
  ASSERT_EQ(fs_.RealPath(P("dir/file"), &real), 0);
  EXPECT_TRUE(real.ends_with("/dir/file")) << real;
}

TEST_F(WinHostFsTest, OpensReadsWritesSeeksAndCuts) {
  MakeFile("file", "hello world");
  int fd = -1;
  EXPECT_EQ(fs_.Open(P("file"), host_open::kWrite | host_open::kCreateExclusive, &fd), EEXIST);
  EXPECT_EQ(fs_.Open(P("missing"), host_open::kRead, &fd), ENOENT);
  EXPECT_EQ(fs_.Open(dir_.path(), host_open::kWrite, &fd), EISDIR);
  ASSERT_EQ(fs_.Open(P("file"), host_open::kRead | host_open::kWrite, &fd), 0);
  std::int64_t at = -1;
  // The write at 6 gives "hello WORLD" and leaves the position at 11. The cut to 8 keeps "hello
  // WO" with the position still at 11, so the later read starts beyond the end and must give 0
  // bytes without an error.
  ASSERT_EQ(fs_.Seek(fd, 6, HostSeek::kStart, &at), 0);
  EXPECT_EQ(at, 6);
  std::size_t put = 0;
  ASSERT_EQ(fs_.Write(fd, "WORLD", 5, &put), 0);
  ASSERT_EQ(fs_.Truncate(fd, 8), 0);
  ASSERT_EQ(fs_.Seek(fd, 0, HostSeek::kCurrent, &at), 0);
  EXPECT_EQ(at, 11) << "cutting moves no position";
  ASSERT_EQ(fs_.Fsync(fd), 0);
  HostStat st;
  ASSERT_EQ(fs_.Fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 8u);
  std::size_t got = 0;
  char byte = 0;
  EXPECT_EQ(fs_.Read(fd, &byte, 1, &got), 0);
  EXPECT_EQ(got, 0u) << "past the end";
  ASSERT_EQ(fs_.Close(fd), 0);
  EXPECT_EQ(ReadAll("file"), "hello WO");
  // ReadAll may have been given the same number in between, but it closes its descriptor too, so
  // the number is unused here either way.
  EXPECT_EQ(fs_.Close(fd), EBADF);
  ASSERT_EQ(fs_.Open(P("file"), host_open::kRead, &fd), 0);
  EXPECT_EQ(fs_.Write(fd, "x", 1, &put), EBADF) << "not open for writing";
  fs_.Close(fd);
}

// What keeps two runs apart: a lock that another open of the file (here or
// in another process) meets, of either kind, and that needs its access.
TEST_F(WinHostFsTest, LocksConflictBetweenOpensAndNeedTheirAccess) {
  MakeFile("list", "x");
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
    // Two separate opens in one process are enough for a conflict, because a lock belongs to the
    // open and not to the process.
    ASSERT_EQ(fs_.Open(P("list"), host_open::kRead | host_open::kWrite, &a), 0);
    ASSERT_EQ(fs_.Open(P("list"), host_open::kRead | host_open::kWrite, &b), 0);
    ASSERT_EQ(fs_.Lock(a, c.first), 0);
    // Expected for a shared first lock too, so TestLock answers as an exclusive request would,
    // without taking anything.
    EXPECT_EQ(fs_.TestLock(b), EWOULDBLOCK);
    EXPECT_EQ(fs_.Lock(b, c.second), c.error);
    fs_.Close(a);
    // In the shared pair b still holds its own lock at this point, and that one must not count
    // against it.
    EXPECT_EQ(fs_.TestLock(b), 0) << "a lock goes with its open";
    fs_.Close(b);
  }
  int r = -1;
  int w = -1;
  ASSERT_EQ(fs_.Open(P("list"), host_open::kRead, &r), 0);
  ASSERT_EQ(fs_.Open(P("list"), host_open::kWrite, &w), 0);
  // A shared lock needs read access and an exclusive one write access. The wrong access is EBADF,
  // not a conflict, and is reported although nobody holds a lock yet.
  EXPECT_EQ(fs_.Lock(r, HostLock::kExclusive), EBADF);
  EXPECT_EQ(fs_.Lock(w, HostLock::kShared), EBADF);
  ASSERT_EQ(fs_.Lock(w, HostLock::kExclusive), 0);
  // A duplicate refers to the same open, so the lock lasts until the last of the two descriptors
  // is closed.
  int copy = -1;
  ASSERT_EQ(fs_.Duplicate(w, &copy), 0);
  ASSERT_EQ(fs_.Close(w), 0);
  EXPECT_EQ(fs_.TestLock(r), EWOULDBLOCK) << "the duplicate keeps the lock";
  fs_.Close(copy);
  EXPECT_EQ(fs_.TestLock(r), 0);
  fs_.Close(r);

  // Another process's LockFileEx on its own handle.
  HANDLE other = ::CreateFileW(NativePathOf(P("list")).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  // Without the exclusive flag this is a shared lock. The zero offset and the largest length cover
  // the whole file, and failing immediately keeps the test from hanging.
  ASSERT_TRUE(::LockFileEx(other, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));
  ASSERT_EQ(fs_.Open(P("list"), host_open::kWrite, &w), 0);
  EXPECT_EQ(fs_.Lock(w, HostLock::kExclusive), EWOULDBLOCK);
  fs_.Close(w);
  ::CloseHandle(other);
}

TEST_F(WinHostFsTest, RenameReplacesUnlinkRemovesAndHardLinksAreCounted) {
  MakeFile("old", "old");
  MakeFile("new", "new");
  ASSERT_EQ(fs_.Rename(P("new"), P("old")), 0);
  EXPECT_EQ(ReadAll("old"), "new");
  HostStat st;
  EXPECT_EQ(fs_.Stat(P("new"), &st), ENOENT);
  // A hard link is a second name for the same file, so the count read through "old" rises to 2 and
  // falls back to 1 when "second" is removed.
  ASSERT_EQ(fs_.MakeHardLink(P("old"), P("second")), 0);
  ASSERT_EQ(fs_.Stat(P("old"), &st), 0);
  EXPECT_EQ(st.links, 2u);
  // Unlike Rename, making a link does not replace a name that is taken.
  EXPECT_EQ(fs_.MakeHardLink(P("old"), P("second")), EEXIST);
  ASSERT_EQ(fs_.Unlink(P("second")), 0);
  ASSERT_EQ(fs_.Stat(P("old"), &st), 0);
  EXPECT_EQ(st.links, 1u);
  EXPECT_EQ(fs_.Unlink(P("second")), ENOENT);
  EXPECT_EQ(fs_.Unlink(dir_.path()), EISDIR);
}

// The replacement as a run makes it: the list held with a shared lock since
// it was read, the new copy with an exclusive one since it was made. Windows
// refuses to rename over the held list; the replacement lets its own hold
// go just before the rename, and replaces the list only while it is still
// the file that was read.
TEST_F(WinHostFsTest, TheHeldListIsReplacedOnlyWhileItIsTheFileThatWasRead) {
  enum class Meddle { kNone, kEditedAfterTheRead, kEditedInTheWindow, kHeldByAnother };
  struct Case {
    const char* name;
    Meddle meddle;
    bool backup;
    bool replaced;
  } const cases[] = {
      {"a plain replacement", Meddle::kNone, false, true},
      {"with a backup", Meddle::kNone, true, true},
      {"the list edited after it was read", Meddle::kEditedAfterTheRead, false, false},
      {"the list edited in the window before the rename", Meddle::kEditedInTheWindow, false, false},
      {"the list opened by another in the window", Meddle::kHeldByAnother, false, false},
  };
  const std::string old_list = "C:\\OLD\\\r\nC:\\GONE\\\r\n";
  const std::string new_list = "C:\\OLD\\\r\n";
  for (const Case& c : cases) {
    WinTempDir dir;
    // Whoever meddles in the window does so through its own handle, as
    // another process would, at the look by name just before the rename.
    struct Window final : HostFsWrapper {
      using HostFsWrapper::HostFsWrapper;
      // Runs the meddling before the real look, so that look already sees its effect. The function
      // is moved out and cleared first, so it runs once and later looks at the target pass
      // straight through.
      int Lstat(const std::string& path, HostStat* stat) override {
        if (path == target_path && meddle) {
          auto once = std::move(meddle);
          meddle = nullptr;
          once();
        }
        return HostFsWrapper::Lstat(path, stat);
      }
      std::string target_path;
      std::function<void()> meddle;
    };
    WinHostFs real;
    // Only the replacement goes through the wrapper. Setup and checks use the real host, so they
    // can't set off the meddling early.
    Window fs(real);
    const std::string list = dir.path() + "/okfile.txt";
    const std::string temp = dir.path() + "/okfile.tmp";
    const std::string backup = dir.path() + "/okfile.bak";
    // Hands back the descriptor still open, and the caller owns it: the list's is closed at once,
    // the new copy's becomes the hold on the source.
    auto make = [&](const std::string& path, const std::string& bytes) {
      int fd = -1;
      EXPECT_EQ(real.Open(path, host_open::kRead | host_open::kWrite | host_open::kCreateExclusive, &fd), 0);
      std::size_t put = 0;
      EXPECT_EQ(real.Write(fd, bytes.data(), bytes.size(), &put), 0);
      return fd;
    };
    auto append = [&](const std::string& bytes) {
      // Append access puts the bytes at the end whatever the handle's position, so the old lines
      // stay and the file grows.
      HANDLE h = ::CreateFileW(NativePathOf(list).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD put = 0;
      ::Sleep(20);   // a later modification time than the read's
      EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
      ::CloseHandle(h);
    };
    real.Close(make(list, old_list));
    ReplaceRequest request;
    request.source = temp;
    request.target = list;
    if (c.backup) request.backup = backup;
    ASSERT_EQ(real.Open(list, host_open::kRead, &request.target_held.fd), 0);
    ASSERT_EQ(real.Lock(request.target_held.fd, HostLock::kShared), 0);
    HostStat st;
    ASSERT_EQ(real.Fstat(request.target_held.fd, &st), 0);
    // Taken from the held descriptor, this records the list as it was read; the replacement has it
    // to compare with what it finds later.
    request.target_held.stamp = StampOf(st);
    request.source_held.fd = make(temp, new_list);
    ASSERT_EQ(real.Lock(request.source_held.fd, HostLock::kExclusive), 0);
    ASSERT_EQ(real.Fstat(request.source_held.fd, &st), 0);
    request.source_held.stamp = StampOf(st);
    HANDLE other = INVALID_HANDLE_VALUE;
    fs.target_path = list;
    if (c.meddle == Meddle::kEditedAfterTheRead) {
      // Through the lock: another program that writes without asking for one
      // is refused while the run holds the list, so it writes before.
      real.Close(request.target_held.fd);
      append("C:\\ADDED\\\r\n");
      // Only the descriptor and its lock are renewed. The stamp in the request still dates from
      // before the append, so it no longer matches the file.
      ASSERT_EQ(real.Open(list, host_open::kRead, &request.target_held.fd), 0);
      ASSERT_EQ(real.Lock(request.target_held.fd, HostLock::kShared), 0);
    } else if (c.meddle == Meddle::kEditedInTheWindow) {
      fs.meddle = [&] { append("C:\\ADDED\\\r\n"); };
    } else if (c.meddle == Meddle::kHeldByAnother) {
      // The contents stay as they were here; what stands in the way is the open handle, which is
      // kept in `other` until the replacement has returned.
      fs.meddle = [&] {
        other = ::CreateFileW(NativePathOf(list).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
      };
    }
    const ReplaceOutcome outcome = ReplaceFile(fs, request);
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    EXPECT_EQ(outcome.ok(), c.replaced) << c.name << ": error " << outcome.error;
    EXPECT_EQ(outcome.replaced, c.replaced) << c.name;
    // Gives "(none)" for a file that can't be opened, whatever the error.
    auto contents = [&](const std::string& path) {
      int fd = -1;
      std::string out;
      if (real.Open(path, host_open::kRead, &fd) != 0) return std::string("(none)");
      char buffer[256];
      std::size_t got = 0;
      while (real.Read(fd, buffer, sizeof buffer, &got) == 0 && got > 0) out.append(buffer, got);
      real.Close(fd);
      return out;
    };
    if (c.replaced) {
      EXPECT_EQ(contents(list), new_list) << c.name;
      EXPECT_EQ(contents(temp), "(none)") << c.name;
    } else {
      // The list differs between these cases: the old lines alone when another holds it, the old
      // lines and the added one after an edit. So only the absence of the new contents is checked.
      EXPECT_NE(contents(list), new_list) << c.name;
      EXPECT_EQ(contents(temp), new_list) << c.name << ": okfile.tmp as it was";
    }
    if (c.backup) {
      EXPECT_EQ(contents(backup), old_list) << c.name;
    }
    if (c.meddle == Meddle::kEditedAfterTheRead || c.meddle == Meddle::kEditedInTheWindow) {
      EXPECT_TRUE(outcome.taken) << c.name;
    }
  }
}

TEST_F(WinHostFsTest, NoWriteBitIsTheReadOnlyAttribute) {
  MakeFile("list", "x");
  int fd = -1;
  ASSERT_EQ(fs_.Open(P("list"), host_open::kWrite, &fd), 0);
  // The mode is set while the file is open for writing; the checks by name come after the close.
  ASSERT_EQ(fs_.SetFileMode(fd, 0444), 0);
  HostStat st;
  ASSERT_EQ(fs_.Fstat(fd, &st), 0);
  EXPECT_EQ(st.permissions & 0222, 0u);
  EXPECT_EQ(fs_.SetFileOwner(fd, 0, 0), 0);
  EXPECT_EQ(fs_.SetFileOwner(fd, 1000, 0), EPERM);
  // The old entry shows that the call empties the vector rather than adding to it.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(fs_.ListAttributes(fd, &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fs_.SetAttribute(fd, "user.x", "1"), ENOTSUP);
  fs_.Close(fd);
  // Kept by the file, as another look at its name shows, and binding: no
  // open for writing (refused by the host itself, also where wine run by
  // the superuser would let the file system allow it).
  ASSERT_EQ(fs_.Stat(P("list"), &st), 0);
  EXPECT_EQ(st.permissions & 0222, 0u);
  EXPECT_EQ(fs_.Open(P("list"), host_open::kWrite, &fd), EACCES);
  EXPECT_EQ(fs_.Open(P("list"), host_open::kRead | host_open::kWrite, &fd), EACCES);
  // While the attribute is set no open for writing succeeds, so the write bits must be restorable
  // through a descriptor opened for reading.
  ASSERT_EQ(fs_.Open(P("list"), host_open::kRead, &fd), 0);
  ASSERT_EQ(fs_.SetFileMode(fd, 0644), 0);
  fs_.Close(fd);
  ASSERT_EQ(fs_.Stat(P("list"), &st), 0);
  EXPECT_NE(st.permissions & 0222, 0u);
}

// Windows answers "not found" for a name below a file, a name too long and
// a missing one alike; the host tells them apart by the deepest directory
// on the way that is there, at any depth and on every call that looks.
TEST_F(WinHostFsTest, AMissingNameIsToldFromOneBelowAFileAndOneTooLong) {
  MakeDirectory("dir");
  MakeFile("dir/file", "x");
  // A name of 255 characters is still allowed and is merely missing; one more is too long. Below a
  // missing directory even the long name gives ENOENT, since the parent is what fails first.
  const std::string longest(255, 'n');
  const std::string too_long(256, 'n');
  struct Case {
    std::string path;
    int error;
  } const cases[] = {
      {P("dir/missing"), ENOENT},
      {P("missing/a/b/c"), ENOENT},
      {P("dir/file/x"), ENOTDIR},
      {P("dir/file/x/y/z"), ENOTDIR},
      {P("dir/" + longest), ENOENT},
      {P("dir/" + too_long), ENAMETOOLONG},
      {P("dir/" + too_long + "/x"), ENAMETOOLONG},
      {P("missing/" + too_long), ENOENT},
      {"/Z:/veskaro-" + std::string(40, 'q'), ENOENT},  // a name in a drive's root
  };
  for (const Case& c : cases) {
    // substr throws when its start lies past the end, so a path in the table must be at least as
    // long as the temporary directory's. The 40 q's bring the Z: one to 52 characters.
    const std::string shown = c.path.substr(dir_.path().size()).substr(0, 40);
    HostStat st;
    EXPECT_EQ(fs_.Stat(c.path, &st), c.error) << shown;
    EXPECT_EQ(fs_.Lstat(c.path, &st), c.error) << shown;
    EXPECT_EQ(fs_.CanSearch(c.path), c.error) << shown;
    int fd = -1;
    EXPECT_EQ(fs_.Open(c.path, host_open::kRead, &fd), c.error) << shown;
    std::string resolved;
    EXPECT_EQ(fs_.RealPath(c.path, &resolved), c.error) << shown;
    // Removal must fail in each case as well, so no call here changes the tree for the next.
    EXPECT_EQ(fs_.Unlink(c.path), c.error) << shown;
    HostStampStep step;
    EXPECT_EQ(fs_.StampStep(c.path, &step), c.error) << shown;
  }
  // A directory is neither renamed over a file nor a file over it, and has
  // no second name.
  EXPECT_EQ(fs_.Rename(P("dir/file"), P("dir")), EISDIR);
  EXPECT_EQ(fs_.Rename(P("dir"), P("dir/file")), ENOTDIR);
  EXPECT_EQ(fs_.Rename(P("dir/none"), P("dir/other")), ENOENT);
  EXPECT_EQ(fs_.MakeHardLink(P("dir"), P("dir2")), EPERM);
  // The refused renames must have left the file in place with its byte.
  EXPECT_EQ(ReadAll("dir/file"), "x");
}

TEST_F(WinHostFsTest, AChangeAfterAReadingOfTheStampClockIsStampedNoEarlierThanAStepBefore) {
  HostStampStep step;
  ASSERT_EQ(fs_.StampStep(dir_.path(), &step), 0);
  // Zero means that the step is unknown, and then there is no bound to test against.
  if (step.coarsest_ns == 0) GTEST_SKIP() << "the test's directory is on a drive whose stamps are not known";
  for (int i = 0; i < 20; ++i) {
    // The clock has to be read before the change. With a reading of 1000 and a step of 100, the
    // stamp that follows must be above 900.
    const StampClockReading r = fs_.ReadStampClock();
    EXPECT_LE(r.ahead_low_ns, r.ahead_high_ns);
    MakeFile("f" + std::to_string(i), "x");
    HostStat st;
    // Looks at the directory, not the new file, because adding an entry is the change being timed.
    // The later of its two times counts.
    ASSERT_EQ(fs_.Stat(dir_.path(), &st), 0);
    EXPECT_GT(std::max(st.mtime_ns, st.ctime_ns), r.wall_ns - step.coarsest_ns) << "change " << i;
  }
}

TEST_F(WinHostFsTest, UniqueSuffixesAreFreshHexadecimal) {
  const std::string a = fs_.UniqueSuffix();
  const std::string b = fs_.UniqueSuffix();
  EXPECT_EQ(a.size(), HostFs::kUniqueSuffixLength);
  // Digits and lower-case letters only, so no two suffixes differ merely by case, which Windows
  // file names usually ignore.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace veskaro
