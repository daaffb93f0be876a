// The command line's options: which leading arguments are options, what
// each one sets, and the command tail that is left for the list name.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_tail.h"

namespace veskaro {
namespace {

// Runs tables of argument lists through ParseOptions and compares the action, the settings, the
// complaint and the operands with what each row expects. Operands are compared after
// JoinCommandTail has made one text of them, and one test sends that text on through CommandTail
// to reach the final list name. Each row gets a fresh Options and the tests share no state, so
// rows can be added or moved freely. Complaints are compared byte for byte, newline included, so
// rewording a message means changing its rows too. This row type has no column for the drives
// file, quiet or the drop limit; later tests bring their own row types for those.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  OptionAction action;
  bool dry_run;
  bool backup;
  bool report;
  std::string report_file;
  std::string tail;        // the operands joined, as the process hands them on
  std::string complaint;   // kBadOption only
};

// Short names for the tables' action column. kRun also serves the first test's loop as the test
// for whether operands may be left over.
constexpr OptionAction kRun = OptionAction::kRun;
constexpr OptionAction kHelp = OptionAction::kHelp;
constexpr OptionAction kVersion = OptionAction::kVersion;
constexpr OptionAction kBad = OptionAction::kBadOption;

// Gives the whole expected line with the argument quoted as typed, value included:
// Unknown("--drive=d") names '--drive=d', not just '--drive'. The complaint for a known option
// that takes no value differs here: '--backup=yes' is reported as '--backup'.
std::string Unknown(const std::string& option) {
  return "veskaro: unknown option '" + option + "'; see 'veskaro --help'\n";
}

// The rows pin a left-to-right reading that stops at the first argument that settles the action.
// "-n --help" gives kHelp with dry_run already true, "--help --bogus" gives kHelp without a
// complaint, and "--bogus --help" gives kBad.
TEST(Options, ParsedAsOneTable) {
  // Columns are positional, and the three bools stand side by side in the order dry_run, backup,
  // report. Swapping two of them still compiles and silently tests something else, so count them
  // when adding a row.
  const OptionCase cases[] = {
      // No options: the tail is the arguments joined, as before.
      {"nothing", {}, kRun, false, false, false, "", "", ""},
      {"a list name", {"okfile.txt"}, kRun, false, false, false, "", "okfile.txt", ""},
      {"words joined by one blank", {"my", "list.txt"}, kRun, false, false, false, "", "my list.txt", ""},
      {"blanks inside a word kept", {" a  b "}, kRun, false, false, false, "", " a  b ", ""},
      {"an empty word", {"", "x"}, kRun, false, false, false, "", " x", ""},

      // Each option alone and with a list.
      {"--dry-run", {"--dry-run", "l"}, kRun, true, false, false, "", "l", ""},
      {"-n", {"-n", "l"}, kRun, true, false, false, "", "l", ""},
      {"--backup", {"--backup", "l"}, kRun, false, true, false, "", "l", ""},
      {"--report", {"--report", "l"}, kRun, false, false, true, "", "l", ""},
      {"--report=FILE", {"--report=/var/log/v.log", "l"}, kRun, false, false, true, "/var/log/v.log", "l", ""},
      {"--report=FILE keeps its bytes", {"--report=a b=c", "l"}, kRun, false, false, true, "a b=c", "l", ""},
      {"options together", {"--backup", "-n", "--report=r", "l"}, kRun, true, true, true, "r", "l", ""},
      {"an option twice", {"-n", "--dry-run", "l"}, kRun, true, false, false, "", "l", ""},
      {"the last --report wins", {"--report=a", "--report", "l"}, kRun, false, false, true, "", "l", ""},
      {"the last FILE wins", {"--report", "--report=b", "l"}, kRun, false, false, true, "b", "l", ""},
      {"options and no list", {"-n"}, kRun, true, false, false, "", "", ""},

      // Help and version act where they stand.
      {"--help", {"--help"}, kHelp, false, false, false, "", "", ""},
      {"-h", {"-h"}, kHelp, false, false, false, "", "", ""},
      {"-?", {"-?"}, kHelp, false, false, false, "", "", ""},
      {"/?", {"/?"}, kHelp, false, false, false, "", "", ""},
      {"--help with a list", {"--help", "okfile.txt"}, kHelp, false, false, false, "", "", ""},
      {"--help after others", {"-n", "--help"}, kHelp, true, false, false, "", "", ""},
      {"--help before an unknown one", {"--help", "--bogus"}, kHelp, false, false, false, "", "", ""},
      {"--version", {"--version"}, kVersion, false, false, false, "", "", ""},
      {"--version before --help", {"--version", "--help"}, kVersion, false, false, false, "", "", ""},

      // "--" ends the options; what follows is the tail, options or not.
      {"-- alone", {"--"}, kRun, false, false, false, "", "", ""},
      {"a list named like an option", {"--", "--x"}, kRun, false, false, false, "", "--x", ""},
      {"-- after an option", {"-n", "--", "-n"}, kRun, true, false, false, "", "-n", ""},
      {"a second -- is the tail", {"--", "--", "x"}, kRun, false, false, false, "", "-- x", ""},
      {"-- --help is a list", {"--", "--help"}, kRun, false, false, false, "", "--help", ""},
      {"a dotted path reaches --x", {".\\--x"}, kRun, false, false, false, "", ".\\--x", ""},

      // Options are leading only: after the first operand nothing is one.
      {"an option after the list", {"l", "-n"}, kRun, false, false, false, "", "l -n", ""},
      {"--help after the list", {"l", "--help"}, kRun, false, false, false, "", "l --help", ""},
      {"an unknown option after the list", {"l", "--bogus"}, kRun, false, false, false, "", "l --bogus", ""},

      // Only the exact short forms are options; other dashes are names.
      {"-x is a name", {"-x"}, kRun, false, false, false, "", "-x", ""},
      {"-nh is a name", {"-nh"}, kRun, false, false, false, "", "-nh", ""},
      {"-N is a name", {"-N"}, kRun, false, false, false, "", "-N", ""},
      {"- is a name", {"-"}, kRun, false, false, false, "", "-", ""},
      {"/h is a name", {"/h"}, kRun, false, false, false, "", "/h", ""},
      {"a blank before -n", {" -n"}, kRun, false, false, false, "", " -n", ""},

      // What is not understood: one line naming it.
      {"unknown", {"--bogus", "l"}, kBad, false, false, false, "", "", Unknown("--bogus")},
      {"unknown after good ones", {"-n", "--bogus"}, kBad, true, false, false, "", "", Unknown("--bogus")},
      {"unknown before --help", {"--bogus", "--help"}, kBad, false, false, false, "", "", Unknown("--bogus")},
      {"options are spelled in full", {"--dry"}, kBad, false, false, false, "", "", Unknown("--dry")},
      {"options are case-sensitive", {"--HELP"}, kBad, false, false, false, "", "", Unknown("--HELP")},
      {"--report with a blank", {"--report", "=x"}, kRun, false, false, true, "", "=x", ""},
      {"--reports", {"--reports"}, kBad, false, false, false, "", "", Unknown("--reports")},
      {"--=x", {"--=x"}, kBad, false, false, false, "", "", Unknown("--=x")},
      {"--report= without a file", {"--report="}, kBad, false, false, false, "", "",
       "veskaro: option '--report=' needs a file name; see 'veskaro --help'\n"},
      {"a value where none is taken", {"--backup=yes"}, kBad, false, false, false, "", "",
       "veskaro: option '--backup' takes no value; see 'veskaro --help'\n"},
      {"--dry-run=", {"--dry-run="}, kBad, false, false, false, "", "",
       "veskaro: option '--dry-run' takes no value; see 'veskaro --help'\n"},
      {"--help=x", {"--help=x"}, kBad, false, false, false, "", "",
       "veskaro: option '--help' takes no value; see 'veskaro --help'\n"},
      {"--version=1", {"--version=1"}, kBad, false, false, false, "", "",
       "veskaro: option '--version' takes no value; see 'veskaro --help'\n"},
  };
  // The checks are EXPECT, not ASSERT, so a failing row does not hide the rows after it; the name
  // streamed into each check tells which row failed.
  for (const OptionCase& c : cases) {
    const Options options = ParseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action) << c.name;
    // Checked for refused rows as well: "-n --bogus" expects dry_run to stay true, since settings
    // read before the bad argument are kept.
    EXPECT_EQ(options.dry_run, c.dry_run) << c.name;
    EXPECT_EQ(options.backup, c.backup) << c.name;
    EXPECT_EQ(options.report, c.report) << c.name;
    // Needed beside the flag, because a bare --report sets the flag with an empty file name.
    // "--report=a --report" must end with the flag true and "a" cleared again.
    EXPECT_EQ(options.report_file, c.report_file) << c.name;
    // Joining puts one blank between words, so {"my", "list.txt"} becomes "my list.txt" and {"",
    // "x"} becomes " x". The comparison therefore does not see where one word ended and the next
    // began.
    EXPECT_EQ(JoinCommandTail(options.operands), c.tail) << c.name;
    // Compared for good rows too, where it must be empty.
    EXPECT_EQ(options.complaint, c.complaint) << c.name;
    // An empty joined text is not proof enough, as a lone empty word joins to nothing as well. For
    // help, version and refused rows the operand list itself must be empty, even when a list name
    // followed, as in "--help okfile.txt".
    if (c.action != kRun) {
      EXPECT_TRUE(options.operands.empty()) << c.name << ": nothing is left to run";
    }
  }
}

