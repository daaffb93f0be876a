/*
 * Builds the keys by which names are compared, through one joining step that trims, upper-cases
 * and places the dot. The caseless key keeps the full length and splits at the last dot, while the
 * shape cuts to 8.3 and allows one dot at most.
 */
#include "platform/dos/name_match.h"

#include "platform/dos_name.h"

namespace veskaro {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The output is cleared before the parts are read, so neither part may view the string behind
// `out`.
void Join(std::string_view base, std::string_view extension, std::string* out) {
  out->clear();
  for (char c : TrimBlanks(base)) *out += UpperAscii(c);
  extension = TrimBlanks(extension);
  if (!extension.empty()) {
    *out += '.';
    for (char c : extension) *out += UpperAscii(c);
  }
}

}  // namespace

void CaselessKeyInto(std::string_view name, std::string* key) {
  std::size_t dot = name.rfind('.');
  // A lone leading dot starts no extension: `.abc` becomes `.ABC`.
  if (dot == std::string_view::npos || dot == 0) {
    Join(name, {}, key);
  } else {
    Join(name.substr(0, dot), name.substr(dot + 1), key);
  }
}

void ShapeKeyInto(std::string_view name, std::string* shape) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (name.size() <= 8) {
      Join(name, {}, shape);
    } else {
      // `OKFILELIST` gives `OKFILELI.ST`; blanks alone past the eighth character add no dot.
      Join(name.substr(0, 8), name.substr(8, 3), shape);
    }
  } else if (dot == 0 || dot > 8 || name.find('.', dot + 1) != std::string_view::npos) {
    shape->clear();
  } else {
    Join(name.substr(0, dot), name.substr(dot + 1, 3), shape);
  }
}

std::string CaselessKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  CaselessKeyInto(name, &key);
  return key;
}

std::string ShapeKey(std::string_view name) {
  std::string shape;
  ShapeKeyInto(name, &shape);
  return shape;
}

bool IsShortName(std::string_view name) {
  std::string shape = ShapeKey(name);
  // A name of blanks has an empty shape and an empty key, so equality alone would accept it.
  return !shape.empty() && shape == CaselessKey(name);
}

std::string LowerCaseName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c ^ 0x20);
  }
  return out;
}

std::string NewHostName(std::string_view requested) {
  return LowerCaseName(CaselessKey(requested));
}

}  // namespace veskaro
