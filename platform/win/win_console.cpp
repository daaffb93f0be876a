/*
 * Shows the text screen in a Windows console and feeds console keys and control events to the
 * program. Every display change is made to an in-memory grid under one mutex, and the grid is
 * copied to the console at most once per interval or on a flush; output that is not a console is
 * buffered as plain bytes instead. A watcher thread turns key records into code page 437 bytes and
 * queues those the listener passes on, while control events are counted as breaks. Both wake the
 * waiting calls through one condition variable. Ending stops the watcher first, then flushes and
 * restores the display, then exits.
 */
#include "platform/win/win_console.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/screen/cp437.h"

namespace veskaro {

namespace {

// The storage the program's texts take, as on every host.
constexpr std::size_t kTextStorage = 4 * 32768 + 2 * 512;
// Redirected output is collected up to this size, so that small writes do not each cost a system
// call.
constexpr std::size_t kStdoutBufferSize = 4096;
// The shortest time between draws caused by changes; an explicit flush does not wait for it.
constexpr auto kDrawInterval = std::chrono::milliseconds(50);
// The first parallel printer unless VESKARO_PRINTER names another device.
constexpr char kWindowsPrinter[] = "LPT1";

// GetConsoleMode succeeds only on console handles, so a file or a pipe is told apart here even
// though its handle is valid.
bool IsConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Code page 437 in UTF-16, one unit for each of the 256 bytes.
const std::wstring& Cp437Wide() {
  // Built once, at first use; initialization of a local static is thread-safe, which matters
  // because both drawing and the watcher thread use the table.
  static const std::wstring table = [] {
    std::wstring wide(256, L' ');
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = Cp437Utf8(static_cast<std::uint8_t>(b));
      wchar_t unit[2] = {};
      // A glyph that does not convert to exactly one UTF-16 unit keeps the blank set above.
      if (::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), unit, 2) == 1) {
        wide[static_cast<std::size_t>(b)] = unit[0];
      }
    }
    return wide;
  }();
  return table;
}

// The code page 437 byte of a typed character; -1 for one it lacks.
int Cp437ByteOf(wchar_t unit) {
  // ASCII and control characters keep their own value. They are not looked up, since the table
  // holds display glyphs, and Ctrl+S must arrive as 13h.
  if (unit < 0x80) return static_cast<int>(unit);
  const std::wstring& table = Cp437Wide();
  for (int b = 0x80; b < 256; ++b) {
    if (table[static_cast<std::size_t>(b)] == unit) return b;
  }
  return -1;
}

// Repeats after a partial write. A failed write, or one that takes nothing, drops the rest without
// a report, so the loop cannot spin on a dead handle.
void WriteAllTo(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD ask = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(h, bytes.data(), ask, &put, nullptr) || put == 0) return;
    bytes.remove_prefix(put);
  }
}

// The control handler is a static function with no object passed to it, so it finds the listener
// and the process through these. Atomics are needed because Windows calls it on another thread.
std::atomic<KeyListener*> g_listener{nullptr};
std::atomic<WinProcess*> g_process{nullptr};
// Break requests so far (control events, a console gone).
std::atomic<std::uint32_t> g_breaks{0};

}  // namespace

// ---- the display ------------------------------------------------------------

WinDisplay::WinDisplay(bool draw) {
  out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  stdin_console_ = IsConsoleHandle(::GetStdHandle(STD_INPUT_HANDLE));
  stdout_console_ = IsConsoleHandle(out_);
  // Without a console there is nothing to draw on, whatever the caller asked for.
  draw_ = draw && stdout_console_;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (stdout_console_ && ::GetConsoleScreenBufferInfo(out_, &info)) {
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    // Only 25, 43 or 50 rows and 40 or 80 columns are taken over: a window of 30 rows by 120
    // columns gets a 25 by 80 screen.
    screen_.SetTextMode(rows == 43 || rows == 50 ? rows : 25, columns == 40 ? 40 : 80);
  }
  // Kept for Restore, because Draw replaces the console's cursor size and visibility.
  if (stdout_console_) ::GetConsoleCursorInfo(out_, &saved_cursor_);
}

