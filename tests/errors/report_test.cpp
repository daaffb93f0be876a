/*
 * Checks the three lookups behind an error report: number to message text, number and site to the
 * full report line, and device failure to number. Each test walks a table of expected results and
 * labels a mismatch with its number or case name. The lookups are called directly, with no state
 * carried from one test to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/errors/errors.h"

namespace veskaro {
namespace {

TEST(ReportLine, HasTheMessageTheLocationAndTheAddress) {
  struct Case {
    ErrorNumber number;
    Site site;
    std::string line;
  };
  // Both halves of the address print as four upper-case hex digits with leading zeros, so 0x00AF
  // gives 00AF. Numbers 1 and 255 have no message of their own, and the line then says
  // "Unprintable error".
  const Case cases[] = {
      {53, {0x0001, 0x000B},
       "File not found in line No line number in module VESKARO  at address 0001:000B"},
      {75, {0x0002, 0x00AF},
       "Path/File access error in line No line number in module VESKARO  at address 0002:00AF"},
      {5, {0xBEEF, 0xFACE},
       "Illegal function call in line No line number in module VESKARO  at address BEEF:FACE"},
      {1, {0x0007, 0x0001},
       "Unprintable error in line No line number in module VESKARO  at address 0007:0001"},
      {255, {0, 0},
       "Unprintable error in line No line number in module VESKARO  at address 0000:0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportLine(c.number, c.site), c.line) << "error " << int(c.number);
  }
  // The two lengths the screen layout depends on.
  EXPECT_EQ(ReportLine(53, {1, 11}).size(), 77u);
  // Everything after the message takes 63 characters, so the 22 of "Path/File access error" make
  // 85.
  EXPECT_EQ(ReportLine(75, {1, 11}).size(), 85u);
}

TEST(ErrorMessage, EveryNumberTheServicesRaiseHasItsText) {
  struct Case {
    ErrorNumber number;
    const char* message;
  };
  const Case cases[] = {
      {5, "Illegal function call"}, {7, "Out of memory"},          {14, "Out of string space"},
      {24, "Device timeout"},       {25, "Device fault"},          {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},     {54, "Bad file mode"},
      {55, "File already open"},    {57, "Device I/O error"},      {61, "Disk full"},
      {62, "Input past end of file"}, {64, "Bad file name"},       {67, "Too many files"},
      {68, "Device unavailable"},   {70, "Permission denied"},     {71, "Disk not ready"},
      {72, "Disk-media error"},     {75, "Path/File access error"}, {76, "Path not found"},
      {77, "Too many lines dropped"},
  };
  int with_text = 0;
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.number), c.message) << int(c.number);
  // Counting the non-empty texts over 0 to 255 catches an extra entry that the table above would
  // not notice. A new message therefore needs both a row there and a higher count. The int counter
  // can pass 255 and end the loop even if ErrorNumber is one byte wide.
  for (int n = 0; n <= 255; ++n) with_text += ErrorMessage(static_cast<ErrorNumber>(n)).empty() ? 0 : 1;
  EXPECT_EQ(with_text, 22) << "a number outside the table has a text";
}

TEST(DeviceFailureError, FollowsTheFailureTable) {
  struct Case {
    const char* name;
    DeviceFailure failure;
    // Decides the number for two failures here: not ready gives 71 on a disk and 24 on a device,
    // unknown medium 72 and 57. Unknown unit and general failure give the same number either way.
    bool on_disk;
    ErrorNumber number;
  };
  const Case cases[] = {
      {"write-protected disk", DeviceFailure::kWriteProtected, true, 70},
      {"unknown unit", DeviceFailure::kUnknownUnit, true, 68},
      {"unknown unit, device", DeviceFailure::kUnknownUnit, false, 68},
      {"disk not ready", DeviceFailure::kNotReady, true, 71},
      {"device not ready", DeviceFailure::kNotReady, false, 24},
      {"unknown medium, disk", DeviceFailure::kUnknownMedium, true, 72},
      {"unknown medium, device", DeviceFailure::kUnknownMedium, false, 57},
      {"general failure", DeviceFailure::kGeneral, true, 57},
      {"general failure, device", DeviceFailure::kGeneral, false, 57},
      // A probe the host could not answer.
      {"no descriptor for a probe", DeviceFailure::kTooManyFiles, true, 67},
      {"no memory for a probe", DeviceFailure::kOutOfMemory, true, 7},
      {"a probe refused on the way", DeviceFailure::kAccessDenied, true, 70},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceFailureError(c.failure, c.on_disk), c.number) << c.name;
}

}  // namespace
}  // namespace veskaro
