// DirExists over the DOS view of an in-memory host: what it answers for each
// kind of path, and that the current drive and every drive's current
// directory are as before after every probe that returns.
#include "services/probe/probe.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::Places;
using testing::PlacesOf;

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
// to a root that is gone.
class DirExistsTest : public ::testing::Test {
 protected:
  DirExistsTest() : dos({{'D', "/d"}, {'E', "/e"}, {'F', "/f"}}, kWorkDir), probe(*dos.view) {
    dos.fs.AddDirectory(kWorkDir + "/rel/deep");
    dos.fs.AddDirectory(kWorkDir + "/x");
    dos.fs.AddFile(kWorkDir + "/afile", "data");
    dos.fs.AddDirectory(kWorkDir + "/locked/inner");
    dos.fs.SetPermissions(kWorkDir + "/locked", 0600);
    dos.fs.AddFile("/lists/file.txt", "data");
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
  };
  const Case cases[] = {
      {"backslash alone: the root of the current drive", "\\", -1},
      {"empty path", "", 0},
      {"drive prefix alone, current drive", "C:", 0},
      {"drive prefix alone, another drive", "D:", 0},
      {"one-byte path is a relative name, not a drive", "X", -1},
      {"one-byte path naming nothing", "Q", 0},
      {"relative path", "REL", -1},
      {"relative path two deep", "REL\\DEEP", -1},
      {"relative path upwards", "..", -1},
      {"relative path that is missing", "REL\\NONE", 0},
      {"relative on another drive, from its current directory", "D:..\\FILES\\NODES", -1},
      {"absolute on the current drive", "\\LISTS", -1},
      {"absolute on another drive", "D:\\FILES\\NODES", -1},
      {"small drive letter", "d:\\FILES", -1},
      {"root of another drive with a slash", "E:/", -1},
      {"missing directory", "\\NOPE", 0},
      {"path naming a file", "\\LISTS\\FILE.TXT", 0},
      {"relative path naming a file", "AFILE", 0},
      {"below a file", "AFILE\\X", 0},
      {"directory without search permission", "LOCKED", 0},
      {"below a directory without search permission", "LOCKED\\INNER", 0},
      {"prefix naming no drive, path existing on the current drive", "Q:\\LISTS", 0},
      {"prefix byte that gives drive -1", "@:\\LISTS", 0},
      {"prefix byte that gives a drive past Z", "[:\\LISTS", 0},
      {"a second prefix after the first", "C:D:\\FILES", 0},
      {"a second prefix on the current drive", "C:C:\\LISTS", 0},
  };
  const Places before = PlacesOf(*dos.view);
  ASSERT_EQ(before.drive, kDriveC);
  ASSERT_EQ(before.directories[kDriveD], "work");
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.path), c.result) << c.name << ": \"" << c.path << "\"";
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

TEST_F(DirExistsTest, TheSavedStateIsTheProbedDrivesWholeDirectory) {
  Probe("D:\\FILES");
  EXPECT_EQ(probe.state().saved_drive, kDriveC);
  EXPECT_EQ(probe.state().saved_directory, "\\work");
  Probe("REL");
  EXPECT_EQ(probe.state().saved_directory, "\\" + PlacesOf(*dos.view).directories[kDriveC].value());
  EXPECT_GT(probe.state().saved_directory.size(), 64u);
}

TEST_F(DirExistsTest, ADriveNotReadyIsADeviceFailureThatLeavesTheProbedDriveCurrent) {
  const Places before = PlacesOf(*dos.view);
  std::int16_t result = 1;
  std::optional<DeviceFailure> failure;
  try {
    probe.DirExists(std::string("F:\\FILES") + '\0', &result);
  } catch (const DeviceFailureRaised& raised) {
    failure = raised.failure;
  }
  ASSERT_TRUE(failure.has_value()) << "no device failure; result " << result;
  EXPECT_EQ(*failure, DeviceFailure::kNotReady);
  EXPECT_EQ(result, 1) << "a result was written for a probe that failed";
  // The steps after the failing change did not run: F: is still current;
  // no directory moved.
  Places expected = before;
  expected.drive = kDriveF;
  const Places after = PlacesOf(*dos.view);
  EXPECT_EQ(after, expected) << Describe(after);
}

}  // namespace
}  // namespace veskaro
