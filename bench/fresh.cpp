// The freshness test: runs veskaro on a list while the tree under it
// changes at every probe, and compares each of its answers with a fresh
// look at the tree.
//
//   fresh --veskaro PATH [--deny PATH] [--lines N] [--seed N]
//         [--no-uring | --no-marks | --no-watches | --remote] [--keep] [--trace] [--check]
//
// It makes a tree of file areas in a temporary directory (drive D:, the
// working directory D:\AREAS) and a list of lines naming directories in it
// as a FrontDoor list does (mixed case, backslashes, some relative to
// D:\AREAS, some with a final backslash). veskaro runs on the list with
// --report, and with VESKARO_TEST_PROBE_GATE naming a socket this command
// listens on: every probe connects before it looks at the host, and waits
// until the connection is closed. At each probe this command makes one
// random change to the directory the coming line names or to one on its
// way: a directory made (also a twin that differs only in case), removed,
// renamed or moved, an ancestor renamed, a file made or removed where a
// directory is looked for, a permission changed, a case-changing rename,
// and, as root, a tmpfs mounted over a directory or unmounted. Then it
// works out the answer a fresh look gives (the directory found by its
// names without regard to case, as the program's rules have it, with the
// permissions of the user the program runs as), and lets the probe go on.
//
// A run that must stop (a directory on the way may not be searched: error
// 70; the drive's root gone with an ancestor renamed: error 71) is expected
// to stop at that line; the tree is then put right and the program is run
// again on the rest of the list. At the end the program's kept lines (the
// cleaned list) and its report (the dropped lines and why, the stop) are
// compared line by line with the fresh answers. It prints the changes made,
// the probes and the misses; exit status 0 with no miss, 1 with any, 2 when
// the test itself could not be run.
//
// Run as root, the program runs as the user nobody (65534), so that
// permissions matter to it; the fresh looks are taken with that user's
// file-system identity. --no-uring, --no-marks and --no-watches run the
// program under the launcher that refuses io_uring_setup (EPERM),
// fanotify_init (EPERM: every directory watched by inotify) or both
// fanotify_mark and inotify_add_watch (ENOSPC: no watch left); --remote
// puts the tree on an overlay mount (root only).
// --trace prints each probe's line, change and fresh answer; --check also
// runs a new veskaro on each line at its probe and counts where its answer
// differs from this command's fresh look, a check of the test itself.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr char kMountSource[] = "veskaro-fresh";

// ---- small host helpers ----------------------------------------------------

// The temporary directory, once made: a test that cannot go on unmounts
// what it mounted there.
std::string g_base;
std::vector<std::string> OurMounts(const std::string& under);
void Unmount(const std::string& path);

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "fresh: %s\n", why.c_str());
  if (!g_base.empty()) {
    for (const std::string& m : OurMounts(g_base)) Unmount(m);
    umount2((g_base + "/outer/drive").c_str(), MNT_DETACH);
    std::fprintf(stderr, "fresh: the tree is left in %s\n", g_base.c_str());
  }
  std::exit(2);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

