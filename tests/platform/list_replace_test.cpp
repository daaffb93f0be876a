// Putting okfile.tmp in the place of the list through the DOS view of the
// in-memory host, as a run does it: the list read and held, okfile.tmp made,
// written and held, then replaced. One rename where the host allows it, a
// copy beside the list where it does not; the list locked from its reading
// to its replacement and replaced only if it is still the file that was
// read; on every refusal and every fault the list as it was, okfile.tmp as
// it was, and no staging file left.
#include "platform/dos/list_replace.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/host_errno.h"
#include "support/dos_view_peer.h"
#include "support/memory_host_fs.h"
#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using Op = HostOp;
using Fault = HostFault;
using Attributes = std::map<std::string, std::string>;

const std::string kOld = "C:\\OLD\\\r\nC:\\GONE\\\r\n";
const std::string kNew = "C:\\OLD\\\r\n";
constexpr char kTemp[] = "C:\\lists\\OKFILE.TMP";
constexpr char kList[] = "C:\\lists\\OKFILE.TXT";

// How a replacement ended: "ok", "refused C/E" or "device N".
std::string Ended(DosView& view, const std::string& target, FileHold target_hold,
                  FileHold source_hold, const std::string& source = kTemp) {
  try {
    DosStatus st = view.Replace(target, source, "", target_hold, source_hold);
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

const std::string kTaken = Refused(dos::kAccessDenied, dos::kSharingViolation);

// Reads a file to its end the way the file service does, and keeps it held.
FileHold ReadThrough(DosView& view, const std::string& name) {
  FileHandle h = -1;
  EXPECT_TRUE(view.Open(name, FileAccess::kRead, &h).ok()) << name;
  FileHold hold = kNoHold;
  EXPECT_TRUE(view.Hold(h, &hold).ok()) << name;
  std::uint8_t buffer[512];
  std::size_t got = 0;
  do {
    EXPECT_TRUE(view.Read(h, buffer, sizeof buffer, &got).ok());
  } while (got > 0);
  view.Close(h);
  return hold;
}

// Makes okfile.tmp the way the file service does: made anew, held,
// written (unless there is nothing to write: a list whose every line was
// dropped), closed.
FileHold MakeTempThrough(DosView& view, const std::string& bytes) {
  FileHandle h = -1;
  EXPECT_TRUE(view.Create(kTemp, &h).ok());
  FileHold hold = kNoHold;
  EXPECT_TRUE(view.Hold(h, &hold).ok());
  if (!bytes.empty()) {
    std::size_t put = 0;
    EXPECT_TRUE(
        view.Write(h, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &put).ok());
    EXPECT_EQ(put, bytes.size());
  }
  view.Close(h);
  return hold;
}

// One run's replacement over a fresh in-memory host: D: is /d, the working
// directory /lists.
struct Scene {
  explicit Scene(const std::string& list_host = "/lists/okfile.txt", std::uint32_t mode = 0644,
                 const std::string& list_name = kList)
      : dos({{'D', "/d"}}, "/lists"), name(list_name), host(list_host) {
    dos.fs.AddFile(list_host, kOld, mode);
  }

  // Reads the list and writes okfile.tmp, both held.
  void Prepare(const std::string& bytes = kNew) {
    list = ReadThrough(*dos.view, name);
    temp = MakeTempThrough(*dos.view, bytes);
  }

  std::string Replace(const std::string& target = {}) {
    return Ended(*dos.view, target.empty() ? name : target, list, temp);
  }

  std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    EXPECT_EQ(dos.fs.ListNames(directory, &names), 0) << directory;
    std::sort(names.begin(), names.end());
    return names;
  }

  HostStat Lstat(const std::string& path) {
    HostStat st;
    EXPECT_EQ(dos.fs.Lstat(path, &st), 0) << path;
    return st;
  }

  // Index of the first logged call of `op` on `path` (any path when
  // empty); npos when there is none.
  std::size_t FirstCall(Op op, const std::string& path = {}) const {
    const auto& calls = dos.log.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == op && (path.empty() || calls[i].path == path)) return i;
    }
    return std::string::npos;
  }

  bool AnyStaging(const std::string& directory) {
    for (const std::string& n : Names(directory)) {
      if (n.starts_with(kStagingPrefix)) return true;
    }
    return false;
  }

  MemoryDos dos;
  std::string name;
  std::string host;
  FileHold list = kNoHold;
  FileHold temp = kNoHold;
};

