#include "support/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace veskaro::testing {

namespace {

struct Result {
  int status = -1;
  std::string output;
};

// Runs argv (looked up on PATH) and collects its standard output; its
// standard error goes to the test's, where a failure message can be seen.
Result Run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Result result;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A word for sh, taken literally.
std::string Quote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

constexpr char kExitTitle[] = "veskaro-tmux-exit:";

std::vector<std::string> SplitRows(const std::string& text, int rows) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  lines.resize(static_cast<std::size_t>(rows));
  return lines;
}

}  // namespace

bool TmuxSession::Available() { return Run({"tmux", "-V"}).status == 0; }

TmuxSession::TmuxSession(const std::vector<std::string>& command, const TmuxOptions& options)
    : server_((socket_dir_ / "tmux").string()), rows_(options.rows) {
  if (command.empty()) throw std::invalid_argument("TmuxSession needs a command");
  // The environment: what the command must not inherit from a terminal the
  // tests run in, the defaults, then the test's own changes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"TMUX", std::nullopt},       {"TMUX_PANE", std::nullopt}, {"COLUMNS", std::nullopt},
      {"LINES", std::nullopt},      {"TERM", "xterm"},           {"LANG", "C.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
  };
  for (const auto& change : options.env) {
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.first == change.first) {
        entry.second = change.second;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(change);
  }
  std::string script;
  if (!options.cwd.empty()) script += "cd " + Quote(options.cwd.string()) + " && ";
  script += "env";
  for (const auto& [name, value] : env) {
    if (!value) script += " -u " + Quote(name);
  }
  for (const auto& [name, value] : env) {
    if (value) script += " " + Quote(name + "=" + *value);
  }
  for (const std::string& word : command) script += " " + Quote(word);
  // The shell stays after the command, so that the pane keeps what the
  // command left, cursor included. It reports the exit status in the pane's
  // title: tmux takes it in order with the output, so once the title shows
  // it, everything the command wrote is on the screen.
  script += "; printf '\\033]2;" + std::string(kExitTitle) + "%s\\033\\\\' \"$?\"; exec sleep 100000";

  Result started = Run({"tmux", "-u", "-S", server_, "-f", "/dev/null", "start-server", ";",
                        "set-option", "-g", "escape-time", "0", ";",
                        "new-session", "-d", "-s", session_, "-x", std::to_string(options.columns),
                        "-y", std::to_string(options.rows), "/bin/sh", "-c", script});
  if (started.status != 0) {
    throw std::runtime_error("tmux could not start the session: " + started.output);
  }
}

TmuxSession::~TmuxSession() {
  // A destructor that throws ends the whole test binary; a server that
  // could not be killed only outlives its test.
  try {
    Run({"tmux", "-S", server_, "kill-server"});
  } catch (const std::exception&) {
  }
}

std::string TmuxSession::Tmux(std::vector<std::string> arguments) const {
  std::vector<std::string> argv = {"tmux", "-u", "-S", server_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Result result = Run(argv);
  if (result.status != 0) throw std::runtime_error("tmux " + arguments.front() + " failed");
  return result.output;
}

void TmuxSession::SendText(std::string_view text) {
  Tmux({"send-keys", "-t", target(), "-l", std::string(text)});
}

void TmuxSession::SendKey(std::string_view key) { Tmux({"send-keys", "-t", target(), std::string(key)}); }

std::string TmuxSession::PaneTty() const {
  std::string tty = Tmux({"display-message", "-p", "-t", target(), "#{pane_tty}"});
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
  return tty;
}

bool TmuxSession::WaitForInputRead(std::chrono::milliseconds timeout) const {
  const std::string tty = PaneTty();
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const auto pending = [fd] {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  // The server writes a key sent just before when it next runs, so an
  // empty queue may only mean that the key has not come yet: the bytes are
  // first waited for a short while, then their reading.
  const auto start = std::chrono::steady_clock::now();
  const auto arrival = start + std::chrono::milliseconds(300);
  while (pending() == 0 && std::chrono::steady_clock::now() < arrival) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto deadline = start + timeout;
  bool empty = false;
  while (true) {
    if (pending() == 0) {
      empty = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  // The reader hands what it read on at once; a loaded machine may still
  // hold it back a moment between the two.
  if (empty) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return empty;
}

std::vector<std::string> TmuxSession::Screen() const {
  return SplitRows(Tmux({"capture-pane", "-p", "-t", target()}), rows_);
}

std::string TmuxSession::ScreenWithColours() const {
  return Tmux({"capture-pane", "-p", "-e", "-t", target()});
}

TmuxSession::Cursor TmuxSession::GetCursor() const {
  std::istringstream in(
      Tmux({"display-message", "-p", "-t", target(), "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  Cursor cursor;
  int visible = 0;
  in >> cursor.column >> cursor.row >> visible;
  cursor.visible = visible != 0;
  return cursor;
}

bool TmuxSession::WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& done,
                                std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done(Screen())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) const {
  return WaitForScreen(
      [text](const std::vector<std::string>& screen) {
        for (const std::string& row : screen) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

std::optional<int> TmuxSession::ExitStatus() const {
  std::string title = Tmux({"display-message", "-p", "-t", target(), "#{pane_title}"});
  if (title.rfind(kExitTitle, 0) != 0) return std::nullopt;
  return std::stoi(title.substr(std::string_view(kExitTitle).size()));
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<int> status = ExitStatus()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", session_, "-x", std::to_string(columns), "-y", std::to_string(rows)});
  rows_ = rows;
}

std::string DescribeScreen(const std::vector<std::string>& screen) {
  std::ostringstream out;
  for (std::size_t row = 0; row < screen.size(); ++row) {
    out << (row + 1 < 10 ? " " : "") << row + 1 << "|" << screen[row] << "\n";
  }
  return out.str();
}

}  // namespace veskaro::testing
