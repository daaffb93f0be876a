#include <utility>

#include "services/errors/errors.h"

namespace veskaro {

namespace {

constexpr std::pair<ErrorNumber, TextView> kMessages[] = {
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

constexpr TextView kUnprintable = "Unprintable error";

void AppendHex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

TextView ErrorMessage(ErrorNumber number) {
  for (const auto& [n, message] : kMessages) {
    if (n == number) return message;
  }
  return {};
}

std::string ReportLine(ErrorNumber number, Site site) {
  std::string line;
  TextView message = ErrorMessage(number);
  line += message.empty() ? kUnprintable : message;
  // The program's steps carry no line numbers, so the location always
  // takes this one form; the name field is eight characters, blank-padded.
  line += " in ";
  line += "line ";
  line += "No line number in ";
  line += "module ";
  line += "VESKARO ";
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
    case DeviceFailure::kNotReady: return on_disk ? error::kDiskNotReady : error::kDeviceTimeout;
    case DeviceFailure::kUnknownMedium: return on_disk ? error::kDiskMediaError : error::kDeviceIoError;
    case DeviceFailure::kGeneral: return error::kDeviceIoError;
    case DeviceFailure::kTooManyFiles: return error::kTooManyFiles;
    case DeviceFailure::kOutOfMemory: return error::kOutOfMemory;
    case DeviceFailure::kAccessDenied: return error::kPermissionDenied;
    case DeviceFailure::kWriteFault: return error::kDeviceFault;
  }
  return error::kDeviceIoError;
}

}  // namespace veskaro
