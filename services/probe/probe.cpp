#include "services/probe/probe.h"

namespace veskaro {

namespace {

constexpr char kColon = ':';

bool HasDrivePrefix(TextView text) { return text.size() >= 2 && text[1] == kColon; }

}  // namespace

Probe::Probe(DirPlatform& platform) : platform_(platform) {}

void Probe::DirExists(TextView path, std::int16_t* result) {
  state_.saved_drive = platform_.GetCurrentDrive();

  // The zero byte counts towards the three bytes a prefix needs, so a
  // one-byte path such as "C" is a relative name, never a drive.
  TextView rest = path;
  bool drive_named = true;
  if (path.size() >= 3 && path[1] == kColon) {
    const int drive = (static_cast<unsigned char>(path[0]) & 0x1F) - 1;
    platform_.SelectDrive(drive);
    // Selecting reports nothing; a drive that did not become current is a
    // letter without a mapping, which this host answers with false rather
    // than by testing the rest on whatever drive was current.
    drive_named = platform_.GetCurrentDrive() == drive;
    rest = path.substr(2);
  }

  platform_.GetCurrentDirectory(&directory_);
  state_.saved_directory.assign(1, '\\');
  state_.saved_directory.append(directory_);

  // The system reads the rest as a zero-terminated string.
  rest = rest.substr(0, rest.find('\0'));
  if (gate_ != nullptr) gate_->Wait();
  // A second prefix ("C:D:\X") would move another drive's directory, which
  // the restore below does not put back; such a path names nothing.
  const bool changed = drive_named && !HasDrivePrefix(rest) && platform_.ChangeDirectory(rest);
  *result = changed ? std::int16_t{-1} : std::int16_t{0};

  platform_.ChangeDirectory(state_.saved_directory);
  platform_.SelectDrive(state_.saved_drive);
}

}  // namespace veskaro
