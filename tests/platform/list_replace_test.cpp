// Putting okfile.tmp in the place of the list through the DOS view of the
// in-memory host: one rename where the host allows it, a copy beside the
// list where it does not, and on every refusal and every fault the list as
// it was, okfile.tmp as it was, and no staging file left.
#include "platform/list_replace.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_view.h"
#include "platform/memory_host_fs.h"
#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using Op = MemoryHostFs::Op;
using Fault = MemoryHostFs::Fault;

const std::string kOld = "C:\\OLD\\\r\nC:\\GONE\\\r\n";
const std::string kNew = "C:\\OLD\\\r\n";
constexpr char kTemp[] = "C:\\lists\\OKFILE.TMP";

// How a replacement ended: "ok", "refused C/E" or "device N".
std::string Ended(DosView& view, const std::string& target, const std::string& source = kTemp) {
  try {
    DosStatus st = view.Replace(target, source);
    if (st.ok()) return "ok";
    return "refused " + std::to_string(st.code) + "/" + std::to_string(st.extended);
  } catch (const DeviceFailureRaised& e) {
    return "device " + std::to_string(static_cast<int>(e.failure));
  }
}

std::string Refused(std::uint8_t code, std::uint8_t extended = 0) {
  return "refused " + std::to_string(code) + "/" + std::to_string(extended);
}

std::string Device(DeviceFailure failure) {
  return "device " + std::to_string(static_cast<int>(failure));
}

// Writes okfile.tmp the way the file service does: open for writing,
// create when it is missing, write, close.
void WriteTempThrough(DosView& view, const std::string& bytes) {
  FileHandle h = -1;
  DosStatus st = view.Open(kTemp, FileAccess::kWrite, &h);
  if (st.code == dos::kFileNotFound) {
    ASSERT_TRUE(view.Create(kTemp, &h).ok());
    view.Close(h);
    ASSERT_TRUE(view.Open(kTemp, FileAccess::kWrite, &h).ok());
  } else {
    ASSERT_TRUE(st.ok());
  }
  std::size_t put = 0;
  ASSERT_TRUE(
      view.Write(h, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &put).ok());
  ASSERT_EQ(put, bytes.size());
  view.Close(h);
}

class ListReplaceTest : public ::testing::Test {
 protected:
  ListReplaceTest() : dos_({{'D', "/d"}}, "/lists") {}

  DosView& view() { return *dos_.view; }
  MemoryHostFs& fs() { return dos_.fs; }

  void WriteTemp(const std::string& bytes) { WriteTempThrough(view(), bytes); }

  // The names in a host directory, in byte order.
  std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    EXPECT_EQ(fs().ListDirectory(directory, &names), 0) << directory;
    std::sort(names.begin(), names.end());
    return names;
  }

  std::uint32_t Mode(const std::string& path) {
    HostStat st;
    EXPECT_EQ(fs().Stat(path, &st), 0) << path;
    return st.permissions;
  }

  // Index of the first logged call of `op` on `path` (any path when
  // empty) with the given result; npos when there is none.
  std::size_t FirstCall(Op op, const std::string& path = {}) const {
    const auto& calls = dos_.fs.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == op && (path.empty() || calls[i].path == path)) return i;
    }
    return std::string::npos;
  }

  MemoryDos dos_;
};

TEST_F(ListReplaceTest, OneRenameOverTheListAfterOkfileIsDurable) {
  fs().AddFile("/lists/okfile.txt", kOld, 0640);
  WriteTemp(kNew);
  fs().ClearCalls();
  ASSERT_EQ(Ended(view(), "C:\\lists\\OKFILE.TXT"), "ok");
  const std::vector<MemoryHostFs::Call> calls = fs().calls();

  EXPECT_EQ(fs().Contents("/lists/okfile.txt"), kNew);
  EXPECT_EQ(Names("/lists"), std::vector<std::string>{"okfile.txt"});
  EXPECT_EQ(Mode("/lists/okfile.txt"), 0640u) << "the list's permission bits";
  EXPECT_EQ(fs().CountCalls(Op::kUnlink), 0u) << "the list is never deleted";
  EXPECT_EQ(fs().CountCalls(Op::kTruncate), 0u) << "the list is never cut";
  EXPECT_EQ(fs().CountCalls(Op::kWrite), 0u) << "nothing is written in place";
  EXPECT_EQ(fs().OpenDescriptors(), 0u);

  // okfile.tmp's data, then its directory, are durable before the list is
  // looked at; the rename comes last, and its directory is made durable.
  const std::size_t fsync = FirstCall(Op::kFsync);
  const std::size_t dir_sync = FirstCall(Op::kSyncDirectory, "/lists");
  const std::size_t list_touched = FirstCall(Op::kRealPath, "/lists/okfile.txt");
  const std::size_t rename = FirstCall(Op::kRename, "/lists/okfile.tmp");
  ASSERT_NE(rename, std::string::npos);
  EXPECT_LT(fsync, dir_sync);
  EXPECT_LT(dir_sync, list_touched);
  EXPECT_LT(list_touched, rename);
  EXPECT_EQ(calls.back().op, Op::kClose);
  bool synced_after = false;
  for (std::size_t i = rename; i < calls.size(); ++i) {
    synced_after |= calls[i].op == Op::kSyncDirectory;
  }
  EXPECT_TRUE(synced_after);
}

