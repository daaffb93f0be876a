#include "services/text.h"

#include "services/errors/fatal.h"

namespace veskaro {

namespace {
constexpr ErrorNumber kIllegalFunctionCall = 5;
}

void TextAppend(Fatal& fatal, Text* text, TextView tail) {
  if (text->size() + tail.size() > kTextMax) fatal.RunError(kIllegalFunctionCall);
  text->append(tail);
}

}  // namespace veskaro
