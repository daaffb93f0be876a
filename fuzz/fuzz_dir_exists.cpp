// The directory probe over arbitrary paths on the in-memory DOS view: five
// drive letters (C: the host root, D: a directory of its own, E: a drive
// whose root has gone, F: no mapping at all, G: declared absent), current
// directories that are deep, long or hold bytes no DOS name can (a
// backslash, a colon, a trailing dot), and a directory the user may not
// search.
//
// Input: one byte that picks where the probes start, then probes until the
// input ends.
//   start   bits 0-1: C:'s current directory (the working directory);
//           bits 2-3: D:'s; bit 4: D: is the current drive
//   'k' p n b...  a path made of known parts, whose answer a model of the
//           tree knows: p picks the drive prefix (bits 0-2: none, C:, D:,
//           E:, F:, G:, then none and C: again) and (bit 3) whether the
//           path starts at the root; each b picks a name
//           (low four bits) and the separator before it (bit 4)
//   'm' b   an entry changes on the host: b picks which (bit 0) and what it
//           becomes (bits 1-2: a directory, the same in capitals, a file,
//           nothing)
//   'z'     the host's clock stops, or goes on again: changes then leave
//           the directories' times as they were (and a name that is not
//           there is not made, see Change)
//   n b...  otherwise: n raw bytes, any at all
//
// After every probe the current drive and every drive's current directory
// are as before, also when the probe ends in a device failure, which leaves
// the probed drive current when it could be selected. Only a drive not
// ready (E:, F:, any other letter without a mapping) and a permission
// refused on the way (below the directory that may not be searched) may
// stop a probe. The answer is -1 or 0, the same twice running and in upper
// case, the model's for a known path, as is the failure; the probe never
// writes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/probe/probe.h"
#include "support/memory_dos.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using fuzz::Input;
using fuzz::Shown;
using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::Places;
using testing::PlacesOf;

constexpr int kDriveC = 2;
constexpr int kDriveD = 3;
constexpr int kDriveE = 4;
constexpr int kDriveF = 5;
constexpr int kDriveG = 6;

const char* const kWeird = "/srv/fd/we\\ird:dir. ";
const char* const kStartsC[] = {"/srv/fd", "/srv/fd/we\\ird:dir. /Sub Dir", "/srv/fd/LongDirectoryName",
                                "/srv/fd/areas/nodes"};
const char* const kStartsD[] = {"", "FILES", "FILES\\NODES", "lower case"};

// The tree, as the model sees it: host path -> a directory (true) or
// anything else (false). "link" stands for its target. kLocked is a
// directory the user may read but not search.
const std::map<std::string, bool> kStartTree = {
    {"/srv", true},
    {"/srv/fd", true},
    {"/srv/fd/areas", true},
    {"/srv/fd/areas/nodes", true},
    {"/srv/fd/areas/News", true},
    {"/srv/fd/okfile.txt", false},
    {"/srv/fd/locked", true},
    {"/srv/fd/locked/nodes", true},
    {"/srv/fd/LongDirectoryName", true},
    {std::string(kWeird), true},
    {std::string(kWeird) + "/Sub Dir", true},
    {"/srv/files", true},
    {"/srv/files/utils", true},
    {"/d", true},
    {"/d/FILES", true},
    {"/d/FILES/NODES", true},
    {"/d/lower case", true},
};

const std::string kLocked = "/srv/fd/locked";

// The tree of the run in progress (the target runs one input at a time).
std::map<std::string, bool>& Tree() {
  static std::map<std::string, bool> tree;
  return tree;
}

// Entries that change while the probes go on (none is a current
// directory): a directory, the same in capitals, a file, or nothing.
struct Changing {
  const char* dir;
  const char* name;
  const char* upper;
};
constexpr Changing kChanging[] = {{"/srv/fd/areas", "News", "NEWS"}, {"/srv/files", "utils", "UTILS"}};

// While the clock stands still a name that was not there stays away: the
// view keeps what a directory held until its stamp moves, and a name that
// appears without moving it is the host's to tell (a coarse clock), not
// the view's to guess. Every other change is seen at once: a name the
// cache gives that the host refuses makes the view read the directory
// again.
void Change(MemoryDos& dos, const Changing& entry, int state, bool frozen) {
  const std::string named = std::string(entry.dir) + "/" + entry.name;
  const std::string capitals = std::string(entry.dir) + "/" + entry.upper;
  if (frozen && !dos.fs.Exists(named) && !dos.fs.Exists(capitals)) return;
  for (const char* name : {entry.name, entry.upper}) {
    const std::string path = std::string(entry.dir) + "/" + name;
    if (dos.fs.Exists(path)) dos.fs.Remove(path);
    Tree().erase(path);
  }
  const std::string path = std::string(entry.dir) + "/" + (state == 1 ? entry.upper : entry.name);
  switch (state) {
    case 0:
    case 1:
      dos.fs.AddDirectory(path);
      Tree()[path] = true;
      break;
    case 2:
      dos.fs.AddFile(path, "not a directory\n");
      Tree()[path] = false;
      break;
    default: break;
  }
}

