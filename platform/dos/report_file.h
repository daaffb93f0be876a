// The file a run's report goes to when the user names one: a host path,
// opened through a HostFs when the run starts, so that a file that cannot
// be written stops the run before anything is touched.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_fs.h"
#include "platform/dos/list_replace.h"

namespace veskaro {

class ReportFile {
 public:
  // Opens `path` for writing: an existing regular file is kept as it is
  // until WriteAndClose, a missing one created (0666 less the umask). Never through a symbolic
  // link in its last component, and never anything but a regular file (a
  // directory, a FIFO, a device). Null on a refusal, with *why saying what
  // the host answered ("a symbolic link", "Permission denied", ...).
  static std::unique_ptr<ReportFile> Open(HostFs& fs, const std::string& path, std::string* why);

  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // The file opened, as the run's other files are told apart from it.
  FileIdentity identity() const { return identity_; }

  // Asked at WriteAndClose: true when the file turned out to be one the
  // run works on (the list, say), which is then left untouched.
  void RefuseWhen(std::function<bool()> refused) { refused_ = std::move(refused); }

  // Cuts the file, writes all of `bytes` and closes it. Empty on success,
  // else what the host answered (a full disk, say), or why it was refused
  // untouched. Once only.
  std::string WriteAndClose(std::string_view bytes);

 private:
  ReportFile(HostFs& fs, int fd, FileIdentity identity) : fs_(fs), fd_(fd), identity_(identity) {}

  HostFs& fs_;
  int fd_;
  FileIdentity identity_;
  std::function<bool()> refused_;
};

// The host's text for an errno value ("No space left on device").
std::string HostErrorText(int error);

}  // namespace veskaro
