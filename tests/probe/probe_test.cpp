// DirExists over the DOS view of an in-memory host: what it answers for each
// kind of path and why it answers false, that the current drive and every
// drive's current directory are as before after every probe that returns,
// and that a host which cannot answer stops the run instead of answering.
#include "platform/host_errno.h"
#include "services/probe/probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/errno_table.h"

#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::Places;
using testing::PlacesOf;
using Op = HostOp;
using Why = DropReason;

constexpr int kDriveC = 2;
constexpr int kDriveD = 3;
constexpr int kDriveF = 5;

// Deeper than the 64 bytes a DOS current directory could hold, so that a
// probe that saved less could not find its way back.
const std::string kWorkDir =
    "/lists/a-directory-name-well-past-the-length-of-any-dos-path/and-one-more-below-it";

std::string Describe(const Places& places) {
  std::string text = "drive " + std::string(1, static_cast<char>('A' + places.drive)) + ";";
  for (int d = 0; d < 26; ++d) {
    if (places.directories[d]) {
      text += " " + std::string(1, static_cast<char>('A' + d)) + ":\\" + *places.directories[d];
    }
  }
  return text;
}

// C: is the host root, its current directory the deep working directory;
// D: has its current directory in "work", beside a "WORK" that a restore by
// a case-less name would pick instead; E: stands at its root; F: is mapped
// to a root that is gone; G: is declared absent; Q: is mapped, so that "1:"
// (which the byte rule would make Q:) shows it names no drive; R: has no
// mapping at all.
class DirExistsTest : public ::testing::Test {
 protected:
  DirExistsTest()
      : dos({{'D', "/d"}, {'E', "/e"}, {'F', "/f"}, {'G', ""}, {'Q', "/q"}}, kWorkDir),
        probe(*dos.view) {
    dos.fs.AddDirectory(kWorkDir + "/rel/deep");
    dos.fs.AddDirectory(kWorkDir + "/x");
    dos.fs.AddFile(kWorkDir + "/afile", "data");
    dos.fs.AddDirectory(kWorkDir + "/locked/inner");
    dos.fs.SetPermissions(kWorkDir + "/locked", 0600);
    dos.fs.AddSymlink(kWorkDir + "/loop", "loop");
    dos.fs.AddFile("/lists/file.txt", "data");
    dos.fs.AddDirectory("/q/lists");
    dos.fs.AddDirectory("/d/work");
    dos.fs.AddDirectory("/d/WORK");
    dos.fs.AddDirectory("/d/files/nodes");
    dos.fs.AddDirectory("/e/pub");
    dos.fs.Remove("/f");
    if (!dos.view->ChangeDirectory("D:\\work")) throw std::logic_error("no D:\\work");
  }

  // DirExists as the list filter calls it: the path and one zero byte.
  std::int16_t Probe(const std::string& path) {
    std::int16_t result = 1;   // neither answer, so that a result left unwritten shows
    probe.DirExists(path + '\0', &result);
    return result;
  }

  MemoryDos dos;
  veskaro::Probe probe;
};

