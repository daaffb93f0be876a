// The console over arbitrary texts at arbitrary positions, on displays of
// every geometry and mode, with standard output the console or not.
//
// Input: six bytes of set-up, then operations until the input ends.
//   set-up  rows (25, 43, 50 or an unsupported 30), flags (40 columns,
//           the mode the display reports, standard output / input not the
//           console), the display's cursor row and column, its shape.
//   'p' n text     ScreenPrint of n bytes       'l' n text  ScreenPrintLine
//   'r' b hi lo    ScreenPrint of a run of b    'g' row col  ScreenLocate
//                  (count hi lo, mod 2048)                   (two 16-bit
//   'c' ScreenClear   'e' ClearEol                           signed each)
//   'w' k b        ScreenPrint of a run of b as long as the room left on
//                  the row, from two short of it (k 0) to two over (k 4);
//                  'W' k b the same with ScreenPrintLine
//   'a' ConsoleAdvanceRow   't' ScreenToggleEcho
//   'f' the printer refuses every byte from now on
//   any other byte: ScreenPrint of that byte alone.
//
// The same operations run on a twin console whose printer echo is always on
// (its printer takes everything): a text written in one pass and the same
// text written byte by byte must leave the same screen.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/memory_display.h"
#include "services/console/console.h"
#include "support/throwing_fatal.h"

