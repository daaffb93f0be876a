// The DOS file services, as the file service needs them. Names given here
// are full paths as the user spelled them ("C:\DIR\FILE.EXT": drive
// letter, colon, backslash-separated components (a slash separates too),
// a-z upper-cased, "." and ".." applied), but not shaped to 8.3: a component
// keeps all its characters, so that a long host name is matched by its
// whole name and never by the shape it shares with another
// (Files::ResolveName gives this form beside the shaped one).
//
// Every answer is a DosStatus; a device failure never returns (it goes to
// the DeviceFailureHandler). DosView provides this over a HostFs: the host
// file system in the program, an in-memory one in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace veskaro {

using FileHandle = int;
// A file held past its handle's close (Hold); kNoHold for none.
using FileHold = int;
inline constexpr FileHold kNoHold = 0;

enum class FileAccess { kRead, kWrite };

class FilePlatform {
 public:
  virtual ~FilePlatform() = default;

  // The drive that names without a drive letter refer to (0 = A).
  virtual int CurrentDrive() = 0;
  // That drive's current directory, without drive and leading backslash
  // (empty for the root). False for a letter that names no drive.
  virtual bool CurrentDirectory(int drive, std::string* directory) = 0;

  // Opens an existing file. Read access takes a shared lock, write access
  // an exclusive one; a lock held elsewhere is access denied with the
  // extended error sharing violation. Write access is refused (access
  // denied) through a symbolic link or on a file with more than one link.
  virtual DosStatus Open(std::string_view full_path, FileAccess access,
                         FileHandle* handle) = 0;
  // Makes a new empty file and opens it for writing: always a file that
  // this call made, to which no other process has a descriptor. An
  // existing file of that name is removed first, unless:
  //   - it is a file this platform has open on a handle or holds (a link
  //     leads from the name to it): kOpenUnderAnotherName;
  //   - another process holds a lock on it (access denied, sharing
  //     violation);
  //   - it has no write permission bit for anyone, the read-only
  //     attribute (access denied);
  //   - it cannot be removed (access denied, or the host's answer);
  // and an existing character device is opened for writing as Open opens
  // it. The new file is created exclusively and locked; a name planted
  // between the removal and the creation is file exists (50h), one that
  // takes the name from the new file before it is locked is access
  // denied, sharing violation. No directory entry can be made: access
  // denied, extended error 52h. A new file's host name is the last
  // component in lower case, trailing blanks of name and extension dropped
  // (`OKFILELIST` -> `okfilelist`).
  virtual DosStatus Create(std::string_view full_path, FileHandle* handle) = 0;
  // Reads up to `size` bytes at the file position; *got 0 at the end.
  virtual DosStatus Read(FileHandle handle, std::uint8_t* buffer, std::size_t size,
                         std::size_t* got) = 0;
  // Writes `size` bytes at the file position; *put < size when the disk is
  // full. A write of 0 bytes cuts the file at the current position.
  virtual DosStatus Write(FileHandle handle, const std::uint8_t* bytes,
                          std::size_t size, std::size_t* put) = 0;
  virtual void Close(FileHandle handle) = 0;
  // Whether the handle is a character device rather than a disk file.
  virtual bool IsCharacterDevice(FileHandle handle) = 0;
  // A list of directory paths, one a line, has just been opened for
  // reading on `handle`: the platform may make ready what testing its
  // lines will need, and read the file ahead for that. It answers nothing
  // and changes nothing a Read or a test gives.
  virtual void ForeseeDirectoryList(FileHandle /*handle*/) {}

  // Holds the regular file open on `handle` past the handle's Close: a
  // descriptor of its own keeps the file's lock (shared for a handle opened
  // for reading, exclusive for one made by Create), and the file's
  // identity, size and change time are noted as they are now, for Replace
  // to compare. A device gets kNoHold. A refusal (too many open files, or
  // as for opening) closes the handle.
  virtual DosStatus Hold(FileHandle handle, FileHold* hold) = 0;
  // Lets a hold go; kNoHold and holds already gone are passed over.
  virtual void Release(FileHold hold) = 0;

  // Puts the file at `source` (made by Create, written, closed, and held
  // since it was made: `source_hold`) in the place of the file at `target`
  // (opened for reading and held since: `target_hold`), in one step, and
  // only if the target is still the file that was held, unchanged. The
  // target keeps its name, its owner, its permission bits and its extended
  // attributes (ACLs) and holds either all of its old bytes or all of the
  // source's; the source is gone afterwards. Both holds are let go.
  // Refusals, each with the target as it was and the source holding its
  // bytes:
  //   - access denied, sharing violation: another process holds a lock on
  //     the target; or got to a file since it was held (the target was
  //     changed, replaced, cut or removed, or the source's name no longer
  //     leads to the file made, alone);
  //   - access denied: a target the user may not write, with no write
  //     permission bit for anyone, or with a second hard link; a target or
  //     source that is not a regular file; attributes that cannot be given
  //     to the new file;
  //   - file not found, path not found (the names), invalid handle (a hold
  //     that is not one), too many open files, access denied with extended
  //     error 52h when no directory entry can be made, kDiskFull when the
  //     disk fills during a copy between file systems, or the host's
  //     answer.
  // A failure once the target holds the source's bytes (its directory
  // cannot be made durable, the source cannot be removed after a copy)
  // is the device failure kWriteFault.
  // A `backup` name (empty: none) first gets the target's old bytes and
  // attributes, made durable before the target is touched; its failures
  // are answered as the replacement's, and a file there that the run has
  // open is kOpenUnderAnotherName.
  virtual DosStatus Replace(std::string_view target, std::string_view source,
                            std::string_view backup, FileHold target_hold,
                            FileHold source_hold) = 0;
};

}  // namespace veskaro
