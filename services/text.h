// Types shared by the list cleaning and the services.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace veskaro {

// A text string: 8-bit bytes with an explicit length, at most kTextMax bytes.
// Bytes are code page 437 characters; a to z is the only range ever
// upper-cased. std::string holds the bytes; the length limit is enforced
// where texts are joined (TextJoin) or read (FileReadLine).
using Text = std::string;
using TextView = std::string_view;

inline constexpr std::size_t kTextMax = 32767;

// Fatal run-time error numbers (1 to 255); each has one message text.
using ErrorNumber = std::uint8_t;

// Upper-cases a to z in place; every other byte is left as it is.
// Every line of a list passes through here, so eight bytes are done at a
// time: a byte below 80h whose low seven bits lie from 'a' to 'z' loses its
// 20h bit (the additions cannot carry from one byte into the next, as each
// byte's high bit is cleared first).
inline void UpperCaseAscii(Text& text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  char* bytes = text.data();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t from_a = low + (0x80 - 'a') * kOnes;       // high bit: >= 'a'
    const std::uint64_t past_z = low + (0x80 - 'z' - 1) * kOnes;   // high bit: > 'z'
    const std::uint64_t lower = from_a & ~past_z & ~word & kHigh;
    word ^= lower >> 2;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < text.size(); ++i) {
    char& c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c ^ 0x20);
  }
}

class Fatal;

// Appends `tail` to *text; when the joined length would pass kTextMax the
// program stops with error 5 "Illegal function call".
void TextAppend(Fatal& fatal, Text* text, TextView tail);

}  // namespace veskaro
