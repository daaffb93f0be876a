#include "platform/dos/drives.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veskaro {
namespace {

// A drive answers a change from its own state only when that is the way
// straight back to a directory the host has shown, or staying where it is
// right after a change away failed; anything else goes to the host
// (false here). Each case starts in \AREAS, shown to exist.
TEST(Drive, AnswersFromItsOwnStateOnlyTheWayBackAndTheStay) {
  struct Step {
    char op;            // e: entered `arg` (split on \), r: refused, c: change to `arg`
    std::string arg;
    bool own = false;   // for c: answered from the drive's own state
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string current;   // CurrentText at the end
  } cases[] = {
      {"back", {{'e', "AREAS\\FILES"}, {'c', "\\AREAS", true}}, "AREAS"},
      {"back with slashes", {{'e', "AREAS\\FILES"}, {'c', "/AREAS", true}}, "AREAS"},
      {"back twice is asked", {{'e', "AREAS\\FILES"}, {'c', "\\AREAS", true},
                               {'c', "\\AREAS\\FILES", false}}, "AREAS"},
      {"another case is asked", {{'e', "AREAS\\FILES"}, {'c', "\\areas", false}}, "AREAS\\FILES"},
      {"relative is asked", {{'e', "AREAS\\FILES"}, {'c', "AREAS", false}}, "AREAS\\FILES"},
      {"a longer path is asked", {{'e', "AREAS\\FILES"}, {'c', "\\AREAS\\X", false}},
       "AREAS\\FILES"},
      {"back to the root", {{'e', ""}, {'e', "X"}, {'c', "\\", true}}, ""},
      {"nothing before", {{'c', "\\AREAS", false}}, "AREAS"},
      {"stay after a refusal", {{'r', ""}, {'c', "\\AREAS", true}}, "AREAS"},
      {"stay once", {{'r', ""}, {'c', "\\AREAS", true}, {'c', "\\AREAS", false}}, "AREAS"},
      {"no stay without a refusal", {{'c', "\\AREAS", false}}, "AREAS"},
      {"entered after going back", {{'e', "AREAS\\FILES"}, {'c', "\\AREAS", true}, {'e', "AREAS\\MAIL"}},
       "AREAS\\MAIL"},
      {"entered on and back", {{'e', "AREAS\\FILES"}, {'e', "AREAS\\FILES\\NEW"}, {'c', "\\AREAS\\FILES", true},
                               {'e', "AREAS\\MAIL"}, {'c', "\\AREAS\\FILES", true}}, "AREAS\\FILES"},
  };
  // Each case is run with the directories entered by their names, by their
  // host paths (whose names are made only when asked for), and by each in
  // turn, below two roots: what the drive holds at the end is the same.
  for (const Case& k : cases) {
    for (const char* root : {"/r", "/"}) {
      struct End {
        std::string text, key;
        std::vector<std::string> current, previous;
        bool operator==(const End&) const = default;
      } ends[3];
      for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(std::string(k.what) + " " + std::to_string(mode) + ", root " + root);
        int entered = 0;
        Drive drive;
        drive.root = root;
        drive.current = {"AREAS"};
        drive.current_confirmed = true;
        for (const Step& s : k.steps) {
          if (s.op == 'e') {
            std::vector<std::string> names;
            std::string path = root;
            std::size_t i = 0;
            while (i < s.arg.size()) {
              std::size_t j = s.arg.find('\\', i);
              if (j == std::string::npos) j = s.arg.size();
              names.push_back(s.arg.substr(i, j - i));
              if (path.back() != '/') path += '/';
              path += names.back();
              i = j + 1;
            }
            const bool by_path = mode == 1 || (mode == 2 && entered++ % 2 == 0);
            if (by_path) {
              drive.EnteredPath(path);
            } else {
              drive.Entered(names);
            }
          } else if (s.op == 'r') {
            drive.Refused();
          } else {
            EXPECT_EQ(drive.ChangeFromOwnState(s.arg), s.own) << s.arg;
          }
        }
        EXPECT_EQ(drive.CurrentText(), k.current);
        ends[mode] = {drive.CurrentText(), drive.CurrentKey(), drive.Current(), drive.Previous()};
      }
      EXPECT_EQ(ends[0], ends[1]) << k.what << ", root " << root;
      EXPECT_EQ(ends[0], ends[2]) << k.what << ", root " << root;
    }
  }
}

}  // namespace
}  // namespace veskaro
