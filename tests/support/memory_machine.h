// A whole run of the program over the in-memory platform: a 25x80
// MemoryDisplay, a MemoryProcess, and the DOS view of a MemoryHostFs whose
// working directory is /srv/frontdoor (drive C: is the host root). A test sets
// things up through the members, runs the program or some steps of it, and
// gets the exit status back when the run ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/machine.h"
#include "platform/dos/dos_view.h"
#include "support/probe_gate.h"
#include "support/memory_display.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"
#include "support/memory_process.h"

namespace veskaro::testing {

class MemoryMachine {
 public:
  // The working directory of the run, on drive C:.
  static constexpr const char* kWorkDir = "/srv/frontdoor";

  // `drives` is the drive mapping, as the VESKARO_DRIVE_x variables give
  // it (letter to value; an empty value declares the drive absent).
  explicit MemoryMachine(const std::map<char, std::string>& drives = {});
  MemoryMachine(const MemoryMachine&) = delete;
  MemoryMachine& operator=(const MemoryMachine&) = delete;

  // Runs the program from its start-up checks to its end, with `settings`;
  // the exit status.
  int Run();
  // Runs start-up and ConsoleStart, then `steps` in place of the main flow,
  // then the normal end unless the steps ended the run; the exit status.
  int RunSteps(const std::function<void(Machine&)>& steps);

  // Row `row` of the screen (from 1), as it is and with trailing blanks
  // dropped.
  std::string RawRow(int row) const;
  std::string Row(int row) const;
  // Every row of the screen, trailing blanks dropped.
  std::vector<std::string> Rows() const;
  // The display's cursor, from 1.
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorShown() const;

  // Every probe of the run waits at `gate` (may be null) just before it
  // changes to the probed path. The gate must outlive the run.
  void SetProbeGate(ProbeGate* gate) { probe_platform->SetGate(gate); }

  RunSettings settings;
  MemoryDisplay display;
  MemoryProcess process{display};
  MemoryHostFs host_fs;
  // The DOS view's host: the tree through the faults, then the log.
  FaultInjectingHostFs host_faults{host_fs};
  CallLoggingHostFs host_log{host_faults};
  std::unique_ptr<DosView> dos;
  std::unique_ptr<GatedDirPlatform> probe_platform;   // the probe's view of *dos
  std::unique_ptr<Machine> machine;
};

}  // namespace veskaro::testing