WinDisplay::~WinDisplay() {
  if (printer_ != INVALID_HANDLE_VALUE) ::CloseHandle(printer_);
}

DisplayMode WinDisplay::ReadDisplayMode() {
  std::lock_guard hold(mutex_);
  // The mode number follows the width alone: 1 for 40 columns, 3 for anything else.
  return DisplayMode{static_cast<std::uint8_t>(screen_.columns() == 40 ? 1 : 3), screen_.columns(), 0};
}

int WinDisplay::ReadRowCount() {
  std::lock_guard hold(mutex_);
  return screen_.rows();
}

void WinDisplay::SetTextMode(int rows, int columns) {
  std::lock_guard hold(mutex_);
  screen_.SetTextMode(rows, columns);
  Changed();
}

void WinDisplay::WriteCells(int row, int column, std::string_view bytes, std::uint8_t attribute) {
  std::lock_guard hold(mutex_);
  screen_.WriteCells(row, column, bytes, attribute);
  Changed();
}

void WinDisplay::ScrollWindow(int top, int left, int bottom, int right, int lines, std::uint8_t attribute) {
  std::lock_guard hold(mutex_);
  screen_.ScrollWindow(top, left, bottom, right, lines, attribute);
  Changed();
}

void WinDisplay::SetCursor(int row, int column) {
  std::lock_guard hold(mutex_);
  screen_.SetCursor(row, column);
  Changed();
}

void WinDisplay::SetCursorShape(CursorShape shape) {
  std::lock_guard hold(mutex_);
  screen_.SetCursorShape(shape);
  Changed();
}

// Position and shape change under one lock with a single Changed, so no draw can show the cursor
// at the new place before it is hidden.
void WinDisplay::SetCursorHidden(int row, int column) {
  std::lock_guard hold(mutex_);
  screen_.SetCursor(row, column);
  if (screen_.Cursor().shape != kHiddenCursor) screen_.SetCursorShape(kHiddenCursor);
  Changed();
}

CursorState WinDisplay::ReadCursor() {
  std::lock_guard hold(mutex_);
  return screen_.Cursor();
}

Cell WinDisplay::ReadCell() {
  std::lock_guard hold(mutex_);
  return screen_.CellAtCursor();
}

void WinDisplay::FillAtCursor(std::uint8_t character, std::uint8_t attribute, int count) {
  std::lock_guard hold(mutex_);
  screen_.FillAtCursor(character, attribute, count);
  Changed();
}

void WinDisplay::FillToRowEnd(std::uint8_t character) {
  std::lock_guard hold(mutex_);
  // With the cursor at column 78 of 80 this fills two cells; one past the last column the count is
  // 0 and nothing is filled. The attribute comes from the cell under the cursor.
  const int count = screen_.columns() - screen_.Cursor().column;
  if (count > 0) screen_.FillAtCursor(character, screen_.CellAtCursor().attribute, count);
  Changed();
}

void WinDisplay::Bell() {
  std::lock_guard hold(mutex_);
  // Bells are counted only when drawing, because Draw is what rings them and brings the count back
  // to zero.
  if (draw_) ++bells_;
  Changed();
}

bool WinDisplay::IsConsole(StdHandle handle) {
  return handle == StdHandle::kInput ? stdin_console_ : stdout_console_;
}

void WinDisplay::WriteStdout(std::string_view bytes) {
  std::lock_guard hold(mutex_);
  // Console output goes through the grid, so that a later draw does not wipe it out; only
  // redirected output reaches the buffer below.
  if (stdout_console_) {
    if (draw_) bells_ += screen_.Teletype(bytes);
    else screen_.Teletype(bytes);
    Changed();
    return;
  }
  stdout_buffer_.append(bytes);
  if (stdout_buffer_.size() >= kStdoutBufferSize) FlushStdout();
}

