/*
 * Finds the DOS answer for a host errno at one step by scanning the rows in order, first match
 * winning.
 */
#include "platform/dos/errno_table.h"

#include "platform/dos/errno_rows.h"

namespace veskaro {

HostAnswer ClassifyErrno(int error, HostStep step) {
  for (const ErrnoRow& row : kErrnoTable) {
    if ((row.error == error || row.error == kEveryErrno) && (row.steps & errno_rows::Bit(step)) != 0) {
      return row.answer;
    }
  }
  return errno_rows::Status(dos::kGeneralFailure);
}

}  // namespace veskaro
