// The list replacement on the real file system, run as a script would run
// the program (no terminal): lists in every place a name can lead to, lists
// on another file system, and faults put into single system calls of a
// real run with strace (an errno, or SIGKILL at every call in turn), a full
// disk, and directories and files the user may not write. Whatever happens,
// the list holds either all of its old bytes or all of the new ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cctype>
#include <functional>
#include <iostream>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/acl.h"
#include "support/child.h"
#include "support/probe_gate_client.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::ReadFileBytes;
using testing::RunChild;
using testing::OtherFileSystem;
using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;
constexpr unsigned kNobody = 65534;
constexpr char kStagingPrefix[] = ".veskaro-";

const std::string kLocation = " in line No line number in module VESKARO  at address ";

// What a name on the disk holds.
struct FileState {
  bool exists = false;
  bool symlink = false;
  std::string bytes;   // through a link
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

FileState StateOf(const fs::path& path) {
  FileState s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.symlink = S_ISLNK(st.st_mode);
  s.inode = st.st_ino;
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  s.group = st.st_gid;
  s.bytes = ReadFileBytes(path);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// The names in a directory, sorted.
std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool AnyStaging(const fs::path& directory) {
  for (const std::string& n : Names(directory)) {
    if (n.starts_with(kStagingPrefix)) return true;
  }
  return false;
}

// A list of `lines` lines in the working directory's file areas: every
// even line names a directory that exists (made here), every odd one a
// directory that does not.
struct Sample {
  std::string list;
  std::string cleaned;
};

Sample MakeSample(const fs::path& work, int lines) {
  Sample s;
  for (int i = 0; i < lines; ++i) {
    const std::string area = "areas\\a" + std::to_string(1000 + i);
    s.list += area + "\r\n";
    if (i % 2 == 0) {
      fs::create_directories(work / "areas" / ("a" + std::to_string(1000 + i)));
      s.cleaned += Upper(area) + "\\\r\n";
    }
  }
  return s;
}

void AppendTo(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void OverwriteStart(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

ChildResult Veskaro(const fs::path& cwd, const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  std::vector<std::string> argv = {kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, ChildOptions{cwd, std::move(env)});
}

// ---- strace --------------------------------------------------------------------

bool StraceWorks() {
  static const bool works = testing::CanRun({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  return works;
}

// One system call of the program's main thread as strace -y logged it.
struct Syscall {
  std::string name;
  std::string fd_path;   // the path of a first argument that is a descriptor
  std::string line;
};

// The main thread's calls, in order. strace counts the calls of each name
// in each thread for `when=`, so a call is found again by its name and
// its number among the main thread's calls of that name.
std::vector<Syscall> MainThreadCalls(const std::string& log) {
  std::vector<Syscall> calls;
  std::istringstream in(log);
  std::string line;
  std::string main_pid;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string pid = line.substr(0, space);
    if (main_pid.empty()) main_pid = pid;
    if (pid != main_pid) continue;
    std::string rest = line.substr(space + 1);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (rest.starts_with("<...") || rest.starts_with("+++") || rest.starts_with("---")) continue;
    const std::size_t paren = rest.find('(');
    if (paren == std::string::npos) continue;
    Syscall call;
    call.name = rest.substr(0, paren);
    call.line = rest;
    std::size_t i = paren + 1;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    if (i > paren + 1 && i < rest.size() && rest[i] == '<') {
      const std::size_t end = rest.find('>', i);
      if (end != std::string::npos) call.fd_path = rest.substr(i + 1, end - i - 1);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Which call of its name calls[index] is (for `when=`).
int Occurrence(const std::vector<Syscall>& calls, std::size_t index) {
  int n = 0;
  for (std::size_t i = 0; i <= index; ++i) n += calls[i].name == calls[index].name;
  return n;
}

// `when=` for the n-th write to a file whose path contains `part`.
std::optional<int> WriteTo(const std::vector<Syscall>& calls, const std::string& part, int n) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "write" && calls[i].fd_path.find(part) != std::string::npos && --n == 0) {
      return Occurrence(calls, i);
    }
  }
  return std::nullopt;
}

// ---- unprivileged runs ---------------------------------------------------

// As root, permission bits do not bind: such runs go as nobody. The
// directories on the way must let nobody through.
std::vector<std::string> AsUser(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return argv;
}

void GiveToUser(const fs::path& path) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

void GiveTreeToUser(const fs::path& root) {
  GiveToUser(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) GiveToUser(e.path());
}

// ---- where the list is ---------------------------------------------------------

TEST(ReplaceOnDisk, ListsInEveryPlaceANameLeadsTo) {
  struct Case {
    const char* name;
    std::string list_path;    // relative to the test directory
    std::string argument;
    bool map_drive_d = false;  // D: is the test directory's "d"
  } const cases[] = {
      {"in the working directory", "work/okfile.txt", "okfile.txt"},
      {"the host name in another case", "work/OkFile.Txt", "OKFILE.TXT"},
      {"another directory of the same drive", "fd/lists/okfile.txt", "..\\fd\\lists\\okfile.txt"},
      {"another mapped drive", "d/okfile.txt", "d:\\okfile.txt", true},
      {"a relative name on another mapped drive", "d/okfile.txt", "D:OKFILE.TXT", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path work = dir / "work";
    const Sample sample = MakeSample(work, 6);
    WriteFile(dir / c.list_path, sample.list, 0640);
    fs::create_directories(dir / "d");
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    if (c.map_drive_d) env.push_back({"VESKARO_DRIVE_D", (dir / "d").string()});
    const ChildResult r = Veskaro(work, {c.argument}, env);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    const FileState list = StateOf(dir / c.list_path);
    EXPECT_EQ(list.bytes, sample.cleaned) << c.name;
    EXPECT_EQ(list.mode, 0640u) << c.name;
    // Nothing is left beside the list or in the working directory.
    const fs::path list_dir = (dir / c.list_path).parent_path();
    std::vector<std::string> expected = {(dir / c.list_path).filename()};
    if (list_dir == work) expected.push_back("areas");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(list_dir), expected) << c.name;
    EXPECT_FALSE(fs::exists(work / "okfile.tmp")) << c.name;
  }
}

TEST(ReplaceOnDisk, EmptyDroppedAndKeptLists) {
  struct Case {
    const char* name;
    std::string list;
    std::string cleaned;
  } const cases[] = {
      {"empty list", "", ""},
      {"every line dropped: the list stays, empty", "areas\\gone\r\nnowhere\r\n\r\n", ""},
      {"every line kept", "areas\\a1000\r\nAREAS\\A1002\\\r\nareas/a1004\n",
       "AREAS\\A1000\\\r\nAREAS\\A1002\\\r\nAREAS/A1004\\\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeSample(dir.path(), 6);
    WriteFile(dir / "okfile.txt", c.list);
    const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    const FileState list = StateOf(dir / "okfile.txt");
    EXPECT_TRUE(list.exists) << c.name;
    EXPECT_EQ(list.bytes, c.cleaned) << c.name;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"areas", "okfile.txt"})) << c.name;
  }
}

TEST(ReplaceOnDisk, SymlinkedListStaysALink) {
  TempDir dir;
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "real/okfile.txt", sample.list, 0600);
  fs::create_symlink("real/okfile.txt", dir / "okfile.txt");
  const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "okfile.txt"));
  EXPECT_EQ(fs::read_symlink(dir / "okfile.txt"), "real/okfile.txt");
  const FileState real = StateOf(dir / "real/okfile.txt");
  EXPECT_EQ(real.bytes, sample.cleaned);
  EXPECT_EQ(real.mode, 0600u);
  EXPECT_EQ(Names(dir / "real"), std::vector<std::string>{"okfile.txt"});
  EXPECT_FALSE(fs::exists(dir / "okfile.tmp"));
}

