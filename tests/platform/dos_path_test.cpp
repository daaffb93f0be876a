#include "platform/dos/dos_path.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace veskaro {
namespace {

// The elements as "name" for a DOS name and "=name" for a host name taken
// from a current directory, joined by '|'; "refused" when the path is none.
std::string ElementsOf(Drive& drive, std::string_view rest) {
  std::vector<PathElement> elements;
  if (!PathElements(drive, rest, &elements)) return "refused";
  std::string out;
  for (const PathElement& e : elements) {
    if (!out.empty()) out += '|';
    if (e.host) out += '=';
    out += e.name;
  }
  return out;
}

// A drive at /srv whose current directory is the host names "Areas/fïles".
Drive AtAreas() {
  Drive drive;
  drive.root = "/srv";
  drive.current = {"Areas", "f\xc3\xafles"};
  drive.current_confirmed = true;
  return drive;
}

TEST(DosPath, ElementsFollowTheDotsAndTheCurrentDirectory) {
  struct Case {
    std::string_view rest;
    std::string want;
  };
  const Case cases[] = {
      {"", "=Areas|=f\xc3\xafles"},
      {"NEW", "=Areas|=f\xc3\xafles|NEW"},
      {"..\\OLD", "=Areas|OLD"},
      {"..\\..\\..", "refused"},            // above the root
      {".\\A\\.\\B", "=Areas|=f\xc3\xafles|A|B"},
      {"\\", ""},
      {"\\X/Y", "X|Y"},                     // either separator
      {"\\X\\\\Y", "refused"},              // an empty component
      {"X\\", "refused"},
      {"\\..", "refused"},
      // The current directory as it was given out keeps its host names,
      // whatever bytes they hold; the same text in another case is matched.
      {"\\Areas\\f\xc3\xafles\\NEW", "=Areas|=f\xc3\xafles|NEW"},
      {"\\AREAS\\NEW", "AREAS|NEW"},
      {"\\Areas\\f\xc3\xafles\\", "refused"},
  };
  for (const Case& c : cases) {
    Drive drive = AtAreas();
    EXPECT_EQ(ElementsOf(drive, c.rest), c.want) << "rest: " << c.rest;
  }
}

TEST(DosPath, TheResolvedKeyTellsAbsoluteFromRelativeAndNeedsALastName) {
  struct Case {
    std::string_view rest;
    bool keyed;
    bool relative;          // the key begins with the current directory's
    std::string_view text;  // the key after that
    std::string_view last;
  };
  const Case cases[] = {
      {"\\AREAS\\NEW", true, false, "\\AREAS", "NEW"},
      {"\\NEW", true, false, "", "NEW"},
      {"NEW", true, true, "", "NEW"},
      {"A\\B", true, true, "A", "B"},
      {"..\\OLD", true, true, "..", "OLD"},
      {"A\\", false, false, "", ""},
      {"A\\..", false, false, "", ""},
      {".", false, false, "", ""},
  };
  for (const Case& c : cases) {
    Drive drive = AtAreas();
    const std::string current = drive.CurrentKey();
    std::string made;
    std::string_view key;
    std::string_view last;
    ASSERT_EQ(ResolvedKey(drive, c.rest, &made, &key, &last), c.keyed) << "rest: " << c.rest;
    if (!c.keyed) continue;
    EXPECT_EQ(std::string(key), (c.relative ? current : std::string()) + std::string(c.text))
        << "rest: " << c.rest;
    EXPECT_EQ(last, c.last) << "rest: " << c.rest;
  }
}

TEST(DosPath, HostPathsAreNormalizedAndSplit) {
  EXPECT_EQ(NormalizeAbsolute("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(NormalizeAbsolute("/../.."), "/");
  EXPECT_EQ(SplitHost("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JoinHost("/", "x"), "/x");
  EXPECT_EQ(JoinHost("/srv", "x"), "/srv/x");
  Drive drive = AtAreas();
  const std::vector<PathElement> elements = {{"Areas", true}, {"NEW", false}};
  EXPECT_EQ(SpelledPath(drive, elements, 2), "/srv/Areas/NEW");
  EXPECT_EQ(SpelledPath(drive, elements, 0), "/srv");
}

}  // namespace
}  // namespace veskaro
