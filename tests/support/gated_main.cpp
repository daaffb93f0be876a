// veskaro-gated: the program as the end-to-end tests run it. The same start
// as veskaro's main, with one thing more: when VESKARO_TEST_PROBE_GATE
// names a socket, every directory probe waits there (probe_gate.h), so that
// a test can look at the screen while a probe is under way. Without the
// variable nothing stands between the probe and the DOS view.
// The change notices are made at the first operation on the listings, as
// for any list, so that the tests of short lists see them; unless
// VESKARO_TEST_NOTICES_FROM asks for the program's own size of a list
// ("program") or another number of bytes. VESKARO_TEST_READAHEAD reads a
// list's directories ahead never ("off") or on that many threads at every
// length; unset, where the program finds it pays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/start.h"
#include "support/probe_gate.h"

int main(int argc, char** argv) {
  using namespace veskaro;
  std::unique_ptr<SocketProbeGate> gate;
  if (const char* path = std::getenv(kProbeGateVariable); path != nullptr && *path != '\0') {
    gate = std::make_unique<SocketProbeGate>(path);
  }
  std::unique_ptr<GatedDirPlatform> gated;
  ProbeLayer layer;
  if (gate != nullptr) {
    layer = [&](DirPlatform& dos) -> DirPlatform& {
      gated = std::make_unique<GatedDirPlatform>(dos, gate.get());
      return *gated;
    };
  }
  StartTuning tuning;
  tuning.notices_from_bytes = 0;
  if (const char* from = std::getenv(kNoticesFromVariable); from != nullptr && *from != '\0') {
    tuning.notices_from_bytes =
        std::string_view(from) == "program" ? kNoticesFromListBytes : std::strtoull(from, nullptr, 10);
  }
  if (const char* ahead = std::getenv(kReadAheadVariable); ahead != nullptr && *ahead != '\0') {
    tuning.read_ahead_threads =
        std::string_view(ahead) == "off" ? 0 : std::max<std::size_t>(1, std::strtoull(ahead, nullptr, 10));
  }
  return VeskaroMain(argc, argv, layer, tuning);
}