TEST(ListReplace, OneRenameOverTheListAfterOkfileIsDurable) {
  Scene s("/lists/okfile.txt", 0640);
  s.Prepare();
  const std::uint64_t old_inode = s.Lstat("/lists/okfile.txt").inode;
  s.dos.log.ClearCalls();
  // Whether another process could take a lock on the list, before each
  // call of the replacement.
  std::vector<std::optional<HostLock>> locked;
  s.dos.faults.BeforeEveryCall([&](Op) { locked.push_back(s.dos.fs.LockOn("/lists/okfile.txt")); });
  ASSERT_EQ(s.Replace(), "ok");
  s.dos.faults.BeforeEveryCall(nullptr);
  const std::vector<HostCall> calls = s.dos.log.calls();

  EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kNew);
  EXPECT_EQ(s.Names("/lists"), std::vector<std::string>{"okfile.txt"});
  EXPECT_EQ(s.Lstat("/lists/okfile.txt").permissions, 0640u) << "the list's permission bits";
  EXPECT_EQ(s.dos.log.CountCalls(Op::kUnlink), 0u) << "the list is never deleted";
  EXPECT_EQ(s.dos.log.CountCalls(Op::kTruncate), 0u) << "the list is never cut";
  EXPECT_EQ(s.dos.log.CountCalls(Op::kWrite), 0u) << "nothing is written in place";
  EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u);
  EXPECT_EQ(DosViewPeer::HeldCount(*s.dos.view), 0u);

  // okfile.tmp's data was made durable when it was closed; the rename
  // comes after the list was looked at, and its directory is made durable
  // after it.
  const std::size_t list_touched = s.FirstCall(Op::kRealPath, "/lists/okfile.txt");
  const std::size_t rename = s.FirstCall(Op::kRename, "/lists/okfile.tmp");
  ASSERT_NE(rename, std::string::npos);
  EXPECT_LT(list_touched, rename);
  EXPECT_GT(s.FirstCall(Op::kSyncDirectory, "/lists"), rename);

  // The list held a lock before every call up to the rename, and an
  // exclusive one at the rename itself.
  ASSERT_EQ(locked.size(), calls.size());
  for (std::size_t i = 0; i <= rename; ++i) {
    EXPECT_TRUE(locked[i].has_value()) << "no lock on the list before call " << i;
  }
  EXPECT_EQ(locked[rename], HostLock::kExclusive);
  // The list that was read is gone with its last descriptor.
  EXPECT_NE(s.Lstat("/lists/okfile.txt").inode, old_inode);
}

// A cost contract: from okfile.tmp's making to the list's replacement,
// okfile.tmp and each directory whose entries change are synced once each,
// and okfile.tmp's bytes are durable before the rename: at its close when
// something was written, else by the replacement itself (a sync that fails
// there leaves the list as it was).
TEST(ListReplaceCostContract, EachFileAndDirectorySyncedOnce) {
  struct Case {
    const char* name;
    std::string list_host;
    std::string list_name;
    std::string bytes;   // okfile.tmp's
    std::vector<std::string> directories;   // synced once each, after the rename
  } const cases[] = {
      {"list beside okfile.tmp", "/lists/okfile.txt", kList, kNew, {"/lists"}},
      {"list on another drive of the same file system", "/d/okfile.txt", "D:\\OKFILE.TXT", kNew, {"/d", "/lists"}},
      {"nothing written to okfile.tmp", "/lists/okfile.txt", kList, "", {"/lists"}},
  };
  for (const Case& c : cases) {
    Scene s(c.list_host, 0644, c.list_name);
    s.dos.log.ClearCalls();
    s.Prepare(c.bytes);
    ASSERT_EQ(s.Replace(), "ok") << c.name;
    EXPECT_EQ(s.dos.fs.Contents(c.list_host), c.bytes) << c.name;
    const std::vector<HostCall>& calls = s.dos.log.calls();
    const std::size_t rename = s.FirstCall(Op::kRename, "/lists/okfile.tmp");
    ASSERT_NE(rename, std::string::npos) << c.name;
    std::vector<std::size_t> fsyncs;
    std::map<std::string, int> directories;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == Op::kFsync) fsyncs.push_back(i);
      if (calls[i].op == Op::kSyncDirectory) {
        ++directories[calls[i].path];
        EXPECT_GT(i, rename) << c.name << ": " << calls[i].path << " synced before the rename";
      }
    }
    ASSERT_EQ(fsyncs.size(), 1u) << c.name;
    EXPECT_LT(fsyncs[0], rename) << c.name;
    // Written bytes are durable at the close, before the list is looked at.
    if (!c.bytes.empty()) {
      EXPECT_LT(fsyncs[0], s.FirstCall(Op::kRealPath, c.list_host)) << c.name;
    }
    std::map<std::string, int> once;
    for (const std::string& d : c.directories) once[d] = 1;
    EXPECT_EQ(directories, once) << c.name;
  }
  // The replacement's own sync of an okfile.tmp nothing was written to
  // fails: the list is as it was.
  Scene s;
  s.Prepare("");
  s.dos.faults.Inject(Fault(Op::kFsync, EIO));
  EXPECT_EQ(s.Replace(), Device(DeviceFailure::kGeneral));
  EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kOld);
  EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.tmp"), "");
  EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u);
}

