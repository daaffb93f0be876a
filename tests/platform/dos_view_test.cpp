// The DOS view over the in-memory host: drives, the name matching and its
// cache, opening and creating, the host's answers as DOS answers, and the
// drive and directory services.
#include "platform/dos/dos_view.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/host_errno.h"
#include "support/call_logging_host_fs.h"
#include "support/fault_injecting_host_fs.h"
#include "support/memory_host_fs.h"
#include "platform/dos/name_match.h"
#include "support/name_rank.h"
#include "support/memory_dos.h"

namespace veskaro {

using testing::NameRank;
using testing::RankMatch;
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using Op = HostOp;

// The bytes of the file a DOS path opens for reading, or "<refused c/e>".
std::string OpenedBytes(DosView& view, const std::string& path) {
  // A refusal comes back as text in the same string a success would fill, so a table needs one
  // column for both outcomes. A status with code 2 and extended 0 reads "<refused 2/0>", which
  // cannot be mistaken for the contents used in these tests.
  FileHandle h = -1;
  DosStatus st = view.Open(path, FileAccess::kRead, &h);
  if (!st.ok()) {
    return "<refused " + std::to_string(st.code) + "/" + std::to_string(st.extended) + ">";
  }
  std::string out;
  std::uint8_t buffer[512];
  for (;;) {
    // The count is set back to 0 on each pass. Should a read fail without setting it, the
    // expectation records the failure and the loop still ends instead of adding the last block
    // again and again.
    std::size_t got = 0;
    EXPECT_TRUE(view.Read(h, buffer, sizeof buffer, &got).ok());
    if (got == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), got);
  }
  // The handle has to go before the next step of a test: an open reader holds a lock that makes a
  // later open for writing of the same file answer 5/0x20.
  view.Close(h);
  return out;
}

// Drives are numbered from 0 for A:, so 2 is C: and 4 is E:. With D: at /home and E: at /home/u, a
// working directory of /home/u/fido lies below both, and the longer root leaves "fido" as the
// directory on E:. A root has to end at a whole name: "/sr" is a prefix of the text "/srvx/a" but
// not a directory above it, so that start is refused.
TEST(DosViewDrives, StartFromTheWorkingDirectory) {
  struct Case {
    const char* name;
    std::map<char, std::string> drives;
    std::string cwd;
    int drive;             // -1: refused
    std::string directory;
  } cases[] = {
      {"nothing set: C: is the host root", {}, "/home/u/fido", 2, "home\\u\\fido"},
      {"at the root", {}, "/", 2, ""},
      {"longest root wins", {{'D', "/home"}, {'E', "/home/u"}}, "/home/u/fido", 4, "fido"},
      {"tie goes to the first letter", {{'F', "/srv"}, {'D', "/srv"}}, "/srv/a", 3, "a"},
      {"the root itself", {{'D', "/srv"}}, "/srv", 3, ""},
      {"a prefix of a name is no root", {{'C', "/srv"}, {'D', "/sr"}}, "/srvx/a", -1, ""},
      {"C: moved away and nothing holds the cwd", {{'C', "/data"}}, "/home/u", -1, ""},
      {"trailing slashes in a root", {{'C', "/data/"}}, "/data/x", 2, "x"},
      {"C: declared absent, the cwd on D:", {{'C', ""}, {'D', "/home"}}, "/home/u", 3, "u"},
      {"C: declared absent and nothing else", {{'C', ""}}, "/home/u", -1, ""},
  };
  for (const Case& c : cases) {
    MemoryHostFs fs;
    FaultInjectingHostFs faults{fs};
    CallLoggingHostFs log{faults};
    fs.AddDirectory(c.cwd);
    for (const auto& [letter, root] : c.drives) {
      // An empty root declares the drive absent, so there is no directory to make for it.
      if (!root.empty()) fs.AddDirectory(root);
    }
    fs.SetWorkingDirectory(c.cwd);
    // Two answers must stay apart here: no value means the letter has no variable, an empty string
    // means the drive is declared absent. C: falls back to the host root only for the first, as
    // the cases with C: set to "" show.
    auto env = [&c](const std::string& name) -> std::optional<std::string> {
      if (!name.starts_with(env::kDrivePrefix)) return std::nullopt;
      // The drive letter is the last character of the variable's name, and the table is keyed by
      // that letter alone.
      auto it = c.drives.find(name.back());
      if (it == c.drives.end()) return std::nullopt;
      return it->second;
    };
    std::string refusal;
    auto view = DosView::FromEnvironment(log, env, &refusal);
    if (c.drive < 0) {
      // A refused start gives no view but a message, which has to name the working directory and
      // the variables that could cover it, and has to stay on one line. The loop moves on here
      // because the checks below would use a null view.
      EXPECT_EQ(view, nullptr) << c.name;
      EXPECT_NE(refusal.find(c.cwd), std::string::npos) << c.name << ": " << refusal;
      EXPECT_NE(refusal.find("VESKARO_DRIVE_"), std::string::npos) << c.name << ": " << refusal;
      EXPECT_EQ(refusal.find('\n'), std::string::npos) << c.name;
      continue;
    }
    ASSERT_NE(view, nullptr) << c.name << ": " << refusal;
    EXPECT_EQ(view->GetCurrentDrive(), c.drive) << c.name;
    EXPECT_EQ(view->GetCurrentDirectory(), c.directory) << c.name;
    std::string dir;
    // The current directory can be asked for by drive or for the current drive without naming it;
    // both ways must tell the same.
    EXPECT_TRUE(view->CurrentDirectory(c.drive, &dir)) << c.name;
    EXPECT_EQ(dir, c.directory) << c.name;
  }
}

TEST(DosViewDrives, OtherDrivesStartAtTheirRootAndUnmappedLettersAreNoDrives) {
  MemoryDos dos({{'D', "/mnt/d"}}, "/home/u");
  // Starts as something other than the expected answer, so that the empty string below proves the
  // call wrote to it.
  std::string dir = "x";
  EXPECT_TRUE(dos.view->CurrentDirectory(3, &dir));
  EXPECT_EQ(dir, "");
  // Drive 4 is a valid number without a root, while -1 and 26 lie just outside the letters A to Z
  // counted from 0. All three must be turned down by the range and mapping checks, not used as an
  // index.
  EXPECT_FALSE(dos.view->CurrentDirectory(4, &dir));
  EXPECT_FALSE(dos.view->CurrentDirectory(-1, &dir));
  EXPECT_FALSE(dos.view->CurrentDirectory(26, &dir));
  // Selecting a drive gives no answer of its own, so a refused selection shows only in the current
  // drive staying at 2.
  dos.view->SelectDrive(4);   // E: is not mapped
  EXPECT_EQ(dos.view->GetCurrentDrive(), 2);
  dos.view->SelectDrive(3);
  EXPECT_EQ(dos.view->GetCurrentDrive(), 3);
  EXPECT_EQ(dos.view->CurrentDrive(), 3);
  EXPECT_EQ(dos.view->GetCurrentDirectory(), "");
}

// The root "data" does not begin with a slash, so it is joined to the working directory /home/u,
// and D:\OKFILE.TXT leads to /home/u/data/okfile.txt.
TEST(DosViewDrives, ARelativeRootIsTakenFromTheWorkingDirectory) {
  MemoryDos dos({{'D', "data"}}, "/home/u");
  dos.fs.AddFile("/home/u/data/okfile.txt", "here");
  EXPECT_EQ(OpenedBytes(*dos.view, "D:\\OKFILE.TXT"), "here");
}

