// TEMPORARY: stands in for the list replacement until it is built, so that
// the program links and its flow can run to the normal end. It ends at
// once, as if there were nothing to replace. Delete this file when
// app/replace.cpp exists.
#include "app/replace.h"

namespace veskaro {

void ReplaceList(Machine&, TextView) {}

}  // namespace veskaro
