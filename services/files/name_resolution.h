// How a file name becomes the full path it is opened by, as FileOpen does
// first. A unit of its own: a small record of the resolution so far, and
// one named step for each thing that can happen to it.
#pragma once

#include <string>

#include "platform/file_platform.h"
#include "services/errors/fatal.h"
#include "services/text.h"

namespace veskaro {

// The longest full path a name may resolve to.
inline constexpr std::size_t kFullPathMax = 128;

// Resolves `name` on `platform`'s drives (errors, through `fatal`: 52 an
// empty name; 68 a device name, or a drive without a current directory;
// 64 a bad character, a second dot, a leading dot but in "." and "..", ".."
// above the root, a full path over kFullPathMax, a wildcard in the last
// component). The full path is the drive letter and colon, then the
// components; the components that come from the drive's current directory
// are the host's names as they are, the others are upper-cased and shaped
// to 8.3. The current directory counts at most 64 characters toward the
// limit, the most a DOS current directory can have, so that a deep host
// working directory does not make every relative name a bad one.
//
// When `spelled` is given it receives the same path as the user spelled
// it, the form the platform is asked by (file_platform.h): every separator
// a backslash, components not shaped ("okfilelist" stays OKFILELIST where
// the full path has OKFILELI.ST).
std::string ResolveFileName(FilePlatform& platform, Fatal& fatal, TextView name,
                            std::string* spelled = nullptr);

}  // namespace veskaro