TEST_F(DirExistsTest, AnswersAndLeavesDriveAndDirectoriesAsTheyWere) {
  struct Case {
    const char* name;
    std::string path;
    std::int16_t result;
    Why why = Why::kNone;
  };
  const Case cases[] = {
      {"backslash alone: the root of the current drive", "\\", -1},
      {"empty path", "", 0, Why::kEmptyPath},
      {"drive prefix alone, current drive", "C:", 0, Why::kEmptyPath},
      {"drive prefix alone, another drive", "D:", 0, Why::kEmptyPath},
      {"drive prefix alone, a letter without a drive", "R:", 0, Why::kEmptyPath},
      {"one-byte path is a relative name, not a drive", "X", -1},
      {"one-byte path naming nothing", "Q", 0, Why::kNoSuchDirectory},
      {"relative path", "REL", -1},
      {"relative path two deep", "REL\\DEEP", -1},
      {"relative path upwards", "..", -1},
      {"relative path that is missing", "REL\\NONE", 0, Why::kNoSuchDirectory},
      {"relative on another drive, from its current directory", "D:..\\FILES\\NODES", -1},
      {"absolute on the current drive", "\\LISTS", -1},
      {"absolute on another drive", "D:\\FILES\\NODES", -1},
      {"small drive letter", "d:\\FILES", -1},
      {"root of another drive with a slash", "E:/", -1},
      {"missing directory", "\\NOPE", 0, Why::kNoSuchDirectory},
      {"missing directory on the way", "\\NOPE\\LISTS", 0, Why::kNoSuchDirectory},
      {"above the root", "\\..", 0, Why::kNoSuchDirectory},
      {"an empty component", "REL\\\\DEEP", 0, Why::kNoSuchDirectory},
      {"path naming a file", "\\LISTS\\FILE.TXT", 0, Why::kNotADirectory},
      {"relative path naming a file", "AFILE", 0, Why::kNotADirectory},
      {"below a file", "AFILE\\X", 0, Why::kNotADirectory},
      {"a link to itself", "LOOP", 0, Why::kLoopOrTooLong},
      {"below a link to itself", "LOOP\\X", 0, Why::kLoopOrTooLong},
      {"a name too long for the host", std::string(300, 'N'), 0, Why::kLoopOrTooLong},
      {"directory without search permission: it exists", "LOCKED", -1},
      {"below it, a name its listing lacks", "LOCKED\\NONE", 0, Why::kNoSuchDirectory},
      {"a drive declared absent", "G:\\LISTS", 0, Why::kDriveAbsent},
      {"a drive declared absent, relative", "g:LISTS", 0, Why::kDriveAbsent},
      {"a mapped drive", "Q:\\LISTS", -1},
      {"a prefix byte that is no letter, though the rule makes it Q:", "1:\\LISTS", 0, Why::kNoDrive},
      {"prefix byte that gives drive -1", "@:\\LISTS", 0, Why::kNoDrive},
      {"prefix byte that gives a drive past Z", "[:\\LISTS", 0, Why::kNoDrive},
      {"a second prefix after the first", "C:D:\\FILES", 0, Why::kSecondPrefix},
      {"a second prefix on the current drive", "C:C:\\LISTS", 0, Why::kSecondPrefix},
  };
  const Places before = PlacesOf(*dos.view);
  ASSERT_EQ(before.drive, kDriveC);
  ASSERT_EQ(before.directories[kDriveD], "work");
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.path), c.result) << c.name << ": \"" << c.path << "\"";
    EXPECT_EQ(probe.LastDropReason(), c.why) << c.name << ": \"" << c.path << "\"";
    const Places after = PlacesOf(*dos.view);
    EXPECT_EQ(after, before) << c.name << ": \"" << c.path << "\"\n  before: " << Describe(before)
                             << "\n  after:  " << Describe(after);
  }
}

TEST_F(DirExistsTest, ProbesFromAnotherCurrentDriveComeBackToIt) {
  dos.view->SelectDrive(kDriveD);
  const Places before = PlacesOf(*dos.view);
  ASSERT_EQ(before.drive, kDriveD);
  struct Case {
    std::string path;
    std::int16_t result;
  };
  const Case cases[] = {
      {"\\FILES", -1}, {"..\\FILES\\NODES", -1}, {"C:\\LISTS", -1}, {"C:REL", -1},
      {"C:", 0},       {"Q:\\FILES", 0},         {"\\NOPE", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.path), c.result) << c.path;
    EXPECT_EQ(PlacesOf(*dos.view), before) << c.path << ": " << Describe(PlacesOf(*dos.view));
  }
}

