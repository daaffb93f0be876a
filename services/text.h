// Types shared by the list cleaning and the services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_name.h"

namespace veskaro {

// A text string: 8-bit bytes with an explicit length, at most kTextMax bytes.
// Bytes are code page 437 characters; a to z is the only range ever
// upper-cased (UpperCaseAscii). std::string holds the bytes; the length limit is enforced
// where texts are joined (TextJoin) or read (FileReadLine).
using Text = std::string;
using TextView = std::string_view;

inline constexpr std::size_t kTextMax = 32767;

// Fatal run-time error numbers (1 to 255); each has one message text.
using ErrorNumber = std::uint8_t;

class Fatal;

// Appends `tail` to *text; when the joined length would pass kTextMax the
// program stops with error 5 "Illegal function call".
void TextAppend(Fatal& fatal, Text* text, TextView tail);

}  // namespace veskaro