// The cases fix an order of matching: the exact bytes, then the same name without regard to case,
// then the 8.3 shape, with ties going to the first name in byte order. The shape takes eight
// characters and then three, so "okfilelist" answers to OKFILELI.ST. Capitals sort before small
// letters, which puts "OKFILE.txt" ahead of "Okfile.TXT" at the second letter. Code 2 stands for a
// missing file, code 3 for a missing or unusable directory on the way.
TEST(DosViewNames, MatchByTheHostRule) {
  struct Case {
    const char* name;
    std::vector<std::string> files;   // in /m, each holding its own name
    const char* path;
    const char* opens;                // the host name opened, or <refused ...>
  } cases[] = {
      {"case-less", {"okfile.txt"}, "C:\\M\\OKFILE.TXT", "okfile.txt"},
      {"exact bytes first", {"OKFILE.TXT", "okfile.txt"}, "C:\\M\\OKFILE.TXT", "OKFILE.TXT"},
      {"else the first in byte order", {"okfile.txt", "Okfile.TXT", "OKFILE.txt"},
       "C:\\M\\OKFILE.TXT", "OKFILE.txt"},
      {"8.3 shape of a long name", {"okfilelist"}, "C:\\M\\OKFILELI.ST", "okfilelist"},
      {"blanks at the end of the name", {"okfile.txt"}, "C:\\M\\OKFILE  .TXT", "okfile.txt"},
      {"blanks at the end of the extension", {"a.b"}, "C:\\M\\A.B  ", "a.b"},
      {"blanks in a host name", {"ok  .txt"}, "C:\\M\\OK.TXT", "ok  .txt"},
      {"a dot with nothing after it", {"readme"}, "C:\\M\\README.", "readme"},
      {"long extension by shape", {"notes.text"}, "C:\\M\\NOTES.TEX", "notes.text"},
      {"trailing blanks of an 8.3 name", {"okfile.txt"}, "C:\\M\\OKFILE.TXT   ", "okfile.txt"},
      {"caseless before shape", {"NOTES.TEXT", "notes.tex"}, "C:\\M\\NOTES.TEX", "notes.tex"},
      {"else the first shape in byte order", {"notes.texb", "notes.texa"}, "C:\\M\\NOTES.TEX",
       "notes.texa"},
      {"a long name by its whole name", {"veskaro-test-aaaaaa", "veskaro-test-bbbbbb"},
       "C:\\M\\VESKARO-TEST-BBBBBB", "veskaro-test-bbbbbb"},
      {"a long name never by shape", {"veskaro-test-aaaaaa"}, "C:\\M\\VESKARO-TEST-BBBBBB",
       "<refused 2/0>"},
      {"a long name not cut to 8.3", {"okfileli.st"}, "C:\\M\\OKFILELIST", "<refused 2/0>"},
      {"a long directory by its whole name", {"fidonet-2023/okfile.txt", "fidonet-2024/okfile.txt"},
       "C:\\M\\FIDONET-2024\\OKFILE.TXT", "fidonet-2024/okfile.txt"},
      {"a missing long directory", {"fidonews-archive-2024/okfile.txt"},
       "C:\\M\\FIDONEWS-ARCHIVE-2025\\OKFILE.TXT", "<refused 3/0>"},
      {"no match", {"okfile.txt"}, "C:\\M\\OKFILE.TMP", "<refused 2/0>"},
      {"missing directory", {"okfile.txt"}, "C:\\N\\OKFILE.TXT", "<refused 3/0>"},
      {"a file as a directory", {"okfile.txt"}, "C:\\M\\OKFILE.TXT\\X", "<refused 3/0>"},
      {"slash separators", {"okfile.txt"}, "C:/M/OKFILE.TXT", "okfile.txt"},
      {"empty component", {"okfile.txt"}, "C:\\M\\\\OKFILE.TXT", "<refused 3/0>"},
      {"unmapped drive", {"okfile.txt"}, "Q:\\M\\OKFILE.TXT", "<refused 3/0>"},
  };
  for (const Case& c : cases) {
    // A new host and view for each case, so that neither files nor listings kept from one case can
    // answer another.
    MemoryDos dos;
    dos.fs.AddDirectory("/m");
    // Each file holds its own name below /m, so the bytes read back tell which of several matching
    // host names was opened.
    for (const std::string& f : c.files) dos.fs.AddFile("/m/" + f, f);
    EXPECT_EQ(OpenedBytes(*dos.view, c.path), c.opens) << c.name;
  }
}

// The lookup picks what the ranking says: the best rank, and of that rank
// the first name in byte order. One crowded directory, many requests.
TEST(DosViewNames, TheLookupFollowsTheRanking) {
  // The list is crowded on purpose: names that differ by case only, names that share an 8.3 shape
  // and long names with a common beginning, so that several ranks compete for one request.
  std::vector<std::string> names = {
      "OKFILE.TXT", "okfile.txt", "OkFile.Txt", "okfile.txt2", "okfilelist", "okfileli.st",
      "NOTES.TEXT", "notes.tex", "notes.texa", "veskaro-test-aaaaaa", "veskaro-test-bbbbbb",
      "readme", "a  b", "a b",
  };
  MemoryDos dos;
  for (const std::string& n : names) dos.fs.AddFile("/m/" + n, n);
  // The expected name is worked out by a plain scan over sorted names. Since only a strictly
  // better rank replaces the one held, the first name in byte order keeps its place among equals;
  // without the sort that tie rule would not hold.
  std::sort(names.begin(), names.end());
  for (const char* request : {"OKFILE.TXT", "okfile.txt", "OKFILE.TXT   ", "OKFILE.TX",
                              "OKFILELI.ST", "OKFILELIST", "NOTES.TEX", "NOTES.TEXT", "NOTES.TEXB",
                              "VESKARO-TEST-BBBBBB", "VESKARO-TEST-CCCCCC", "VESKARO-.TES",
                              "README.", "A B", "A  B", "NONE"}) {
    // A request that no name matches keeps this answer: the best rank never rises above none, as
    // with the request NONE.
    std::string expected = "<refused 2/0>";
    NameRank best = NameRank::kNone;
    for (const std::string& n : names) {
      const NameRank rank = RankMatch(request, n);
      if (rank > best) {
        best = rank;
        expected = n;
      }
    }
    EXPECT_EQ(OpenedBytes(*dos.view, std::string("C:\\M\\") + request), expected) << request;
  }
}

// Both spellings have to be kept in the cached listing. The request okfile.txt finds its exact
// bytes even though "Okfile.txt" sorts first, while OKFILE.TXT equals neither, so the first in
// byte order, "Okfile.txt", answers. No directory may be read for either.
TEST(DosViewNames, ExactBytesWinFromTheCacheToo) {
  MemoryDos dos;
  for (const char* f : {"Okfile.txt", "okfile.txt", "other"}) dos.fs.AddFile(std::string("/m/") + f, f);
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\M\\OTHER"), "other");   // reads /m into the cache
  dos.log.ClearCalls();
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\M\\okfile.txt"), "okfile.txt");
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\M\\OKFILE.TXT"), "Okfile.txt");
  EXPECT_EQ(dos.log.CountCalls(Op::kListDirectory), 0u);
}

TEST(DosViewNames, DirectoriesMatchToo) {
  MemoryDos dos;
  dos.fs.AddFile("/Data/Fido Lists/okfile.txt", "deep");
  dos.fs.AddFile("/data/x", "");
  // "Data" < "data" in byte order, and it holds the file.
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\DATA\\FIDO LISTS\\OKFILE.TXT"), "deep");
  // An alias made of a tilde and a number is not one of the forms a host name answers to, so this
  // directory counts as missing and the answer is 3, not 2.
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\DATA\\FIDOLI~1\\OKFILE.TXT"), "<refused 3/0>");
}

// Names that are missing must be answered from the kept listing just as those that are there.
// Three rounds over twenty areas, each with a hit and a miss, make 120 changes of directory, and
// the listings of "/" and "/files" have to serve them all.
TEST(DosViewCache, OneScanPerDirectoryForRepeatedLookups) {
  MemoryDos dos;
  for (int i = 0; i < 20; ++i) dos.fs.AddDirectory("/files/area" + std::to_string(i));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(dos.view->ChangeDirectory("C:\\FILES\\AREA" + std::to_string(i)));
      EXPECT_FALSE(dos.view->ChangeDirectory("C:\\FILES\\NONE" + std::to_string(i)));
    }
  }
  EXPECT_EQ(dos.log.CountCalls(Op::kListDirectory), 2u);   // "/" and "/files"
}

TEST(DosViewCache, AFileWhereADirectoryIsExpectedReadsNoDirectoryAgain) {
  MemoryDos dos;
  dos.fs.AddDirectory("/files/area");
  dos.fs.AddFile("/files/area/files.bbs", "list");
  // This first failure may read listings; it fills the cache, so that the three repeats below can
  // be held to no reading at all.
  EXPECT_FALSE(dos.view->ChangeDirectory("\\FILES\\AREA\\FILES.BBS"));
  dos.log.ClearCalls();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(dos.view->ChangeDirectory("\\FILES\\AREA\\FILES.BBS"));
  }
  EXPECT_EQ(dos.log.CountCalls(Op::kListDirectory), 0u);
  // A file that becomes a directory is seen, since its directory changed.
  ASSERT_EQ(dos.fs.Unlink("/files/area/files.bbs"), 0);
  // The name in the listing is the same as before and only its kind differs, so a view that kept
  // the kind without looking at the directory's stamp would go on refusing it.
  dos.fs.AddDirectory("/files/area/files.bbs");
  EXPECT_TRUE(dos.view->ChangeDirectory("\\FILES\\AREA\\FILES.BBS"));
}

// All changes here go straight to the in-memory host, around the view, as those of another program
// would. The view has a listing of /files from the first lines on, so each later answer depends on
// finding that listing out of date, for a name added, removed or renamed.
TEST(DosViewCache, SeesChangesTheHostReports) {
  MemoryDos dos;
  dos.fs.AddDirectory("/files/a");
  EXPECT_TRUE(dos.view->ChangeDirectory("\\FILES\\A"));
  EXPECT_FALSE(dos.view->ChangeDirectory("\\FILES\\B"));
  // Another program makes B and takes A away.
  dos.fs.AddDirectory("/files/b");
  EXPECT_TRUE(dos.view->ChangeDirectory("\\FILES\\B"));
  dos.fs.Remove("/files/a");
  EXPECT_FALSE(dos.view->ChangeDirectory("\\FILES\\A"));
  // Renamed behind the view's back: the cached name no longer answers.
  dos.fs.AddDirectory("/files/c");
  EXPECT_TRUE(dos.view->ChangeDirectory("\\FILES\\C"));
  ASSERT_EQ(dos.fs.Rename("/files/c", "/files/C2"), 0);
  EXPECT_FALSE(dos.view->ChangeDirectory("\\FILES\\C"));
  EXPECT_TRUE(dos.view->ChangeDirectory("\\FILES\\C2"));
}