TEST_F(ListReplaceTest, ListsInOtherPlaces) {
  struct Case {
    const char* name;
    std::string list_host;    // the list's host name
    std::string target;       // its DOS name
    std::string real;         // the file that gets the new lines
  } const cases[] = {
      {"in the working directory", "/lists/okfile.txt", "C:\\lists\\OKFILE.TXT", "/lists/okfile.txt"},
      {"another directory of the drive", "/fd/lists/OkFile.Txt", "C:\\FD\\LISTS\\OKFILE.TXT",
       "/fd/lists/OkFile.Txt"},
      {"another drive", "/d/okfile.txt", "D:\\OKFILE.TXT", "/d/okfile.txt"},
  };
  for (const Case& c : cases) {
    MemoryDos dos({{'D', "/d"}}, "/lists");
    dos.fs.AddFile(c.list_host, kOld);
    WriteTempThrough(*dos.view, kNew);
    EXPECT_EQ(Ended(*dos.view, c.target), "ok") << c.name;
    EXPECT_EQ(dos.fs.Contents(c.real), kNew) << c.name;
    EXPECT_FALSE(dos.fs.Exists("/lists/okfile.tmp")) << c.name;
  }
}

TEST_F(ListReplaceTest, SymbolicLinkToTheListStaysALink) {
  fs().AddFile("/d/real/okfile.txt", kOld, 0600);
  fs().AddSymlink("/lists/okfile.txt", "/d/real/okfile.txt");
  WriteTemp(kNew);
  ASSERT_EQ(Ended(view(), "C:\\lists\\OKFILE.TXT"), "ok");
  HostStat st;
  ASSERT_EQ(fs().Lstat("/lists/okfile.txt", &st), 0);
  EXPECT_EQ(st.type, HostFileType::kSymlink);
  EXPECT_EQ(fs().Contents("/d/real/okfile.txt"), kNew);
  EXPECT_EQ(Mode("/d/real/okfile.txt"), 0600u);
  EXPECT_EQ(Names("/d/real"), std::vector<std::string>{"okfile.txt"});
  EXPECT_FALSE(fs().Exists("/lists/okfile.tmp"));
}

TEST_F(ListReplaceTest, OwnerKeptWherePossible) {
  // The memory user may move a file into its own group only: the list's
  // other group cannot be given to the new file, and that is no failure.
  fs().AddFile("/lists/okfile.txt", kOld, 0664);
  fs().SetOwner("/lists/okfile.txt", MemoryHostFs::kUserId, 4242);
  WriteTemp(kNew);
  fs().ClearCalls();
  ASSERT_EQ(Ended(view(), "C:\\lists\\OKFILE.TXT"), "ok");
  EXPECT_EQ(fs().Contents("/lists/okfile.txt"), kNew);
  EXPECT_EQ(Mode("/lists/okfile.txt"), 0664u);
  EXPECT_GE(fs().CountCalls(Op::kSetFileOwner), 1u) << "the owner was at least tried";
  HostStat st;
  ASSERT_EQ(fs().Stat("/lists/okfile.txt", &st), 0);
  EXPECT_EQ(st.group, MemoryHostFs::kGroupId);
}

