/*
 * Checks how a raw command tail becomes the list name, from a table of tails and results, then
 * checks the upper-casing alone with all 256 byte values.
 */
#include "app/command_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "services/text.h"

namespace veskaro {
namespace {

struct TailCase {
  const char* name;
  // A std::string can hold a NUL; the s suffix in that case keeps the bytes after it, which a
  // plain literal would lose.
  std::string tail;
  std::string list_name;
};

TEST(CommandTail, TakesTheListNameByItsRule) {
  using namespace std::string_literals;
  // Skipping ends at the first byte that is not a blank, so "  \t list" keeps its tab and the
  // blank after it.
  const TailCase cases[] = {
      {"empty", "", ""},
      {"blanks only", "    ", ""},
      {"leading blanks dropped", "   okfile.txt", "OKFILE.TXT"},
      {"trailing blanks kept", "okfile.txt  ", "OKFILE.TXT  "},
      {"inner blanks kept", "a b  c", "A B  C"},
      {"tab is not skipped", "\tlist", "\tLIST"},
      {"blanks then tab", "  \t list", "\t LIST"},
      {"stops at CR", "list\rmore", "LIST"},
      {"stops at NUL", "list\0more"s, "LIST"},
      {"CR first gives empty", "  \rlist", ""},
      {"a to z upper-cased, the rest kept", "az{`@[19_-", "AZ{`@[19_-"},
      {"80h to FFh unchanged", "\x80\xE1\xFF\xA0", "\x80\xE1\xFF\xA0"},
      {"slashes are no options", "/? -h c:\\x", "/? -H C:\\X"},
      {"no length limit", std::string(300, 'x'), std::string(300, 'X')},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(CommandTail(c.tail), c.list_name) << c.name;
  }
}

// Each byte value at each place of texts longer and shorter than the eight
// bytes done at a time: only a to z change, each to its capital.
TEST(UpperCaseAscii, ChangesOnlyAToZWhereverTheyStand) {
  // Below, at and just past one block of eight, then two blocks and one byte, then three whole
  // blocks.
  for (std::size_t length : {1u, 7u, 8u, 9u, 17u, 24u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        // The neighbours are lower-case, so they must still change beside a byte that stays.
        Text text(length, 'q');
        text[at] = static_cast<char>(value);
        Text expected(length, 'Q');
        // Compared as an int, so 80h to FFh lie above 'z' even where char is signed.
        expected[at] = value >= 'a' && value <= 'z' ? static_cast<char>(value - 0x20)
                                                    : static_cast<char>(value);
        UpperCaseAscii(text);
        ASSERT_EQ(text, expected) << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace veskaro