// What a probe puts back is the probed drive's own directory, whole and in
// its own case: D:'s "work" (not the "WORK" beside it) after a probe of
// another drive, and C:'s directory past any DOS length after a relative
// probe that went below it.
TEST_F(DirExistsTest, TheProbedDrivesWholeDirectoryComesBack) {
  const Places before = PlacesOf(*dos.view);
  ASSERT_GT(before.directories[kDriveC].value().size(), 64u);
  for (const std::string path : {"D:\\FILES", "D:FILES", "REL\\DEEP", "C:REL"}) {
    Probe(path);
    const Places after = PlacesOf(*dos.view);
    EXPECT_EQ(after, before) << path << "\n  before: " << Describe(before)
                             << "\n  after:  " << Describe(after);
  }
}

// A probe the host cannot answer does not return: the steps after the
// failing change do not run, so the probed drive is still current (when it
// could be selected), and no directory moved.
TEST_F(DirExistsTest, WhatIsNotAPlainNotThereStopsAndLeavesTheProbedDriveCurrent) {
  struct Case {
    const char* name;
    int from;    // the current drive before
    std::string path;
    DeviceFailure failure;
    int drive;   // current after the failure
  } cases[] = {
      {"a mapped drive whose root is gone", kDriveC, "F:\\FILES", DeviceFailure::kNotReady, kDriveF},
      {"a letter without any mapping", kDriveC, "R:\\FILES", DeviceFailure::kNotReady, kDriveC},
      {"the same, small and relative", kDriveD, "r:files", DeviceFailure::kNotReady, kDriveD},
      {"below a directory without search permission", kDriveC, "LOCKED\\INNER",
       DeviceFailure::kAccessDenied, kDriveC},
      {"the same from another drive", kDriveD, "C:LOCKED\\INNER", DeviceFailure::kAccessDenied, kDriveC},
      {"the same, absolute", kDriveD,
       "C:\\LISTS\\A-DIRECTORY-NAME-WELL-PAST-THE-LENGTH-OF-ANY-DOS-PATH\\AND-ONE-MORE-BELOW-IT"
       "\\LOCKED\\INNER\\DEEPER",
       DeviceFailure::kAccessDenied, kDriveC},
  };
  for (const Case& c : cases) {
    dos.view->SelectDrive(c.from);
    const Places before = PlacesOf(*dos.view);
    std::int16_t result = 1;
    std::optional<DeviceFailure> failure;
    try {
      probe.DirExists(c.path + '\0', &result);
    } catch (const DeviceFailureRaised& raised) {
      failure = raised.failure;
    }
    ASSERT_TRUE(failure.has_value()) << c.name << ": no device failure; result " << result;
    EXPECT_EQ(*failure, c.failure) << c.name;
    EXPECT_EQ(result, 1) << c.name << ": a result was written for a probe that failed";
    Places expected = before;
    expected.drive = c.drive;
    const Places after = PlacesOf(*dos.view);
    EXPECT_EQ(after, expected) << c.name << ": " << Describe(after);
  }
}

