// The file a run's report goes to when the user names one: a host path,
// opened through a HostFs when the run starts, so that a file that cannot
// be written stops the run before anything is touched.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_fs.h"

namespace veskaro {

class ReportFile {
 public:
  // Opens `path` for writing: an existing regular file is truncated, a
  // missing one created (0666 less the umask). Never through a symbolic
  // link in its last component, and never anything but a regular file (a
  // directory, a FIFO, a device). Null on a refusal, with *why saying what
  // the host answered ("a symbolic link", "Permission denied", ...).
  static std::unique_ptr<ReportFile> Open(HostFs& fs, const std::string& path, std::string* why);

  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Writes all of `bytes` and closes the file. Empty on success, else what
  // the host answered (a full disk, say). Once only.
  std::string WriteAndClose(std::string_view bytes);

 private:
  ReportFile(HostFs& fs, int fd) : fs_(fs), fd_(fd) {}

  HostFs& fs_;
  int fd_;
};

// The host's text for an errno value ("No space left on device").
std::string HostErrorText(int error);

}  // namespace veskaro