bool WinDisplay::WritePrinter(std::uint8_t byte) {
  std::lock_guard hold(mutex_);
  // The device is opened at the first byte and stays open until the destructor. A failed open
  // leaves the handle invalid, so the next byte tries again.
  if (printer_ == INVALID_HANDLE_VALUE) {
    const char* named = std::getenv(env::kPrinter);
    const std::string device = named != nullptr && named[0] != '\0' ? named : kWindowsPrinter;
    printer_ = ::CreateFileA(device.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (printer_ == INVALID_HANDLE_VALUE) return false;
  }
  DWORD put = 0;
  return ::WriteFile(printer_, &byte, 1, &put, nullptr) && put == 1;
}

void WinDisplay::Flush() {
  std::lock_guard hold(mutex_);
  FlushStdout();
  // The first flush draws even an unchanged screen; later ones draw only what Changed left
  // pending.
  if (draw_ && (dirty_ || !drawn_)) Draw();
}

void WinDisplay::Redraw() {
  std::lock_guard hold(mutex_);
  // Called by the watcher after a resize; it never makes the first draw, so a resize alone cannot
  // take over the console.
  if (draw_ && drawn_) Draw();
}

void WinDisplay::Suspend(const std::function<void()>& body) {
  // The lock is held while body runs, so no other thread can draw over what it does on the
  // console. The grid is put back afterwards if it had been shown.
  std::lock_guard hold(mutex_);
  body();
  if (draw_ && drawn_) Draw();
}

void WinDisplay::Restore() {
  std::lock_guard hold(mutex_);
  // A console that was never drawn on is left untouched.
  if (!draw_ || !drawn_) return;
  ::SetConsoleCursorInfo(out_, &saved_cursor_);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out_, &info)) {
    // The prompt comes back below the screen.
    const SHORT below = static_cast<SHORT>(info.srWindow.Top + screen_.rows());
    // With the window at row 0 and 25 screen rows the prompt goes to row 25, or to the buffer's
    // last row when the buffer ends sooner.
    COORD at{0, below < info.dwSize.Y ? below : static_cast<SHORT>(info.dwSize.Y - 1)};
    ::SetConsoleCursorPosition(out_, at);
  }
}

// Callers hold mutex_. A change that comes too soon after the last draw only sets dirty_, and no
// timer follows it up: it shows at a later change or at the next Flush.
void WinDisplay::Changed() {
  dirty_ = true;
  if (!draw_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ >= kDrawInterval) Draw();
}

void WinDisplay::Draw() {
  const int rows = screen_.rows();
  const int columns = screen_.columns();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Returning here leaves dirty_ and last_draw_ as they were, so the next change or flush tries
  // again.
  if (!::GetConsoleScreenBufferInfo(out_, &info)) return;
  const std::wstring& glyphs = Cp437Wide();
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Cell cell = screen_.At(r, c);
      CHAR_INFO& out = cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                             static_cast<std::size_t>(c)];
      out.Char.UnicodeChar = glyphs[cell.character];
      out.Attributes = cell.attribute;
    }
  }
  // The grid is placed at the visible window's corner, not the buffer's, so scrolled-back lines
  // above it are kept.
  const SHORT top = info.srWindow.Top;
  const SHORT left = info.srWindow.Left;
  SMALL_RECT region{left, top, static_cast<SHORT>(left + columns - 1), static_cast<SHORT>(top + rows - 1)};
  ::WriteConsoleOutputW(out_, cells.data(), COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)},
                        COORD{0, 0}, &region);
  const CursorState cursor = screen_.Cursor();
  CONSOLE_CURSOR_INFO shape{};
  // Bit 20h in the first scan line, or a first line below the last, hides the cursor.
  shape.bVisible = (cursor.shape.first & 0x20) == 0 && cursor.shape.first <= cursor.shape.last;
  // The PC's shape in scan lines of eight, as the console's percentage.
  const int lines = shape.bVisible ? cursor.shape.last - cursor.shape.first + 1 : 1;
  shape.dwSize = static_cast<DWORD>(lines >= 8 ? 100 : lines * 100 / 8 < 1 ? 1 : lines * 100 / 8);
  ::SetConsoleCursorInfo(out_, &shape);
  // A cursor one past the last column is shown on the last cell, while the grid keeps its real
  // column.
  const int column = cursor.column < columns ? cursor.column : columns - 1;
  ::SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(left + column), static_cast<SHORT>(top + cursor.row)});
  for (; bells_ > 0; --bells_) {
    DWORD put = 0;
    ::WriteConsoleW(out_, L"\a", 1, &put, nullptr);
  }
  drawn_ = true;
  dirty_ = false;
  last_draw_ = std::chrono::steady_clock::now();
}

