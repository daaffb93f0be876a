// A test-only program: runs the console over the host display in whatever
// terminal it is started in, playing the sequence named by its argument,
// so that end-to-end tests can see the console as a user does.
//
//   console_driver screen | scroll | report | colours
//
// Exit status 0 after the sequence, 2 for an unknown name, 3 when the
// console raised a run-time error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_display.h"
#include "platform/host/terminal.h"
#include "services/console/console.h"

namespace veskaro {
namespace {

// The run-time error road of the program, reduced to what a driver needs:
// the screen is shown as it is and the process ends.
class DriverFatal final : public Fatal {
 public:
  void Attach(HostDisplay* display) { display_ = display; }
  [[noreturn]] void RunError(ErrorNumber number) override {
    if (display_ != nullptr) display_->Flush();
    std::fprintf(stderr, "run-time error %d\n", number);
    Terminal::EmergencyRestore();
    std::_Exit(3);
  }

 private:
  HostDisplay* display_ = nullptr;
};

void Screen(Console& console) {
  console.ScreenClear();
  console.ScreenPrintLine("VESKARO console check");
  console.ScreenPrintLine(std::string(80, '='));
  console.ScreenLocate(4, 1);
  console.ScreenPrint("Opening... ");
  console.ScreenPrintLine("C:\\FILES\\LIST.TXT");
  console.ScreenLocate(6, 1);
  console.ScreenPrintLine("Glyphs: \x01\x02\x03 \xC9\xCD\xBB \x82\xE1\xF1 \xB0\xB1\xB2\xDB \x1B\x08\x7F");
  console.ScreenLocate(8, 5);
  console.ClearEol();
  console.ScreenPrint("Processing... ");
  console.ScreenPrintLine("C:\\FILES\\NODES\\");
  console.ScreenLocate(25, 1);
  console.ScreenPrint("Bottom line");
  console.ScreenLocate(10, 1);
  console.ScreenPrintLine("Done!");
}

void Scroll(Console& console) {
  console.ScreenClear();
  console.ScreenLocate(console.state().rows, 1);
  console.ScreenPrint("Bottom line kept");
  console.ScreenLocate(1, 1);
  for (int line = 1; line <= 100; ++line) console.ScreenPrintLine("line " + std::to_string(line));
}

// What the fatal error report does: standard output, with the console's
// cursor kept in step after each line end.
void Report(Console& console, Display& display) {
  console.ScreenClear();
  console.ScreenLocate(6, 1);
  console.ScreenPrint("Opening... ");
  console.ScreenPrintLine("MISSING.TXT");
  display.WriteStdout("\r\n");
  console.ConsoleAdvanceRow();
  display.WriteStdout(
      "Path/File access error in line No line number in module VESKARO  at address 0005:0002");
  display.WriteStdout("\r\n");
  console.ConsoleAdvanceRow();
}

// Cells in other attributes, written straight into the display.
void Colours(Console& console, Display& display) {
  console.ScreenClear();
  console.ScreenPrintLine("\xC9\xCD\xCD\xBB \x01 \x82");
  display.WriteCells(2, 0, "yellow on blue", 0x1E);
  display.WriteCells(3, 0, "black on grey", 0x70);
  display.WriteCells(4, 0, "red", 0x04);
  console.ScreenLocate(6, 1);
}

}  // namespace
}  // namespace veskaro

int main(int argc, char** argv) {
  using namespace veskaro;
  std::string_view scenario = argc > 1 ? argv[1] : "";
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  DriverFatal fatal;
  HostDisplay display(terminal.get());
  fatal.Attach(&display);
  Console console(display, fatal);
  console.ConsoleStart();
  if (scenario == "screen") {
    Screen(console);
  } else if (scenario == "scroll") {
    Scroll(console);
  } else if (scenario == "report") {
    Report(console, display);
  } else if (scenario == "colours") {
    Colours(console, display);
  } else {
    std::fprintf(stderr, "unknown sequence\n");
    return 2;
  }
  console.ConsoleRestore();
  display.Flush();
  return 0;
}
