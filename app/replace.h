// The list replacement: puts okfile.tmp in the place of the list and shows
// "Done!".
#pragma once

#include "app/machine.h"
#include "services/text.h"

namespace veskaro {

void ReplaceList(Machine& machine, TextView list_name);

}  // namespace veskaro