TEST(DosViewCache, AFileTheViewCreatesIsSeenAtOnce) {
  MemoryDos dos;
  dos.fs.AddDirectory("/w");
  // The miss comes first on purpose: it leaves the view with a listing of /w that lacks the file,
  // which the view's own Create then has to bring up to date.
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TMP"), "<refused 2/0>");
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Create("C:\\W\\OKFILE.TMP", &h).ok());
  dos.view->Close(h);
  EXPECT_TRUE(dos.fs.Exists("/w/okfile.tmp"));
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TMP"), "");
  // Renamed and then removed by another program: the listing the view
  // keeps no longer answers for either name.
  ASSERT_EQ(dos.fs.Rename("/w/okfile.tmp", "/w/okfile.txt"), 0);
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TXT"), "");
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TMP"), "<refused 2/0>");
  ASSERT_EQ(dos.fs.Unlink("/w/okfile.txt"), 0);
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TXT"), "<refused 2/0>");
}

TEST(DosViewCache, WithoutTimestampsToGoByTheViewStillSeesItsOwnFilesAndWhatTheHostSays) {
  MemoryDos dos;
  dos.fs.AddDirectory("/w/c");
  // From here on the stamps stand still, so a kept listing can no longer be found out of date by
  // looking at the directory. What is left to go by is the view's own knowledge of what it created
  // and an error from the host.
  dos.fs.FreezeTimestamps(true);
  // Puts a listing without the file into the cache, so that the open after the Create fails if the
  // view relies on the stamp alone.
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TMP"), "<refused 2/0>");
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Create("C:\\W\\OKFILE.TMP", &h).ok());
  dos.view->Close(h);
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\W\\OKFILE.TMP"), "");
  // Renamed by another program: the old name fails at the host, the
  // directory is read again, and the new name is found.
  EXPECT_TRUE(dos.view->ChangeDirectory("\\W\\C"));
  ASSERT_EQ(dos.fs.Rename("/w/c", "/w/d"), 0);
  EXPECT_FALSE(dos.view->ChangeDirectory("\\W\\C"));
  EXPECT_TRUE(dos.view->ChangeDirectory("\\W\\D"));
}

TEST(DosViewCache, AFullPathMadeFromTheCurrentDirectoryReadsOnlyItsLastDirectory) {
  MemoryDos dos({}, "/home/u/fido");
  dos.fs.AddFile("/home/u/fido/okfile.txt", "list");
  std::string cwd;
  ASSERT_TRUE(dos.view->CurrentDirectory(2, &cwd));
  EXPECT_EQ(OpenedBytes(*dos.view, "C:\\" + cwd + "\\OKFILE.TXT"), "list");
  EXPECT_EQ(dos.log.CountCalls(Op::kListDirectory), 1u);
  EXPECT_EQ(dos.log.calls()[0].op, Op::kOpen);   // the name as given comes first
}

// Cuts a current directory into the names the DosView constructor takes: "areas\mail" gives
// "areas" and "mail", and the empty string, a drive's root, gives no names. It holds only for host
// names without a backslash in them, since such a name would be cut in two.
std::vector<std::string> SplitDos(const std::string& directory) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < directory.size()) {
    std::size_t j = directory.find('\\', i);
    if (j == std::string::npos) j = directory.size();
    names.push_back(directory.substr(i, j - i));
    // When no separator is left, j is the length of the text, so this step goes past the end and
    // the loop stops after the last name.
    i = j + 1;
  }
  return names;
}

// What a change of directory came to: its answer and why it was false, or
// the failure that stopped it.
struct ChangeOutcome {
  bool entered = false;
  // Filled in only for a false answer. It stays at kNone when the change succeeded or was stopped
  // by a failure, so that comparing two outcomes never compares a reason left from an earlier
  // call.
  Absence why = Absence::kNone;
  std::optional<DeviceFailure> failure;
  // Compares member by member, so two outcomes are equal only if the answer, the reason and the
  // failure all agree.
  friend bool operator==(const ChangeOutcome&, const ChangeOutcome&) = default;
};

// Folds the three ways a change can end into one value: entered, refused with a reason, or stopped
// by the device handler's exception. The reason is asked for at once after a false answer, since
// it belongs to the latest change. An exception of another kind is not caught and ends the test.
ChangeOutcome ChangeTo(DosView& view, const std::string& path) {
  ChangeOutcome outcome;
  try {
    outcome.entered = view.ChangeDirectory(path);
    if (!outcome.entered) outcome.why = view.LastAbsence();
  } catch (const DeviceFailureRaised& raised) {
    outcome.failure = raised.failure;
  }
  return outcome;
}

std::string Shown(const ChangeOutcome& o) {
  // The failure is tested first, because an outcome stopped by one also has entered at false and
  // would otherwise be shown as a plain absence.
  if (o.failure) return "failure " + std::to_string(static_cast<int>(*o.failure));
  return o.entered ? "entered" : "not there (" + std::to_string(static_cast<int>(o.why)) + ")";
}