TEST(ReplaceOnDisk, OwnerOfTheListIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another owner";
  TempDir dir;
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "okfile.txt", sample.list, 0604);
  ASSERT_EQ(::chown((dir / "okfile.txt").c_str(), kNobody, kNobody), 0);
  const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FileState list = StateOf(dir / "okfile.txt");
  EXPECT_EQ(list.bytes, sample.cleaned);
  EXPECT_EQ(list.owner, kNobody);
  EXPECT_EQ(list.group, kNobody);
  EXPECT_EQ(list.mode, 0604u);
}

// Where a test's list goes: the working directory, or with `far_list` a
// new directory on another file system, kept in *far; nullopt (with a
// note) when there is no other file system to use.
std::optional<fs::path> ListDirectory(const TempDir& work, bool far_list,
                                      std::optional<TempDir>* far) {
  if (!far_list) return work.path();
  const std::optional<fs::path> other = OtherFileSystem(work.path());
  if (!other) {
    std::cout << "skipped: list on another file system: /dev/shm is missing or on the same "
                 "file system\n";
    return std::nullopt;
  }
  far->emplace(*other);
  return (*far)->path();
}

// A user who may write another user's list (through its group) may not
// give the new list to that user: the list is not replaced, rather than
// handed over to whoever ran the program. The same for the list's group
// when the user is not in it. Seen as that user runs it, on both paths.
TEST(ReplaceOnDisk, AListWhoseOwnerCannotBeKeptIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to be two users";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } const cases[] = {
      {"another user's list in the user's group", 0, kNobody, 0664},
      {"the user's list in a group the user is not in", kNobody, 0, 0646},
  };
  for (const bool far_list : {false, true}) {
    for (const Case& c : cases) {
      const std::string name =
          std::string(c.name) + (far_list ? ", on another file system" : ", on the same file system");
      TempDir work;
      std::optional<TempDir> far;
      const std::optional<fs::path> where = ListDirectory(work, far_list, &far);
      if (!where) continue;
      const fs::path root = *where;
      const Sample sample = MakeSample(work.path(), 6);
      WriteFile(root / "lists/okfile.txt", sample.list, c.mode);
      ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
      GiveTreeToUser(work.path());
      GiveToUser(root / "lists");
      ASSERT_EQ(::chown((root / "lists/okfile.txt").c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod((root / "lists/okfile.txt").c_str(), c.mode), 0);
      const FileState before = StateOf(root / "lists/okfile.txt");

      const ChildResult r = RunChild(AsUser({kBinary, "D:\\LISTS\\OKFILE.TXT"}),
                                     ChildOptions{work.path(), {{"VESKARO_DRIVE_D", root.string()}}});
      EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find("Path/File access error" + kLocation + "0003:0001"), std::string::npos)
          << name << "\n" << r.out;
      const FileState after = StateOf(root / "lists/okfile.txt");
      EXPECT_EQ(after.bytes, sample.list) << name;
      EXPECT_EQ(after.inode, before.inode) << name;
      EXPECT_EQ(after.mode, c.mode) << name;
      EXPECT_EQ(after.owner, c.owner) << name;
      EXPECT_EQ(after.group, c.group) << name;
      EXPECT_EQ(Names(root / "lists"), std::vector<std::string>{"okfile.txt"}) << name;
      EXPECT_EQ(work.Read("okfile.tmp"), sample.cleaned) << name;
    }
  }
}

