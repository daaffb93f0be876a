/*
 * Tracks a drive's current and previous directory so that a step back, or a stay after a failed
 * change, can be answered by comparing names alone. A change first goes to ChangeFromOwnState;
 * when that returns false and the directory is then entered, Entered or EnteredPath shifts current
 * to previous. The name lists are swapped and now_ is flipped together, so each list keeps its own
 * cached text, key and pending path. Readers settle a pending path into names before using the
 * list.
 */
#include "platform/dos/drives.h"

#include <utility>

namespace veskaro {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void JoinDosInto(const std::vector<std::string>& names, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) *out += '\\';
    *out += names[i];
  }
}

// Whether `text` is exactly `names` joined by backslashes (empty for none),
// as GetCurrentDirectory gives them out.
bool NamesJoinedAre(std::string_view text, const std::vector<std::string>& names) {
  if (names.empty()) return text.empty();
  return JoinedPrefix(text, names) == text.size();
}

}  // namespace

std::size_t JoinedPrefix(std::string_view text, const std::vector<std::string>& names) {
  if (names.empty()) return std::string_view::npos;
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Also keeps `at` within the text, since substr throws when its start is past the end.
      if (at >= text.size() || !IsSeparator(text[at])) return std::string_view::npos;
      ++at;
    }
    if (text.substr(at, names[i].size()) != names[i]) return std::string_view::npos;
    at += names[i].size();
  }
  // A match must end at a whole name: for AB, CD the text "AB\CD\X" gives 5, but "AB\CDE" gives
  // npos.
  if (at < text.size() && !IsSeparator(text[at])) return std::string_view::npos;
  return at;
}

void Drive::Settle(Joined& joined, std::vector<std::string>& names) {
  if (!joined.pending) return;
  joined.pending = false;
  // The strings already here take the names; host names hold no slash.
  const std::string& path = joined.path;
  std::size_t count = 0;
  // With root "/c", the path "/c/AB/CD" yields AB and CD; a path equal to the root yields no
  // names.
  for (std::size_t i = root.size(); i < path.size();) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < path.size() && path[end] != '/') ++end;
    const std::string_view name = std::string_view(path).substr(i, end - i);
    if (count < names.size()) {
      names[count].assign(name);
    } else {
      names.emplace_back(name);
    }
    ++count;
    i = end;
  }
  // Drops names left over from a longer directory that used this list before.
  names.resize(count);
}

const std::vector<std::string>& Drive::Current() {
  Settle(Now(), current);
  return current;
}

const std::vector<std::string>& Drive::Previous() {
  Settle(Before(), previous);
  return previous;
}

const std::string& Drive::CurrentText() {
  Joined& now = Now();
  Settle(now, current);
  if (!now.text_made) {
    JoinDosInto(current, &now.text);
    now.text_made = true;
  }
  return now.text;
}

const std::string& Drive::CurrentKey() {
  Joined& now = Now();
  Settle(now, current);
  if (!now.key_made) {
    // Names AB and C give seven bytes: 0 A B 0 C 0 0; the root gives two zeros.
    now.key.assign(1, '\0');
    for (const std::string& n : current) {
      now.key += n;
      now.key += '\0';
    }
    now.key += '\0';
    now.key_made = true;
  }
  return now.key;
}

bool Drive::IsPrevious(std::string_view text) {
  // Only a slash makes the joined text differ from what matches it.
  if (Before().text_made && text.find('/') == std::string_view::npos) {
    return text == Before().text;
  }
  return NamesJoinedAre(text, Previous());
}

bool Drive::IsCurrent(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return text == CurrentText();
  return NamesJoinedAre(text, Current());
}

bool Drive::ChangeFromOwnState(std::string_view rest) {
  // The probe goes back after every directory it entered.
  const bool back = previous_confirmed && IsSeparator(rest[0]) && IsPrevious(rest.substr(1));
  const bool stay = !back && last_change_failed && current_confirmed && IsSeparator(rest[0]) &&
                    IsCurrent(rest.substr(1));
  last_change_failed = false;
  if (back) {
    previous.swap(current);
    now_ ^= 1;
    current_confirmed = true;
    // The next change back to the directory just left therefore goes to the host.
    previous_confirmed = false;
  }
  return back || stay;
}

void Drive::Entered(std::vector<std::string>& names) {
  previous.swap(current);
  current.swap(names);
  now_ ^= 1;
  Now().text_made = false;
  Now().key_made = false;
  // A path still pending in this reused slot would otherwise overwrite the new names at the next
  // Settle.
  Now().pending = false;
  previous_confirmed = current_confirmed;
  current_confirmed = true;
}

void Drive::EnteredPath(const std::string& path) {
  previous.swap(current);
  now_ ^= 1;
  Joined& now = Now();
  now.text_made = false;
  now.key_made = false;
  // Until Settle runs, `current` still holds the names from two changes ago.
  now.pending = true;
  now.path.assign(path);
  previous_confirmed = current_confirmed;
  current_confirmed = true;
}

}  // namespace veskaro
