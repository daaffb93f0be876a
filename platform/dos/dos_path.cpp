/*
 * Turns path text into lists of names and back, by string work alone. PathElements makes the
 * element list, marking names taken from a drive's directories as host names and the rest as still
 * to be matched; SpelledPath joins such a list below the root. ResolvedKey works on the same text
 * after the drive prefix, but yields a key and a last name instead of elements.
 */
#include "platform/dos/dos_path.h"

#include <algorithm>

namespace veskaro {

std::string NormalizeAbsolute(std::string_view path) {
  // These views point into `path`, so it must outlive the loop that builds `out`.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root is dropped, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

std::vector<std::string> SplitHost(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool PathElements(Drive& drive, std::string_view rest, std::vector<PathElement>* elements) {
  elements->clear();
  // An upper bound: n separators part at most n + 1 names, added to those of the current
  // directory.
  elements->reserve(static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), IsSeparator)) +
                    drive.Current().size() + 1);
  if (!rest.empty() && IsSeparator(rest[0])) {
    rest.remove_prefix(1);
    // A path that begins with a current directory exactly as it was given
    // out (the probe restoring it, a full path made from it): those host
    // names are known, whatever bytes they hold, and need no lookup.
    const std::vector<std::string>* best = nullptr;
    std::size_t used = 0;
    for (const std::vector<std::string>* known : {&drive.Previous(), &drive.Current()}) {
      std::size_t n = JoinedPrefix(rest, *known);
      // The longer match wins, so that fewer names are left to look up; on a tie the previous
      // directory stays.
      if (n != std::string_view::npos && (best == nullptr || n > used)) {
        best = known;
        used = n;
      }
    }
    if (best != nullptr) {
      for (const std::string& n : *best) elements->push_back(PathElement{n, true});
      rest.remove_prefix(used);
      if (rest.empty()) return true;
      rest.remove_prefix(1);
      // Only a separator followed the directory: an empty last component, refused as the loop
      // below would.
      if (rest.empty()) return false;
    }
  } else {
    for (const std::string& n : drive.Current()) elements->push_back(PathElement{n, true});
  }
  // A lone separator leaves no elements, which means the root; an empty `rest` means the current
  // directory.
  if (rest.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    // Also met after a trailing separator: "A\" comes round with i == size and is refused.
    if (part.empty()) return false;
    if (part == "..") {
      if (elements->empty()) return false;
      // Taken back by text alone, even when the name is a known host name.
      elements->pop_back();
    } else if (part != ".") {
      elements->push_back(PathElement{std::string(part), false});
    }
    if (j == rest.size()) return true;
    i = j + 1;
  }
}

std::string SpelledPath(const Drive& drive, const std::vector<PathElement>& elements,
                        std::size_t count) {
  // `count` must not exceed the number of elements.
  std::string path = drive.root;
  for (std::size_t i = 0; i < count; ++i) AppendHost(&path, elements[i].name);
  return path;
}

bool ResolvedKey(Drive& drive, std::string_view rest, std::string* made, std::string_view* key,
                 std::string_view* last) {
  std::size_t cut = rest.size();
  while (cut > 0 && !IsSeparator(rest[cut - 1])) --cut;
  *last = rest.substr(cut);
  if (last->empty() || *last == "." || *last == "..") return false;
  // For "SUB\F.TXT" cut is 4, giving the parent "SUB" and the last name "F.TXT".
  const std::string_view parent = rest.substr(0, cut == 0 ? 0 : cut - 1);
  // `rest` cannot be empty here, as `last` is not. The key then views the caller's text and *made
  // is untouched; a relative path's key views *made and lasts only until that changes.
  if (IsSeparator(rest[0])) {
    *key = parent;
    return true;
  }
  made->assign(drive.CurrentKey());
  *made += parent;
  *key = *made;
  return true;
}

}  // namespace veskaro