TEST(ListReplace, ListsInOtherPlaces) {
  struct Case {
    const char* name;
    std::string list_host;    // the list's host name
    std::string target;       // its DOS name
  } const cases[] = {
      {"in the working directory", "/lists/okfile.txt", "C:\\lists\\OKFILE.TXT"},
      {"another directory of the drive", "/fd/lists/OkFile.Txt", "C:\\FD\\LISTS\\OKFILE.TXT"},
      {"another drive", "/d/okfile.txt", "D:\\OKFILE.TXT"},
  };
  for (const Case& c : cases) {
    Scene s(c.list_host, 0644, c.target);
    s.Prepare();
    EXPECT_EQ(s.Replace(), "ok") << c.name;
    EXPECT_EQ(s.dos.fs.Contents(c.list_host), kNew) << c.name;
    EXPECT_FALSE(s.dos.fs.Exists("/lists/okfile.tmp")) << c.name;
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

TEST(ListReplace, SymbolicLinkToTheListStaysALink) {
  Scene s("/d/real/okfile.txt", 0600, kList);
  s.dos.fs.AddSymlink("/lists/okfile.txt", "/d/real/okfile.txt");
  s.Prepare();
  ASSERT_EQ(s.Replace(), "ok");
  EXPECT_EQ(s.Lstat("/lists/okfile.txt").type, HostFileType::kSymlink);
  EXPECT_EQ(s.dos.fs.Contents("/d/real/okfile.txt"), kNew);
  EXPECT_EQ(s.Lstat("/d/real/okfile.txt").permissions, 0600u);
  EXPECT_EQ(s.Names("/d/real"), std::vector<std::string>{"okfile.txt"});
  EXPECT_FALSE(s.dos.fs.Exists("/lists/okfile.tmp"));
}

// The new list has the old one's owner and group, or the list is not
// replaced: given to the user who ran the program (or to that user's
// group), it would no longer be the list that was there.
TEST(ListReplace, OwnerKeptOrTheListIsNotReplaced) {
  const std::string kOk = "ok";
  struct Case {
    const char* name;
    bool privileged;
    std::uint32_t owner;
    std::uint32_t group;
    std::optional<Fault> fault;
    std::string ended;
  } const cases[] = {
      {"another owner and group, as the superuser", true, 4343, 4242, std::nullopt, kOk},
      {"the user's own list and group", false, MemoryHostFs::kUserId, MemoryHostFs::kGroupId,
       std::nullopt, kOk},
      // The memory user may give a file only to a group it is in.
      {"the user's list in another group", false, MemoryHostFs::kUserId, 4242, std::nullopt,
       Refused(dos::kAccessDenied)},
      {"another user's list the user may write", false, 4343, MemoryHostFs::kGroupId, std::nullopt,
       Refused(dos::kAccessDenied)},
      {"the owner refused by the host, as the superuser", true, 4343, 4242,
       Fault(Op::kSetFileOwner, EPERM), Refused(dos::kAccessDenied)},
      {"an I/O error on the owner, as the superuser", true, 4343, 4242,
       Fault(Op::kSetFileOwner, EIO), Refused(dos::kAccessDenied)},
      {"a stale handle on the owner, as the superuser", true, 4343, 4242,
       Fault(Op::kSetFileOwner, host_errno::kStale), Refused(dos::kAccessDenied)},
      {"a read-only disk on the owner, as the superuser", true, 4343, 4242,
       Fault(Op::kSetFileOwner, EROFS), Refused(dos::kAccessDenied)},
  };
  for (const bool copy : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(copy ? "copy: " : "rename: ") + c.name;
      Scene s("/lists/okfile.txt", 0664);
      s.dos.fs.SetPrivileged(c.privileged);
      s.dos.fs.SetOwner("/lists/okfile.txt", c.owner, c.group);
      s.Prepare();
      const HostStat before = s.Lstat("/lists/okfile.txt");
      s.dos.log.ClearCalls();
      if (copy) s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
      if (c.fault) s.dos.faults.Inject(*c.fault);
      ASSERT_EQ(s.Replace(), c.ended) << what;
      const HostStat st = s.Lstat("/lists/okfile.txt");
      EXPECT_EQ(st.permissions, 0664u) << what;
      EXPECT_EQ(st.owner, c.owner) << what;
      EXPECT_EQ(st.group, c.group) << what;
      if (c.ended == kOk) {
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kNew) << what;
      } else {
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kOld) << what;
        EXPECT_EQ(st.inode, before.inode) << what;
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.tmp"), kNew) << what;
        // The new copy's permissions were never set: it was not to be the list.
        EXPECT_EQ(s.dos.log.CountCalls(Op::kSetFileMode), 0u) << what;
      }
      EXPECT_FALSE(s.AnyStaging("/lists")) << what;
      EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << what;
    }
  }
}

// The new list has the old one's extended attributes and no others, on
// both paths: an ACL, user attributes, and the security and trusted ones
// where the process may set them. okfile.tmp's own ACL, inherited from
// the working directory's default, does not survive.
TEST(ListReplace, ExtendedAttributesAndAclsAreKept) {
  const Attributes list_attributes = {
      {"system.posix_acl_access", std::string("\x02\0\0\0acl of the list", 19)},
      {"user.origin", "sysop"},
      {"security.label", "list_t"},
      {"trusted.note", "kept by root"},
  };
  struct Case {
    const char* name;
    bool copy;
    bool privileged;
    Attributes kept;
  } const cases[] = {
      {"rename, as a user", false, false,
       {{"system.posix_acl_access", list_attributes.at("system.posix_acl_access")},
        {"user.origin", "sysop"}}},
      {"copy, as a user", true, false,
       {{"system.posix_acl_access", list_attributes.at("system.posix_acl_access")},
        {"user.origin", "sysop"}}},
      {"rename, as the superuser", false, true, list_attributes},
      {"copy, as the superuser", true, true, list_attributes},
  };
  for (const Case& c : cases) {
    Scene s("/d/okfile.txt", 0640, "D:\\OKFILE.TXT");
    s.dos.fs.SetPrivileged(c.privileged);
    for (const auto& [name, value] : list_attributes) s.dos.fs.AddAttribute("/d/okfile.txt", name, value);
    s.dos.fs.AddAttribute("/lists", "system.posix_acl_default", "inherited acl");
    s.Prepare();
    ASSERT_EQ(s.dos.fs.Attributes("/lists/okfile.tmp").count("system.posix_acl_access"), 1u) << c.name;
    if (c.copy) s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
    ASSERT_EQ(s.Replace(), "ok") << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/d/okfile.txt"), kNew) << c.name;
    EXPECT_EQ(s.dos.fs.Attributes("/d/okfile.txt"), c.kept) << c.name;
    EXPECT_EQ(s.Lstat("/d/okfile.txt").permissions, 0640u) << c.name;
    EXPECT_EQ(s.Names("/d"), std::vector<std::string>{"okfile.txt"}) << c.name;
  }
  // A list without an ACL gets none from okfile.tmp's directory.
  Scene s;
  s.dos.fs.AddAttribute("/lists", "system.posix_acl_default", "inherited acl");
  s.Prepare();
  ASSERT_EQ(s.Replace(), "ok");
  EXPECT_EQ(s.dos.fs.Attributes("/lists/okfile.txt"), Attributes{});
}

