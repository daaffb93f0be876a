// How the display's character set, code page 437, is shown on a terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace veskaro {

// The byte's glyph as UTF-8 (one to three bytes), for all 256 bytes.
std::string_view Cp437Utf8(std::uint8_t byte);
// A printable ASCII stand-in (20h to 7Eh) for terminals without UTF-8.
char Cp437Ascii(std::uint8_t byte);

}  // namespace veskaro
