// veskaro-gated: the program as the end-to-end tests run it. The same start
// as veskaro's main, with one thing more: when VESKARO_TEST_PROBE_GATE
// names a socket, every directory probe waits there (probe_gate.h), so that
// a test can look at the screen while a probe is under way. Without the
// variable nothing stands between the probe and the DOS view.
// VESKARO_TEST_NOTICES_FROM, when set, is the size of a list from which the
// change notices are made, in place of the program's own.
#include <cstdint>
#include <cstdlib>
#include <memory>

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
  std::uint64_t notices_from = kNoticesFromListBytes;
  if (const char* from = std::getenv(kNoticesFromVariable); from != nullptr && *from != '\0') {
    notices_from = std::strtoull(from, nullptr, 10);
  }
  return VeskaroMain(argc, argv, layer, notices_from);
}
