// The command line's leading options, taken off before the command tail.
//
// Leading arguments that begin with "--", and exactly "-n", "-q", "-h", "-?"
// and "/?", are options; "--" ends them. Everything after them, joined by one
// blank each, is the command tail that the list name is taken from, so a
// list named like an option is still reached as "-- --x" or ".\--x".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/drop_limit.h"

namespace veskaro {

enum class OptionAction {
  kRun,         // clean the list (or show the usage screen for an empty tail)
  kHelp,        // --help, -h, -?, /?: the usage screen and the options
  kVersion,     // --version: one line on standard output
  kBadOption,   // an unknown option, or one given a value it does not take
};

struct Options {
  OptionAction action = OptionAction::kRun;
  bool dry_run = false;       // -n, --dry-run: nothing on the disk changes
  bool backup = false;        // --backup: the old list kept as .BAK
  bool report = false;        // --report[=FILE]
  std::string report_file;    // FILE, a host path; empty: standard error
  std::string drives_file;    // --drives=FILE: the drive map's file, a host path
  bool quiet = false;         // -q, --quiet: nothing on standard output or error on success
  DropLimit max_drop;         // --max-drop=N or =N%; the last one given wins
  // For kBadOption: the one line for standard error, line end included.
  std::string complaint;
  // The arguments after the options: the words of the command tail.
  std::vector<std::string> operands;
};

// Reads the options in order. --help and --version act where they stand:
// what follows them is not looked at. An option given twice counts once;
// for --report and --drives the last FILE wins.
Options ParseOptions(const std::vector<std::string>& arguments);

// The operands joined by one blank each, as MS-DOS hands a program its
// command line.
std::string JoinCommandTail(const std::vector<std::string>& operands);

// "veskaro <version>" and a line end, the version being the project's.
std::string VersionLine();

// Exit status for a command line the program does not understand.
inline constexpr int kExitUsage = 2;

}  // namespace veskaro
