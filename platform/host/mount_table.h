// The mounts as /proc/self/mountinfo lists them, and the kinds of file
// system by their statfs magic numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host_fs.h"

namespace veskaro {

// A kind of file system whose changes inotify does not see (the change is
// made by another machine, a user-space server, a lower layer or the
// kernel itself), by its statfs magic number.
struct UnseenFileSystem {
  std::uint32_t magic;
  const char* name;
};

// Every kind that LinuxChangeNotices::Watch refuses with EOPNOTSUPP.
std::span<const UnseenFileSystem> FileSystemsWithoutNotices();
// Whether inotify sees the changes on a file system of statfs type `magic`.
bool NoticesSeeFileSystem(std::uint32_t magic);

// How coarse the stamps of a file system of statfs type `magic` may be
// (host_fs.h): known for the local kinds whose stamps this kernel makes
// from its own clock; not known (0) for every kind whose changes the
// notices cannot see either (FileSystemsWithoutNotices: another machine or
// a server stamps them, and an attribute cache may hold them back), but an
// overlay, and for any kind not named.
HostStampStep StampStepOfFileSystem(std::uint32_t magic);

// Mount points as /proc/self/mountinfo lists them, its escapes (\040 for a
// space, \011, \012, \134) undone; lines it cannot read are left out.
std::vector<std::string> MountPointsOf(const std::string& mountinfo);

// The path without its trailing slashes ("/" stays "/").
std::string Trimmed(const std::string& path);

// Whether every directory under one mount has the file system id statfs
// gives for any of them.
bool OneIdPerMount(std::uint32_t magic);

}  // namespace veskaro