// Attributes that cannot be given to the new list stop the run before the
// list is touched; only the security ones may stay behind.
TEST(ListReplace, AttributesThatCannotBeKeptStopTheRun) {
  const std::string kRefused = Refused(dos::kAccessDenied);
  struct Case {
    const char* name;
    Fault fault;
    std::string ended;
  } const cases[] = {
      // Whatever the host answers, the hardware's errors included: a
      // refusal (error 75), never a device failure or a full disk.
      {"the list's names cannot be listed", Fault(Op::kListAttributes, EIO), kRefused},
      {"okfile.tmp's names cannot be listed", Fault(Op::kListAttributes, ENOMEM, 2), kRefused},
      {"an attribute cannot be read", Fault(Op::kGetAttribute, EACCES, 1, "user.origin"), kRefused},
      {"an I/O error reading an attribute", Fault(Op::kGetAttribute, EIO, 1, "user.origin"), kRefused},
      {"no room for a user attribute", Fault(Op::kSetAttribute, ENOSPC, 1, "user.origin"), kRefused},
      {"no quota for a user attribute", Fault(Op::kSetAttribute, host_errno::kQuota, 1, "user.origin"), kRefused},
      {"an I/O error on a user attribute", Fault(Op::kSetAttribute, EIO, 1, "user.origin"), kRefused},
      {"a stale handle on a user attribute", Fault(Op::kSetAttribute, host_errno::kStale, 1, "user.origin"),
       kRefused},
      {"a user attribute not taken", Fault(Op::kSetAttribute, ENOTSUP, 1, "user.origin"), kRefused},
      {"the user may not set a user attribute", Fault(Op::kSetAttribute, EPERM, 1, "user.origin"),
       kRefused},
      {"the inherited ACL cannot be removed",
       Fault(Op::kRemoveAttribute, EPERM, 1, "system.posix_acl_access"), kRefused},
      {"an I/O error removing the inherited ACL",
       Fault(Op::kRemoveAttribute, EIO, 1, "system.posix_acl_access"), kRefused},
      {"the permission bits cannot be set", Fault(Op::kSetFileMode, EPERM), kRefused},
      {"an I/O error on the permission bits", Fault(Op::kSetFileMode, EIO), kRefused},
      // Security labels belong to the host's modules; an attribute gone
      // since it was listed is one the new list need not have either.
      {"a security label the user may not set", Fault(Op::kSetAttribute, EPERM, 1, "security.label"),
       "ok"},
      {"a security label the host takes no such name for",
       Fault(Op::kSetAttribute, ENOTSUP, 1, "security.label"), "ok"},
      {"an attribute removed since it was listed", Fault(Op::kGetAttribute, ENODATA, 1, "user.origin"),
       "ok"},
      {"the inherited ACL gone before its removal",
       Fault(Op::kRemoveAttribute, ENODATA, 1, "system.posix_acl_access"), "ok"},
  };
  for (const bool copy : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(copy ? "copy: " : "rename: ") + c.name;
      Scene s;
      s.dos.fs.SetPrivileged(true);   // so that security.* can be copied at all
      s.dos.fs.AddAttribute("/lists/okfile.txt", "user.origin", "sysop");
      s.dos.fs.AddAttribute("/lists/okfile.txt", "security.label", "list_t");
      // The list has no ACL; okfile.tmp inherits one, to be removed.
      s.dos.fs.AddAttribute("/lists", "system.posix_acl_default", "inherited acl");
      s.Prepare();
      if (copy) s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
      s.dos.faults.Inject(c.fault);
      EXPECT_EQ(s.Replace(), c.ended) << what;
      if (c.ended == "ok") {
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kNew) << what;
      } else {
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kOld) << what;
        EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.tmp"), kNew) << what;
      }
      EXPECT_FALSE(s.AnyStaging("/lists")) << what;
      EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << what;
    }
  }
}

