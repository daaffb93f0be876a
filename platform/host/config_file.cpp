/*
 * Reads a small file whole, and looks up home directories, handing host failures back as return
 * values. The two functions share no state and need no order of calls. An open, read or lookup cut
 * short by a signal is made again.
 */
#include "platform/host/config_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/environment.h"

namespace veskaro {

int ReadConfigFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int error = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    // A directory opens for reading without error, so it is told apart here, before the first
    // read.
    error = EISDIR;
  } else {
    char buffer[1 << 14];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      // Checked before the append: exactly 1048576 bytes pass, one more gives EFBIG.
      if (bytes->size() + static_cast<std::size_t>(got) > kConfigFileLimit) {
        error = EFBIG;
        break;
      }
      bytes->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (error != 0) bytes->clear();
  return error;
}

std::optional<std::string> HomeDirectory(std::string_view user) {
  if (user.empty()) {
    if (const char* home = std::getenv(env::kHome); home != nullptr && *home != '\0') {
      return std::string(home);
    }
  }
  const std::string name(user);
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = user.empty()
                          ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                          : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The entry did not fit: the buffer doubles from 1024, at most ten times, up to 1048576 bytes;
    // ERANGE at that size ends in nullopt.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace veskaro