struct Name {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The names in a directory; the errno when it cannot be read.
int List(const std::string& path, std::vector<Name>* names) {
  names->clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  while (dirent* e = readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names->push_back(Name{std::string(n), e->d_type});
  }
  closedir(dir);
  return 0;
}

// The name in `names` that a request for `key` (upper case) finds: the key
// itself, else the first in byte order whose upper case is the key.
const Name* Find(const std::vector<Name>& names, const std::string& key) {
  const Name* best = nullptr;
  for (const Name& n : names) {
    if (n.name == key) return &n;
    if (Upper(n.name) == key && (best == nullptr || n.name < best->name)) best = &n;
  }
  return best;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a file or a whole directory tree, giving each directory back its
// permissions first.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0755);
    std::vector<Name> names;
    List(path, &names);
    for (const Name& n : names) RemoveTree(Join(path, n.name));
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every directory under `path` (itself included) back to 0755.
void OpenTree(const std::string& path) {
  if (!IsDir(path)) return;
  chmod(path.c_str(), 0755);
  std::vector<Name> names;
  List(path, &names);
  for (const Name& n : names) {
    if (n.type == DT_DIR) OpenTree(Join(path, n.name));
  }
}

// The tmpfs mounts this test made that lie under `under`, deepest first.
std::vector<std::string> OurMounts(const std::string& under) {
  std::vector<std::string> found;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, devs, root, point;
    fields >> id >> parent >> devs >> root >> point;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    if (type == "tmpfs" && source == kMountSource &&
        (point == under || point.starts_with(under + "/"))) {
      found.push_back(point);
    }
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  return found;
}

void Unmount(const std::string& path) {
  if (umount2(path.c_str(), 0) != 0) umount2(path.c_str(), MNT_DETACH);
}

// ---- the answers -----------------------------------------------------------

enum class Answer { kKept, kNoSuch, kNotDir, kStop, kOther };

struct Outcome {
  Answer answer = Answer::kOther;
  int error = 0;        // the run's error number for kStop
  std::string other;    // the report's reason for kOther
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.answer == b.answer && a.error == b.error && a.other == b.other;
}

std::string Describe(const Outcome& o) {
  switch (o.answer) {
    case Answer::kKept: return "kept";
    case Answer::kNoSuch: return "dropped (no such directory)";
    case Answer::kNotDir: return "dropped (a file, not a directory)";
    case Answer::kStop: return "the run stopped with error " + std::to_string(o.error);
    case Answer::kOther: return "dropped (" + o.other + ")";
  }
  return "?";
}

// ---- the tree and the list -------------------------------------------------

const std::vector<std::string> kGroups = {"comms", "files", "nodes", "games", "docs",
                                          "util",  "music", "pics",  "text",  "misc"};
const std::vector<std::string> kAreas = {"area01", "area02", "area03", "area04",
                                         "area05", "area06", "area07", "area08"};
const std::vector<std::string> kSubs = {"new", "old", "upload", "1995"};

const std::vector<std::string>& Pool(std::size_t level) {
  return level == 0 ? kGroups : level == 1 ? kAreas : kSubs;
}

struct Line {
  std::string text;                  // as written in the list
  std::vector<std::string> names;    // below D:\AREAS, upper case
  bool from_root = false;            // written from the drive's root, not from AREAS
  std::string entry;                 // what veskaro keeps for it
};

enum Kind {
  kMkdir,
  kRmdir,
  kRename,
  kRenameAncestor,
  kCreateFile,
  kUnlink,
  kChmod,
  kCaseRename,
  kMount,
  kKinds
};

constexpr std::array<const char*, kKinds> kKindNames = {
    "mkdir", "rmdir", "rename", "rename of an ancestor", "file made",
    "unlink", "chmod", "case-changing rename", "tmpfs mount or unmount"};

class Test {
 public:
  Test(std::uint64_t seed, bool remote, bool trace, bool check)
      : rng_(seed), list_rng_(seed * 2 + 1), remote_(remote), trace_(trace), check_(check) {}

  void MakeTree();
  void MakeList(std::size_t lines);
  int Run(const std::string& veskaro, const std::vector<std::string>& launcher, bool keep);

 private:
  std::string Variant(const std::string& key);
  std::string Twin(const std::string& dir, const std::string& key);
  std::string FreshName(const std::string& dir, std::size_t level);
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // The way of a line as this command sees it: the host path of each of
  // its names that is there, up to the first that is missing or no
  // directory.
  struct Step {
    std::string path;
    bool dir = false;
  };
  std::vector<Step> Way(const Line& line);
  bool Change(Kind kind, const Line& line, const std::vector<Step>& way);
  void ChangeOnce(const Line& line);
  Outcome Fresh(const Line& line);
  int Searchable(const std::string& path);
  void PutRight();
  std::vector<std::string> DirsAtLevel(std::size_t level);

  // The changes and the list draw from engines of their own, so that a
  // shorter run with the same seed makes the same first lines and changes.
  std::mt19937_64 rng_;
  std::mt19937_64 list_rng_;
  bool remote_;
  bool trace_;
  bool check_;
  std::size_t disagreements_ = 0;
  Outcome Rerun(const std::string& veskaro, const Line& line);
  bool root_user_ = geteuid() == 0;
  uid_t run_uid_ = root_user_ ? kNobody : geteuid();
  gid_t run_gid_ = root_user_ ? kNogroup : getegid();
  std::string base_, outer_, drive_, areas_, state_, lower_;
  bool outer_moved_ = false;
  std::vector<Line> lines_;
  std::array<std::size_t, kKinds> made_{};
  std::array<std::size_t, kKinds> misses_by_kind_{};
  std::vector<int> change_of_line_;
  std::size_t probes_ = 0;
  std::size_t given_back_ = 0;
  static constexpr std::size_t kRestrictedProbes = 8;
  std::deque<std::pair<std::size_t, int>> restricted_;   // (probe, O_PATH handle)
  std::vector<std::string> change_text_;
};

std::string Test::Variant(const std::string& key) {
  std::string out = key;
  const double style = std::uniform_real_distribution<double>(0, 1)(rng_);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (c < 'A' || c > 'Z') continue;
    const bool lower = style < 0.4 ? true : style < 0.55 ? false : style < 0.7 ? i > 0 : Chance(0.5);
    if (lower) c = static_cast<char>(c + 32);
  }
  return out;
}

// A name with `key` that no entry of `dir` has byte for byte; empty when
// no such spelling turned up.
std::string Test::Twin(const std::string& dir, const std::string& key) {
  std::vector<Name> names;
  List(dir, &names);
  for (int tries = 0; tries < 16; ++tries) {
    std::string v = Variant(key);
    if (std::none_of(names.begin(), names.end(), [&](const Name& n) { return n.name == v; })) return v;
  }
  return {};
}

// A name of the level's pool that `dir` lacks (without regard to case),
// in some case; else one no line names.
std::string Test::FreshName(const std::string& dir, std::size_t level) {
  std::vector<Name> names;
  List(dir, &names);
  const std::vector<std::string>& pool = Pool(level);
  std::vector<std::string> free;
  for (const std::string& p : pool) {
    if (Find(names, Upper(p)) == nullptr) free.push_back(p);
  }
  if (!free.empty()) return Variant(Upper(free[Pick(free.size())]));
  return "x" + std::to_string(std::uniform_int_distribution<int>(10000, 99999)(rng_));
}

void Test::MakeTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vfXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a temporary directory: " + std::string(std::strerror(errno)));
  base_ = pattern;
  g_base = base_;
  chmod(base_.c_str(), 0755);
  // The drive's root lies below a directory of its own, so that an
  // ancestor of the root can be renamed.
  outer_ = base_ + "/outer";
  drive_ = outer_ + "/drive";
  state_ = base_ + "/state";
  mkdir(outer_.c_str(), 0755);
  mkdir(drive_.c_str(), 0755);
  mkdir(state_.c_str(), 0755);
  std::string top = drive_;
  if (remote_) {
    lower_ = base_ + "/lower";
    mkdir(lower_.c_str(), 0755);
    mkdir((base_ + "/upper").c_str(), 0755);
    mkdir((base_ + "/work").c_str(), 0755);
    top = lower_;
  }
  const std::string areas = top + "/areas";
  mkdir(areas.c_str(), 0755);
  for (std::size_t g = 0; g < 7; ++g) {
    const std::string group = Join(areas, kGroups[g]);
    mkdir(group.c_str(), 0755);
    for (std::size_t a = 0; a < 5; ++a) {
      const std::string area = Join(group, kAreas[a]);
      mkdir(area.c_str(), 0755);
      if (std::FILE* f = std::fopen(Join(area, "files.bbs").c_str(), "wb")) std::fclose(f);
      for (const std::string& s : kSubs) {
        if (Chance(0.35)) mkdir(Join(area, s).c_str(), 0755);
      }
    }
  }
  if (chown(areas.c_str(), run_uid_, run_gid_) != 0 && root_user_) Die("cannot give D:\\AREAS to the program's user");
  if (chown(state_.c_str(), run_uid_, run_gid_) != 0 && root_user_) Die("cannot give the state directory to the program's user");
  if (remote_) {
    const std::string options = "lowerdir=" + lower_ + ",upperdir=" + base_ + "/upper,workdir=" + base_ + "/work";
    if (mount("overlay", drive_.c_str(), "overlay", 0, options.c_str()) != 0) {
      Die("cannot mount an overlay on " + drive_ + ": " + std::strerror(errno));
    }
  }
  areas_ = drive_ + "/areas";
}

