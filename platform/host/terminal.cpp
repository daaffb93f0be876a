#include "platform/host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/environment.h"
#include "platform/host/write_all.h"

namespace veskaro {

namespace {

// What EmergencyRestore needs, in plain static storage so that a signal
// handler can reach it without locks or allocation. One terminal per run.
volatile sig_atomic_t g_fd = -1;
// The modes to put back when the program gives the terminal back.
struct termios g_saved_modes;
// The modes the terminal has unless another program has changed them:
// the raw ones while raw, else the ones found or put back last.
struct termios g_expected_modes;
volatile sig_atomic_t g_have_expected = 0;
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_lost = 0;
char g_restore[128];
volatile sig_atomic_t g_restore_length = 0;
volatile sig_atomic_t g_restore_armed = 0;

// Field by field: the structure has padding, which tcgetattr need not fill.
// Async-signal-safe.
bool SameModes(const struct termios& a, const struct termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || a.c_line != b.c_line ||
      ::cfgetispeed(&a) != ::cfgetispeed(&b) || ::cfgetospeed(&a) != ::cfgetospeed(&b)) {
    return false;
  }
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

// Whether the terminal still has the modes the program expects it to have.
// When they could never be read, nothing can be told: it counts as ours.
// Async-signal-safe.
bool StillOurs(int fd) {
  if (g_have_expected == 0) return true;
  struct termios now {};
  if (::tcgetattr(fd, &now) != 0) return false;
  return SameModes(now, g_expected_modes);
}

// After the program set modes, what the terminal took of them is what it is
// expected to keep (a terminal may not take every flag).
void ExpectCurrent(int fd, const struct termios& fallback) {
  struct termios now {};
  g_expected_modes = ::tcgetattr(fd, &now) == 0 ? now : fallback;
  g_have_expected = 1;
}

// Puts the saved modes back, dropping keys typed ahead so that none reach
// the shell. The output is drained first and the modes looked at again
// after it: a pager started beside the program may set its own while the
// last frame drains, and a change that waited for the drain would then
// overwrite them. Async-signal-safe.
void PutBackModes(int fd) {
  ::tcdrain(fd);
  g_raw = 0;
  if (!StillOurs(fd)) {
    g_lost = 1;
    return;
  }
  ::tcflush(fd, TCIFLUSH);
  ::tcsetattr(fd, TCSANOW, &g_saved_modes);
  ExpectCurrent(fd, g_saved_modes);
}

bool SameTerminal(int fd, int other) {
  if (::isatty(other) != 1) return false;
  struct stat a{};
  struct stat b{};
  if (::fstat(fd, &a) != 0 || ::fstat(other, &b) != 0) return false;
  return a.st_rdev == b.st_rdev;
}

// Whether two descriptors are one terminal, asked of the terminals
// themselves: an open of /dev/tty stats as /dev/tty, not as the terminal
// it stands for.
bool SameTerminalDevice(int fd, int other) {
  unsigned int a = 0;
  unsigned int b = 0;
  return ::ioctl(fd, TIOCGDEV, &a) == 0 && ::ioctl(other, TIOCGDEV, &b) == 0 && a == b;
}

bool SetOrEmpty(const char* value) { return value != nullptr && value[0] != '\0'; }

// A new open of the controlling terminal, -1 when there is none (ENXIO) or
// it cannot be opened for another reason of its own. A host out of
// descriptors or memory would leave the run without a break key: that
// throws.
int OpenControlling(int flags) {
  const int fd = ::open("/dev/tty", flags | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
    throw std::system_error(errno, std::system_category(), "/dev/tty");
  }
  return fd;
}

}  // namespace

struct Terminal::State {
  int fd = -1;
  bool owns_fd = false;
  int keys_fd = -1;
  bool is_stdout = false;
  bool is_stdin = false;
  bool drawable = false;
  bool utf8 = false;
};

Terminal::Terminal() : state_(std::make_unique<State>()) {}

bool Terminal::StdoutToReader() {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  return S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode);
}

std::unique_ptr<Terminal> Terminal::Open() {
  if (StdoutToReader()) return nullptr;
  int fd = -1;
  bool owns = false;
  int keys = -1;
  const auto close_all = [&] {
    if (owns) ::close(fd);
    if (keys >= 0) ::close(keys);
  };
  if (::isatty(STDOUT_FILENO) == 1) {
    fd = STDOUT_FILENO;
  } else {
    fd = OpenControlling(O_RDWR);
    if (fd < 0) return nullptr;
    owns = true;
  }
  try {
    // Keys come only from the controlling terminal (a process in its
    // foreground); another terminal's are never this process's to read.
    keys = OpenControlling(O_RDONLY | O_NONBLOCK);
    if (keys >= 0 && !SameTerminalDevice(keys, fd)) {
      ::close(keys);
      keys = -1;
    }
  } catch (...) {
    close_all();
    throw;
  }
  std::unique_ptr<Terminal> terminal;
  try {
    terminal.reset(new Terminal());
  } catch (...) {
    close_all();
    throw;
  }
  State& s = *terminal->state_;
  s.fd = fd;
  s.owns_fd = owns;
  s.keys_fd = keys;
  s.is_stdout = fd == STDOUT_FILENO || SameTerminal(fd, STDOUT_FILENO);
  s.is_stdin = SameTerminal(fd, STDIN_FILENO);
  s.drawable = DrawableTerm(std::getenv(env::kTerm));
  s.utf8 = Utf8Locale(std::getenv(env::kLcAll), std::getenv(env::kLcCtype),
                      std::getenv(env::kLang));
  g_have_expected = ::tcgetattr(fd, &g_expected_modes) == 0 ? 1 : 0;
  g_saved_modes = g_expected_modes;
  g_raw = 0;
  g_lost = 0;
  g_restore_armed = 0;
  g_fd = fd;
  return terminal;
}

