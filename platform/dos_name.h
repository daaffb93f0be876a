// The rules for the bytes of a DOS name that the services and the DOS view
// both apply, written once: upper-casing, and the drive prefix.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace veskaro {

// a to z upper-cased; every other byte, 80h and above included, as it is.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c ^ 0x20) : c; }

// UpperAscii over every byte, in place. Every line of a list passes
// through here, so eight bytes are done at a time: a byte below 80h whose
// low seven bits lie from 'a' to 'z' loses its 20h bit (the additions
// cannot carry from one byte into the next, as each byte's high bit is
// cleared first).
inline void UpperCaseAscii(std::string& text) {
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
  for (; i < text.size(); ++i) bytes[i] = UpperAscii(bytes[i]);
}

// A name's drive prefix: any byte followed by a colon, at its start. Only
// a letter (either case) names a drive; another byte before the colon is
// still a prefix, one that names none.
struct DrivePrefix {
  bool present = false;     // the name begins with a byte and a colon
  char letter = 0;          // that byte, upper-cased
  int drive = -1;           // 0 for A to 25 for Z; -1 when the byte is no letter
  std::string_view rest;    // the name after the prefix (all of it without one)
};

constexpr DrivePrefix SplitDrivePrefix(std::string_view name) {
  DrivePrefix prefix;
  prefix.rest = name;
  if (name.size() < 2 || name[1] != ':') return prefix;
  prefix.present = true;
  prefix.letter = UpperAscii(name[0]);
  if (prefix.letter >= 'A' && prefix.letter <= 'Z') prefix.drive = prefix.letter - 'A';
  prefix.rest = name.substr(2);
  return prefix;
}

}  // namespace veskaro
