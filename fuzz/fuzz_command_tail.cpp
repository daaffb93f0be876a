// The command tail over arbitrary bytes: first the rule that takes the list
// name from it, then a whole run of the program with it as its command line
// over a fixed in-memory tree, which holds one list and the directories
// some of its lines name.
//
// Whatever the bytes, the run ends with the usage screen, the normal end or
// a fatal run-time error whose number a list name can cause; every channel
// is closed, the cursor is shown again, and the list is either as it was or
// wholly the cleaned list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_tail.h"
#include "fuzz/fuzz_support.h"
#include "support/memory_machine.h"
#include "support/reports.h"

namespace veskaro {
namespace {

using fuzz::Shown;
using testing::MemoryMachine;

const std::string kList = "/srv/frontdoor/okfile.txt";
const std::string kOkfile = "/srv/frontdoor/okfile.tmp";

struct Line {
  const char* text;
  bool kept;
};
// Relative, absolute, with and without drive and final separator, in
// either case; some name directories that are gone, one a file.
constexpr Line kLines[] = {
    {"areas\\nodelist", true},
    {"C:\\SRV\\FILES\\", true},
    {"areas\\gone", false},
    {"c:/srv/frontdoor/areas/fidonews", true},
    {"\\srv\\files\\utils", true},
    {"okfile.txt", false},
    {"D:\\NODES", false},   // D: is declared absent
    {"", false},
};

std::string Original() {
  std::string list;
  for (const Line& line : kLines) list += std::string(line.text) + "\r\n";
  return list;
}

std::string Cleaned() {
  std::string list;
  for (const Line& line : kLines) {
    if (!line.kept) continue;
    std::string entry = line.text;
    UpperCaseAscii(entry);
    if (entry.empty() || entry.back() != '\\') entry += '\\';
    list += entry + "\r\n";
  }
  return list;
}

void CheckRule(std::string_view tail) {
  const Text name = CommandTail(tail);
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) start = tail.size();
  std::size_t end = tail.find_first_of(std::string_view("\0\r", 2), start);
  if (end == std::string_view::npos) end = tail.size();
  Text expected(tail.substr(start, end - start));
  UpperCaseAscii(expected);
  VESKARO_CHECK(name == expected, "CommandTail(" + Shown(tail) + ") = " + Shown(name));
  VESKARO_CHECK(name.empty() || name.front() != ' ', "a leading blank kept");
  VESKARO_CHECK(CommandTail(name) == name, "the list name is not its own command tail");
}

int Fuzz(const std::uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  CheckRule(tail);

  MemoryMachine run({{'D', ""}});
  run.host_fs.AddDirectory("/srv/frontdoor/areas/nodelist");
  run.host_fs.AddDirectory("/srv/frontdoor/areas/fidonews");
  run.host_fs.AddDirectory("/srv/files/utils");
  run.host_fs.AddFile(kList, Original());
  run.host_log.ClearCalls();
  run.process.SetCommandLine(tail);
  const int status = run.Run();

  const std::vector<ErrorNumber> errors = testing::ReportedErrors(run.display.stdout_bytes());
  const std::string what = "command tail " + Shown(tail) + ", status " + std::to_string(status);
  VESKARO_CHECK(status == 0 || status == 1, what);
  if (status == 0) {
    VESKARO_CHECK(errors.empty(), what + " with a report");
  } else {
    // A name that cannot be a file, names none, or names a directory.
    constexpr ErrorNumber kExpected[] = {52, 53, 55, 64, 68, 70, 75, 76};
    VESKARO_CHECK(errors.size() == 1, what + ": " + std::to_string(errors.size()) + " reports");
    VESKARO_CHECK(std::find(std::begin(kExpected), std::end(kExpected), errors[0]) != std::end(kExpected),
                  what + ": error " + std::to_string(errors[0]));
  }

  VESKARO_CHECK(run.host_fs.OpenDescriptors() == 0, what + ": a descriptor left open");
  VESKARO_CHECK(!run.process.watching(), what + ": the keyboard still watched");
  VESKARO_CHECK(run.CursorShown(), what + ": the cursor left hidden");

  const std::optional<std::string> list = run.host_fs.Contents(kList);
  const std::optional<std::string> okfile = run.host_fs.Contents(kOkfile);
  VESKARO_CHECK(list.has_value(), what + ": the list is gone");
  const bool untouched = *list == Original() && (!okfile || *okfile == Cleaned());
  const bool replaced = *list == Cleaned() && !okfile;
  VESKARO_CHECK(untouched || replaced, what + ": the list holds " + Shown(*list));
  if (status == 0 && !CommandTail(tail).empty()) {
    // Only the list can have been opened: the cleaned list is there.
    VESKARO_CHECK(replaced || okfile, what + ": no cleaned list after the normal end");
  }
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
