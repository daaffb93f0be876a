#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace veskaro {
namespace {

// Only a letter before the colon names a drive; any byte before a colon is
// still a prefix, taken off the rest; one byte alone or a colon first is none.
TEST(DrivePrefix, SplitsAnyByteAndColonNamingADriveOnlyForALetter) {
  struct Case {
    std::string name;
    bool present;
    char letter;
    int drive;
    std::string rest;
  };
  const Case cases[] = {
      {"C:\\AREAS", true, 'C', 2, "\\AREAS"},
      {"c:areas", true, 'C', 2, "areas"},
      {"a:", true, 'A', 0, ""},
      {"Z:X", true, 'Z', 25, "X"},
      {"z:X", true, 'Z', 25, "X"},
      {"1:X", true, '1', -1, "X"},
      {"@:X", true, '@', -1, "X"},    // the byte before A
      {"[:X", true, '[', -1, "X"},    // the byte after Z
      {"`:X", true, '`', -1, "X"},    // the byte before a
      {"{:X", true, '{', -1, "X"},    // the byte after z
      {"\x84:X", true, '\x84', -1, "X"},
      {"C", false, 0, -1, "C"},
      {"", false, 0, -1, ""},
      {":X", false, 0, -1, ":X"},
      {"AB:X", false, 0, -1, "AB:X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrivePrefix prefix = SplitDrivePrefix(c.name);
    EXPECT_EQ(prefix.present, c.present);
    EXPECT_EQ(prefix.letter, c.letter);
    EXPECT_EQ(prefix.drive, c.drive);
    EXPECT_EQ(prefix.rest, c.rest);
  }
}

// The word-at-a-time upper-casing agrees with the byte rule for every byte
// at every position of a word, and around bytes with the high bit set.
TEST(UpperCaseAscii, AgreesWithTheByteRuleForEveryByteAtEveryPosition) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const char expected = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : c;
    ASSERT_EQ(UpperAscii(c), expected) << byte;
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, '\xE1');   // high bytes whose low bits are 'a'
      text[at] = c;
      UpperCaseAscii(text);
      std::string want(19, '\xE1');
      want[at] = expected;
      ASSERT_EQ(text, want) << byte << " at " << at;
    }
  }
}

}  // namespace
}  // namespace veskaro
