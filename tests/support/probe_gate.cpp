/*
 * Holds a probe by connecting to the test's socket and blocking until the other end closes.
 */
#include "support/probe_gate.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace veskaro {

SocketProbeGate::SocketProbeGate(std::string path) : path_(std::move(path)) {}

void SocketProbeGate::Wait() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path is refused too, so the zeroed address keeps a NUL after it.
  if (path_.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path_.data(), path_.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected == 0) {
    char bytes[64];
    while (true) {
      const ssize_t got = ::read(fd, bytes, sizeof bytes);
      // End of file is the release; bytes received are dropped, and an interrupted read is
      // repeated.
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
  }
  ::close(fd);
}

}  // namespace veskaro