// Whatever happened to the list or okfile.tmp since they were held, and
// whatever goes wrong before the rename: the list exactly as it was (or as
// the other process left it), okfile.tmp holding the cleaned list, no
// staging file, no descriptor left open but the other process's.
TEST(ListReplace, RefusalsLeaveTheListAsItWas) {
  using Arrange = std::function<void(MemoryDos&)>;
  const Arrange nothing = [](MemoryDos&) {};
  const Arrange read_only = [](MemoryDos& d) { d.fs.SetPermissions("/lists/okfile.txt", 0444); };
  const Arrange no_write_bit = [](MemoryDos& d) { d.fs.SetPermissions("/lists/okfile.txt", 0555); };
  const Arrange second_name = [](MemoryDos& d) { d.fs.AddHardLink("/lists/okfile.txt", "/d/other"); };
  struct Case {
    const char* name;
    Arrange arrange;   // after both files are held
    std::string ended;
    std::optional<std::string> list = kOld;   // nullopt: no list
    std::uint32_t list_mode = 0644;
    bool temp_kept = true;   // okfile.tmp still holds the cleaned list
    bool privileged = false;
    Arrange before = nullptr;   // before the list is read
  } const cases[] = {
      // What the list is.
      {"read-only list", nothing, Refused(dos::kAccessDenied), kOld, 0444, true, false, read_only},
      {"read-only list, as the superuser", nothing, Refused(dos::kAccessDenied), kOld, 0444, true,
       true, read_only},
      {"no write bit for anyone, as the superuser", nothing, Refused(dos::kAccessDenied), kOld, 0555,
       true, true, no_write_bit},
      {"a list with a second name", nothing, Refused(dos::kAccessDenied), kOld, 0644, true, false,
       second_name},
      {"a list with a second name, as the superuser", nothing, Refused(dos::kAccessDenied), kOld,
       0644, true, true, second_name},
      {"a list given a second name since", second_name, kTaken},
      // Another process got to the list since it was read.
      {"list edited: a line added",
       [](MemoryDos& d) { d.fs.AddFile("/lists/okfile.txt", kOld + "C:\\NEW\\\r\n"); }, kTaken,
       kOld + "C:\\NEW\\\r\n"},
      {"list edited in place, same size",
       [](MemoryDos& d) { d.fs.AddFile("/lists/okfile.txt", "C:\\OLD\\\r\nC:\\GNU\\\r\n"); },
       kTaken, "C:\\OLD\\\r\nC:\\GNU\\\r\n"},
      {"list cut short", [](MemoryDos& d) { d.fs.AddFile("/lists/okfile.txt", "C:\\OL"); }, kTaken,
       "C:\\OL"},
      {"list replaced by another (mv new OKFILE.TXT)",
       [](MemoryDos& d) {
         d.fs.AddFile("/lists/new", "C:\\NEWER\\\r\n");
         ASSERT_EQ(d.fs.Rename("/lists/new", "/lists/okfile.txt"), 0);
       },
       kTaken, "C:\\NEWER\\\r\n"},
      {"list removed", [](MemoryDos& d) { d.fs.Remove("/lists/okfile.txt"); }, kTaken, std::nullopt},
      {"list's mode changed", [](MemoryDos& d) { d.fs.SetPermissions("/lists/okfile.txt", 0640); },
       kTaken, kOld, 0640},
      {"another process holds the list",
       [](MemoryDos& d) {
         int fd = -1;
         d.fs.Open("/lists/okfile.txt", host_open::kRead, &fd);
         d.fs.Lock(fd, HostLock::kShared);
       },
       kTaken},
      // Another process got to okfile.tmp.
      {"okfile.tmp swapped for a link",
       [](MemoryDos& d) {
         d.fs.AddFile("/lists/elsewhere", kNew);
         d.fs.Remove("/lists/okfile.tmp");
         d.fs.AddSymlink("/lists/okfile.tmp", "/lists/elsewhere");
       },
       kTaken, kOld, 0644, false},
      {"okfile.tmp given a second name",
       [](MemoryDos& d) { d.fs.AddHardLink("/lists/okfile.tmp", "/lists/second"); }, kTaken},
      {"okfile.tmp swapped for another file",
       [](MemoryDos& d) {
         d.fs.Remove("/lists/okfile.tmp");
         d.fs.AddFile("/lists/okfile.tmp", kNew);
       },
       kTaken},
      {"okfile.tmp gone", [](MemoryDos& d) { d.fs.Remove("/lists/okfile.tmp"); }, kTaken, kOld,
       0644, false},
      // The host refuses a step.
      {"write-protected disk under the list",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kOpen, EROFS, 1, "/lists/okfile.txt")); },
       Device(DeviceFailure::kWriteProtected)},
      {"the list cannot be opened for writing",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kOpen, ETXTBSY, 1, "/lists/okfile.txt")); },
       Refused(dos::kAccessDenied)},
      {"the list's exclusive lock refused",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kLock, EWOULDBLOCK, 2)); }, kTaken},
      {"the directory refuses the rename",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kRename, EACCES)); }, Refused(dos::kAccessDenied)},
      {"no room for the new name",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kRename, ENOSPC)); },
       Refused(dos::kAccessDenied, dos::kCannotMake)},
      {"an answer the table does not know",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kRename, ENOTEMPTY)); },
       Refused(dos::kGeneralFailure)},
      {"the permission bits cannot be set",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kSetFileMode, EPERM)); },
       Refused(dos::kAccessDenied)},
  };
  for (const Case& c : cases) {
    Scene s;
    s.dos.fs.SetPrivileged(c.privileged);
    if (c.before) c.before(s.dos);
    s.Prepare();
    const std::size_t open_before = s.dos.fs.OpenDescriptors();
    c.arrange(s.dos);
    const std::size_t held = s.dos.fs.OpenDescriptors() - open_before;
    EXPECT_EQ(s.Replace(), c.ended) << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), c.list) << c.name;
    if (c.list && s.dos.fs.Exists("/lists/okfile.txt")) {
      const HostStat st = s.Lstat("/lists/okfile.txt");
      EXPECT_EQ(st.type, HostFileType::kRegular) << c.name;
      EXPECT_EQ(st.permissions, c.list_mode) << c.name;
    }
    if (c.temp_kept) {
      EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.tmp"), kNew) << c.name;
    }
    EXPECT_FALSE(s.AnyStaging("/lists")) << c.name;
    // Only what the other process opened is left; both holds are gone.
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), held) << c.name;
    EXPECT_EQ(DosViewPeer::HeldCount(*s.dos.view), 0u) << c.name;
  }
}

