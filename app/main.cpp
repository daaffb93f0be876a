// veskaro: cleans a FrontDoor directory list.
//
// Wires the program to the host: the terminal, the display drawn on it,
// the process with its keyboard watcher and signals, and the DOS view of
// the host file system; then runs the program, which ends the process. A
// host that cannot give the program what it needs to start (memory, a
// thread, a pipe) is a start-up refusal.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/machine.h"
#include "platform/dos_view.h"
#include "platform/environment.h"
#include "platform/host_display.h"
#include "platform/host_fs.h"
#include "platform/host_process.h"
#include "platform/probe_gate.h"
#include "platform/terminal.h"
#include "services/errors/errors.h"
#include "services/errors/startup.h"

namespace {

std::optional<std::string> Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int Start(int argc, char** argv) {
  using namespace veskaro;
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  HostDisplay display(terminal.get());
  HostProcess process(argc, argv, display, terminal.get());

  PosixHostFs host_fs;
  std::string refusal;
  std::unique_ptr<DosView> dos = DosView::FromEnvironment(host_fs, Environment, &refusal);
  if (dos == nullptr) {
    // Before anything is shown: one line on standard error, status 1.
    process.WriteStderr(refusal + "\n");
    process.EndProcess(kExitError);
  }

  Machine machine(display, process, *dos, *dos);
  dos->SetDeviceFailureHandler(&machine.errors);

  std::unique_ptr<SocketProbeGate> gate;
  if (std::optional<std::string> path = Environment(env::kProbeGate); path && !path->empty()) {
    gate = std::make_unique<SocketProbeGate>(*path);
    machine.probe.SetGate(gate.get());
  }

  RunProgram(machine, process);
}

}  // namespace

int main(int argc, char** argv) {
  return veskaro::GuardStartup([&] { return Start(argc, argv); },
                               &veskaro::HostProcess::WriteStandardError);
}