namespace veskaro {
namespace {

using fuzz::Input;
using fuzz::Shown;
using testing::RunErrorRaised;
using testing::ThrowingFatal;

constexpr ErrorNumber kIllegalFunctionCall = 5;
constexpr ErrorNumber kDeviceUnavailable = 68;

struct Setup {
  int rows = 25;
  int columns = 80;
  DisplayMode mode;
  bool stdout_console = true;
  bool stdin_console = true;
  int cursor_row = 0;
  int cursor_column = 0;
  CursorShape shape;
};

Setup ReadSetup(Input& in) {
  Setup s;
  constexpr int kRows[] = {25, 43, 50, 30};
  s.rows = kRows[in.Byte() % 4];
  const std::uint8_t flags = in.Byte();
  s.columns = (flags & 0x01) != 0 ? 40 : 80;
  const bool forty = s.columns == 40;
  switch ((flags >> 1) & 0x03) {
    case 0: s.mode = {static_cast<std::uint8_t>(forty ? 1 : 3), s.columns, 0}; break;
    case 1: s.mode = {7, s.columns, 0}; break;                          // monochrome
    case 2: s.mode = {0x12, s.columns, 0}; break;                       // graphics
    default: s.mode = {static_cast<std::uint8_t>(forty ? 3 : 1), s.columns, 0}; break;
  }
  s.stdout_console = (flags & 0x08) == 0;
  s.stdin_console = (flags & 0x10) == 0;
  s.cursor_row = in.Byte() % s.rows;
  s.cursor_column = in.Byte() % (s.columns + 1);
  s.shape.first = in.Byte();
  s.shape.last = in.Byte();
  return s;
}

void Prepare(MemoryDisplay& display, const Setup& s) {
  display.SetReportedMode(s.mode);
  display.SetConsole(StdHandle::kOutput, s.stdout_console);
  display.SetConsole(StdHandle::kInput, s.stdin_console);
  display.SetCursor(s.cursor_row, s.cursor_column);
  display.SetCursorShape(s.shape);
  display.ClearCalls();
}

std::vector<Cell> Cells(const MemoryDisplay& display) { return ScreenCells(display.screen()); }

std::string Removed(std::string_view bytes, std::string_view drop) {
  std::string out;
  for (const char c : bytes) {
    if (drop.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

std::string Where(const ConsoleState& s) {
  return "console at " + std::to_string(s.cursor_row) + "," + std::to_string(s.cursor_column) +
         " of " + std::to_string(s.rows) + "x" + std::to_string(s.columns);
}

// Everything of the console state but printer echo.
bool SameState(const ConsoleState& a, const ConsoleState& b) {
  return a.rows == b.rows && a.columns == b.columns && a.viewport_first == b.viewport_first &&
         a.viewport_last == b.viewport_last && a.cursor_row == b.cursor_row &&
         a.cursor_column == b.cursor_column && a.print_attribute == b.print_attribute &&
         a.clear_attribute == b.clear_attribute && a.cursor_shown == b.cursor_shown &&
         a.start_shape == b.start_shape && a.route == b.route &&
         a.output_column == b.output_column && a.first_use_done == b.first_use_done;
}

void CheckState(const Console& console, const MemoryDisplay& display) {
  const ConsoleState& s = console.state();
  VESKARO_CHECK(s.rows == 25 || s.rows == 43 || s.rows == 50, Where(s));
  VESKARO_CHECK(s.columns == 40 || s.columns == 80, Where(s));
  VESKARO_CHECK(s.viewport_first == 1 && s.viewport_last == s.rows - 1, Where(s));
  VESKARO_CHECK(s.cursor_row >= 1 && s.cursor_row <= s.rows, Where(s));
  // Inside the grid, or wrap-pending just past its last column.
  VESKARO_CHECK(s.cursor_column >= 1 && s.cursor_column <= s.columns + 1, Where(s));
  VESKARO_CHECK(s.start_shape.first <= s.start_shape.last, "start shape");
  if (s.first_use_done) {
    VESKARO_CHECK(display.screen().rows() == s.rows && display.screen().columns() == s.columns,
                  "display " + std::to_string(display.screen().rows()) + "x" +
                      std::to_string(display.screen().columns()) + ", " + Where(s));
    VESKARO_CHECK(display.screen().Cursor().shape == kHiddenCursor, "cursor shown while in use");
  }
  const bool redirected = s.route == OutputRoute::kStandardOutput;
  const std::vector<Cell> cells = Cells(display);
  VESKARO_CHECK(std::all_of(cells.begin(), cells.end(), [](Cell cell) { return cell.attribute == 0x07; }),
                "an attribute other than 07h");
  // On the standard-output route no text reaches the cells.
  if (redirected) {
    VESKARO_CHECK(std::all_of(cells.begin(), cells.end(), [](Cell cell) { return cell.character == ' '; }),
                  "text on the display while redirected");
  }
  if (!redirected) VESKARO_CHECK(display.stdout_bytes().empty(), "standard output on the display route");
}

void CheckSynced(const Console& console, const MemoryDisplay& display) {
  const ConsoleState& s = console.state();
  const CursorState d = display.screen().Cursor();
  VESKARO_CHECK(d.row == s.cursor_row - 1 && d.column == s.cursor_column - 1,
                "display cursor at " + std::to_string(d.row + 1) + "," +
                    std::to_string(d.column + 1) + ", " + Where(s));
}

struct Run {
  explicit Run(const Setup& setup) : display(setup.rows, setup.columns) {
    Prepare(display, setup);
  }
  MemoryDisplay display;
  ThrowingFatal fatal;
  Console console{display, fatal};
};

int Fuzz(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const Setup setup = ReadSetup(in);
  Run a(setup);
  Run twin(setup);
  a.console.ConsoleStart();
  twin.console.ConsoleStart();
  twin.console.ScreenToggleEcho();
  CheckState(a.console, a.display);

  bool synced = false;            // the display's cursor follows the console's
  bool printer_failed = false;    // a's printer refuses every byte
  std::string echoed_a;           // what a's printer must have had, CR left out
  std::string echoed_twin;
  std::string printed;            // every text, for the standard-output check

  while (!in.done()) {
    const std::uint8_t op = in.Byte();
    const ConsoleState before = a.console.state();
    const std::vector<Cell> cells_before = Cells(a.display);
    const std::string bottom_before = a.display.RowText(a.display.screen().rows() - 1);
    const bool display_route = before.route == OutputRoute::kDisplay;
    a.display.ClearCalls();
    twin.display.ClearCalls();

    std::string text;
    bool line = false;
    bool is_print = true;
    switch (op) {
      case 'p': text = in.Take(in.Byte()); break;
      case 'l': text = in.Take(in.Byte()); line = true; break;
      case 'r': {
        const char byte = static_cast<char>(in.Byte());
        // Up to a few screens: enough to wrap, scroll and pass the fit
        // rule's 256, few enough to keep runs quick.
        text.assign(in.Word() % 2048u, byte);
        break;
      }
      case 'w': case 'W': {
        // Around the room left on the row: two short of it to two over.
        const int room = before.columns - before.cursor_column + 1;
        const int length = std::max(room + in.Byte() % 5 - 2, 0);
        text.assign(static_cast<std::size_t>(length), static_cast<char>(in.Byte()));
        line = op == 'W';
        break;
      }
      case 'g': case 'c': case 'e': case 'a': case 't': case 'f': is_print = false; break;
      default: text.assign(1, static_cast<char>(op)); break;
    }

    if (op == 'g') {
      const auto row = static_cast<std::int16_t>(in.Word());
      const auto column = static_cast<std::int16_t>(in.Word());
      const bool valid = row >= 1 && (row <= before.viewport_last || row == before.rows) &&
                         column >= 1 && column <= before.columns;
      int raised = 0;
      try {
        a.console.ScreenLocate(row, column);
      } catch (const RunErrorRaised& e) {
        raised = e.number;
      }
      try {
        twin.console.ScreenLocate(row, column);
      } catch (const RunErrorRaised&) {
      }
      const std::string where = "ScreenLocate(" + std::to_string(row) + ", " + std::to_string(column) + ")";
      if (valid) {
        VESKARO_CHECK(raised == 0, where + " refused");
        VESKARO_CHECK(a.console.state().cursor_row == row && a.console.state().cursor_column == column, where);
        synced = true;
      } else {
        VESKARO_CHECK(raised == kIllegalFunctionCall, where + " gave " + std::to_string(raised));
        VESKARO_CHECK(a.display.calls().empty(), where + " touched the display");
        VESKARO_CHECK(a.console.state().cursor_row == before.cursor_row &&
                          a.console.state().cursor_column == before.cursor_column,
                      where + " moved the cursor");
      }
    } else if (op == 'c') {
      a.console.ScreenClear();
      twin.console.ScreenClear();
      for (const Cell cell : Cells(a.display)) VESKARO_CHECK(cell == Cell{}, "ScreenClear left a cell");
      VESKARO_CHECK(a.console.state().cursor_row == 1 && a.console.state().cursor_column == 1, "ScreenClear cursor");
      synced = true;
    } else if (op == 'e') {
      const CursorState cursor = a.display.screen().Cursor();
      a.console.ClearEol();
      twin.console.ClearEol();
      const std::vector<Cell>& cells = Cells(a.display);
      const int columns = a.display.screen().columns();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        if (row == cursor.row && column >= cursor.column) {
          VESKARO_CHECK(cells[i].character == ' ', "ClearEol left a character");
        } else {
          VESKARO_CHECK(cells[i] == cells_before[i], "ClearEol changed a cell outside its row part");
        }
      }
      VESKARO_CHECK(a.display.screen().Cursor().row == cursor.row &&
                        a.display.screen().Cursor().column == cursor.column,
                    "ClearEol moved the display's cursor");
      VESKARO_CHECK(SameState(a.console.state(), before), "ClearEol changed the console state");
    } else if (op == 'a') {
      a.console.ConsoleAdvanceRow();
      twin.console.ConsoleAdvanceRow();
      const ConsoleState& s = a.console.state();
      const int expected_row = before.cursor_row == before.rows
                                   ? before.viewport_last
                                   : std::min(before.cursor_row + 1, before.viewport_last);
      VESKARO_CHECK(s.cursor_row == expected_row && s.cursor_column == 1, "ConsoleAdvanceRow: " + Where(s));
      VESKARO_CHECK(a.display.calls().empty(), "ConsoleAdvanceRow touched the display");
      if (s.cursor_row != before.cursor_row || before.cursor_column != 1) synced = false;
    } else if (op == 't') {
      a.console.ScreenToggleEcho();
    } else if (op == 'f') {
      a.display.FailPrinterAfter(a.display.printer_bytes().size());
      printer_failed = true;
    }

    if (is_print) {
      const bool echo = before.printer_echo && display_route;
      int raised = 0;
      try {
        if (line) {
          a.console.ScreenPrintLine(text);
        } else {
          a.console.ScreenPrint(text);
        }
      } catch (const RunErrorRaised& e) {
        raised = e.number;
      }
      if (raised != 0) {
        // Only the printer can fail a print, and only while echo is on.
        VESKARO_CHECK(raised == kDeviceUnavailable && echo && printer_failed,
                      "print raised " + std::to_string(raised));
        return 0;   // the run ends here
      }
      VESKARO_CHECK(!(echo && printer_failed && (line || !text.empty())), "the printer failed unnoticed");
      if (line) {
        twin.console.ScreenPrintLine(text);
      } else {
        twin.console.ScreenPrint(text);
      }
      printed += text;
      if (display_route) {
        echoed_twin += Removed(text, "\r");
        if (echo) echoed_a += Removed(text, "\r");
        if (line || std::any_of(text.begin(), text.end(), [](char c) { return c != '\x07'; })) {
          synced = true;
        }
        // The bottom line is reached by ScreenLocate only; text elsewhere
        // never scrolls or writes it, but a form feed blanks it.
        if (before.cursor_row != before.rows) {
          const std::string bottom = a.display.RowText(a.display.screen().rows() - 1);
          VESKARO_CHECK(a.console.state().cursor_row != a.console.state().rows,
                        "text moved the cursor onto the bottom line");
          if (before.first_use_done) {
            if (text.find('\x0C') != std::string::npos) {
              VESKARO_CHECK(bottom == std::string(bottom.size(), ' '), "form feed left the bottom line");
            } else {
              VESKARO_CHECK(bottom == bottom_before, "text changed the bottom line: " + Shown(text));
            }
          }
        }
      }
    }

    CheckState(a.console, a.display);
    if (synced) CheckSynced(a.console, a.display);
    // One pass or byte by byte, the same screen and state.
    VESKARO_CHECK(SameState(a.console.state(), twin.console.state()),
                  "the echoing twin's state differs: " + Where(twin.console.state()));
    VESKARO_CHECK(Cells(a.display) == Cells(twin.display),
                  "the echoing twin's screen differs");
    VESKARO_CHECK(a.display.screen().Cursor().row == twin.display.screen().Cursor().row &&
                      a.display.screen().Cursor().column == twin.display.screen().Cursor().column,
                  "the echoing twin's display cursor differs");
    VESKARO_CHECK(Removed(twin.display.printer_bytes(), "\r") == echoed_twin,
                  "the printer did not get the text: " + Shown(twin.display.printer_bytes()));
    VESKARO_CHECK(Removed(a.display.printer_bytes(), "\r") == echoed_a, "echo while off");
  }

  const ConsoleState& s = a.console.state();
  if (s.route == OutputRoute::kStandardOutput) {
    VESKARO_CHECK(Removed(a.display.stdout_bytes(), "\r\n") == Removed(printed, "\r\n"),
                  "standard output lost or changed text");
  }
  a.console.ConsoleRestore();
  if (s.first_use_done) {
    const CursorState d = a.display.screen().Cursor();
    VESKARO_CHECK(d.shape == s.start_shape, "ConsoleRestore did not give the cursor its shape back");
    CheckSynced(a.console, a.display);
  }
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