// Another process edits the list just before each call of the
// replacement in turn. One that takes a lock first (an editor that locks,
// another run) never gets it: the old list is locked from its reading to
// the rename, and the new one until the replacement ends. One that takes
// no lock is caught by every check up to the last one, made under the
// exclusive lock; after it, its edit cannot be told from one made before
// the list was read.
// Over a POSIX host the list stays locked across the rename; over one
// that cannot rename over a file it holds open (Windows) the lock goes just
// before the rename, and the list is looked at by name once more in that
// window: only an edit that comes after that last look, before the rename
// itself, can be lost there.
TEST(ListReplace, AnEditAtAnyMomentIsNeverLost) {
  const std::string added = "C:\\ADDED\\\r\n";
  const std::string edited = kOld + added;
  for (const bool released : {false, true}) {
    const std::string host = released ? "released before the rename: " : "held across the rename: ";
    // The calls of a clean replacement.
    std::vector<HostCall> calls;
    {
      Scene s;
      s.dos.fs.RefuseRenameOverOpen(released);
      s.Prepare();
      s.dos.log.ClearCalls();
      ASSERT_EQ(s.Replace(), "ok") << host;
      calls = s.dos.log.calls();
    }
    // The last look at the list before the rename: the Fstat under the
    // exclusive lock, or the look by name in the window.
    std::size_t last_check = 0;
    std::size_t rename = 0;
    for (std::size_t i = 0; i < calls.size() && calls[i].op != Op::kRename; ++i) {
      if (calls[i].op == Op::kFstat || (calls[i].op == Op::kLstat && calls[i].path == "/lists/okfile.txt")) {
        last_check = i;
      }
      rename = i + 1;
    }
    ASSERT_GT(last_check, 0u) << host;
    ASSERT_EQ(calls[rename].op, Op::kRename) << host;
    EXPECT_EQ(calls[last_check].op, released ? Op::kLstat : Op::kFstat) << host;
    std::map<Op, int> seen;
    int refused = 0;
    int granted = 0;
    for (std::size_t n = 0; n < calls.size(); ++n) {
      const Op op = calls[n].op;
      const int nth = ++seen[op];
      for (const bool locking : {true, false}) {
        const std::string what = host + (locking ? "a locking" : "a lock-ignoring") +
                                 " edit before call " + std::to_string(n + 1);
        Scene s;
        s.dos.fs.RefuseRenameOverOpen(released);
        s.Prepare();
        bool wrote = false;
        s.dos.faults.Before(op, nth, [&] {
          int fd = -1;
          ASSERT_EQ(s.dos.fs.Open("/lists/okfile.txt", host_open::kRead | host_open::kWrite, &fd), 0);
          if (!locking || s.dos.fs.Lock(fd, HostLock::kExclusive) == 0) {
            std::size_t put = 0;
            std::int64_t end = 0;
            ASSERT_EQ(s.dos.fs.Seek(fd, 0, HostSeek::kEnd, &end), 0);
            ASSERT_EQ(s.dos.fs.Write(fd, added.data(), added.size(), &put), 0);
            wrote = true;
          }
          s.dos.fs.Close(fd);
        });
        const std::string ended = s.Replace();
        const std::optional<std::string> list = s.dos.fs.Contents("/lists/okfile.txt");
        if (ended == "ok") {
          // Replaced, and an edit came after the rename, into the new list,
          // or in the window after the last look.
          EXPECT_TRUE(list == kNew || list == kNew + added) << what << ": the list holds " << *list;
        } else {
          // Not replaced: the list as the editor left it.
          EXPECT_EQ(ended, kTaken) << what;
          EXPECT_EQ(list, wrote ? edited : kOld) << what;
        }
        if (locking) {
          (wrote ? granted : refused) += 1;
          if (wrote && n <= rename) {
            // Only in the window between the release and the rename.
            EXPECT_TRUE(released) << what << ": a locking editor got its lock during the replacement";
            EXPECT_EQ(ended == "ok", n > last_check) << what << ": ended " << ended;
          } else if (wrote) {
            // A locked edit of the old list keeps the old list in place.
            EXPECT_EQ(ended == "ok", list == kNew + added) << what << ": ended " << ended;
          }
        }
        if (n <= last_check && wrote) { EXPECT_EQ(ended, kTaken) << what; }
        EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << what;
      }
    }
    EXPECT_GT(refused, 0) << host;
    // The window is the two calls from the release: the look and the rename.
    if (released) { EXPECT_EQ(granted, 2) << host; }
  }
}

