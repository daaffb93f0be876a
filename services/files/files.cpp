#include "services/files/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "services/errors/error_numbers.h"
#include "services/files/name_resolution.h"

namespace veskaro {

namespace {

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 255;

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCtrlZ = 0x1A;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsViolation(DosStatus status) {
  return status.extended == dos::kSharingViolation || status.extended == dos::kLockViolation;
}

}  // namespace

bool SameFullPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = UpperAscii(a[i]);
    char y = UpperAscii(b[i]);
    if (IsSeparator(x) && IsSeparator(y)) continue;
    if (x != y) return false;
  }
  return true;
}

Files::Files(FilePlatform& platform, Fatal& fatal) : platform_(platform), fatal_(fatal) {}

// ---- names -------------------------------------------------------------------

std::string Files::ResolveName(TextView name, std::string* spelled) {
  return ResolveFileName(platform_, fatal_, name, spelled);
}

// ---- opening -------------------------------------------------------------------

void Files::Refused(DosStatus status) {
  fatal_.RunError(IsViolation(status) ? error::kPermissionDenied : error::kPathFileAccessError);
  // RunError never returns, but GCC does not see that through a virtual
  // call; cppcheck does, and takes this line for dead code.
  // cppcheck-suppress unreachableCode
  std::abort();
}

void Files::InputRefused(DosStatus status) {
  if (status.code == dos::kOpenUnderAnotherName) fatal_.RunError(error::kFileAlreadyOpen);
  if (status.code == dos::kPathNotFound) fatal_.RunError(error::kPathNotFound);
  if (status.code == dos::kAccessDenied) Refused(status);
  // A list the host has no descriptor left for exists all the same: "File
  // not found" would send the user looking for a file that is there.
  if (status.code == dos::kTooManyOpenFiles) fatal_.RunError(error::kTooManyFiles);
  fatal_.RunError(error::kFileNotFound);
  // cppcheck-suppress unreachableCode
  std::abort();
}

void Files::ForeseeDirectoryList(int channel) {
  ChannelRecord& record = Channel(channel);
  if (record.mode == FileMode::kInput && !record.device) platform_.ForeseeDirectoryList(record.handle);
}

void Files::FileOpen(TextView name, FileMode mode, int channel) {
  // The shaped path is the channel's own record; the host is asked by the
  // name as spelled, so that it finds a long host name by all of it.
  std::string spelled;
  std::string full = ResolveName(name, &spelled);
  if (channel < kFirstChannel || channel > kLastChannel) fatal_.RunError(error::kBadFileNameOrNumber);
  if (table_.channels[channel]) fatal_.RunError(error::kFileAlreadyOpen);

  // A file opened again is held as it is now, not as it was before.
  std::erase_if(table_.held, [&](const HeldRecord& h) {
    if (!SameFullPath(h.full_path, full)) return false;
    platform_.Release(h.hold);
    return true;
  });

  FileHandle handle = -1;
  if (mode == FileMode::kInput) {
    DosStatus st = platform_.Open(spelled, FileAccess::kRead, &handle);
    if (!st.ok()) InputRefused(st);
  } else {
    for (const auto& open : table_.channels) {
      if (open && SameFullPath(open->full_path, full)) fatal_.RunError(error::kFileAlreadyOpen);
    }
    // Always a new file, made by this run: nobody else can hold a
    // descriptor to what becomes the list.
    DosStatus st = platform_.Create(spelled, &handle);
    if (!st.ok()) {
      if (st.code == dos::kOpenUnderAnotherName) fatal_.RunError(error::kFileAlreadyOpen);
      if (st.code == dos::kPathNotFound) fatal_.RunError(error::kPathNotFound);
      if (st.code == dos::kFileNotFound) fatal_.RunError(error::kFileNotFound);
      // Another process made the name between its removal and its
      // creation: another run got there.
      if (st.code == dos::kFileExists) fatal_.RunError(error::kPermissionDenied);
      if (st.code == dos::kAccessDenied) {
        if (st.extended == dos::kCannotMake) fatal_.RunError(error::kTooManyFiles);
        Refused(st);
      }
      fatal_.RunError(error::kTooManyFiles);
    }
  }

  // The file stays held until it is replaced or the run ends, whatever
  // becomes of the channel.
  FileHold hold = kNoHold;
  if (DosStatus st = platform_.Hold(handle, &hold); !st.ok()) {
    if (mode == FileMode::kInput) InputRefused(st);
    fatal_.RunError(error::kTooManyFiles);
  }
  if (hold != kNoHold) table_.held.push_back(HeldRecord{full, hold});

  std::unique_ptr<ChannelRecord> record(new (std::nothrow) ChannelRecord);
  if (!record) {
    platform_.Close(handle);
    fatal_.RunError(error::kOutOfMemory);
  }
  record->mode = mode;
  record->handle = handle;
  record->full_path = std::move(full);
  record->device = platform_.IsCharacterDevice(handle);
  record->capacity = record->device ? 1 : kFileBufferSize;
  table_.channels[channel] = std::move(record);
}

