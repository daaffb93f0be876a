// The list replacement: puts okfile.tmp in the place of the list and shows
// "Done!".
#pragma once

#include "app/machine.h"
#include "services/text.h"

namespace veskaro {

// Replaces the list with okfile.tmp in one step (Files::FileReplace), if
// the list is still the file that was read, then clears rows 6, 8 and 4
// and shows "Done!" on row 4, leaving the cursor at row 5, column 1. Rows 7
// and 9 keep what long lines put there. A failure stops the program with
// the list as it was (or as another process left it) and the cleaned list
// in okfile.tmp, except error 25, which comes after the rename. With a
// backup asked for, the old list is first kept as BackupName(list_name),
// durable before the list is touched; its failures stop the run the same
// way. In a dry run the list is left alone, no backup is made, and only the
// screen changes.
void ReplaceList(Machine& machine, TextView list_name, const RunSettings& settings = {});

}  // namespace veskaro