TEST(ReplaceOnDisk, ListOnAnotherFileSystem) {
  TempDir work;
  const std::optional<fs::path> other = OtherFileSystem(work.path());
  if (!other) GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << work.path();
  TempDir far(*other);
  const Sample sample = MakeSample(work.path(), 6);
  WriteFile(far / "okfile.txt", sample.list, 0640);
  const ChildResult r =
      Veskaro(work.path(), {"D:\\OKFILE.TXT"}, {{"VESKARO_DRIVE_D", far.path().string()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const FileState list = StateOf(far / "okfile.txt");
  EXPECT_EQ(list.bytes, sample.cleaned);
  EXPECT_EQ(list.mode, 0640u);
  EXPECT_EQ(Names(far.path()), std::vector<std::string>{"okfile.txt"}) << "no staging file left";
  EXPECT_EQ(Names(work.path()), std::vector<std::string>{"areas"}) << "no okfile.tmp left";
}

// A lock on a file, held by another process until the holder goes: a
// flock, or a record lock (fcntl F_SETLK, as DOS emulators take them).
class LockHolder {
 public:
  enum class Kind { kFlockShared, kFlockExclusive, kRecordRead, kRecordWrite };

  LockHolder(const fs::path& path, Kind kind) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready_[0]);
      ::close(done_[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      int r = fd < 0 ? -1 : 0;
      if (r == 0 && (kind == Kind::kRecordRead || kind == Kind::kRecordWrite)) {
        struct flock record {};
        record.l_type = kind == Kind::kRecordWrite ? F_WRLCK : F_RDLCK;
        record.l_whence = SEEK_SET;
        r = ::fcntl(fd, F_SETLK, &record);
      } else if (r == 0) {
        r = ::flock(fd, (kind == Kind::kFlockExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
      }
      char byte = r == 0 ? 'y' : 'n';
      (void)!::write(ready_[1], &byte, 1);
      (void)!::read(done_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready_[1]);
    ::close(done_[0]);
    char byte = 0;
    held = ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
  }
  ~LockHolder() {
    ::close(done_[1]);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    ::close(ready_[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held = false;

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t child_ = -1;
};

// Another process holds a lock on the list or on an okfile.tmp left from
// an earlier run, of either kind: the run stops with 70 and touches
// neither. A shared lock on the list lets the run read it, and stops the
// replacement; an exclusive one stops the run at the list's open.
// The extended attributes of a file, by name.
std::map<std::string, std::string> AttributesOf(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::string names(65536, '\0');
  const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return out;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < names.size();) {
    const std::string name = names.c_str() + i;
    i += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got >= 0) out[name] = value.substr(0, static_cast<std::size_t>(got));
  }
  return out;
}

bool SetAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The list's ACL, user attributes and (as root) trusted and security
// attributes go to the new list, on the rename and on the copy to another
// file system; an ACL that okfile.tmp took from the working directory's
// default does not. Seen as a user sees it: nobody, whom only the ACL lets
// read the list, still reads the new one.
TEST(ReplaceOnDisk, AclAndExtendedAttributesAreKept) {
  for (const bool far_list : {false, true}) {
    const char* name = far_list ? "list on another file system" : "list on the same file system";
    TempDir work;
    std::optional<TempDir> far;
    const std::optional<fs::path> where = ListDirectory(work, far_list, &far);
    if (!where) continue;
    const fs::path list_dir = *where;
    const Sample sample = MakeSample(work.path(), 6);
    const fs::path list = list_dir / "okfile.txt";
    WriteFile(list, sample.list, 0600);
    // The way to the list is open to all; the list itself only to its
    // owner and, through the ACL, to nobody.
    ASSERT_EQ(::chmod(list_dir.c_str(), 0755), 0);
    const std::string acl = testing::AclGrantingUser(0600, kNobody, 04);
    if (!SetAttribute(list, testing::kAccessAclName, acl) || !SetAttribute(list, "user.origin", "sysop")) {
      std::cout << "skipped: " << name << ": no ACLs or user attributes here\n";
      continue;
    }
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_TRUE(SetAttribute(list, "trusted.note", "kept by root")) << name;
      ASSERT_TRUE(SetAttribute(list, "security.note", "a label")) << name;
    }
    // okfile.tmp would get an ACL of its own from here.
    const std::string inherited = testing::AclValue({{testing::AclTag::kUserObject, 07},
                                                     {testing::AclTag::kGroupObject, 07},
                                                     {testing::AclTag::kOther, 07}});
    ASSERT_TRUE(SetAttribute(work.path(), "system.posix_acl_default", inherited)) << name;
    const std::map<std::string, std::string> before = AttributesOf(list);
    const FileState state_before = StateOf(list);
    std::vector<std::string> args = {"okfile.txt"};
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    if (far_list) {
      args = {"D:\\OKFILE.TXT"};
      env = {{"VESKARO_DRIVE_D", list_dir.string()}};
    }
    const ChildResult r = Veskaro(work.path(), args, env);
    ASSERT_EQ(r.status, 0) << name << "\n" << r.out;
    const FileState after = StateOf(list);
    EXPECT_EQ(after.bytes, sample.cleaned) << name;
    EXPECT_NE(after.inode, state_before.inode) << name;
    EXPECT_EQ(after.mode, state_before.mode) << name;
    EXPECT_EQ(AttributesOf(list), before) << name;
    if (root) {
      const ChildResult read = RunChild(AsUser({"cat", list.string()}));
      EXPECT_EQ(read.status, 0) << name << ": nobody may read the list through its ACL\n" << read.err;
      EXPECT_EQ(read.out, sample.cleaned) << name;
      const ChildResult write = RunChild(AsUser({"sh", "-c", "echo x >> \"$0\"", list.string()}));
      EXPECT_NE(write.status, 0) << name << ": and not write it";
    }
  }
}

TEST(ReplaceOnDisk, ALockOfAnotherProcessOfEitherKindStopsTheRun) {
  using Kind = LockHolder::Kind;
  struct Case {
    const char* name;
    std::string locked;   // okfile.txt or okfile.tmp
    Kind kind;
    std::string address;
  } const cases[] = {
      {"the list, a shared flock", "okfile.txt", Kind::kFlockShared, "0003:0001"},
      {"the list, an exclusive flock", "okfile.txt", Kind::kFlockExclusive, "0002:0001"},
      {"the list, a record read lock", "okfile.txt", Kind::kRecordRead, "0003:0001"},
      {"the list, a record write lock", "okfile.txt", Kind::kRecordWrite, "0002:0001"},
      {"okfile.tmp, a shared flock", "okfile.tmp", Kind::kFlockShared, "0002:0002"},
      {"okfile.tmp, an exclusive flock", "okfile.tmp", Kind::kFlockExclusive, "0002:0002"},
      {"okfile.tmp, a record read lock", "okfile.tmp", Kind::kRecordRead, "0002:0002"},
      {"okfile.tmp, a record write lock", "okfile.tmp", Kind::kRecordWrite, "0002:0002"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Sample sample = MakeSample(dir.path(), 4);
    WriteFile(dir / "okfile.txt", sample.list);
    WriteFile(dir / "okfile.tmp", "another run's\r\n");
    const FileState list_before = StateOf(dir / "okfile.txt");
    const FileState temp_before = StateOf(dir / "okfile.tmp");
    ChildResult r;
    {
      LockHolder holder(dir / c.locked, c.kind);
      ASSERT_TRUE(holder.held) << c.name;
      r = Veskaro(dir.path(), {"okfile.txt"});
    }
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find("Permission denied" + kLocation + c.address), std::string::npos)
        << c.name << "\n" << r.out;
    const FileState list = StateOf(dir / "okfile.txt");
    EXPECT_EQ(list.bytes, sample.list) << c.name;
    EXPECT_EQ(list.inode, list_before.inode) << c.name;
    const FileState temp = StateOf(dir / "okfile.tmp");
    if (c.locked == "okfile.tmp" || c.address == "0002:0001") {
      EXPECT_EQ(temp.inode, temp_before.inode) << c.name << ": okfile.tmp untouched";
      EXPECT_EQ(temp.bytes, temp_before.bytes) << c.name;
    } else {
      EXPECT_EQ(temp.bytes, sample.cleaned) << c.name;
    }
  }
}

// ---- another process and the list during a run ------------------------------

// A run in the background whose every probe waits at the gate until the
// test lets it go.
class GatedRun {
 public:
  // `args` are the program's; `before` comes before the program's path
  // (a shell that sets the umask, say).
  GatedRun(const fs::path& cwd, const std::vector<std::string>& args,
           const std::vector<std::string>& before = {})
      : gate_(gate_dir_ / "gate.sock") {
    std::vector<std::string> argv = before;
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options{cwd, {{"VESKARO_TEST_PROBE_GATE", gate_.path().string()}}};
    result_ = std::async(std::launch::async, [argv, options] { return RunChild(argv, options); });
  }
  // Waits for the next probe and holds it; false when none came.
  bool HoldProbe() { return gate_.AwaitHeld(std::chrono::seconds(10)); }
  // Lets every probe through and gives the run's end.
  ChildResult Finish() {
    while (result_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      gate_.AwaitHeld(std::chrono::milliseconds(20));
    }
    gate_.Release();
    return result_.get();
  }

 private:
  TempDir gate_dir_;
  testing::ProbeGateClient gate_;
  std::future<ChildResult> result_;
};

// The list changed by another process while the run is under way (held at
// its second probe): it is not replaced; the run says another process got
// there, the list is as the other process left it, and okfile.tmp keeps
// the cleaned lines of the list that was read.
TEST(ReplaceOnDisk, AListChangedDuringTheRunIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& list)> change;
    std::optional<std::string> left;   // what the list holds then; nullopt: gone
    std::string also_read = {};   // a kept entry the run read as well
  } const cases[] = {
      // Added at the end, the line is read as well: the file is read on to
      // its end only after the last line before it.
      {"a line added", [](const fs::path& l) { AppendTo(l, "areas\\a1000\r\n"); },
       std::string("+areas\\a1000\r\n"), "AREAS\\A1000\\\r\n"},
      {"edited in place, the same length",
       [](const fs::path& l) { OverwriteStart(l, "AREAS"); }, std::string("AREAS")},
      {"cut short", [](const fs::path& l) { ASSERT_EQ(::truncate(l.c_str(), 7), 0); }, std::string("7")},
      {"replaced (mv new OKFILE.TXT)",
       [](const fs::path& l) {
         WriteFile(l.parent_path() / "new", "areas\\a1002\r\n");
         fs::rename(l.parent_path() / "new", l);
       },
       std::string("areas\\a1002\r\n")},
      {"removed", [](const fs::path& l) { fs::remove(l); }, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Sample sample = MakeSample(dir.path(), 6);
    WriteFile(dir / "okfile.txt", sample.list);
    GatedRun run(dir.path(), {"okfile.txt"});
    ASSERT_TRUE(run.HoldProbe()) << c.name;
    ASSERT_TRUE(run.HoldProbe()) << c.name;
    c.change(dir / "okfile.txt");
    const ChildResult r = run.Finish();
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Permission denied" + kLocation + "0003:0001"), std::string::npos)
        << c.name << "\n" << r.out;
    std::optional<std::string> left = c.left;
    if (left && *left == "7") left = sample.list.substr(0, 7);
    if (left && left->starts_with("+")) left = sample.list + left->substr(1);
    if (left && *left == "AREAS") left = "AREAS" + sample.list.substr(5);
    if (left) {
      EXPECT_EQ(dir.Read("okfile.txt"), *left) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / "okfile.txt")) << c.name;
    }
    EXPECT_EQ(dir.Read("okfile.tmp"), sample.cleaned + c.also_read) << c.name;
  }
}

// While okfile.tmp is written, no other user may open it, whatever the
// umask: it is its owner's alone until it takes the list's permissions.
TEST(ReplaceOnDisk, NoOtherUserCanOpenOkfileWhileItIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to be two users";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "okfile.txt", sample.list, 0666);
  GatedRun run(dir.path(), {"okfile.txt"}, {"sh", "-c", "umask 000; exec \"$0\" \"$@\""});
  ASSERT_TRUE(run.HoldProbe());
  ASSERT_TRUE(fs::exists(dir / "okfile.tmp"));
  EXPECT_EQ(StateOf(dir / "okfile.tmp").mode, 0600u);
  const ChildResult other =
      RunChild(AsUser({"sh", "-c", "exec 3>>\"$0\"", (dir / "okfile.tmp").string()}));
  EXPECT_NE(other.status, 0) << "another user opened okfile.tmp for writing";
  const ChildResult r = run.Finish();
  EXPECT_EQ(r.status, 0) << r.out;
  const FileState list = StateOf(dir / "okfile.txt");
  EXPECT_EQ(list.bytes, sample.cleaned);
  EXPECT_EQ(list.mode, 0666u) << "the list's own permissions";
}

// Another program that locks before it edits (flock or record lock) is
// refused its lock at every moment of the run: while the list is read,
// and between the list's close and its replacement (the rename held back
// half a second, while the test tries).
TEST(ReplaceOnDisk, AnEditorThatLocksIsRefusedThroughoutTheRun) {
  using Kind = LockHolder::Kind;
  auto refused = [](const fs::path& list, Kind kind) {
    LockHolder holder(list, kind);
    return !holder.held;
  };
  {
    TempDir dir;
    const Sample sample = MakeSample(dir.path(), 4);
    WriteFile(dir / "okfile.txt", sample.list);
    GatedRun run(dir.path(), {"okfile.txt"});
    for (int probe = 0; probe < 4; ++probe) {
      ASSERT_TRUE(run.HoldProbe()) << probe;
      EXPECT_TRUE(refused(dir / "okfile.txt", Kind::kFlockExclusive)) << "probe " << probe;
      EXPECT_TRUE(refused(dir / "okfile.txt", Kind::kRecordWrite)) << "probe " << probe;
    }
    EXPECT_EQ(run.Finish().status, 0);
    EXPECT_EQ(dir.Read("okfile.txt"), sample.cleaned);
  }
  if (!StraceWorks()) {
    std::cout << "skipped: the gap before the rename: strace cannot trace here\n";
    return;
  }
  TempDir dir;
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "okfile.txt", sample.list);
  std::future<ChildResult> result = std::async(std::launch::async, [&] {
    return RunChild({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=rename:delay_enter=500000",
                     kBinary, "okfile.txt"},
                    ChildOptions{dir.path(), {}});
  });
  // okfile.tmp whole: the list's channel is closed, the rename not yet made.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFileBytes(dir / "okfile.tmp") != sample.cleaned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ReadFileBytes(dir / "okfile.tmp"), sample.cleaned);
  EXPECT_TRUE(refused(dir / "okfile.txt", Kind::kFlockExclusive));
  EXPECT_TRUE(refused(dir / "okfile.txt", Kind::kRecordWrite));
  EXPECT_EQ(ReadFileBytes(dir / "okfile.txt"), sample.list) << "still in the gap";
  const ChildResult r = result.get();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.Read("okfile.txt"), sample.cleaned);
}

