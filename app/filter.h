// The list filter: copies every entry of the directory list whose directory
// exists into okfile.tmp in the working directory.
#pragma once

#include <cstdint>

#include "app/machine.h"
#include "services/text.h"

namespace veskaro {

// The temporary file the kept entries go to, in the working directory.
inline constexpr char kOkfileName[] = "okfile.tmp";

// The name of the list's backup (--backup): the list's name with the
// extension of its last part changed to .BAK, or .BAK added where it has
// none ("C:\FD\OKFILE.TXT" -> "C:\FD\OKFILE.BAK", "OKFILE" ->
// "OKFILE.BAK").
Text BackupName(TextView list_name);

// What the filter did with the list's lines.
struct FilterCounts {
  std::uint64_t read = 0;      // lines read from the list
  std::uint64_t dropped = 0;   // of them, lines whose directory is not there
};

// Reads the list on channel 1, shows each entry on row 8 from column 5,
// probes it and writes the kept ones to okfile.tmp on channel 2. Returns
// with both channels closed; any failure stops the program through the
// errors service. Memory use does not grow with the list.
//
// In a dry run okfile.tmp is neither opened nor touched and the kept
// entries go nowhere; a list that is okfile.tmp still stops the run with
// error 55, as it would without the dry run. With a backup asked for, a
// list whose backup would be the list itself (a list named X.BAK) stops
// the run with error 55 once the list is open, before okfile.tmp is
// touched, in a dry run too. Returns how many lines were read and dropped.
FilterCounts FilterList(Machine& machine, TextView list_name, const RunSettings& settings = {});

}  // namespace veskaro
