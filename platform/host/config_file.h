// What the host gives the program's configuration: a small text file read
// whole, and the home directories a path in it may begin with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veskaro {

// The most bytes a configuration file may hold.
inline constexpr std::size_t kConfigFileLimit = 1u << 20;

// Reads the file at host path `path` into *bytes: 0, or the errno that
// stopped it (EISDIR for a directory, EFBIG past kConfigFileLimit). A pipe
// or a terminal is read to its end.
int ReadConfigFile(const std::string& path, std::string* bytes);

// The home directory of `user`, from the user database; of the user running
// the program when `user` is empty: HOME when it is set and not empty, else
// that user's entry in the database (cron may start a job without HOME).
// nullopt when there is none.
std::optional<std::string> HomeDirectory(std::string_view user);

}  // namespace veskaro
