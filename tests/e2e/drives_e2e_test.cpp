// --drives=FILE on the real binary and the real disk: the drives from a
// DOSBox configuration and from a plain file, the environment above the
// file, the files and lines refused (exit 2, nothing touched), and the
// README's own cron lines run as cron runs them, with no environment.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/dir_snapshot.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::DescribeChanges;
using testing::DescribeScreen;
using testing::RunChild;
using testing::Snapshot;
using testing::TempDir;
using testing::TmuxOptions;
using testing::TmuxSession;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr char kSourceDir[] = VESKARO_SOURCE_DIR;

// A run in `cwd` with no drive variable but those given.
ChildOptions In(const fs::path& cwd,
                std::vector<std::pair<std::string, std::optional<std::string>>> set = {}) {
  ChildOptions options;
  options.cwd = cwd;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    options.env.emplace_back(std::string("VESKARO_DRIVE_") + letter, std::nullopt);
  }
  for (auto& change : set) options.env.push_back(std::move(change));
  return options;
}

std::string Dos(const fs::path& host) {
  std::string out = "C:";
  for (char c : host.string()) out += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  return out;
}

TEST(DrivesEndToEnd, ADosboxConfigurationGivesTheDrives) {
  TempDir dir;
  fs::create_directories(dir / "my dos/fd");
  fs::create_directories(dir / "my dos/files/nodelist");
  fs::create_directories(dir / "my dos/files/fidonews");
  fs::create_directories(dir / "cd/arc");
  dir.Write("dosbox.conf",
            "# This is the configuration file for DOSBox.\n"
            "[sdl]\nfullscreen=false\n\n[dosbox]\nmachine=svga_s3\n\n"
            "[autoexec]\n# Lines in this section will be run at startup.\n@echo off\n"
            "mount c \"" + (dir / "my dos").string() + "\" -freesize 1000\n"
            "mount d " + (dir / "cd").string() + " -t cdrom -label FDCD\n"
            "imgmount e " + (dir / "floppy.img").string() + " -t floppy\n"
            "c:\ncd \\fd\n");
  dir.Write("my dos/fd/okfile.txt",
            "C:\\FILES\\NODELIST\r\nC:\\FILES\\GONE\r\nD:\\ARC\r\n\\FILES\\FIDONEWS\r\n");
  const ChildResult r = RunChild(
      {kBinary, "--drives=" + (dir / "dosbox.conf").string(), "--report", "okfile.txt"},
      In(dir / "my dos/fd"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("my dos/fd/okfile.txt"),
            "C:\\FILES\\NODELIST\\\r\nD:\\ARC\\\r\n\\FILES\\FIDONEWS\\\r\n");
  EXPECT_NE(r.err.find(":2: C:\\FILES\\GONE\\: no such directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 lines read, 3 kept, 1 dropped"), std::string::npos) << r.err;
}

// ~ is HOME; E= declares E absent, so its lines are dropped, not an error.
TEST(DrivesEndToEnd, APlainFileGivesTheDrivesAndDeclaresOneAbsent) {
  TempDir dir;
  fs::create_directories(dir / "dos/fd");
  fs::create_directories(dir / "dos/files/a");
  dir.Write(".veskaro-drives", "# the sysop's drives\r\n\r\n C = ~/dos \r\nE=\r\n");
  dir.Write("dos/fd/okfile.txt", "C:\\FILES\\A\r\nE:\\FILES\\A\r\nC:\\FILES\\B\r\n");
  const ChildResult r = RunChild(
      {kBinary, "--report", "--drives=" + (dir / ".veskaro-drives").string(), "okfile.txt"},
      In(dir / "dos/fd", {{"HOME", dir.path().string()}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("dos/fd/okfile.txt"), "C:\\FILES\\A\\\r\n");
  EXPECT_NE(r.err.find(":2: E:\\FILES\\A\\: drive declared absent\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(":3: C:\\FILES\\B\\: no such directory\n"), std::string::npos) << r.err;
}

// A drive variable that is set, to a directory or to nothing, is above the
// file; the file gives the letters the environment leaves unset.
TEST(DrivesEndToEnd, TheEnvironmentWinsOverTheFile) {
  TempDir dir;
  fs::create_directories(dir / "file_c/areas/in_file");
  fs::create_directories(dir / "env_c/fd");
  fs::create_directories(dir / "env_c/areas/in_env");
  fs::create_directories(dir / "d/arc");
  for (const char* format : {"plain", "dosbox"}) {
    SCOPED_TRACE(format);
    const std::string plain = "C=" + (dir / "file_c").string() + "\nD=" + (dir / "d").string() +
                              "\nE=" + (dir / "file_c").string() + "\n";
    const std::string dosbox = "[autoexec]\nmount c " + (dir / "file_c").string() + "\nmount d " +
                               (dir / "d").string() + "\nmount e " + (dir / "file_c").string() + "\n";
    dir.Write("drives", std::string(format) == "plain" ? plain : dosbox);
    dir.Write("env_c/fd/okfile.txt",
              "C:\\AREAS\\IN_ENV\r\nC:\\AREAS\\IN_FILE\r\nD:\\ARC\r\nE:\\AREAS\\IN_FILE\r\n");
    const ChildResult r = RunChild(
        {kBinary, "--drives=" + (dir / "drives").string(), "--report", "okfile.txt"},
        In(dir / "env_c/fd",
           {{"VESKARO_DRIVE_C", (dir / "env_c").string()}, {"VESKARO_DRIVE_E", ""}}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("env_c/fd/okfile.txt"), "C:\\AREAS\\IN_ENV\\\r\nD:\\ARC\\\r\n");
    EXPECT_NE(r.err.find(":4: E:\\AREAS\\IN_FILE\\: drive declared absent\n"), std::string::npos)
        << r.err;
  }
}

// A file that does not name C leaves C where it is without one: the host
// root.
TEST(DrivesEndToEnd, CIsTheRootWhenTheFileDoesNotNameIt) {
  TempDir dir;
  fs::create_directories(dir / "work/areas");
  fs::create_directories(dir / "d/arc");
  dir.Write("drives", "D=" + (dir / "d").string() + "\n");
  dir.Write("work/okfile.txt", Dos(dir / "work/areas") + "\r\nC:AREAS\r\nD:\\ARC\r\nD:\\GONE\r\n");
  const ChildResult r =
      RunChild({kBinary, "--drives=" + (dir / "drives").string(), "okfile.txt"}, In(dir / "work"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("work/okfile.txt"),
            Dos(dir / "work/areas") + "\\\r\nC:AREAS\\\r\nD:\\ARC\\\r\n");
}

// A working directory that no drive of the file (nor the environment)
// holds: the refusal to start says where a drive may be given.
TEST(DrivesEndToEnd, AWorkingDirectoryOnNoDriveNamesTheFile) {
  TempDir dir;
  fs::create_directories(dir / "dos");
  fs::create_directories(dir / "fd");
  dir.Write("fd/okfile.txt", "AREAS\r\n");
  dir.Write("drives", "[autoexec]\nmount c " + (dir / "dos").string() + "\n");
  const auto before = Snapshot(dir.path());
  const std::string file = (dir / "drives").string();
  const ChildResult r = RunChild({kBinary, "--drives=" + file, "okfile.txt"}, In(dir / "fd"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "veskaro: the working directory " + (dir / "fd").string() +
                       " is on no drive (VESKARO_DRIVE_C=" + (dir / "dos").string() +
                       "); set VESKARO_DRIVE_<letter> to a directory that holds it, or give one in " +
                       file + "\n");
  EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "");
}

// Every file and line the program cannot read: one line on standard error
// that names the file (and the line), exit 2, nothing shown, nothing
// touched.
TEST(DrivesEndToEnd, AFileOrLineThatCannotBeReadTouchesNothing) {
  struct Case {
    const char* name;
    std::string text;       // the file's bytes
    std::string expected;   // after "veskaro: FILE"
  } cases[] = {
      {"no mapping", "C=/srv/dos\n/srv/files\n", ":2: neither 'X=path' nor a comment"},
      {"a bad letter", "# drives\nCD=/srv/dos\n",
       ":2: a bad drive letter 'CD' (one of A to Z before the '=')"},
      {"a relative path", "C=dos\n", ":1: 'dos' is a relative path: give an absolute one"},
      {"a letter twice", "C=/srv/dos\r\nD=/srv/d\r\nc=/srv/other\r\n",
       ":3: drive C: is given twice, as '/srv/dos' on line 1 and as '/srv/other'"},
      {"a mount without a path", "[sdl]\nfullscreen=false\n[autoexec]\n@echo off\nmount c\n",
       ":5: a mount without a path"},
      {"a mount with a bad letter", "[autoexec]\nmount 1 /srv/dos\n", ":2: a bad drive letter '1'"},
      {"a relative mount", "[autoexec]\nmount c dos\n",
       ":2: 'dos' is a relative path: give an absolute one"},
      {"an overlay", "[autoexec]\nmount c /srv/dos -t overlay\n",
       ":2: an overlay mount ('-t overlay') is not understood"},
      {"an unknown mount option", "[autoexec]\nmount c /srv/dos -fast\n",
       ":2: an unknown mount option '-fast'"},
      {"a letter mounted twice", "[autoexec]\nmount c /srv/dos\nmount c /srv/x\n",
       ":3: drive C: is given twice, as '/srv/dos' on line 2 and as '/srv/x'"},
      {"no drive", "[autoexec]\nc:\n", ": no drive is mounted in its [autoexec] section"},
      {"empty", "", ": no drive is given in it"},
      {"too large", "C=/srv/dos\n" + std::string(1u << 20, '#'),
       ": the drives file cannot be read: larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "areas");
    dir.Write("okfile.txt", "AREAS\r\nGONE\r\n");
    dir.Write("okfile.tmp", "from an earlier run\r\n");
    dir.Write("drives.conf", c.text);
    const auto before = Snapshot(dir.path());
    const std::string file = (dir / "drives.conf").string();
    const ChildResult r = RunChild({kBinary, "--drives=" + file, "okfile.txt"}, In(dir.path()));
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "veskaro: " + file + c.expected + "\n") << c.name;
    EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "") << c.name;
  }
  // Files that are no drives file at all.
  TempDir dir;
  dir.Write("okfile.txt", "AREAS\r\n");
  fs::create_directories(dir / "a directory");
  const auto before = Snapshot(dir.path());
  struct Missing {
    std::string file;
    std::string expected;
  } files[] = {
      {(dir / "missing.conf").string(), ": the drives file cannot be read: No such file or directory"},
      {(dir / "a directory").string(), ": the drives file cannot be read: Is a directory"},
      {(dir / "okfile.txt/x").string(), ": the drives file cannot be read: Not a directory"},
      {"/dev/null", ": no drive is given in it"},
  };
  for (const Missing& m : files) {
    const ChildResult r = RunChild({kBinary, "--drives=" + m.file, "okfile.txt"}, In(dir.path()));
    EXPECT_EQ(r.status, 2) << m.file;
    EXPECT_EQ(r.out, "") << m.file;
    EXPECT_EQ(r.err, "veskaro: " + m.file + m.expected + "\n") << m.file;
  }
  EXPECT_EQ(DescribeChanges(before, Snapshot(dir.path())), "");
}

// The host refusing the file (root reads whatever the mode says, so the
// refusals are injected): the errno is named, and an interrupted read is
// read again.
TEST(DrivesEndToEnd, TheHostRefusingTheFileIsNamed) {
  if (!testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"})) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  TempDir dir;
  fs::create_directories(dir / "areas");
  dir.Write("okfile.txt", "AREAS\r\n");
  dir.Write("drives", "C=" + dir.path().string() + "\n");
  const std::string file = (dir / "drives").string();
  struct Case {
    const char* inject;
    int status;
    std::string err;
  } cases[] = {
      {"openat:error=EACCES", 2, "veskaro: " + file + ": the drives file cannot be read: Permission denied\n"},
      {"openat:error=EMFILE", 2,
       "veskaro: " + file + ": the drives file cannot be read: Too many open files\n"},
      {"read:error=EIO", 2, "veskaro: " + file + ": the drives file cannot be read: Input/output error\n"},
      {"read:error=EINTR:when=1", 0, ""},
      {"%fstat:error=EOVERFLOW", 2,
       "veskaro: " + file + ": the drives file cannot be read: Value too large for defined data type\n"},
  };
  // The leak checker cannot run under ptrace; any other finding still
  // shows on standard error, which is compared whole.
  ChildOptions traced = In(dir.path());
  if (testing::kAddressSanitizer) traced.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1");
  for (const Case& c : cases) {
    dir.Write("okfile.txt", "AREAS\r\nGONE\r\n");
    const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    const ChildResult r = RunChild({"strace", "-f", "-qq", "-o", "/dev/null", "-P", file,
                                    "-e", "trace=" + call, "-e", std::string("inject=") + c.inject,
                                    kBinary, "--drives=" + file, "okfile.txt"},
                                   traced);
    EXPECT_EQ(r.status, c.status) << c.inject << ": " << r.out << r.err;
    EXPECT_EQ(r.err, c.err) << c.inject;
    EXPECT_EQ(dir.Read("okfile.txt"), c.status == 0 ? "AREAS\\\r\n" : "AREAS\r\nGONE\r\n")
        << c.inject;
  }
}

TEST(DrivesEndToEnd, ABadFileInATerminalDrawsNothing) {
  TempDir dir;
  dir.Write("okfile.txt", "AREAS\r\n");
  dir.Write("d", "[autoexec]\nmount c\n");
  TmuxSession session({kBinary, "--drives=d", "okfile.txt"}, TmuxOptions().Cwd(dir.path()));
  ASSERT_EQ(session.WaitForExit(), 2) << DescribeScreen(session.Screen());
  std::string shown;
  for (const std::string& row : session.Screen()) shown += row;
  EXPECT_EQ(shown, "veskaro: d:2: a mount without a path") << DescribeScreen(session.Screen());
}

// The README's cron lines, each as cron runs it: /bin/sh -c with no
// environment of the sysop's (env -i: no HOME, no drive variable), in a
// tree laid out as the README's sysop has it, whose DOSBox configuration
// says `mount c ~/dos`; the ~ is found in the user database, which a mount
// namespace of the test's own points at the tree. Each line must clean the
// list, not empty it; the same line without --drives would have.
TEST(DrivesEndToEnd, TheReadmeCronLinesCleanTheListWithNoEnvironment) {
  std::ifstream readme(fs::path(kSourceDir) / "README.md");
  ASSERT_TRUE(readme) << "README.md";
  const std::regex cron(R"(^\d+ \d+ \* \* \*\s+(.*)$)");
  std::vector<std::string> commands;
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (std::regex_match(line, m, cron)) commands.push_back(m[1]);
  }
  ASSERT_FALSE(commands.empty()) << "no cron line in the README";

  const std::string user = [] {
    const ChildResult r = RunChild({"id", "-un"});
    return r.out.substr(0, r.out.find('\n'));
  }();
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_NE(command.find("--drives=/home/fd/"), std::string::npos) << "a cron line without --drives";
    TempDir dir;
    const fs::path home = dir / "home/fd";
    fs::create_directories(home / "dos/fd");
    std::string list;
    std::string cleaned;
    for (int i = 1; i <= 50; ++i) {
      const std::string area = "AREA" + std::to_string(i);
      if (i != 17) fs::create_directories(home / "dos/files" / area);
      list += "C:\\FILES\\" + area + "\r\n";
      if (i != 17) cleaned += "C:\\FILES\\" + area + "\\\r\n";
    }
    dir.Write("home/fd/dos/fd/okfile.txt", list);
    dir.Write("home/fd/.dosbox/dosbox.conf",
              "[sdl]\nfullscreen=false\n\n[autoexec]\n@echo off\nmount c ~/dos\nc:\ncd \\fd\n");
    dir.Write("passwd", user + ":x:" + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) +
                            ":the sysop:" + home.string() + ":/bin/sh\n");

    // The sysop's paths, moved into the tree.
    std::string moved = command;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"/home/fd", home.string()},
          {"/var/log/veskaro.log", (dir / "veskaro.log").string()}}) {
      for (std::size_t at = 0; (at = moved.find(from, at)) != std::string::npos; at += to.size()) {
        moved.replace(at, from.size(), to);
      }
    }
    const std::string bin = fs::path(kBinary).parent_path().string();
    const auto as_cron = [&](const std::string& line) {
      std::vector<std::string> argv = {"unshare"};
      if (::geteuid() != 0) argv.push_back("--map-root-user");
      argv.insert(argv.end(),
                  {"--mount", "sh", "-c",
                   "mount --bind \"$0\" /etc/passwd && exec env -i PATH=\"$1\":/usr/bin:/bin /bin/sh -c \"$2\"",
                   (dir / "passwd").string(), bin, line});
      return RunChild(argv);
    };
    // Without --drives, C: is the host root: the list's name on C: is not
    // found, and named from the working directory, every line of the list
    // is "not there". The fault the option mends, seen in a dry run (with
    // no limit on the drops, which would stop it first).
    std::string bare = std::regex_replace(moved, std::regex(" --drives=[^ ]*"), "");
    bare = std::regex_replace(bare, std::regex(R"('C:\\FD\\OKFILE.TXT')"), "OKFILE.TXT");
    bare = std::regex_replace(bare, std::regex(" veskaro "), " veskaro --dry-run ");
    bare = std::regex_replace(bare, std::regex(" --backup| --max-drop=[^ ]*"), "");
    const ChildResult without = as_cron(bare);
    ASSERT_EQ(without.status, 0) << bare << "\n" << without.out << without.err;
    EXPECT_NE(testing::ReadFileBytes(dir / "veskaro.log").find("50 lines read, 0 kept, 50 dropped"),
              std::string::npos)
        << testing::ReadFileBytes(dir / "veskaro.log");
    ASSERT_EQ(dir.Read("home/fd/dos/fd/okfile.txt"), list);

    const ChildResult r = as_cron(moved);
    ASSERT_EQ(r.status, 0) << moved << "\n" << r.out << r.err;
    EXPECT_EQ(dir.Read("home/fd/dos/fd/okfile.txt"), cleaned);
    EXPECT_NE(testing::ReadFileBytes(dir / "veskaro.log").find("50 lines read, 49 kept, 1 dropped"),
              std::string::npos)
        << testing::ReadFileBytes(dir / "veskaro.log");
    if (command.find("--backup") != std::string::npos) {
      EXPECT_EQ(dir.Read("home/fd/dos/fd/okfile.bak"), list);
    }
  }
}

}  // namespace
}  // namespace veskaro
