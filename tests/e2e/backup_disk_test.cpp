// The list's backup (--backup) and the report's file on the real file
// system, run as a script would run the program, and once in a terminal
// (tmux at 80x25): the backup as a second name of the old file, as a copy
// where the list lies on another file system, an earlier backup replaced,
// whatever stands at the backup's name never written or followed; and a
// report file that is one of the run's own files refused untouched.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::DescribeScreen;
using testing::ReadFileBytes;
using testing::RunChild;
using testing::OtherFileSystem;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
const std::string kLocation = " in line No line number in module VESKARO  at address ";
const std::string kList = "areas\\nodes\r\nareas\\gone\r\n";
const std::string kCleaned = "AREAS\\NODES\\\r\n";

struct Stat {
  bool exists = false;
  bool regular = false;
  ino_t inode = 0;
  nlink_t links = 0;
  mode_t mode = 0;
};

Stat StatOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return Stat{true, S_ISREG(st.st_mode), st.st_ino, st.st_nlink, st.st_mode & 07777};
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> Attribute(const fs::path& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// A work directory with one file area and the list, mode 0640, with a
// user attribute where the file system takes one.
void Arrange(const TempDir& dir, const fs::path& list) {
  fs::create_directories(dir / "areas/nodes");
  const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << list;
  ASSERT_EQ(::write(fd, kList.data(), kList.size()), static_cast<ssize_t>(kList.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
  ::setxattr(list.c_str(), "user.origin", "sysop", 5, 0);
}

ChildResult Veskaro(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, ChildOptions{dir.path(), {}});
}

// Same file system: the old list itself becomes the backup (its inode, its
// mode and attributes by nature), the new list has one link, and nothing
// else is left.
TEST(BackupOnDisk, TheOldListBecomesTheBackup) {
  TempDir dir;
  Arrange(dir, dir / "okfile.txt");
  const Stat old = StatOf(dir / "okfile.txt");
  const ChildResult r = Veskaro(dir, {"--backup", "okfile.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("okfile.txt"), kCleaned);
  EXPECT_EQ(dir.Read("okfile.bak"), kList);
  const Stat list = StatOf(dir / "okfile.txt");
  const Stat backup = StatOf(dir / "okfile.bak");
  EXPECT_EQ(backup.inode, old.inode);
  EXPECT_NE(list.inode, old.inode);
  EXPECT_EQ(list.links, 1u);
  EXPECT_EQ(backup.links, 1u);
  EXPECT_EQ(list.mode, 0640u);
  EXPECT_EQ(backup.mode, 0640u);
  EXPECT_EQ(Attribute(dir / "okfile.txt", "user.origin"), Attribute(dir / "okfile.bak", "user.origin"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"areas", "okfile.bak", "okfile.txt"}));

  // Run again: the backup is the list as it was before this run.
  const ChildResult again = Veskaro(dir, {"--backup", "okfile.txt"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(dir.Read("okfile.bak"), kCleaned);
  EXPECT_EQ(StatOf(dir / "okfile.bak").inode, list.inode);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"areas", "okfile.bak", "okfile.txt"}));
}

// The list a link to a file on another file system: the backup beside the
// link can be no second name of it, so it is a copy with the list's mode
// and attributes; the link stays a link.
TEST(BackupOnDisk, AListOnAnotherFileSystemIsCopied) {
  TempDir dir;
  const std::optional<fs::path> other = OtherFileSystem(dir.path());
  if (!other) GTEST_SKIP() << "/dev/shm is missing or on the same file system";
  TempDir far(*other);
  Arrange(dir, far / "okfile.txt");
  const bool attributes = Attribute(far / "okfile.txt", "user.origin").has_value();
  fs::create_symlink(far / "okfile.txt", dir / "okfile.txt");
  const ChildResult r = Veskaro(dir, {"--backup", "okfile.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "okfile.txt"));
  EXPECT_EQ(ReadFileBytes(far / "okfile.txt"), kCleaned);
  EXPECT_EQ(dir.Read("okfile.bak"), kList);
  const Stat backup = StatOf(dir / "okfile.bak");
  EXPECT_TRUE(backup.regular);
  EXPECT_EQ(backup.links, 1u);
  EXPECT_EQ(backup.mode, 0640u);
  if (attributes) {
    EXPECT_EQ(Attribute(dir / "okfile.bak", "user.origin"), "sysop");
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"areas", "okfile.bak", "okfile.txt"}));
  EXPECT_EQ(Names(far.path()), std::vector<std::string>{"okfile.txt"});
}

// Whatever stands at the backup's name is replaced as a name, never
// written through or followed: an earlier backup (in whatever case it is
// spelled, keeping its host name) with a second name elsewhere, a symbolic
// link to another file, a dangling link.
TEST(BackupOnDisk, WhatStandsAtTheBackupsNameIsReplacedNotWritten) {
  struct Case {
    const char* name;
    const char* backup;   // the host name the backup is found under
    bool symlink;
    bool dangling;
  };
  const Case cases[] = {
      {"an earlier backup", "okfile.bak", false, false},
      {"an earlier backup in capitals", "OKFILE.BAK", false, false},
      {"a link to another file", "okfile.bak", true, false},
      {"a dangling link", "okfile.bak", true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Arrange(dir, dir / "okfile.txt");
    dir.Write("victim", "precious\n");
    if (c.symlink) {
      fs::create_symlink(c.dangling ? "nowhere" : "victim", dir / c.backup);
    } else {
      fs::create_hard_link(dir / "victim", dir / c.backup);
    }
    const ChildResult r = Veskaro(dir, {"--backup", "okfile.txt"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(dir.Read("okfile.txt"), kCleaned) << c.name;
    EXPECT_EQ(dir.Read(c.backup), kList) << c.name;
    EXPECT_TRUE(StatOf(dir / c.backup).regular) << c.name;
    EXPECT_EQ(dir.Read("victim"), "precious\n") << c.name;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.name;
    std::vector<std::string> expected = {"areas", c.backup, "okfile.txt", "victim"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.path()), expected) << c.name;
  }
}

// A lock on the file at the backup's name, held by another process (a
// flock of either kind, a record lock), or a directory there: the run
// stops at the replacement before the list is touched; the list keeps its
// bytes and inode, the backup's name what it held, the cleaned list is in
// okfile.tmp.
TEST(BackupOnDisk, ABackupHeldElsewhereOrADirectoryStopsTheRunFirst) {
  struct Case {
    const char* name;
    int flock;          // LOCK_SH or LOCK_EX; 0: none
    int record;         // 1: a read lock, 2: a write lock; 0: none
    bool directory;
    std::string report;
  };
  const std::string denied = "Permission denied" + kLocation + "0003:0001";
  const Case cases[] = {
      {"a shared flock", LOCK_SH, 0, false, denied},
      {"an exclusive flock", LOCK_EX, 0, false, denied},
      {"a record read lock", 0, 1, false, denied},
      {"a record write lock", 0, 2, false, denied},
      {"a directory", 0, 0, true, "Path/File access error" + kLocation + "0003:0001"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Arrange(dir, dir / "okfile.txt");
    const Stat old = StatOf(dir / "okfile.txt");
    int fd = -1;
    if (c.directory) {
      fs::create_directory(dir / "okfile.bak");
    } else {
      dir.Write("okfile.bak", "an earlier backup\r\n");
      fd = ::open((dir / "okfile.bak").c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      if (c.flock != 0) {
        ASSERT_EQ(::flock(fd, c.flock | LOCK_NB), 0) << c.name;
      }
      if (c.record != 0) {
        struct flock record {};
        record.l_type = c.record == 1 ? F_RDLCK : F_WRLCK;
        record.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &record), 0) << c.name;
      }
    }
    const ChildResult r = Veskaro(dir, {"--backup", "okfile.txt"});
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(dir.Read("okfile.txt"), kList) << c.name;
    const Stat list = StatOf(dir / "okfile.txt");
    EXPECT_EQ(list.inode, old.inode) << c.name;
    EXPECT_EQ(list.links, 1u) << c.name;
    EXPECT_EQ(dir.Read("okfile.tmp"), kCleaned) << c.name;
    if (c.directory) {
      EXPECT_TRUE(fs::is_empty(dir / "okfile.bak")) << c.name;
    } else {
      EXPECT_EQ(dir.Read("okfile.bak"), "an earlier backup\r\n") << c.name;
    }
    std::vector<std::string> expected = {"areas", "okfile.bak", "okfile.tmp", "okfile.txt"};
    EXPECT_EQ(Names(dir.path()), expected) << c.name << ": a staging file left";
  }
}

// A list named X.BAK would be its own backup: 55 once it is open, before
// anything is made; a dry run makes no backup at all.
TEST(BackupOnDisk, AListThatWouldBeItsOwnBackupAndADryRun) {
  TempDir dir;
  Arrange(dir, dir / "okfile.bak");
  const Stat old = StatOf(dir / "okfile.bak");
  const ChildResult own = Veskaro(dir, {"--backup", "OKFILE.BAK"});
  EXPECT_EQ(own.status, 1) << own.out;
  EXPECT_NE(own.out.find("File already open" + kLocation + "0002:000F"), std::string::npos)
      << own.out;
  EXPECT_EQ(dir.Read("okfile.bak"), kList);
  EXPECT_EQ(StatOf(dir / "okfile.bak").inode, old.inode);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"areas", "okfile.bak"}));

  TempDir dry;
  Arrange(dry, dry / "okfile.txt");
  const ChildResult r = Veskaro(dry, {"--backup", "--dry-run", "okfile.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dry.Read("okfile.txt"), kList);
  EXPECT_EQ(Names(dry.path()), (std::vector<std::string>{"areas", "okfile.txt"}));
}

// The report's file named as one of the run's files (the list, a second
// name of it, okfile.tmp, the backup): the run stops with 55 before that
// file is touched, and the report is not written into it; standard error
// says so.
TEST(ReportFileOnDisk, AReportFileThatIsOneOfTheRunsFilesIsNeverWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;            // the report's file, as the test sees it
    std::string site;
    bool okfile_there;           // an okfile.tmp from an earlier run
  };
  const Case cases[] = {
      {"the list", {"--report=okfile.txt", "okfile.txt"}, "okfile.txt", "0002:0001", false},
      {"the list, spelled otherwise", {"--report=./okfile.txt", "OKFILE.TXT"}, "okfile.txt",
       "0002:0001", false},
      {"a second name of the list", {"--report=second.log", "okfile.txt"}, "okfile.txt",
       "0002:0001", false},
      {"okfile.tmp", {"--report=okfile.tmp", "okfile.txt"}, "okfile.tmp", "0002:0002", true},
      {"okfile.tmp, not there yet", {"--report=okfile.tmp", "okfile.txt"}, "okfile.tmp",
       "0002:0002", false},
      {"the backup", {"--backup", "--report=okfile.bak", "okfile.txt"}, "okfile.bak", "0003:0001",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Arrange(dir, dir / "okfile.txt");
    if (std::string(c.name) == "a second name of the list") {
      fs::create_hard_link(dir / "okfile.txt", dir / "second.log");
    }
    if (c.okfile_there) dir.Write("okfile.tmp", "an earlier run's\r\n");
    if (std::string(c.file) == "okfile.bak") dir.Write("okfile.bak", "an earlier backup\r\n");
    const std::string before = fs::exists(dir / c.file) ? dir.Read(c.file) : "";
    const Stat list_before = StatOf(dir / "okfile.txt");
    const ChildResult r = Veskaro(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("File already open" + kLocation + c.site), std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_NE(r.err.find("it is one of the files the run works on"), std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_EQ(dir.Read(c.file), before) << c.name;
    EXPECT_EQ(dir.Read("okfile.txt"), kList) << c.name;
    EXPECT_EQ(StatOf(dir / "okfile.txt").inode, list_before.inode) << c.name;
  }
}

// A user's view: a run with a backup in a terminal ends with "Done!" and
// the backup beside the new list.
TEST(BackupEndToEnd, ARunWithABackupInATerminal) {
  TempDir dir;
  Arrange(dir, dir / "okfile.txt");
  dir.Write("okfile.bak", "an earlier backup\r\n");
  TmuxSession session({kBinary, "--backup", "okfile.txt"}, TmuxOptions().Cwd(dir.path()));
  ASSERT_EQ(session.WaitForExit(), 0) << DescribeScreen(session.Screen());
  const std::vector<std::string> screen = session.Screen();
  ASSERT_EQ(screen.size(), 25u);
  EXPECT_EQ(screen[3], "Done!") << DescribeScreen(screen);
  for (std::size_t row = 4; row < screen.size(); ++row) {
    EXPECT_EQ(screen[row], "") << "row " << row + 1 << DescribeScreen(screen);
  }
  EXPECT_EQ(dir.Read("okfile.txt"), kCleaned);
  EXPECT_EQ(dir.Read("okfile.bak"), kList);
}

}  // namespace
}  // namespace veskaro
