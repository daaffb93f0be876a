// How a DOS name meets the names of a host directory.
#include "platform/dos/name_match.h"
#include "support/name_rank.h"

#include <gtest/gtest.h>

namespace veskaro {

using testing::NameRank;
using testing::RankMatch;
namespace {

// The caseless key raises a to z and drops blanks at the end of the base or extension, and a
// trailing dot. A name without a dot is cut for its shape into eight characters and up to three
// more: longdirectoryname gives LONGDIRE.CTO. With a dot, the extension is cut to three, but a
// base over eight, a leading dot or a second dot leaves the shape empty. In these rows a name is
// short when its caseless key is not empty and equals its shape.
TEST(NameMatch, Keys) {
  struct Case {
    const char* name;
    const char* caseless;
    const char* shape;
    bool short_name;
  } cases[] = {
      {"okfile.txt", "OKFILE.TXT", "OKFILE.TXT", true},
      {"OKFILE.TXT   ", "OKFILE.TXT", "OKFILE.TXT", true},
      {"okfile  .txt", "OKFILE.TXT", "OKFILE.TXT", true},
      {"okfilelist", "OKFILELIST", "OKFILELI.ST", false},
      {"OKFILELI.ST", "OKFILELI.ST", "OKFILELI.ST", true},
      {"FILES", "FILES", "FILES", true},
      {"longdirectoryname", "LONGDIRECTORYNAME", "LONGDIRE.CTO", false},
      {"notes.text", "NOTES.TEXT", "NOTES.TEX", false},
      {"readme.", "README", "README", true},
      {"archive.tar.gz", "ARCHIVE.TAR.GZ", "", false},
      {".profile", ".PROFILE", "", false},
      {"okfilelist.txt", "OKFILELIST.TXT", "", false},
      {"\xe4.txt", "\xe4.TXT", "\xe4.TXT", true},
      {"a b", "A B", "A B", true},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaselessKey(c.name), c.caseless) << c.name;
    EXPECT_EQ(ShapeKey(c.name), c.shape) << c.name;
    EXPECT_EQ(IsShortName(c.name), c.short_name) << c.name;
  }
}

// The shape works one way: a request that is itself 8.3 may meet a longer host name through that
// name's shape, but a long request is not cut to meet a host name. So OKFILELI.ST finds
// okfilelist, while OKFILELIST does not find okfileli.st. FIDONET-2024 and fidonet-2023 would both
// be cut to FIDONET-.202, yet they do not match.
TEST(NameMatch, HowWellAHostNameAnswers) {
  using R = NameRank;
  struct Case {
    const char* requested;
    const char* host;
    NameRank rank;
  } cases[] = {
      {"OKFILE.TXT", "OKFILE.TXT", R::kExact},
      {"OKFILE.TXT", "okfile.txt", R::kCaseless},
      {"OKFILE.TXT", "OkFile.Txt", R::kCaseless},
      {"OKFILE.TXT   ", "okfile.txt", R::kCaseless},
      {"OKFILE.TXT", "okfile  .txt", R::kCaseless},
      {"OKFILELIST", "okfilelist", R::kCaseless},
      {"OKFILELI.ST", "okfilelist", R::kShape},
      {"OKFILELI.ST", "okfilelist.txt", R::kNone},
      {"NOTES.TEX", "notes.text", R::kShape},
      {"OKFILE.TXT", "okfile.txt2", R::kShape},     // its shape cuts the extension to three
      {"FILES-OF.-TO", "files-of-today", R::kShape},
      // Long names that share a shape are different names.
      {"VESKARO-TEST-BBBBBB", "veskaro-test-aaaaaa", R::kNone},
      {"FIDONEWS-ARCHIVE-2025", "fidonews-archive-2024", R::kNone},
      {"FIDONET-2024", "fidonet-2023", R::kNone},
      {"OKFILELIST", "okfileli.st", R::kNone},
      {"OKFILE.TEXT", "okfile.txt", R::kNone},
      {"OKFILE.TX", "okfile.txt", R::kNone},
      {"OKFILE", "okfile.txt", R::kNone},
      {"A B", "a  b", R::kNone},
      {"\xe4.TXT", "\xc4.txt", R::kNone},   // only a to z have a case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RankMatch(c.requested, c.host), c.rank) << c.requested << " vs " << c.host;
  }
}

// A new name is lowered and loses its padding blanks and trailing dot, but is not cut to 8.3:
// OKFILELIST keeps all ten letters. A blank inside the name stays.
TEST(NameMatch, NewHostNames) {
  struct Case {
    const char* requested;
    const char* host;
  } cases[] = {
      {"OKFILE.TMP", "okfile.tmp"},
      {"OKFILELIST", "okfilelist"},
      {"OKFILELI.ST", "okfileli.st"},
      {"OKFILE.TXT   ", "okfile.txt"},
      {"OKFILE  .TXT", "okfile.txt"},
      {"README.", "readme"},
      {"OK FILE", "ok file"},
      {"\xc4X.1", "\xc4x.1"},   // only A to Z have a case
  };
  for (const Case& c : cases) EXPECT_EQ(NewHostName(c.requested), c.host) << c.requested;
  // Lowering alone keeps the three trailing blanks, which NewHostName drops.
  EXPECT_EQ(LowerCaseName("OKFILE.TXT   "), "okfile.txt   ");
}

}  // namespace
}  // namespace veskaro