// --drives=FILE names the drive map's file, taken as given; the last one
// wins, and one without a name is not understood.
TEST(Options, DrivesFile) {
  // Holds only what this test compares. The row that mixes in -n and --report=r is there to show
  // that the drives file and the tail come through beside other options.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    OptionAction action;
    // Empty when no file was named. Unlike --report, --drives has no bare form: "--drives d" is
    // refused and the next word is not taken as its value.
    std::string drives_file;
    std::string tail;
    std::string complaint;
  } cases[] = {
      {"none", {"l"}, kRun, "", "l", ""},
      {"a file", {"--drives=/home/fd/.dosbox/dosbox.conf", "l"}, kRun, "/home/fd/.dosbox/dosbox.conf", "l", ""},
      {"bytes kept", {"--drives=a b=c", "l"}, kRun, "a b=c", "l", ""},
      {"with the others", {"-n", "--drives=d", "--report=r", "l"}, kRun, "d", "l", ""},
      {"the last wins", {"--drives=a", "--drives=b", "l"}, kRun, "b", "l", ""},
      {"before --help", {"--drives=d", "--help"}, kHelp, "d", "", ""},
      {"after the list it is the tail", {"l", "--drives=d"}, kRun, "", "l --drives=d", ""},
      {"after --", {"--", "--drives=d"}, kRun, "", "--drives=d", ""},
      {"without =", {"--drives", "d"}, kBad, "", "",
       "veskaro: option '--drives=' needs a file name; see 'veskaro --help'\n"},
      {"without a name", {"--drives=", "l"}, kBad, "", "",
       "veskaro: option '--drives=' needs a file name; see 'veskaro --help'\n"},
      {"spelled in full", {"--drive=d"}, kBad, "", "", Unknown("--drive=d")},
  };
  for (const Case& c : cases) {
    const Options options = ParseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action) << c.name;
    // The "before --help" row expects "d" here although the action is kHelp: what was read before
    // the stop stays set.
    EXPECT_EQ(options.drives_file, c.drives_file) << c.name;
    EXPECT_EQ(JoinCommandTail(options.operands), c.tail) << c.name;
    EXPECT_EQ(options.complaint, c.complaint) << c.name;
  }
}

