// FileReplace over the DOS view of an in-memory host, after the list was
// read and okfile.tmp written as the list filter does it: names resolved as
// FileOpen resolves them, and each refusal stopping the program with its
// number.
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_errno.h"
#include "support/memory_host_fs.h"
#include "services/errors/errors.h"
#include "services/files/files.h"
#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::RaisedError;
using testing::ThrowingFatal;
using Fault = HostFault;
using Op = HostOp;

const std::string kOld = "A\r\nB\r\n";

struct Case {
  const char* name;
  std::function<void(MemoryDos&, Files&)> arrange;   // after okfile.tmp is written
  std::string list_name;
  int error;   // 0: replaced
  std::string list = "/lists/okfile.txt";   // the host file the name leads to
  std::string read = {};   // the name the list is read by, when not list_name
  std::function<void(MemoryDos&)> before = nullptr;   // before the list is read
  bool close_temp = true;   // okfile.tmp's channel closed before the replacement
  bool other_process = false;   // the arrangement keeps a descriptor of its own
};

void Nothing(MemoryDos&, Files&) {}

TEST(FileReplace, ErrorNumbers) {
  const Case cases[] = {
      {"replaced", Nothing, "okfile.txt", 0},
      {"list in another directory, upper case", Nothing, "C:\\FD\\OKFILE.TXT", 0, "/fd/okfile.txt"},
      // The name as spelled finds the long host name, not another file
      // with its 8.3 shape.
      {"a long name", Nothing, "okfilelist", 0, "/lists/okfilelist", {},
       [](MemoryDos& d) {
         d.fs.AddFile("/lists/okfilelist", kOld);
         d.fs.AddFile("/lists/okfileli.st", kOld);
       }},
      // Another process got to the list since it was read.
      {"list removed since", [](MemoryDos& d, Files&) { d.fs.Remove("/lists/okfile.txt"); },
       "okfile.txt", 70},
      {"list edited since", [](MemoryDos& d, Files&) { d.fs.AddFile("/lists/okfile.txt", kOld + "C\r\n"); },
       "okfile.txt", 70},
      {"list locked by another process",
       [](MemoryDos& d, Files&) {
         int fd = -1;
         d.fs.Open("/lists/okfile.txt", host_open::kRead, &fd);
         d.fs.Lock(fd, HostLock::kShared);
       },
       "okfile.txt", 70, "/lists/okfile.txt", {}, nullptr, true, true},
      {"okfile.tmp removed since", [](MemoryDos& d, Files&) { d.fs.Remove("/lists/okfile.tmp"); },
       "okfile.txt", 70},
      // What the list is.
      {"read-only list", Nothing, "okfile.txt", 75, "/lists/okfile.txt", {},
       [](MemoryDos& d) { d.fs.SetPermissions("/lists/okfile.txt", 0444); }},
      {"a list with a second name", Nothing, "okfile.txt", 75, "/lists/okfile.txt", {},
       [](MemoryDos& d) { d.fs.AddHardLink("/lists/okfile.txt", "/fd/second"); }},
      {"a list never read", Nothing, "C:\\FD\\OKFILE.TXT", 75, "/fd/okfile.txt", "okfile.txt"},
      // The host refuses a step.
      {"too many open files", [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kOpen, EMFILE)); },
       "okfile.txt", 67},
      {"no directory entry", [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kRename, ENOSPC)); },
       "okfile.txt", 67},
      {"disk full during the copy",
       [](MemoryDos& d, Files&) {
         d.faults.Inject(Fault(Op::kRename, EXDEV));
         d.fs.SetCapacity(d.fs.BytesStored() + 1);
       },
       "okfile.txt", 61},
      {"no quota for the new name", [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kRename, host_errno::kQuota)); },
       "okfile.txt", 67},
      {"quota full during the copy",
       [](MemoryDos& d, Files&) {
         d.faults.Inject(Fault(Op::kRename, EXDEV));
         d.fs.SetCapacity(d.fs.BytesStored() + 1, host_errno::kQuota);
       },
       "okfile.txt", 61},
      {"a stale handle on the rename", [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kRename, host_errno::kStale)); },
       "okfile.txt", 57},
      // The new list cannot be what the old one was.
      {"the owner refused", [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kSetFileOwner, EPERM)); },
       "okfile.txt", 75, "/lists/okfile.txt", {},
       [](MemoryDos& d) { d.fs.SetOwner("/lists/okfile.txt", 4343, 4242); }},
      {"an I/O error on the owner",
       [](MemoryDos& d, Files&) {
         d.fs.SetPrivileged(true);
         d.faults.Inject(Fault(Op::kSetFileOwner, EIO));
       },
       "okfile.txt", 75, "/lists/okfile.txt", {},
       [](MemoryDos& d) { d.fs.SetOwner("/lists/okfile.txt", 4343, 4242); }},
      {"an I/O error on the permission bits",
       [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kSetFileMode, EIO)); }, "okfile.txt", 75},
      {"no room for an attribute",
       [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kSetAttribute, ENOSPC)); }, "okfile.txt", 75,
       "/lists/okfile.txt", {},
       [](MemoryDos& d) { d.fs.AddAttribute("/lists/okfile.txt", "user.origin", "sysop"); }},
      {"an answer the tables do not name",
       [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kRename, ENOTEMPTY)); }, "okfile.txt", 75},
      {"replaced, then its directory not durable",
       [](MemoryDos& d, Files&) { d.faults.Inject(Fault(Op::kSyncDirectory, EIO, 1)); }, "okfile.txt", 25},
      // Names.
      {"the list open on a channel",
       [](MemoryDos&, Files& f) { f.FileOpen("okfile.txt", FileMode::kInput, 1); }, "okfile.txt", 55},
      {"okfile.tmp open on a channel", Nothing, "okfile.txt", 55, "/lists/okfile.txt", {}, nullptr, false},
      {"bad name", Nothing, "ok*file.txt", 64, "/lists/okfile.txt", "okfile.txt"},
      {"empty name", Nothing, "", 52, "/lists/okfile.txt", "okfile.txt"},
      {"device name", Nothing, "LPT1:", 68, "/lists/okfile.txt", "okfile.txt"},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/lists");
    dos.fs.AddFile("/lists/okfile.txt", kOld);
    dos.fs.AddFile("/fd/okfile.txt", kOld);
    if (c.before) c.before(dos);
    ThrowingFatal fatal;
    Files files(*dos.view, fatal);
    // As the list filter does it: the list read to its end, okfile.tmp
    // written, both closed.
    files.FileOpen(c.read.empty() ? c.list_name : c.read, FileMode::kInput, 1);
    Text line;
    while (!files.FileAtEnd(1)) files.FileReadLine(1, &line);
    files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
    files.FileWriteLine(2, "A");
    files.FileClose({1});
    if (c.close_temp) files.FileClose({2});
    c.arrange(dos, files);
    int error = 0;
    try {
      error = RaisedError([&] { files.FileReplace(c.list_name, "okfile.tmp"); });
    } catch (const DeviceFailureRaised& e) {
      // As the errors service numbers it.
      error = DeviceFailureError(e.failure, e.on_disk);
    }
    EXPECT_EQ(error, c.error) << c.name;
    const std::string& list = c.list;
    if (c.error == 0 || c.error == 25) {
      EXPECT_EQ(dos.fs.Contents(list), "A\r\n") << c.name;
      EXPECT_EQ(dos.fs.Contents("/lists/okfileli.st").value_or(kOld), kOld) << c.name;
      EXPECT_FALSE(dos.fs.Exists("/lists/okfile.tmp")) << c.name;
    } else {
      if (dos.fs.Exists(list) && c.error != 70) {
        EXPECT_EQ(dos.fs.Contents(list), kOld) << c.name;
      }
      if (dos.fs.Exists("/lists/okfile.tmp") && c.close_temp) {
        EXPECT_EQ(dos.fs.Contents("/lists/okfile.tmp"), "A\r\n") << c.name;
      }
    }
    // The end of the run lets go of whatever is still held.
    files.FileClose({});
    EXPECT_EQ(dos.fs.OpenDescriptors(), c.other_process ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace veskaro