void Build(MemoryDos& dos) {
  for (const auto& [path, directory] : Tree()) {
    if (path == "/srv/fd/okfile.txt") {
      dos.fs.AddFile(path, "C:\\SRV\\FILES\r\n");
    } else if (path == kLocked) {
      dos.fs.AddDirectory(path, 0600);   // no search permission
    } else {
      dos.fs.AddDirectory(path);
    }
  }
  dos.fs.AddSymlink("/srv/fd/link", "/srv/files");
  dos.fs.Remove("/gone");
}

std::string Upper(std::string text) {
  UpperCaseAscii(text);
  return text;
}

// The host entry of `dir` that `name` names, case-less; "" when none.
std::string Child(const std::string& dir, const std::string& name) {
  if (dir == "/srv/fd" && Upper(name) == "LINK") return "/srv/files";
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  for (const auto& [path, directory] : Tree()) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    if (rest.find('/') == std::string::npos && Upper(rest) == Upper(name)) return path;
  }
  return "";
}

bool IsDirectory(const std::string& path) {
  if (path == "/") return true;
  auto it = Tree().find(path);
  return it != Tree().end() && it->second;
}

struct Known {
  std::string path;                     // what the probe is given, without its zero byte
  std::optional<bool> exists;           // set when the probe answers
  std::optional<DeviceFailure> failure; // set when it stops the run instead
};

const char* const kNames[] = {"areas", "AREAS", "nodes", "News", "srv", "FD",   "files",    "utils",
                              "okfile.txt", "gone", "locked", "link", ".",  "..", "Sub Dir", "LONGDIRECTORYNAME"};

// `current` holds the host directory the model starts a relative name from,
// for each drive that has one; `drive` is the current drive.
Known KnownPath(Input& in, const std::map<int, std::string>& current, int current_drive) {
  const std::uint8_t p = in.Byte();
  const std::size_t count = in.Byte() % 8;
  constexpr const char* kPrefixes[] = {"", "C:", "D:", "E:", "F:", "G:", "", "C:"};
  const int prefix = (p & 0x07) == 6 ? 0 : (p & 0x07) == 7 ? 1 : p & 0x07;
  const bool rooted = (p & 0x08) != 0;
  Known known;
  known.path = kPrefixes[prefix];
  if (rooted) known.path += (p & 0x10) != 0 ? '/' : '\\';
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = in.Byte();
    if (i > 0) known.path += (b & 0x10) != 0 ? '/' : '\\';
    names.emplace_back(kNames[b & 0x0F]);
    known.path += names.back();
  }

  const int drive = prefix == 0 ? current_drive : prefix + 1;   // C: is 2
  if (drive == kDriveE) {
    // Its root has gone: if the change does not find that, the way back
    // to the root does.
    known.failure = DeviceFailure::kNotReady;
    return known;
  }
  if (names.empty() && !rooted) {
    known.exists = false;                              // nothing to change to
    return known;
  }
  if (drive == kDriveG) {
    known.exists = false;                              // declared absent
    return known;
  }
  if (drive == kDriveF) {
    known.failure = DeviceFailure::kNotReady;          // a letter without a mapping
    return known;
  }
  const std::string root = drive == kDriveD ? "/d" : "/";
  // "." and ".." are taken as text first, as the system does: "x\.." is
  // where it starts, whether x exists or not. A current directory gives
  // host names as they are; the names of the path are matched case-less.
  struct Element {
    std::string name;
    bool host;
  };
  std::vector<Element> elements;
  if (!rooted) {
    const std::string& dir = current.at(drive);
    const std::string below = dir.substr(root == "/" ? 0 : root.size());
    for (std::size_t i = 1; i <= below.size();) {
      std::size_t j = below.find('/', i);
      if (j == std::string::npos) j = below.size();
      if (j > i) elements.push_back({below.substr(i, j - i), true});
      i = j + 1;
    }
  }
  for (const std::string& name : names) {
    if (name == ".") continue;
    if (name == "..") {
      if (elements.empty()) {
        known.exists = false;   // above the root
        return known;
      }
      elements.pop_back();
      continue;
    }
    elements.push_back({name, false});
  }
  std::string at = root;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    const std::string child = e.host ? (at == "/" ? "/" : at + "/") + e.name : Child(at, e.name);
    if (child.empty() || !IsDirectory(child)) {
      known.exists = false;
      return known;
    }
    // Below a directory that may be read but not searched, a name its
    // listing lacks is plainly not there; of one it holds, the host cannot
    // say whether it is a directory.
    if (child == kLocked && i + 1 < elements.size()) {
      if (Child(kLocked, elements[i + 1].name).empty()) {
        known.exists = false;
      } else {
        known.failure = DeviceFailure::kAccessDenied;
      }
      return known;
    }
    at = child;
  }
  known.exists = true;
  return known;
}

