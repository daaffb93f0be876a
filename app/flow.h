// The spine of the program: the main flow from the cleared screen to the
// normal end, the usage screen, and the rule that takes the list name from
// the command line.
#pragma once

#include "app/command_tail.h"
#include "app/machine.h"
#include "services/text.h"

namespace veskaro {

// The first part of the banner, the credit after it, and the rule below.
inline constexpr TextView kBannerTitle = "VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files";
inline constexpr TextView kBannerCredit = "VESKARO project";
Text Banner();
Text Rule();

// Steps 1 to 9 of the main flow; returns after ReplaceList. An empty list
// name, or settings.help, shows the usage screen and ends the run there.
void MainFlow(Machine& machine, Process& process, const RunSettings& settings = {});

// Clears the screen, shows the twelve rows of the usage screen and ends the
// run normally. With `options` (--help) the list of the command line's
// options follows the twelve rows, on the screen as on standard output.
[[noreturn]] void ShowUsage(Machine& machine, bool options = false);

// The lines of that list, each without its line end.
extern const TextView kOptionRows[];
extern const std::size_t kOptionRowCount;

}  // namespace veskaro
