// What only the in-memory host does (a small disk, devices, stamps), and
// the decorators that fault and log the calls over it and over the real
// file system.
#include "platform/host_errno.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"

#include "platform/host/posix_host_fs.h"
#include "support/temp_dir.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace veskaro {
namespace {

using Op = HostOp;

// A fault names an operation, an error, which matching call it hits first, an optional path, and
// whether it goes on after that. With a path set, only calls on that path count: the second Stat
// of /a is the third call overall, so {kStat, EACCES, 2, "/a"} gives {0, 0, EACCES, 0, 0}.
TEST(MemoryHostFs, FaultsHitTheChosenCalls) {
  struct Case {
    const char* name;
    HostFault fault;
    std::vector<int> answers;   // of five Stat calls: /a, /b, /a, /b, /a
  } cases[] = {
      {"the next call", {Op::kStat, EIO}, {EIO, 0, 0, 0, 0}},
      {"the third call", {Op::kStat, EIO, 3}, {0, 0, EIO, 0, 0}},
      {"every call from the second", {Op::kStat, EIO, 2, "", true}, {0, EIO, EIO, EIO, EIO}},
      {"only one path", {Op::kStat, EACCES, 2, "/a"}, {0, 0, EACCES, 0, 0}},
      {"another operation", {Op::kLstat, EIO}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    // The log wraps the faults, which wrap the tree, so a call made through log can be faulted
    // before fs sees it. Files added directly on fs pass neither decorator.
    CallLoggingHostFs log{faults};
    fs.AddFile("/a", "");
    fs.AddFile("/b", "");
    faults.Inject(c.fault);
    std::vector<int> answers;
    HostStat st;
    for (const char* p : {"/a", "/b", "/a", "/b", "/a"}) answers.push_back(log.Stat(p, &st));
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

// The capacity covers the bytes of the whole tree: the 5 of /old leave 7 of the 12 for /new. The
// first write takes 4, the second fits only 3 of its 6, and the third none. A write that runs out
// of room stores what fits, reports that count in put and still returns the error given to
// SetCapacity.
TEST(MemoryHostFs, ASmallDiskTakesWhatFits) {
  MemoryHostFs fs;
  fs.AddFile("/old", "12345");
  fs.SetCapacity(12, host_errno::kQuota);
  int fd = -1;
  ASSERT_EQ(fs.Open("/new", host_open::kWrite | host_open::kCreateExclusive, &fd), 0);
  std::size_t put = 0;
  EXPECT_EQ(fs.Write(fd, "abcd", 4, &put), 0);
  EXPECT_EQ(fs.Write(fd, "efghij", 6, &put), host_errno::kQuota);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(fs.Write(fd, "k", 1, &put), host_errno::kQuota);
  EXPECT_EQ(put, 0u);
  // Cutting frees room again.
  ASSERT_EQ(fs.Truncate(fd, 2), 0);
  std::int64_t pos = 0;
  // Moves to the new end, offset 2, so that xyz lands directly after the ab that was kept.
  ASSERT_EQ(fs.Seek(fd, 0, HostSeek::kEnd, &pos), 0);
  EXPECT_EQ(fs.Write(fd, "xyz", 3, &put), 0);
  fs.Close(fd);
  EXPECT_EQ(fs.Contents("/new"), "abxyz");
  // 5 bytes of /old and 5 of /new, within the 12 allowed.
  EXPECT_EQ(fs.BytesStored(), 10u);
}

// The fault is set for the second write. Half of its 5 bytes, rounded down to 2, reaches the file
// before ENOSPC is returned. The next write succeeds and goes on after those 2, which gives abcd,
// ef and jk.
TEST(MemoryHostFs, AShortWriteWritesHalfThenFails) {
  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  HostFault fault(Op::kWrite, ENOSPC, 2);
  fault.short_write = true;
  faults.Inject(fault);
  int fd = -1;
  ASSERT_EQ(log.Open("/new", host_open::kWrite | host_open::kCreateExclusive, &fd), 0);
  std::size_t put = 0;
  EXPECT_EQ(log.Write(fd, "abcd", 4, &put), 0);
  EXPECT_EQ(put, 4u);
  EXPECT_EQ(log.Write(fd, "efghi", 5, &put), ENOSPC);
  EXPECT_EQ(put, 2u);
  EXPECT_EQ(log.Write(fd, "jk", 2, &put), 0);
  log.Close(fd);
  EXPECT_EQ(fs.Contents("/new"), "abcdefjk");
  // Index 2 is the second write: the open and the first write come before it.
  EXPECT_EQ(log.calls()[2].result, ENOSPC);
}

TEST(MemoryHostFs, LogsEveryCall) {
  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  fs.AddFile("/f", "abc");
  int fd = -1;
  ASSERT_EQ(log.Open("/f", host_open::kRead, &fd), 0);
  char b[8];
  std::size_t got = 0;
  log.Read(fd, b, sizeof b, &got);
  log.Close(fd);
  HostStat st;
  log.Stat("/missing", &st);
  ASSERT_EQ(log.calls().size(), 4u);
  EXPECT_EQ(log.calls()[0].op, Op::kOpen);
  EXPECT_EQ(log.calls()[0].path, "/f");
  EXPECT_EQ(log.calls()[1].op, Op::kRead);
  EXPECT_EQ(log.calls()[1].fd, fd);
  // The size logged is the one asked for, the whole buffer, though the file holds only 3 bytes.
  EXPECT_EQ(log.calls()[1].size, 8u);
  EXPECT_EQ(log.calls()[2].op, Op::kClose);
  EXPECT_EQ(log.calls()[3].result, ENOENT);
  EXPECT_EQ(log.CountCalls(Op::kRead), 1u);
  // Asked of the tree itself, to show that the close went through both decorators.
  EXPECT_EQ(fs.OpenDescriptors(), 0u);
}

TEST(MemoryHostFs, DevicesBehaveAsTheirKind) {
  MemoryHostFs fs;
  fs.AddDevice("/dev/zero", MemoryHostFs::Device::kZero);
  fs.AddDevice("/dev/full", MemoryHostFs::Device::kFull);
  fs.AddDevice("/dev/line", MemoryHostFs::Device::kData, "hi");
  int fd = -1;
  // Filled with ones, so that the zero found later in b[3] must come from the read.
  char b[4] = {1, 1, 1, 1};
  std::size_t n = 0;
  ASSERT_EQ(fs.Open("/dev/zero", host_open::kRead, &fd), 0);
  EXPECT_EQ(fs.Read(fd, b, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(b[3], 0);
  fs.Close(fd);
  // The full device can be opened for writing; it is the write that fails.
  ASSERT_EQ(fs.Open("/dev/full", host_open::kWrite, &fd), 0);
  EXPECT_EQ(fs.Write(fd, "x", 1, &n), ENOSPC);
  fs.Close(fd);
  ASSERT_EQ(fs.Open("/dev/line", host_open::kRead, &fd), 0);
  std::string got;
  while (fs.Read(fd, b, 4, &n) == 0 && n > 0) got.append(b, n);
  EXPECT_EQ(got, "hi");
  fs.Close(fd);
  // What is written to a data device is collected apart from the data it gives to readers, and is
  // read back with DeviceOutput.
  ASSERT_EQ(fs.Open("/dev/line", host_open::kWrite, &fd), 0);
  fs.Write(fd, "out", 3, &n);
  fs.Close(fd);
  EXPECT_EQ(fs.DeviceOutput("/dev/line"), "out");
}

TEST(MemoryHostFs, DirectoryStampsChangeWithTheirEntries) {
  MemoryHostFs fs;
  fs.AddDirectory("/d");
  HostStat before;
  HostStat after;
  ASSERT_EQ(fs.Stat("/d", &before), 0);
  fs.AddFile("/d/x", "");
  ASSERT_EQ(fs.Stat("/d", &after), 0);
  EXPECT_NE(before.mtime_ns, after.mtime_ns);
  // Takes the stamp after the add as the new base, so that the last check sees the change made by
  // the rename alone.
  before = after;
  ASSERT_EQ(fs.Rename("/d/x", "/d/y"), 0);
  ASSERT_EQ(fs.Stat("/d", &after), 0);
  EXPECT_NE(before.mtime_ns, after.mtime_ns);
}

// The decorators hold for any host: over the real file system a fault
// stops the call before the disk sees it, a short write leaves half on the
// disk, a faulted close still closes, and the log tells each answer.
TEST(HostFsDecorators, FaultAndLogTheRealFileSystem) {
  testing::TempDir dir;
  PosixHostFs posix;
  FaultInjectingHostFs faults{posix};
  CallLoggingHostFs log{faults};
  const std::string path = (dir.path() / "f").string();
  // Bound to this path and to one call, so the second open of the same path succeeds.
  faults.Inject(HostFault(Op::kOpen, EROFS, 1, path));
  int fd = -1;
  EXPECT_EQ(log.Open(path, host_open::kWrite | host_open::kCreateExclusive, &fd), EROFS);
  HostStat st;
  // Asks posix directly, past the faults and the log. ENOENT shows that the faulted open created
  // nothing.
  EXPECT_EQ(posix.Lstat(path, &st), ENOENT);
  ASSERT_EQ(log.Open(path, host_open::kWrite | host_open::kCreateExclusive, &fd), 0);
  HostFault short_write(Op::kWrite, ENOSPC);
  short_write.short_write = true;
  faults.Inject(short_write);
  // Both faults wait at once, each for the first call of its own operation.
  faults.Inject(HostFault(Op::kClose, EIO));
  std::size_t put = 0;
  EXPECT_EQ(log.Write(fd, "abcdef", 6, &put), ENOSPC);
  // Half of the 6 bytes; the size read from the disk below agrees.
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(log.Close(fd), EIO);
  // The descriptor went with the faulted close.
  EXPECT_EQ(posix.Close(fd), EBADF);
  ASSERT_EQ(posix.Stat(path, &st), 0);
  EXPECT_EQ(st.size, 3u);
  // The two opens, the write and the close. Calls made on posix itself are not in the log.
  ASSERT_EQ(log.calls().size(), 4u);
  EXPECT_EQ(log.calls()[0].result, EROFS);
  EXPECT_EQ(log.calls()[1].op, Op::kOpen);
  EXPECT_EQ(log.calls()[1].fd, fd);
  EXPECT_EQ(log.calls()[2].size, 6u);
  EXPECT_EQ(log.calls()[3].result, EIO);
}

// Staging names: the in-memory host's are the same for every tree, fresh
// at each call; the real host's differ between calls; both are
// kUniqueSuffixLength hexadecimal digits.
TEST(HostFsDecorators, UniqueSuffixesAreFreshAndTheTreesAreDeterministic) {
  MemoryHostFs a;
  MemoryHostFs b;
  PosixHostFs posix;
  const std::string first = a.UniqueSuffix();
  // The first suffix of each tree, so they are equal. The second one taken from a differs.
  EXPECT_EQ(first, b.UniqueSuffix());
  EXPECT_NE(first, a.UniqueSuffix());
  const std::string real = posix.UniqueSuffix();
  EXPECT_NE(real, posix.UniqueSuffix());
  for (const std::string& s : {first, real}) {
    EXPECT_EQ(s.size(), HostFs::kUniqueSuffixLength) << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  // The decorators pass it through.
  FaultInjectingHostFs faults{b};
  CallLoggingHostFs log{faults};
  EXPECT_EQ(log.UniqueSuffix(), "000000000002");   // b gave the first
  // Asking for a suffix leaves no entry in the log.
  EXPECT_TRUE(log.calls().empty());
}

}  // namespace
}  // namespace veskaro
