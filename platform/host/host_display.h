// The program's display: a TextScreen in memory, drawn on the terminal by a
// TerminalRenderer when there is a terminal that can be drawn on, held in
// memory only otherwise.
//
// - Geometry follows the terminal's size as the PC's adapter modes would:
//   43 or 50 rows when the terminal has exactly that many, else 25; 40
//   columns when it has exactly 40, else 80.
// - Standard output is the console when it is the drawn terminal. Bytes
//   written to it then go through the grid as the PC's teletype output
//   (see TextScreen::Teletype) and are drawn like everything else.
//   Otherwise they go to file descriptor 1, buffered here, written out
//   when the buffer fills and at every Flush; write failures are ignored.
// - While changes keep coming, the gap between two frames is the flush
//   interval or, when longer, as long as the frames have been coming since
//   the first one (or the last Flush), but never more than two seconds:
//   the frames of a long run thin out geometrically, so that its terminal
//   output grows with the logarithm of its length up to a frame every two
//   seconds, and the screen never lags far behind the run. A change that then stands for a flush
//   interval is drawn by a background flusher; Flush draws at once. The
//   first frame registers the terminal's restore sequence
//   (Terminal::SetRestoreSequence).
// - The printer is the host path in VESKARO_PRINTER (default /dev/lp0),
//   opened for appending, never created, at the first byte.
//
// - Nothing is drawn on a terminal that another program has taken over
//   (Terminal::Lost).
// - The flusher thread is started by the constructor, which throws
//   std::bad_alloc when there is no memory for it.
//
// Drawn on a terminal, every operation may be called from any thread (the
// flusher and the process's watcher draw beside the program) and takes the
// display's lock. Held in memory only, nothing can be drawing beside the
// program: the display is its thread's (Redraw and Suspend excepted, which
// then touch nothing) and takes no lock. The process's end calls Flush and
// then Terminal::EmergencyRestore.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/display.h"
#include "platform/host/terminal_renderer.h"
#include "platform/screen/text_screen.h"

namespace veskaro {

class Terminal;

class HostDisplay final : public Display {
 public:
  struct Options {
    // The terminal drawn on; -1 keeps the display in memory only.
    int draw_fd = -1;
    bool utf8 = true;
    // The drawn terminal's size (rows, columns), asked at each frame;
    // empty: the grid's size.
    std::function<std::pair<int, int>()> terminal_size;
    // Receives the restore sequence when drawing starts; may be null.
    Terminal* terminal = nullptr;
    int grid_rows = 25;
    int grid_columns = 80;
    bool stdout_is_console = false;
    bool stdin_is_console = false;
    // Where standard output goes when it is not the console.
    int stdout_fd = 1;
    std::string printer_path = "/dev/lp0";
    // Milliseconds of a monotonic clock; empty: the system's.
    std::function<std::int64_t()> clock_ms;
    int flush_interval_ms = 30;
    // Whether a background thread draws changes that arrive within the
    // flush interval and then stand (tests with their own clock turn it off).
    bool background_flush = true;
  };

  // The options for the program: drawn on `terminal` when it is drawable
  // (memory only when it is null or not drawable), the printer from the
  // environment.
  static Options OptionsFor(Terminal* terminal);
  static int GridRowsFor(int terminal_rows);
  static int GridColumnsFor(int terminal_columns);

  explicit HostDisplay(Terminal* terminal) : HostDisplay(OptionsFor(terminal)) {}
  explicit HostDisplay(Options options);
  // Flushes, stops the flusher, closes the printer and gives the terminal
  // its restore sequence if drawing had started.
  ~HostDisplay() override;

  HostDisplay(const HostDisplay&) = delete;
  HostDisplay& operator=(const HostDisplay&) = delete;

  // Bytes drawn on the terminal so far.
  std::uint64_t terminal_bytes();

  DisplayMode ReadDisplayMode() override;
  int ReadRowCount() override;
  void SetTextMode(int rows, int columns) override;
  void WriteCells(int row, int column, std::string_view bytes,
                  std::uint8_t attribute) override;
  void ScrollWindow(int top, int left, int bottom, int right, int lines,
                    std::uint8_t attribute) override;
  void SetCursor(int row, int column) override;
  void SetCursorShape(CursorShape shape) override;
  void SetCursorHidden(int row, int column) override;
  CursorState ReadCursor() override;
  Cell ReadCell() override;
  void FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) override;
  void FillToRowEnd(std::uint8_t character) override;
  void Bell() override;
  bool IsConsole(StdHandle handle) override;
  void WriteStdout(std::string_view bytes) override;
  bool WritePrinter(std::uint8_t byte) override;
  void Flush() override;
  void Redraw() override;
  void Suspend(const std::function<void()>& body) override;

 private:
  // The display's lock when something may draw beside the program, else
  // none.
  std::unique_lock<std::mutex> Guard();
  void Changed();                  // with mutex_ held
  void RenderNow(std::int64_t now);  // with mutex_ held
  void FlushStdoutBuffer();        // with mutex_ held
  std::int64_t Now() const;
  void FlusherLoop();
  std::int64_t FrameGap() const;   // with mutex_ held
  DisplayMode Mode() const;        // with mutex_ held

  Options options_;
  std::mutex mutex_;
  TextScreen screen_;
  std::optional<TerminalRenderer> renderer_;
  bool dirty_ = false;
  std::int64_t last_frame_ms_ = 0;
  std::int64_t burst_start_ms_ = 0;   // the first frame, or the last Flush
  std::int64_t last_change_ms_ = 0;
  std::string stdout_buffer_;
  int printer_fd_ = -1;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace veskaro
