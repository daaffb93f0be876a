#include "platform/host/host_display.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>

#include "platform/environment.h"
#include "platform/host/host_thread.h"
#include "platform/host/terminal.h"
#include "platform/host/write_all.h"

namespace veskaro {

namespace {

// Standard output that is not the console is written in pieces of this size.
constexpr std::size_t kStdoutBufferSize = 8192;

}  // namespace

int HostDisplay::GridRowsFor(int terminal_rows) {
  return terminal_rows == 43 || terminal_rows == 50 ? terminal_rows : 25;
}

int HostDisplay::GridColumnsFor(int terminal_columns) {
  return terminal_columns == 40 ? 40 : 80;
}

HostDisplay::Options HostDisplay::OptionsFor(Terminal* terminal) {
  Options options;
  if (const char* printer = std::getenv(env::kPrinter); printer != nullptr && printer[0] != '\0') {
    options.printer_path = printer;
  } else {
    options.printer_path = env::kDefaultPrinter;
  }
  if (terminal == nullptr || !terminal->Drawable()) return options;
  options.draw_fd = terminal->fd();
  options.utf8 = terminal->Utf8();
  options.terminal = terminal;
  options.terminal_size = [terminal] { return std::pair{terminal->Rows(), terminal->Columns()}; };
  options.grid_rows = GridRowsFor(terminal->Rows());
  options.grid_columns = GridColumnsFor(terminal->Columns());
  options.stdout_is_console = terminal->IsStdout();
  options.stdin_is_console = terminal->IsStdin();
  return options;
}

HostDisplay::HostDisplay(Options options)
    : options_(std::move(options)), screen_(options_.grid_rows, options_.grid_columns) {
  // Taken at once: grown by the lines as they come, it would ask the host
  // for memory in the middle of a run, between one probe and the next.
  stdout_buffer_.reserve(2 * kStdoutBufferSize);
  if (options_.draw_fd >= 0) {
    renderer_.emplace(options_.draw_fd, options_.utf8);
    if (options_.background_flush) flusher_ = StartHostThread("the display's flusher", [this] { FlusherLoop(); });
  }
}

HostDisplay::~HostDisplay() {
  Flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (printer_fd_ >= 0) ::close(printer_fd_);
  if (renderer_ && renderer_->started() && options_.terminal != nullptr) {
    Terminal::EmergencyRestore();
  }
}

std::unique_lock<std::mutex> HostDisplay::Guard() {
  // Without a renderer nothing but the program's own thread reaches the
  // screen: no flusher is made, and the watcher's redraws find nothing to
  // draw.
  if (!renderer_) return {};
  return std::unique_lock(mutex_);
}

std::int64_t HostDisplay::Now() const {
  if (options_.clock_ms) return options_.clock_ms();
  // Every change reads the clock. The coarse clock costs a fraction of the
  // precise one, and its few milliseconds of resolution are well within the
  // flush interval.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void HostDisplay::RenderNow(std::int64_t now) {
  if (!renderer_) return;
  if (options_.terminal != nullptr && options_.terminal->Lost()) {
    // Another program has the terminal now; what it shows is its own.
    dirty_ = false;
    return;
  }
  bool first = !renderer_->started();
  auto [rows, columns] = options_.terminal_size ? options_.terminal_size()
                                                : std::pair{screen_.rows(), screen_.columns()};
  renderer_->Render(screen_, rows, columns);
  if (first && options_.terminal != nullptr) {
    options_.terminal->SetRestoreSequence(TerminalRenderer::kRestoreSequence);
  }
  if (first) burst_start_ms_ = now;
  last_frame_ms_ = now;
  dirty_ = false;
}

std::int64_t HostDisplay::FrameGap() const {
  // Thinning out stops at a couple of seconds, so that a long run still
  // shows the entry it is at.
  constexpr std::int64_t kLongestGapMs = 2000;
  return std::clamp<std::int64_t>(last_frame_ms_ - burst_start_ms_, options_.flush_interval_ms,
                                  std::max<std::int64_t>(kLongestGapMs, options_.flush_interval_ms));
}

void HostDisplay::Changed() {
  if (!renderer_) return;
  bool was_dirty = dirty_;
  dirty_ = true;
  std::int64_t now = Now();
  last_change_ms_ = now;
  if (!renderer_->started() || now - last_frame_ms_ >= FrameGap()) {
    RenderNow(now);
  } else if (!was_dirty && flusher_.joinable()) {
    wake_.notify_one();
  }
}

void HostDisplay::FlusherLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!dirty_) {
      wake_.wait(lock);
      continue;
    }
    // Wait until the gap has passed or the change has stood for a flush
    // interval; a Flush in between clears dirty_.
    std::int64_t due = std::min(last_frame_ms_ + FrameGap(),
                                last_change_ms_ + options_.flush_interval_ms) -
                       Now();
    if (due > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(due));
      continue;
    }
    try {
      RenderNow(Now());
    } catch (const std::bad_alloc&) {
      // No memory for the frame: it waits for the program's own next
      // frame, which meets the same want on the program's thread and
      // reports it there.
      dirty_ = false;
    }
  }
}

