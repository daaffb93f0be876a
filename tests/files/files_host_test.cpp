// The file service on the host's own file system, in a temporary directory
// that is drive D: and the current directory.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/host/posix_host_fs.h"
#include "services/files/files.h"
#include "support/temp_dir.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using testing::RaisedError;
using testing::ThrowingDeviceHandler;
using testing::ThrowingFatal;

// One run of the program's file side: its own host, view and channels.
struct HostRun {
  // Drives count from A: at 0, so roots[2] makes C: the host's root and roots[3] makes D: the test
  // directory; the 3 passed to the view makes D: current. The directory must exist already, since
  // canonical() throws on a missing path.
  explicit HostRun(const std::filesystem::path& dir) {
    std::array<std::string, kDriveCount> roots;
    roots[2] = "/";
    roots[3] = std::filesystem::canonical(dir).string();
    view = std::make_unique<DosView>(fs, roots, 3, std::vector<std::string>{});
    view->SetDeviceFailureHandler(&devices);
    files = std::make_unique<Files>(*view, fatal);
  }
  // Reads from the channel's current position to its end and leaves it open for the caller to
  // close. The end is tested before each read, so an empty file gives no lines.
  std::vector<std::string> ReadAll(int channel) {
    std::vector<std::string> lines;
    Text line;
    while (!files->FileAtEnd(channel)) {
      files->FileReadLine(channel, &line);
      lines.push_back(line);
    }
    return lines;
  }

  // Members are destroyed in reverse order, so the channels go first, then the view, then the
  // handlers and the host they were built on. Keep files and view last.
  PosixHostFs fs;
  ThrowingFatal fatal;
  ThrowingDeviceHandler devices;
  std::unique_ptr<DosView> view;
  std::unique_ptr<Files> files;
};

// Lists the top level of the directory only. It is sorted because directory iteration has no fixed
// order, and the tests compare whole lists.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The rows also cover trailing spaces, a forward slash after the drive, and OKFILELIST, whose ten
// characters do not fit an 8.3 name.
TEST(FilesOnHost, AListTypedInAnyCaseOpensTheHostFile) {
  testing::TempDir dir;
  dir.Write("okfile.txt", "c:\\files\\nodes\r\n");
  dir.Write("okfilelist", "list\n");
  dir.Write("Sub Dir/Nested.Txt", "nested");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"okfile.txt", {"c:\\files\\nodes"}},
      {"OKFILE.TXT", {"c:\\files\\nodes"}},
      {"OkFiLe.TxT", {"c:\\files\\nodes"}},
      {"OKFILE.TXT   ", {"c:\\files\\nodes"}},
      {"d:\\okfile.txt", {"c:\\files\\nodes"}},
      {"D:/OKFILE.TXT", {"c:\\files\\nodes"}},
      {"OKFILELIST", {"list"}},
      {"sub dir\\nested.txt", {"nested"}},
  };
  HostRun run(dir.path());
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedError([&] { run.files->FileOpen(c.name, FileMode::kInput, 1); }), 0) << c.name;
    EXPECT_EQ(run.ReadAll(1), c.lines) << c.name;
    // Every row opens channel 1 again, so it has to be free before the next pass.
    run.files->FileClose({1});
  }
}

// The names in each group share their first eight characters ("fidonet-", "veskaro-"), so a lookup
// that cut names to eight would open a neighbour instead of the file meant.
TEST(FilesOnHost, LongNamesOpenTheFileTheyName) {
  testing::TempDir dir;
  dir.Write("fidonet-2023/okfile.txt", "last year\r\n");
  dir.Write("fidonet-2024/okfile.txt", "this year\r\n");
  dir.Write("veskaro-test-aaaaaa", "a\r\n");
  HostRun run(dir.path());
  run.files->FileOpen("FIDONET-2024\\OKFILE.TXT", FileMode::kInput, 1);
  EXPECT_EQ(run.ReadAll(1), (std::vector<std::string>{"this year"}));
  run.files->FileClose({1});
  // A missing directory on the way gives 76, while a missing file in a directory that exists gives
  // 53.
  EXPECT_EQ(RaisedError([&] { run.files->FileOpen("FIDONET-2025\\OKFILE.TXT", FileMode::kInput, 1); }),
            76);
  EXPECT_EQ(RaisedError([&] { run.files->FileOpen("VESKARO-TEST-BBBBBB", FileMode::kInput, 1); }), 53);

  run.files->FileOpen("D:\\FIDONET-2024\\OKFILE.TXT", FileMode::kOutput, 2);
  run.files->FileWriteLine(2, "replaced");
  run.files->FileClose({2});
  run.files->FileOpen("VESKARO-TEST-BBBBBB", FileMode::kOutput, 2);
  run.files->FileWriteLine(2, "b");
  run.files->FileClose({2});
  EXPECT_EQ(dir.Read("fidonet-2024/okfile.txt"), "replaced\r\n");
  EXPECT_EQ(dir.Read("fidonet-2023/okfile.txt"), "last year\r\n");
  EXPECT_EQ(dir.Read("veskaro-test-aaaaaa"), "a\r\n");
  EXPECT_EQ(dir.Read("veskaro-test-bbbbbb"), "b\r\n");
  // The full listing shows that the output opens added just the one new name and left no shortened
  // or upper-case variants behind.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fidonet-2023", "fidonet-2024",
                                                         "veskaro-test-aaaaaa",
                                                         "veskaro-test-bbbbbb"}));
}

