#include "platform/host/host_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/terminal_renderer.h"
#include "platform/screen/cp437.h"
#include "services/console/console.h"
#include "support/temp_dir.h"
#include "support/throwing_fatal.h"

namespace veskaro {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// A file that stands in for the terminal, standard output or the printer:
// what was written to it can be read back at any time.
class Sink {
 public:
  explicit Sink(const TempDir& dir, const std::string& name) : path_(dir / name) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~Sink() { ::close(fd_); }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  std::string All() const { return ReadFileBytes(path_); }
  // What arrived since the last call.
  std::string New() {
    std::string all = All();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

 private:
  std::filesystem::path path_;
  int fd_;
  std::size_t seen_ = 0;
};

// Plays what was drawn on a model of an xterm-like terminal with autowrap
// off, so that a test can compare what the terminal would show with the grid.
class TerminalModel {
 public:
  TerminalModel(int rows, int columns)
      : rows_(rows), columns_(columns), glyphs_(static_cast<std::size_t>(rows) * columns, " "),
        colours_(static_cast<std::size_t>(rows) * columns, "0") {}

  // False at the first sequence the renderer should never send.
  bool Play(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return false;
        std::size_t end = i + 2;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) ||
                                      bytes[end] == ';' || bytes[end] == '?')) {
          ++end;
        }
        if (end >= bytes.size()) return false;
        std::string params(bytes.substr(i + 2, end - i - 2));
        char final = bytes[end];
        if (final == 'H' && params.empty()) {
          row_ = 0;
          column_ = 0;
        } else if (final == 'H') {
          std::size_t semicolon = params.find(';');
          row_ = std::stoi(params.substr(0, semicolon)) - 1;
          column_ = std::stoi(params.substr(semicolon + 1)) - 1;
          if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) return false;
        } else if (final == 'J' && params == "2") {
          // Every cell blank, in the colours now set (the renderer resets
          // them first).
          std::fill(glyphs_.begin(), glyphs_.end(), " ");
          std::fill(colours_.begin(), colours_.end(), colours_now_);
        } else if (final == 'm') {
          colours_now_ = params;
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
          cursor_visible_ = final == 'h';
        } else if (params == "?7" && (final == 'l' || final == 'h')) {
          autowrap_ = final == 'h';
        } else {
          return false;
        }
        i = end + 1;
      } else if (byte == '\n') {
        if (row_ + 1 < rows_) {
          ++row_;
        } else {
          glyphs_.erase(glyphs_.begin(), glyphs_.begin() + columns_);
          glyphs_.insert(glyphs_.end(), columns_, " ");
          colours_.erase(colours_.begin(), colours_.begin() + columns_);
          colours_.insert(colours_.end(), columns_, "0");
        }
      } else if (byte == '\a') {
        ++bells_;
        ++i;
        continue;
      } else if (byte < 0x20 || byte == 0x7F) {
        return false;
      } else {
        // Drawing with autowrap on could scroll the terminal.
        if (autowrap_) return false;
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        glyphs_[row_ * columns_ + column_] = std::string(bytes.substr(i, length));
        colours_[row_ * columns_ + column_] = colours_now_;
        if (column_ + 1 < columns_) ++column_;
        i += length;
        continue;
      }
      if (byte == '\n') ++i;
    }
    return true;
  }

  // Every cell shows `glyph`, in colours no attribute gives.
  void Fill(const std::string& glyph) {
    std::fill(glyphs_.begin(), glyphs_.end(), glyph);
    std::fill(colours_.begin(), colours_.end(), "unknown");
  }

  const std::string& Glyph(int row, int column) const { return glyphs_[row * columns_ + column]; }
  const std::string& Colours(int row, int column) const { return colours_[row * columns_ + column]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  int bells() const { return bells_; }

 private:
  int rows_, columns_;
  std::vector<std::string> glyphs_;
  std::vector<std::string> colours_;
  std::string colours_now_ = "0";
  int row_ = 0, column_ = 0;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
  int bells_ = 0;
};