Terminal::~Terminal() {
  LeaveRaw();
  g_fd = -1;
  g_have_expected = 0;
  g_restore_armed = 0;
  if (state_->owns_fd) ::close(state_->fd);
  if (state_->keys_fd >= 0) ::close(state_->keys_fd);
}

int Terminal::fd() const { return state_->fd; }
int Terminal::keys_fd() const { return state_->keys_fd; }
bool Terminal::IsStdout() const { return state_->is_stdout; }
bool Terminal::IsStdin() const { return state_->is_stdin; }
bool Terminal::Drawable() const { return state_->drawable; }
bool Terminal::Utf8() const { return state_->utf8; }

bool Terminal::DrawableTerm(const char* term) {
  return SetOrEmpty(term) && std::string_view(term) != "dumb";
}

bool Terminal::Utf8Locale(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* locale = SetOrEmpty(lc_all) ? lc_all : SetOrEmpty(lc_ctype) ? lc_ctype : lang;
  if (!SetOrEmpty(locale)) return false;
  // The code set follows the dot and ends at a modifier: "en_US.UTF-8@euro".
  std::string_view name(locale);
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (char c : codeset) {
    if (c != '-' && c != '_') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded == "utf8";
}

int Terminal::Rows() const {
  struct winsize size{};
  if (::ioctl(state_->fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 25;
  return size.ws_row;
}

int Terminal::Columns() const {
  struct winsize size{};
  if (::ioctl(state_->fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool Terminal::InForeground() const {
  pid_t group = ::tcgetpgrp(state_->fd);
  return group != -1 && group == ::getpgrp();
}

void Terminal::EnterRaw() {
  if (g_raw != 0) return;
  // The modes to put back are those the terminal has now, not those it had
  // at Open: a pager the output is piped into may have set its own since.
  struct termios current {};
  if (::tcgetattr(state_->fd, &current) != 0) return;
  struct termios raw = current;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT |
                                        ISTRIP | PARMRK);
  // Output processing stays on: other writers (standard error) still expect
  // LF to start a new line.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(state_->fd, TCSANOW, &raw) != 0) return;
  g_saved_modes = current;
  ExpectCurrent(state_->fd, raw);
  g_lost = 0;
  g_raw = 1;
}

void Terminal::LeaveRaw() {
  if (g_raw == 0) return;
  if (StillOurs(state_->fd)) {
    PutBackModes(state_->fd);
  } else {
    g_raw = 0;
    g_lost = 1;
  }
}

bool Terminal::raw() const { return g_raw != 0; }

void Terminal::Retake(bool raw) {
  if (g_raw != 0 && StillOurs(state_->fd)) return;
  g_raw = 0;
  g_lost = 0;
  struct termios now {};
  if (::tcgetattr(state_->fd, &now) == 0) {
    g_saved_modes = now;
    g_expected_modes = now;
    g_have_expected = 1;
  }
  if (raw) EnterRaw();
}

bool Terminal::Owned() {
  if (g_lost == 0 && !StillOurs(state_->fd)) g_lost = 1;
  return g_lost == 0;
}

bool Terminal::Lost() const { return g_lost != 0; }

void Terminal::SetRestoreSequence(const char* bytes) {
  std::size_t length = std::min(std::strlen(bytes), sizeof g_restore - 1);
  g_restore_armed = 0;
  // A byte count goes with the bytes; the signal handler writes exactly
  // that many, so no terminating byte is needed.
  std::memcpy(g_restore, bytes, length);  // NOLINT(bugprone-not-null-terminated-result)
  g_restore_length = static_cast<sig_atomic_t>(length);
  g_restore_armed = 1;
}

void Terminal::EmergencyRestore() {
  int fd = g_fd;
  if (fd < 0) return;
  if (g_lost != 0 || !StillOurs(fd)) {
    // Another program has the terminal now: its modes, cursor and autowrap
    // are its own.
    g_lost = 1;
    g_raw = 0;
    g_restore_armed = 0;
    return;
  }
  if (g_restore_armed != 0) {
    g_restore_armed = 0;
    WriteAll(fd, g_restore, static_cast<std::size_t>(g_restore_length));
  }
  if (g_raw != 0) PutBackModes(fd);
}

}  // namespace veskaro
