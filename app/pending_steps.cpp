// TEMPORARY: stands in for the list filter and the list replacement until
// they are built, so that the program links and its flow can run to the
// normal end. Both end at once, as if the list had no entry to copy and
// nothing to replace. Delete this file when app/filter.cpp and
// app/replace.cpp exist.
#include "app/filter.h"
#include "app/replace.h"

namespace veskaro {

void FilterList(Machine&, TextView) {}
void ReplaceList(Machine&, TextView) {}

}  // namespace veskaro
