#include "app/replace.h"

#include "app/filter.h"
#include "app/sites.h"
#include "services/errors/error_numbers.h"

namespace veskaro {

namespace {

constexpr TextView kDone = "Done!";

}  // namespace

void TestDropLimit(Machine& machine, const FilterCounts& counts, const RunSettings& settings) {
  if (!settings.max_drop.set) return;
  machine.errors.BreakCheck(site::replace::kDropLimit);
  if (settings.max_drop.Exceeded(counts.dropped, counts.read)) {
    machine.errors.RunError(error::kTooManyLinesDropped);
  }
}

void ReplaceList(Machine& machine, TextView list_name, const RunSettings& settings) {
  Errors& errors = machine.errors;
  Console& console = machine.console;

  // The list changes here and nowhere else, and only if it is still the
  // file that was read; a failure before the rename leaves it as it was
  // and the cleaned list in okfile.tmp.
  errors.BreakCheck(site::replace::kReplace);
  if (!settings.dry_run) {
    const Text backup = settings.backup ? BackupName(list_name) : Text();
    machine.files.FileReplace(list_name, kOkfileName, backup);
  }

  errors.BreakCheck(site::replace::kLocateOpening);
  console.ScreenLocate(6, 1);
  errors.BreakCheck(site::replace::kClearOpening);
  console.ClearEol();
  errors.BreakCheck(site::replace::kLocateEntry);
  console.ScreenLocate(8, 1);
  errors.BreakCheck(site::replace::kClearEntry);
  console.ClearEol();
  errors.BreakCheck(site::replace::kLocateWorking);
  console.ScreenLocate(4, 1);
  errors.BreakCheck(site::replace::kClearWorking);
  console.ClearEol();
  errors.BreakCheck(site::replace::kDone);
  console.ScreenPrintLine(kDone);
}

}  // namespace veskaro