void Test::MakeList(std::size_t count) {
  std::swap(rng_, list_rng_);
  for (std::size_t i = 0; i < count; ++i) {
    Line line;
    line.names.push_back(Upper(kGroups[Pick(kGroups.size())]));
    line.names.push_back(Upper(kAreas[Pick(kAreas.size())]));
    if (Chance(0.3)) line.names.push_back(Upper(kSubs[Pick(kSubs.size())]));
    std::string text;
    line.from_root = !Chance(0.2);
    if (line.from_root) text = std::string(Chance(0.5) ? "D" : "d") + ":\\" + Variant("AREAS") + "\\";
    for (std::size_t n = 0; n < line.names.size(); ++n) {
      if (n > 0) text += '\\';
      text += Variant(line.names[n]);
    }
    if (Chance(0.1)) text += '\\';
    line.text = text;
    line.entry = Upper(text);
    if (line.entry.back() != '\\') line.entry += '\\';
    lines_.push_back(std::move(line));
  }
  std::swap(rng_, list_rng_);
}

std::vector<Test::Step> Test::Way(const Line& line) {
  std::vector<Step> way;
  std::string dir = areas_;
  std::vector<Name> names;
  for (const std::string& key : line.names) {
    if (List(dir, &names) != 0) break;
    const Name* found = Find(names, key);
    if (found == nullptr) break;
    Step step{Join(dir, found->name), false};
    step.dir = IsDir(step.path);
    way.push_back(step);
    if (!step.dir) break;
    dir = step.path;
  }
  return way;
}

