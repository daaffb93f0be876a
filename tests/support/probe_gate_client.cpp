/*
 * Listens on a Unix socket and keeps at most one accepted connection open, from a successful
 * AwaitHeld until Release. The destructor drops that connection, then the listener and its path.
 */
#include "support/probe_gate_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace veskaro::testing {

ProbeGateClient::ProbeGateClient(std::filesystem::path path) : path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path_.string();
  // Equality is refused too, so the zeroed address keeps a terminating null after the name.
  if (name.size() >= sizeof address.sun_path) throw std::runtime_error("gate path too long: " + name);
  std::memcpy(address.sun_path, name.data(), name.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0) {
    throw std::runtime_error("cannot listen on " + name + ": " + std::strerror(errno));
  }
}

ProbeGateClient::~ProbeGateClient() {
  Release();
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

bool ProbeGateClient::AwaitHeld(std::chrono::milliseconds timeout) {
  // Drops the previous connection first; otherwise accepting another would overwrite its
  // descriptor and leak it.
  Release();
  pollfd waiting{listener_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Recomputed on each pass, so retries don't extend the timeout. The cast truncates: under 1 ms
    // left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    held_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (held_ >= 0) return true;
    if (errno != EINTR && errno != ECONNABORTED) return false;
  }
}

void ProbeGateClient::Release() {
  if (held_ >= 0) ::close(held_);
  // Makes a repeated Release harmless, as when the destructor follows one.
  held_ = -1;
}

}  // namespace veskaro::testing
