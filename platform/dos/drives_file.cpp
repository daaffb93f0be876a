/*
 * Turns the text of a drive list into a host root for each drive letter, and lets such a table
 * stand in for environment variables that are not set. The text is either plain "X=path" lines or
 * DOSBox mount commands, and a first pass over all the lines settles which before any is
 * interpreted. A second pass hands each line to the reader for its format; both readers store
 * their drives through the same duplicate check, and the first error ends the pass. WithDriveMap
 * then wraps an environment lookup so that the environment's own values come first.
 */
#include "platform/dos/drives_file.h"

#include <utility>
#include <vector>

#include "platform/environment.h"

namespace veskaro {

namespace {

// The carriage return counts as a blank, so lines ending in CR LF lose it when trimmed. The line
// feed is not needed: lines are already split at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, whatever the locale; the sizes are compared first, so indexing b by
// a's length stays in range.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The index of a drive letter (either case), or -1.
int LetterIndex(std::string_view text) {
  if (text.size() != 1) return -1;
  const char c = Lower(text[0]);
  return c >= 'a' && c <= 'z' ? c - 'a' : -1;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The path with each run of slashes made one and no slash at the end (but
// the root's): the form in which two spellings of a root are compared.
std::string Comparable(std::string_view path) {
  // Works on the text alone, following no links: "//srv//games/" becomes "/srv/games". An empty
  // root stays empty, so an absent drive equals only another absent one.
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The first word of an [autoexec] line, with DOS's "@" (no echo) taken off.
std::string_view Command(std::string_view line) {
  // Only one "@" is dropped, and a blank right after it gives an empty word: "@mount c /x" yields
  // "mount", "@ mount c /x" yields nothing.
  if (!line.empty() && line.front() == '@') line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(0, end);
}

// "X=..." or "X =...", a line of the plain format.
bool LooksPlain(std::string_view trimmed) {
  // "C = /games" qualifies, while "set path=x" does not, since "set path" before the '=' is no
  // single letter.
  const std::size_t equals = trimmed.find('=');
  return equals != std::string_view::npos && LetterIndex(Trim(trimmed.substr(0, equals))) >= 0;
}

bool IsComment(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '#'; }

// Good for one Parse only, which moves the result out. It keeps a reference to the home lookup,
// which must outlive it.
class Parser {
 public:
  explicit Parser(const HomeLookup& home) : home_(home) {}

  DrivesFileResult Parse(std::string_view text) {
    std::vector<std::string_view> lines;
    // The <= makes empty text one empty line and gives a final newline an empty line after it;
    // both are skipped later. For "a\nb" the starts are 0 and 2, then 4 ends the loop.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    bool dosbox = false;
    bool headers = false;
    for (std::string_view line : lines) {
      const std::string_view trimmed = Trim(line);
      if (trimmed.empty() || IsComment(trimmed)) continue;
      if (trimmed.front() == '[') {
        dosbox = headers = true;
      } else if (SameWord(Command(trimmed), "mount")) {
        dosbox = true;
      }
    }
    // A file of mount commands without a header is one [autoexec].
    bool in_autoexec = !headers;
    for (std::size_t i = 0; i < lines.size() && result_.error.empty(); ++i) {
      line_ = i + 1;
      const std::string_view trimmed = Trim(lines[i]);
      if (trimmed.empty() || IsComment(trimmed)) continue;
      // Host paths end at a zero byte, so one inside a line would cut the root short. Comments
      // were skipped above and may hold one.
      if (trimmed.find('\0') != std::string_view::npos) {
        Fail("a zero byte in the line");
      } else if (!dosbox) {
        PlainLine(trimmed);
      } else if (trimmed.front() == '[') {
        // A lone "[" fails here too, which keeps the size at 2 or more for the subtraction below.
        if (trimmed.back() != ']') {
          Fail("a section header without its ']'");
        } else {
          in_autoexec = SameWord(Trim(trimmed.substr(1, trimmed.size() - 2)), "autoexec");
        }
      } else if (in_autoexec && SameWord(Command(trimmed), "mount")) {
        // Skips "@mount" (6) or "mount" (5). Command matched the whole word, so what follows is a
        // blank or the end of the line.
        MountLine(trimmed.substr(trimmed.front() == '@' ? 6 : 5));
      } else if (in_autoexec && LooksPlain(trimmed)) {
        // No DOS command; most likely a plain line in a file that is read
        // as DOSBox's, which would otherwise be passed over unseen.
        Fail("an 'X=path' line among DOSBox's commands (the file is read as DOSBox's)");
      }
    }
    if (!result_.error.empty()) return std::move(result_);
    // A drive declared absent holds an empty string and counts as given, so a list of nothing but
    // "X=" lines is accepted.
    bool any = false;
    for (const std::optional<std::string>& drive : result_.drives) any = any || drive.has_value();
    if (!any) {
      line_ = 0;
      Fail(dosbox ? "no drive is mounted in its [autoexec] section" : "no drive is given in it");
      return std::move(result_);
    }
    result_.ok = true;
    return std::move(result_);
  }

 private:
  // The first error wins, with the line being read at that moment.
  void Fail(std::string what) {
    if (!result_.error.empty()) return;
    result_.line = line_;
    result_.error = std::move(what);
  }

  // X=path, X= (the drive declared absent).
  void PlainLine(std::string_view line) {
    // Splits at the first '=', so the path may hold more of them: "D=/srv/a=b" gives "/srv/a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Fail("neither 'X=path' nor a comment");
      return;
    }
    const std::string_view letter = Trim(line.substr(0, equals));
    const int drive = LetterIndex(letter);
    if (drive < 0) {
      Fail("a bad drive letter " + Quoted(letter) + " (one of A to Z before the '=')");
      return;
    }
    const std::string_view value = Trim(line.substr(equals + 1));
    // Handled before Expand, which reads the first character and so needs a path that is not
    // empty.
    if (value.empty()) {
      Set(drive, "");
      return;
    }
    if (std::optional<std::string> root = Expand(value)) Set(drive, std::move(*root));
  }

  // The words after "mount": the drive letter, the path (quoted when it
  // holds blanks) and options, which map nothing and are passed over.
  void MountLine(std::string_view rest) {
    std::vector<std::pair<std::string, bool>> words;   // the word, whether quoted
    std::string word;
    bool quoted = false;
    bool in_quotes = false;
    bool in_word = false;
    for (char c : rest) {
      if (c == '"') {
        in_quotes = !in_quotes;
        // A quote begins a word even with nothing in it, so "" survives as an empty word and is
        // reported as a missing path. Quotes may also open mid-word: /srv/"my games" is one word.
        quoted = in_word = true;
      } else if (IsBlank(c) && !in_quotes) {
        if (in_word) words.emplace_back(std::move(word), quoted);
        // The string was just moved from and its contents are unspecified, so it must be cleared
        // before reuse.
        word.clear();
        quoted = in_word = false;
      } else {
        word += c;
        in_word = true;
      }
    }
    if (in_quotes) {
      Fail("a quote without its end");
      return;
    }
    if (in_word) words.emplace_back(std::move(word), quoted);

    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto& [text, was_quoted] = words[i];
      // A quoted word is never an option, even when it starts with '-'.
      if (was_quoted || text.empty() || text.front() != '-') {
        positional.push_back(text);
        continue;
      }
      if (SameWord(text, "-u")) {
        Fail("an unmount ('mount -u') is not understood: give the drives as they end up");
        return;
      }
      static constexpr std::string_view kFlags[] = {"-ioctl", "-ioctl_dx", "-ioctl_dio",
                                                    "-ioctl_mci", "-noioctl", "-aspi",
                                                    "-nocachedir", "-ro"};
      static constexpr std::string_view kValued[] = {"-t", "-freesize", "-size", "-label",
                                                     "-usecd"};
      bool known = false;
      for (std::string_view flag : kFlags) known = known || SameWord(text, flag);
      if (known) continue;
      for (std::string_view option : kValued) known = known || SameWord(text, option);
      if (!known) {
        Fail("an unknown mount option " + Quoted(text));
        return;
      }
      if (i + 1 == words.size()) {
        Fail("the mount option " + Quoted(text) + " without its value");
        return;
      }
      // Takes the next word whatever it looks like and steps over it, so it is not counted as a
      // letter or path. Only the value of -t is examined.
      const std::string& value = words[++i].first;
      if (SameWord(text, "-t")) {
        if (SameWord(value, "overlay")) {
          Fail("an overlay mount ('-t overlay') is not understood");
          return;
        }
        if (!SameWord(value, "dir") && !SameWord(value, "cdrom") && !SameWord(value, "floppy")) {
          Fail("an unknown mount type " + Quoted(value));
          return;
        }
      }
    }
    if (positional.empty()) {
      Fail("a mount without a drive letter and a path");
      return;
    }
    std::string_view letter = positional[0];
    if (letter.size() == 2 && letter[1] == ':') letter.remove_suffix(1);
    const int drive = LetterIndex(letter);
    if (drive < 0) {
      Fail("a bad drive letter " + Quoted(positional[0]));
      return;
    }
    // An empty path must stop here, because Expand reads its first character.
    if (positional.size() < 2 || positional[1].empty()) {
      Fail("a mount without a path");
      return;
    }
    if (positional.size() > 2) {
      Fail("more than one path (" + Quoted(positional[2]) +
           "): a path with blanks is written in quotes");
      return;
    }
    if (std::optional<std::string> root = Expand(positional[1])) Set(drive, std::move(*root));
  }

  // A leading ~ or ~user is that home directory; the path must then be
  // absolute.
  std::optional<std::string> Expand(std::string_view path) {
    std::string expanded;
    if (path.front() == '~') {
      const std::size_t slash = path.find('/');
      // For "~user/dos" the slash is at 5, so the name is the 4 characters "user"; for "~" or
      // "~/dos" the name is empty. What follows the name, slash included, is appended to the home.
      const std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos
                                                                                 : slash - 1);
      std::optional<std::string> home = home_ ? home_(user) : std::nullopt;
      if (!home || home->empty()) {
        Fail("no home directory to put in the place of " + Quoted(path.substr(0, user.size() + 1)));
        return std::nullopt;
      }
      expanded = *home;
      if (slash != std::string_view::npos) expanded += path.substr(slash);
    } else {
      expanded = path;
    }
    // Checked after the expansion, so a relative home directory is refused as well.
    if (expanded.front() != '/') {
      Fail(Quoted(expanded) + " is a relative path: give an absolute one");
      return std::nullopt;
    }
    return expanded;
  }

  void Set(int drive, std::string root) {
    std::optional<std::string>& slot = result_.drives[static_cast<std::size_t>(drive)];
    const char letter = static_cast<char>('A' + drive);
    if (slot) {
      // Giving a drive twice is no error when the roots differ only in their slashes; the first
      // spelling is kept.
      if (Comparable(*slot) == Comparable(root)) return;
      const auto shown = [](const std::string& r) { return r.empty() ? std::string("absent") : Quoted(r); };
      Fail(std::string("drive ") + letter + ": is given twice, as " + shown(*slot) + " on line " +
           std::to_string(lines_of_[static_cast<std::size_t>(drive)]) + " and as " + shown(root));
      return;
    }
    slot = std::move(root);
    lines_of_[static_cast<std::size_t>(drive)] = line_;
  }

  const HomeLookup& home_;
  DrivesFileResult result_;
  // The line that filled each slot, read only for a drive already set, to name both lines' roots
  // in the error.
  std::array<std::size_t, 26> lines_of_{};
  std::size_t line_ = 0;
};

}  // namespace

DrivesFileResult ParseDrivesFile(std::string_view text, const HomeLookup& home) {
  return Parser(home).Parse(text);
}

// The returned lookup owns both the environment lookup and the table, so neither argument need
// outlive the call.
EnvironmentLookup WithDriveMap(EnvironmentLookup environment, DriveMap drives) {
  return [environment = std::move(environment),
          drives = std::move(drives)](const std::string& name) -> std::optional<std::string> {
    std::optional<std::string> value = environment(name);
    // A variable set to the empty string is still a value, so it declares its drive absent over
    // whatever the table says.
    if (value) return value;
    const std::string_view prefix = env::kDrivePrefix;
    // Only the prefix and one capital letter match; the size test comes first, so back() has a
    // character to read. A final 'D' reads slot 3, which is nullopt when that drive was not given.
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) && name.back() >= 'A' &&
        name.back() <= 'Z') {
      return drives[static_cast<std::size_t>(name.back() - 'A')];
    }
    return std::nullopt;
  };
}

}  // namespace veskaro
