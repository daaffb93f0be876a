// The report of a run (--report): after the run has ended and the terminal
// has been given back, one line for each dropped list line (its number in
// the list, the entry as row 8 shows it, why it was dropped), then one line
// with the counts. It is written on every way the run ends once the list
// name is known: the normal end, a fatal error, a break (for the lines read
// so far).
//
//   OKFILE.TXT:3: AREAS\GONE\: no such directory
//   OKFILE.TXT: 7 lines read, 5 kept, 2 dropped
#pragma once

#include <cstdint>
#include <string>

#include "app/drop_limit.h"
#include "platform/process.h"
#include "platform/dos/report_file.h"
#include "services/errors/errors.h"
#include "services/probe/probe.h"
#include "services/text.h"

namespace veskaro {

// A text as the report and the screen show it: each byte its code page 437
// glyph, in UTF-8.
std::string ShownText(TextView text);

// Why a line was dropped, in the report's words.
TextView DropReasonText(DropReason reason);

class Report final : public EndListener {
 public:
  // To `file`, or to standard error through `process` when it is null;
  // `file_name` names the file in a message about it. `errors` tells how the
  // run ended. All must outlive the end of the process.
  Report(Errors& errors, Process& process, ReportFile* file, std::string file_name);

  // The run has its list: from now on the end of the process writes the
  // report. A run stopped by `max_drop` says how many lines would have been
  // dropped and how many the limit allows.
  void Begin(TextView list_name, bool dry_run, const DropLimit& max_drop = {});

  // A line has been read from the list (the report counts them).
  void LineRead() { ++lines_read_; }
  // The line just read was kept, or dropped (its entry as shown, and why).
  void Kept() { ++kept_; }
  void Dropped(TextView entry, DropReason reason);

  // The whole report as it stands now.
  std::string Text() const;

  // Writes the report. A file that cannot be written is named in one line
  // on standard error, and a run that had ended normally ends with status 1.
  int OnProcessEnd(int status) override;

 private:
  Errors& errors_;
  Process& process_;
  ReportFile* file_;
  std::string file_name_;
  std::string list_name_;   // as shown
  bool dry_run_ = false;
  DropLimit max_drop_;
  std::uint64_t lines_read_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t dropped_ = 0;
  // The lines for the drops, ready to be written; the report is written
  // after the terminal is given back, so they are held until then.
  std::string drops_;
};

}  // namespace veskaro
