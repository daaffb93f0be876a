// The list replacement: puts okfile.tmp in the place of the list and shows
// "Done!"; before it, the drop limit.
#pragma once

#include "app/filter.h"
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

// With a drop limit (--max-drop), after the filter has closed both files
// and before ReplaceList: more lines to drop than the limit allows stop the
// run with error 77, the list as it was and the cleaned list in okfile.tmp
// (in a dry run too, which has none). Without one it does nothing, not even
// the step's break check.
void TestDropLimit(Machine& machine, const FilterCounts& counts, const RunSettings& settings);

}  // namespace veskaro