// ---- replacing -----------------------------------------------------------------

void Files::FileReplace(TextView target_name, TextView source_name, TextView backup_name) {
  // The platform is asked by the names as spelled, as FileOpen asks it, so
  // that all find the same host files.
  std::string target_spelled;
  std::string source_spelled;
  std::string backup_spelled;
  const std::string target = ResolveName(target_name, &target_spelled);
  const std::string source = ResolveName(source_name, &source_spelled);
  const std::string backup =
      backup_name.empty() ? std::string() : ResolveName(backup_name, &backup_spelled);
  for (const auto& open : table_.channels) {
    if (open && (SameFullPath(open->full_path, target) || SameFullPath(open->full_path, source) ||
                 (!backup.empty() && SameFullPath(open->full_path, backup)))) {
      fatal_.RunError(error::kFileAlreadyOpen);
    }
  }
  // The backup is neither of the two files: the list stays whole in one.
  if (!backup.empty() && (SameFullPath(backup, target) || SameFullPath(backup, source))) {
    fatal_.RunError(error::kFileAlreadyOpen);
  }
  // The target is compared with the file read, the source with the file
  // made: a file not held is none the run may replace or put in place.
  auto held = [&](const std::string& full) {
    auto it = std::find_if(table_.held.begin(), table_.held.end(),
                           [&](const HeldRecord& h) { return SameFullPath(h.full_path, full); });
    return it == table_.held.end() ? kNoHold : it->hold;
  };
  const FileHold target_hold = held(target);
  const FileHold source_hold = held(source);
  if (target_hold == kNoHold || source_hold == kNoHold || target_hold == source_hold) {
    fatal_.RunError(error::kPathFileAccessError);
  }
  const DosStatus st =
      platform_.Replace(target_spelled, source_spelled, backup_spelled, target_hold, source_hold);
  // Both holds are gone now, whatever the answer.
  std::erase_if(table_.held, [&](const HeldRecord& h) {
    return h.hold == target_hold || h.hold == source_hold;
  });
  if (st.ok()) return;
  ErrorNumber number = error::kPathFileAccessError;
  switch (st.code) {
    case dos::kOpenUnderAnotherName: number = error::kFileAlreadyOpen; break;
    case dos::kFileNotFound: number = error::kFileNotFound; break;
    case dos::kPathNotFound: number = error::kPathNotFound; break;
    case dos::kTooManyOpenFiles: number = error::kTooManyFiles; break;
    case dos::kDiskFull: number = error::kDiskFull; break;
    case dos::kAccessDenied:
      if (st.extended == dos::kCannotMake) {
        number = error::kTooManyFiles;
      } else if (IsViolation(st)) {
        number = error::kPermissionDenied;
      }
      break;
    default: break;
  }
  fatal_.RunError(number);
}

ChannelRecord& Files::Channel(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel || !table_.channels[channel]) {
    fatal_.RunError(error::kBadFileNameOrNumber);
  }
  return *table_.channels[channel];
}

// ---- reading -------------------------------------------------------------------

namespace {

// How many bytes from the record's position on need no look of their own:
// no CR, LF or 00h, and no Ctrl-Z on a file. strcspn stops at a 00h byte
// anyway, and the 00h kept at buffer[fill] stops it inside the data read.
std::size_t PlainRun(const ChannelRecord& record) {
  const char* from = reinterpret_cast<const char*>(record.buffer.data() + record.position);
  return std::strcspn(from, record.device ? "\r\n" : "\r\n\x1a");
}

}  // namespace

bool Files::Refill(ChannelRecord& record) {
  std::size_t got = 0;
  DosStatus st = platform_.Read(record.handle, record.buffer.data(), record.capacity, &got);
  if (!st.ok()) Refused(st);
  if (got == 0) {
    record.more_data = false;
    return false;
  }
  record.buffer[got] = 0;
  record.fill = got;
  record.position = 0;
  return true;
}

inline bool Files::ReadByte(ChannelRecord& record, std::uint8_t* byte) {
  if (!record.more_data) return false;
  if (record.position == record.fill && !Refill(record)) return false;
  const std::uint8_t b = record.buffer[record.position];
  if (b == kCtrlZ && !record.device) {
    record.more_data = false;
    return false;
  }
  ++record.position;
  *byte = b;
  return true;
}

bool Files::FileAtEnd(int channel) {
  ChannelRecord& record = Channel(channel);
  if (record.mode != FileMode::kInput) fatal_.RunError(error::kBadFileMode);
  std::uint8_t b = 0;
  if (!ReadByte(record, &b)) return true;
  --record.position;
  return false;
}

