/*
 * Turns the argument vector into an Options value and builds the one-line texts that go with it.
 * ParseOptions walks from the front until an argument is no option, "--" is met, or help, the
 * version or a mistake settles the outcome. Nothing is printed here: a mistake travels back as
 * kBadOption with its finished line in complaint. The operands are filled in only when the walk
 * ends without such an early return, and JoinCommandTail then makes the command tail of them.
 */
#include "app/options.h"

#include <cstdint>
#include <utility>

#include "app/version.h"

namespace veskaro {

namespace {

constexpr std::string_view kReportPrefix = "--report=";
constexpr std::string_view kDrivesPrefix = "--drives=";
constexpr std::string_view kMaxDropPrefix = "--max-drop=";

bool IsHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?";
}

// Whether the argument is an option at all; the rest begins the tail.
bool IsOption(std::string_view argument) {
  // Any other single-dash word, such as "-x" or "-nq", is no option and becomes part of the list
  // name. A new short spelling has to be added here as well as in the parser.
  return argument.starts_with("--") || argument == "-n" || argument == "-q" ||
         argument == "-h" || argument == "-?" || argument == "/?";
}

std::string Complaint(std::string_view what) {
  std::string line = "veskaro: ";
  line += what;
  line += "; see 'veskaro --help'\n";
  return line;
}

// The value of --max-drop (none for "--max-drop" alone): digits, then "%"
// for a share of the lines read (0% to 100%). Returns the complaint, empty
// when the value is good.
std::string ParseDropLimit(std::string_view argument, DropLimit* limit) {
  // "--max-drop" alone is shorter than the prefix, and substr would throw for a start past its
  // end.
  std::string_view value = argument.size() > kMaxDropPrefix.size()
                               ? argument.substr(kMaxDropPrefix.size())
                               : std::string_view();
  if (value.empty()) return Complaint("option '--max-drop' needs a number of lines or a percentage");
  // Filled in apart from *limit, which therefore keeps its earlier value when a complaint is
  // returned.
  DropLimit parsed;
  parsed.set = true;
  if (value.back() == '%') {
    parsed.percent = true;
    value.remove_suffix(1);
  }
  const std::string bad = "option '" + std::string(argument) +
                          "' is not a number of lines or a percentage from 0% to 100%";
  // Catches "--max-drop=%", which has no digits left.
  if (value.empty()) return Complaint(bad);
  constexpr std::uint64_t kMax = UINT64_MAX;
  for (char c : value) {
    if (c < '0' || c > '9') return Complaint(bad);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product would wrap. At 1844674407370955161 a further 5 just
    // reaches the 64-bit maximum and is taken; a 6 is refused.
    if (parsed.value > (kMax - digit) / 10) {
      return Complaint("option '" + std::string(argument) + "': the number is too large");
    }
    parsed.value = parsed.value * 10 + digit;
  }
  // A plain line count has no such cap. For a share, the cap also keeps the multiplication in
  // DropLimit::Allowed within range.
  if (parsed.percent && parsed.value > 100) return Complaint(bad);
  *limit = parsed;
  return {};
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  // Outlives the loop to mark where the operands begin.
  std::size_t next = 0;
  for (; next < arguments.size(); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") {
      // Steps over the "--" itself, so "-- --x" leaves "--x" as the operand.
      ++next;
      break;
    }
    // Options after the first operand are not recognised: "list.txt -n" is a tail of two words.
    if (!IsOption(argument)) break;
    // Order decides here: "--help --bogus" shows help, "--bogus --help" complains.
    if (IsHelp(argument)) {
      options.action = OptionAction::kHelp;
      return options;
    }
    if (argument == "--version") {
      options.action = OptionAction::kVersion;
      return options;
    }
    if (argument == "-n" || argument == "--dry-run") {
      options.dry_run = true;
    } else if (argument == "--backup") {
      options.backup = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--max-drop" || argument.starts_with(kMaxDropPrefix)) {
      std::string complaint = ParseDropLimit(argument, &options.max_drop);
      if (!complaint.empty()) {
        options.action = OptionAction::kBadOption;
        options.complaint = std::move(complaint);
        return options;
      }
    } else if (argument == "--report") {
      options.report = true;
      // Drops the file of an earlier --report=FILE, so the report goes to standard error again.
      options.report_file.clear();
    } else if (argument.starts_with(kReportPrefix)) {
      if (argument.size() == kReportPrefix.size()) {
        options.action = OptionAction::kBadOption;
        options.complaint = Complaint("option '--report=' needs a file name");
        return options;
      }
      options.report = true;
      options.report_file = argument.substr(kReportPrefix.size());
    } else if (argument == "--drives" || argument == kDrivesPrefix) {
      // This branch has to stand before the prefix test, which "--drives=" would also pass,
      // leaving an empty name that reads as no drives file given.
      options.action = OptionAction::kBadOption;
      options.complaint = Complaint("option '--drives=' needs a file name");
      return options;
    } else if (argument.starts_with(kDrivesPrefix)) {
      options.drives_file = argument.substr(kDrivesPrefix.size());
    } else {
      // Without a "=", find gives npos and the name is the whole argument.
      const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
      // The bare spellings were handled above, so a match here means a value was attached, as in
      // "--quiet=1".
      const bool takes_no_value = name == "--dry-run" || name == "--backup" ||
                                  name == "--help" || name == "--version" ||
                                  name == "--quiet";
      options.action = OptionAction::kBadOption;
      options.complaint =
          Complaint(takes_no_value ? "option '" + std::string(name) + "' takes no value"
                                   : "unknown option '" + argument + "'");
      return options;
    }
  }
  options.operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return options;
}

std::string JoinCommandTail(const std::vector<std::string>& operands) {
  std::string tail;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    // The blank goes between words only; no operands give an empty tail, which leads to the usage
    // screen.
    if (i > 0) tail += ' ';
    tail += operands[i];
  }
  return tail;
}

std::string VersionLine() {
  std::string line = "veskaro ";
  line += kVersion;
  line += '\n';
  return line;
}

}  // namespace veskaro