void HostDisplay::FlushStdoutBuffer() {
  if (stdout_buffer_.empty()) return;
  WriteAll(options_.stdout_fd, stdout_buffer_);
  stdout_buffer_.clear();
}

std::uint64_t HostDisplay::terminal_bytes() {
  const std::unique_lock lock = Guard();
  return renderer_ ? renderer_->bytes_written() : 0;
}

DisplayMode HostDisplay::Mode() const {
  if (screen_.columns() == 40) return DisplayMode{1, 40, 0};
  return DisplayMode{3, 80, 0};
}

DisplayMode HostDisplay::ReadDisplayMode() {
  const std::unique_lock lock = Guard();
  return Mode();
}

int HostDisplay::ReadRowCount() {
  const std::unique_lock lock = Guard();
  return screen_.rows();
}

void HostDisplay::SetTextMode(int rows, int columns) {
  const std::unique_lock lock = Guard();
  screen_.SetTextMode(rows, columns);
  Changed();
}

void HostDisplay::WriteCells(int row, int column, std::string_view bytes,
                             std::uint8_t attribute) {
  const std::unique_lock lock = Guard();
  screen_.WriteCells(row, column, bytes, attribute);
  Changed();
}

void HostDisplay::ScrollWindow(int top, int left, int bottom, int right, int lines,
                               std::uint8_t attribute) {
  const std::unique_lock lock = Guard();
  screen_.ScrollWindow(top, left, bottom, right, lines, attribute);
  Changed();
}

void HostDisplay::SetCursor(int row, int column) {
  const std::unique_lock lock = Guard();
  screen_.SetCursor(row, column);
  Changed();
}

void HostDisplay::SetCursorShape(CursorShape shape) {
  const std::unique_lock lock = Guard();
  screen_.SetCursorShape(shape);
  Changed();
}

void HostDisplay::SetCursorHidden(int row, int column) {
  const std::unique_lock lock = Guard();
  screen_.SetCursor(row, column);
  if (screen_.Cursor().shape != kHiddenCursor) screen_.SetCursorShape(kHiddenCursor);
  Changed();
}

CursorState HostDisplay::ReadCursor() {
  const std::unique_lock lock = Guard();
  return screen_.Cursor();
}

Cell HostDisplay::ReadCell() {
  const std::unique_lock lock = Guard();
  return screen_.CellAtCursor();
}

void HostDisplay::FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) {
  const std::unique_lock lock = Guard();
  screen_.FillAtCursor(character, attribute, count);
  Changed();
}

void HostDisplay::FillToRowEnd(std::uint8_t character) {
  const std::unique_lock lock = Guard();
  screen_.FillAtCursor(character, screen_.CellAtCursor().attribute,
                       Mode().columns - screen_.Cursor().column);
  Changed();
}

void HostDisplay::Bell() {
  const std::unique_lock lock = Guard();
  if (!renderer_) return;
  renderer_->Bell();
  Changed();
}

bool HostDisplay::IsConsole(StdHandle handle) {
  return handle == StdHandle::kInput ? options_.stdin_is_console : options_.stdout_is_console;
}

void HostDisplay::WriteStdout(std::string_view bytes) {
  const std::unique_lock lock = Guard();
  if (options_.stdout_is_console) {
    int bells = screen_.Teletype(bytes);
    if (renderer_) {
      for (int i = 0; i < bells; ++i) renderer_->Bell();
    }
    Changed();
    return;
  }
  stdout_buffer_.append(bytes);
  if (stdout_buffer_.size() >= kStdoutBufferSize) FlushStdoutBuffer();
}

bool HostDisplay::WritePrinter(std::uint8_t byte) {
  const std::unique_lock lock = Guard();
  if (printer_fd_ < 0) {
    printer_fd_ = ::open(options_.printer_path.c_str(),
                         O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (printer_fd_ < 0) return false;
  }
  for (;;) {
    ssize_t put = ::write(printer_fd_, &byte, 1);
    if (put == 1) return true;
    if (put < 0 && errno == EINTR) continue;
    return false;
  }
}

void HostDisplay::Redraw() {
  const std::unique_lock lock = Guard();
  if (!renderer_ || !renderer_->started()) return;
  renderer_->Invalidate();
  RenderNow(Now());
}

void HostDisplay::Suspend(const std::function<void()>& body) {
  const std::unique_lock lock = Guard();
  body();
  if (!renderer_ || !renderer_->started()) return;
  renderer_->Invalidate();
  RenderNow(Now());
  // Giving the terminal back wrote the restore sequence; it is due again
  // at the end.
  if (options_.terminal != nullptr) {
    options_.terminal->SetRestoreSequence(TerminalRenderer::kRestoreSequence);
  }
}

void HostDisplay::Flush() {
  const std::unique_lock lock = Guard();
  FlushStdoutBuffer();
  // Nothing is drawn before the first change, not even a blank screen.
  if (renderer_ && renderer_->started()) {
    RenderNow(Now());
    burst_start_ms_ = last_frame_ms_;
  }
}

}  // namespace veskaro
