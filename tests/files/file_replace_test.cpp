// FileReplace over the DOS view of an in-memory host: names resolved as
// FileOpen resolves them, and each refusal stopping the program with the
// number the same answer gets when a file is opened or written.
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/memory_host_fs.h"
#include "services/files/files.h"
#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::MemoryDos;
using testing::RaisedError;
using testing::ThrowingFatal;
using Fault = MemoryHostFs::Fault;
using Op = MemoryHostFs::Op;

const std::string kOld = "A\r\nB\r\n";

struct Case {
  const char* name;
  std::function<void(MemoryDos&, Files&)> arrange;   // after okfile.tmp is written
  std::string list_name;
  int error;   // 0: replaced
  std::string list = "/lists/okfile.txt";   // the host file the name leads to
};

TEST(FileReplace, ErrorNumbers) {
  const Case cases[] = {
      {"replaced", [](MemoryDos&, Files&) {}, "okfile.txt", 0},
      {"list in another directory, upper case", [](MemoryDos&, Files&) {}, "C:\\FD\\OKFILE.TXT", 0,
       "/fd/okfile.txt"},
      // The name as spelled finds the long host name, not another file
      // with its 8.3 shape.
      {"a long name",
       [](MemoryDos& d, Files&) {
         d.fs.AddFile("/lists/okfilelist", kOld);
         d.fs.AddFile("/lists/okfileli.st", kOld);
       },
       "okfilelist", 0, "/lists/okfilelist"},
      {"list gone", [](MemoryDos& d, Files&) { d.fs.Remove("/lists/okfile.txt"); }, "okfile.txt",
       53},
      {"directory gone", [](MemoryDos&, Files&) {}, "nodir\\okfile.txt", 76},
      {"read-only list", [](MemoryDos& d, Files&) { d.fs.SetPermissions("/lists/okfile.txt", 0444); },
       "okfile.txt", 75},
      {"list locked by another process",
       [](MemoryDos& d, Files&) {
         int fd = -1;
         d.fs.Open("/lists/okfile.txt", host_open::kRead, &fd);
         d.fs.Lock(fd, HostLock::kShared);
       },
       "okfile.txt", 70},
      {"too many open files", [](MemoryDos& d, Files&) { d.fs.Inject(Fault(Op::kOpen, EMFILE)); },
       "okfile.txt", 67},
      {"no directory entry", [](MemoryDos& d, Files&) { d.fs.Inject(Fault(Op::kRename, ENOSPC)); },
       "okfile.txt", 67},
      {"disk full during the copy",
       [](MemoryDos& d, Files&) {
         d.fs.Inject(Fault(Op::kRename, EXDEV));
         d.fs.SetCapacity(d.fs.BytesStored() + 1);
       },
       "okfile.txt", 61},
      {"an answer the tables do not name",
       [](MemoryDos& d, Files&) { d.fs.Inject(Fault(Op::kRename, ENOTEMPTY)); }, "okfile.txt", 75},
      {"the list open on a channel",
       [](MemoryDos&, Files& f) { f.FileOpen("okfile.txt", FileMode::kInput, 1); }, "okfile.txt",
       55},
      {"okfile.tmp open on a channel",
       [](MemoryDos&, Files& f) { f.FileOpen("okfile.tmp", FileMode::kInput, 3); }, "okfile.txt",
       55},
      {"bad name", [](MemoryDos&, Files&) {}, "ok*file.txt", 64},
      {"empty name", [](MemoryDos&, Files&) {}, "", 52},
      {"device name", [](MemoryDos&, Files&) {}, "LPT1:", 68},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/lists");
    dos.fs.AddFile("/lists/okfile.txt", kOld);
    dos.fs.AddFile("/fd/okfile.txt", kOld);
    ThrowingFatal fatal;
    Files files(*dos.view, fatal);
    files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
    files.FileWriteLine(2, "A");
    files.FileClose({2});
    c.arrange(dos, files);
    EXPECT_EQ(RaisedError([&] { files.FileReplace(c.list_name, "okfile.tmp"); }), c.error) << c.name;
    const std::string& list = c.list;
    if (c.error == 0) {
      EXPECT_EQ(dos.fs.Contents(list), "A\r\n") << c.name;
      EXPECT_EQ(dos.fs.Contents("/lists/okfileli.st").value_or(kOld), kOld) << c.name;
      EXPECT_FALSE(dos.fs.Exists("/lists/okfile.tmp")) << c.name;
    } else {
      if (dos.fs.Exists(list)) {
        EXPECT_EQ(dos.fs.Contents(list), kOld) << c.name;
      }
      EXPECT_EQ(dos.fs.Contents("/lists/okfile.tmp"), "A\r\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace veskaro