TEST(FilesOnHost, CreatedNamesAreLowerCaseAndExistingNamesKeepTheirCase) {
  testing::TempDir dir;
  dir.Write("Existing.TXT", "old\r\n");
  HostRun run(dir.path());
  run.files->FileOpen("OKFILE.TMP", FileMode::kOutput, 2);
  run.files->FileWriteLine(2, "C:\\FILES\\");
  run.files->FileClose({2});
  run.files->FileOpen("existing.txt", FileMode::kOutput, 2);
  run.files->FileWriteLine(2, "new");
  run.files->FileClose({2});
  // Capitals sort before small letters in byte order, which puts Existing.TXT first.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Existing.TXT", "okfile.tmp"}));
  // Lower case applies to the created name, not to the text written, and each written line ends in
  // CR LF.
  EXPECT_EQ(dir.Read("okfile.tmp"), "C:\\FILES\\\r\n");
  EXPECT_EQ(dir.Read("Existing.TXT"), "new\r\n");
}

TEST(FilesOnHost, AMissingListOrDirectory) {
  testing::TempDir dir;
  HostRun run(dir.path());
  EXPECT_EQ(RaisedError([&] { run.files->FileOpen("okfile.txt", FileMode::kInput, 1); }), 53);
  EXPECT_EQ(RaisedError([&] { run.files->FileOpen("nodir\\okfile.txt", FileMode::kInput, 1); }), 76);
  EXPECT_EQ(RaisedError([&] { run.files->FileOpen("nodir\\okfile.tmp", FileMode::kOutput, 2); }), 76);
  // The refused output open must not leave a directory or a file behind.
  EXPECT_TRUE(Names(dir.path()).empty());
}

// A read-only okfile.tmp is left as it is, whoever runs: no write bit for
// anyone is the read-only attribute; the immutable flag binds even the
// superuser's removal.
TEST(FilesOnHost, AReadOnlyOkfileTmpIsRefused) {
  for (const bool immutable : {false, true}) {
    testing::TempDir dir;
    dir.Write("okfile.tmp", "keep");
    const std::string path = (dir / "okfile.tmp").string();
    // Reads the current flags first so that only the immutable bit changes, and returns false if
    // the open or either ioctl failed. The descriptor is closed on each path.
    auto set_immutable = [&](bool on) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      int flags = 0;
      bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      if (fd >= 0) ::close(fd);
      return done;
    };
    if (immutable) {
      // Setting the flag takes privilege and a file system that supports it; without them this
      // pass is skipped and the mode 0444 pass still counts.
      if (::geteuid() != 0 || !set_immutable(true)) {
        std::cout << "skipped: no immutable flag can be set here\n";
        continue;
      }
    } else {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    int error = 0;
    {
      // The inner scope ends the run before the flag is cleared and the file is read back.
      HostRun run(dir.path());
      error = RaisedError([&] { run.files->FileOpen("okfile.tmp", FileMode::kOutput, 2); });
    }
    // An immutable file cannot be unlinked, so the flag has to go before the temporary directory
    // can be cleaned up.
    if (immutable) set_immutable(false);
    EXPECT_EQ(error, 75) << (immutable ? "immutable" : "mode 0444");
    EXPECT_EQ(dir.Read("okfile.tmp"), "keep");
  }
}

