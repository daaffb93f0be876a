// How a DOS name is matched to the names of a host directory. DOS names are
// case-less, padded with blanks and at most eight characters and three of
// extension; host names are none of that.
//
// A requested name meets a host name in one of three ranks, best first:
// the same bytes; the same caseless key; the same 8.3 shape. The shape
// counts only for a request that is itself a DOS 8.3 name (its shape is its
// caseless key), so that a short name finds the long host name it stands
// for while two long names that differ after their eighth character never
// stand for each other.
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

// CaselessKey and ShapeKey written into a string the caller keeps, so that
// a lookup made for every line allocates nothing once it has grown.
void CaselessKeyInto(std::string_view name, std::string* key);
void ShapeKeyInto(std::string_view name, std::string* shape);

// Whether the name is a DOS 8.3 name: its shape is its caseless key.
bool IsShortName(std::string_view name);

// A to Z lower-cased, every other byte kept.
std::string LowerCaseName(std::string_view name);

// The host name a new file gets for a requested name: its caseless key in
// lower case (`OKFILE.TMP` -> `okfile.tmp`, `OKFILELIST` -> `okfilelist`,
// `OKFILE.TXT   ` -> `okfile.txt`).
std::string NewHostName(std::string_view requested);

}  // namespace veskaro
