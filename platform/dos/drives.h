// A drive of the DOS view: its host root, its current directory and the
// one current before the last change, each as host names below the root,
// and what the view knows of them without asking the host.
//
// A directory is gone back to without asking the host only when the host
// has shown it to exist (the working directory at start, and every
// directory a change entered): going straight back to the directory that
// was current before the last change, or staying in the current one right
// after a change away from it failed, answers from the drive's own state.
// The directory left by going back is not gone back to on trust again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veskaro {

inline constexpr int kDriveCount = 26;

struct Drive {
  std::string root;    // empty: no drive
  bool absent = false; // no drive, and declared so
  // Read through Current() and Previous(): a directory entered by its host
  // path has its names made only when they are asked for.
  std::vector<std::string> current;
  std::vector<std::string> previous;
  bool current_confirmed = false;
  bool previous_confirmed = false;
  bool last_change_failed = false;   // the host refused the last change

  // The current directory as GetCurrentDirectory gives it out: the names
  // joined by backslashes, empty at the root.
  const std::string& CurrentText();
  // The current directory as a key that tells its host names apart
  // whatever bytes they hold: a zero byte, each name ended by a zero byte,
  // one more zero byte (host names hold none).
  const std::string& CurrentKey();
  // Answers a change of directory to `rest` (not empty) from the drive's
  // own state when it may (going back, or staying): true when it did.
  bool ChangeFromOwnState(std::string_view rest);
  // Ends a change the host was asked about: `names` (when entered) become
  // the current directory, and take the strings of the one left two
  // changes ago.
  void Entered(std::vector<std::string>& names);
  // The same for the directory at host path `path` (the drive's root and
  // host names below it, each after a slash), whose names are taken from
  // the path only when asked for: the probe goes back at once.
  void EnteredPath(const std::string& path);
  const std::vector<std::string>& Current();
  const std::vector<std::string>& Previous();
  void Refused() { last_change_failed = true; }

 private:
  // Whether `text` is the previous (or current) directory as it was given
  // out, or the same names with slashes.
  bool IsPrevious(std::string_view text);
  bool IsCurrent(std::string_view text);

  // `current` and `previous` joined, and as keys, once asked for: two
  // places whose roles a change swaps (made_[now_] is the current one's),
  // so that the probe's change and its way back move no string.
  struct Joined {
    std::string text;
    std::string key;
    std::string path;   // with `pending`, the host path the names come from
    bool text_made = false;
    bool key_made = false;
    bool pending = false;
  };
  // Makes the names of `names` from its role's path when they are pending.
  void Settle(Joined& joined, std::vector<std::string>& names);
  Joined& Now() { return made_[now_]; }
  Joined& Before() { return made_[now_ ^ 1]; }
  const Joined& Before() const { return made_[now_ ^ 1]; }
  Joined made_[2];
  unsigned now_ = 0;
};

// How much of `text` is `names` joined by separators (a backslash or a
// slash), when it is followed by a separator or the end; npos otherwise
// (and for no names).
std::size_t JoinedPrefix(std::string_view text, const std::vector<std::string>& names);

}  // namespace veskaro