void WinDisplay::FlushStdout() {
  if (stdout_buffer_.empty()) return;
  WriteAllTo(out_, stdout_buffer_);
  stdout_buffer_.clear();
}

// ---- the process ------------------------------------------------------------

WinProcess::WinProcess(int argc, char** argv, WinDisplay& display) : display_(display) {
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line_.push_back(' ');
    command_line_ += argv[i];
  }
  in_ = ::GetStdHandle(STD_INPUT_HANDLE);
  g_process.store(this);
  // Ctrl+C, Ctrl+Break and closing the console are break requests for the
  // whole run, watched keyboard or not.
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

WinProcess::~WinProcess() {
  StopKeyboardWatch();
  g_process.store(nullptr);
}

std::string WinProcess::CommandLine() { return command_line_; }
void WinProcess::WriteStdout(std::string_view bytes) { display_.WriteStdout(bytes); }
void WinProcess::WriteStderr(std::string_view bytes) { WriteStandardError(bytes); }

void WinProcess::WriteStandardError(std::string_view bytes) {
  WriteAllTo(::GetStdHandle(STD_ERROR_HANDLE), bytes);
}

bool WinProcess::StdinIsConsole() { return display_.IsConsole(StdHandle::kInput); }
bool WinProcess::StdoutIsConsole() { return display_.IsConsole(StdHandle::kOutput); }

BOOL WINAPI WinProcess::OnControl(DWORD event) {
  // Counted before Notify, so that a ReadKey woken by it sees the new count and stops waiting.
  g_breaks.fetch_add(1);
  KeyListener* listener = g_listener.load();
  if (listener != nullptr) listener->OnBreakSignal();
  if (WinProcess* process = g_process.load()) process->Notify();
  if (listener == nullptr) return FALSE;   // not running yet: the default ends the process
  // Windows ends the process when this returns from a close: the run gets
  // the time it needs to stop at its next break check.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(5000);
  }
  return TRUE;
}

void WinProcess::StartKeyboardWatch(KeyListener& listener) {
  // Stored before the early return, so that control events reach the listener even when input is
  // no console and no watcher runs.
  g_listener.store(&listener);
  if (watching_ || !IsConsoleHandle(in_)) return;
  if (::GetConsoleMode(in_, &saved_mode_)) mode_saved_ = true;
  // Keys one at a time, unechoed; Ctrl+C stays the control handler's.
  ::SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
  stop_.store(false);
  watching_ = true;
  watcher_ = std::thread([this] { WatchLoop(); });
}

void WinProcess::StopKeyboardWatch() {
  if (watching_) {
    stop_.store(true);
    // The watcher must be finished before the mode is restored and the input flushed, or it could
    // still read records meant for whoever has the console next.
    if (watcher_.joinable()) watcher_.join();
    watching_ = false;
    if (mode_saved_) ::SetConsoleMode(in_, saved_mode_);
    ::FlushConsoleInputBuffer(in_);
  }
  {
    std::lock_guard hold(keys_mutex_);
    keys_.clear();
  }
  Notify();
}