// Two runs at once in one directory, many times: each ends with "Done!"
// or with 70, never another number, and the list holds the old lines or
// the cleaned ones, never a mixture.
TEST(ReplaceOnDisk, TwoRunsAtOnceLoseWithError70) {
  constexpr int kTries = 60;
  std::map<std::string, int> endings;
  for (int t = 0; t < kTries; ++t) {
    TempDir dir;
    const Sample sample = MakeSample(dir.path(), 40);
    WriteFile(dir / "okfile.txt", sample.list);
    std::atomic<bool> go{false};
    auto one = [&] {
      while (!go.load()) std::this_thread::yield();
      return Veskaro(dir.path(), {"okfile.txt"});
    };
    std::future<ChildResult> a = std::async(std::launch::async, one);
    std::future<ChildResult> b = std::async(std::launch::async, one);
    go = true;
    const ChildResult ra = a.get();
    const ChildResult rb = b.get();
    int done = 0;
    for (const ChildResult* r : {&ra, &rb}) {
      if (r->status == 0) {
        ++done;
        ++endings["done"];
        continue;
      }
      EXPECT_EQ(r->status, 1) << "try " << t << "\n" << r->out;
      const bool seventy = r->out.find("Permission denied" + kLocation) != std::string::npos;
      EXPECT_TRUE(seventy) << "try " << t << ": another error\n" << r->out;
      const std::size_t at = r->out.find(kLocation);
      ++endings["70 at " + (at == std::string::npos ? std::string("?") : r->out.substr(at + kLocation.size(), 9))];
    }
    const std::string list = dir.Read("okfile.txt");
    EXPECT_TRUE(list == sample.cleaned || list == sample.list) << "try " << t << ": the list holds\n" << list;
    if (done > 0) {
      EXPECT_EQ(list, sample.cleaned) << "try " << t;
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::string tally;
  for (const auto& [ending, n] : endings) tally += " " + ending + ": " + std::to_string(n) + ";";
  std::cout << kTries << " races:" << tally << "\n";
  EXPECT_GT(endings["done"], 0);
}

// A list with a second name is never split: neither name gets the new
// lines.
TEST(ReplaceOnDisk, HardLinkedListIsNotReplaced) {
  TempDir dir;
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "okfile.txt", sample.list);
  fs::create_directories(dir / "elsewhere");
  fs::create_hard_link(dir / "okfile.txt", dir / "elsewhere/okfile.txt");
  const FileState before = StateOf(dir / "okfile.txt");
  const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Path/File access error" + kLocation + "0003:0001"), std::string::npos) << r.out;
  for (const char* name : {"okfile.txt", "elsewhere/okfile.txt"}) {
    const FileState after = StateOf(dir / name);
    EXPECT_EQ(after.bytes, sample.list) << name;
    EXPECT_EQ(after.inode, before.inode) << name;
  }
  EXPECT_EQ(dir.Read("okfile.tmp"), sample.cleaned);
}

// A list whose name leads to okfile.tmp is okfile.tmp: "File already open"
// before anything is written or removed.
TEST(ReplaceOnDisk, ListThatLeadsToOkfileTmpIsAlreadyOpen) {
  TempDir dir;
  const Sample sample = MakeSample(dir.path(), 4);
  WriteFile(dir / "okfile.tmp", sample.list);
  fs::create_symlink("okfile.tmp", dir / "okfile.txt");
  const FileState before = StateOf(dir / "okfile.tmp");
  const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("File already open" + kLocation + "0002:0002"), std::string::npos) << r.out;
  const FileState after = StateOf(dir / "okfile.tmp");
  EXPECT_EQ(after.bytes, sample.list);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_TRUE(fs::is_symlink(dir / "okfile.txt"));
}

