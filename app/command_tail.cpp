/*
 * Copies the tail from its first non-blank byte, so blanks inside or behind a name stay: "  a b "
 * gives "A B ".
 */
#include "app/command_tail.h"

namespace veskaro {

Text CommandTail(std::string_view command_tail) {
  std::size_t start = 0;
  while (start < command_tail.size() && command_tail[start] == ' ') ++start;
  Text name;
  for (std::size_t i = start; i < command_tail.size(); ++i) {
    const char c = command_tail[i];
    if (c == '\0' || c == '\r') break;
    name.push_back(c);
  }
  UpperCaseAscii(name);
  return name;
}

}  // namespace veskaro
