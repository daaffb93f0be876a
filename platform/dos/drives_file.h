// The drive map given by --drives=FILE, so that a run needs no environment
// (a cron job has none): which host directory is the root of each drive.
//
// FILE is either an emulator's configuration, DOSBox's, whose [autoexec]
// section's `mount X path` lines map the drives, or a plain file of
// `X=path` lines. It is DOSBox's when a line is a `[section]` header or a
// `mount` command; then only the `mount` lines of its [autoexec] sections
// count (of the whole file when it has no header at all), every other line
// being another section's setting or another DOS command. In the plain
// format a line is blank, a comment (`#` first), or `X=path`; `X=` (no
// path) declares the drive absent, as an empty VESKARO_DRIVE_X does.
//
// Every path must be absolute once a leading `~` (the user's home) or
// `~user` is expanded. Anything the parser cannot read is an error naming
// its line; nothing is guessed. Parsing makes no system call: the home
// directories come from the caller.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veskaro {

// For each letter A to Z: nullopt when the file does not name it, an empty
// string when it declares the drive absent, else the drive's host root.
using DriveMap = std::array<std::optional<std::string>, 26>;

// The home directory of `user` (empty: the user running the program);
// nullopt when there is none.
using HomeLookup = std::function<std::optional<std::string>(std::string_view user)>;

struct DrivesFileResult {
  bool ok = false;
  DriveMap drives;
  // When !ok: the line the error is on (1 for the first; 0 for the file
  // as a whole) and what is wrong with it, one sentence without a line end.
  std::size_t line = 0;
  std::string error;
};

DrivesFileResult ParseDrivesFile(std::string_view text, const HomeLookup& home);

// Reads an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The environment with the file's drives beneath it: a drive variable that
// is set (to anything, the empty string included) is the environment's;
// one that is not takes the file's letter, when the file names it.
EnvironmentLookup WithDriveMap(EnvironmentLookup environment, DriveMap drives);

}  // namespace veskaro
