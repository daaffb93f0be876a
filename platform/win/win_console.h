// The display and the process over a Windows console.
//
// WinDisplay keeps the PC text screen in memory and draws it into the
// console's screen buffer with WriteConsoleOutputW, at the top left of the
// console's window: each cell's character from code page 437 to UTF-16,
// its attribute byte as the console's own (the two are the same bits:
// foreground in the low nibble, background in the high). When standard
// output is not the console, what the program writes to it goes there as
// bytes (no line-end translation). The grid is drawn at a bounded rate and
// at every Flush.
//
// WinProcess reads the console's keys with ReadConsoleInputW on a watcher
// thread (a resize of the console's buffer redraws the screen) and turns
// Ctrl+C, Ctrl+Break and the closing of the console (SetConsoleCtrlHandler)
// into break requests.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/display.h"
#include "platform/process.h"
#include "platform/screen/text_screen.h"

namespace veskaro {

class WinDisplay final : public Display {
 public:
  // `draw`: whether the screen is shown when standard output is the
  // console (a quiet run keeps it in memory alone).
  explicit WinDisplay(bool draw);
  ~WinDisplay() override;
  WinDisplay(const WinDisplay&) = delete;
  WinDisplay& operator=(const WinDisplay&) = delete;

  DisplayMode ReadDisplayMode() override;
  int ReadRowCount() override;
  void SetTextMode(int rows, int columns) override;
  void WriteCells(int row, int column, std::string_view bytes, std::uint8_t attribute) override;
  void ScrollWindow(int top, int left, int bottom, int right, int lines, std::uint8_t attribute) override;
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

  // The console's own cursor and screen given back (at the end).
  void Restore();

 private:
  void Changed();                 // with mutex_ held
  void Draw();                    // with mutex_ held
  void FlushStdout();             // with mutex_ held

  std::recursive_mutex mutex_;
  TextScreen screen_;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE printer_ = INVALID_HANDLE_VALUE;
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool draw_ = false;
  bool drawn_ = false;
  bool dirty_ = false;
  int bells_ = 0;
  CONSOLE_CURSOR_INFO saved_cursor_{};
  std::chrono::steady_clock::time_point last_draw_{};
  std::string stdout_buffer_;
};

class WinProcess final : public Process {
 public:
  WinProcess(int argc, char** argv, WinDisplay& display);
  ~WinProcess() override;
  WinProcess(const WinProcess&) = delete;
  WinProcess& operator=(const WinProcess&) = delete;

  std::string CommandLine() override;
  void WriteStdout(std::string_view bytes) override;
  void WriteStderr(std::string_view bytes) override;
  bool StdinIsConsole() override;
  bool StdoutIsConsole() override;
  void StartKeyboardWatch(KeyListener& listener) override;
  void StopKeyboardWatch() override;
  void DiscardKeys() override;
  void ReadKey() override;
  void WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) override;
  void FlushDisplay() override;
  bool MemoryAvailable() override;
  void SetEndListener(EndListener* listener) override;
  [[noreturn]] void EndProcess(int status) override;

  // Standard error, before anything else exists.
  static void WriteStandardError(std::string_view bytes);

 private:
  void WatchLoop();
  void Notify();
  static BOOL WINAPI OnControl(DWORD event);

  std::string command_line_;
  WinDisplay& display_;
  EndListener* end_listener_ = nullptr;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  DWORD saved_mode_ = 0;
  bool mode_saved_ = false;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
  std::mutex keys_mutex_;
  std::condition_variable keys_changed_;
  std::deque<std::uint8_t> keys_;
  bool watching_ = false;
};

}  // namespace veskaro