// A host that cannot rename over a file it holds open: the list's own
// descriptor goes at the last moment, with and without a backup, and the
// list is locked by the run before every call up to that close.
TEST(ListReplace, ReleasedJustBeforeTheRenameWhereTheHostNeedsIt) {
  {
    // The double refuses as Windows does.
    MemoryHostFs fs;
    fs.RefuseRenameOverOpen(true);
    fs.AddFile("/a", "a");
    fs.AddFile("/b", "b");
    int fd = -1;
    ASSERT_EQ(fs.Open("/b", host_open::kRead, &fd), 0);
    EXPECT_EQ(fs.Rename("/a", "/b"), EACCES);
    ASSERT_EQ(fs.Close(fd), 0);
    EXPECT_EQ(fs.Rename("/a", "/b"), 0);
  }
  for (const bool backup : {false, true}) {
    const std::string what = backup ? "with a backup" : "without a backup";
    Scene s;
    s.dos.fs.RefuseRenameOverOpen(true);
    s.Prepare();
    s.dos.log.ClearCalls();
    std::vector<std::optional<HostLock>> locked;
    s.dos.faults.BeforeEveryCall([&](Op) { locked.push_back(s.dos.fs.LockOn("/lists/okfile.txt")); });
    const DosStatus st = s.dos.view->Replace(kList, kTemp, backup ? "C:\\lists\\OKFILE.BAK" : "", s.list, s.temp);
    s.dos.faults.BeforeEveryCall(nullptr);
    ASSERT_TRUE(st.ok()) << what << ": " << int(st.code);
    EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kNew) << what;
    if (backup) { EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.bak"), kOld) << what; }
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << what;
    const std::vector<HostCall> calls = s.dos.log.calls();
    const std::size_t rename = s.FirstCall(Op::kRename, "/lists/okfile.tmp");
    ASSERT_NE(rename, std::string::npos) << what;
    // The window: the close of the list's last descriptor, one look, the rename.
    ASSERT_GE(rename, 2u);
    EXPECT_EQ(calls[rename - 2].op, Op::kClose) << what;
    EXPECT_EQ(calls[rename - 1].op, Op::kLstat) << what;
    EXPECT_EQ(calls[rename - 1].path, "/lists/okfile.txt") << what;
    ASSERT_EQ(locked.size(), calls.size());
    for (std::size_t i = 0; i + 1 < rename; ++i) {
      EXPECT_TRUE(locked[i].has_value()) << what << ": no lock on the list before call " << i;
    }
    EXPECT_EQ(locked[rename - 2], HostLock::kExclusive) << what;
    EXPECT_FALSE(locked[rename].has_value()) << what;
  }
}

TEST(ListReplace, NamesThatLeadElsewhere) {
  struct Case {
    const char* name;
    std::string target;
    std::string source;
    std::string ended;
  } const cases[] = {
      {"a list name that leads nowhere now", "C:\\lists\\MISSING.TXT", kTemp, kTaken},
      {"a directory that is not there", "C:\\NODIR\\OKFILE.TXT", kTemp, kTaken},
      {"a source name that leads nowhere", kList, "C:\\lists\\NOTEMP.TMP", kTaken},
      {"another existing file than the one read", "D:\\OTHER", kTemp, kTaken},
  };
  for (const Case& c : cases) {
    Scene s;
    s.dos.fs.AddFile("/d/other", "other\r\n");
    s.Prepare();
    EXPECT_EQ(Ended(*s.dos.view, c.target, s.list, s.temp, c.source), c.ended) << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kOld) << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/d/other"), "other\r\n") << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.tmp"), kNew) << c.name;
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

TEST(ListReplace, OnlyHeldFilesAreReplaced) {
  Scene s;
  s.Prepare();
  struct Case {
    const char* name;
    FileHold target;
    FileHold source;
  } const cases[] = {
      {"no hold for the list", kNoHold, s.temp},
      {"no hold for okfile.tmp", s.list, kNoHold},
      {"one hold for both", s.temp, s.temp},
      {"a hold that never was", s.list, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ended(*s.dos.view, kList, c.target, c.source), Refused(dos::kInvalidHandle)) << c.name;
  }
  // Each refusal let go of what it was given.
  EXPECT_EQ(DosViewPeer::HeldCount(*s.dos.view), 0u);
  EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u);
  EXPECT_EQ(s.dos.fs.Contents("/lists/okfile.txt"), kOld);
}