std::string Describe(const Places& places) {
  std::string out = "drive " + std::to_string(places.drive);
  for (int d = 0; d < 26; ++d) {
    if (places.directories[d]) out += std::string(", ") + static_cast<char>('A' + d) + ":\\" + Shown(*places.directories[d]);
  }
  return out;
}

struct Answer {
  std::int16_t result = 0;
  std::optional<DeviceFailure> failure;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Answer ProbeOnce(Probe& probe, DosView& view, const std::string& path, const Places& before) {
  std::string argument = path;
  argument.push_back('\0');
  Answer answer;
  answer.result = 1;   // neither -1 nor 0: a probe that writes nothing shows
  try {
    probe.DirExists(argument, &answer.result);
  } catch (const DeviceFailureRaised& raised) {
    answer.failure = raised.failure;
  }
  const Places after = PlacesOf(view);
  const std::string what = Shown(path) + ": before " + Describe(before) + "; after " + Describe(after);
  if (answer.failure) {
    VESKARO_CHECK(*answer.failure == DeviceFailure::kNotReady ||
                      *answer.failure == DeviceFailure::kAccessDenied,
                  "a failure the tree cannot give, " + what);
    // The probed drive is current when it could be selected.
    Places expected = before;
    if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
      const int drive = (path[0] & 0x1F) - 1;
      if (before.directories[drive]) expected.drive = drive;
    }
    VESKARO_CHECK(after == expected, "a device failure moved a directory, " + what);
    view.SelectDrive(before.drive);
  } else {
    VESKARO_CHECK(answer.result == -1 || answer.result == 0, "answer " + std::to_string(answer.result) + " for " + what);
    VESKARO_CHECK(after == before, "not restored: " + what);
  }
  return answer;
}

int Fuzz(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t start = in.Byte();
  const std::string cwd = kStartsC[start & 0x03];
  Tree() = kStartTree;
  MemoryDos dos({{'D', "/d"}, {'E', "/gone"}, {'G', ""}}, cwd);
  Build(dos);
  DosView& view = *dos.view;
  const std::string d_start = kStartsD[(start >> 2) & 0x03];
  if (!d_start.empty()) VESKARO_CHECK(view.ChangeDirectory("D:\\" + d_start), "D: start " + d_start);
  if ((start & 0x10) != 0) view.SelectDrive(kDriveD);

  std::map<int, std::string> current_host = {{kDriveC, cwd}, {kDriveD, "/d"}};
  if (!d_start.empty()) current_host[kDriveD] = "/d/" + d_start;
  for (char& c : current_host[kDriveD]) {
    if (c == '\\') c = '/';
  }
  // Only the exact bytes the host gave out reach a directory whose name no
  // DOS name can spell; in upper case they name another path.
  const bool spellable = cwd.find('\\') == std::string::npos;

  Probe probe(view);
  const Places before = PlacesOf(view);
  dos.log.ClearCalls();
  bool frozen = false;
  while (!in.done()) {
    const std::uint8_t op = in.Byte();
    if (op == 'm') {
      const std::uint8_t b = in.Byte();
      Change(dos, kChanging[b & 0x01], (b >> 1) & 0x03, frozen);
      continue;
    }
    if (op == 'z') {
      frozen = !frozen;
      dos.fs.FreezeTimestamps(frozen);
      continue;
    }
    std::string path;
    Known known;
    if (op == 'k') {
      known = KnownPath(in, current_host, view.GetCurrentDrive());
      path = known.path;
    } else {
      path = std::string(in.Take(op));
    }
    const Answer first = ProbeOnce(probe, view, path, before);
    const std::string what = Shown(path) + " from " + Describe(before);
    if (op == 'k') {
      VESKARO_CHECK(first.failure == known.failure,
                    (first.failure ? "a failure" : "no failure") + std::string(" for ") + what);
      if (known.exists) {
        VESKARO_CHECK((first.result == -1) == *known.exists,
                      "answer " + std::to_string(first.result) + " for " + what);
      }
    }
    const Answer again = ProbeOnce(probe, view, path, before);
    VESKARO_CHECK(again.failure == first.failure && again.result == first.result,
                  "a second probe differs: " + what);
    if (spellable || op == 'k') {
      const Answer upper = ProbeOnce(probe, view, Upper(path), before);
      VESKARO_CHECK(upper.failure == first.failure && upper.result == first.result,
                    "upper case differs: " + what);
    }
  }
  for (const HostCall& call : dos.log.calls()) {
    using Op = HostOp;
    VESKARO_CHECK(call.op != Op::kOpen && call.op != Op::kWrite && call.op != Op::kRename &&
                      call.op != Op::kUnlink && call.op != Op::kMakeHardLink && call.op != Op::kTruncate,
                  "the probe touched a file: " + call.path);
  }
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
