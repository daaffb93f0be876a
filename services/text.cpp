/*
 * Lengthens a text in place, within its limit.
 */
#include "services/text.h"

#include "services/errors/error_numbers.h"
#include "services/errors/fatal.h"

namespace veskaro {

void TextAppend(Fatal& fatal, Text* text, TextView tail) {
  // Checked before appending: 32767 bytes in all pass, 32768 do not.
  if (text->size() + tail.size() > kTextMax) fatal.RunError(error::kIllegalFunctionCall);
  text->append(tail);
}

}  // namespace veskaro
