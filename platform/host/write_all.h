// Writing bytes to a descriptor whose failure nobody can be told of: a
// terminal being given back, standard error, standard output that is not
// the console.
#pragma once

#include <cstddef>
#include <string_view>

namespace veskaro {

// Writes all `size` bytes to `fd`, again after an interrupted write; stops
// at the first other failure, or a write that takes nothing, leaving the
// rest unwritten. Async-signal-safe: the terminal's restore on a fatal
// signal uses it.
void WriteAll(int fd, const char* bytes, std::size_t size);

inline void WriteAll(int fd, std::string_view bytes) { WriteAll(fd, bytes.data(), bytes.size()); }

}  // namespace veskaro