// Names planted where okfile.tmp goes give way: the name is removed, and
// what it led to is never written.
TEST(FilesOnHost, APlantedNameGivesWayAndWhatItLeadsToIsUntouched) {
  testing::TempDir dir;
  dir.Write("victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "okfile.tmp");
  dir.Write("other", "also precious");
  // "second" becomes a hard link, so writing through it in place would change "other" as well.
  ASSERT_EQ(::link((dir / "other").c_str(), (dir / "second").c_str()), 0);
  HostRun run(dir.path());
  run.files->FileOpen("okfile.tmp", FileMode::kOutput, 2);
  run.files->FileOpen("second", FileMode::kOutput, 3);
  run.files->FileWriteLine(2, "new");
  run.files->FileWriteLine(3, "new too");
  run.files->FileClose({});
  EXPECT_EQ(dir.Read("victim"), "precious");
  EXPECT_EQ(dir.Read("other"), "also precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "okfile.tmp"));
  EXPECT_EQ(dir.Read("okfile.tmp"), "new\r\n");
  EXPECT_EQ(dir.Read("second"), "new too\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "other").c_str(), &st), 0);
  // The count falls from 2 to 1 because the name "second" was removed and a new file made under
  // it, not the shared one truncated.
  EXPECT_EQ(st.st_nlink, 1u);
}

// Runs `body` in a child process and gives the error number it raised (0
// when none), as the exit status carries it.
int InChild(const std::function<int()>& body) {
  // The child leaves by _exit, so it runs neither the destructors of the parent's objects it
  // copied nor the exit handlers. An exit status holds eight bits, so the body's result must lie
  // in 0 to 255; 255 also stands for a child that did not exit normally.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(FilesOnHost, ASecondRunOnTheSameOkfileTmpIsRefused) {
  testing::TempDir dir;
  HostRun first(dir.path());
  first.files->FileOpen("okfile.tmp", FileMode::kOutput, 2);
  first.files->FileWriteLine(2, "first");
  const int second = InChild([&] {
    HostRun run(dir.path());
    return RaisedError([&] { run.files->FileOpen("okfile.tmp", FileMode::kOutput, 2); });
  });
  EXPECT_EQ(second, 70);
  first.files->FileClose({});
  // The first run's line is still there, so the refused open neither emptied nor replaced the
  // file.
  EXPECT_EQ(dir.Read("okfile.tmp"), "first\r\n");
  // Once the first run is done, the next one may go.
  EXPECT_EQ(InChild([&] {
              HostRun run(dir.path());
              return RaisedError([&] { run.files->FileOpen("okfile.tmp", FileMode::kOutput, 2); });
            }),
            0);
}

TEST(FilesOnHost, ADiskThatFillsKeepsTheWholeBlocksWritten) {
  testing::TempDir dir;
  constexpr rlim_t kLimit = 1300;   // the file may not grow past this
  // The limit holds for a whole process and lowers the hard limit too, so it is set in a child to
  // keep it off the other tests. The 254 marks a failed setrlimit, apart from the 61 expected.
  const int error = InChild([&] {
    struct rlimit limit = {kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 254;
    HostRun run(dir.path());   // ignores SIGXFSZ
    return RaisedError([&] {
      run.files->FileOpen("okfile.tmp", FileMode::kOutput, 2);
      // Each line is 98 letters plus CR LF, 100 bytes, so twenty lines make 2000 and overrun the
      // 1300 limit. The letter changes per line, so a lost or misplaced one would show.
      for (int i = 0; i < 20; ++i) run.files->FileWriteLine(2, std::string(98, static_cast<char>('a' + i % 26)));
      run.files->FileClose({2});
    });
  });
  EXPECT_EQ(error, 61);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += std::string(98, static_cast<char>('a' + i % 26)) + "\r\n";
  // The first 1300 bytes are exactly thirteen lines, from the one of a's to the one of m's.
  EXPECT_EQ(dir.Read("okfile.tmp"), expected.substr(0, kLimit));
}

TEST(FilesOnHost, TheNullDeviceIsADevice) {
  testing::TempDir dir;
  HostRun run(dir.path());
  // C: is the host's root in HostRun, so this name leads to /dev/null.
  run.files->FileOpen("c:\\dev\\null", FileMode::kOutput, 2);
  EXPECT_TRUE(run.files->table().channels[2]->device);
  run.files->FileWriteLine(2, "nothing");
  run.files->FileClose({});
  run.files->FileOpen("C:/DEV/NULL", FileMode::kInput, 1);
  // Reading the null device is at its end at once, before any line is read.
  EXPECT_TRUE(run.files->FileAtEnd(1));
  run.files->FileClose({});
}

}  // namespace
}  // namespace veskaro
