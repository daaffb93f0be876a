// Name resolution (what FileOpen does to a name first) over arbitrary
// names, from working directories of several kinds.
//
// Input: one byte that picks the working directory, then the name.
//   0  the root            1  \FIDO\AREAS (8.3, upper case)
//   2  an 8.3 directory 63 characters deep, the most DOS allows
//   3  a deep directory of long lower-case host names (over 64 characters)
//
// A name resolves, or stops with 52 (empty), 64 (bad name) or 68 (device
// name, no current directory). A full path is the drive letter, a colon and
// a separator, then components that are 8.3 names without a bad character,
// and no wildcard in the last; it never passes 128 characters but for the
// part of a deep current directory past 64. Resolving is case-less for a to
// z, and a full path resolves to itself.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "services/files/name_resolution.h"
#include "support/memory_dos.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using fuzz::Input;
using fuzz::Shown;
using testing::MemoryDos;
using testing::RunErrorRaised;
using testing::ThrowingFatal;

struct WorkDir {
  const char* host;
  bool shaped;   // every component an upper-case 8.3 name
};

const std::string kDeep8x3 = "/ABCDEFGH/IJKLMNOP/QRSTUVWX/YZABCDEF/GHIJKLMN/OPQRSTUV/WXYZABCD";
const WorkDir kWorkDirs[] = {
    {"/", true},
    {"/FIDO/AREAS", true},
    {kDeep8x3.c_str(), true},
    {"/srv/frontdoor/file-areas/a-rather-long-directory-name/and-one-more-level", false},
};

struct Outcome {
  std::string path;
  int error = 0;
};

struct Resolver {
  FilePlatform& platform;
  ThrowingFatal& fatal;
};

Outcome Resolve(const Resolver& resolver, std::string_view name) {
  Outcome outcome;
  try {
    outcome.path = ResolveFileName(resolver.platform, resolver.fatal, name);
  } catch (const RunErrorRaised& e) {
    outcome.error = e.number;
  }
  return outcome;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsBad(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

void CheckComponent(std::string_view part, bool last, const std::string& what) {
  VESKARO_CHECK(part != "." && part != "..", what);
  if (part.empty()) return;   // an empty component is kept as written
  VESKARO_CHECK(part.front() != '.', what);
  VESKARO_CHECK(std::none_of(part.begin(), part.end(), IsBad), what);
  const std::size_t dot = part.find('.');
  VESKARO_CHECK(dot == std::string_view::npos || part.find('.', dot + 1) == std::string_view::npos, what);
  const std::size_t base = dot == std::string_view::npos ? part.size() : dot;
  VESKARO_CHECK(base <= 8, what);
  VESKARO_CHECK(dot == std::string_view::npos || part.size() - dot - 1 <= 3, what);
  if (last) VESKARO_CHECK(part.find_first_of("*?") == std::string_view::npos, what);
}

int Fuzz(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const WorkDir& work = kWorkDirs[in.Byte() % 4];
  const std::string name(in.Rest());

  MemoryDos dos({{'D', "/d"}}, work.host);
  ThrowingFatal fatal;
  const Resolver resolver{*dos.view, fatal};
  std::string directory;   // of drive C:, as it counts towards the limit
  dos.view->CurrentDirectory(2, &directory);

  const Outcome got = Resolve(resolver, name);
  const std::string what = Shown(name) + " from " + work.host + " gave " +
                           (got.error != 0 ? "error " + std::to_string(got.error) : Shown(got.path));
  if (got.error != 0) {
    VESKARO_CHECK(got.error == 52 || got.error == 64 || got.error == 68, what);
    VESKARO_CHECK((got.error == 52) == name.empty(), what);
  } else {
    const std::string& path = got.path;
    VESKARO_CHECK(path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]), what);
    const bool has_drive = name.size() >= 2 && name[1] == ':';
    const char letter = has_drive ? (name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] ^ 0x20) : name[0]) : 'C';
    VESKARO_CHECK(path[0] == letter, what);
    // The current directory counts 64 characters at most.
    const std::size_t allowance = kFullPathMax + (directory.size() + 1 > 64 ? directory.size() + 1 - 64 : 0);
    VESKARO_CHECK(path.size() <= (work.shaped ? kFullPathMax : allowance), what);
    if (work.shaped) {
      VESKARO_CHECK(std::none_of(path.begin(), path.end(), [](char c) { return c >= 'a' && c <= 'z'; }), what);
      std::size_t start = 3;
      for (;;) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        CheckComponent(std::string_view(path).substr(start, end - start), end == path.size(), what);
        if (end == path.size()) break;
        start = end + 1;
      }
      // A full path names itself.
      const Outcome again = Resolve(resolver, path);
      VESKARO_CHECK(again.error == 0 && again.path == path,
                    what + ", which resolves to " + (again.error != 0 ? "error " + std::to_string(again.error) : Shown(again.path)));
    }
  }
  // Case does not matter.
  std::string upper = name;
  UpperCaseAscii(upper);
  const Outcome upper_got = Resolve(resolver, upper);
  VESKARO_CHECK(upper_got.error == got.error && upper_got.path == got.path,
                what + ", upper case gave " + (upper_got.error != 0 ? "error " + std::to_string(upper_got.error) : Shown(upper_got.path)));
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