// Existing directories of one level (0: groups), for moves between them.
std::vector<std::string> Test::DirsAtLevel(std::size_t level) {
  std::vector<std::string> at = {areas_};
  std::vector<Name> names;
  for (std::size_t l = 0; l <= level; ++l) {
    std::vector<std::string> next;
    for (const std::string& d : at) {
      if (List(d, &names) != 0) continue;
      for (const Name& n : names) {
        const std::string p = Join(d, n.name);
        if (IsDir(p)) next.push_back(p);
      }
    }
    at = std::move(next);
  }
  return at;
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool Test::Change(Kind kind, const Line& line, const std::vector<Step>& way) {
  const std::size_t levels = line.names.size();
  const bool whole = way.size() == levels;
  auto dir_of = [&](std::size_t level) { return level == 0 ? areas_ : way[level - 1].path; };
  std::vector<std::size_t> dirs;   // levels on the way that are directories
  for (std::size_t l = 0; l < way.size(); ++l) {
    if (way[l].dir) dirs.push_back(l);
  }
  auto pick_dir = [&](double deepest) {
    return Chance(deepest) ? dirs.back() : dirs[Pick(dirs.size())];
  };
  std::string& text = change_text_.back();
  switch (kind) {
    case kMkdir: {
      if (!whole && (way.empty() || way.back().dir)) {
        // The names that are missing, made.
        std::string dir = dir_of(way.size());
        for (std::size_t l = way.size(); l < levels; ++l) {
          dir = Join(dir, Variant(line.names[l]));
          if (mkdir(dir.c_str(), 0755) != 0) return l > way.size();
          text = "mkdir " + dir;
        }
        return true;
      }
      if (way.empty()) return false;
      // A twin of a name on the way, differing only in case.
      const std::size_t l = Pick(way.size());
      const std::string twin = Twin(dir_of(l), line.names[l]);
      if (twin.empty()) return false;
      const std::string path = Join(dir_of(l), twin);
      text = "mkdir (case twin) " + path;
      return mkdir(path.c_str(), 0755) == 0;
    }
    case kRmdir: {
      if (dirs.empty()) return false;
      const std::string path = way[pick_dir(0.6)].path;
      if (!OurMounts(path).empty()) return false;
      text = "rm -r " + path;
      RemoveTree(path);
      return true;
    }
    case kRename: {
      const std::size_t last = levels - 1;
      if (whole && way[last].dir) {
        std::string to_dir = Parent(way[last].path);
        if (last > 0 && Chance(0.4)) {
          std::vector<std::string> others = DirsAtLevel(last - 1);
          if (!others.empty()) to_dir = others[Pick(others.size())];
        }
        const std::string to = Join(to_dir, FreshName(to_dir, last));
        text = "mv " + way[last].path + " " + to;
        return rename(way[last].path.c_str(), to.c_str()) == 0;
      }
      if (way.size() != last || (!way.empty() && !way.back().dir)) return false;
      // Another directory of the level moved in under the name looked for.
      std::vector<std::string> others = DirsAtLevel(last);
      if (others.empty()) return false;
      const std::string from = others[Pick(others.size())];
      const std::string to = Join(dir_of(last), Variant(line.names[last]));
      if (to.starts_with(from + "/")) return false;
      text = "mv " + from + " " + to;
      return rename(from.c_str(), to.c_str()) == 0;
    }
    case kRenameAncestor: {
      if (!outer_moved_ && Chance(0.005)) {
        // An ancestor of the drive's root: the drive is gone.
        text = "mv " + outer_ + " " + outer_ + ".away";
        if (rename(outer_.c_str(), (outer_ + ".away").c_str()) != 0) return false;
        outer_moved_ = true;
        return true;
      }
      const std::size_t top = levels - 1;   // ancestors: levels below the last
      std::vector<std::size_t> ancestors;
      for (std::size_t l : dirs) {
        if (l < top) ancestors.push_back(l);
      }
      if (!ancestors.empty() && Chance(0.7)) {
        const std::size_t l = ancestors[Pick(ancestors.size())];
        const std::string to = Join(dir_of(l), FreshName(dir_of(l), l));
        text = "mv " + way[l].path + " " + to;
        return rename(way[l].path.c_str(), to.c_str()) == 0;
      }
      // An ancestor that is missing, made by moving another one in.
      if (way.size() >= top || (!way.empty() && !way.back().dir)) return false;
      const std::size_t l = way.size();
      std::vector<std::string> others = DirsAtLevel(l);
      if (others.empty()) return false;
      const std::string from = others[Pick(others.size())];
      const std::string to = Join(dir_of(l), Variant(line.names[l]));
      if (to.starts_with(from + "/")) return false;
      text = "mv " + from + " " + to;
      return rename(from.c_str(), to.c_str()) == 0;
    }
    case kCreateFile: {
      std::string path;
      if (!whole && (way.empty() || way.back().dir)) {
        path = Join(dir_of(way.size()), Variant(line.names[way.size()]));
      } else if (!way.empty()) {
        const std::size_t l = Pick(way.size());
        const std::string twin = Twin(dir_of(l), line.names[l]);
        if (twin.empty()) return false;
        path = Join(dir_of(l), twin);
      } else {
        return false;
      }
      text = "touch " + path;
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      close(fd);
      return true;
    }
    case kUnlink: {
      if (!way.empty() && !way.back().dir) {
        text = "rm " + way.back().path;
        return unlink(way.back().path.c_str()) == 0;
      }
      // A file beside the names looked for.
      std::vector<std::string> files;
      std::vector<Name> names;
      for (std::size_t l = 0; l <= way.size() && l < levels; ++l) {
        const std::string dir = dir_of(l);
        if (List(dir, &names) != 0) continue;
        for (const Name& n : names) {
          // The list and okfile.tmp in D:\AREAS are the run's own.
          if (n.type == DT_REG && !(l == 0 && Upper(n.name).starts_with("OKFILE."))) {
            files.push_back(Join(dir, n.name));
          }
        }
      }
      if (files.empty()) return false;
      const std::string path = files[Pick(files.size())];
      text = "rm " + path;
      return unlink(path.c_str()) == 0;
    }
    case kChmod: {
      if (dirs.empty()) return false;
      // A directory on the way whose permissions were changed before is
      // given them back half the time.
      std::vector<std::size_t> changed;
      for (std::size_t l : dirs) {
        struct stat st;
        if (stat(way[l].path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0755) changed.push_back(l);
      }
      if (!changed.empty() && Chance(0.5)) {
        const std::string& path = way[changed[Pick(changed.size())]].path;
        text = "chmod 755 " + path;
        return chmod(path.c_str(), 0755) == 0;
      }
      // The same bits for owner, group and others, so that the program's
      // user meets them whoever owns the directory. Taken away from a
      // directory on the way to the one looked for, they stop the run (a
      // fresh look stops there too), and the rest of the list runs again
      // with the tree put right: that is made rare, so that most runs go on
      // for long.
      static constexpr mode_t kModes[] = {0000, 0111, 0444, 0555, 0777};
      static constexpr mode_t kHarmless[] = {0555, 0777};
      const bool target = whole && way.back().dir;
      const bool may_stop = Chance(0.1);
      mode_t mode = kModes[Pick(std::size(kModes))];
      std::string path = way[dirs[Pick(dirs.size())]].path;
      if (target && !may_stop) {
        path = way.back().path;
      } else if (!may_stop) {
        mode = kHarmless[Pick(std::size(kHarmless))];
      }
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode));
      text = std::string("chmod ") + octal + " " + path;
      if (chmod(path.c_str(), mode) != 0) return false;
      // Held by a handle of its own, so that it can be given its
      // permissions back later wherever it has been moved to.
      const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) restricted_.push_back({probes_, fd});
      return true;
    }
    case kCaseRename: {
      if (way.empty()) return false;
      const std::size_t l = Pick(way.size());
      const std::string twin = Twin(dir_of(l), line.names[l]);
      if (twin.empty()) return false;
      const std::string to = Join(dir_of(l), twin);
      text = "mv " + way[l].path + " " + to;
      return rename(way[l].path.c_str(), to.c_str()) == 0;
    }
    case kMount: {
      if (!root_user_) return false;
      std::vector<std::string> mounts = OurMounts(areas_);
      if (!mounts.empty() && (mounts.size() >= 6 || Chance(0.5))) {
        std::string path = mounts[Pick(mounts.size())];
        for (const Step& s : way) {
          if (std::find(mounts.begin(), mounts.end(), s.path) != mounts.end() && Chance(0.7)) path = s.path;
        }
        // Whatever is mounted below it goes first.
        for (const std::string& m : OurMounts(path)) {
          if (m != path) Unmount(m);
        }
        text = "umount " + path;
        Unmount(path);
        return true;
      }
      if (dirs.empty()) return false;
      const std::size_t l = pick_dir(0.5);
      const std::string& path = way[l].path;
      text = "mount -t tmpfs " + path;
      if (mount(kMountSource, path.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0) return false;
      // Half the time the mounted directory holds the next name looked for.
      if (l + 1 < levels && Chance(0.5)) mkdir(Join(path, Variant(line.names[l + 1])).c_str(), 0755);
      return true;
    }
    case kKinds: break;
  }
  return false;
}