// The first cell where the model and the grid differ, or "" when none does.
std::string FirstDifference(const TerminalModel& model, const TextScreen& grid, int rows, int columns) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      Cell cell = grid.At(row, column);
      std::string colours = TerminalRenderer::AttributeSequence(cell.attribute);
      colours = colours.substr(2, colours.size() - 3);
      if (model.Glyph(row, column) != Cp437Utf8(cell.character) || model.Colours(row, column) != colours) {
        return "cell " + std::to_string(row) + "," + std::to_string(column) + ": shows '" +
               model.Glyph(row, column) + "' in " + model.Colours(row, column) + ", grid has " +
               std::to_string(cell.character) + " in " + colours;
      }
    }
  }
  return "";
}

// A display drawn into a file, with a clock that moves only when the test
// says so and no background flusher, so that frames happen exactly at the
// changes where the interval has passed and at Flush.
class HostDisplayTest : public ::testing::Test {
 protected:
  // Row `row` as the model shows it, trailing blanks dropped.
  static std::string Shown(const TerminalModel& model, int row) {
    std::string text;
    for (int column = 0; column < 80; ++column) text += model.Glyph(row, column);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  HostDisplay::Options DrawnOptions(int terminal_rows = 25, int terminal_columns = 80) {
    HostDisplay::Options options;
    options.draw_fd = terminal_.fd();
    options.utf8 = true;
    options.terminal_size = [terminal_rows, terminal_columns] {
      return std::pair{terminal_rows, terminal_columns};
    };
    options.stdout_is_console = true;
    options.stdin_is_console = true;
    options.clock_ms = [this] { return now_ms_; };
    options.background_flush = false;
    return options;
  }

  TempDir dir_;
  Sink terminal_{dir_, "terminal"};
  std::int64_t now_ms_ = 1000;
};

TEST_F(HostDisplayTest, FirstFrameKeepsTheEarlierContentInTheScrollback) {
  HostDisplay display(DrawnOptions());
  display.SetCursorShape(kHiddenCursor);
  std::string first = terminal_.New();
  // Colours reset, cursor hidden, then 25 line feeds at the bottom row:
  // nothing of the earlier content is erased.
  EXPECT_EQ(first, "\x1b[0m\x1b[?25l\x1b[25;1H" + std::string(25, '\n'));
  EXPECT_EQ(first.find("\x1b[2J"), std::string::npos);
}

// What drawing costs the terminal, held as contracts: a frame sends only
// the cells that changed, one cursor move per run of them and a colour
// sequence only where the colours change; and frames come less often while
// the screen keeps changing, so a long list costs a few screens of output,
// not one per line.
class HostDisplayCostContract : public HostDisplayTest {};

TEST_F(HostDisplayCostContract, SendsOnlyChangedCellsWithOneMovePerRun) {
  HostDisplay display(DrawnOptions());
  display.SetCursorShape(kHiddenCursor);
  terminal_.New();

  display.WriteCells(2, 5, "AB", 0x07);
  display.WriteCells(2, 7, "C", 0x1E);
  display.WriteCells(4, 0, "D", 0x1E);
  display.Flush();
  EXPECT_EQ(terminal_.New(), "\x1b[?7l\x1b[3;6HAB\x1b[0;93;44mC\x1b[5;1HD\x1b[?7h");

  // The same cells again: nothing to send.
  display.WriteCells(2, 5, "AB", 0x07);
  display.Flush();
  EXPECT_EQ(terminal_.New(), "");

  // One cell in the middle of a written run.
  display.WriteCells(2, 6, "x", 0x07);
  display.Flush();
  EXPECT_EQ(terminal_.New(), "\x1b[?7l\x1b[3;7H\x1b[0mx\x1b[?7h");
}

TEST_F(HostDisplayCostContract, AHundredThousandRowsCostAFewScreensOfOutput) {
  struct Case {
    const char* name;
    std::int64_t advance_ms_every_1000_rows;
    std::uint64_t max_frames;
  };
  // A full screen of 80 by 25 cells with a move per row is under 2,200
  // bytes; the bound leaves room for the first frame and the cursor.
  const std::uint64_t kScreen = 2400;
  const Case cases[] = {
      {"a clock that stands still", 0, 2},
      {"a tenth of a second per thousand rows", 100, 100 + 2},
      // A run of 100 seconds: the gaps between frames double up to two
      // seconds, so it draws about 60 frames of one row each, where a frame
      // every flush interval would cost ten screens.
      {"a second per thousand rows", 1000, 6},
  };
  for (const Case& c : cases) {
    Sink terminal(dir_, "rows");
    HostDisplay::Options options = DrawnOptions();
    options.draw_fd = terminal.fd();
    HostDisplay display(options);
    testing::ThrowingFatal fatal;
    Console console(display, fatal);
    console.ConsoleStart();
    console.ScreenClear();
    for (int row = 0; row < 100000; ++row) {
      console.ScreenPrintLine("Processing... C:\\FILES\\AREA" + std::to_string(row) + "\\");
      if (row % 1000 == 999) now_ms_ += c.advance_ms_every_1000_rows;
    }
    console.ConsoleRestore();
    std::uint64_t bytes = terminal.All().size();
    EXPECT_EQ(bytes, display.terminal_bytes()) << c.name;
    EXPECT_LE(bytes, c.max_frames * kScreen) << c.name;
    // Whatever the number of frames, the terminal ends showing the end.
    TerminalModel model(25, 80);
    ASSERT_TRUE(model.Play(terminal.All())) << c.name;
    EXPECT_EQ(Shown(model, 22), "Processing... C:\\FILES\\AREA99999\\") << c.name;
    EXPECT_EQ(model.row(), 23) << c.name;
    EXPECT_TRUE(model.cursor_visible()) << c.name;
  }
}

TEST_F(HostDisplayTest, ShowsTheCursorWhereTheGridHasIt) {
  HostDisplay display(DrawnOptions());
  display.SetCursorShape(kHiddenCursor);
  terminal_.New();
  display.SetCursor(4, 9);
  display.SetCursorShape(CursorShape{6, 7});
  display.Flush();
  EXPECT_EQ(terminal_.New(), "\x1b[5;10H\x1b[?25h");
  // Wrap-pending: the terminal's cursor stays in the last column.
  display.SetCursor(7, 80);
  display.Flush();
  EXPECT_EQ(terminal_.New(), "\x1b[8;80H");
  display.SetCursorShape(kHiddenCursor);
  display.Flush();
  EXPECT_EQ(terminal_.New(), "\x1b[?25l");
}

TEST_F(HostDisplayTest, DrawsGlyphsAsUtf8OrAsciiStandIns) {
  struct Case {
    bool utf8;
    std::string cells;
    std::string drawn;
  };
  const Case cases[] = {
      {true, "\x01\xC9\xCD\xBB\x82\xE1\x7F", "☺╔═╗éß⌂"},
      {false, "\x01\xC9\xCD\xBB\x82\xE1\x7F", "o+=+eB^"},
  };
  for (const Case& c : cases) {
    Sink terminal(dir_, "glyphs");
    HostDisplay::Options options = DrawnOptions();
    options.draw_fd = terminal.fd();
    options.utf8 = c.utf8;
    HostDisplay display(options);
    display.SetCursorShape(kHiddenCursor);
    terminal.New();
    display.WriteCells(0, 0, c.cells, 0x07);
    display.Flush();
    EXPECT_EQ(terminal.New(), "\x1b[?7l\x1b[1;1H" + c.drawn + "\x1b[?7h") << (c.utf8 ? "UTF-8" : "ASCII");
  }
}

TEST(Cp437Test, EveryByteHasOneGlyph) {
  std::set<std::string> seen;
  for (int byte = 0; byte < 256; ++byte) {
    std::string_view glyph = Cp437Utf8(static_cast<std::uint8_t>(byte));
    ASSERT_FALSE(glyph.empty()) << byte;
    // One code point, none of them a control character.
    auto lead = static_cast<unsigned char>(glyph[0]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    EXPECT_EQ(glyph.size(), length) << byte;
    EXPECT_GE(lead, 0x20) << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(byte)));
    }
    seen.insert(std::string(glyph));
    char ascii = Cp437Ascii(static_cast<std::uint8_t>(byte));
    EXPECT_GE(ascii, 0x20) << byte;
    EXPECT_LT(ascii, 0x7F) << byte;
  }
  // 00h and 20h are both a blank; every other glyph is its own.
  EXPECT_EQ(seen.size(), 255u);
}

