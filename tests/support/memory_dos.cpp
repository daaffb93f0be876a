/*
 * Builds a DosView over a fresh memory tree from a drive map handed over as environment lookups,
 * and reads back the view's drive and directories for comparison.
 */
#include "support/memory_dos.h"

#include <stdexcept>

#include "platform/environment.h"

namespace veskaro::testing {

MemoryDos::MemoryDos(std::map<char, std::string> drives, const std::string& cwd) {
  fs.AddDirectory(cwd);
  for (const auto& [letter, root] : drives) {
    (void)letter;
    // An empty root makes no directory but stays in the map, so the lookup below still answers
    // with it.
    if (!root.empty() && !fs.Exists(root)) fs.AddDirectory(root);
  }
  fs.SetWorkingDirectory(cwd);
  auto env = [&drives](const std::string& name) -> std::optional<std::string> {
    const std::string prefix = env::kDrivePrefix;
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
    auto it = drives.find(name.back());
    if (it == drives.end()) return std::nullopt;
    return it->second;
  };
  view = DosView::FromEnvironment(log, env, &refusal);
  if (!view) throw std::logic_error(refusal);
  view->SetDeviceFailureHandler(&devices);
  // Calls made while building the view are dropped, so a test's log starts with its own.
  log.ClearCalls();
}

Places PlacesOf(DosView& view) {
  Places places;
  places.drive = view.GetCurrentDrive();
  for (int d = 0; d < 26; ++d) {
    std::string directory;
    if (view.CurrentDirectory(d, &directory)) places.directories[d] = directory;
  }
  return places;
}

}  // namespace veskaro::testing