// After the options the tail goes through the list name's rule unchanged:
// leading blanks off, a to z upper-cased, the rest kept.
TEST(Options, TheTailAfterThemTakesTheListNameAsBefore) {
  // Carries no name; a failure prints the arguments themselves instead.
  struct Case {
    std::vector<std::string> arguments;
    std::string list_name;
  };
  // In the row with trailing blanks, "my list " and " " join to "my list" plus three blanks: the
  // first word's own, the joining one and the second word. All three survive. Two empty words
  // before "list" give two leading blanks, which are removed, while a leading tab is kept because
  // it does not count as a blank.
  const Case cases[] = {
      {{"-n", "c:\\fd\\okfile.txt"}, "C:\\FD\\OKFILE.TXT"},
      {{"--report", "--", "--x"}, "--X"},
      {{"--", "", "", "list"}, "LIST"},            // empty words give leading blanks
      {{"-n", "my list ", " "}, "MY LIST   "},     // trailing blanks stay part of it
      {{"--backup", "\tlist"}, "\tLIST"},
      {{"--", "/?"}, "/?"},
      {{"--dry-run"}, ""},
  };
  for (const Case& c : cases) {
    const Options options = ParseOptions(c.arguments);
    // Two steps in the order the rule needs: the operands become one text first, and only then are
    // leading blanks removed and letters upper-cased. Applied to each word alone, the rule would
    // also remove blanks that belong inside the name.
    EXPECT_EQ(CommandTail(JoinCommandTail(options.operands)), c.list_name)
        << ::testing::PrintToString(c.arguments);
  }
}

