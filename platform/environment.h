// Names of the environment variables the program reads. Nothing else in the
// program spells them out.
#pragma once

namespace veskaro::env {

// VESKARO_DRIVE_A to VESKARO_DRIVE_Z: the host directory that is the root of
// that drive. The letter is appended to this prefix.
inline constexpr char kDrivePrefix[] = "VESKARO_DRIVE_";
// The host path of the first parallel printer.
inline constexpr char kPrinter[] = "VESKARO_PRINTER";
inline constexpr char kDefaultPrinter[] = "/dev/lp0";
// The terminal type; unset, empty or "dumb" cannot be drawn on.
inline constexpr char kTerm[] = "TERM";
// The locale, in the order that decides whether the terminal takes UTF-8.
inline constexpr char kLcAll[] = "LC_ALL";
inline constexpr char kLcCtype[] = "LC_CTYPE";
inline constexpr char kLang[] = "LANG";
// The user's home directory, which a `~` in the drives file stands for.
inline constexpr char kHome[] = "HOME";
// Tests only: a Unix socket that holds every directory probe until the
// test lets it go (see platform/host/probe_gate.h).
inline constexpr char kProbeGate[] = "VESKARO_TEST_PROBE_GATE";

}  // namespace veskaro::env
