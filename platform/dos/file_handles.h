// The DOS view's file handles: each an open host descriptor, numbered from
// 5 (after the five standard handles), the lowest free number given first,
// with its read-ahead.
//
// Read-ahead's invariant: ahead[ahead_next, ahead_end) are the bytes the
// host gave at the descriptor's position that have not been handed out, in
// order; a read takes from them first, and the host is asked again only
// when none are left. A handle for writing and a device never read ahead
// (a piece of 0), so for them the buffer stays empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/list_replace.h"
#include "platform/file_platform.h"

namespace veskaro {

struct HandleEntry {
  bool open = false;
  int fd = -1;
  bool write = false;
  bool device = false;
  bool dirty = false;
  FileIdentity identity;
  // The read-ahead piece size (0: none) and the bytes not handed out yet;
  // the buffer is made at the first read.
  std::size_t read_ahead = 0;
  std::vector<std::uint8_t> ahead{};
  std::size_t ahead_next = 0;
  std::size_t ahead_end = 0;
  // A regular file opened for reading: the host path it was found at.
  std::string host_path{};
};

class HandleTable {
 public:
  static constexpr FileHandle kFirstHandle = 5;

  // A handle for `fd`, at the lowest free number.
  FileHandle Add(int fd, bool write, bool device, FileIdentity identity) {
    std::size_t slot = 0;
    while (slot < entries_.size() && entries_[slot].open) ++slot;
    if (slot == entries_.size()) entries_.emplace_back();
    entries_[slot] = HandleEntry{true, fd, write, device, false, identity};
    return static_cast<FileHandle>(slot) + kFirstHandle;
  }

  // The open handle `handle`, or null.
  HandleEntry* Find(FileHandle handle) {
    if (handle < kFirstHandle) return nullptr;
    const std::size_t slot = static_cast<std::size_t>(handle - kFirstHandle);
    if (slot >= entries_.size() || !entries_[slot].open) return nullptr;
    return &entries_[slot];
  }

  // Every entry, closed ones included (their `open` is false).
  const std::vector<HandleEntry>& entries() const { return entries_; }

 private:
  std::vector<HandleEntry> entries_;
};

}  // namespace veskaro