void WinProcess::WatchLoop() {
  INPUT_RECORD records[32];
  while (!stop_.load()) {
    // The timeout lets the loop see stop_ within about 50 ms when no input comes.
    if (::WaitForSingleObject(in_, 50) != WAIT_OBJECT_0) continue;
    DWORD got = 0;
    if (!::ReadConsoleInputW(in_, records, 32, &got)) {
      // The console is gone: nobody is left to answer a key wait.
      g_breaks.fetch_add(1);
      if (KeyListener* listener = g_listener.load()) listener->OnBreakSignal();
      Notify();
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        display_.Redraw();
        continue;
      }
      if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
      const int byte = Cp437ByteOf(r.Event.KeyEvent.uChar.UnicodeChar);
      // Zero comes from keys without a character, such as arrows and Shift; -1 is a character the
      // code page lacks.
      if (byte <= 0) continue;
      KeyListener* listener = g_listener.load();
      if (listener == nullptr) continue;
      // One record can stand for several presses of a held key; a count of 3 calls OnKey three
      // times, and a count of 0 is taken as one.
      for (WORD n = 0; n < (r.Event.KeyEvent.wRepeatCount == 0 ? 1 : r.Event.KeyEvent.wRepeatCount); ++n) {
        // The listener is called without keys_mutex_ held. Keys it withholds are not queued, and
        // once 64 are waiting further ones are dropped.
        if (listener->OnKey(static_cast<std::uint8_t>(byte))) {
          std::lock_guard hold(keys_mutex_);
          if (keys_.size() < 64) keys_.push_back(static_cast<std::uint8_t>(byte));
        }
      }
    }
    // Also needed when no key was queued: the listener may have changed the word WaitForRequest is
    // looking at.
    Notify();
  }
}

// Taking and releasing the mutex makes sure a thread that has just found nothing to do is already
// waiting when the notification goes out; otherwise it would miss it until its timeout.
void WinProcess::Notify() {
  { std::lock_guard hold(keys_mutex_); }
  keys_changed_.notify_all();
}

void WinProcess::DiscardKeys() {
  // Clears both places a key can wait: the console's own input buffer and the queue the watcher
  // has filled.
  if (watching_) ::FlushConsoleInputBuffer(in_);
  std::lock_guard hold(keys_mutex_);
  keys_.clear();
}

void WinProcess::ReadKey() {
  // The count at entry is the reference: a break that arrives during the wait changes it and ends
  // the loop with no key taken.
  const std::uint32_t breaks = g_breaks.load();
  std::unique_lock hold(keys_mutex_);
  // Without a watcher nobody types: nothing to wait for. A break request
  // ends the wait too.
  while (watching_ && keys_.empty() && g_breaks.load() == breaks) {
    keys_changed_.wait_for(hold, std::chrono::milliseconds(50));
  }
  if (!keys_.empty()) keys_.pop_front();
}

void WinProcess::WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) {
  std::unique_lock hold(keys_mutex_);
  while (requests.load() == seen) keys_changed_.wait_for(hold, std::chrono::milliseconds(50));
}

void WinProcess::FlushDisplay() { display_.Flush(); }

bool WinProcess::MemoryAvailable() {
  // A trial allocation, released on return; nothrow turns a failure into null instead of an
  // exception.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[kTextStorage]);
  return storage != nullptr;
}

void WinProcess::SetEndListener(EndListener* listener) { end_listener_ = listener; }

// The order matters: with the watcher gone no resize can redraw the screen, and pending output is
// shown before the cursor is given back.
void WinProcess::EndProcess(int status) {
  StopKeyboardWatch();
  display_.Flush();
  display_.Restore();
  // The exchange clears the pointer before the call, so the listener runs at most once; its result
  // replaces the status.
  if (EndListener* listener = std::exchange(end_listener_, nullptr)) status = listener->OnProcessEnd(status);
  g_listener.store(nullptr);
  // _Exit runs no destructors or atexit handlers, so whatever must happen at the end has to be
  // done above.
  std::_Exit(status);
}

}  // namespace veskaro