// A planted name where okfile.tmp goes gives way: the name is removed and
// a file of the run's own made in its place; what it led to is never
// written.
TEST(ReplaceOnDisk, PlantedOkfileGivesWay) {
  struct Case {
    const char* name;
    bool symlink;   // else a second hard link
  } const cases[] = {{"a symbolic link named okfile.tmp", true},
                     {"okfile.tmp with a second name", false}};
  for (const Case& c : cases) {
    TempDir dir;
    const Sample sample = MakeSample(dir.path(), 4);
    WriteFile(dir / "okfile.txt", sample.list);
    WriteFile(dir / "victim", "precious\n");
    if (c.symlink) {
      fs::create_symlink("victim", dir / "okfile.tmp");
    } else {
      fs::create_hard_link(dir / "victim", dir / "okfile.tmp");
    }
    const ChildResult r = Veskaro(dir.path(), {"okfile.txt"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(StateOf(dir / "okfile.txt").bytes, sample.cleaned) << c.name;
    EXPECT_EQ(dir.Read("victim"), "precious\n") << c.name;
    EXPECT_EQ(fs::hard_link_count(dir / "victim"), 1u) << c.name;
    EXPECT_FALSE(fs::exists(dir / "okfile.tmp")) << c.name;
  }
}

// A process of the other user that keeps a descriptor: it runs as nobody,
// opens `path` for writing (making it), says so, and when told writes
// "PLANTED" through the descriptor it kept.
class PlantedDescriptor {
 public:
  explicit PlantedDescriptor(const fs::path& path) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready_[0]);
      ::close(go_[1]);
      char byte = 'n';
      if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
          byte = 'y';
          (void)!::write(ready_[1], &byte, 1);
          (void)!::read(go_[0], &byte, 1);
          (void)!::write(fd, "PLANTED\n", 8);
          ::_exit(0);
        }
      }
      (void)!::write(ready_[1], &byte, 1);
      ::_exit(1);
    }
    ::close(ready_[1]);
    ::close(go_[0]);
    char byte = 0;
    ready = ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
  }
  // Writes through the descriptor kept, and waits for the process to end.
  void WriteAndEnd() {
    if (child_ <= 0) return;
    const char byte = 'w';
    (void)!::write(go_[1], &byte, 1);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  ~PlantedDescriptor() {
    ::close(go_[1]);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    ::close(ready_[0]);
  }
  PlantedDescriptor(const PlantedDescriptor&) = delete;
  PlantedDescriptor& operator=(const PlantedDescriptor&) = delete;

  bool ready = false;

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t child_ = -1;
};

// In a shared working directory (sticky, as /tmp is), another user makes
// okfile.tmp and keeps a descriptor to it. A run as root removes it and
// writes a file of its own, so what the other user writes later never
// reaches the list; a run as a third user may not remove it, and stops.
TEST(ReplaceOnDisk, PlantedOkfileWithADescriptorKeptByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to be two users";
  for (const bool as_root : {true, false}) {
    const char* name = as_root ? "run as root" : "run as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const Sample sample = MakeSample(dir.path(), 6);
    WriteFile(dir / "okfile.txt", sample.list, 0644);
    std::vector<std::string> argv = {kBinary, "okfile.txt"};
    if (!as_root) {
      // A user that is neither nobody nor root: it owns the list, not the
      // planted file.
      ASSERT_EQ(::chown((dir / "okfile.txt").c_str(), 4242, 4242), 0);
      argv.insert(argv.begin(), {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--"});
    }
    PlantedDescriptor planted(dir / "okfile.tmp");
    ASSERT_TRUE(planted.ready) << name;
    const FileState before = StateOf(dir / "okfile.txt");
    const ChildResult r = RunChild(argv, ChildOptions{dir.path(), {}});
    planted.WriteAndEnd();
    const FileState list = StateOf(dir / "okfile.txt");
    if (as_root) {
      EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
      EXPECT_EQ(list.bytes, sample.cleaned) << name;
      EXPECT_FALSE(fs::exists(dir / "okfile.tmp")) << name;
    } else {
      EXPECT_EQ(r.status, 1) << name << "\n" << r.out;
      EXPECT_NE(r.out.find("Path/File access error" + kLocation + "0002:0002"), std::string::npos)
          << name << "\n" << r.out;
      EXPECT_EQ(list.bytes, sample.list) << name;
      EXPECT_EQ(list.inode, before.inode) << name;
      EXPECT_EQ(dir.Read("okfile.tmp"), "PLANTED\n") << name << ": left as it was";
    }
    EXPECT_EQ(list.bytes.find("PLANTED"), std::string::npos) << name;
  }
}

// A directory that does not let the user make a name in it: the rename
// over a list there (same file system) or the new file beside it (another
// file system) is refused, and the list stays as it was.
TEST(ReplaceOnDisk, DirectoryOfTheListTakesNoNewName) {
  for (const bool far_list : {false, true}) {
    const char* name = far_list ? "list on another file system" : "list on the same file system";
    TempDir work;
    std::optional<TempDir> far;
    const std::optional<fs::path> where = ListDirectory(work, far_list, &far);
    if (!where) continue;
    const fs::path root = *where;
    const Sample sample = MakeSample(work.path(), 6);
    WriteFile(root / "lists/okfile.txt", sample.list, 0644);
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    GiveTreeToUser(work.path());
    GiveTreeToUser(root / "lists");
    ASSERT_EQ(::chmod((root / "lists").c_str(), 0555), 0);
    const FileState before = StateOf(root / "lists/okfile.txt");

    const ChildResult r = RunChild(AsUser({kBinary, "D:\\LISTS\\OKFILE.TXT"}),
                                   ChildOptions{work.path(), {{"VESKARO_DRIVE_D", root.string()}}});
    EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Path/File access error" + kLocation + "0003:0001"), std::string::npos)
        << name << "\n" << r.out;
    const FileState after = StateOf(root / "lists/okfile.txt");
    EXPECT_EQ(after.bytes, sample.list) << name;
    EXPECT_EQ(after.inode, before.inode) << name;
    EXPECT_EQ(after.mode, 0644u) << name;
    EXPECT_EQ(Names(root / "lists"), std::vector<std::string>{"okfile.txt"}) << name;
    EXPECT_EQ(work.Read("okfile.tmp"), sample.cleaned) << name;
  }
}

// ---- a full disk ------------------------------------------------------------

// A run on a tmpfs of two pages, mounted in a mount namespace of its own
// (as root, or as root of a user namespace), so that the disk really
// fills: with the working directory on it (okfile.tmp fills it), or with
// the list on it and the working directory elsewhere (the copy beside the
// list fills it). The script leaves what the test looks at in `dir`.
constexpr char kSmallDiskScript[] = R"(
m="$2/small"
mount -t tmpfs -o size=8k tmpfs "$m" || exit 99
cp "$2/okfile.txt" "$m/okfile.txt"
stat -c %i "$m/okfile.txt" > "$2/inode.before"
if [ "$3" = work ]; then
  mkdir "$m/a"; cd "$m"; "$1" okfile.txt > "$2/out"
else
  cd "$2/work"; VESKARO_DRIVE_D="$m" "$1" 'D:\OKFILE.TXT' > "$2/out"
fi
echo $? > "$2/status"
cp "$m/okfile.txt" "$2/after"
stat -c %i "$m/okfile.txt" > "$2/inode.after"
ls -A "$m" > "$2/names"
)";

TEST(ReplaceOnDisk, FullDisk) {
  struct Case {
    const char* name;
    std::string where;
    std::string report;
    std::string names;   // what the small disk holds after the run
  } const cases[] = {
      {"okfile.tmp fills the disk", "work",
       "Disk full" + kLocation + "0002:000D", "a\nokfile.tmp\nokfile.txt\n"},
      {"the copy beside the list fills the disk", "list",
       "Disk full" + kLocation + "0003:0001", "okfile.txt\n"},
  };
  // One page of lines; the cleaned list takes two.
  std::string list;
  for (int i = 0; i < 1360; ++i) list += "a\r\n";
  ASSERT_EQ(list.size(), 4080u);
  const std::vector<std::string> unshare =
      ::geteuid() == 0 ? std::vector<std::string>{"unshare", "-m"}
                       : std::vector<std::string>{"unshare", "-r", "-m"};
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "small");
    fs::create_directories(dir / "work/a");
    WriteFile(dir / "okfile.txt", list);
    std::vector<std::string> argv = unshare;
    argv.insert(argv.end(), {"sh", "-c", kSmallDiskScript, "sh", kBinary, dir.path().string(), c.where});
    const ChildResult r = RunChild(argv);
    if (r.status == 99 || (r.status != 0 && !fs::exists(dir / "status"))) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
    }
    EXPECT_EQ(dir.Read("status"), "1\n") << c.name << "\n" << r.err;
    EXPECT_NE(dir.Read("out").find(c.report), std::string::npos) << c.name << "\n" << dir.Read("out");
    EXPECT_EQ(dir.Read("after"), list) << c.name;
    EXPECT_EQ(dir.Read("inode.after"), dir.Read("inode.before")) << c.name;
    EXPECT_EQ(dir.Read("names"), c.names) << c.name;
    if (c.where == "list") {
      EXPECT_EQ(dir.Read("work/okfile.tmp").size(), 5440u) << c.name << ": the cleaned list";
    }
  }
}