// Whatever goes wrong before the rename: the list exactly as it was (bytes
// and mode), okfile.tmp holding the cleaned list, no staging file, no
// descriptor left open.
TEST_F(ListReplaceTest, RefusalsLeaveTheListAsItWas) {
  struct Case {
    const char* name;
    std::function<void(MemoryHostFs&)> arrange;   // after okfile.tmp is written
    std::string ended;
    bool temp_kept = true;   // okfile.tmp still holds the cleaned list
    bool list_kept = true;   // false: the list was removed by the arrangement
    std::uint32_t list_mode = 0644;
  } const cases[] = {
      {"read-only list", [](MemoryHostFs& fs) { fs.SetPermissions("/lists/okfile.txt", 0444); },
       Refused(dos::kAccessDenied), true, true, 0444},
      {"list gone since it was read", [](MemoryHostFs& fs) { fs.Remove("/lists/okfile.txt"); },
       Refused(dos::kFileNotFound), true, false},
      {"another process holds the list",
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/lists/okfile.txt", host_open::kRead, &fd);
         fs.Lock(fd, HostLock::kShared);
       },
       Refused(dos::kAccessDenied, dos::kSharingViolation)},
      {"another process holds okfile.tmp",
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/lists/okfile.tmp", host_open::kRead, &fd);
         fs.Lock(fd, HostLock::kShared);
       },
       Refused(dos::kAccessDenied, dos::kSharingViolation)},
      {"okfile.tmp swapped for a link",
       [](MemoryHostFs& fs) {
         fs.AddFile("/lists/elsewhere", kNew);
         fs.Remove("/lists/okfile.tmp");
         fs.AddSymlink("/lists/okfile.tmp", "/lists/elsewhere");
       },
       Refused(dos::kAccessDenied), false},
      {"okfile.tmp given a second name",
       [](MemoryHostFs& fs) { fs.AddHardLink("/lists/okfile.tmp", "/lists/second"); },
       Refused(dos::kAccessDenied)},
      {"okfile.tmp swapped for another file",
       [](MemoryHostFs& fs) {
         fs.Remove("/lists/okfile.tmp");
         fs.AddFile("/lists/okfile.tmp", kNew);
       },
       Refused(dos::kAccessDenied)},
      {"okfile.tmp gone", [](MemoryHostFs& fs) { fs.Remove("/lists/okfile.tmp"); },
       Refused(dos::kFileNotFound), false},
      {"okfile.tmp's data cannot be made durable",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kFsync, EIO)); }, Device(DeviceFailure::kGeneral)},
      {"okfile.tmp's directory cannot be made durable",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kSyncDirectory, EIO, 1, "/lists")); },
       Device(DeviceFailure::kGeneral)},
      {"write-protected disk under the list",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kOpen, EROFS, 1, "/lists/okfile.txt")); },
       Device(DeviceFailure::kWriteProtected)},
      {"the directory refuses the rename",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kRename, EACCES)); }, Refused(dos::kAccessDenied)},
      {"no room for the new name",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kRename, ENOSPC)); },
       Refused(dos::kAccessDenied, dos::kCannotMake)},
      {"an answer the table does not know",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kRename, ENOTEMPTY)); },
       Refused(dos::kGeneralFailure)},
      {"the permission bits cannot be set",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kSetFileMode, EPERM)); },
       Refused(dos::kAccessDenied)},
  };
  for (const Case& c : cases) {
    MemoryDos dos({{'D', "/d"}}, "/lists");
    dos.fs.AddFile("/lists/okfile.txt", kOld, 0644);
    WriteTempThrough(*dos.view, kNew);
    const std::size_t open_before = dos.fs.OpenDescriptors();
    c.arrange(dos.fs);
    const std::size_t held = dos.fs.OpenDescriptors() - open_before;
    EXPECT_EQ(Ended(*dos.view, "C:\\lists\\OKFILE.TXT"), c.ended) << c.name;
    if (c.list_kept) {
      EXPECT_EQ(dos.fs.Contents("/lists/okfile.txt"), kOld) << c.name;
      HostStat st;
      ASSERT_EQ(dos.fs.Lstat("/lists/okfile.txt", &st), 0) << c.name;
      EXPECT_EQ(st.type, HostFileType::kRegular) << c.name;
      EXPECT_EQ(st.permissions, c.list_mode) << c.name;
    } else {
      EXPECT_FALSE(dos.fs.Exists("/lists/okfile.txt")) << c.name;
    }
    if (c.temp_kept) {
      EXPECT_EQ(dos.fs.Contents("/lists/okfile.tmp"), kNew) << c.name;
    }
    std::vector<std::string> names;
    dos.fs.ListDirectory("/lists", &names);
    for (const std::string& n : names) {
      EXPECT_FALSE(n.starts_with(kStagingPrefix)) << c.name << ": " << n;
    }
    EXPECT_EQ(dos.fs.OpenDescriptors(), open_before + held) << c.name;
  }
}