// --quiet and --max-drop: what each sets, and every value --max-drop
// refuses with one line (the program then ends with exit status 2).
TEST(Options, QuietAndTheDropLimit) {
  // The limit is held as text, so one column can tell a count from a percentage: "5" and "5%" are
  // different limits.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    OptionAction action;
    bool quiet;
    std::string limit;   // DropLimit::Spelling(), "" for none
    std::string tail;
    std::string complaint;
  };
  // Quotes the full argument, blanks included, so "--max-drop=3 " must appear in the complaint
  // with its trailing blank.
  const auto bad_value = [](const std::string& argument) {
    return "veskaro: option '" + argument +
           "' is not a number of lines or a percentage from 0% to 100%; see 'veskaro --help'\n";
  };
  // Shared by "--max-drop" and "--max-drop=": a missing value and an empty one get the same line,
  // which names the option without an equals sign.
  const std::string needs =
      "veskaro: option '--max-drop' needs a number of lines or a percentage; see 'veskaro --help'\n";
  // Starts with the quote that closes the argument, so a row puts the opening text and the
  // argument in front. It has to be a std::string, since two plain literals cannot be added with
  // +.
  const std::string too_large = "': the number is too large; see 'veskaro --help'\n";
  // The largest count taken is 18446744073709551615, which is 2^64 - 1; one more is "too large".
  // The two refusals of a percentage differ: 101% fits in 64 bits and gets the bad value line,
  // while 99999999999999999999% does not fit and gets the "too large" line.
  const Case cases[] = {
      {"--quiet", {"--quiet", "l"}, kRun, true, "", "l", ""},
      {"-q", {"-q", "l"}, kRun, true, "", "l", ""},
      {"-q with others", {"-n", "-q", "--max-drop=3", "l"}, kRun, true, "3", "l", ""},
      {"-q after the list is the tail", {"l", "-q"}, kRun, false, "", "l -q", ""},
      {"-- -q is a list", {"--", "-q"}, kRun, false, "", "-q", ""},
      {"-qn is a name", {"-qn"}, kRun, false, "", "-qn", ""},
      {"-Q is a name", {"-Q"}, kRun, false, "", "-Q", ""},
      {"--quiet=yes", {"--quiet=yes", "l"}, kBad, false, "", "",
       "veskaro: option '--quiet' takes no value; see 'veskaro --help'\n"},
      {"a count", {"--max-drop=5", "l"}, kRun, false, "5", "l", ""},
      {"zero", {"--max-drop=0", "l"}, kRun, false, "0", "l", ""},
      {"leading zeros", {"--max-drop=007", "l"}, kRun, false, "7", "l", ""},
      {"the largest count", {"--max-drop=18446744073709551615", "l"}, kRun, false,
       "18446744073709551615", "l", ""},
      {"a percentage", {"--max-drop=5%", "l"}, kRun, false, "5%", "l", ""},
      {"0%", {"--max-drop=0%", "l"}, kRun, false, "0%", "l", ""},
      {"100%", {"--max-drop=100%", "l"}, kRun, false, "100%", "l", ""},
      {"the last one counts", {"--max-drop=5%", "--max-drop=2", "l"}, kRun, false, "2", "l", ""},
      {"no value", {"--max-drop", "l"}, kBad, false, "", "", needs},
      {"an empty value", {"--max-drop=", "l"}, kBad, false, "", "", needs},
      {"negative", {"--max-drop=-1", "l"}, kBad, false, "", "", bad_value("--max-drop=-1")},
      {"a word", {"--max-drop=x", "l"}, kBad, false, "", "", bad_value("--max-drop=x")},
      {"a sign", {"--max-drop=+3", "l"}, kBad, false, "", "", bad_value("--max-drop=+3")},
      {"a blank", {"--max-drop= 3", "l"}, kBad, false, "", "", bad_value("--max-drop= 3")},
      {"a trailing blank", {"--max-drop=3 ", "l"}, kBad, false, "", "", bad_value("--max-drop=3 ")},
      {"a fraction", {"--max-drop=2.5%", "l"}, kBad, false, "", "", bad_value("--max-drop=2.5%")},
      {"% alone", {"--max-drop=%", "l"}, kBad, false, "", "", bad_value("--max-drop=%")},
      {"%% ", {"--max-drop=5%%", "l"}, kBad, false, "", "", bad_value("--max-drop=5%%")},
      {"over 100%", {"--max-drop=101%", "l"}, kBad, false, "", "", bad_value("--max-drop=101%")},
      {"a count past 64 bits", {"--max-drop=18446744073709551616", "l"}, kBad, false, "", "",
       "veskaro: option '--max-drop=18446744073709551616" + too_large},
      {"a percentage past 64 bits", {"--max-drop=99999999999999999999%", "l"}, kBad, false, "", "",
       "veskaro: option '--max-drop=99999999999999999999%" + too_large},
      {"spelled in full", {"--max-dro=3", "l"}, kBad, false, "", "",
       "veskaro: unknown option '--max-dro=3'; see 'veskaro --help'\n"},
  };
  for (const Case& c : cases) {
    const Options options = ParseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action) << c.name;
    // "--quiet=yes" expects false: a refused option must not take effect on its way to the
    // complaint.
    EXPECT_EQ(options.quiet, c.quiet) << c.name;
    // Whether a limit exists is a flag of its own, because zero is a real limit: "--max-drop=0"
    // must have it set. Refused values must leave it unset.
    EXPECT_EQ(options.max_drop.set, !c.limit.empty()) << c.name;
    // The spelling is asked for only where a limit is expected; without one this test demands
    // nothing of it.
    if (!c.limit.empty()) {
      // This is the limit written out again, not the text as typed: "007" comes back as "7". After
      // "--max-drop=5%" and "--max-drop=2" it must be "2", so the percent sign goes away with the
      // earlier value.
      EXPECT_EQ(options.max_drop.Spelling(), c.limit) << c.name;
    }
    EXPECT_EQ(JoinCommandTail(options.operands), c.tail) << c.name;
    EXPECT_EQ(options.complaint, c.complaint) << c.name;
  }
}

TEST(Options, VersionLineIsTheProjectsVersion) {
  // The macro has to expand to a string literal, as the compiler joins it with the literals on
  // both sides. The line break is part of the expected text.
  EXPECT_EQ(VersionLine(), "veskaro " VESKARO_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace veskaro
