/*
 * Loops over write(2) so that a partial write moves the pointer on and the next call sends the
 * rest.
 */
#include "platform/host/write_all.h"

#include <errno.h>
#include <unistd.h>

namespace veskaro {

void WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace veskaro