// A view that has met a path's directories before answers a change from
// what it resolved then; it must answer as a view made afresh on the same
// host and current directory would, after the host has changed too
// (permissions included), and for a relative path taken from another
// current directory: the same answer, the same reason, the same failure.
TEST(DosViewCache, ResolvedDirectoriesAnswerAsAFreshView) {
  struct Step {
    const char* what;   // probe, cd, mkdir, rm, mv, file, chmod
    // A DOS path for probe and cd, which go through the view, but a host path for the other steps,
    // which change the host behind it.
    std::string arg;
    // The new host path for mv, or the mode in octal digits for chmod; the other steps leave it
    // empty.
    std::string to = {};
  } steps[] = {
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "\\AREAS\\FILES\\OLD"},
      {"probe", "\\AREAS\\FILES\\NONE"},
      {"probe", "/AREAS/FILES/NEW"},
      {"probe", "FILES\\NEW"},
      {"probe", "FILES"},
      {"cd", "\\AREAS\\MAIL"},
      {"probe", "FILES\\NEW"},   // the same text, another directory
      {"probe", "FILES"},
      {"cd", "\\AREAS"},
      {"probe", "FILES\\NEW"},
      {"rm", "/areas/files/new"},
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "FILES\\NEW"},
      {"mv", "/areas/files", "/areas/files2"},
      {"probe", "\\AREAS\\FILES\\OLD"},
      {"probe", "\\AREAS\\FILES2\\OLD"},
      {"mkdir", "/areas/files/new"},
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "\\AREAS\\FILES\\OLD"},
      {"probe", "\\AREAS\\..\\AREAS\\FILES\\NEW"},
      {"probe", "\\AREAS\\.\\FILES\\NEW"},
      {"probe", "\\AREAS\\FILES\\NEW\\.."},
      {"probe", "\\areas\\mail\\FILES"},   // begins with the current directory's names
      {"cd", "\\AREAS\\MAIL"},
      {"probe", "\\areas\\mail\\FILES"},
      {"probe", "\\areas\\MAIL\\FILES"},
      {"probe", "\\AREAS\\FILES\\OKFILE.TXT"},   // a file
      {"file", "/areas/files/x"},
      {"probe", "\\AREAS\\FILES\\X"},
      {"rm", "/areas/files/x"},
      {"mkdir", "/areas/files/x"},
      {"probe", "\\AREAS\\FILES\\X"},
      {"cd", "\\AREAS"},
      {"probe", "..\\AREAS\\FILES\\NEW"},
      {"mv", "/areas/mail", "/areas/post"},
      {"probe", "\\AREAS\\MAIL\\FILES"},
      {"probe", "MAIL\\FILES"},
      {"probe", "\\AREAS\\POST\\FILES"},
      // A directory on the way that is not there, then comes, then goes.
      {"probe", "\\AREAS\\GONE\\X"},
      {"probe", "\\AREAS\\GONE\\X"},
      {"probe", "GONE\\X"},
      {"probe", "\\AREAS\\GONE\\DEEP\\X"},
      {"mkdir", "/areas/gone/x"},
      {"probe", "\\AREAS\\GONE\\X"},
      {"probe", "GONE\\X"},
      {"probe", "\\AREAS\\GONE\\DEEP\\X"},
      {"mkdir", "/areas/gone/deep/x"},
      {"probe", "\\AREAS\\GONE\\DEEP\\X"},
      {"rm", "/areas/gone"},
      {"probe", "\\AREAS\\GONE\\X"},
      {"probe", "\\AREAS\\GONE\\DEEP\\X"},
      {"probe", "GONE\\X"},
      // Permissions taken away and given back: a directory that may not
      // be searched is there; below it, what its listing lacks is not, and
      // what it holds cannot be told; one that may not be read either
      // cannot be looked into at all.
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "\\AREAS\\FILES\\OLD"},
      {"chmod", "/areas/files", "600"},
      {"probe", "\\AREAS\\FILES"},
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "\\areas\\files\\new"},
      {"probe", "\\AREAS\\FILES\\NONE"},
      {"probe", "FILES\\NONE"},
      {"probe", "\\AREAS\\FILES\\NEW\\DEEP"},
      {"chmod", "/areas/files", "0"},
      {"probe", "\\AREAS\\FILES"},
      {"probe", "\\AREAS\\FILES\\NONE"},
      {"probe", "\\AREAS\\FILES\\OLD"},
      {"chmod", "/areas/files", "755"},
      {"probe", "\\AREAS\\FILES\\NEW"},
      {"probe", "\\AREAS\\FILES\\NONE"},
      {"chmod", "/areas", "600"},
      {"probe", "\\AREAS"},
      {"probe", "\\AREAS\\FILES"},
      {"probe", "\\AREAS\\NONE"},
      {"chmod", "/areas", "755"},
      {"probe", "\\AREAS\\FILES\\OLD"},
  };
  // Starting in /areas lets the first relative probes, such as FILES\NEW, resolve before any cd,
  // so the same text can later be asked from \AREAS\MAIL, where it must mean another directory.
  MemoryDos dos({}, "/areas");
  dos.fs.AddDirectory("/areas/files/new");
  dos.fs.AddDirectory("/areas/files/old");
  dos.fs.AddDirectory("/areas/mail/files");
  dos.fs.AddFile("/areas/files/okfile.txt", "");
  // The fresh views are built by hand and need the same drives as the view under test: C: at the
  // host root and nothing else.
  std::array<std::string, kDriveCount> roots{};
  roots[2] = "/";
  DosView& view = *dos.view;
  int number = 0;
  for (const Step& s : steps) {
    // The number goes into each message because the same step text occurs several times in the
    // table, with a different host state each time.
    ++number;
    const std::string what = s.what;
    const std::string name = std::to_string(number) + " " + what + " " + s.arg;
    if (what == "mkdir") {
      dos.fs.AddDirectory(s.arg);
    } else if (what == "file") {
      dos.fs.AddFile(s.arg, "");
    } else if (what == "rm") {
      dos.fs.Remove(s.arg);
    } else if (what == "mv") {
      ASSERT_EQ(dos.fs.Rename(s.arg, s.to), 0) << name;
    } else if (what == "chmod") {
      // The text is read in base 8: "600" becomes read and write without the right to search, "0"
      // takes away everything, and "755" gives it back.
      dos.fs.SetPermissions(s.arg, static_cast<std::uint32_t>(std::stoul(s.to, nullptr, 8)));
    } else {
      const std::string saved = view.GetCurrentDirectory();
      // A new view for each probe or cd has met no directory before, so whatever it answers comes
      // from the host as it is now. It begins in the current directory of the view under test,
      // since a relative path would otherwise mean something else to the two.
      DosView fresh(dos.fs, roots, 2, SplitDos(saved));
      fresh.SetDeviceFailureHandler(&dos.devices);
      const ChangeOutcome expected = ChangeTo(fresh, s.arg);
      // The older view is asked the same path on the same host state. A difference therefore comes
      // from something it remembered, such as a directory resolved before a rename or a change of
      // permissions.
      const ChangeOutcome got = ChangeTo(view, s.arg);
      EXPECT_EQ(got, expected) << name << ": " << Shown(got) << ", afresh " << Shown(expected);
      // Checked after refusals and failures as well: a change that does not succeed must leave
      // both views where they were.
      EXPECT_EQ(view.GetCurrentDirectory(), fresh.GetCurrentDirectory()) << name;
      // A probe goes back to where it began, so the next step starts from the same directory,
      // while a cd stays. The way back must work even with /areas at 600, since a directory that
      // may not be searched can still be entered.
      if (what == "probe") {
        EXPECT_TRUE(view.ChangeDirectory("\\" + saved)) << name;
        EXPECT_EQ(view.GetCurrentDirectory(), saved) << name;
      }
    }
  }
}

TEST(DosViewCache, IsBoundedAndStillRight) {
  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The contents are the two numbers in the path, so /t/d1/f2 holds "12". An answer from the
      // wrong listing would show up as wrong digits, not only as a refusal.
      const std::string n = std::to_string(i) + std::to_string(j);
      fs.AddFile("/t/d" + std::to_string(i) + "/f" + std::to_string(j), n);
    }
  }
  fs.AddFile("/big/only", "big");
  // With "only" this makes 21 names in /big, well over the eight entries the cache may hold.
  for (int k = 0; k < 20; ++k) fs.AddFile("/big/x" + std::to_string(k), "");
  std::array<std::string, kDriveCount> roots;
  roots[2] = "/";
  // "/" and "/t" hold 5 names, each "/t/dN" 3: not all fit in 8.
  DosView view(log, roots, 2, {}, /*cache_entries=*/8);
  testing::ThrowingDeviceHandler devices;
  view.SetDeviceFailureHandler(&devices);
  // The second round asks for directories whose listings had to make room in the first, so being
  // right there depends on reading them again.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const std::string n = std::to_string(i) + std::to_string(j);
        EXPECT_EQ(OpenedBytes(view, "C:\\T\\D" + std::to_string(i) + "\\F" + std::to_string(j)), n);
      }
    }
    // A directory larger than the whole cache is read each time, and right.
    EXPECT_EQ(OpenedBytes(view, "C:\\BIG\\ONLY"), "big");
  }
  // Six directories are involved: "/", "/t", its three subdirectories and "/big". A cache without
  // a limit could manage with one read of each, so more than six proves that listings were
  // dropped.
  EXPECT_GT(log.CountCalls(Op::kListDirectory), 6u);
}

// Each listing has three names, the root's included. The root with two directories makes 9
// entries, which fit in ten; a third would make 12, so one listing has to go, and the order of use
// decides which.
TEST(DosViewCache, TheListingLeastRecentlyUsedGoesFirst) {
  MemoryHostFs fs;
  FaultInjectingHostFs faults{fs};
  CallLoggingHostFs log{faults};
  for (const char* d : {"a", "b", "c"}) {
    for (const char* f : {"x", "y", "z"}) fs.AddFile(std::string("/") + d + "/" + f, d);
  }
  std::array<std::string, kDriveCount> roots;
  roots[2] = "/";
  // "/" and two of the directories fit in ten entries, not all three.
  DosView view(log, roots, 2, {}, /*cache_entries=*/10);
  testing::ThrowingDeviceHandler devices;
  view.SetDeviceFailureHandler(&devices);
  // Counts the listings read of one directory since the log was last cleared, so that the check
  // can name the listing that was dropped instead of only giving a total.
  auto reads_of = [&log](const std::string& directory) {
    return std::count_if(log.calls().begin(), log.calls().end(), [&](const HostCall& c) {
      return c.op == Op::kListDirectory && c.path == directory;
    });
  };
  EXPECT_EQ(OpenedBytes(view, "C:\\A\\X"), "a");
  EXPECT_EQ(OpenedBytes(view, "C:\\B\\X"), "b");
  EXPECT_EQ(OpenedBytes(view, "C:\\A\\Y"), "a");   // A is used after B
  EXPECT_EQ(OpenedBytes(view, "C:\\C\\X"), "c");   // makes room: B goes
  log.ClearCalls();
  EXPECT_EQ(OpenedBytes(view, "C:\\A\\Z"), "a");
  EXPECT_EQ(OpenedBytes(view, "C:\\C\\Y"), "c");
  // A was read before B but used after it. Dropping by age of reading would have thrown out A and
  // shown a read here.
  EXPECT_EQ(reads_of("/a"), 0);
  EXPECT_EQ(reads_of("/c"), 0);
  EXPECT_EQ(OpenedBytes(view, "C:\\B\\Y"), "b");
  EXPECT_EQ(reads_of("/b"), 1);
}

