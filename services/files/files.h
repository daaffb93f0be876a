// Sequential text files on numbered channels (1 to 255), each with a
// 512-byte buffer. Every failure stops the program through RunError with
// the numbers of the file error tables; no operation returns an error.
//
// A line read ends at CR LF, at CR and at LF; an LF right after the CR that
// ends a line belongs to it. The data ends at the physical end or at the
// first Ctrl-Z. A line written is its bytes and CR LF. A line longer than
// 32,767 bytes in the file stops the program with error 14. A character
// device is read and written one byte at a time, and a Ctrl-Z on it is data.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_platform.h"
#include "services/errors/fatal.h"
#include "services/text.h"

namespace veskaro {

enum class FileMode { kInput, kOutput };

inline constexpr std::size_t kFileBufferSize = 512;

struct ChannelRecord {
  FileMode mode = FileMode::kInput;
  FileHandle handle = -1;
  std::string full_path;
  bool device = false;              // a character device: 1-byte buffer, no Ctrl-Z rule
  std::size_t capacity = kFileBufferSize;   // 1 for a device
  // One byte more than the buffer holds: on input, buffer[fill] is always
  // 00h, which ends the scan for a line's plain bytes inside the data read.
  std::array<std::uint8_t, kFileBufferSize + 1> buffer{};
  std::size_t fill = 0;             // Input: bytes in the buffer
  std::size_t position = 0;         // Input: next byte; Output: bytes waiting
  bool more_data = true;            // Input
  bool cut_pending = true;          // Output
};

// A file the platform holds for the run (FilePlatform::Hold), by the full
// path it was opened under.
struct HeldRecord {
  std::string full_path;
  FileHold hold = kNoHold;
};

// The file service's one state record: the channel table, and the files
// held since they were opened.
struct ChannelTable {
  std::array<std::unique_ptr<ChannelRecord>, 256> channels;  // index 1..255
  std::vector<HeldRecord> held;
};

// Whether two full paths (as ResolveName gives them) name the same file:
// alike but for the case of a to z and which separator stands where.
bool SameFullPath(std::string_view a, std::string_view b);

class Files {
 public:
  Files(FilePlatform& platform, Fatal& fatal);

  // Input opens an existing file; one the platform counts as the run's
  // own under another name (the report's file) is 55. Output always makes a new file: an
  // existing one is removed first, unless it is locked by another process
  // (70), read-only or cannot be removed (75), or is a file open on a
  // channel under another name (55); a name planted meanwhile is 70. A
  // regular file opened either way stays held (locked, its state noted)
  // from its open until FileReplace or the end of the run.
  void FileOpen(TextView name, FileMode mode, int channel);
  // The file open for input on `channel` is a list of directories to be
  // tested line by line: the platform may make ready for that.
  void ForeseeDirectoryList(int channel);
  // True when no further byte can be read from the input channel.
  bool FileAtEnd(int channel);
  // The next line of the input channel, without its line end, into *line
  // (whose storage is reused from call to call).
  void FileReadLine(int channel, Text* line);
  // The text and CR LF into the output channel's buffer.
  void FileWriteLine(int channel, TextView text);
  // Closes the listed channels, last listed first; an empty list closes
  // every open channel and lets go of every held file (the end of the
  // run). Output buffers are written first. Channels that are not open
  // are passed over. A channel whose closing fails is freed
  // all the same; when the failure's RunError comes back here (with an
  // empty list, from ProgramExit) its unwritten bytes are dropped.
  void FileClose(std::initializer_list<int> channels);

  // Puts the file `source_name` (one this run made for output, closed
  // since) in the place of the file `target_name` (read on an input
  // channel this run, closed since) in one step, and only if the target
  // is still exactly the file that was read; names resolved as FileOpen
  // resolves them (errors 52, 64, 68); either one open on a channel: 55;
  // either one not held since its open: 75. A refusal stops the program
  // with the target as it was and the source holding its bytes: 70 when
  // another process holds a lock on the target or got to either file
  // meanwhile (the target changed, replaced, cut or removed); otherwise
  // the number the same answer gets when a file is opened or written: 53
  // file not found, 76 path not found, 75 access denied (a target the user
  // may not write, read-only or with a second hard link), 67 too many open
  // files or no directory entry, 61 disk full. A failure after the target
  // was replaced is 25 (the device failure "write fault").
  // With a `backup_name` (empty: none), the target's old bytes are kept
  // there first (FilePlatform::Replace), with the same numbers for its
  // failures; a backup that is the target, the source, or a file the run
  // has open is 55.
  void FileReplace(TextView target_name, TextView source_name, TextView backup_name = {});

  // Resolves a name to its full path as FileOpen does: ResolveFileName
  // over this service's platform. The full path is the channel's record
  // (compared for error 55).
  std::string ResolveName(TextView name, std::string* spelled = nullptr);

  const ChannelTable& table() const { return table_; }

 private:
  ChannelRecord& Channel(int channel);
  bool ReadByte(ChannelRecord& record, std::uint8_t* byte);
  bool Refill(ChannelRecord& record);
  void Put(ChannelRecord& record, TextView bytes);
  void WriteBuffer(ChannelRecord& record);
  void CloseChannel(int channel);
  void CloseAtOnce(ChannelRecord& record);
  [[noreturn]] void Refused(DosStatus status);
  // An input open refused: 76, 70 or 75; 67 for too many open files;
  // else 53.
  [[noreturn]] void InputRefused(DosStatus status);

  FilePlatform& platform_;
  Fatal& fatal_;
  ChannelTable table_;
  // The channel being closed: out of the table already, so that a failure
  // while it is written leaves it freed.
  std::unique_ptr<ChannelRecord> closing_;
};

}  // namespace veskaro
