// The report's file: what it opens and refuses on the real disk, and every
// host call it makes failing in turn, in each way it can, over the
// in-memory host.
#include "platform/dos/report_file.h"
#include "platform/host/posix_host_fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host_errno.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

using testing::TempDir;
using Op = HostOp;

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ReportFileOnDisk, CreatesOrKeepsARegularFileAndCutsItOnlyAtTheEnd) {
  TempDir dir;
  PosixHostFs fs;
  std::string why;

  // A new file: made with the umask's bits.
  const mode_t mask = ::umask(022);
  auto made = ReportFile::Open(fs, (dir / "new.log").string(), &why);
  ::umask(mask);
  ASSERT_NE(made, nullptr) << why;
  EXPECT_EQ(made->WriteAndClose("one\n"), "");
  EXPECT_EQ(dir.Read("new.log"), "one\n");
  EXPECT_EQ(std::filesystem::status(dir / "new.log").permissions(),
            std::filesystem::perms(0644));

  // An old one: untouched when opened (it may yet turn out to be one of
  // the run's files), cut and written in place at the end, its mode kept.
  dir.Write("old.log", "a long report of an earlier run\n");
  std::filesystem::permissions(dir / "old.log", std::filesystem::perms(0600));
  const ino_t inode = InodeOf(dir / "old.log");
  auto old = ReportFile::Open(fs, (dir / "old.log").string(), &why);
  ASSERT_NE(old, nullptr) << why;
  EXPECT_EQ(dir.Read("old.log"), "a long report of an earlier run\n") << "cut when opened";
  EXPECT_EQ(old->identity().inode, inode);
  EXPECT_EQ(old->WriteAndClose("two\n"), "");
  EXPECT_EQ(dir.Read("old.log"), "two\n");
  EXPECT_EQ(InodeOf(dir / "old.log"), inode);
  EXPECT_EQ(std::filesystem::status(dir / "old.log").permissions(),
            std::filesystem::perms(0600));

  // A relative name is the working directory's.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto relative = ReportFile::Open(fs, "relative.log", &why);
  std::filesystem::current_path(cwd);
  ASSERT_NE(relative, nullptr) << why;
  EXPECT_EQ(relative->WriteAndClose("three\n"), "");
  EXPECT_EQ(dir.Read("relative.log"), "three\n");
}

// A file that turned out to be one the run works on is closed untouched.
TEST(ReportFileOnDisk, AFileRefusedAtTheEndIsLeftAsItWas) {
  TempDir dir;
  PosixHostFs fs;
  dir.Write("okfile.txt", "areas\\utils\r\n");
  std::string why;
  auto file = ReportFile::Open(fs, (dir / "okfile.txt").string(), &why);
  ASSERT_NE(file, nullptr) << why;
  int asked = 0;
  file->RefuseWhen([&asked] {
    ++asked;
    return true;
  });
  EXPECT_EQ(file->WriteAndClose("OKFILE.TXT: 1 lines read\n"),
            "it is one of the files the run works on");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dir.Read("okfile.txt"), "areas\\utils\r\n");
}

TEST(ReportFileOnDisk, RefusesAnythingButARegularFileAndTouchesNothing) {
  TempDir dir;
  dir.Write("target.txt", "the list\r\n");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.log");
  std::filesystem::create_symlink(dir / "nowhere.txt", dir / "dangling.log");
  std::filesystem::create_directory(dir / "dir.log");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {(dir / "link.log").string(), "a symbolic link"},
      {(dir / "dangling.log").string(), "a symbolic link"},
      {(dir / "dir.log").string(), "a directory"},
      {(dir / "fifo.log").string(), "not a regular file"},   // and it does not wait for a reader
      {"/dev/null", "not a regular file"},
      {(dir / "missing/x.log").string(), std::strerror(ENOENT)},
      {(dir / "target.txt/x.log").string(), std::strerror(ENOTDIR)},
      {"", std::strerror(ENOENT)},
  };
  PosixHostFs fs;
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ReportFile::Open(fs, c.path, &why), nullptr) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
  EXPECT_EQ(dir.Read("target.txt"), "the list\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "dir.log"));
}