// A write is refused with 5 whenever the name is a symbolic link or the file has a second name,
// because writing would change a file reached under another name. Reading is allowed through a
// link, and a link whose target is missing then reads as a missing file, code 2.
TEST(DosViewOpen, WritesNeverGoThroughALinkOrOntoASecondName) {
  MemoryDos dos;
  dos.fs.AddFile("/w/real.txt", "mine");
  dos.fs.AddSymlink("/w/okfile.tmp", "/w/real.txt");
  // The hard link gives the file two equal names, so from here on writing is refused under
  // real.txt too and not only under second.txt.
  dos.fs.AddHardLink("/w/real.txt", "/w/second.txt");
  dos.fs.AddDirectory("/w/sub");
  dos.fs.AddSymlink("/w/dangle.tmp", "/w/nowhere");
  struct Case {
    const char* path;
    FileAccess access;
    DosStatus status;
  } cases[] = {
      {"C:\\W\\OKFILE.TMP", FileAccess::kWrite, {5, 0}},
      {"C:\\W\\OKFILE.TMP", FileAccess::kRead, {0, 0}},   // reading through a link is fine
      {"C:\\W\\SECOND.TXT", FileAccess::kWrite, {5, 0}},
      {"C:\\W\\REAL.TXT", FileAccess::kWrite, {5, 0}},    // it has two names
      {"C:\\W\\SUB", FileAccess::kRead, {5, 0}},
      {"C:\\W\\SUB", FileAccess::kWrite, {5, 0}},
      {"C:\\W\\DANGLE.TMP", FileAccess::kWrite, {5, 0}},
      {"C:\\W\\DANGLE.TMP", FileAccess::kRead, {2, 0}},
  };
  for (const Case& c : cases) {
    FileHandle h = -1;
    DosStatus st = dos.view->Open(c.path, c.access, &h);
    EXPECT_EQ(st, c.status) << c.path << " access " << static_cast<int>(c.access);
    if (st.ok()) dos.view->Close(h);
  }
  EXPECT_EQ(dos.fs.Contents("/w/real.txt"), "mine");
  // Refused opens have to release whatever they opened on the way to the refusal; none of the
  // cases may leave a descriptor behind.
  EXPECT_EQ(dos.fs.OpenDescriptors(), 0u);
  // Creating over a dangling link removes the link and makes a file in
  // its place, never the file it points to.
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Create("C:\\W\\DANGLE.TMP", &h).ok());
  dos.view->Close(h);
  EXPECT_FALSE(dos.fs.Exists("/w/nowhere"));
  HostStat st;
  // Lstat looks at the name itself and does not follow a link. With Stat, a link to a regular file
  // would pass this check as well.
  ASSERT_EQ(dos.fs.Lstat("/w/dangle.tmp", &st), 0);
  EXPECT_EQ(st.type, HostFileType::kRegular);
}

// A reader takes a lock that others can share and a writer needs one for itself alone. So only a
// shared lock held elsewhere together with a wish to read goes through; the other three pairs
// answer 5 with extended 0x20.
TEST(DosViewOpen, LocksShareReadsAndGuardWrites) {
  MemoryDos dos;
  dos.fs.AddFile("/w/okfile.tmp", "");
  // Another process, as the host sees it: its own open file description.
  struct Case {
    HostLock held;
    FileAccess wanted;
    DosStatus status;
  } cases[] = {
      {HostLock::kShared, FileAccess::kRead, {0, 0}},
      {HostLock::kShared, FileAccess::kWrite, {5, 0x20}},
      {HostLock::kExclusive, FileAccess::kRead, {5, 0x20}},
      {HostLock::kExclusive, FileAccess::kWrite, {5, 0x20}},
  };
  for (const Case& c : cases) {
    int other = -1;
    // Opened at the host directly, around the view, because the lock must belong to a separate
    // open file description to conflict with the one the view opens.
    ASSERT_EQ(dos.fs.Open("/w/okfile.tmp", host_open::kRead | host_open::kWrite, &other), 0);
    ASSERT_EQ(dos.fs.Lock(other, c.held), 0);
    FileHandle h = -1;
    DosStatus st = dos.view->Open("C:\\W\\OKFILE.TMP", c.wanted, &h);
    EXPECT_EQ(st, c.status) << static_cast<int>(c.held) << "/" << static_cast<int>(c.wanted);
    if (st.ok()) dos.view->Close(h);
    // Closing the descriptor gives up its lock, so the next case starts with the file free.
    dos.fs.Close(other);
  }
  // Two channels of one program are two open file descriptions too.
  FileHandle in = -1;
  FileHandle out = -1;
  ASSERT_TRUE(dos.view->Open("C:\\W\\OKFILE.TMP", FileAccess::kRead, &in).ok());
  // The view's own reader is enough to refuse its writer: it gets no exception for handles of the
  // same program.
  EXPECT_EQ(dos.view->Open("C:\\W\\OKFILE.TMP", FileAccess::kWrite, &out), (DosStatus{5, 0x20}));
  dos.view->Close(in);
  EXPECT_EQ(dos.fs.OpenDescriptors(), 0u);
}

TEST(DosViewOpen, CharacterDevicesAreDeviceHandles) {
  MemoryDos dos;
  dos.fs.AddDevice("/dev/null", MemoryHostFs::Device::kNull);
  dos.fs.AddFile("/w/f", "x");
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Open("C:\\DEV\\NULL", FileAccess::kWrite, &h).ok());
  EXPECT_TRUE(dos.view->IsCharacterDevice(h));
  std::size_t put = 0;
  // On a regular file a write of no bytes cuts the file at the current position. A device has no
  // length to cut, so the same call must succeed without reaching the host's truncate, which the
  // count below confirms.
  EXPECT_TRUE(dos.view->Write(h, nullptr, 0, &put).ok());   // nothing to cut
  EXPECT_TRUE(dos.view->Write(h, reinterpret_cast<const std::uint8_t*>("ab"), 2, &put).ok());
  EXPECT_EQ(put, 2u);
  dos.view->Close(h);
  EXPECT_EQ(dos.log.CountCalls(Op::kTruncate), 0u);
  // Nor is the device flushed at close, although two bytes were written to it; a regular file
  // written through the view is.
  EXPECT_EQ(dos.log.CountCalls(Op::kFsync), 0u);
  ASSERT_TRUE(dos.view->Open("C:\\W\\F", FileAccess::kRead, &h).ok());
  EXPECT_FALSE(dos.view->IsCharacterDevice(h));
  dos.view->Close(h);
}

// The open for writing keeps the contents and starts at 0. Writing "ab" gives "ab23456789" with
// the position at 2, and the empty write then cuts the file there, leaving "ab".
TEST(DosViewOpen, AZeroByteWriteCutsTheFileWhereItStands) {
  MemoryDos dos;
  dos.fs.AddFile("/w/f", "0123456789");
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Open("C:\\W\\F", FileAccess::kWrite, &h).ok());
  std::size_t put = 0;
  ASSERT_TRUE(dos.view->Write(h, reinterpret_cast<const std::uint8_t*>("ab"), 2, &put).ok());
  ASSERT_TRUE(dos.view->Write(h, nullptr, 0, &put).ok());
  dos.view->Close(h);
  EXPECT_EQ(dos.fs.Contents("/w/f"), "ab");
  EXPECT_EQ(dos.log.CountCalls(Op::kFsync), 1u);   // written data is made durable at close
}

// Only the new last name is lowered; the directory keeps the spelling it has on the host, "Work
// Dir". OKFILELI.ST and OKFILELIST share an 8.3 shape and yet create two different host names, and
// blanks at the end are dropped.
TEST(DosViewOpen, CreatedNamesAreLowerCase) {
  struct Case {
    const char* path;
    const char* host;
  } cases[] = {
      {"C:\\WORK DIR\\OKFILELI.ST", "/Work Dir/okfileli.st"},
      {"C:\\WORK DIR\\OKFILELIST", "/Work Dir/okfilelist"},
      {"C:\\WORK DIR\\OKFILE.TXT   ", "/Work Dir/okfile.txt"},
      {"C:\\WORK DIR\\VESKARO-TEST-BBBBBB", "/Work Dir/veskaro-test-bbbbbb"},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    dos.fs.AddDirectory("/Work Dir");
    // This neighbour has the same first eight characters as the long name created in the last
    // case. Create must not take it for that file, so it has to be there and unchanged afterwards.
    dos.fs.AddFile("/Work Dir/veskaro-test-aaaaaa", "");
    FileHandle h = -1;
    ASSERT_TRUE(dos.view->Create(c.path, &h).ok()) << c.path;
    dos.view->Close(h);
    EXPECT_TRUE(dos.fs.Exists(c.host)) << c.path;
    EXPECT_EQ(dos.fs.Contents("/Work Dir/veskaro-test-aaaaaa"), "") << c.path;
  }
}

