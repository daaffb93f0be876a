// The directory list filter: copies the entries of the list whose
// directories exist into okfile.tmp and closes both channels.
#pragma once

#include "app/machine.h"
#include "services/text.h"

namespace veskaro {

void FilterList(Machine& machine, TextView list_name);

}  // namespace veskaro
