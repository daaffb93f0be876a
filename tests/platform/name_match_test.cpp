// How a DOS name meets the names of a host directory.
#include "platform/name_match.h"

#include <gtest/gtest.h>

namespace veskaro {
namespace {

TEST(NameMatch, Keys) {
  struct Case {
    const char* name;
    const char* caseless;
    const char* shape;
  } cases[] = {
      {"okfile.txt", "OKFILE.TXT", "OKFILE.TXT"},
      {"OKFILE.TXT   ", "OKFILE.TXT", "OKFILE.TXT"},
      {"okfile  .txt", "OKFILE.TXT", "OKFILE.TXT"},
      {"okfilelist", "OKFILELIST", "OKFILELI.ST"},
      {"longdirectoryname", "LONGDIRECTORYNAME", "LONGDIRE.CTO"},
      {"notes.text", "NOTES.TEXT", "NOTES.TEX"},
      {"readme.", "README", "README"},
      {"archive.tar.gz", "ARCHIVE.TAR.GZ", ""},
      {".profile", ".PROFILE", ""},
      {"okfilelist.txt", "OKFILELIST.TXT", ""},
      {"\xe4.txt", "\xe4.TXT", "\xe4.TXT"},
      {"a b", "A B", "A B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaselessKey(c.name), c.caseless) << c.name;
    EXPECT_EQ(ShapeKey(c.name), c.shape) << c.name;
  }
}

TEST(NameMatch, WhichNamesAreTheSame) {
  struct Case {
    const char* requested;
    const char* host;
    bool match;
  } cases[] = {
      {"OKFILE.TXT", "okfile.txt", true},
      {"OKFILE.TXT", "OkFile.Txt", true},
      {"OKFILE.TXT   ", "okfile.txt", true},
      {"OKFILELI.ST", "okfilelist", true},
      {"OKFILELIST", "okfilelist", true},
      {"OKFILELI.ST", "okfilelist.txt", false},
      {"NOTES.TEX", "notes.text", true},
      {"OKFILE.TXT", "okfile.txt2", true},     // its shape cuts the extension to three
      {"OKFILE.TX", "okfile.txt", false},
      {"OKFILE", "okfile.txt", false},
      {"A B", "a  b", false},
      {"\xe4.TXT", "\xc4.txt", false},   // only a to z have a case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesMatch(c.requested, c.host), c.match) << c.requested << " vs " << c.host;
  }
  EXPECT_EQ(LowerCaseName("OKFILE.TMP"), "okfile.tmp");
  EXPECT_EQ(LowerCaseName("\xc4X.1"), "\xc4x.1");
}

}  // namespace
}  // namespace veskaro