// ---- faults in single system calls ---------------------------------------------

// A fresh working directory with a list of 120 lines (its cleaned list
// spans several 512-byte writes), in the working directory or, with
// `far`, on another file system as drive D:.
struct Scene {
  explicit Scene(bool far_list, int lines = 120) {
    fs::path list_dir = work.path();
    if (far_list) {
      const std::optional<fs::path> other = OtherFileSystem(work.path());
      if (!other) return;
      far.emplace(*other);
      list_dir = far->path();
      args = {"D:\\OKFILE.TXT"};
      env = {{"VESKARO_DRIVE_D", far->path().string()}};
    }
    list = list_dir / "okfile.txt";
    sample = MakeSample(work.path(), lines);
    WriteFile(list, sample.list);
    available = true;
  }

  // `log`, when given, takes strace's own record of the run.
  ChildResult Run(const std::vector<std::string>& strace_options, const std::string& log = "/dev/null") const {
    std::vector<std::string> argv = Host();
    argv.insert(argv.end(), {"strace", "-f", "-qq", "-y", "-o", log});
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    return Started(argv);
  }

  // The run of `argv`; with `settled`, it starts once the clock has moved
  // past the tick in which the scene was made, and its first probe is held
  // until the clock has moved past the tick in which the run made
  // okfile.tmp in the working directory. Without notices a listing read in
  // the tick of its directory's last change is read again at its next use,
  // as often as operations fall in that tick: settled, the run reads each
  // directory once, and the number of its calls of a name is the same from
  // run to run.
  ChildResult Started(const std::vector<std::string>& argv) const {
    if (!settled) return RunChild(argv, ChildOptions{work.path(), env});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const TempDir gate_dir;
    testing::ProbeGateClient gate(gate_dir / "gate.sock");
    ChildOptions options{work.path(), env};
    options.env.emplace_back("VESKARO_TEST_PROBE_GATE", gate.path().string());
    std::future<ChildResult> result = std::async(std::launch::async, [&] { return RunChild(argv, options); });
    if (gate.AwaitHeld(std::chrono::seconds(10))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      gate.AwaitHeld(std::chrono::milliseconds(20));
    }
    gate.Release();
    return result.get();
  }

  // The main thread's calls of a run, descriptors decoded.
  std::vector<Syscall> Logged(const std::vector<std::string>& strace_options) const {
    TempDir logs;
    const std::string log = (logs / "log").string();
    std::vector<std::string> argv = Host();
    argv.insert(argv.end(), {"strace", "-f", "-qq", "-y", "-o", log});
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    Started(argv);
    return MainThreadCalls(ReadFileBytes(log));
  }

  // The run's host: as it is, or one without inotify (see `notices`).
  std::vector<std::string> Host() const {
    if (notices) return {};
    return {VESKARO_DENY_SYSCALLS, "inotify_init1=ENOSYS", "--"};
  }

  // With the change notices a mount made anywhere on the machine drops
  // every listing read, and the run reads them again: the number of its
  // calls of a name then differs from run to run. A case that finds a call
  // by that number runs without notices.
  bool notices = true;
  bool settled = false;   // see Started
  TempDir work;
  std::optional<TempDir> far;
  fs::path list;
  std::vector<std::string> args = {"okfile.txt"};
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Sample sample;
  bool available = false;
};

// Runs a fresh setup with the options and gives the main thread's calls.
using LogRun = std::function<std::vector<Syscall>(const std::vector<std::string>& options)>;

// What a case makes of a fresh setup before its run (and before the run
// that finds its call): false, with a note, where this host cannot.
using Arrange = std::function<bool(const Scene& scene, std::string* why)>;

// One fault put into a real run, and what the run must leave behind.
struct FaultCase {
  const char* name;
  // strace options for the run; `log` runs a fresh setup to find a call.
  std::function<std::vector<std::string>(const LogRun& log)> options;
  int status;
  std::string report;      // in standard output
  bool list_replaced;      // the list holds the new lines (else all the old ones, same inode)
  bool okfile_cleaned;     // okfile.tmp holds the whole cleaned list
  Arrange arrange = nullptr;
  // Whether the call is found by its number among calls the directories'
  // reads make too (openat): the runs then wait at their first probe
  // (Scene::Started).
  bool counts_reads = false;
};

std::vector<std::string> Inject(const std::string& syscall, const std::string& what,
                                std::optional<int> when) {
  EXPECT_TRUE(when.has_value()) << "the run made no such call of " << syscall;
  return {"-e", "inject=" + syscall + ":" + what + ":when=" + std::to_string(when.value_or(1))};
}

using testing::Join;

// `when=` for the first call of `name` whose line holds every one of `parts`.
std::optional<int> FirstCall(const std::vector<Syscall>& calls, const std::string& name,
                             const std::vector<std::string>& parts = {}) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != name) continue;
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& p) { return calls[i].line.find(p) != std::string::npos; })) {
      return Occurrence(calls, i);
    }
  }
  return std::nullopt;
}

