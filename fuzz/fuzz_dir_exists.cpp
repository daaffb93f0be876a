// The directory probe over arbitrary paths on the in-memory DOS view: four
// drives (C: the host root, D: a directory of its own, E: a drive whose
// root has gone, F: no drive), current directories that are deep, long or
// hold bytes no DOS name can (a backslash, a colon, a trailing dot).
//
// Input: one byte that picks where the probes start, then probes until the
// input ends.
//   start   bits 0-1: C:'s current directory (the working directory);
//           bits 2-3: D:'s; bit 4: D: is the current drive
//   'k' p n b...  a path made of known parts, whose answer a model of the
//           tree knows: p picks the drive prefix (none, C:, D:, E:, F:) and
//           whether the path starts at the root; each b picks a name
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
// are as before, also when the probe ends in a device failure (which only
// the drive without its root may give, and which leaves that drive
// current). The answer is -1 or 0, the same twice running and in upper
// case, the model's for a known path; the probe never writes.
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

const char* const kWeird = "/srv/fd/we\\ird:dir. ";
const char* const kStartsC[] = {"/srv/fd", "/srv/fd/we\\ird:dir. /Sub Dir", "/srv/fd/LongDirectoryName",
                                "/srv/fd/areas/nodes"};
const char* const kStartsD[] = {"", "FILES", "FILES\\NODES", "lower case"};

// The tree, as the model sees it: host path -> directory the user may
// enter (true) or anything else (false). "link" stands for its target.
const std::map<std::string, bool> kStartTree = {
    {"/srv", true},
    {"/srv/fd", true},
    {"/srv/fd/areas", true},
    {"/srv/fd/areas/nodes", true},
    {"/srv/fd/areas/News", true},
    {"/srv/fd/okfile.txt", false},
    {"/srv/fd/locked", false},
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
    } else if (path == "/srv/fd/locked") {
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

bool Enterable(const std::string& path) {
  if (path == "/") return true;
  auto it = Tree().find(path);
  return it != Tree().end() && it->second;
}

struct Known {
  std::string path;           // what the probe is given, without its zero byte
  std::optional<bool> exists; // nullopt: the model does not say (drive E:)
};

const char* const kNames[] = {"areas", "AREAS", "nodes", "News", "srv", "FD",   "files",    "utils",
                              "okfile.txt", "gone", "locked", "link", ".",  "..", "Sub Dir", "LONGDIRECTORYNAME"};

// `current` holds the host directory the model starts a relative name from,
// for each drive that has one; `drive` is the current drive.
Known KnownPath(Input& in, const std::map<int, std::string>& current, int current_drive) {
  const std::uint8_t p = in.Byte();
  const std::size_t count = in.Byte() % 8;
  constexpr const char* kPrefixes[] = {"", "C:", "D:", "E:", "F:"};
  const int prefix = p % 5;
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
  if (drive == kDriveE) return known;                 // a device failure or false
  if (drive == 5 || (names.empty() && !rooted)) {
    known.exists = false;                              // no drive; nothing to change to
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
  for (const Element& e : elements) {
    const std::string child = e.host ? (at == "/" ? "/" : at + "/") + e.name : Child(at, e.name);
    if (child.empty() || !Enterable(child)) {
      known.exists = false;
      return known;
    }
    at = child;
  }
  known.exists = Enterable(at);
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
  bool device_failed = false;
};

Answer ProbeOnce(Probe& probe, DosView& view, const std::string& path, const Places& before) {
  std::string argument = path;
  argument.push_back('\0');
  Answer answer;
  answer.result = 1;   // neither -1 nor 0: a probe that writes nothing shows
  try {
    probe.DirExists(argument, &answer.result);
  } catch (const DeviceFailureRaised&) {
    answer.device_failed = true;
  }
  const Places after = PlacesOf(view);
  const std::string what = Shown(path) + ": before " + Describe(before) + "; after " + Describe(after);
  if (answer.device_failed) {
    VESKARO_CHECK(after.drive == kDriveE, "a device failure on another drive than E:, " + what);
    Places expected = before;
    expected.drive = kDriveE;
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
  MemoryDos dos({{'D', "/d"}, {'E', "/gone"}}, cwd);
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
  dos.fs.ClearCalls();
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
    std::optional<bool> expected;
    if (op == 'k') {
      Known known = KnownPath(in, current_host, view.GetCurrentDrive());
      path = std::move(known.path);
      expected = known.exists;
    } else {
      path = std::string(in.Take(op));
    }
    const Answer first = ProbeOnce(probe, view, path, before);
    const std::string what = Shown(path) + " from " + Describe(before);
    if (first.device_failed) {
      VESKARO_CHECK(!expected.has_value(), "a device failure for " + what);
      continue;
    }
    if (expected) {
      VESKARO_CHECK((first.result == -1) == *expected,
                    "answer " + std::to_string(first.result) + " for " + what);
    }
    const Answer again = ProbeOnce(probe, view, path, before);
    VESKARO_CHECK(!again.device_failed && again.result == first.result, "a second probe differs: " + what);
    if (spellable || op == 'k') {
      const Answer upper = ProbeOnce(probe, view, Upper(path), before);
      VESKARO_CHECK(!upper.device_failed && upper.result == first.result, "upper case differs: " + what);
    }
  }
  for (const MemoryHostFs::Call& call : dos.fs.calls()) {
    using Op = MemoryHostFs::Op;
    VESKARO_CHECK(call.op != Op::kOpen && call.op != Op::kWrite && call.op != Op::kRename &&
                      call.op != Op::kUnlink && call.op != Op::kMakeDirectory && call.op != Op::kTruncate,
                  "the probe touched a file: " + call.path);
  }
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
