#include "services/probe/probe.h"

namespace veskaro {

namespace {

DropReason ReasonOf(Absence absence) {
  switch (absence) {
    case Absence::kNone: break;
    case Absence::kNoSuchDirectory: return DropReason::kNoSuchDirectory;
    case Absence::kNotADirectory: return DropReason::kNotADirectory;
    case Absence::kLoopOrTooLong: return DropReason::kLoopOrTooLong;
    case Absence::kDriveAbsent: return DropReason::kDriveAbsent;
    case Absence::kEmptyPath: return DropReason::kEmptyPath;
    case Absence::kNoDrive: return DropReason::kNoDrive;
  }
  return DropReason::kNoSuchDirectory;
}

}  // namespace

Probe::Probe(DirPlatform& platform) : platform_(platform) {}

void Probe::DirExists(TextView path, std::int16_t* result) {
  state_.saved_drive = platform_.GetCurrentDrive();

  // The zero byte counts towards the three bytes a prefix needs, so a
  // one-byte path such as "C" is a relative name, never a drive.
  TextView whole = path.substr(0, path.find('\0'));
  TextView rest = path;
  bool drive_selected = true;
  const DrivePrefix prefix = SplitDrivePrefix(path);
  if (path.size() >= 3 && prefix.present) {
    // Only a letter names a drive here: "1:" is no other way to write Q:.
    if (prefix.drive >= 0) {
      const int drive = prefix.drive;
      platform_.SelectDrive(drive);
      // Selecting reports nothing; a drive that did not become current is
      // a letter the platform has no drive for.
      drive_selected = platform_.GetCurrentDrive() == drive;
    } else {
      drive_selected = false;
    }
    rest = prefix.rest;
  }

  platform_.GetCurrentDirectory(&directory_);
  state_.saved_directory.assign(1, '\\');
  state_.saved_directory.append(directory_);

  // The system reads the rest as a zero-terminated string.
  rest = rest.substr(0, rest.find('\0'));
  bool changed = false;
  if (drive_selected && SplitDrivePrefix(rest).present) {
    // A second prefix ("C:D:\X") would move another drive's directory,
    // which the restore below does not put back; such a path names nothing.
    drop_reason_ = DropReason::kSecondPrefix;
  } else {
    // The platform answers for a prefix that selected nothing, rather than
    // the rest being tried on whatever drive was current: a letter without
    // a mapping stops the run as a drive not ready; one declared absent,
    // or a byte that is no letter, is false.
    changed = platform_.ChangeDirectory(drive_selected ? rest : whole);
    drop_reason_ = changed ? DropReason::kNone : ReasonOf(platform_.LastAbsence());
  }
  *result = changed ? std::int16_t{-1} : std::int16_t{0};

  platform_.ChangeDirectory(state_.saved_directory);
  platform_.SelectDrive(state_.saved_drive);
}

}  // namespace veskaro