// The list given to another owner, so that the new list must be given to
// it too (fchown); only the superuser may.
bool ListOfAnotherOwner(const Scene& scene, std::string* why) {
  if (::geteuid() != 0) {
    *why = "only the superuser may give the list to another owner";
    return false;
  }
  return ::chown(scene.list.c_str(), kNobody, kNobody) == 0;
}

// The list with a user attribute of its own, to be given to the new list.
bool ListWithAnAttribute(const Scene& scene, std::string* why) {
  if (::setxattr(scene.list.c_str(), "user.origin", "sysop", 5, 0) != 0) {
    *why = "no user attributes on this file system";
    return false;
  }
  return true;
}

// okfile.tmp made with an ACL from the working directory's default, which
// the new list must not keep (the list has none).
bool WorkWithADefaultAcl(const Scene& scene, std::string* why) {
  // With a named user beside the owner, group and others (a minimal ACL
  // would be only the permission bits, and no attribute).
  const std::string inherited = testing::AclValue({{testing::AclTag::kUserObject, 07},
                                                   {testing::AclTag::kUser, 07, kNobody},
                                                   {testing::AclTag::kGroupObject, 07},
                                                   {testing::AclTag::kMask, 07},
                                                   {testing::AclTag::kOther, 07}});
  if (::setxattr(scene.work.path().c_str(), "system.posix_acl_default", inherited.data(),
                 inherited.size(), 0) != 0) {
    *why = "no ACLs on this file system";
    return false;
  }
  return true;
}

class ReplaceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  }
};

// Runs each case on a fresh setup (without the change notices, so that a
// call found by its number in one run is the same call in the next) and
// checks what it left: the list replaced, or all of its old bytes in the
// same file with its mode and owner; okfile.tmp as the case says; no
// staging file.
template <std::size_t N>
void RunFaultCases(const FaultCase (&cases)[N]) {
  for (const FaultCase& c : cases) {
    Scene setup(false);
    setup.notices = false;
    setup.settled = c.counts_reads;
    std::string why;
    if (c.arrange && !c.arrange(setup, &why)) {
      ASSERT_FALSE(why.empty()) << c.name << ": the setup failed";
      std::cout << "skipped: " << c.name << ": " << why << "\n";
      continue;
    }
    const LogRun log = [&c](const std::vector<std::string>& options) {
      Scene scene(false);
      scene.notices = false;
      scene.settled = c.counts_reads;
      std::string ignored;
      if (c.arrange) {
        EXPECT_TRUE(c.arrange(scene, &ignored)) << c.name;
      }
      return scene.Logged(options);
    };
    const std::vector<std::string> options = c.options(log);
    const FileState before = StateOf(setup.list);
    const ChildResult r = setup.Run(options);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.name << "\n" << r.out;
    const FileState after = StateOf(setup.list);
    if (c.list_replaced) {
      EXPECT_EQ(after.bytes, setup.sample.cleaned) << c.name;
      EXPECT_NE(after.inode, before.inode) << c.name;
      EXPECT_FALSE(fs::exists(setup.work / "okfile.tmp")) << c.name;
    } else {
      EXPECT_EQ(after.bytes, setup.sample.list) << c.name;
      EXPECT_EQ(after.inode, before.inode) << c.name;
      EXPECT_EQ(after.mode, before.mode) << c.name;
    }
    EXPECT_EQ(after.owner, before.owner) << c.name;
    EXPECT_EQ(after.group, before.group) << c.name;
    if (c.okfile_cleaned) {
      EXPECT_EQ(setup.work.Read("okfile.tmp"), setup.sample.cleaned) << c.name;
    }
    EXPECT_FALSE(AnyStaging(setup.list.parent_path())) << c.name;
  }
}

TEST_F(ReplaceFaults, FaultsWhileOkfileIsWrittenAndWhileTheListIsReplaced) {
  const std::string disk_full = "Disk full" + kLocation;
  const std::string io = "Device I/O error" + kLocation;
  const std::vector<std::string> exdev = {"-e", "inject=rename:error=EXDEV:when=1"};
  const FaultCase cases[] = {
      {"disk full at okfile.tmp's second write",
       [](const LogRun& log) { return Inject("write", "error=ENOSPC", WriteTo(log({}), "/okfile.tmp", 2)); },
       1, disk_full, false, false},
      // The fsyncs of a run, one each: okfile.tmp at its close, before the
      // list is touched, and the list's directory after the rename.
      {"EIO when okfile.tmp is made durable at its close",
       [](const LogRun&) { return Inject("fsync", "error=EIO", 1); }, 1, io + "0002:000E", false,
       true},
      // The rename has happened: the list is new, and the failure is
      // reported as the one error that says so.
      {"EIO when the list's directory is made durable after the rename",
       [](const LogRun&) { return Inject("fsync", "error=EIO", 2); }, 1,
       "Device fault" + kLocation + "0003:0001", true, false},
      {"EXDEV on the rename: a copy beside the list takes its place",
       [&](const LogRun&) { return std::vector<std::string>(exdev); }, 0, "", true, false},
      {"disk full while that copy is written",
       [&](const LogRun& log) {
         return Join(exdev, Inject("write", "error=ENOSPC", WriteTo(log(exdev), kStagingPrefix, 1)));
       },
       1, disk_full + "0003:0001", false, true},
      {"EACCES on creating that copy",
       [&](const LogRun& log) {
         const std::vector<Syscall> calls = log(exdev);
         std::optional<int> when;
         for (std::size_t i = 0; i < calls.size() && !when; ++i) {
           if (calls[i].name == "openat" && calls[i].line.find(kStagingPrefix) != std::string::npos) {
             when = Occurrence(calls, i);
           }
         }
         return Join(exdev, Inject("openat", "error=EACCES", when));
       },
       1, "Path/File access error" + kLocation + "0003:0001", false, true, nullptr, true},
  };
  RunFaultCases(cases);
}