TEST_F(HostDisplayTest, ASmallTerminalShowsThePartThatFits) {
  HostDisplay display(DrawnOptions(10, 30));
  for (int row = 0; row < 25; ++row) display.WriteCells(row, 0, std::string(80, 'x'), 0x07);
  display.SetCursor(20, 70);
  display.Flush();
  std::string drawn = terminal_.All();
  std::regex move("\x1b\\[(\\d+);(\\d+)H");
  int moves = 0;
  for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), move); it != std::sregex_iterator(); ++it) {
    ++moves;
    EXPECT_LE(std::stoi((*it)[1]), 10) << (*it)[0];
    EXPECT_LE(std::stoi((*it)[2]), 30) << (*it)[0];
  }
  EXPECT_GT(moves, 0);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 'x'), 10 * 30);
  TerminalModel model(10, 30);
  ASSERT_TRUE(model.Play(drawn));
  // The cursor, outside what fits, is shown at the nearest cell that does.
  EXPECT_EQ(model.row(), 9);
  EXPECT_EQ(model.column(), 29);
}

TEST_F(HostDisplayTest, FramesWhileAListIsCleanedShowWholeEntries) {
  // The time of a line goes mostly to its probe, after the entry is shown,
  // so the change that finds a frame due is the next line's first: every
  // frame shows the entry row whole, never just cleared.
  HostDisplay display(DrawnOptions());
  testing::ThrowingFatal fatal;
  Console console(display, fatal);
  console.ConsoleStart();
  console.ScreenClear();
  TerminalModel model(25, 80);
  int frames = 0;
  for (int line = 0; line < 300; ++line) {
    const std::string entry = "C:\\AREAS\\" + std::string(static_cast<std::size_t>(line % 40), 'N') + "\\";
    console.ScreenLocate(8, 5);
    console.ClearEol();
    console.ScreenPrint("Processing... ");
    console.ScreenPrintLine(entry);
    now_ms_ += 7;
    const std::string drawn = terminal_.New();
    ASSERT_TRUE(model.Play(drawn)) << "line " << line;
    if (!drawn.empty()) ++frames;
    // From the first frame after the first flush interval on.
    if (line < 10) continue;
    const std::string shown = Shown(model, 7);
    EXPECT_TRUE(shown.starts_with("    Processing... C:\\AREAS\\") && shown.ends_with("\\"))
        << "line " << line << " shows '" << shown << "'";
  }
  EXPECT_GE(frames, 4);
}

