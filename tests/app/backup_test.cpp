// The backup of the list (--backup) over the in-memory machine: its name,
// a list that would be its own backup stopping the run before anything is
// touched, the backup a stopped run left as the list's second name, and
// files the run holds outside the DOS view (the report's) never taken for
// the list, okfile.tmp or the backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/filter.h"
#include "app/sites.h"
#include "services/errors/errors.h"
#include "support/memory_machine.h"

namespace veskaro {
namespace {

using testing::MemoryMachine;
using Op = HostOp;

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
  for (const HostCall& call : run.host_log.calls()) {
    switch (call.op) {
      case Op::kWrite: case Op::kTruncate: case Op::kFsync: case Op::kSyncDirectory:
      case Op::kRename: case Op::kUnlink:
      case Op::kMakeHardLink: case Op::kSetFileMode:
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
    run.host_log.ClearCalls();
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

// A run that stopped after its backup (a hard link) and before the rename
// leaves the old list under two names, the list's and the backup's. The
// next run with --backup takes that second name for the backup it is;
// without --backup the list has a second name like any other and is
// refused. A second name that is not the backup's is refused either way.
TEST(Backup, TheBackupAStoppedRunLeftAsTheListsSecondName) {
  struct Case {
    const char* name;
    const char* second;   // the list's second name
    bool backup;
    int status;
  };
  const Case cases[] = {
      {"with --backup", "okfile.bak", true, kExitNormal},
      {"without --backup", "okfile.bak", false, kExitError},
      {"another second name", "elsewhere.txt", true, kExitError},
  };
  const std::string list = Crlf({"areas\\utils", "areas\\gone"});
  for (const Case& c : cases) {
    MemoryMachine run;
    run.host_fs.AddDirectory(kWork + "/areas/utils");
    run.host_fs.AddFile(kWork + "/okfile.txt", list);
    run.host_fs.AddHardLink(kWork + "/okfile.txt", kWork + "/" + c.second);
    run.display.SetConsole(StdHandle::kOutput, false);
    run.process.SetCommandLine("okfile.txt");
    run.settings.backup = c.backup;
    HostStat old;
    ASSERT_EQ(run.host_fs.Lstat(kWork + "/okfile.txt", &old), 0);
    EXPECT_EQ(run.Run(), c.status) << c.name << run.display.stdout_bytes();
    HostStat now;
    ASSERT_EQ(run.host_fs.Lstat(kWork + "/okfile.txt", &now), 0);
    HostStat second;
    ASSERT_EQ(run.host_fs.Lstat(kWork + "/" + c.second, &second), 0);
    EXPECT_EQ(run.host_fs.Contents(kWork + "/" + c.second), list) << c.name;
    EXPECT_EQ(second.inode, old.inode) << c.name;
    if (c.status == kExitNormal) {
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.txt"), Crlf({"AREAS\\UTILS\\"})) << c.name;
      EXPECT_EQ(now.links, 1u) << c.name;
      EXPECT_EQ(second.links, 1u) << c.name;
    } else {
      EXPECT_NE(run.display.stdout_bytes().find(ReportLine(75, site::replace::kReplace)),
                std::string::npos)
          << c.name << run.display.stdout_bytes();
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.txt"), list) << c.name;
      EXPECT_EQ(now.inode, old.inode) << c.name;
    }
    EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << c.name;
  }
}

// Another process puts another file at the list's name just before the
// hard link is made (it cannot write the locked list, but names are not
// locked): the link leads to that file, not to the list, so no backup is
// made of it; the run says another process got there (70) and the earlier
// backup stays.
TEST(Backup, AFileSwappedInBeforeTheLinkIsNeverTheBackup) {
  MemoryMachine run;
  run.host_fs.AddDirectory(kWork + "/areas/utils");
  run.host_fs.AddFile(kWork + "/okfile.txt", Crlf({"areas\\utils", "areas\\gone"}));
  run.host_fs.AddFile(kWork + "/okfile.bak", "an earlier backup\r\n");
  run.display.SetConsole(StdHandle::kOutput, false);
  run.process.SetCommandLine("okfile.txt");
  run.settings.backup = true;
  run.host_faults.Before(Op::kMakeHardLink, 1, [&run] {
    run.host_fs.AddFile(kWork + "/planted", "not the list\r\n");
    run.host_fs.Rename(kWork + "/planted", kWork + "/okfile.txt");
  });
  EXPECT_EQ(run.Run(), kExitError) << run.display.stdout_bytes();
  EXPECT_NE(run.display.stdout_bytes().find(ReportLine(70, site::replace::kReplace)),
            std::string::npos)
      << run.display.stdout_bytes();
  EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.bak"), "an earlier backup\r\n");
  EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.txt"), "not the list\r\n");
  std::vector<std::string> names;
  run.host_fs.ListNames(kWork, &names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"areas", "okfile.bak", "okfile.tmp", "okfile.txt"}));
  EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u);
}

// A file the run holds outside the DOS view, reserved in it (the report's
// file): named as the list, as okfile.tmp (there or not), or as the
// backup, it stops the run with 55 where that name is first used, with
// nothing touched before, and the view says it was met. Reserved but
// none of these, it changes nothing.
TEST(Backup, AReservedFileIsNeverTheListOkfileOrTheBackup) {
  struct Case {
    const char* name;
    const char* reserved;   // in the working directory
    bool okfile_there;
    bool backup;
    Site site;
  };
  const Case cases[] = {
      {"the list", "okfile.txt", false, false, site::filter::kOpenList},
      {"okfile.tmp from an earlier run", "okfile.tmp", true, false, site::filter::kOpenOkfile},
      {"the backup", "okfile.bak", false, true, site::replace::kReplace},
      {"another file", "veskaro.log", false, true, Site{}},
  };
  for (const Case& c : cases) {
    MemoryMachine run;
    run.host_fs.AddDirectory(kWork + "/areas/utils");
    run.host_fs.AddFile(kWork + "/okfile.txt", Crlf({"areas\\utils", "areas\\gone"}));
    run.host_fs.AddFile(kWork + "/okfile.bak", "an earlier backup\r\n");
    run.host_fs.AddFile(kWork + "/veskaro.log", "a report\n");
    if (c.okfile_there) run.host_fs.AddFile(kWork + "/okfile.tmp", "from an earlier run\r\n");
    run.display.SetConsole(StdHandle::kOutput, false);
    run.process.SetCommandLine("okfile.txt");
    run.settings.backup = c.backup;
    HostStat reserved;
    ASSERT_EQ(run.host_fs.Lstat(kWork + "/" + c.reserved, &reserved), 0) << c.name;
    run.dos->Reserve(FileIdentity{reserved.device, reserved.inode});
    const std::string before = *run.host_fs.Contents(kWork + "/" + c.reserved);
    const bool stops = c.site != Site{};
    EXPECT_EQ(run.Run(), stops ? kExitError : kExitNormal) << c.name << run.display.stdout_bytes();
    EXPECT_EQ(run.dos->MetReserved(), stops) << c.name;
    EXPECT_EQ(run.host_fs.Contents(kWork + "/" + c.reserved), before) << c.name;
    if (stops) {
      EXPECT_NE(run.display.stdout_bytes().find(ReportLine(55, c.site)), std::string::npos)
          << c.name << run.display.stdout_bytes();
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.txt"), Crlf({"areas\\utils", "areas\\gone"}))
          << c.name;
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.bak"), "an earlier backup\r\n") << c.name;
    } else {
      EXPECT_EQ(run.host_fs.Contents(kWork + "/okfile.bak"), Crlf({"areas\\utils", "areas\\gone"}))
          << c.name;
    }
    EXPECT_EQ(run.host_fs.OpenDescriptors(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace veskaro