// Every host call a probe makes, failing in every way the errno table
// knows and some it does not: the probe answers (false only when the host
// said plainly "not there") or stops with the failure the table gives for
// that errno; it never reads a failure as "not there". Each path is walked
// with the view's cache cold and warm, so that the fast paths are failed
// too.
TEST(DirExistsFaults, EveryHostCallFailingInEveryWay) {
  const std::vector<int> errors = {
      ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG,                         // not there
      EIO, host_errno::kNoMedium, host_errno::kMediumType, ENXIO, ENODEV, EROFS,            // the hardware's
      EMFILE, ENFILE, ENOMEM, EACCES, EPERM,                        // limits, refusals
      host_errno::kStale, ETIMEDOUT, EOVERFLOW, EBUSY, ENOSPC, EINTR, EAGAIN,   // no answer
      EPROTO, ENOTCONN, host_errno::kRemoteIo, 0x7FFF,                          // no row for them
  };
  // Paths of every shape: exact and caseless names, missing and found,
  // relative and on another drive, a file.
  const std::vector<std::string> paths = {
      "\\srv\\files\\nodes", "\\SRV\\FILES\\NODES", "\\SRV\\FILES\\GONE", "AREAS\\UTILS",
      "D:\\PUB",             "\\SRV\\FILES\\README",  "..\\FILES\\NODES",
  };
  auto arrange = [](MemoryDos& dos) {
    dos.fs.AddDirectory("/srv/files/nodes");
    dos.fs.AddDirectory("/srv/fd/areas/utils");
    dos.fs.AddFile("/srv/files/readme", "x");
    dos.fs.AddDirectory("/d/pub");
  };
  int walked = 0;
  for (const bool warm : {false, true}) {
    for (const std::string& path : paths) {
      // The calls of the probe without a fault, and its answer.
      std::vector<HostCall> calls;
      std::int16_t answer = 1;
      {
        MemoryDos dos({{'D', "/d"}}, "/srv/fd");
        arrange(dos);
        Probe probe(*dos.view);
        if (warm) probe.DirExists(path + '\0', &answer);
        dos.log.ClearCalls();
        probe.DirExists(path + '\0', &answer);
        calls = dos.log.calls();
      }
      std::map<Op, int> seen;
      for (const HostCall& call : calls) {
        const int nth = ++seen[call.op];
        for (const int error : errors) {
          const std::string what = path + (warm ? " (warm)" : " (cold)") + ", call " +
                                   std::to_string(nth) + " of its kind on " + call.path + " fails with " +
                                   std::strerror(error);
          MemoryDos dos({{'D', "/d"}}, "/srv/fd");
          arrange(dos);
          Probe probe(*dos.view);
          std::int16_t result = 1;
          if (warm) probe.DirExists(path + '\0', &result);
          const Places before = PlacesOf(*dos.view);
          dos.faults.Inject(HostFault(call.op, error, nth));
          result = 1;
          std::optional<DeviceFailure> failure;
          try {
            probe.DirExists(path + '\0', &result);
          } catch (const DeviceFailureRaised& raised) {
            failure = raised.failure;
          }
          ++walked;
          const bool hit = std::any_of(dos.log.calls().begin(), dos.log.calls().end(),
                                       [&](const HostCall& c) { return c.result == error; });
          ASSERT_TRUE(hit) << what << ": the fault was never met";
          const HostAnswer row = ClassifyErrno(error, HostStep::kProbe);
          const bool not_there = row.absence != Absence::kNone;
          // EACCES on the directory itself is told apart by a look at it:
          // a directory that may not be searched exists.
          const bool refused_search = call.op == Op::kCanSearch && (error == EACCES || error == EPERM);
          if (call.op == Op::kStampStep) {
            // Not knowing how coarse a file system's stamps are only keeps
            // its listings from being trusted: the answer is the same.
            EXPECT_FALSE(failure.has_value()) << what;
            EXPECT_EQ(result, answer) << what;
          } else if (not_there || (refused_search && !failure)) {
            // An answer; a root that cannot be seen is a drive not ready.
            // (When it is the way back that the host says is not there, the
            // way back fails, as it may.)
            if (failure) {
              EXPECT_EQ(*failure, DeviceFailure::kNotReady) << what;
            } else {
              EXPECT_TRUE(result == -1 || result == 0) << what << ": answered " << result;
              EXPECT_EQ(result == -1, probe.LastDropReason() == Why::kNone) << what;
            }
            // A refused search of a directory that is there: still there.
            if (refused_search) {
              EXPECT_EQ(result, answer) << what;
            }
          } else {
            // (A result is written when it is the way back that fails.)
            ASSERT_TRUE(failure.has_value()) << what << ": answered " << result;
            EXPECT_EQ(*failure, row.failure) << what;
          }
          if (!failure && !not_there) {
            EXPECT_EQ(PlacesOf(*dos.view), before) << what;
          }
        }
      }
    }
  }
  RecordProperty("faults", walked);
}

}  // namespace
}  // namespace veskaro