// Host answers injected into the in-memory host, as the DOS view reports
// them.
TEST(DosViewAnswers, HostErrorsBecomeDosAnswers) {
  // The faults sit between the view and the in-memory host and are tied to a host path. Those for
  // Create name /w/new in small letters, because that is how the view spells a name it creates
  // from C:\W\NEW. The same errno can differ by operation: running out of room at create is an
  // answer, 5 with extended 0x52.
  struct Case {
    const char* name;
    HostFault fault;
    bool create;
    FileAccess access;
    DosStatus status;
  } cases[] = {
      {"too many open files", {Op::kOpen, EMFILE, 1, "/w/f"}, false, FileAccess::kRead, {4, 0}},
      {"no permission", {Op::kOpen, EACCES, 1, "/w/f"}, false, FileAccess::kWrite, {5, 0}},
      {"name too long", {Op::kOpen, ENAMETOOLONG, 1, "/w/f"}, false, FileAccess::kRead, {3, 0}},
      {"unknown errno", {Op::kOpen, EPROTO, 1, "/w/f"}, false, FileAccess::kRead, {0x1F, 0}},
      {"lock held", {Op::kLock, EWOULDBLOCK}, false, FileAccess::kWrite, {5, 0x20}},
      {"directory full", {Op::kOpen, ENOSPC, 1, "/w/new"}, true, FileAccess::kWrite, {5, 0x52}},
      {"quota at create", {Op::kOpen, host_errno::kQuota, 1, "/w/new"}, true, FileAccess::kWrite, {5, 0x52}},
      {"create refused", {Op::kOpen, EACCES, 1, "/w/new"}, true, FileAccess::kWrite, {5, 0}},
      {"directory unreadable", {Op::kListDirectory, EACCES, 1, "/w"}, false, FileAccess::kRead, {5, 0}},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    dos.fs.AddFile("/w/f", "x");
    // Injected below the view but above the host, so the file added just before is really there
    // and the refusal comes from the fault alone.
    dos.faults.Inject(c.fault);
    FileHandle h = -1;
    DosStatus st = c.create ? dos.view->Create("C:\\W\\NEW", &h)
                            : dos.view->Open("C:\\W\\F", c.access, &h);
    EXPECT_EQ(st, c.status) << c.name;
    if (st.ok()) dos.view->Close(h);
    // Matters above all for the lock case, where the open at the host has already succeeded when
    // the lock is refused: the descriptor must be closed before the answer is given.
    EXPECT_EQ(dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

TEST(DosViewAnswers, DeviceFailuresNeverReturn) {
  // These errors are not answers a DOS program gets as a status; they go to the device failure
  // handler, which throws in these tests. A quota met at fsync belongs here, unlike the same errno
  // at create, since the write has already been reported as done.
  struct Case {
    const char* name;
    HostFault fault;
    DeviceFailure failure;
  } cases[] = {
      {"read-only file system", {Op::kOpen, EROFS, 1, "/w/f"}, DeviceFailure::kWriteProtected},
      {"i/o error on read", {Op::kRead, EIO}, DeviceFailure::kGeneral},
      {"i/o error on write", {Op::kWrite, EIO}, DeviceFailure::kGeneral},
      {"no such unit", {Op::kOpen, ENXIO, 1, "/w/f"}, DeviceFailure::kUnknownUnit},
      {"no such device", {Op::kOpen, ENODEV, 1, "/w/f"}, DeviceFailure::kUnknownUnit},
      {"no medium", {Op::kOpen, host_errno::kNoMedium, 1, "/w/f"}, DeviceFailure::kNotReady},
      {"wrong medium", {Op::kOpen, host_errno::kMediumType, 1, "/w/f"}, DeviceFailure::kUnknownMedium},
      {"lost at fsync", {Op::kFsync, EIO}, DeviceFailure::kGeneral},
      {"quota at fsync", {Op::kFsync, host_errno::kQuota}, DeviceFailure::kGeneral},
  };
  for (const Case& c : cases) {
    MemoryDos dos;
    dos.fs.AddFile("/w/f", "x");
    dos.faults.Inject(c.fault);
    // One sequence serves all cases: the open, a write, the close with its fsync, then a second
    // open and a read. Each fault is met at the first step that uses its operation, and the steps
    // after it are not reached.
    try {
      FileHandle h = -1;
      if (dos.view->Open("C:\\W\\F", FileAccess::kWrite, &h).ok()) {
        std::uint8_t b[4];
        std::size_t n = 0;
        dos.view->Write(h, b, 1, &n);
        dos.view->Close(h);
        FileHandle r = -1;
        ASSERT_TRUE(dos.view->Open("C:\\W\\F", FileAccess::kRead, &r).ok()) << c.name;
        dos.view->Read(r, b, sizeof b, &n);
        dos.view->Close(r);
      }
      // Reached only if the handler was not called, including when the first open answered with a
      // plain refusal instead.
      ADD_FAILURE() << c.name << ": returned";
    } catch (const DeviceFailureRaised& e) {
      EXPECT_EQ(e.failure, c.failure) << c.name;
      EXPECT_TRUE(e.on_disk) << c.name;
    }
  }
}

// The same read error as on a file, but from a character device: the kind of failure stays
// kGeneral while on_disk has to be false, so the handler can tell a failing device from a failing
// disk.
TEST(DosViewAnswers, ADeviceThatFailsIsNoDisk) {
  MemoryDos dos;
  dos.fs.AddDevice("/dev/ttyS0", MemoryHostFs::Device::kData, "x");
  dos.faults.Inject({Op::kRead, EIO});
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Open("C:\\DEV\\TTYS0", FileAccess::kRead, &h).ok());
  std::uint8_t b = 0;
  std::size_t got = 0;
  try {
    dos.view->Read(h, &b, 1, &got);
    ADD_FAILURE() << "returned";
  } catch (const DeviceFailureRaised& e) {
    EXPECT_EQ(e.failure, DeviceFailure::kGeneral);
    EXPECT_FALSE(e.on_disk);
  }
}

// A regular file opened for reading is read from the host a piece at a
// time; a character device sees every read as it is asked, when it is asked.
TEST(DosViewReading, OnlyARegularFileIsReadAhead) {
  // The file's 2000 bytes make three full reads of 512, 1536 in all, and a last one of 464. The
  // device holds two bytes, which it hands out one at a time.
  MemoryDos dos;
  dos.fs.AddFile("/w/f", std::string(2000, 'f'));
  dos.fs.AddDevice("/dev/ttyS0", MemoryHostFs::Device::kData, "ab");
  std::vector<std::size_t> host_reads;
  auto read = [&](FileHandle h, std::size_t size) {
    std::uint8_t block[512];
    std::size_t got = 0;
    // The log is cleared before each read, so host_reads holds the sizes asked of the host by this
    // one read and is empty when the bytes came from what was read ahead.
    dos.log.ClearCalls();
    EXPECT_TRUE(dos.view->Read(h, block, size, &got).ok());
    host_reads.clear();
    for (const auto& c : dos.log.calls()) {
      if (c.op == Op::kRead) host_reads.push_back(c.size);
    }
    return got;
  };
  using Sizes = std::vector<std::size_t>;

  FileHandle file = -1;
  ASSERT_TRUE(dos.view->Open("C:\\W\\F", FileAccess::kRead, &file).ok());
  EXPECT_EQ(read(file, 512), 512u);
  // The first read asks the host for the whole read-ahead size although the program wanted 512
  // bytes.
  EXPECT_EQ(host_reads, Sizes{DosView::kReadAhead});
  EXPECT_EQ(read(file, 512), 512u);
  EXPECT_EQ(read(file, 512), 512u);
  EXPECT_EQ(read(file, 512), 464u);
  // The last 464 bytes came out of what was already held: the short count marks the end of the
  // file without another call to the host.
  EXPECT_EQ(host_reads, Sizes{});
  EXPECT_EQ(read(file, 512), 0u);
  // Once the held bytes are used up, a further read does go to the host again, and its empty
  // answer is what the program sees as the end.
  EXPECT_EQ(host_reads, Sizes{DosView::kReadAhead});
  dos.view->Close(file);

  FileHandle device = -1;
  ASSERT_TRUE(dos.view->Open("C:\\DEV\\TTYS0", FileAccess::kRead, &device).ok());
  for (const std::size_t expected : {1u, 1u, 0u}) {
    EXPECT_EQ(read(device, 512), expected);
    // The size passed on is the 512 the program asked for, once for each read. A device read ahead
    // could wait for input nobody asked for, or swallow bytes meant for a later reader.
    EXPECT_EQ(host_reads, Sizes{512});
  }
  dos.view->Close(device);
  EXPECT_EQ(dos.fs.OpenDescriptors(), 0u);
}

// A full disk is not an error here: the status is good and only the count falls short. Of 700
// bytes the first write takes 512, which leaves 188 for the second, so a caller has to compare the
// count with what it asked for.
TEST(DosViewAnswers, ADiskFullWriteReportsFewerBytes) {
  MemoryDos dos;
  dos.fs.AddFile("/w/f", "");
  dos.fs.SetCapacity(700);
  FileHandle h = -1;
  ASSERT_TRUE(dos.view->Open("C:\\W\\F", FileAccess::kWrite, &h).ok());
  std::vector<std::uint8_t> block(512, 'x');
  std::size_t put = 0;
  ASSERT_TRUE(dos.view->Write(h, block.data(), block.size(), &put).ok());
  EXPECT_EQ(put, 512u);
  ASSERT_TRUE(dos.view->Write(h, block.data(), block.size(), &put).ok());
  EXPECT_EQ(put, 188u);
  dos.view->Close(h);
  EXPECT_EQ(dos.fs.Contents("/w/f")->size(), 700u);
}

TEST(DosViewAnswers, AMissingRootIsADriveNotReady) {
  MemoryDos dos({{'D', "/media/stick"}});
  dos.fs.AddFile("/media/stick/okfile.txt", "x");
  // Entering the root first means the view has seen it in place, so the failures below also show
  // that it does not go on relying on that once the root is gone.
  EXPECT_TRUE(dos.view->ChangeDirectory("D:\\"));
  dos.fs.Remove("/media/stick");
  struct Case {
    // With the root of D: gone, the four calls must report a drive that is not ready through the
    // failure handler. A status such as 3, path not found, would wrongly say that the drive is
    // there and only the path is missing.
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"change directory", [&] { dos.view->ChangeDirectory("D:\\FILES"); }},
      {"change to the root", [&] { dos.view->ChangeDirectory("D:\\"); }},
      {"open", [&] {
         FileHandle h;
         dos.view->Open("D:\\OKFILE.TXT", FileAccess::kRead, &h);
       }},
      {"create", [&] {
         FileHandle h;
         dos.view->Create("D:\\OKFILE.TMP", &h);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": returned";
    } catch (const DeviceFailureRaised& e) {
      EXPECT_EQ(e.failure, DeviceFailure::kNotReady) << c.name;
      EXPECT_TRUE(e.on_disk) << c.name;
    }
  }
}

// A path that succeeds is stored in the host's spelling, so \FILES\NODES becomes "files\Nodes".
// Going up is counted from the current directory: from "home" one ".." reaches the root and a
// second has nowhere to go. By shape "longdirectoryname" answers to LONGDIRE.CTO, its first eight
// characters and the next three.
TEST(DosViewDirectories, ChangeDirectoryAnswers) {
  using A = Absence;
  // Far longer than a host accepts for a name or a path, so the refusal has to be told apart from
  // a directory that is merely missing.
  const std::string too_long(5000, 'X');
  struct Case {
    std::string path;
    bool result;
    const char* directory;   // of drive C afterwards
    Absence why = A::kNone;  // for a false answer
  } cases[] = {
      {"\\FILES\\NODES", true, "files\\Nodes"},
      {"C:\\FILES\\NODES", true, "files\\Nodes"},
      {"c:\\files\\nodes", true, "files\\Nodes"},
      {"/files/Nodes", true, "files\\Nodes"},
      {"FILES", true, "home\\files"},            // relative to C:\HOME
      {"..", true, ""},
      {"..\\..", false, "home", A::kNoSuchDirectory},   // above the root
      {"\\", true, ""},
      {".", true, "home"},
      {"\\FILES\\.\\NODES\\..", true, "files"},
      {"", false, "home", A::kEmptyPath},
      {"C:", false, "home", A::kEmptyPath},
      {"Q:", false, "home", A::kEmptyPath},        // nothing to change to, whatever the drive
      {"\\FILES\\OKFILE.TXT", false, "home", A::kNotADirectory},
      {"\\files\\okfile.txt", false, "home", A::kNotADirectory},
      {"\\FILES\\OKFILE.TXT\\X", false, "home", A::kNotADirectory},
      {"\\files\\okfile.txt\\x", false, "home", A::kNotADirectory},
      {"\\FILES\\NONE", false, "home", A::kNoSuchDirectory},
      {"\\NONE\\NODES", false, "home", A::kNoSuchDirectory},
      {"\\FILES\\\\NODES", false, "home", A::kNoSuchDirectory},   // empty component
      {"\\LOOP", false, "home", A::kLoopOrTooLong},
      {"\\loop", false, "home", A::kLoopOrTooLong},
      {"\\LOOP\\X", false, "home", A::kLoopOrTooLong},
      {"\\" + too_long, false, "home", A::kLoopOrTooLong},
      {"G:\\FILES", false, "home", A::kDriveAbsent},  // declared absent
      {"g:FILES", false, "home", A::kDriveAbsent},
      {"1:\\FILES", false, "home", A::kNoDrive},
      {"@:\\FILES", false, "home", A::kNoDrive},
      {"\\FILES\\NODES\\", false, "home", A::kNoSuchDirectory},
      {"\\LONGDIRECTORYNAME", true, "longdirectoryname"},
      {"\\LONGDIRE.CTO", true, "longdirectoryname"},
      {"\\FIDONEWS-ARCHIVE-2024", true, "fidonews-archive-2024"},
      {"\\FIDONEWS-ARCHIVE-2025", false, "home", A::kNoSuchDirectory},
  };
  for (const Case& c : cases) {
    // Shortens the path for the messages, since the one of 5000 characters would flood them.
    const std::string shown = c.path.substr(0, 40);
    // Built anew for each case, so relative paths start from "home" and an earlier success cannot
    // move the starting point. G: has an empty root and is therefore declared absent, unlike a
    // letter without a variable.
    MemoryDos dos({{'G', ""}}, "/home");
    dos.fs.AddDirectory("/files/Nodes");
    dos.fs.AddDirectory("/home/files");
    dos.fs.AddDirectory("/longdirectoryname");
    dos.fs.AddDirectory("/fidonews-archive-2024");
    dos.fs.AddFile("/files/okfile.txt", "");
    // A link to itself can never be resolved; the host gives up on it, and the view reports that
    // apart from a name that is not there.
    dos.fs.AddSymlink("/loop", "/loop");
    EXPECT_EQ(dos.view->ChangeDirectory(c.path), c.result) << shown;
    EXPECT_EQ(dos.view->GetCurrentDirectory(), c.directory) << shown;
    // The reason is meaningful only after a false answer, so it is not looked at when the change
    // succeeded.
    if (!c.result) {
      EXPECT_EQ(dos.view->LastAbsence(), c.why) << shown;
    }
  }
}

// A drive exists only by its variable: a letter without one is a disk not
// in its drive, however the path goes on, and nothing moves. Set to the
// empty string, the variable declares the drive absent, C: too.
TEST(DosViewDirectories, ALetterWithoutADriveIsNotReadyADriveDeclaredAbsentIsNotThere) {
  for (const char* path : {"Q:\\FILES", "q:files", "Q:..", "D:\\", "D:\\\\"}) {
    // G: is the only letter declared, and C: keeps the host root, so Q: and D: have no variable at
    // all. The paths vary in what follows the colon, even an empty component, and none of it may
    // change the outcome.
    MemoryDos dos({{'G', ""}}, "/home");
    try {
      dos.view->ChangeDirectory(path);
      ADD_FAILURE() << path << ": answered";
    } catch (const DeviceFailureRaised& raised) {
      EXPECT_EQ(raised.failure, DeviceFailure::kNotReady) << path;
      EXPECT_TRUE(raised.on_disk) << path;
    }
    // The failure must come before anything is changed: neither the drive nor its directory may
    // have moved when the handler throws.
    EXPECT_EQ(dos.view->GetCurrentDrive(), 2) << path;
    EXPECT_EQ(dos.view->GetCurrentDirectory(), "home") << path;
  }
  // C: is declared absent and D: is /home, so the working directory /home is found on D: and the
  // run starts on drive 3.
  MemoryDos dos({{'C', ""}, {'D', "/home"}}, "/home");
  ASSERT_EQ(dos.view->GetCurrentDrive(), 3);
  std::string directory;
  EXPECT_FALSE(dos.view->CurrentDirectory(2, &directory));
  for (const char* path : {"C:\\", "C:\\\\", "c:home", "C:.."}) {
    dos.log.ClearCalls();
    EXPECT_FALSE(dos.view->ChangeDirectory(path)) << path;
    EXPECT_EQ(dos.view->LastAbsence(), Absence::kDriveAbsent) << path;
    // A drive declared absent is known from the configuration alone, so the refusal must come
    // without a single call to the host.
    EXPECT_EQ(dos.log.calls().size(), 0u) << path << ": the host was asked";
  }
  // An absent C: cannot be selected either; the attempt leaves drive 3 current.
  dos.view->SelectDrive(2);
  EXPECT_EQ(dos.view->GetCurrentDrive(), 3);
}

// access() refuses a directory this user may not search and one on the
// way to it alike; the view tells them apart: the first exists, and of the
// second only what its listing lacks is plainly not there.
TEST(DosViewDirectories, ADirectoryTheUserMayNotSearchExistsWhatIsBelowItCannotBeTold) {
  struct Case {
    const char* path;
    bool exists;             // else: the run stops with access denied
  } cases[] = {
      {"\\files\\closed", true},
      {"\\FILES\\CLOSED", true},
      {"\\files\\closed\\inner", false},
      {"\\FILES\\CLOSED\\INNER", false},
      {"\\FILES\\CLOSED\\INNER\\DEEP", false},
      {"\\files\\shut", true},
      {"\\files\\shut\\inner", false},
      {"\\FILES\\SHUT\\INNER", false},
      {"\\FILES\\SHUT\\NONE", false},   // not even its listing can be read
  };
  // Each path is tried with nothing cached and again after the view has walked these directories
  // while they were open, because directories resolved earlier must not hide that the permissions
  // have changed since.
  for (const bool warm : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.path) + (warm ? ", cache warm" : ", cache cold");
      MemoryDos dos;
      dos.fs.AddDirectory("/files/closed/inner/deep");
      dos.fs.AddDirectory("/files/shut/inner");
      if (warm) {
        // What the view saw before the permissions were taken away, as the
        // probe sees it: in, and straight back.
        const std::string saved = "\\" + dos.view->GetCurrentDirectory();
        for (const char* seen : {"\\FILES\\CLOSED\\INNER\\DEEP", "\\FILES\\SHUT\\INNER"}) {
          ASSERT_TRUE(dos.view->ChangeDirectory(seen));
          ASSERT_TRUE(dos.view->ChangeDirectory(saved));
        }
      }
      // Taken away only after the warm-up, which needs to get through both directories. "closed"
      // can still be listed, so a name it lacks is known to be missing; "shut" cannot even be
      // listed.
      dos.fs.SetPermissions("/files/closed", 0600);   // read, no search
      dos.fs.SetPermissions("/files/shut", 0);
      const std::string before = dos.view->GetCurrentDirectory();
      // Both outcomes are checked from either side: entering a path that should stop fails on the
      // exists flag, and so does stopping on one that should be entered. A stop must also leave
      // the current directory as it was.
      try {
        EXPECT_TRUE(dos.view->ChangeDirectory(c.path)) << what;
        EXPECT_TRUE(c.exists) << what << ": entered";
      } catch (const DeviceFailureRaised& raised) {
        EXPECT_FALSE(c.exists) << what << ": stopped";
        EXPECT_EQ(raised.failure, DeviceFailure::kAccessDenied) << what;
        EXPECT_EQ(dos.view->GetCurrentDirectory(), before) << what;
      }
    }
  }
  // The counterpart to the cases above: "closed" may still be read, and its listing has no "none".
  // That is a definite no, so the change answers false with a reason and does not stop the run.
  MemoryDos dos;
  dos.fs.AddDirectory("/files/closed/inner");
  dos.fs.SetPermissions("/files/closed", 0600);
  for (const char* path : {"\\FILES\\CLOSED\\NONE", "\\files\\closed\\none", "\\files\\closed\\none\\x"}) {
    EXPECT_FALSE(dos.view->ChangeDirectory(path)) << path;
    EXPECT_EQ(dos.view->LastAbsence(), Absence::kNoSuchDirectory) << path;
  }
}