// What the host answers while the new list is given the old one's owner,
// permission bits, ACL and attributes, and at every other step whose
// errno has a row of its own: each takes the number the error table gives
// it, and a copy of the attributes that fails, however it fails, is error
// 75 with the list as it was.
TEST_F(ReplaceFaults, EveryErrnoAtEveryStepTakesItsNumber) {
  const std::string access = "Path/File access error" + kLocation + "0003:0001";
  const std::string io = "Device I/O error" + kLocation;
  const std::string too_many = "Too many files" + kLocation;
  const std::vector<std::string> exdev = {"-e", "inject=rename:error=EXDEV:when=1"};
  auto first = [](const std::string& call, const std::string& error) {
    return [=](const LogRun& log) { return Inject(call, "error=" + error, FirstCall(log({}), call)); };
  };
  const FaultCase cases[] = {
      // The owner: the superuser's run gives the new list to the list's
      // owner, and a refusal is no reason to hand the list to root.
      {"fchown EIO", first("fchown", "EIO"), 1, access, false, true, ListOfAnotherOwner},
      {"fchown EPERM", first("fchown", "EPERM"), 1, access, false, true, ListOfAnotherOwner},
      {"fchown EROFS", first("fchown", "EROFS"), 1, access, false, true, ListOfAnotherOwner},
      {"fchown ESTALE", first("fchown", "ESTALE"), 1, access, false, true, ListOfAnotherOwner},
      {"fchown EIO on the copy beside a list on another file system",
       [&](const LogRun& log) { return Join(exdev, Inject("fchown", "error=EIO", FirstCall(log(exdev), "fchown"))); },
       1, access, false, true, ListOfAnotherOwner},
      // The permission bits.
      {"fchmod EIO", first("fchmod", "EIO"), 1, access, false, true},
      {"fchmod EPERM", first("fchmod", "EPERM"), 1, access, false, true},
      {"fchmod ENOSPC", first("fchmod", "ENOSPC"), 1, access, false, true},
      // The extended attributes and the ACL.
      {"fsetxattr EIO", first("fsetxattr", "EIO"), 1, access, false, true, ListWithAnAttribute},
      {"fsetxattr ENOSPC", first("fsetxattr", "ENOSPC"), 1, access, false, true, ListWithAnAttribute},
      {"fsetxattr EDQUOT", first("fsetxattr", "EDQUOT"), 1, access, false, true, ListWithAnAttribute},
      {"fsetxattr EPERM", first("fsetxattr", "EPERM"), 1, access, false, true, ListWithAnAttribute},
      {"fsetxattr EOPNOTSUPP", first("fsetxattr", "EOPNOTSUPP"), 1, access, false, true,
       ListWithAnAttribute},
      {"fgetxattr EIO", first("fgetxattr", "EIO"), 1, access, false, true, ListWithAnAttribute},
      {"flistxattr EIO", first("flistxattr", "EIO"), 1, access, false, true},
      {"fremovexattr EPERM on the ACL okfile.tmp inherited", first("fremovexattr", "EPERM"), 1,
       access, false, true, WorkWithADefaultAcl},
      // A file system without extended attributes: neither file has any,
      // and there is nothing to copy.
      {"flistxattr EOPNOTSUPP: nothing to copy",
       [](const LogRun&) { return std::vector<std::string>{"-e", "inject=flistxattr:error=EOPNOTSUPP"}; },
       0, "Done!", true, false},
      // Stale handles, at the creation of okfile.tmp and at the rename.
      {"ESTALE creating okfile.tmp",
       [](const LogRun& log) {
         return Inject("openat", "error=ESTALE", FirstCall(log({}), "openat", {"/okfile.tmp", "O_CREAT"}));
       },
       1, io + "0002:0002", false, false, nullptr, true},
      {"ESTALE on the rename", [](const LogRun&) { return Inject("rename", "error=ESTALE", 1); }, 1,
       io + "0003:0001", false, true},
      // A quota is a full disk, with the number a full disk has at that step.
      {"ENOSPC on the rename", [](const LogRun&) { return Inject("rename", "error=ENOSPC", 1); }, 1,
       too_many + "0003:0001", false, true},
      {"EDQUOT on the rename", [](const LogRun&) { return Inject("rename", "error=EDQUOT", 1); }, 1,
       too_many + "0003:0001", false, true},
      {"EDQUOT creating okfile.tmp",
       [](const LogRun& log) {
         return Inject("openat", "error=EDQUOT", FirstCall(log({}), "openat", {"/okfile.tmp", "O_CREAT"}));
       },
       1, too_many + "0002:0002", false, false, nullptr, true},
      {"EDQUOT at okfile.tmp's second write",
       [](const LogRun& log) { return Inject("write", "error=EDQUOT", WriteTo(log({}), "/okfile.tmp", 2)); },
       1, "Disk full" + kLocation + "0002:000E", false, false},
      // No descriptor left for the one held beside the list: the list
      // exists, and "File not found" would say it does not.
      {"EMFILE on the descriptor held beside the list",
       [](const LogRun& log) {
         return Inject("fcntl", "error=EMFILE", FirstCall(log({}), "fcntl", {"/okfile.txt>", "F_DUPFD_CLOEXEC"}));
       },
       1, too_many + "0002:0001", false, false},
      {"ENFILE opening the list",
       [](const LogRun& log) {
         return Inject("openat", "error=ENFILE", FirstCall(log({}), "openat", {"/okfile.txt\""}));
       },
       1, too_many + "0002:0001", false, false},
  };
  RunFaultCases(cases);
}

// A cost contract on the real disk: every file and directory a run syncs
// is synced once, okfile.tmp before the list's directory.
class ReplaceDiskCostContract : public ReplaceFaults {};

TEST_F(ReplaceDiskCostContract, EachFileAndDirectorySyncedOnce) {
  for (const bool far_list : {false, true}) {
    const Scene setup(far_list);
    if (!setup.available) continue;
    const std::string what = far_list ? "the list on another file system" : "the list beside okfile.tmp";
    std::vector<std::string> synced;
    for (const Syscall& call : setup.Logged({})) {
      if (call.name == "fsync" || call.name == "fdatasync") synced.push_back(call.fd_path);
    }
    EXPECT_EQ(StateOf(setup.list).bytes, setup.sample.cleaned) << what;
    // okfile.tmp, the list's directory; on another file system also the
    // copy beside the list and okfile.tmp's directory, after its removal.
    ASSERT_EQ(synced.size(), far_list ? 4u : 2u) << what;
    EXPECT_EQ(fs::path(synced.front()), setup.work / "okfile.tmp") << what;
    std::vector<std::string> sorted = synced;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << what << ": synced twice: " << *std::adjacent_find(sorted.begin(), sorted.end());
    EXPECT_EQ(fs::path(synced.back()), setup.work.path()) << what;
  }
}

// SIGKILL at each system call of a run in turn, from the first that looks
// for the list to the end (before it the list is not touched, and the
// loader's calls would only make the walk long): after every kill the list
// holds all of its old bytes or all of the new ones, and a run after it
// does the job.
void KillAtEveryCall(bool far_list) {
  const Scene first(far_list, 4);
  if (!first.available) GTEST_SKIP() << "/dev/shm is missing or on the same file system";
  const std::vector<Syscall> calls = first.Logged({});
  std::size_t from = 1;
  while (from < calls.size() && Upper(calls[from].line).find("OKFILE.TXT") == std::string::npos) {
    ++from;
  }
  ASSERT_LT(from + 20, calls.size()) << "the run made too few calls after it looked for the list";
  int killed = 0;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const Scene setup(far_list, 4);
    const std::string what = "kill at " + calls[i].name + " #" +
                             std::to_string(Occurrence(calls, i)) + ": " + calls[i].line;
    const ChildResult r = setup.Run({"-e", "inject=" + calls[i].name + ":signal=SIGKILL:when=" +
                                               std::to_string(Occurrence(calls, i))});
    killed += r.status == 128 + SIGKILL;
    const std::string bytes = ReadFileBytes(setup.list);
    EXPECT_TRUE(bytes == setup.sample.list || bytes == setup.sample.cleaned)
        << what << "\nthe list holds: " << bytes;
    EXPECT_TRUE(fs::is_regular_file(setup.list)) << what;

    const ChildResult again = Veskaro(setup.work.path(), setup.args, setup.env);
    EXPECT_EQ(again.status, 0) << what << "\n" << again.out << again.err;
    EXPECT_EQ(ReadFileBytes(setup.list), setup.sample.cleaned) << what;
    EXPECT_FALSE(fs::exists(setup.work / "okfile.tmp")) << what;
  }
  // Most calls come before the end; a walk that killed nothing tested
  // nothing.
  EXPECT_GT(killed, static_cast<int>(calls.size() - from) / 2);
}

TEST_F(ReplaceFaults, KilledAtEverySystemCall) { KillAtEveryCall(false); }

TEST_F(ReplaceFaults, KilledAtEverySystemCallWithTheListOnAnotherFileSystem) {
  KillAtEveryCall(true);
}

}  // namespace
}  // namespace veskaro