// okfile.tmp on another file system than the list: the rename answers
// EXDEV, and a copy beside the list takes the list's place.
TEST(ListReplace, CopyBesideTheListFromAnotherFileSystem) {
  Scene s("/d/okfile.txt", 0604, "D:\\OKFILE.TXT");
  s.dos.fs.AddFile("/d/other", "x");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "C:\\AREA" + std::to_string(i) + "\\\r\n";
  s.Prepare(big);
  s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
  s.dos.log.ClearCalls();
  ASSERT_EQ(s.Replace(), "ok");
  EXPECT_EQ(s.dos.fs.Contents("/d/okfile.txt"), big);
  EXPECT_EQ(s.Lstat("/d/okfile.txt").permissions, 0604u);
  EXPECT_EQ(s.Names("/d"), (std::vector<std::string>{"okfile.txt", "other"}));
  EXPECT_FALSE(s.dos.fs.Exists("/lists/okfile.tmp"));
  EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u);

  // The staging file was made exclusively beside the list and durable
  // before it was renamed; okfile.tmp went only after the list was new.
  std::string staging;
  for (const auto& call : s.dos.log.calls()) {
    if (call.op == Op::kOpen && call.path.starts_with(std::string("/d/") + kStagingPrefix)) {
      staging = call.path;
    }
  }
  ASSERT_FALSE(staging.empty());
  const std::size_t created = s.FirstCall(Op::kOpen, staging);
  // No other user could open it before it took the list's permissions.
  EXPECT_TRUE(s.dos.log.calls()[created].size & host_open::kOwnerOnly);
  const std::size_t renamed = s.FirstCall(Op::kRename, staging);
  const std::size_t removed = s.FirstCall(Op::kUnlink, "/lists/okfile.tmp");
  ASSERT_NE(renamed, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  bool fsync_between = false;
  for (std::size_t i = created; i < renamed; ++i) fsync_between |= s.dos.log.calls()[i].op == Op::kFsync;
  EXPECT_TRUE(fsync_between);
  EXPECT_LT(renamed, removed);
  EXPECT_EQ(s.dos.log.CountCalls(Op::kUnlink), 1u);
}

TEST(ListReplace, FailedCopyLeavesNoStagingFile) {
  struct Case {
    const char* name;
    std::function<void(MemoryDos&)> arrange;
    std::string ended;
  } const cases[] = {
      {"disk full during the copy", [](MemoryDos& d) { d.fs.SetCapacity(d.fs.BytesStored() + 100); },
       Refused(dos::kDiskFull)},
      {"no room for the staging name",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kOpen, ENOSPC, 2)); },
       Refused(dos::kAccessDenied, dos::kCannotMake)},
      {"the list's directory takes no new file",
       [](MemoryDos& d) { d.fs.SetPermissions("/d", 0555); }, Refused(dos::kAccessDenied)},
      {"the copy cannot be made durable",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kFsync, EIO, 1)); }, Device(DeviceFailure::kGeneral)},
      {"okfile.tmp cannot be read", [](MemoryDos& d) { d.faults.Inject(Fault(Op::kRead, EIO)); },
       Device(DeviceFailure::kGeneral)},
      {"okfile.tmp swapped during the copy",
       [](MemoryDos& d) {
         d.faults.Before(Op::kFsync, 1, [&d] {
           d.fs.Remove("/lists/okfile.tmp");
           d.fs.AddFile("/lists/okfile.tmp", "planted\r\n");
         });
       },
       kTaken},
      // The rename of okfile.tmp is taken by the EXDEV fault, so this one
      // counts the staging file's rename as its first.
      {"the copy cannot be renamed",
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kRename, EACCES, 1)); }, Refused(dos::kAccessDenied)},
  };
  for (const Case& c : cases) {
    Scene s("/d/okfile.txt", 0644, "D:\\OKFILE.TXT");
    const std::string big(600, 'x');
    s.Prepare(big);
    s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
    c.arrange(s.dos);
    EXPECT_EQ(s.Replace(), c.ended) << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/d/okfile.txt"), kOld) << c.name;
    s.dos.fs.SetPermissions("/d", 0755);
    EXPECT_EQ(s.Names("/d"), std::vector<std::string>{"okfile.txt"}) << c.name;
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

// A failure after the rename cannot take the new list back: it is the one
// answer that says the list already holds the new lines.
TEST(ListReplace, FailureAfterTheRenameIsAWriteFault) {
  struct Case {
    const char* name;
    bool copy;
    std::function<void(MemoryDos&)> arrange;
  } const cases[] = {
      {"list's directory not durable", false,
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kSyncDirectory, EIO, 1)); }},
      {"okfile.tmp's directory not durable after the rename", false,
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kSyncDirectory, ENOSPC, 2)); }},
      {"list's directory not durable after a copy", true,
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kSyncDirectory, EIO, 1)); }},
      {"okfile.tmp cannot be removed after a copy", true,
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kUnlink, EACCES, 1, "/lists/okfile.tmp")); }},
      {"okfile.tmp's directory not durable after a copy", true,
       [](MemoryDos& d) { d.faults.Inject(Fault(Op::kSyncDirectory, EROFS, 2)); }},
      {"okfile.tmp swapped after a copy", true,
       [](MemoryDos& d) {
         d.faults.Before(Op::kSyncDirectory, 1, [&d] { d.fs.AddHardLink("/lists/okfile.tmp", "/lists/second"); });
       }},
  };
  for (const Case& c : cases) {
    Scene s("/d/okfile.txt", 0644, "D:\\OKFILE.TXT");
    s.Prepare();
    if (c.copy) s.dos.faults.Inject(Fault(Op::kRename, EXDEV, 1, "/lists/okfile.tmp"));
    c.arrange(s.dos);
    EXPECT_EQ(s.Replace(), Device(DeviceFailure::kWriteFault)) << c.name;
    EXPECT_EQ(s.dos.fs.Contents("/d/okfile.txt"), kNew) << c.name;
    EXPECT_EQ(s.dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace veskaro