// Each drive has a current directory of its own. D:X has no separator after the colon, so it is
// taken from D:'s directory, which is still its root, and gives "x" there while C: stays current
// in "home".
TEST(DosViewDirectories, ChangingDirectoryOfAnotherDriveKeepsTheCurrentDrive) {
  MemoryDos dos({{'D', "/d"}}, "/home");
  dos.fs.AddDirectory("/d/x");
  EXPECT_TRUE(dos.view->ChangeDirectory("D:X"));
  EXPECT_EQ(dos.view->GetCurrentDrive(), 2);
  std::string dir;
  ASSERT_TRUE(dos.view->CurrentDirectory(3, &dir));
  EXPECT_EQ(dir, "x");
  EXPECT_EQ(dos.view->GetCurrentDirectory(), "home");
}

TEST(DosViewDirectories, AnExactPathCostsOneHostCall) {
  MemoryDos dos;
  dos.fs.AddDirectory("/srv/files/nodes");
  // Drops the calls made while the view was set up, so that the count covers this one change.
  dos.log.ClearCalls();
  EXPECT_TRUE(dos.view->ChangeDirectory("\\srv\\files\\nodes"));
  // The names match the host's bytes, so one question about the full path settles it: no listing
  // is read and no stamp is looked at on the way.
  EXPECT_EQ(dos.log.calls().size(), 1u);
}