void Test::ChangeOnce(const Line& line) {
  change_text_.emplace_back();
  change_of_line_.push_back(-1);
  ++probes_;
  // A directory whose permissions were taken away is given them back
  // after a few probes, so that most runs go on for long.
  while (!restricted_.empty() && restricted_.front().first + kRestrictedProbes <= probes_) {
    const std::string handle = "/proc/self/fd/" + std::to_string(restricted_.front().second);
    if (chmod(handle.c_str(), 0755) == 0) ++given_back_;
    close(restricted_.front().second);
    restricted_.pop_front();
  }
  if (outer_moved_) return;   // the drive is gone until the run is put right
  const std::vector<Step> way = Way(line);
  std::array<int, kKinds> order;
  for (int k = 0; k < kKinds; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), rng_);
  for (int k : order) {
    if (Change(static_cast<Kind>(k), line, way)) {
      ++made_[k];
      change_of_line_.back() = k;
      return;
    }
  }
}

// CanSearch as the program asks it, with what the program's rules make of
// a refusal: a directory that may not be searched is there; EACCES only
// for one on the way to it.
int Test::Searchable(const std::string& path) {
  const std::string probe = path + "/.";
  if (faccessat(AT_FDCWD, probe.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  const int err = errno;
  if (err != EACCES && err != EPERM) return err;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The answer a fresh look gives: the path as veskaro spells it first (the
// line upper-cased; a line relative to AREAS below the working directory's
// own host name), then each name found in its directory's listing without
// regard to case.
Outcome Test::Fresh(const Line& line) {
  struct stat st;
  if (stat(drive_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {Answer::kStop, 71, {}};
  auto absence = [](int err) -> Outcome {
    if (err == ENOENT) return {Answer::kNoSuch, 0, {}};
    if (err == ENOTDIR) return {Answer::kNotDir, 0, {}};
    if (err == EACCES || err == EPERM) return {Answer::kStop, 70, {}};
    return {Answer::kStop, 57, {}};
  };
  std::vector<std::string> keys = line.names;
  if (line.from_root) keys.insert(keys.begin(), "AREAS");
  const std::string& from = line.from_root ? drive_ : areas_;
  std::string exact = from;
  for (const std::string& n : keys) exact = Join(exact, n);
  int err = Searchable(exact);
  if (err == 0) return {Answer::kKept, 0, {}};
  if (err != ENOENT && err != ENOTDIR && err != EACCES && err != EPERM) return absence(err);
  std::string dir = from;
  std::vector<Name> names;
  for (const std::string& key : keys) {
    if ((err = List(dir, &names)) != 0) return absence(err);
    const Name* found = Find(names, key);
    if (found == nullptr) return {Answer::kNoSuch, 0, {}};
    dir = Join(dir, found->name);
  }
  err = Searchable(dir);
  return err == 0 ? Outcome{Answer::kKept, 0, {}} : absence(err);
}

// After a run that stopped: the drive back in its place, and every
// directory searchable again, so that the rest of the list can run.
void Test::PutRight() {
  if (outer_moved_) {
    if (rename((outer_ + ".away").c_str(), outer_.c_str()) != 0) Die("cannot put the drive back");
    outer_moved_ = false;
  }
  OpenTree(areas_);
}

// ---- running the program ---------------------------------------------------

struct Report {
  std::map<std::size_t, std::string> dropped;   // line number in the run -> reason
  std::size_t read = 0;
  int stopped = 0;   // the error number, 0 when it did not stop on one
  bool counts = false;
};

Report ReadReport(const std::string& path) {
  Report r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The list's name, which may begin with a drive, ends at the next colon.
    const std::size_t colon = line.find(':', line.size() > 1 && line[1] == ':' ? 2 : 0);
    if (colon == std::string::npos || colon + 1 >= line.size()) continue;
    if (line[colon + 1] >= '0' && line[colon + 1] <= '9') {
      const std::size_t number = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
      const std::size_t why = line.rfind(": ");
      r.dropped[number] = line.substr(why + 2);
    } else if (line.compare(colon, 2, ": ") == 0) {
      r.counts = true;
      r.read = std::strtoul(line.c_str() + colon + 2, nullptr, 10);
      const std::size_t stop = line.find("stopped by error ");
      if (stop != std::string::npos) r.stopped = std::atoi(line.c_str() + stop + 17);
    }
  }
  return r;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

int Test::Run(const std::string& veskaro, const std::vector<std::string>& launcher, bool keep) {
  const std::string gate = state_ + "/gate.sock";
  const std::string report_path = state_ + "/report.txt";
  const std::string list = areas_ + "/okfile.txt";
  const std::string spare = areas_ + "/okfile.tmp";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (gate.size() >= sizeof address.sun_path) Die("socket path too long: " + gate);
  std::memcpy(address.sun_path, gate.data(), gate.size());
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    Die("cannot listen on " + gate + ": " + std::strerror(errno));
  }
  chmod(gate.c_str(), 0777);

  std::vector<Outcome> expected(lines_.size());
  std::vector<Outcome> got(lines_.size());
  std::size_t start = 0;
  std::size_t runs = 0;
  std::size_t probes = 0;
  std::size_t list_mismatches = 0;
  std::map<int, std::size_t> stops;
  while (start < lines_.size()) {
    ++runs;
    {
      std::ofstream out(list, std::ios::binary | std::ios::trunc);
      for (std::size_t i = start; i < lines_.size(); ++i) out << lines_[i].text << "\r\n";
    }
    if (chown(list.c_str(), run_uid_, run_gid_) != 0 && root_user_) Die("cannot give the list to the program's user");
    unlink(spare.c_str());
    unlink(report_path.c_str());

    const pid_t child = fork();
    if (child < 0) Die("fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      const int err = open((state_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      if (root_user_ && (setgroups(0, nullptr) != 0 || setgid(run_gid_) != 0 || setuid(run_uid_) != 0)) _exit(126);
      if (chdir(areas_.c_str()) != 0) _exit(126);
      for (char** e = environ; *e != nullptr;) {
        if (std::strncmp(*e, "VESKARO_", 8) == 0) {
          const std::string name(*e, std::strchr(*e, '=') - *e);
          unsetenv(name.c_str());
        } else {
          ++e;
        }
      }
      setenv("VESKARO_DRIVE_D", drive_.c_str(), 1);
      setenv("VESKARO_TEST_PROBE_GATE", gate.c_str(), 1);
      // The notices made as the program makes them: once the list (or the
      // rest of it, in a run after a stop) is long enough.
      setenv("VESKARO_TEST_NOTICES_FROM", "program", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<std::string> args = launcher;
      args.push_back(veskaro);
      args.push_back("--report=" + report_path);
      args.push_back("okfile.txt");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) Die("pidfd_open: " + std::string(std::strerror(errno)));
    std::size_t accepted = 0;
    while (true) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
      const int ready = poll(fds, 2, 60000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        kill(child, SIGKILL);
        Die("veskaro neither probed nor ended within a minute");
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const int held = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (held < 0) continue;
        const std::size_t at = start + accepted;
        if (at >= lines_.size()) Die("veskaro probed more often than the list has lines");
        ++accepted;
        ++probes;
        // The tester's own changes and looks use its full rights; the
        // fresh look, the program's user's.
        ChangeOnce(lines_[at]);
        if (root_user_) {
          setfsgid(run_gid_);
          setfsuid(run_uid_);
        }
        expected[at] = Fresh(lines_[at]);
        if (root_user_) {
          setfsuid(0);
          setfsgid(0);
        }
        if (check_ && !outer_moved_) {
          const Outcome again = Rerun(veskaro, lines_[at]);
          if (!(again == expected[at]) && ++disagreements_ <= 10) {
            std::printf("line %zu %s: this command's fresh look: %s; a new veskaro: %s\n", at + 1,
                        lines_[at].text.c_str(), Describe(expected[at]).c_str(), Describe(again).c_str());
          }
        }
        if (trace_) {
          std::printf("probe %zu: %s; %s; a fresh look: %s\n", at + 1, lines_[at].text.c_str(),
                      change_text_.back().empty() ? "no change" : change_text_.back().c_str(),
                      Describe(expected[at]).c_str());
          std::fflush(stdout);
        }
        close(held);
        continue;
      }
      if ((fds[1].revents & POLLIN) != 0) break;
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(pidfd);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Report report = ReadReport(report_path);
    if (!report.counts || (code != 0 && code != 1)) {
      std::ifstream err(state_ + "/stderr.txt");
      std::stringstream text;
      text << err.rdbuf();
      Die("veskaro ended with status " + std::to_string(code) + " and no report: " + text.str());
    }
    if (report.read != accepted) {
      Die("veskaro read " + std::to_string(report.read) + " lines and probed " + std::to_string(accepted) +
          " times: the gate is out of step");
    }
    // What the program answered for each line it read.
    std::vector<std::string> kept;
    for (std::size_t n = 1; n <= report.read; ++n) {
      Outcome& o = got[start + n - 1];
      const bool last = n == report.read;
      if (last && code == 1 && report.stopped != 0) {
        o = {Answer::kStop, report.stopped, {}};
      } else if (auto it = report.dropped.find(n); it != report.dropped.end()) {
        if (it->second == "no such directory") {
          o = {Answer::kNoSuch, 0, {}};
        } else if (it->second == "a file, not a directory") {
          o = {Answer::kNotDir, 0, {}};
        } else {
          o = {Answer::kOther, 0, it->second};
        }
      } else {
        o = {Answer::kKept, 0, {}};
        kept.push_back(lines_[start + n - 1].entry);
      }
    }
    // After a stop the cleaned lines are in okfile.tmp, which is reached
    // again once the drive is back in its place.
    if (code != 0) PutRight();
    if (ReadLines(code == 0 ? list : spare) != kept) ++list_mismatches;
    if (code == 0) {
      if (start + report.read != lines_.size()) Die("veskaro ended normally before the end of the list");
      break;
    }
    ++stops[report.stopped];
    start += report.read;
  }
  close(listener);

  std::size_t misses = 0;
  std::size_t kept_or_dropped = 0;   // the line kept where it should go, or the reverse
  std::size_t stop_misses = 0;       // a stop where none should be, or none where one should
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (expected[i] == got[i]) continue;
    ++misses;
    if ((expected[i].answer == Answer::kStop) != (got[i].answer == Answer::kStop) ||
        expected[i].answer == Answer::kStop) {
      ++stop_misses;
    } else if ((expected[i].answer == Answer::kKept) != (got[i].answer == Answer::kKept)) {
      ++kept_or_dropped;
    }
    if (change_of_line_[i] >= 0) ++misses_by_kind_[change_of_line_[i]];
    if (shown.size() < 10) {
      shown.push_back("  line " + std::to_string(i + 1) + " " + lines_[i].text + ": a fresh look: " +
                      Describe(expected[i]) + "; veskaro: " + Describe(got[i]) + "; the change before it: " +
                      (change_text_[i].empty() ? "none" : change_text_[i]));
    }
  }
  std::size_t changes = 0;
  for (std::size_t n : made_) changes += n;
  std::printf("changes made: %zu\n", changes);
  for (int k = 0; k < kKinds; ++k) {
    if (made_[k] == 0 && !(k == kMount && root_user_)) continue;
    std::printf("  %-24s %8zu  misses after it: %zu\n", kKindNames[k], made_[k], misses_by_kind_[k]);
  }
  std::printf("  and, beside them, a directory's permissions given back %zu times, %zu probes after they\n"
              "  were taken\n", given_back_, kRestrictedProbes);
  std::printf("probes: %zu in %zu runs of veskaro", probes, runs);
  if (!stops.empty()) {
    std::printf(" (stopped:");
    for (const auto& [error, n] : stops) std::printf(" error %d %zu times", error, n);
    std::printf(")");
  }
  std::printf("\ncleaned lists unlike the kept lines: %zu\n", list_mismatches);
  if (check_) std::printf("fresh looks unlike a new veskaro's: %zu\n", disagreements_);
  std::printf("misses: %zu (kept where a fresh look drops, or the reverse: %zu; a stop missed or made: %zu;"
              " only the reason for dropping: %zu)\n",
              misses, kept_or_dropped, stop_misses, misses - kept_or_dropped - stop_misses);
  for (const std::string& s : shown) std::printf("%s\n", s.c_str());

  for (const std::string& m : OurMounts(base_)) Unmount(m);
  if (remote_) umount2(drive_.c_str(), MNT_DETACH);
  if (keep) {
    std::printf("kept: %s\n", base_.c_str());
  } else {
    RemoveTree(base_);
  }
  return misses == 0 && list_mismatches == 0 ? 0 : 1;
}

// The answer of a new veskaro, started now, for one line: a dry run with
// a report, as the program's user, in the same working directory. It
// checks this command's own fresh look (--check); not while the drive's
// root is away, since the new program could not start in it.
Outcome Test::Rerun(const std::string& veskaro, const Line& line) {
  const std::string list = state_ + "/one.txt";
  const std::string report = state_ + "/one-report.txt";
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << line.text << "\r\n";
  }
  unlink(report.c_str());
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (root_user_ && (setgroups(0, nullptr) != 0 || setgid(run_gid_) != 0 || setuid(run_uid_) != 0)) _exit(126);
    if (chdir(areas_.c_str()) != 0) _exit(126);
    unsetenv("VESKARO_TEST_PROBE_GATE");
    setenv("VESKARO_DRIVE_D", drive_.c_str(), 1);
    const std::string name = "C:" + list;
    execl(veskaro.c_str(), veskaro.c_str(), "--dry-run", ("--report=" + report).c_str(), name.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const Report r = ReadReport(report);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && r.stopped != 0) return {Answer::kStop, r.stopped, {}};
  if (auto it = r.dropped.find(1); it != r.dropped.end()) {
    if (it->second == "no such directory") return {Answer::kNoSuch, 0, {}};
    if (it->second == "a file, not a directory") return {Answer::kNotDir, 0, {}};
    return {Answer::kOther, 0, it->second};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {Answer::kOther, 0, "exit " + std::to_string(status)};
  return {Answer::kKept, 0, {}};
}

int Usage() {
  std::fprintf(stderr,
               "usage: fresh --veskaro PATH [--deny PATH] [--lines N] [--seed N]\n"
               "             [--no-uring | --no-marks | --no-watches | --remote] [--keep] [--trace] [--check]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string veskaro;
  std::string deny;
  std::size_t lines = 100000;
  std::uint64_t seed = 16;
  std::string mode = "default";
  bool keep = false;
  bool trace = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--veskaro" && has_value) {
      veskaro = argv[++i];
    } else if (arg == "--deny" && has_value) {
      deny = argv[++i];
    } else if (arg == "--lines" && has_value) {
      lines = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && has_value) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--no-uring" || arg == "--no-marks" || arg == "--no-watches" || arg == "--remote") {
      if (mode != "default") return Usage();
      mode = arg.substr(2);
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--check") {
      check = true;
    } else {
      return Usage();
    }
  }
  if (veskaro.empty() || lines == 0) return Usage();
  if (veskaro[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) Die("cannot tell the working directory");
    veskaro = std::string(cwd) + "/" + veskaro;
  }
  if (mode == "remote" && geteuid() != 0) {
    std::fprintf(stderr, "fresh: --remote mounts an overlay for the tree and needs root; run it as root\n");
    return 2;
  }
  std::vector<std::string> launcher;
  if (mode == "no-uring" || mode == "no-marks" || mode == "no-watches") {
    if (deny.empty()) Die("--" + mode + " needs --deny PATH (the deny_syscalls launcher)");
    launcher = {deny};
    if (mode == "no-uring") launcher.emplace_back("io_uring_setup=EPERM");
    if (mode == "no-marks") launcher.emplace_back("fanotify_init=EPERM");
    if (mode == "no-watches") {
      launcher.emplace_back("fanotify_mark=ENOSPC");
      launcher.emplace_back("inotify_add_watch=ENOSPC");
    }
    launcher.emplace_back("--");
  }
  if (geteuid() == 0) setgroups(0, nullptr);
  Test test(seed, mode == "remote", trace, check);
  test.MakeTree();
  test.MakeList(lines);
  std::printf("fresh: veskaro on %zu lines, %s mode, the program as uid %d, seed %llu\n", lines, mode.c_str(),
              geteuid() == 0 ? static_cast<int>(kNobody) : static_cast<int>(geteuid()),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return test.Run(veskaro, launcher, keep);
}