TEST_F(ListReplaceTest, NothingButAFileIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(MemoryHostFs&)> arrange;
    std::string target;
  } const cases[] = {
      {"a device", [](MemoryHostFs& fs) { fs.AddDevice("/lists/dev", MemoryHostFs::Device::kNull); },
       "C:\\lists\\DEV"},
      {"a directory", [](MemoryHostFs& fs) { fs.AddDirectory("/lists/areas"); }, "C:\\lists\\AREAS"},
      {"okfile.tmp itself", [](MemoryHostFs&) {}, kTemp},
      {"a link to okfile.tmp",
       [](MemoryHostFs& fs) { fs.AddSymlink("/lists/list", "/lists/okfile.tmp"); }, "C:\\lists\\LIST"},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/lists");
    WriteTempThrough(*dos.view, kNew);
    c.arrange(dos.fs);
    EXPECT_EQ(Ended(*dos.view, c.target), Refused(dos::kAccessDenied)) << c.name;
    EXPECT_EQ(dos.fs.Contents("/lists/okfile.tmp"), kNew) << c.name;
  }
}

TEST_F(ListReplaceTest, NamesThatLeadNowhere) {
  fs().AddFile("/lists/okfile.txt", kOld);
  WriteTemp(kNew);
  EXPECT_EQ(Ended(view(), "C:\\lists\\MISSING.TXT"), Refused(dos::kFileNotFound));
  EXPECT_EQ(Ended(view(), "C:\\NODIR\\OKFILE.TXT"), Refused(dos::kPathNotFound));
  EXPECT_EQ(Ended(view(), "C:\\lists\\OKFILE.TXT", "C:\\lists\\NOTEMP.TMP"),
            Refused(dos::kFileNotFound));
  EXPECT_EQ(fs().Contents("/lists/okfile.txt"), kOld);
  EXPECT_EQ(fs().Contents("/lists/okfile.tmp"), kNew);
}