TEST(DosViewDirectories, GoingStraightBackAsksTheHostNothing) {
  MemoryDos dos;
  dos.fs.AddDirectory("/srv/files/nodes");
  // The probe's pattern: note the directory, change, change back to it.
  const std::string saved = dos.view->GetCurrentDirectory();
  EXPECT_TRUE(dos.view->ChangeDirectory("\\srv\\files\\nodes"));
  dos.log.ClearCalls();
  // The directory was current a moment ago, so the view goes back to it without a call to the
  // host. The probe relies on this, since it returns after each directory it tries.
  EXPECT_TRUE(dos.view->ChangeDirectory("\\" + saved));
  EXPECT_EQ(dos.log.calls().size(), 0u);
  EXPECT_EQ(dos.view->GetCurrentDirectory(), saved);
  // The directory just left is asked for again, so a directory removed
  // since is not entered on trust.
  dos.fs.Remove("/srv/files/nodes");
  EXPECT_FALSE(dos.view->ChangeDirectory("\\srv\\files\\nodes"));
  EXPECT_EQ(dos.view->GetCurrentDirectory(), saved);
  // Staying where it is right after that failed change is free too.
  dos.log.ClearCalls();
  EXPECT_TRUE(dos.view->ChangeDirectory("\\" + saved));
  EXPECT_EQ(dos.log.calls().size(), 0u);
  // But asking for the current directory at any other time asks the host.
  EXPECT_TRUE(dos.view->ChangeDirectory("\\" + saved));
  // The free return holds for one change right after leaving or after a failed change. The change
  // before this one already stayed in place, so asking once more costs a call.
  EXPECT_EQ(dos.log.calls().size(), 1u);
}

TEST(DosViewDirectories, ADirectoryTheHostNeverShowedIsAskedFor) {
  // The root of a drive that no change has entered yet is not taken on
  // trust: "\\" there still asks the host, and a root that is gone is a
  // drive that is not ready.
  MemoryDos dos;
  dos.fs.AddDirectory("/srv/files");
  std::array<std::string, kDriveCount> roots{};
  roots[2] = "/";
  roots[3] = "/mnt/gone";
  // Built directly, without a check of the roots, so that D: can have a root that does not exist
  // on the host. The view starts on C: and has not asked about /mnt/gone before the change below.
  DosView view(dos.fs, roots, 2, {"srv", "files"});
  testing::ThrowingDeviceHandler handler;
  view.SetDeviceFailureHandler(&handler);
  try {
    view.ChangeDirectory("D:\\");
    ADD_FAILURE() << "the missing root of D: answered without a device failure";
  } catch (const testing::DeviceFailureRaised& raised) {
    EXPECT_EQ(raised.failure, DeviceFailure::kNotReady);
  }
}

// Without notices nothing vouches for a listing read before: each
// directory on the way, from the root down, has its stamp looked at once,
// and nothing is read again while none has moved.
TEST(DosViewDirectories, UpperCaseProbesCostOneLookPerDirectoryOnTheWayOnceCached) {
  MemoryDos dos;
  dos.fs.AddDirectory("/srv/files/nodes");
  dos.fs.AddDirectory("/srv/files/other");
  // Fills the cache with the listings of "/", "/srv" and "/srv/files", the three that the later
  // paths pass through.
  EXPECT_TRUE(dos.view->ChangeDirectory("\\SRV\\FILES\\NODES"));
  // Puts each logged call into one text of operation and path, so that a whole run of calls, their
  // order included, can be compared at once and read in a failure message.
  auto looks = [&] {
    std::vector<std::string> made;
    for (const HostCall& c : dos.log.calls()) {
      made.push_back(std::to_string(static_cast<int>(c.op)) + " " + c.path);
    }
    return made;
  };
  auto stat_of = [](const std::string& path) {
    return std::to_string(static_cast<int>(Op::kStat)) + " " + path;
  };
  const std::vector<std::string> way = {stat_of("/"), stat_of("/srv"), stat_of("/srv/files")};
  dos.log.ClearCalls();
  EXPECT_TRUE(dos.view->ChangeDirectory("\\SRV\\FILES\\OTHER"));
  std::vector<std::string> expected = way;
  // A name that is found needs one more call, to learn whether the directory can be entered: three
  // looks and this make four. The missing name below costs only the three looks, because an
  // unchanged listing is enough to say no.
  expected.push_back(std::to_string(static_cast<int>(Op::kCanSearch)) + " /srv/files/other");
  EXPECT_EQ(looks(), expected);
  dos.log.ClearCalls();
  EXPECT_FALSE(dos.view->ChangeDirectory("\\SRV\\FILES\\NONE"));
  EXPECT_EQ(looks(), way);
}

TEST(DosViewDirectories, HostNamesOfAnyShapeComeBackAsTheyAre) {
  MemoryDos dos;
  // In a DOS path this one host name reads as two, "a" and "b + c;d", so it cannot be found by
  // walking the path name by name.
  const std::string odd = "a\\b + c;d";   // a backslash inside a host name
  dos.fs.AddDirectory("/x/" + odd);
  dos.fs.SetWorkingDirectory("/");
  ASSERT_EQ(dos.fs.Exists("/x/" + odd), true);
  // The view can only get there with the exact current directory.
  std::array<std::string, kDriveCount> roots;
  roots[2] = "/";
  // The names are passed as a list, so the odd one arrives whole. Going back later works because
  // the path equals the text of the directory just left, which the view still holds as separate
  // names.
  DosView view(dos.fs, roots, 2, {"x", odd});
  view.SetDeviceFailureHandler(&dos.devices);
  const std::string saved = view.GetCurrentDirectory();
  EXPECT_EQ(saved, "x\\" + odd);
  EXPECT_TRUE(view.ChangeDirectory("\\"));
  EXPECT_TRUE(view.ChangeDirectory("\\" + saved));
  EXPECT_EQ(view.GetCurrentDirectory(), saved);
}

}  // namespace
}  // namespace veskaro
