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
  // Creates an empty file and opens it for writing. Its host name is the
  // last component in lower case, trailing blanks of name and extension
  // dropped (`OKFILELIST` -> `okfilelist`).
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

  // Puts the file at `source`, which this run opened for writing and has
  // closed, in the place of the existing file at `target`, in one step:
  // the target keeps its name and its permissions and holds either all of
  // its old bytes or all of the source's; the source is gone afterwards.
  // Refusals: file not found, path not found, access denied (a target the
  // user may not write, a source that is not the file this run wrote, or a
  // symbolic link or second hard link in its place; extended error
  // sharing violation when another process holds either file), too many
  // open files, access denied with extended error 52h when no directory
  // entry can be made, kDiskFull when the disk fills during a copy between
  // file systems. On any refusal the target is as it was and the source
  // still holds its bytes, unless the refusal came after the target was
  // replaced (its directory could not be made durable, the source could
  // not be removed).
  virtual DosStatus Replace(std::string_view target, std::string_view source) = 0;
};

}  // namespace veskaro
