#include "app/filter.h"

#include <cstdint>

#include "app/filter_sites.h"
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

void FilterList(Machine& machine, TextView list_name) {
  Errors& errors = machine.errors;
  Files& files = machine.files;
  Console& console = machine.console;

  errors.BreakCheck(filter_site::kOpenList);
  files.FileOpen(list_name, FileMode::kInput, kListChannel);
  errors.BreakCheck(filter_site::kOpenOkfile);
  files.FileOpen(kOkfileName, FileMode::kOutput, kOkfileChannel);

  // One buffer carries a line through every step of its pass: it is read
  // into, upper-cased in place, given its final backslash, and for the
  // probe that backslash is swapped for the zero byte that ends the probe
  // path. Reserved once, it never grows, so a pass allocates nothing.
  Text entry;
  entry.reserve(kTextMax + 1);

  while (true) {
    errors.BreakCheck(filter_site::kAtEnd);
    if (files.FileAtEnd(kListChannel)) break;

    errors.BreakCheck(filter_site::kReadLine);
    files.FileReadLine(kListChannel, &entry);

    errors.BreakCheck(filter_site::kUpperCase);
    UpperCaseAscii(entry);

    errors.BreakCheck(filter_site::kFinalBackslash);
    if (entry.empty() || entry.back() != kBackslash) {
      TextAppend(errors, &entry, TextView(&kBackslash, 1));
    }

    errors.BreakCheck(filter_site::kProbePath);
    const std::size_t probe_length = entry.size() - 1;

    errors.BreakCheck(filter_site::kLocate);
    console.ScreenLocate(kEntryRow, kEntryColumn);
    errors.BreakCheck(filter_site::kClearRow);
    console.ClearEol();
    errors.BreakCheck(filter_site::kShowEntry);
    console.ScreenPrint(kProcessing);
    console.ScreenPrintLine(entry);

    errors.BreakCheck(filter_site::kProbe);
    std::int16_t exists = 0;
    entry[probe_length] = '\0';
    machine.probe.DirExists(TextView(entry.data(), probe_length + 1), &exists);
    entry[probe_length] = kBackslash;

    errors.BreakCheck(filter_site::kTestExists);
    if (exists != 0) {
      errors.BreakCheck(filter_site::kWriteEntry);
      files.FileWriteLine(kOkfileChannel, entry);
    }
  }

  errors.BreakCheck(filter_site::kClose);
  files.FileClose({kListChannel, kOkfileChannel});
}

}  // namespace veskaro
