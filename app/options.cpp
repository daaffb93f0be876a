#include "app/options.h"

#include "app/version.h"

namespace veskaro {

namespace {

constexpr std::string_view kReportPrefix = "--report=";
constexpr std::string_view kDrivesPrefix = "--drives=";

bool IsHelp(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?";
}

// Whether the argument is an option at all; the rest begins the tail.
bool IsOption(std::string_view argument) {
  return argument.starts_with("--") || argument == "-n" || argument == "-h" ||
         argument == "-?" || argument == "/?";
}

std::string Complaint(std::string_view what) {
  std::string line = "veskaro: ";
  line += what;
  line += "; see 'veskaro --help'\n";
  return line;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::size_t next = 0;
  for (; next < arguments.size(); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") {
      ++next;
      break;
    }
    if (!IsOption(argument)) break;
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
    } else if (argument == "--report") {
      options.report = true;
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
      options.action = OptionAction::kBadOption;
      options.complaint = Complaint("option '--drives=' needs a file name");
      return options;
    } else if (argument.starts_with(kDrivesPrefix)) {
      options.drives_file = argument.substr(kDrivesPrefix.size());
    } else {
      const std::string_view name = std::string_view(argument).substr(0, argument.find('='));
      const bool takes_no_value = name == "--dry-run" || name == "--backup" ||
                                  name == "--help" || name == "--version";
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