TEST_F(HostDisplayTest, StandardOutputThatIsTheConsoleGoesThroughTheGrid) {
  HostDisplay display(DrawnOptions());
  display.SetCursor(5, 0);
  display.WriteStdout("\r\nFile not found\r\n\a");
  EXPECT_EQ(display.ReadCursor().row, 7);
  EXPECT_EQ(display.ReadCursor().column, 0);
  display.Flush();
  std::string drawn = terminal_.All();
  EXPECT_NE(drawn.find("\x1b[7;1HFile not found"), std::string::npos) << drawn;
  TerminalModel model(25, 80);
  ASSERT_TRUE(model.Play(drawn));
  EXPECT_EQ(model.bells(), 1);
}

TEST_F(HostDisplayTest, StandardOutputElsewhereIsBufferedUntilFlush) {
  Sink out(dir_, "stdout");
  HostDisplay::Options options = DrawnOptions();
  options.stdout_is_console = false;
  options.stdout_fd = out.fd();
  HostDisplay display(options);
  EXPECT_FALSE(display.IsConsole(StdHandle::kOutput));
  EXPECT_TRUE(display.IsConsole(StdHandle::kInput));
  for (int i = 0; i < 100; ++i) display.WriteStdout("x");
  display.WriteStdout(std::string("\r\n\0\xff", 4));
  EXPECT_EQ(out.All(), "");
  display.Flush();
  EXPECT_EQ(out.All(), std::string(100, 'x') + std::string("\r\n\0\xff", 4));
  // Nothing reached the grid or the terminal.
  EXPECT_EQ(display.ReadCursor().row, 0);
  EXPECT_EQ(terminal_.All(), "");
  // A big amount is written out without waiting for a flush.
  display.WriteStdout(std::string(20000, 'y'));
  EXPECT_GE(out.All().size(), 104u + 8192u);
}

