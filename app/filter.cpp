#include "app/filter.h"

#include <cstdint>

#include "app/report.h"
#include "app/sites.h"
#include "services/errors/error_numbers.h"
#include "services/files/files.h"

namespace veskaro {

namespace {

constexpr int kListChannel = 1;
constexpr int kOkfileChannel = 2;
constexpr int kEntryRow = 8;
constexpr int kEntryColumn = 5;
constexpr char kBackslash = '\\';
constexpr TextView kProcessing = "Processing... ";

}  // namespace

Text BackupName(TextView list_name) {
  const std::size_t part = list_name.find_last_of("\\/:");
  const std::size_t start = part == TextView::npos ? 0 : part + 1;
  const std::size_t dot = list_name.find('.', start);
  Text name(list_name.substr(0, dot));
  name += ".BAK";
  return name;
}

FilterCounts FilterList(Machine& machine, TextView list_name, const RunSettings& settings) {
  Errors& errors = machine.errors;
  Files& files = machine.files;
  Console& console = machine.console;

  errors.BreakCheck(site::filter::kOpenList);
  files.FileOpen(list_name, FileMode::kInput, kListChannel);
  files.ForeseeDirectoryList(kListChannel);
  if (settings.backup) {
    errors.BreakCheck(site::filter::kBackupName);
    if (SameFullPath(files.ResolveName(BackupName(list_name)),
                      files.table().channels[kListChannel]->full_path)) {
      errors.RunError(error::kFileAlreadyOpen);
    }
  }

  errors.BreakCheck(site::filter::kOpenOkfile);
  const bool write = !settings.dry_run;
  Report* const report = settings.report;
  if (write) {
    files.FileOpen(kOkfileName, FileMode::kOutput, kOkfileChannel);
  } else if (SameFullPath(files.ResolveName(kOkfileName),
                           files.table().channels[kListChannel]->full_path)) {
    // The open that is left out would have found the list on channel 1.
    errors.RunError(error::kFileAlreadyOpen);
  }

  // One buffer carries a line through every step of its pass: it is read
  // into, upper-cased in place, given its final backslash, and for the
  // probe that backslash is swapped for the zero byte that ends the probe
  // path. Reserved once, it never grows, so a pass allocates nothing.
  Text entry;
  entry.reserve(kTextMax + 1);
  FilterCounts counts;

  while (true) {
    errors.BreakCheck(site::filter::kAtEnd);
    if (files.FileAtEnd(kListChannel)) break;

    errors.BreakCheck(site::filter::kReadLine);
    files.FileReadLine(kListChannel, &entry);
    ++counts.read;
    if (report != nullptr) report->LineRead();

    errors.BreakCheck(site::filter::kUpperCase);
    UpperCaseAscii(entry);

    errors.BreakCheck(site::filter::kFinalBackslash);
    if (entry.empty() || entry.back() != kBackslash) {
      TextAppend(errors, &entry, TextView(&kBackslash, 1));
    }

    errors.BreakCheck(site::filter::kProbePath);
    const std::size_t probe_length = entry.size() - 1;

    errors.BreakCheck(site::filter::kLocate);
    console.ScreenLocate(kEntryRow, kEntryColumn);
    errors.BreakCheck(site::filter::kClearRow);
    console.ClearEol();
    errors.BreakCheck(site::filter::kShowEntry);
    console.ScreenPrint(kProcessing);
    console.ScreenPrintLine(entry);

    errors.BreakCheck(site::filter::kProbe);
    std::int16_t exists = 0;
    entry[probe_length] = '\0';
    machine.probe.DirExists(TextView(entry.data(), probe_length + 1), &exists);
    entry[probe_length] = kBackslash;

    errors.BreakCheck(site::filter::kTestExists);
    if (exists != 0) {
      if (report != nullptr) report->Kept();
      errors.BreakCheck(site::filter::kWriteEntry);
      if (write) files.FileWriteLine(kOkfileChannel, entry);
    } else {
      ++counts.dropped;
      // The probe is asked why only here: a run without a report, and a
      // kept line, cost nothing more.
      if (report != nullptr) report->Dropped(entry, machine.probe.LastDropReason());
    }
  }

  errors.BreakCheck(site::filter::kClose);
  files.FileClose({kListChannel, kOkfileChannel});
  return counts;
}

}  // namespace veskaro
