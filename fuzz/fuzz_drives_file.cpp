// The drives file of --drives=FILE over arbitrary bytes, the whole input
// being the file. Whatever the bytes, the parser either names a line that
// the file has and says what is wrong with it in one line, or gives at
// least one drive, each root absolute (or empty: declared absent); such a
// map written back as X=path lines reads as the same map; and the
// environment, empty, leaves every letter to the file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos/drives_file.h"
#include "platform/environment.h"

namespace veskaro {
namespace {

using fuzz::Shown;

// Every user has a home but those whose names begin with "n".
std::optional<std::string> Home(std::string_view user) {
  if (user.starts_with('n')) return std::nullopt;
  return "/home/" + std::string(user.empty() ? "fd" : user);
}

std::string Written(const DriveMap& drives) {
  std::string out;
  for (std::size_t d = 0; d < drives.size(); ++d) {
    if (!drives[d]) continue;
    out += static_cast<char>('A' + d);
    out += '=';
    out += *drives[d];
    out += '\n';
  }
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veskaro;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const DrivesFileResult result = ParseDrivesFile(text, Home);
  const std::string what = Shown(text);
  if (!result.ok) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    VESKARO_CHECK(result.line <= lines, what + ": line " + std::to_string(result.line));
    VESKARO_CHECK(!result.error.empty(), what);
    VESKARO_CHECK(result.error.find('\n') == std::string::npos, what + ": " + Shown(result.error));
    return 0;
  }
  VESKARO_CHECK(result.error.empty() && result.line == 0, what);
  bool any = false;
  bool edges = false;   // a root with a blank at either end cannot be written back as a plain line
  for (const std::optional<std::string>& root : result.drives) {
    if (!root) continue;
    any = true;
    VESKARO_CHECK(root->empty() || root->front() == '/', what + ": root " + Shown(*root));
    VESKARO_CHECK(root->find('\n') == std::string::npos && root->find('\0') == std::string::npos,
                  what + ": root " + Shown(*root));
    edges = edges || (!root->empty() && (Blank(root->front()) || Blank(root->back())));
  }
  VESKARO_CHECK(any, what + ": no drive, and no error");
  if (!edges) {
    const std::string written = Written(result.drives);
    const DrivesFileResult again = ParseDrivesFile(written, Home);
    VESKARO_CHECK(again.ok && again.drives == result.drives,
                  what + ": written back as " + Shown(written) + ": " + again.error);
  }
  const EnvironmentLookup lookup =
      WithDriveMap([](const std::string&) { return std::optional<std::string>(); }, result.drives);
  const auto named = [&what](const std::string& name) { return what + ": " + name; };
  for (std::size_t d = 0; d < result.drives.size(); ++d) {
    const std::string name = std::string(env::kDrivePrefix) + static_cast<char>('A' + d);
    VESKARO_CHECK(lookup(name) == result.drives[d], named(name));
  }
  return 0;
}