// Each call the report file makes fails in turn, with each answer the host
// may give: the refusal names what the host said, and no descriptor is
// left open.
TEST(ReportFileFaults, EveryHostCallFailingInEveryWay) {
  const std::string path = "/var/log/veskaro.log";
  struct Case {
    Op op;
    std::vector<int> errors;
    bool existing;   // the file is there before
  };
  const Case cases[] = {
      {Op::kLstat, {EACCES, ENOTDIR, ELOOP, ENAMETOOLONG, EIO, ENOMEM, host_errno::kStale, EOVERFLOW}, true},
      {Op::kOpen, {EACCES, EPERM, EROFS, ENOSPC, host_errno::kQuota, EMFILE, ENFILE, EIO, ETXTBSY, ENOMEM,
                   ENXIO, EISDIR, EAGAIN, host_errno::kStale},
       false},
      {Op::kOpen, {EACCES, EPERM, EROFS, EMFILE, ENFILE, EIO, ETXTBSY, EWOULDBLOCK, EOVERFLOW}, true},
      {Op::kFstat, {EIO, EOVERFLOW, ENOMEM, host_errno::kStale}, true},
  };
  for (const Case& c : cases) {
    for (int error : c.errors) {
      const std::string name = std::to_string(static_cast<int>(c.op)) + " " +
                               std::strerror(error) + (c.existing ? ", existing" : ", new");
      MemoryHostFs fs;
      FaultInjectingHostFs faults{fs};
      CallLoggingHostFs log{faults};
      fs.AddDirectory("/var/log");
      if (c.existing) fs.AddFile(path, "the last report\n");
      faults.Inject({c.op, error, 1, "", true});
      std::string why;
      EXPECT_EQ(ReportFile::Open(log, path, &why), nullptr) << name;
      EXPECT_EQ(why, std::strerror(error)) << name;
      EXPECT_EQ(fs.OpenDescriptors(), 0u) << name;
      if (c.existing) {
        EXPECT_EQ(fs.Contents(path), "the last report\n") << name;
      }
    }
  }

  // Cutting, writing and closing at the end: a cut refused (the old
  // report then stays as it was), a full disk (all or part of the bytes),
  // a quota, a size limit, an I/O error, a close that reports a lost write.
  const std::string report = "OKFILE.TXT: 2 lines read, 1 kept, 1 dropped\n";
  struct EndCase {
    Op op;
    int error;
    bool short_write;
  };
  const EndCase end_cases[] = {
      {Op::kTruncate, EIO, false}, {Op::kTruncate, EROFS, false}, {Op::kTruncate, EPERM, false},
      {Op::kTruncate, EACCES, false}, {Op::kTruncate, EFBIG, false},
      {Op::kTruncate, EINVAL, false}, {Op::kTruncate, ETXTBSY, false},
      {Op::kSeek, EIO, false}, {Op::kSeek, EINVAL, false}, {Op::kSeek, EOVERFLOW, false},
      {Op::kWrite, ENOSPC, false}, {Op::kWrite, ENOSPC, true}, {Op::kWrite, host_errno::kQuota, true},
      {Op::kWrite, EFBIG, true},   {Op::kWrite, EIO, false},   {Op::kWrite, EAGAIN, false},
      {Op::kClose, EIO, false},    {Op::kClose, host_errno::kQuota, false}, {Op::kClose, ENOSPC, false},
  };
  for (const EndCase& c : end_cases) {
    const std::string name = std::to_string(static_cast<int>(c.op)) + " " +
                             std::strerror(c.error) + (c.short_write ? ", half written" : "");
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    CallLoggingHostFs log{faults};
    fs.AddDirectory("/var/log");
    fs.AddFile(path, "the last report\n");
    std::string why;
    auto file = ReportFile::Open(log, path, &why);
    ASSERT_NE(file, nullptr) << name << why;
    HostFault fault(c.op, c.error);
    fault.short_write = c.short_write;
    faults.Inject(fault);
    EXPECT_EQ(file->WriteAndClose(report), std::strerror(c.error)) << name;
    EXPECT_EQ(fs.OpenDescriptors(), 0u) << name;
    if (c.op == Op::kTruncate) {
      EXPECT_EQ(fs.Contents(path), "the last report\n") << name;
    }
  }
}

// The name changes between the look and the open: made by another process
// after it was found missing, removed after it was found. The report file
// looks again; a name that keeps changing is given up.
TEST(ReportFileFaults, ANameThatChangesIsLookedAtAgain) {
  const std::string path = "/var/log/veskaro.log";
  {
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    CallLoggingHostFs log{faults};
    fs.AddDirectory("/var/log");
    faults.Inject({Op::kOpen, EEXIST, 1});
    std::string why;
    auto file = ReportFile::Open(log, path, &why);
    ASSERT_NE(file, nullptr) << why;
    EXPECT_EQ(file->WriteAndClose("x\n"), "");
    EXPECT_EQ(fs.Contents(path), "x\n");
  }
  {
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    CallLoggingHostFs log{faults};
    fs.AddFile(path, "old\n");
    faults.Inject({Op::kOpen, ENOENT, 1});
    std::string why;
    auto file = ReportFile::Open(log, path, &why);
    ASSERT_NE(file, nullptr) << why;
    EXPECT_EQ(file->WriteAndClose("y\n"), "");
    EXPECT_EQ(fs.Contents(path), "y\n");
  }
  {
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    CallLoggingHostFs log{faults};
    fs.AddDirectory("/var/log");
    faults.Inject({Op::kOpen, EEXIST, 1, "", true});
    std::string why;
    EXPECT_EQ(ReportFile::Open(log, path, &why), nullptr);
    EXPECT_EQ(why, "the name keeps changing");
    EXPECT_EQ(fs.OpenDescriptors(), 0u);
    EXPECT_FALSE(fs.Exists(path));
  }
}

// Over the in-memory host too, nothing but a regular file is written.
TEST(ReportFileFaults, RefusalsOverTheInMemoryHost) {
  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  fs.AddFile("/srv/okfile.txt", "list\r\n");
  fs.AddSymlink("/srv/link.log", "/srv/okfile.txt");
  fs.AddDirectory("/srv/dir.log");
  fs.AddDevice("/srv/null.log", MemoryHostFs::Device::kNull);
  fs.AddFile("/srv/readonly.log", "r\n", 0444);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {"/srv/link.log", "a symbolic link"},
      {"/srv/dir.log", "a directory"},
      {"/srv/null.log", "not a regular file"},
      {"/srv/readonly.log", std::strerror(EACCES)},
      {"/srv/okfile.txt/x", std::strerror(ENOTDIR)},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ReportFile::Open(log, c.path, &why), nullptr) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
  EXPECT_EQ(fs.Contents("/srv/okfile.txt"), "list\r\n");
  EXPECT_EQ(fs.Contents("/srv/readonly.log"), "r\n");
  EXPECT_EQ(fs.OpenDescriptors(), 0u);
}

}  // namespace
}  // namespace veskaro
