/*
 * Drives one run from the cleared screen to the process exit. RunProgram puts the whole run inside
 * the errors service, and MainFlow draws the opening screen, takes the list name, then filters the
 * list, tests the drop limit and replaces the list, in that order. The screen and argument steps
 * come after a BreakCheck whose site names the step about to run, so poll and step must stay
 * paired. Without a list name, or for help, control goes to ShowUsage and does not come back.
 */
#include "app/flow.h"

#include <iterator>

#include "app/filter.h"
#include "app/report.h"
#include "app/replace.h"
#include "app/sites.h"

namespace veskaro {

namespace {

constexpr std::size_t kRuleLength = 71;
constexpr TextView kWorking = "Working...  Please Wait...";
constexpr TextView kOpening = "Opening... ";

// Row 9 of the usage screen is written in five pieces (see ShowUsage).
constexpr TextView kUsageRows[] = {
    "",
    "PURPOSE:     Cleans up the file that allows FrontDoor to process file",
    "             requests from other FidoNet systems.",
    "",
    "SYNTAX:      VESKARO filename",
    "",
    "",  // row 9
    "             of the file that contains the listing of subdirectories",
    "             to search during file requests.",
    "",
};
// Counted in screen rows, not table entries: the table starts at row 3, so row 9 is its seventh
// entry, whose empty text is never printed. Adding or removing an entry above it moves this number
// too.
constexpr int kUsageSplitRow = 9;

}  // namespace

// Shown after the usage screen for --help, below its twelve rows on the
// screen or after its lines on standard output.
const TextView kOptionRows[] = {
    "OPTIONS:     -n, --dry-run       read and test the list; change nothing",
    "             --report[=FILE]     after the run, each dropped line, why,",
    "                                 and the counts (standard error or FILE)",
    "             --backup            keep the old list as its name with .BAK",
    "             --drives=FILE       the drives from FILE (DOSBox's, or X=path)",
    "             --max-drop=N[%]     stop, the list unchanged, past N (N%) drops",
    "             -q, --quiet         nothing shown or written unless it fails",
    "             -h, -?, /?, --help  this screen",
    "             --version           the version",
    "             --                  the end of the options",
    "",
};
const std::size_t kOptionRowCount = std::size(kOptionRows);

Text Banner() {
  Text banner(kBannerTitle);
  banner += " -- ";
  banner += kBannerCredit;
  return banner;
}

Text Rule() { return Text(kRuleLength, '-'); }

void ShowUsage(Machine& machine, bool options) {
  Errors& errors = machine.errors;
  Console& console = machine.console;
  errors.BreakCheck(site::kUsageClear);
  console.ScreenClear();
  errors.BreakCheck(site::UsageRow(1));
  console.ScreenPrintLine(Banner());
  errors.BreakCheck(site::UsageRow(2));
  console.ScreenPrintLine(Rule());
  // Rows 1 and 2, the banner and the rule, are already out.
  int row = 3;
  for (TextView text : kUsageRows) {
    errors.BreakCheck(site::UsageRow(row));
    // All five pieces share the one poll above, and only the last ends the line.
    if (row == kUsageSplitRow) {
      console.ScreenPrint("             Where ");
      console.ScreenPrint("\"");
      console.ScreenPrint("filename");
      console.ScreenPrint("\"");
      console.ScreenPrintLine(" is the name");
    } else {
      console.ScreenPrintLine(text);
    }
    ++row;
  }
  if (options) {
    for (TextView text : kOptionRows) {
      // One site serves all the option rows, whereas each usage row has its own.
      errors.BreakCheck(site::kUsageOptions);
      console.ScreenPrintLine(text);
    }
  }
  errors.ProgramExit({StopKind::kNormalEnd, 0});
}

void MainFlow(Machine& machine, Process& process, const RunSettings& settings) {
  Errors& errors = machine.errors;
  Console& console = machine.console;

  errors.BreakCheck(site::kClearScreen);
  console.ScreenClear();
  errors.BreakCheck(site::kBanner);
  console.ScreenPrintLine(Banner());
  errors.BreakCheck(site::kRule);
  console.ScreenPrintLine(Rule());

  errors.BreakCheck(site::kReadArgument);
  const Text list_name = CommandTail(process.CommandLine());
  errors.BreakCheck(site::kTestArgument);
  // A tail of blanks alone also gives an empty name. ShowUsage never returns, so the code below
  // can rely on a name being there.
  if (list_name.empty() || settings.help) ShowUsage(machine, settings.help);
  // From here on every way of ending writes the report, and a stop names
  // the list on standard error.
  errors.SetListName(ShownText(list_name));
  // Must come before FilterList, which tells the report of every line.
  if (settings.report != nullptr) {
    settings.report->Begin(list_name, settings.dry_run, settings.max_drop);
  }

  errors.BreakCheck(site::kLocateWorking);
  console.ScreenLocate(4, 1);
  errors.BreakCheck(site::kClearWorking);
  console.ClearEol();
  errors.BreakCheck(site::kWorking);
  console.ScreenPrintLine(kWorking);

  errors.BreakCheck(site::kLocateOpening);
  console.ScreenLocate(6, 1);
  errors.BreakCheck(site::kClearOpening);
  console.ClearEol();
  errors.BreakCheck(site::kOpening);
  console.ScreenPrint(kOpening);
  console.ScreenPrintLine(list_name);

  const FilterCounts counts = FilterList(machine, list_name, settings);
  // Placed where the drops are counted but the list is still untouched: with a 5% limit and 30
  // lines read, one drop passes and two stop the run here.
  TestDropLimit(machine, counts, settings);
  ReplaceList(machine, list_name, settings);
}

void RunProgram(Machine& machine, Process& process, const RunSettings& settings) {
  machine.errors.Run([&] {
    // Set first, so that a stop during the start-up checks already follows it.
    machine.errors.SetStopNotice(settings.stop_notice);
    machine.errors.StartupChecks();
    machine.console.ConsoleStart(settings.quiet);
    MainFlow(machine, process, settings);
    machine.errors.ProgramExit({StopKind::kNormalEnd, 0});
  });
}

}  // namespace veskaro
