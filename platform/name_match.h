// How a DOS name is matched to the names of a host directory. DOS names are
// case-less, padded with blanks and at most eight characters and three of
// extension; host names are none of that. Two names are the same when
// their caseless keys are equal or their 8.3 shapes are.
#pragma once

#include <string>
#include <string_view>

namespace veskaro {

// a to z upper-cased; trailing blanks of the name and of the extension
// (after the last dot) dropped; a dot with no extension after it dropped.
std::string CaselessKey(std::string_view name);

// The shape a name gets when a file is opened by it: upper-cased, a dot put
// before the ninth character of a name without one, the extension cut after
// three characters, trailing blanks of name and extension dropped. Empty
// for a name that has no such shape (two dots, a leading dot, more than
// eight characters before its dot).
std::string ShapeKey(std::string_view name);

bool NamesMatch(std::string_view requested, std::string_view host);

// A to Z lower-cased, every other byte kept: the host name of a new file.
std::string LowerCaseName(std::string_view name);

}  // namespace veskaro
