// The line reader (FileAtEnd and FileReadLine, as the list filter calls
// them) over arbitrary bytes in a file of the in-memory file system, or on a
// character device, with a read that may fail.
//
// Input: three bytes of set-up, then the data.
//   flags    bit 0: the list is a character device that hands out one byte
//            per read (Ctrl-Z is data there); bits 1-2: the n-th host read
//            fails with EIO, EACCES or ENOMEDIUM (0: no fault); bits 3-4: the
//            view's read-ahead, as the program has it, none (each read goes
//            to the host as asked), 700 or 1500 bytes (pieces that end
//            inside a buffer)
//   n        which host read fails (0 is the first)
//   repeat   the data is put in the file (repeat % 16) + 1 times, so that
//            lines past the 32,767-byte limit can be had
//
// Every line read must be the next line of a plain model of the format: a
// line ends at CR LF, CR or LF, 00h bytes vanish, the data ends at the first
// Ctrl-Z. No line holds 00h, CR or LF or passes 32,767 bytes; a line too
// long stops with error 14, a failed read with its error, and nothing else
// stops the loop. The list is never written, and closing leaves no
// descriptor open.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/host_errno.h"
#include "services/files/files.h"
#include "support/memory_dos.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

using fuzz::Input;
using fuzz::Shown;
using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::RunErrorRaised;
using testing::ThrowingFatal;

constexpr ErrorNumber kOutOfStringSpace = 14;
constexpr ErrorNumber kInputPastEnd = 62;

struct Model {
  std::vector<std::string> lines;
  bool too_long = false;   // the line after the last one is over the limit
};

Model Lines(std::string_view bytes, bool device) {
  if (!device) bytes = bytes.substr(0, bytes.find('\x1A'));
  Model model;
  std::string line;
  std::size_t length = 0;   // bytes of the line in the file, 00h included
  bool open = false;        // a line has begun
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      model.lines.push_back(line);
      line.clear();
      length = 0;
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      continue;
    }
    open = true;
    if (++length > kTextMax) {
      model.too_long = true;
      return model;
    }
    if (c != '\0') line.push_back(c);
  }
  if (open) model.lines.push_back(line);
  return model;
}

int Fuzz(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const bool device = (flags & 0x01) != 0;
  const int fault_kind = (flags >> 1) & 0x03;
  constexpr std::size_t kReadAheads[] = {DosView::kReadAhead, 0, 700, 1500};
  const std::size_t read_ahead = kReadAheads[(flags >> 3) & 0x03];
  const int fault_at = in.Byte();
  const int repeat = in.Byte() % 16 + 1;
  const std::string_view piece = in.Rest();
  std::string bytes;
  for (int i = 0; i < repeat; ++i) bytes += piece;

  MemoryDos dos({}, "/fido");
  dos.view->SetReadAhead(read_ahead);
  if (device) {
    dos.fs.AddDevice("/fido/okfile.txt", MemoryHostFs::Device::kData, bytes);
  } else {
    dos.fs.AddFile("/fido/okfile.txt", bytes);
  }
  ThrowingFatal fatal;
  Files files(*dos.view, fatal);
  files.FileOpen("OKFILE.TXT", FileMode::kInput, 1);
  constexpr int kFaultErrors[] = {0, EIO, EACCES, host_errno::kNoMedium};
  if (fault_kind != 0) {
    dos.faults.Inject(HostFault(HostOp::kRead, kFaultErrors[fault_kind], fault_at + 1));
  }
  dos.log.ClearCalls();

  const Model model = Lines(bytes, device);
  std::size_t count = 0;
  int raised = 0;
  bool device_failed = false;
  Text line;
  try {
    while (!files.FileAtEnd(1)) {
      files.FileReadLine(1, &line);
      VESKARO_CHECK(line.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos,
                    "line " + std::to_string(count) + " holds 00h, CR or LF: " + Shown(line));
      VESKARO_CHECK(line.size() <= kTextMax, "a line over the limit");
      VESKARO_CHECK(count < model.lines.size(), "a line too many: " + Shown(line));
      VESKARO_CHECK(line == model.lines[count],
                    "line " + std::to_string(count) + " is " + Shown(line) + ", not " + Shown(model.lines[count]));
      ++count;
    }
    // At the end it stays at the end, and a read past it is error 62.
    VESKARO_CHECK(files.FileAtEnd(1), "the end did not stay");
    int past_end = 0;
    try {
      files.FileReadLine(1, &line);
    } catch (const RunErrorRaised& e) {
      past_end = e.number;
    }
    VESKARO_CHECK(past_end == kInputPastEnd, "a read past the end gave " + std::to_string(past_end));
  } catch (const RunErrorRaised& e) {
    raised = e.number;
  } catch (const DeviceFailureRaised&) {
    device_failed = true;
  }

  const std::string what = std::to_string(count) + " of " + std::to_string(model.lines.size()) + " lines";
  const bool fault_hit = fault_kind != 0 && dos.log.CountCalls(HostOp::kRead) > static_cast<std::size_t>(fault_at);
  if (device_failed) {
    VESKARO_CHECK(fault_hit && kFaultErrors[fault_kind] != EACCES, "a device failure without its fault, " + what);
  } else if (raised == kOutOfStringSpace) {
    VESKARO_CHECK(model.too_long && count == model.lines.size(), "error 14 after " + what);
  } else if (raised != 0) {
    VESKARO_CHECK(fault_hit && kFaultErrors[fault_kind] == EACCES && raised == 75,
                  "error " + std::to_string(raised) + " after " + what);
  } else {
    VESKARO_CHECK(!model.too_long && count == model.lines.size() && !fault_hit, "the end came after " + what);
  }

  // Reading asks for a whole buffer at a time, which the host sees as it
  // is unless the view reads ahead of it, and never writes.
  const std::size_t host_read = device ? 1u : std::max(read_ahead, kFileBufferSize);
  for (const HostCall& call : dos.log.calls()) {
    VESKARO_CHECK(call.op != HostOp::kRead || call.size == host_read,
                  "a host read of " + std::to_string(call.size) + " bytes");
    VESKARO_CHECK(call.op != HostOp::kWrite && call.op != HostOp::kTruncate,
                  "the list was written");
  }
  files.FileClose({});
  VESKARO_CHECK(dos.fs.OpenDescriptors() == 0, "a descriptor left open");
  if (!device) VESKARO_CHECK(dos.fs.Contents("/fido/okfile.txt") == bytes, "the list changed");
  return 0;
}

}  // namespace
}  // namespace veskaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskaro::Fuzz(data, size);
}
