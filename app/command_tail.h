// The rule by which the list name is taken from the command line.
#pragma once

#include <string_view>

#include "services/text.h"

namespace veskaro {

// The list name from a raw command tail: leading blanks (20h only)
// skipped, the rest up to the first 00h or 0Dh, a-z upper-cased, every
// other byte unchanged. May be empty; no length limit.
Text CommandTail(std::string_view command_tail);

}  // namespace veskaro
