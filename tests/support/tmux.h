// End-to-end tests in a real terminal: one command run in a tmux pane of a
// given size (80x25 by default) on a private tmux server, read back the way
// a user sees it.
//
//   TmuxSession session({binary, "list.txt"}, TmuxOptions().Cwd(dir.path()));
//   ASSERT_TRUE(session.WaitForText("Done!"));
//   ASSERT_EQ(session.WaitForExit(), 0);
//   EXPECT_EQ(session.Screen()[4], "Done!");
//   EXPECT_EQ(session.GetCursor().row, 5);
//
// Each session has a server of its own (`tmux -S <socket>`, no
// configuration file), its socket in a temporary directory of the
// session's own; the destructor kills the server and removes the directory
// (tmux leaves its socket behind), so tests may run in parallel and leave
// nothing. The command runs with TERM=xterm and a UTF-8 locale unless the
// options say otherwise. When it ends, the pane stays as the command left
// it (screen, cursor and cursor visibility), and its exit status is kept.
// Every wait polls with a deadline; nothing sleeps a fixed time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace veskaro::testing {

struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  // The command's working directory; empty: the test's.
  std::filesystem::path cwd;
  // Environment changes on top of the defaults, in order: a value sets the
  // variable, std::nullopt removes it (for example {"TERM", std::nullopt}).
  std::vector<std::pair<std::string, std::optional<std::string>>> env;

  // Chainable set-up: TmuxOptions().Size(40, 10).Cwd(dir).Set("TERM", "dumb").
  TmuxOptions& Size(int width, int height) {
    columns = width;
    rows = height;
    return *this;
  }
  TmuxOptions& Cwd(std::filesystem::path directory) {
    cwd = std::move(directory);
    return *this;
  }
  TmuxOptions& Set(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  TmuxOptions& Unset(std::string name) {
    env.emplace_back(std::move(name), std::nullopt);
    return *this;
  }
};

class TmuxSession {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Whether tmux can be run at all.
  static bool Available();

  // Starts the server and the session running `command` (argv; the first
  // element is looked up on PATH). Throws std::runtime_error when tmux
  // cannot start it.
  explicit TmuxSession(const std::vector<std::string>& command,
                       const TmuxOptions& options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types `text` as it is (each byte a key) / presses one key by its tmux
  // name ("Enter", "C-c", "C-\\", "Escape").
  void SendText(std::string_view text);
  void SendKey(std::string_view key);
  // Waits until the program in the pane has read every byte typed so far
  // (the terminal's input queue is empty), so that a test can release the
  // program knowing the key has reached it. False at the deadline.
  bool WaitForInputRead(std::chrono::milliseconds timeout = kDefaultTimeout) const;

  // The visible rows, exactly `rows` of them, each without trailing blanks,
  // in UTF-8.
  std::vector<std::string> Screen() const;
  // The rows joined by "\n", with the colour sequences of each cell
  // (capture-pane -e).
  std::string ScreenWithColours() const;

  struct Cursor {
    int row = 0;     // from 0
    int column = 0;  // from 0
    bool visible = false;
  };
  Cursor GetCursor() const;

  // Polls the screen until `done` holds for it; false at the deadline.
  bool WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& done,
                     std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // Waits until some row contains `text`.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // Waits for the command to end and gives its exit status (128 + n after
  // signal n); std::nullopt at the deadline. When it returns a status, the
  // screen holds everything the command wrote.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // The exit status if the command has ended.
  std::optional<int> ExitStatus() const;

  // The pane's terminal device (its pseudo-terminal), for reading its modes
  // or writing to it as another program on it would.
  std::string PaneTty() const;

  // Changes the pane's size while the command runs.
  void Resize(int columns, int rows);

  // Runs a tmux command on this session's server (the target is added by
  // the caller, as "-t" and target()); returns its standard output.
  std::string Tmux(std::vector<std::string> arguments) const;
  std::string target() const { return session_ + ":0.0"; }

 private:
  TempDir socket_dir_;
  std::string server_;   // the server's socket
  std::string session_ = "main";
  int rows_;
};

// Describes a screen for a failure message: each row numbered from 1.
std::string DescribeScreen(const std::vector<std::string>& screen);

}  // namespace veskaro::testing
