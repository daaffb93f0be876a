#include "platform/probe_gate.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace veskaro {

FifoProbeGate::FifoProbeGate(std::string path) : path_(std::move(path)) {}

void FifoProbeGate::Wait() {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // Waiting for end of file, not just for a byte, keeps the next probe from
  // meeting the same writer before it has closed.
  char bytes[64];
  while (true) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

}  // namespace veskaro