TEST_F(HostDisplayTest, PrinterIsOpenedForAppendingAtTheFirstByte) {
  dir_.Write("lp", "before:");
  HostDisplay::Options options = DrawnOptions();
  options.printer_path = (dir_ / "lp").string();
  {
    HostDisplay display(options);
    EXPECT_TRUE(display.WritePrinter('A'));
    EXPECT_TRUE(display.WritePrinter('\r'));
  }
  EXPECT_EQ(dir_.Read("lp"), "before:A\r");

  options.printer_path = (dir_ / "missing").string();
  HostDisplay display(options);
  EXPECT_FALSE(display.WritePrinter('A'));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(HostDisplayTest, TheTerminalShowsTheGridAfterEveryFrame) {
  struct Case {
    const char* name;
    int terminal_rows, terminal_columns;
  };
  const Case cases[] = {{"80x25", 25, 80}, {"larger", 30, 100}, {"smaller", 12, 50}};
  for (const Case& c : cases) {
    Sink terminal(dir_, "random");
    HostDisplay display(
        [&] {
          HostDisplay::Options options = DrawnOptions(c.terminal_rows, c.terminal_columns);
          options.draw_fd = terminal.fd();
          return options;
        }());
    std::mt19937 random(7);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TextScreen mirror(25, 80);
    TerminalModel model(c.terminal_rows, c.terminal_columns);
    int rows = std::min(25, c.terminal_rows);
    int columns = std::min(80, c.terminal_columns);
    for (int step = 0; step < 3000; ++step) {
      std::uint8_t attribute = pick(4) == 0 ? static_cast<std::uint8_t>(pick(256)) : 0x07;
      switch (pick(6)) {
        case 0:
        case 1:
        case 2: {
          std::string bytes;
          for (int n = pick(20); n > 0; --n) bytes.push_back(static_cast<char>(pick(256)));
          int row = pick(25), column = pick(80);
          display.WriteCells(row, column, bytes, attribute);
          mirror.WriteCells(row, column, bytes, attribute);
          break;
        }
        case 3:
          display.ScrollWindow(0, 0, 23, 79, 1, attribute);
          mirror.ScrollWindow(0, 0, 23, 79, 1, attribute);
          break;
        case 4: {
          int row = pick(25), column = pick(81);
          display.SetCursor(row, column);
          display.SetCursorShape(pick(2) ? kHiddenCursor : CursorShape{6, 7});
          break;
        }
        case 5:
          now_ms_ += pick(40);
          display.Flush();
          ASSERT_TRUE(model.Play(terminal.New())) << c.name << " at step " << step;
          ASSERT_TRUE(model.autowrap()) << c.name << " at step " << step;
          ASSERT_EQ(FirstDifference(model, mirror, rows, columns), "") << c.name << " at step " << step;
          break;
      }
    }
    display.Flush();
    ASSERT_TRUE(model.Play(terminal.New())) << c.name;
    EXPECT_EQ(FirstDifference(model, mirror, rows, columns), "") << c.name;
    CursorState cursor = display.ReadCursor();
    EXPECT_EQ(model.cursor_visible(), !(cursor.shape == kHiddenCursor)) << c.name;
    if (model.cursor_visible()) {
      EXPECT_EQ(model.row(), std::min(cursor.row, rows - 1)) << c.name;
      EXPECT_EQ(model.column(), std::min(cursor.column, columns - 1)) << c.name;
    }
  }
}

// Cells of the model outside the grid's `rows` by `columns` that are not
// blank in the default colours: what is left of an older frame.
std::string FirstLeftover(const TerminalModel& model, int model_rows, int model_columns, int rows,
                          int columns) {
  for (int row = 0; row < model_rows; ++row) {
    for (int column = 0; column < model_columns; ++column) {
      if (row < rows && column < columns) continue;
      if (model.Glyph(row, column) != " " || model.Colours(row, column) != "0") {
        return "cell " + std::to_string(row) + "," + std::to_string(column) + " outside the grid shows '" +
               model.Glyph(row, column) + "' in " + model.Colours(row, column);
      }
    }
  }
  return "";
}

TEST_F(HostDisplayTest, AfterAResizeOrARedrawTheWholeTerminalIsDrawnAfresh) {
  std::pair<int, int> size{25, 80};
  HostDisplay::Options options = DrawnOptions();
  options.terminal_size = [&size] { return size; };
  HostDisplay display(options);
  TextScreen mirror(25, 80);
  for (int row = 0; row < 25; ++row) {
    std::string text = "row " + std::to_string(row) + std::string(static_cast<std::size_t>(row), '*');
    display.WriteCells(row, 0, text, row % 2 ? 0x1E : 0x07);
    mirror.WriteCells(row, 0, text, row % 2 ? 0x1E : 0x07);
  }
  display.Flush();
  terminal_.New();
  // The terminal now shows who knows what, inside the grid and outside it
  // (lines a resized terminal brought back from its scrollback): a model
  // full of '?' stands for it.
  struct Case {
    const char* name;
    std::pair<int, int> size;
    bool redraw;  // Redraw instead of a frame that finds the new size
  };
  const Case cases[] = {{"smaller", {12, 50}, false},
                        {"larger", {30, 100}, false},
                        {"back to the grid's size", {25, 80}, false},
                        {"redrawn at the same size", {25, 80}, true},
                        {"larger, redrawn", {40, 120}, true}};
  for (const Case& c : cases) {
    size = c.size;
    TerminalModel model(c.size.first, c.size.second);
    model.Fill("?");
    if (c.redraw) {
      display.Redraw();
    } else {
      display.Flush();
    }
    ASSERT_TRUE(model.Play(terminal_.New())) << c.name;
    const int rows = std::min(25, c.size.first);
    const int columns = std::min(80, c.size.second);
    EXPECT_EQ(FirstDifference(model, mirror, rows, columns), "") << c.name;
    EXPECT_EQ(FirstLeftover(model, c.size.first, c.size.second, rows, columns), "") << c.name;
  }
  // The same size again, nothing changed: nothing is drawn.
  display.Flush();
  EXPECT_EQ(terminal_.New(), "");
}

TEST_F(HostDisplayTest, ChangesThatThenStandStillAreDrawnWithoutAFlush) {
  HostDisplay::Options options = DrawnOptions();
  options.clock_ms = nullptr;
  options.background_flush = true;
  HostDisplay display(options);
  display.WriteCells(0, 0, "first", 0x07);  // the first frame, at once
  display.WriteCells(1, 0, "second", 0x07);  // within the interval: left to the flusher
  // Poll for it; no Flush is called.
  bool drawn = false;
  for (int i = 0; i < 1000 && !drawn; ++i) {
    drawn = terminal_.All().find("second") != std::string::npos;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(drawn);
}

TEST(HostDisplayGeometryTest, FollowsTheTerminalSizeAsTheAdapterModesWould) {
  const std::pair<int, int> rows[] = {{24, 25}, {25, 25}, {42, 25}, {43, 43}, {44, 25},
                                      {50, 50}, {51, 25}, {10, 25}, {200, 25}};
  for (auto [terminal, grid] : rows) EXPECT_EQ(HostDisplay::GridRowsFor(terminal), grid) << terminal;
  const std::pair<int, int> columns[] = {{40, 40}, {39, 80}, {41, 80}, {80, 80}, {132, 80}, {20, 80}};
  for (auto [terminal, grid] : columns) {
    EXPECT_EQ(HostDisplay::GridColumnsFor(terminal), grid) << terminal;
  }

  HostDisplay::Options options;
  options.grid_rows = 43;
  options.grid_columns = 40;
  HostDisplay display(options);
  EXPECT_EQ(display.ReadRowCount(), 43);
  EXPECT_EQ(display.ReadDisplayMode().columns, 40);
  EXPECT_EQ(display.ReadDisplayMode().mode, 1);
}

TEST(HostDisplayMemoryOnlyTest, WorksWithoutATerminal) {
  HostDisplay::Options options;
  HostDisplay display(options);
  testing::ThrowingFatal fatal;
  Console console(display, fatal);
  console.ConsoleStart();
  console.ScreenClear();
  console.ScreenLocate(8, 5);
  console.ClearEol();
  display.Bell();
  display.Flush();
  EXPECT_EQ(display.terminal_bytes(), 0u);
  EXPECT_FALSE(display.IsConsole(StdHandle::kOutput));
}

}  // namespace
}  // namespace veskaro
