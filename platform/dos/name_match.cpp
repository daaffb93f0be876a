#include "platform/dos/name_match.h"

#include "platform/dos_name.h"

namespace veskaro {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string Join(std::string_view base, std::string_view extension) {
  std::string out;
  out.reserve(base.size() + extension.size() + 1);
  for (char c : TrimBlanks(base)) out += UpperAscii(c);
  extension = TrimBlanks(extension);
  if (!extension.empty()) {
    out += '.';
    for (char c : extension) out += UpperAscii(c);
  }
  return out;
}

}  // namespace

std::string CaselessKey(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Join(name, {});
  return Join(name.substr(0, dot), name.substr(dot + 1));
}

std::string ShapeKey(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == 0) return {};
  if (dot == std::string_view::npos) {
    if (name.size() <= 8) return Join(name, {});
    return Join(name.substr(0, 8), name.substr(8, 3));
  }
  if (name.find('.', dot + 1) != std::string_view::npos || dot > 8) return {};
  return Join(name.substr(0, dot), name.substr(dot + 1, 3));
}

bool IsShortName(std::string_view name) {
  std::string shape = ShapeKey(name);
  return !shape.empty() && shape == CaselessKey(name);
}

NameRank RankMatch(std::string_view requested, std::string_view host) {
  if (requested == host) return NameRank::kExact;
  if (CaselessKey(requested) == CaselessKey(host)) return NameRank::kCaseless;
  if (IsShortName(requested) && ShapeKey(requested) == ShapeKey(host)) return NameRank::kShape;
  return NameRank::kNone;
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
