// Sequential text files on numbered channels (1 to 255), each with a
// 512-byte buffer. Every failure stops the program through RunError with
// the numbers of the file error tables; no operation returns an error.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/file_platform.h"
#include "services/errors/fatal.h"
#include "services/text.h"

namespace veskaro {

enum class FileMode { kInput, kOutput };

inline constexpr std::size_t kFileBufferSize = 512;
inline constexpr std::size_t kFullPathMax = 128;

struct ChannelRecord {
  FileMode mode = FileMode::kInput;
  FileHandle handle = -1;
  std::string full_path;
  bool device = false;              // a character device: 1-byte buffer, no Ctrl-Z rule
  std::array<std::uint8_t, kFileBufferSize> buffer{};
  std::size_t fill = 0;             // Input: bytes in the buffer
  std::size_t position = 0;         // Input: next byte; Output: bytes waiting
  bool more_data = true;            // Input
  bool cut_pending = true;          // Output
};

// The file service's one state record: the channel table.
struct ChannelTable {
  std::array<std::unique_ptr<ChannelRecord>, 256> channels;  // index 1..255
};

class Files {
 public:
  Files(FilePlatform& platform, Fatal& fatal);

  void FileOpen(TextView name, FileMode mode, int channel);
  // True when no further byte can be read from the input channel.
  bool FileAtEnd(int channel);
  // The next line of the input channel, without its line end, into *line
  // (whose storage is reused from call to call).
  void FileReadLine(int channel, Text* line);
  // The text and CR LF into the output channel's buffer.
  void FileWriteLine(int channel, TextView text);
  // Closes the listed channels, last listed first; an empty list closes
  // every open channel. Output buffers are written first.
  void FileClose(std::initializer_list<int> channels);

  // Resolves a name to its full path as FileOpen does (errors 52, 64, 68).
  std::string ResolveName(TextView name);

  const ChannelTable& table() const { return table_; }

 private:
  FilePlatform& platform_;
  Fatal& fatal_;
  ChannelTable table_;
};

}  // namespace veskaro
