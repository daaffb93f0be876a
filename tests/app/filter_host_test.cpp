// The list filter on the real file system: a tree of directories in small
// letters in a temporary directory, a list that names them in every way a
// list may, and okfile.tmp read back byte for byte.
//
// The filter runs in a child process (the program's working directory is
// the temporary directory). Under root, which may enter any directory, the
// child runs as the unprivileged user "nobody", so that a directory without
// search permission is one for the run too.
#include "app/filter.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_view.h"
#include "platform/environment.h"
#include "platform/host/posix_host_fs.h"
#include "support/memory_display.h"
#include "support/memory_process.h"
#include "services/errors/errors.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 120;
constexpr int kNoDosView = 121;

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

void ChownTree(const std::filesystem::path& root, uid_t user) {
  ASSERT_EQ(::lchown(root.c_str(), user, user), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

struct Outcome {
  int status = -1;
  bool as_nobody = false;
};

// Runs FilterList(list_name) with `dir` as the working directory and
// `drives` (letter to host root) as the drive mapping, in a child process.
Outcome FilterOnHost(const TempDir& dir, const std::string& list_name,
                     const std::map<char, std::string>& drives) {
  Outcome outcome;
  outcome.as_nobody = ::geteuid() == 0;
  if (outcome.as_nobody) ChownTree(dir.path(), kNobody);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (outcome.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                              ::setuid(kNobody) != 0)) {
      ::_exit(kCannotDropPrivileges);
    }
    if (::chdir(dir.path().c_str()) != 0) ::_exit(kNoDosView);
    MemoryDisplay display;
    MemoryProcess process(display);
    PosixHostFs host_fs;
    std::string refusal;
    const auto env = [&drives](const std::string& name) -> std::optional<std::string> {
      const std::string prefix = env::kDrivePrefix;
      if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
      const auto it = drives.find(name.back());
      if (it == drives.end()) return std::nullopt;
      return it->second;
    };
    std::unique_ptr<DosView> dos = DosView::FromEnvironment(host_fs, env, &refusal);
    if (dos == nullptr) ::_exit(kNoDosView);
    Machine machine(display, process, *dos, *dos);
    dos->SetDeviceFailureHandler(&machine.errors);
    try {
      machine.errors.StartupChecks();
      machine.console.ConsoleStart();
      FilterList(machine, list_name);
      machine.errors.ProgramExit({StopKind::kNormalEnd, 0});
    } catch (const ProcessEnded& ended) {
      ::_exit(ended.status);
    }
    ::_exit(kNoDosView);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(FilterOnHost, OkfileHoldsExactlyTheKeptEntriesInOrderInCapitals) {
  TempDir dir;
  for (const char* sub : {"areas/nodelist", "areas/utils", "areas/locked/inner", "d-root/pub"}) {
    std::filesystem::create_directories(dir / sub);
  }
  dir.Write("areas/readme.txt", "text\r\n");
  ASSERT_EQ(::chmod((dir / "areas/locked").c_str(), 0600), 0);

  const std::vector<std::string> lines = {
      "Areas\\NodeList",           // mixed case, no final backslash
      "areas\\UTILS\\",            // a final backslash already
      "\\\\",                      // the root of C: with a doubled final backslash
      "C:\\\\",
      "d:\\\\",                    // the root of the second drive, doubled
      "\\",                        // roots with one backslash: dropped
      "D:\\",
      " areas\\utils",             // a blank before: part of the name, dropped
      "areas\\utils ",             // a blank after: DOS names end there, kept with it
      "",                          // an empty line
      "areas\\utils",              // the same directory again: kept again
      "areas\\readme.txt",         // a file, not a directory
      "areas\\locked",             // no search permission: it exists all the same
      "D:\\pub",                   // the second drive, absolute
      "d:pub\\",                   // and relative to its current directory
      "areas\\gone",               // no such directory
      "G:\\areas",                 // a drive declared absent
      "1:\\areas",                 // a prefix that names no drive
      "C:\\Areas\\Utils",           // absolute on C:, which is the temporary directory
      "\\AREAS\\NODELIST",           // absolute on the current drive
      "areas\\utils\\..\\nodelist", // relative, up and down again
  };
  dir.Write("okfile.txt", Crlf(lines));
  const std::string list_before = dir.Read("okfile.txt");

  // C: is the temporary directory itself: a path through the shared
  // temporary directory could meet the 8.3 shape of a sibling's name.
  const Outcome outcome = FilterOnHost(
      dir, "OKFILE.TXT", {{'C', dir.path().string()}, {'D', (dir / "d-root").string()}, {'G', ""}});
  if (outcome.status == kCannotDropPrivileges) {
    GTEST_SKIP() << "running as root and cannot become an unprivileged user, so a directory "
                    "without search permission cannot be tested";
  }
  ASSERT_EQ(outcome.status, kExitNormal);
  EXPECT_EQ(dir.Read("okfile.tmp"), Crlf({
                                        "AREAS\\NODELIST\\",
                                        "AREAS\\UTILS\\",
                                        "\\\\",
                                        "C:\\\\",
                                        "D:\\\\",
                                        "AREAS\\UTILS \\",
                                        "AREAS\\UTILS\\",
                                        "AREAS\\LOCKED\\",
                                        "D:\\PUB\\",
                                        "D:PUB\\",
                                        "C:\\AREAS\\UTILS\\",
                                        "\\AREAS\\NODELIST\\",
                                        "AREAS\\UTILS\\..\\NODELIST\\",
                                    }));
  EXPECT_EQ(dir.Read("okfile.txt"), list_before) << "the list was changed";
}

// What the host cannot tell stops the run; what was kept before stays in
// okfile.tmp, and the list is as it was.
TEST(FilterOnHost, AHostThatCannotAnswerStopsTheRun) {
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"below a directory without search permission", "areas\\locked\\inner"},
      {"the same in other letters", "AREAS\\Locked\\Inner"},
      {"a letter without a drive", "Q:\\areas"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "areas/locked/inner");
    std::filesystem::create_directories(dir / "areas/nodelist");
    ASSERT_EQ(::chmod((dir / "areas/locked").c_str(), 0600), 0);
    dir.Write("okfile.txt", Crlf({"areas\\nodelist", c.line, "areas\\nodelist"}));
    const std::string list_before = dir.Read("okfile.txt");
    const Outcome outcome = FilterOnHost(dir, "OKFILE.TXT", {{'C', dir.path().string()}});
    if (outcome.status == kCannotDropPrivileges) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(outcome.status, kExitError) << c.name;
    EXPECT_EQ(dir.Read("okfile.tmp"), Crlf({"AREAS\\NODELIST\\"})) << c.name;
    EXPECT_EQ(dir.Read("okfile.txt"), list_before) << c.name;
  }
}

TEST(FilterOnHost, AnOkfileLeftFromAnEarlierRunIsOverwritten) {
  TempDir dir;
  std::filesystem::create_directories(dir / "files");
  dir.Write("okfile.tmp", Crlf({"FROM\\AN\\EARLIER\\RUN\\", "WITH\\MORE\\LINES\\"}));
  dir.Write("list.txt", Crlf({"files", "nothing"}));
  ASSERT_EQ(FilterOnHost(dir, "LIST.TXT", {}).status, kExitNormal);
  EXPECT_EQ(dir.Read("okfile.tmp"), Crlf({"FILES\\"}));
}

}  // namespace
}  // namespace veskaro
