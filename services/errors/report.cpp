/*
 * Builds the report line that RunError writes, and picks the error number that OnDeviceFailure
 * passes to RunError.
 */
#include <utility>

#include "services/errors/errors.h"

namespace veskaro {

namespace {

// Goes from the top four bits down and keeps leading zeros, so 0x0007 gives 0007.
void AppendHex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string ReportLine(ErrorNumber number, Site site) {
  std::string line;
  line += ReportedMessage(number);
  // The program's steps carry no line numbers, so the location always
  // takes this one form; the name field is eight characters, blank-padded.
  line += " in ";
  line += "line ";
  line += "No line number in ";
  line += "module ";
  line += "VESKARO ";
  // The name's padding blank and this leading one leave two blanks before "at".
  line += " at address ";
  AppendHex4(line, site.part);
  line += ':';
  AppendHex4(line, site.step);
  return line;
}

ErrorNumber DeviceFailureError(DeviceFailure failure, bool on_disk) {
  switch (failure) {
    case DeviceFailure::kWriteProtected: return error::kPermissionDenied;
    case DeviceFailure::kUnknownUnit: return error::kDeviceUnavailable;
    // The same failure depends on the device: 71 on a disk, 24 elsewhere.
    case DeviceFailure::kNotReady: return on_disk ? error::kDiskNotReady : error::kDeviceTimeout;
    case DeviceFailure::kUnknownMedium: return on_disk ? error::kDiskMediaError : error::kDeviceIoError;
    case DeviceFailure::kGeneral: return error::kDeviceIoError;
    case DeviceFailure::kTooManyFiles: return error::kTooManyFiles;
    case DeviceFailure::kOutOfMemory: return error::kOutOfMemory;
    case DeviceFailure::kAccessDenied: return error::kPermissionDenied;
    case DeviceFailure::kWriteFault: return error::kDeviceFault;
  }
  // Reached only by a value none of the cases lists, which still needs a number to report.
  return error::kDeviceIoError;
}

}  // namespace veskaro
