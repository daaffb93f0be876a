// The backup of the list (--backup) over the in-memory machine: its name,
// and a list that would be its own backup stopping the run before
// anything is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/filter.h"
#include "app/sites.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = MemoryHostFs::Op;

const std::string kWork = MemoryMachine::kWorkDir;

std::string Crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(Backup, NameIsTheListsWithItsExtensionChanged) {
  struct Case {
    const char* list;
    const char* backup;
  };
  const Case cases[] = {
      {"OKFILE.TXT", "OKFILE.BAK"},
      {"C:\\FD\\OKFILE.TXT", "C:\\FD\\OKFILE.BAK"},
      {"OKFILE", "OKFILE.BAK"},
      {"OKFILE.", "OKFILE.BAK"},
      {"OK.T", "OK.BAK"},
      {"C:OK.TXT", "C:OK.BAK"},
      {"C:OK", "C:OK.BAK"},
      {"..\\LISTS\\OK.TXT", "..\\LISTS\\OK.BAK"},
      {"FD.DIR\\OKFILE", "FD.DIR\\OKFILE.BAK"},     // a dot in a directory is not the extension
      {"FD.DIR/OKFILE.TXT", "FD.DIR/OKFILE.BAK"},
      {"OKFILE.TXT  ", "OKFILE.BAK"},               // the extension's blanks go with it
      {"OKFILE.BAK", "OKFILE.BAK"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupName(c.list), c.backup) << c.list;
}

// The calls that change something on the disk.
std::size_t Changes(const MemoryMachine& run) {
  std::size_t changes = 0;
  for (const MemoryHostFs::Call& call : run.host_fs.calls()) {
    switch (call.op) {
      case Op::kWrite: case Op::kTruncate: case Op::kFsync: case Op::kSyncDirectory:
      case Op::kRename: case Op::kUnlink: case Op::kMakeDirectory: case Op::kMakeSymlink:
      case Op::kMakeHardLink: case Op::kChangePermissions: case Op::kSetFileMode:
      case Op::kSetFileOwner:
        ++changes;
        break;
      default:
        break;
    }
  }
  return changes;
}

// A list named X.BAK would be its own backup: the run stops once the list
// is open, with error 55, before okfile.tmp is touched, however the name
// is spelled, in a dry run too. Without --backup such a list is cleaned as
// any other.
TEST(Backup, AListThatWouldBeItsOwnBackupStopsTheRunFirst) {
  struct Case {
    const char* command_line;
    bool backup;
    bool dry_run;
    int status;
  };
  const Case cases[] = {
      {"okfile.bak", true, false, kExitError},
      {"OKFILE.BAK", true, true, kExitError},
      {".\\Okfile.Bak", true, false, kExitError},
      {"c:okfile.bak", true, false, kExitError},
      {"..\\frontdoor\\lists\\..\\okfile.bak", true, false, kExitError},
      {"okfile.bak", false, false, kExitNormal},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.host_fs.AddDirectory(kWork + "/areas/utils");
    run.host_fs.AddDirectory(kWork + "/lists");
    run.host_fs.AddFile(kWork + "/okfile.bak", Crlf({"areas\\utils", "areas\\gone"}));
    run.host_fs.AddFile(kWork + "/okfile.tmp", "from an earlier run\r\n");
    run.display.SetConsole(StdHandle::kOutput, false);
    run.process.SetCommandLine(c.command_line);
    run.settings.backup = c.backup;
    run.settings.dry_run = c.dry_run;
    run.host_fs.ClearCalls();
    EXPECT_EQ(run.Run(), c.status) << c.command_line << run.display.stdout_bytes();
    if (c.status == kExitError) {
      EXPECT_NE(run.display.stdout_bytes().find(ReportLine(55, site::filter::kBackupName)),
                std::string::npos)
          << c.command_line << run.display.stdout_bytes();
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.bak"), Crlf({"areas\\utils", "areas\\gone"}))
          << c.command_line;
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.tmp"), "from an earlier run\r\n")
          << c.command_line;
      EXPECT_EQ(Changes(run), 0u) << c.command_line;
    } else {
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.bak"), Crlf({"AREAS\\UTILS\\"}))
          << c.command_line;
    }
    EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << c.command_line;
  }
}

}  // namespace
}  // namespace veskaro