// okfile.tmp on another file system than the list: the rename answers
// EXDEV, and a copy beside the list takes the list's place.
TEST_F(ListReplaceTest, CopyBesideTheListFromAnotherFileSystem) {
  fs().AddFile("/d/okfile.txt", kOld, 0604);
  fs().AddFile("/d/other", "x");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "C:\\AREA" + std::to_string(i) + "\\\r\n";
  WriteTemp(big);
  fs().Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
  fs().ClearCalls();
  ASSERT_EQ(Ended(view(), "D:\\OKFILE.TXT"), "ok");
  EXPECT_EQ(fs().Contents("/d/okfile.txt"), big);
  EXPECT_EQ(Mode("/d/okfile.txt"), 0604u);
  EXPECT_EQ(Names("/d"), (std::vector<std::string>{"okfile.txt", "other"}));
  EXPECT_FALSE(fs().Exists("/lists/okfile.tmp"));
  EXPECT_EQ(fs().OpenDescriptors(), 0u);

  // The staging file was made exclusively beside the list and durable
  // before it was renamed; okfile.tmp went only after the list was new.
  std::string staging;
  for (const auto& call : fs().calls()) {
    if (call.op == Op::kOpen && call.path.starts_with(std::string("/d/") + kStagingPrefix)) {
      staging = call.path;
    }
  }
  ASSERT_FALSE(staging.empty());
  const std::size_t created = FirstCall(Op::kOpen, staging);
  const std::size_t renamed = FirstCall(Op::kRename, staging);
  const std::size_t removed = FirstCall(Op::kUnlink, "/lists/okfile.tmp");
  ASSERT_NE(renamed, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  bool fsync_between = false;
  for (std::size_t i = created; i < renamed; ++i) fsync_between |= fs().calls()[i].op == Op::kFsync;
  EXPECT_TRUE(fsync_between);
  EXPECT_LT(renamed, removed);
  EXPECT_EQ(fs().CountCalls(Op::kUnlink), 1u);
}

TEST_F(ListReplaceTest, FailedCopyLeavesNoStagingFile) {
  struct Case {
    const char* name;
    std::function<void(MemoryHostFs&)> arrange;
    std::string ended;
  } const cases[] = {
      {"disk full during the copy", [](MemoryHostFs& fs) { fs.SetCapacity(fs.BytesStored() + 100); },
       Refused(dos::kDiskFull)},
      {"no room for the staging name",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kOpen, ENOSPC, 3)); },
       Refused(dos::kAccessDenied, dos::kCannotMake)},
      {"the list's directory takes no new file",
       [](MemoryHostFs& fs) { fs.SetPermissions("/d", 0555); }, Refused(dos::kAccessDenied)},
      {"the copy cannot be made durable",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kFsync, EIO, 2)); }, Device(DeviceFailure::kGeneral)},
      {"okfile.tmp cannot be read", [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kRead, EIO)); },
       Device(DeviceFailure::kGeneral)},
      // The rename of okfile.tmp is taken by the EXDEV fault, so this one
      // counts the staging file's rename as its first.
      {"the copy cannot be renamed",
       [](MemoryHostFs& fs) { fs.Inject(Fault(Op::kRename, EACCES, 1)); }, Refused(dos::kAccessDenied)},
  };
  for (const Case& c : cases) {
    MemoryDos dos({{'D', "/d"}}, "/lists");
    dos.fs.AddFile("/d/okfile.txt", kOld, 0644);
    const std::string big(600, 'x');
    WriteTempThrough(*dos.view, big);
    dos.fs.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
    c.arrange(dos.fs);
    EXPECT_EQ(Ended(*dos.view, "D:\\OKFILE.TXT"), c.ended) << c.name;
    EXPECT_EQ(dos.fs.Contents("/d/okfile.txt"), kOld) << c.name;
    EXPECT_EQ(dos.fs.Contents("/lists/okfile.tmp"), big) << c.name;
    dos.fs.SetPermissions("/d", 0755);
    std::vector<std::string> names;
    dos.fs.ListDirectory("/d", &names);
    EXPECT_EQ(names, std::vector<std::string>{"okfile.txt"}) << c.name;
    EXPECT_EQ(dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

// A failure after the rename cannot take the new list back; it is still
// reported, and the list then holds the new lines.
TEST_F(ListReplaceTest, FailureAfterTheRenameIsReported) {
  struct Case {
    const char* name;
    bool copy;
    Fault fault;
    std::string ended;
  } const cases[] = {
      {"list's directory not durable", false, Fault(Op::kSyncDirectory, EIO, 2),
       Device(DeviceFailure::kGeneral)},
      {"list's directory not durable after a copy", true, Fault(Op::kSyncDirectory, EIO, 2),
       Device(DeviceFailure::kGeneral)},
      {"okfile.tmp cannot be removed after a copy", true,
       Fault(Op::kUnlink, EACCES, 1, "/lists/okfile.tmp"), Refused(dos::kAccessDenied)},
  };
  for (const Case& c : cases) {
    MemoryDos dos({{'D', "/d"}}, "/lists");
    dos.fs.AddFile("/d/okfile.txt", kOld);
    WriteTempThrough(*dos.view, kNew);
    if (c.copy) dos.fs.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
    dos.fs.Inject(c.fault);
    EXPECT_EQ(Ended(*dos.view, "D:\\OKFILE.TXT"), c.ended) << c.name;
    EXPECT_EQ(dos.fs.Contents("/d/okfile.txt"), kNew) << c.name;
  }
}

TEST_F(ListReplaceTest, OnlyWritingNotesAFile) {
  fs().AddFile("/lists/okfile.txt", kOld);
  FileHandle h = -1;
  ASSERT_TRUE(view().Open("C:\\lists\\OKFILE.TXT", FileAccess::kRead, &h).ok());
  view().Close(h);
  EXPECT_TRUE(view().written().empty());
  WriteTemp(kNew);
  ASSERT_EQ(view().written().size(), 1u);
  HostStat st;
  ASSERT_EQ(fs().Stat("/lists/okfile.tmp", &st), 0);
  EXPECT_EQ(view().written()[0], (FileIdentity{st.device, st.inode}));
}

}  // namespace
}  // namespace veskaro
