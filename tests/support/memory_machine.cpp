/*
 * Builds a simulated machine over in-memory parts and runs the whole program, or chosen steps of
 * it, to an exit status. The constructor stacks the DOS view on the logged host, then the probe
 * platform, then the machine. Both ways of running get their status from a thrown ProcessEnded.
 * The screen readers turn the display's rows and columns, counted from 0, into ones counted from
 * 1.
 */
#include "support/memory_machine.h"

#include <stdexcept>

#include "app/flow.h"
#include "platform/environment.h"

namespace veskaro::testing {

namespace {

std::string Trimmed(std::string row) {
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

}  // namespace

MemoryMachine::MemoryMachine(const std::map<char, std::string>& drives) {
  host_fs.AddDirectory(kWorkDir);
  host_fs.SetWorkingDirectory(kWorkDir);
  std::string refusal;
  const auto env = [&drives](const std::string& name) -> std::optional<std::string> {
    const std::string prefix = env::kDrivePrefix;
    // Only the prefix plus exactly one character is answered; any other name reads as unset.
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
    const auto it = drives.find(name.back());
    if (it == drives.end()) return std::nullopt;
    return it->second;
  };
  dos = DosView::FromEnvironment(host_log, env, &refusal);
  if (dos == nullptr) throw std::logic_error("no DOS view: " + refusal);
  probe_platform = std::make_unique<GatedDirPlatform>(*dos);
  machine = std::make_unique<Machine>(display, process, *dos, *probe_platform);
  // Has to follow the machine's construction, since the handler is the machine's own member.
  dos->SetDeviceFailureHandler(&machine->errors);
}

int MemoryMachine::Run() {
  try {
    RunProgram(*machine, process, settings);
  } catch (const ProcessEnded& ended) {
    return ended.status;
  }
}

int MemoryMachine::RunSteps(const std::function<void(Machine&)>& steps) {
  try {
    machine->errors.StartupChecks();
    machine->console.ConsoleStart();
    steps(*machine);
    machine->errors.ProgramExit({StopKind::kNormalEnd, 0});
  } catch (const ProcessEnded& ended) {
    return ended.status;
  }
}

std::string MemoryMachine::RawRow(int row) const { return display.RowText(row - 1); }

std::string MemoryMachine::Row(int row) const { return Trimmed(RawRow(row)); }

std::vector<std::string> MemoryMachine::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= display.screen().rows(); ++row) rows.push_back(Row(row));
  return rows;
}

int MemoryMachine::CursorRow() const { return display.screen().Cursor().row + 1; }

int MemoryMachine::CursorColumn() const { return display.screen().Cursor().column + 1; }

bool MemoryMachine::CursorShown() const {
  const CursorShape shape = display.screen().Cursor().shape;
  // A shape whose first line lies below its last, such as 7 to 6, also counts as hidden.
  return !(shape == kHiddenCursor) && shape.first <= shape.last;
}

}  // namespace veskaro::testing