void Files::FileReadLine(int channel, Text* line) {
  ChannelRecord& record = Channel(channel);
  if (record.mode != FileMode::kInput) fatal_.RunError(error::kInputPastEnd);
  line->clear();
  std::uint8_t b = 0;
  if (!ReadByte(record, &b)) fatal_.RunError(error::kInputPastEnd);
  --record.position;   // the line begins with it
  // Counts the line's bytes in the file, 00h included, so that a file of
  // zero bytes cannot make one endless line.
  std::size_t length = 0;
  for (;;) {
    // The plain bytes at the position join the line in one piece. Taking
    // bytes that are in the buffer already asks nothing of the platform, so
    // a line too long is the same error whether it is found at once for a
    // run or byte by byte.
    const std::size_t run = PlainRun(record);
    if (run > 0) {
      length += run;
      if (length > kTextMax) fatal_.RunError(error::kOutOfStringSpace);
      line->append(reinterpret_cast<const char*>(record.buffer.data() + record.position), run);
      record.position += run;
    }
    if (!ReadByte(record, &b)) return;
    if (b == kCr) {
      // An LF right after the CR belongs to the line end; it is mostly in
      // the buffer already.
      if (record.position < record.fill && record.buffer[record.position] == kLf) {
        ++record.position;
        return;
      }
      std::uint8_t next = 0;
      if (ReadByte(record, &next) && next != kLf) --record.position;
      return;
    }
    if (b == kLf) return;
    if (++length > kTextMax) fatal_.RunError(error::kOutOfStringSpace);
    if (b != 0) line->push_back(static_cast<char>(b));
  }
}

// ---- writing -------------------------------------------------------------------

void Files::FileWriteLine(int channel, TextView text) {
  ChannelRecord& record = Channel(channel);
  if (record.mode != FileMode::kOutput) fatal_.RunError(error::kBadFileMode);
  // A line that fits in the room left goes in whole: none of its bytes
  // meets a full buffer, so no write of the buffer falls due.
  const std::size_t size = text.size() + 2;
  if (size <= record.capacity - record.position) {
    std::uint8_t* to = record.buffer.data() + record.position;
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    to[text.size()] = kCr;
    to[text.size() + 1] = kLf;
    record.position += size;
    return;
  }
  Put(record, text);
  Put(record, "\r\n");
}

void Files::Put(ChannelRecord& record, TextView bytes) {
  while (!bytes.empty()) {
    if (record.position == record.capacity) WriteBuffer(record);
    const std::size_t n = std::min(bytes.size(), record.capacity - record.position);
    std::memcpy(record.buffer.data() + record.position, bytes.data(), n);
    record.position += n;
    bytes.remove_prefix(n);
  }
}

void Files::WriteBuffer(ChannelRecord& record) {
  std::size_t put = 0;
  if (record.cut_pending) {
    record.cut_pending = false;
    DosStatus st = platform_.Write(record.handle, record.buffer.data(), 0, &put);
    if (!st.ok()) {
      // Bytes written after a failed cut would land on the old contents.
      record.position = 0;
      Refused(st);
    }
  }
  if (record.position == 0) return;
  const std::size_t count = record.position;
  record.position = 0;
  DosStatus st = platform_.Write(record.handle, record.buffer.data(), count, &put);
  if (!st.ok()) Refused(st);
  if (put < count) {
    CloseAtOnce(record);
    fatal_.RunError(error::kDiskFull);
  }
}

// ---- closing -------------------------------------------------------------------

void Files::CloseAtOnce(ChannelRecord& record) {
  std::unique_ptr<ChannelRecord> owned;
  if (closing_.get() == &record) {
    owned = std::move(closing_);
  } else {
    for (auto& slot : table_.channels) {
      if (slot.get() == &record) owned = std::move(slot);
    }
  }
  const FileHandle handle = record.handle;
  record.handle = -1;
  if (handle >= 0) platform_.Close(handle);
}

void Files::CloseChannel(int channel) {
  closing_ = std::move(table_.channels[channel]);
  ChannelRecord& record = *closing_;
  if (record.mode == FileMode::kOutput) WriteBuffer(record);
  if (!closing_) return;
  const FileHandle handle = record.handle;
  closing_.reset();
  platform_.Close(handle);
}

void Files::FileClose(std::initializer_list<int> channels) {
  if (closing_) {
    // Back here from a failure while that channel was closed: it goes
    // without the bytes that did not reach its file.
    const FileHandle handle = closing_->handle;
    closing_.reset();
    if (handle >= 0) platform_.Close(handle);
  }
  if (channels.size() == 0) {
    for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
      if (table_.channels[channel]) CloseChannel(channel);
    }
    // The end of the run: nothing is replaced any more.
    while (!table_.held.empty()) {
      const FileHold hold = table_.held.back().hold;
      table_.held.pop_back();
      platform_.Release(hold);
    }
    return;
  }
  for (auto it = std::rbegin(channels); it != std::rend(channels); ++it) {
    const int channel = *it;
    if (channel >= kFirstChannel && channel <= kLastChannel && table_.channels[channel]) {
      CloseChannel(channel);
    }
  }
}

}  // namespace veskaro
