#include "platform/dos/report_file.h"

#include <cerrno>
#include <cstring>

namespace veskaro {

namespace {

// What a name that is not a regular file is, for the refusal.
std::string NotRegular(HostFileType type) {
  switch (type) {
    case HostFileType::kSymlink: return "a symbolic link";
    case HostFileType::kDirectory: return "a directory";
    default: return "not a regular file";
  }
}

// A file removed and made again between two looks is looked at again; a
// name that keeps changing is left alone.
constexpr int kOpenTries = 4;

}  // namespace

std::string HostErrorText(int error) { return std::strerror(error); }

std::unique_ptr<ReportFile> ReportFile::Open(HostFs& fs, const std::string& path,
                                             std::string* why) {
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    // A look first, so that a FIFO or a device is named for what it is
    // instead of being opened; the look after the open is the one that
    // counts.
    HostStat seen;
    int error = fs.Lstat(path, &seen);
    if (error == 0 && seen.type != HostFileType::kRegular) {
      *why = NotRegular(seen.type);
      return nullptr;
    }
    if (error != 0 && error != ENOENT) {
      *why = HostErrorText(error);
      return nullptr;
    }
    int fd = -1;
    if (error == ENOENT) {
      error = fs.Open(path, host_open::kWrite | host_open::kCreateExclusive | host_open::kNoFollow,
                      &fd);
      if (error == EEXIST) continue;  // made meanwhile: look again
    } else {
      error = fs.Open(path, host_open::kWrite | host_open::kNoFollow, &fd);
      if (error == ENOENT) continue;  // removed meanwhile
    }
    if (error != 0) {
      *why = error == ELOOP ? NotRegular(HostFileType::kSymlink) : HostErrorText(error);
      return nullptr;
    }
    HostStat opened;
    error = fs.Fstat(fd, &opened);
    if (error == 0 && opened.type != HostFileType::kRegular) {
      fs.Close(fd);
      *why = NotRegular(opened.type);
      return nullptr;
    }
    if (error != 0) {
      fs.Close(fd);
      *why = HostErrorText(error);
      return nullptr;
    }
    return std::unique_ptr<ReportFile>(
        new ReportFile(fs, fd, FileIdentity{opened.device, opened.inode}));
  }
  *why = "the name keeps changing";
  return nullptr;
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) fs_.Close(fd_);
}

std::string ReportFile::WriteAndClose(std::string_view bytes) {
  if (fd_ < 0) return HostErrorText(EBADF);
  if (refused_ && refused_()) {
    fs_.Close(fd_);
    fd_ = -1;
    return "it is one of the files the run works on";
  }
  // Cut only now: until the run has ended the file may yet turn out to be
  // one of its own.
  std::int64_t position = 0;
  int error = fs_.Truncate(fd_, 0);
  if (error == 0) error = fs_.Seek(fd_, 0, HostSeek::kStart, &position);
  std::size_t put = 0;
  if (error == 0) error = fs_.Write(fd_, bytes.data(), bytes.size(), &put);
  if (error == 0 && put != bytes.size()) error = ENOSPC;
  // A file system may report a failed write only at the close (NFS).
  const int close_error = fs_.Close(fd_);
  fd_ = -1;
  if (error == 0) error = close_error;
  return error == 0 ? std::string() : HostErrorText(error);
}

}  // namespace veskaro
