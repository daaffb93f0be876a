// The file service over the DOS view of an in-memory host.
#include "platform/host_errno.h"
#include "services/files/files.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_host_fs.h"
#include "support/memory_dos.h"

namespace veskaro {
namespace {

using testing::DeviceFailureRaised;
using testing::MemoryDos;
using testing::RaisedError;
using testing::RunErrorRaised;
using testing::ThrowingFatal;
using Op = HostOp;

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : dos_({{'D', "/d"}}, "/fido"), files_(*dos_.view, fatal_) {}

  // Reads every line the way the list filter does.
  std::vector<std::string> ReadAll(int channel) {
    std::vector<std::string> lines;
    Text line;
    while (!files_.FileAtEnd(channel)) {
      files_.FileReadLine(channel, &line);
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::size_t> CallSizes(Op op) const {
    std::vector<std::size_t> sizes;
    for (const auto& c : dos_.log.calls()) {
      if (c.op == op) sizes.push_back(c.size);
    }
    return sizes;
  }

  MemoryDos dos_;
  ThrowingFatal fatal_;
  Files files_;
};

// ---- names -------------------------------------------------------------------

TEST_F(FilesTest, ResolvesNames) {
  const std::string deep8 = "AAAAAAAA";
  std::string fourteen = "C:";
  for (int i = 0; i < 14; ++i) fourteen += "\\" + deep8;   // exactly 128 characters
  ASSERT_EQ(fourteen.size(), 128u);
  struct Case {
    std::string name;
    std::string full;      // empty: `error` is raised
    std::string spelled;   // the path the platform is asked by; empty: the full path
    int error;
  } cases[] = {
      {"okfile.txt", "C:\\fido\\OKFILE.TXT", "", 0},
      {"OKFILE.TXT   ", "C:\\fido\\OKFILE.TXT", "C:\\fido\\OKFILE.TXT   ", 0},
      {"okfile.txt\\", "C:\\fido\\OKFILE.TXT\\", "", 0},
      {"c:\\fd\\okfile.txt", "C:\\FD\\OKFILE.TXT", "", 0},
      {"C:/fd/okfile.txt", "C:/FD/OKFILE.TXT", "C:\\FD\\OKFILE.TXT", 0},
      {"okfilelist", "C:\\fido\\OKFILELI.ST", "C:\\fido\\OKFILELIST", 0},
      {"okfile.text", "C:\\fido\\OKFILE.TEX", "C:\\fido\\OKFILE.TEXT", 0},
      {"\\srv/fidonet-2024/okfile.txt", "C:\\SRV/FIDONET-.202/OKFILE.TXT",
       "C:\\SRV\\FIDONET-2024\\OKFILE.TXT", 0},
      {"veskaro-test-bbbbbb", "C:\\fido\\VESKARO-.TES", "C:\\fido\\VESKARO-TEST-BBBBBB", 0},
      {"longdirectoryname\\..\\x", "C:\\fido\\X", "", 0},
      {"ok file .t x", "C:\\fido\\OK FILE .T X", "", 0},
      {"..\\okfile.txt", "C:\\OKFILE.TXT", "", 0},
      {".\\a\\..\\b", "C:\\fido\\B", "", 0},
      {"a\\.", "C:\\fido\\A", "", 0},
      {"C:", "C:\\fido\\", "", 0},
      {"D:okfile.txt", "D:\\OKFILE.TXT", "", 0},
      {"d:\\", "D:\\", "", 0},
      {"Q:\\okfile.txt", "Q:\\OKFILE.TXT", "", 0},   // the root needs no current directory
      {"dir*\\x.txt", "C:\\fido\\DIR*\\X.TXT", "", 0},
      {"\xe4\xf6.txt", "C:\\fido\\\xe4\xf6.TXT", "", 0},
      {fourteen, fourteen, "", 0},
      {"", "", "", 52},
      {"KYBD:", "", "", 68},
      {"lpt1:x", "", "", 68},
      {"Pipe:", "", "", 68},
      {"COM3:", "", "", 64},
      {"Q:okfile.txt", "", "", 68},
      {"1:okfile.txt", "", "", 68},
      {"\\..", "", "", 64},
      {"..\\..", "", "", 64},
      {"*.txt", "", "", 64},
      {"ok?.txt", "", "", 64},
      {"ok+file.txt", "", "", 64},
      {"a,b", "", "", 64}, {"a;b", "", "", 64}, {"a=b", "", "", 64}, {"a<b", "", "", 64},
      {"a>b", "", "", 64}, {"a[b", "", "", 64}, {"a]b", "", "", 64}, {"a|b", "", "", 64},
      {"a\"b", "", "", 64}, {"ab:c", "", "", 64},
      {"a\tb", "", "", 64},
      {std::string("a\0b", 3), "", "", 64},
      {"OKFILE.TXT+", "", "", 64},
      {"okfileabc.txt", "", "", 64},   // nine characters before the dot
      {"a.b.c", "", "", 64},
      {".profile", "", "", 64},
      {"...", "", "", 64},
      {"dir\\..x\\f", "", "", 64},
      {fourteen + "\\B", "", "", 64},
      {fourteen + "\\", "", "", 64},   // the final separator is the 129th character
      // The limit is the full path's: a long spelling that shapes short is good.
      {"\\" + std::string(8, 'a') + "." + std::string(200, 'b'), "C:\\AAAAAAAA.BBB",
       "C:\\AAAAAAAA." + std::string(200, 'B'), 0},
  };
  for (const Case& c : cases) {
    std::string full;
    std::string spelled;
    int error = RaisedError([&] { full = files_.ResolveName(c.name, &spelled); });
    EXPECT_EQ(error, c.error) << "name \"" << c.name << "\"";
    if (c.error == 0) {
      EXPECT_EQ(full, c.full) << "name \"" << c.name << "\"";
      EXPECT_EQ(spelled, c.spelled.empty() ? c.full : c.spelled) << "name \"" << c.name << "\"";
      EXPECT_EQ(files_.ResolveName(c.name), full) << "name \"" << c.name << "\"";
    }
  }
}

TEST(FilesNames, ADeepWorkingDirectoryLeavesRelativeNamesGood) {
  std::string deep = "/fido";
  for (int i = 0; i < 20; ++i) deep += "/directory" + std::to_string(i);
  MemoryDos dos({}, deep);
  ThrowingFatal fatal;
  Files files(*dos.view, fatal);
  std::string full;
  EXPECT_EQ(RaisedError([&] { full = files.ResolveName("okfile.tmp"); }), 0);
  EXPECT_TRUE(full.ends_with("\\directory19\\OKFILE.TMP")) << full;
  // The name's own part still has its limit: the directory counts 64.
  std::string four = "aaaaaaaa.aaa\\aaaaaaaa.aaa\\aaaaaaaa.aaa\\aaaaaaaa.aaa";
  EXPECT_EQ(RaisedError([&] { files.ResolveName(four); }), 0);
  EXPECT_EQ(RaisedError([&] { files.ResolveName(four + "\\aaaaaaaa.aaa"); }), 64);
  files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files.FileWriteLine(2, "x");
  files.FileClose({});
  EXPECT_EQ(dos.fs.Contents(deep + "/okfile.tmp"), "x\r\n");
}

// Two directories whose names share their first eight characters, and so
// their 8.3 shape: the one named is the one opened, read and written.
TEST_F(FilesTest, LongNamesOpenTheFileTheyName) {
  dos_.fs.AddFile("/srv/fidonet-2023/okfile.txt", "last year\r\n");
  dos_.fs.AddFile("/srv/fidonet-2024/okfile.txt", "this year\r\n");
  dos_.fs.AddFile("/fido/veskaro-test-aaaaaa", "a\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> lines;   // empty: `error`
    int error;
  } cases[] = {
      {"C:\\SRV\\FIDONET-2024\\OKFILE.TXT", {"this year"}, 0},
      {"c:/srv/fidonet-2023/okfile.txt", {"last year"}, 0},
      {"C:\\SRV\\FIDONET-2025\\OKFILE.TXT", {}, 76},
      {"VESKARO-TEST-AAAAAA", {"a"}, 0},
      {"VESKARO-TEST-BBBBBB", {}, 53},
      {"VESKARO-.TES", {"a"}, 0},   // an 8.3 name still finds the long name it stands for
  };
  for (const Case& c : cases) {
    int error = RaisedError([&] { files_.FileOpen(c.name, FileMode::kInput, 1); });
    EXPECT_EQ(error, c.error) << c.name;
    if (error == 0) {
      EXPECT_EQ(ReadAll(1), c.lines) << c.name;
      files_.FileClose({1});
    }
  }

  files_.FileOpen("C:\\SRV\\FIDONET-2024\\OKFILE.TXT", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "replaced");
  files_.FileClose({2});
  EXPECT_EQ(dos_.fs.Contents("/srv/fidonet-2024/okfile.txt"), "replaced\r\n");
  EXPECT_EQ(dos_.fs.Contents("/srv/fidonet-2023/okfile.txt"), "last year\r\n");

  // A new long name is made whole, beside the other of its shape.
  files_.FileOpen("veskaro-test-bbbbbb", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "b");
  files_.FileClose({2});
  EXPECT_EQ(dos_.fs.Contents("/fido/veskaro-test-bbbbbb"), "b\r\n");
  EXPECT_EQ(dos_.fs.Contents("/fido/veskaro-test-aaaaaa"), "a\r\n");
  EXPECT_EQ(RaisedError([&] { files_.FileOpen("C:\\SRV\\FIDONET-2025\\OKFILE.TXT",
                                              FileMode::kOutput, 2); }), 76);
  EXPECT_FALSE(dos_.fs.Exists("/srv/fidonet-2025"));
}

// The channel record keeps the shaped full path: one name by two spellings
// that shape alike is already open.
TEST_F(FilesTest, TheRecordKeepsTheShapedPath) {
  dos_.fs.AddFile("/fido/okfilelist", "x\r\n");
  files_.FileOpen("okfilelist", FileMode::kInput, 1);
  EXPECT_EQ(files_.table().channels[1]->full_path, "C:\\fido\\OKFILELI.ST");
  EXPECT_EQ(RaisedError([&] { files_.FileOpen("OKFILELI.ST", FileMode::kOutput, 2); }), 55);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfilelist"), "x\r\n");
}

// ---- reading -------------------------------------------------------------------

TEST_F(FilesTest, ReadsLines) {
  const std::string x511(511, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR", "a\rb\r", {"a", "b"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"CR CR", "a\r\rb", {"a", "", "b"}},
      {"CR LF CR LF", "a\r\n\r\nb", {"a", "", "b"}},
      {"LF LF", "a\n\nb", {"a", "", "b"}},
      {"Ctrl-Z in the middle", std::string("a\r\nb\x1a") + "c\r\nd\r\n", {"a", "b"}},
      {"Ctrl-Z after the last line end", "a\r\n\x1a", {"a"}},
      {"Ctrl-Z first", "\x1a" "a\r\n", {}},
      {"00h bytes", std::string("\0a\0b\0\r\n\0\0\r\n", 11), {"ab", ""}},
      {"blanks kept", "  a  \r\n", {"  a  "}},
      {"no final line end", "a\r\nlast", {"a", "last"}},
      {"empty file", "", {}},
      {"one empty line", "\r\n", {""}},
      {"a lone LF", "\n", {""}},
      {"CR at the end", "a\r", {"a"}},
      {"other bytes unchanged", "\t\x80\xff\",\x01\r\n", {"\t\x80\xff\",\x01"}},
      {"CR LF across a buffer end", x511 + "\r\nz", {x511, "z"}},
      {"long line", std::string(1000, 'y') + "\r\nz", {std::string(1000, 'y'), "z"}},
  };
  for (const Case& c : cases) {
    dos_.fs.AddFile("/fido/list.txt", c.bytes);
    files_.FileOpen("list.txt", FileMode::kInput, 1);
    EXPECT_EQ(ReadAll(1), c.lines) << c.name;
    EXPECT_TRUE(files_.FileAtEnd(1)) << c.name;   // it stays true
    Text line = "left over";
    EXPECT_EQ(RaisedError([&] { files_.FileReadLine(1, &line); }), 62) << c.name;
    files_.FileClose({1});
  }
}

TEST_F(FilesTest, LineLengthLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    int error;
  } cases[] = {
      {"32767 bytes", std::string(32767, 'a') + "\r\n", 0},
      {"32768 bytes", std::string(32768, 'a') + "\r\n", 14},
      {"32768 bytes, no line end", std::string(32768, 'a'), 14},
      {"zero bytes only", std::string(40000, '\0'), 14},
  };
  for (const Case& c : cases) {
    dos_.fs.AddFile("/fido/list.txt", c.bytes);
    files_.FileOpen("list.txt", FileMode::kInput, 1);
    Text line;
    EXPECT_EQ(RaisedError([&] { files_.FileReadLine(1, &line); }), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(line.size(), 32767u) << c.name;
    }
    files_.FileClose({});
  }
}

TEST_F(FilesTest, TheListStaysAsItWas) {
  dos_.fs.AddFile("/fido/list.txt", "a\r\nb\r\n");
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  ReadAll(1);
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.Contents("/fido/list.txt"), "a\r\nb\r\n");
  EXPECT_EQ(dos_.log.CountCalls(Op::kWrite) + dos_.log.CountCalls(Op::kTruncate), 0u);
}

// ---- reading ahead -------------------------------------------------------------

// What the service hands out for a list, as the list filter reads it: the
// lines, then how it stopped and at which call (FileAtEnd and FileReadLine
// counted together).
struct Seen {
  std::vector<std::string> lines;
  std::string stop;
  int calls = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.lines.size() << " lines, " << seen.stop << " at call " << seen.calls;
}

// Reads the list through a view reading `read_ahead` bytes ahead (0: none),
// with the fault put into the host's reads.
Seen SeenWith(const std::string& bytes, std::size_t read_ahead,
              std::optional<HostFault> fault = std::nullopt) {
  MemoryDos dos({}, "/fido");
  dos.view->SetReadAhead(read_ahead);
  dos.fs.AddFile("/fido/list.txt", bytes);
  ThrowingFatal fatal;
  Files files(*dos.view, fatal);
  files.FileOpen("list.txt", FileMode::kInput, 1);
  if (fault) dos.faults.Inject(*fault);
  Seen seen;
  Text line;
  try {
    for (;;) {
      ++seen.calls;
      if (files.FileAtEnd(1)) break;
      ++seen.calls;
      files.FileReadLine(1, &line);
      seen.lines.push_back(line);
    }
    seen.stop = "the end";
  } catch (const RunErrorRaised& e) {
    seen.stop = "error " + std::to_string(e.number);
  } catch (const DeviceFailureRaised& e) {
    seen.stop = "device failure " + std::to_string(static_cast<int>(e.failure));
  }
  files.FileClose({});
  EXPECT_EQ(dos.fs.OpenDescriptors(), 0u);
  return seen;
}

// Lines of 20 to 59 bytes and CR LF, as far as `size` bytes.
std::string ListOf(std::size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    bytes += std::string(static_cast<std::size_t>(20 + i * 7 % 40), static_cast<char>('a' + i % 26));
    bytes += "\r\n";
  }
  bytes.resize(size);
  return bytes;
}

// Every list, read with the view's read-ahead and with pieces that end
// inside a buffer, gives what it gives when each block goes to the host as
// the service asks for it.
TEST(FilesReadAhead, TheSameLinesAsReadingBlockByBlock) {
  constexpr std::size_t kPiece = DosView::kReadAhead;
  auto at = [](std::string bytes, std::size_t offset, const std::string& put) {
    bytes.replace(offset, put.size(), put);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a short list", ListOf(1000)},
      {"a piece less a byte", ListOf(kPiece - 1)},
      {"a piece", ListOf(kPiece)},
      {"a piece and a byte", ListOf(kPiece + 1)},
      {"three pieces and some", ListOf(3 * kPiece + 4000)},
      {"CR LF split by a piece's end", at(ListOf(kPiece + 100), kPiece - 1, "\r\n")},
      {"CR at a piece's end, no LF", at(ListOf(kPiece + 100), kPiece - 1, "\rx")},
      {"Ctrl-Z in the second piece", at(ListOf(2 * kPiece), kPiece + 30, "\x1a")},
      {"Ctrl-Z first in a piece", at(ListOf(2 * kPiece), kPiece, "\x1a")},
      {"Ctrl-Z first in a block", at(ListOf(2 * kPiece), 1024, "\x1a")},
      {"00h bytes at a piece's end", at(ListOf(kPiece + 100), kPiece - 2, std::string(4, '\0'))},
      {"a long line across a piece", at(ListOf(kPiece + 40000), kPiece - 20000, std::string(30000, 'L'))},
      {"a line too long across a piece", at(ListOf(kPiece + 40000), kPiece - 20000, std::string(33000, 'L'))},
  };
  for (const Case& c : cases) {
    const Seen expected = SeenWith(c.bytes, 0);
    for (std::size_t read_ahead : {DosView::kReadAhead, std::size_t{700}, std::size_t{1500}}) {
      EXPECT_EQ(SeenWith(c.bytes, read_ahead), expected) << c.name << ", " << read_ahead << " ahead";
    }
  }
  // The cases read what they were made for.
  EXPECT_EQ(SeenWith(cases[8].bytes, 0).stop, "the end");
  EXPECT_LT(SeenWith(cases[8].bytes, 0).lines.size(), SeenWith(ListOf(2 * kPiece), 0).lines.size());
  EXPECT_EQ(SeenWith(cases[13].bytes, 0).stop, "error 14");
}

// A host read that fails, read ahead, fails the service's read that needed
// its first bytes, with the same answer that read gets when it goes to the
// host by itself; a failure past the data (after a Ctrl-Z) is never met.
TEST(FilesReadAhead, AFailedHostReadFailsTheReadThatNeededIt) {
  constexpr std::size_t kPiece = DosView::kReadAhead;
  const std::string list = ListOf(3 * kPiece + 4000);   // four pieces, then the end
  std::string stopped = ListOf(3 * kPiece);
  stopped[kPiece + 10] = '\x1a';
  struct Case {
    const char* name;
    std::string bytes;
    int error;
    std::size_t piece;   // the host read that fails, counted from 1
    std::string stop;
  } cases[] = {
      {"refused, first piece", list, EACCES, 1, "error 75"},
      {"refused, second piece", list, EACCES, 2, "error 75"},
      {"refused, last piece", list, EACCES, 4, "error 75"},
      {"refused at the end", list, EACCES, 5, "error 75"},
      {"i/o error, third piece", list, EIO, 3, "device failure " + std::to_string(static_cast<int>(DeviceFailure::kGeneral))},
      {"medium gone, second piece", list, host_errno::kNoMedium, 2, "device failure " + std::to_string(static_cast<int>(DeviceFailure::kNotReady))},
      {"past a Ctrl-Z", stopped, EIO, 3, "the end"},
  };
  for (const Case& c : cases) {
    const Seen read_ahead =
        SeenWith(c.bytes, kPiece, HostFault(Op::kRead, c.error, static_cast<int>(c.piece)));
    // The block-by-block read at the offset where the failing piece begins:
    // a piece begins where the one before it ended, the last one at the end.
    const std::size_t offset = std::min((c.piece - 1) * kPiece, c.bytes.size());
    const int block = static_cast<int>((offset + kFileBufferSize - 1) / kFileBufferSize) + 1;
    const Seen block_by_block = SeenWith(c.bytes, 0, HostFault(Op::kRead, c.error, block));
    EXPECT_EQ(read_ahead, block_by_block) << c.name;
    EXPECT_EQ(read_ahead.stop, c.stop) << c.name;
  }
}

// ---- writing -------------------------------------------------------------------

TEST_F(FilesTest, WritesLinesWithCrLfAndNothingElse) {
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "C:\\FILES\\");   // nine bytes
  files_.FileClose({2});
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "C:\\FILES\\\r\n");
}

TEST_F(FilesTest, AnOldFileGivesWayToANewOne) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"shorter than the old file", {"x"}, "x\r\n"},
      {"no line: empty", {}, ""},
      {"an empty line", {""}, "\r\n"},
      {"more than one block", {std::string(600, 'a'), "b"}, std::string(600, 'a') + "\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    dos_.fs.AddFile("/fido/okfile.tmp", std::string(3000, 'o'));
    HostStat old;
    ASSERT_EQ(dos_.fs.Stat("/fido/okfile.tmp", &old), 0);
    // Another process keeps a descriptor to the old file.
    int kept = -1;
    ASSERT_EQ(dos_.fs.Open("/fido/okfile.tmp", host_open::kWrite, &kept), 0);
    files_.FileOpen("OKFILE.TMP", FileMode::kOutput, 2);
    for (const std::string& l : c.lines) files_.FileWriteLine(2, l);
    files_.FileClose({2});
    EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), c.expected) << c.name;
    HostStat made;
    ASSERT_EQ(dos_.fs.Stat("/fido/okfile.tmp", &made), 0);
    EXPECT_NE(made.inode, old.inode) << c.name << ": a file of its own";
    // What the other process writes goes nowhere near the new file.
    std::size_t put = 0;
    ASSERT_EQ(dos_.fs.Write(kept, "planted", 7, &put), 0);
    dos_.fs.Close(kept);
    EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), c.expected) << c.name;
    files_.FileClose({});
  }
}

// What the file service costs the host, held as contracts: nothing is read
// before the first line is asked for, the list comes in large pieces (in
// 512-byte blocks where the view does not read ahead), and the output goes
// out in whole 512-byte blocks, each only when a byte comes for a full
// buffer, the rest at the close. A run of many lines makes few host calls,
// and a disk that fills keeps whole blocks.
class FilesIoContract : public FilesTest {};

TEST_F(FilesIoContract, ReadsInBlocksAndNothingBeforeTheFirstRead) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  dos_.fs.AddFile("/fido/list.txt", bytes);
  // What the service asks for reaches the host as it is when the view does
  // not read ahead: one block at a time, until a read gives nothing.
  dos_.view->SetReadAhead(0);
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  EXPECT_TRUE(CallSizes(Op::kRead).empty());
  EXPECT_EQ(ReadAll(1).size(), 200u);
  const std::size_t blocks = (bytes.size() + 511) / 512;
  EXPECT_EQ(CallSizes(Op::kRead), std::vector<std::size_t>(blocks + 1, 512));
  files_.FileClose({});
  // Reading ahead, the view takes the whole file in one host read.
  dos_.view->SetReadAhead(DosView::kReadAhead);
  dos_.log.ClearCalls();
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  EXPECT_TRUE(CallSizes(Op::kRead).empty());
  EXPECT_EQ(ReadAll(1).size(), 200u);
  EXPECT_EQ(CallSizes(Op::kRead), std::vector<std::size_t>(2, DosView::kReadAhead));
  files_.FileClose({});
}

TEST_F(FilesIoContract, WritesOnlyWhenTheBufferOverflowsOrAtClose) {
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  const std::string line(510, 'x');   // 512 bytes with its CR LF
  files_.FileWriteLine(2, line);
  EXPECT_EQ(dos_.log.CountCalls(Op::kWrite) + dos_.log.CountCalls(Op::kTruncate), 0u);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "");
  files_.FileWriteLine(2, "y");   // the 513th byte
  EXPECT_EQ(dos_.log.CountCalls(Op::kTruncate), 1u);
  EXPECT_EQ(CallSizes(Op::kWrite), std::vector<std::size_t>{512});
  for (int i = 0; i < 100; ++i) files_.FileWriteLine(2, "entry");
  files_.FileClose({2});
  for (std::size_t size : CallSizes(Op::kWrite)) EXPECT_LE(size, 512u);
  EXPECT_EQ(dos_.log.CountCalls(Op::kTruncate), 1u);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp")->size(), 512u + 3 + 100 * 7);
}

// Lines of every length around the buffer's size, and runs of them that
// fill the buffer to each count near 512: a block is written exactly when a
// byte comes for a full buffer, always 512 bytes, and the file holds every
// byte in order.
TEST_F(FilesIoContract, WritesABlockExactlyWhenItsNextByteComes) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;   // cycled through
  } cases[] = {
      {"empty lines", {0}},
      {"short lines", {1, 8, 9}},
      {"lines of the list's size", {38, 41, 40, 39}},
      {"510: a block a line", {510}},
      {"509 and 511", {509, 511}},
      {"two lines to 511 bytes", {9, 498}},
      {"two lines to 512 bytes", {9, 499}},
      {"two lines to 513 bytes", {9, 500}},
      {"two lines to 514 bytes", {9, 501}},
      {"a line of the buffer's size", {512}},
      {"longer than the buffer", {1023, 3, 1500}},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
    std::string expected;
    for (int i = 0; i < 40; ++i) {
      const std::size_t length = c.lengths[static_cast<std::size_t>(i) % c.lengths.size()];
      std::string line(length, static_cast<char>('a' + i % 26));
      files.FileWriteLine(2, line);
      expected += line + "\r\n";
      std::size_t written = 0;
      std::size_t writes = 0;
      for (const auto& call : dos.log.calls()) {
        if (call.op != Op::kWrite) continue;
        EXPECT_EQ(call.size, 512u) << c.name << ", line " << i;
        written += call.size;
        ++writes;
      }
      // The bytes put so far less one, in whole blocks: the last byte put
      // may have filled the buffer, which is written only when more comes.
      EXPECT_EQ(writes, (expected.size() - 1) / 512) << c.name << ", line " << i;
      EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp")->size(), writes == 0 ? 0 : written)
          << c.name << ", line " << i;
    }
    files.FileClose({2});
    EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp"), expected) << c.name;
  }
}

// okfile.tmp is always a file the run made: made exclusively, locked, and
// never opened by name for writing; an old one is looked at through a
// descriptor that cannot write, and removed.
TEST_F(FilesTest, OutputIsAlwaysANewFileNeverOpenedByNameForWriting) {
  for (const bool existing : {false, true}) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    if (existing) dos.fs.AddFile("/fido/okfile.tmp", "old");
    files.FileOpen("OKFILE.TMP", FileMode::kOutput, 2);
    EXPECT_TRUE(dos.fs.Exists("/fido/okfile.tmp")) << existing;
    EXPECT_FALSE(dos.fs.Exists("/fido/OKFILE.TMP")) << existing;
    int creations = 0;
    for (const auto& c : dos.log.calls()) {
      if (c.op != Op::kOpen || c.path != "/fido/okfile.tmp") continue;
      const unsigned flags = static_cast<unsigned>(c.size);
      if (flags & host_open::kWrite) {
        EXPECT_TRUE(flags & host_open::kCreateExclusive) << existing << ": opened by name for writing";
        ++creations;
      } else {
        EXPECT_TRUE(existing) << "looked at a file that was not there";
      }
    }
    EXPECT_EQ(creations, 1) << existing;
    EXPECT_EQ(dos.log.CountCalls(Op::kUnlink), existing ? 1u : 0u);
    EXPECT_EQ(dos.fs.LockOn("/fido/okfile.tmp"), HostLock::kExclusive) << existing;
    files.FileClose({});
    EXPECT_EQ(dos.fs.LockOn("/fido/okfile.tmp"), std::nullopt) << existing;
    EXPECT_EQ(dos.fs.OpenDescriptors(), 0u);
  }
}

// ---- the channel table and the modes ---------------------------------------------

TEST_F(FilesTest, ChannelAndModeErrors) {
  dos_.fs.AddFile("/fido/list.txt", "a\r\n");
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  Text line;
  struct Case {
    const char* name;
    std::function<void()> call;
    int error;
  } cases[] = {
      {"FileAtEnd on output", [&] { files_.FileAtEnd(2); }, 54},
      {"FileWriteLine on input", [&] { files_.FileWriteLine(1, "x"); }, 54},
      {"FileReadLine on output", [&] { files_.FileReadLine(2, &line); }, 62},
      {"FileAtEnd on a closed channel", [&] { files_.FileAtEnd(3); }, 52},
      {"FileReadLine on a closed channel", [&] { files_.FileReadLine(3, &line); }, 52},
      {"FileWriteLine on a closed channel", [&] { files_.FileWriteLine(3, "x"); }, 52},
      {"FileOpen channel 0", [&] { files_.FileOpen("x", FileMode::kOutput, 0); }, 52},
      {"FileOpen channel 256", [&] { files_.FileOpen("x", FileMode::kInput, 256); }, 52},
      {"FileAtEnd channel 0", [&] { files_.FileAtEnd(0); }, 52},
      {"FileReadLine channel 256", [&] { files_.FileReadLine(256, &line); }, 52},
      {"FileWriteLine channel -1", [&] { files_.FileWriteLine(-1, "x"); }, 52},
      {"FileOpen on an open channel", [&] { files_.FileOpen("other", FileMode::kOutput, 1); }, 55},
      {"the same file on another channel", [&] { files_.FileOpen("OKFILE.TMP", FileMode::kOutput, 3); }, 55},
      {"the same file by another name", [&] { files_.FileOpen("c:\\fido\\okfile.tmp", FileMode::kOutput, 3); }, 55},
      {"the list as output", [&] { files_.FileOpen("C:/FIDO/LIST.TXT", FileMode::kOutput, 3); }, 55},
      {"an empty name before the channel", [&] { files_.FileOpen("", FileMode::kInput, 300); }, 52},
      {"a bad name before an open channel", [&] { files_.FileOpen("a+b", FileMode::kInput, 1); }, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedError(c.call), c.error) << c.name;
  EXPECT_EQ(ReadAll(1), std::vector<std::string>{"a"});
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
}

TEST_F(FilesTest, TheListNamedOkfileTmpLeavesItUntouched) {
  dos_.fs.AddFile("/fido/okfile.tmp", "the list\r\n");
  files_.FileOpen("OKFILE.TMP", FileMode::kInput, 1);
  EXPECT_EQ(RaisedError([&] { files_.FileOpen("okfile.tmp", FileMode::kOutput, 2); }), 55);
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "the list\r\n");
}

// A list whose name leads to okfile.tmp through a link is okfile.tmp, open
// or held since: 55 before anything is removed.
TEST_F(FilesTest, AListThatLeadsToOkfileTmpIsAlreadyOpen) {
  for (const bool closed : {false, true}) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    dos.fs.AddFile("/fido/okfile.tmp", "the list\r\n");
    dos.fs.AddSymlink("/fido/okfile.txt", "okfile.tmp");
    files.FileOpen("OKFILE.TXT", FileMode::kInput, 1);
    if (closed) files.FileClose({1});
    EXPECT_EQ(RaisedError([&] { files.FileOpen("okfile.tmp", FileMode::kOutput, 2); }), 55) << closed;
    files.FileClose({});
    EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp"), "the list\r\n") << closed;
    EXPECT_EQ(dos.log.CountCalls(Op::kUnlink), 0u) << closed;
  }
}

// ---- platform answers as errors ----------------------------------------------------

TEST_F(FilesTest, OpenErrorsFollowThePlatformsAnswer) {
  struct Case {
    const char* name;
    FileMode mode;
    const char* file;                // in /fido, made before the open; empty: none
    std::vector<HostFault> faults;
    const char* open;                // the name given to FileOpen
    int error;
  } cases[] = {
      {"input: missing file", FileMode::kInput, "", {}, "list.txt", 53},
      {"input: missing directory", FileMode::kInput, "", {}, "nodir\\list.txt", 76},
      {"input: access denied", FileMode::kInput, "list.txt", {{Op::kOpen, EACCES, 1, "/fido/list.txt"}}, "list.txt", 75},
      {"input: sharing violation", FileMode::kInput, "list.txt", {{Op::kLock, EWOULDBLOCK}}, "list.txt", 70},
      // A list there is no descriptor for exists: never "File not found".
      {"input: too many open files", FileMode::kInput, "list.txt", {{Op::kOpen, EMFILE, 1, "/fido/list.txt"}}, "list.txt", 67},
      {"input: too many open files on the system", FileMode::kInput, "list.txt", {{Op::kOpen, ENFILE, 1, "/fido/list.txt"}}, "list.txt", 67},
      {"input: any other code", FileMode::kInput, "list.txt", {{Op::kOpen, EPROTO, 1, "/fido/list.txt"}}, "list.txt", 53},
      {"input: a directory", FileMode::kInput, "", {}, "..\\fido", 75},
      {"input: no descriptor left to hold it", FileMode::kInput, "list.txt", {{Op::kDuplicate, EMFILE}}, "list.txt", 67},
      {"output: missing directory", FileMode::kOutput, "", {}, "nodir\\okfile.tmp", 76},
      // An old okfile.tmp that cannot be looked at, tested or removed.
      {"old file: cannot be read", FileMode::kOutput, "okfile.tmp", {{Op::kOpen, EACCES, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 75},
      {"old file: too many open files", FileMode::kOutput, "okfile.tmp", {{Op::kOpen, EMFILE, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 67},
      {"old file: locked elsewhere", FileMode::kOutput, "okfile.tmp", {{Op::kTestLock, EWOULDBLOCK}}, "okfile.tmp", 70},
      {"old file: cannot be removed", FileMode::kOutput, "okfile.tmp", {{Op::kUnlink, EPERM}}, "okfile.tmp", 75},
      {"old file: busy", FileMode::kOutput, "okfile.tmp", {{Op::kUnlink, EBUSY}}, "okfile.tmp", 75},
      // Making the new one.
      {"create: no directory entry", FileMode::kOutput, "", {{Op::kOpen, ENOSPC, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 67},
      {"create: access denied", FileMode::kOutput, "", {{Op::kOpen, EACCES, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 75},
      {"create: too many open files", FileMode::kOutput, "", {{Op::kOpen, EMFILE, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 67},
      {"create: any other code", FileMode::kOutput, "", {{Op::kOpen, EPROTO, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 67},
      {"create: no quota for the new name", FileMode::kOutput, "", {{Op::kOpen, host_errno::kQuota, 1, "/fido/okfile.tmp"}}, "okfile.tmp", 67},
      // The name is looked for again once; still taken, another run has it.
      {"create: another process made it first", FileMode::kOutput, "", {{Op::kOpen, EEXIST, 1, "/fido/okfile.tmp", true}}, "okfile.tmp", 70},
      {"create: the new file locked elsewhere", FileMode::kOutput, "", {{Op::kLock, EWOULDBLOCK}}, "okfile.tmp", 70},
      {"create: no descriptor left to hold it", FileMode::kOutput, "", {{Op::kDuplicate, EMFILE}}, "okfile.tmp", 67},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    if (*c.file) dos.fs.AddFile(std::string("/fido/") + c.file, "a\r\n");
    for (const auto& f : c.faults) dos.faults.Inject(f);
    EXPECT_EQ(RaisedError([&] { files.FileOpen(c.open, c.mode, 1); }), c.error) << c.name;
    EXPECT_EQ(files.table().channels[1], nullptr) << c.name;
    EXPECT_EQ(dos.fs.OpenDescriptors(), 0u) << c.name;
  }
}

// What an old okfile.tmp can be, and what becomes of it: gone and a new
// file in its place, or left exactly as it is when it is another run's,
// read-only, or the list itself under another name.
TEST_F(FilesTest, AnOldOkfileIsRemovedOrLeftAlone) {
  using Arrange = std::function<void(MemoryHostFs&)>;
  struct Case {
    const char* name;
    Arrange arrange;
    int error;          // 0: a new file made
    bool privileged = false;
  } const cases[] = {
      {"a file from an earlier run", [](MemoryHostFs&) {}, 0},
      {"a symbolic link to a file",
       [](MemoryHostFs& fs) {
         fs.Remove("/fido/okfile.tmp");
         fs.AddSymlink("/fido/okfile.tmp", "/fido/victim");
       },
       0},
      {"a dangling symbolic link",
       [](MemoryHostFs& fs) {
         fs.Remove("/fido/okfile.tmp");
         fs.AddSymlink("/fido/okfile.tmp", "/fido/nowhere");
       },
       0},
      {"a second name of another file",
       [](MemoryHostFs& fs) {
         fs.Remove("/fido/okfile.tmp");
         fs.AddHardLink("/fido/victim", "/fido/okfile.tmp");
       },
       0},
      {"another process keeps it open without a lock",
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/fido/okfile.tmp", host_open::kWrite, &fd);
       },
       0},
      {"another run holds it",
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/fido/okfile.tmp", host_open::kRead | host_open::kWrite, &fd);
         fs.Lock(fd, HostLock::kExclusive);
       },
       70},
      {"another process reads it under a lock",
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/fido/okfile.tmp", host_open::kRead, &fd);
         fs.Lock(fd, HostLock::kShared);
       },
       70},
      {"read-only", [](MemoryHostFs& fs) { fs.SetPermissions("/fido/okfile.tmp", 0444); }, 75},
      {"read-only, as the superuser", [](MemoryHostFs& fs) { fs.SetPermissions("/fido/okfile.tmp", 0444); },
       75, true},
      {"no write bit for anyone, as the superuser",
       [](MemoryHostFs& fs) { fs.SetPermissions("/fido/okfile.tmp", 0500); }, 75, true},
      {"in a directory that keeps its names",
       [](MemoryHostFs& fs) { fs.SetPermissions("/fido", 0555); }, 75},
      {"a directory", [](MemoryHostFs& fs) {
         fs.Remove("/fido/okfile.tmp");
         fs.AddDirectory("/fido/okfile.tmp");
       }, 75},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    dos.fs.SetPrivileged(c.privileged);
    dos.fs.AddFile("/fido/victim", "precious");
    dos.fs.AddFile("/fido/okfile.tmp", "old");
    c.arrange(dos.fs);
    HostStat before;
    ASSERT_EQ(dos.fs.Lstat("/fido/okfile.tmp", &before), 0) << c.name;
    const std::size_t others = dos.fs.OpenDescriptors();
    const int error = RaisedError([&] {
      files.FileOpen("okfile.tmp", FileMode::kOutput, 2);
      files.FileWriteLine(2, "new");
      files.FileClose({2});
    });
    EXPECT_EQ(error, c.error) << c.name;
    HostStat after;
    ASSERT_EQ(dos.fs.Lstat("/fido/okfile.tmp", &after), 0) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(after.type, HostFileType::kRegular) << c.name;
      EXPECT_EQ(after.links, 1u) << c.name;
      EXPECT_NE(after.inode, before.inode) << c.name;
      EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp"), "new\r\n") << c.name;
    } else {
      EXPECT_EQ(after.inode, before.inode) << c.name << ": left alone";
      EXPECT_EQ(after.type, before.type) << c.name;
      if (after.type == HostFileType::kRegular) {
        EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp"), "old") << c.name;
      }
    }
    EXPECT_EQ(dos.fs.Contents("/fido/victim"), "precious") << c.name;
    EXPECT_FALSE(dos.fs.Exists("/fido/nowhere")) << c.name;
    files.FileClose({});
    EXPECT_EQ(dos.fs.OpenDescriptors(), others) << c.name;
  }
}

// Another process at the moments between the steps of making okfile.tmp.
TEST_F(FilesTest, ARaceForOkfileTmpIsLostWithError70) {
  struct Case {
    const char* name;
    Op op;       // the other process acts just before the first call of this
    int nth;
    std::function<void(MemoryHostFs&)> act;
  } const cases[] = {
      {"plants one between the removal and the creation", Op::kOpen, 2,
       [](MemoryHostFs& fs) { fs.AddFile("/fido/okfile.tmp", "theirs"); }},
      {"takes the name before the new file is locked", Op::kLock, 1,
       [](MemoryHostFs& fs) {
         fs.Remove("/fido/okfile.tmp");
         fs.AddFile("/fido/okfile.tmp", "theirs");
       }},
      {"locks it between the look and the removal", Op::kUnlink, 1,
       [](MemoryHostFs& fs) {
         int fd = -1;
         fs.Open("/fido/okfile.tmp", host_open::kRead | host_open::kWrite, &fd);
         fs.Lock(fd, HostLock::kExclusive);
       }},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    dos.fs.AddFile("/fido/okfile.tmp", "old");
    dos.faults.Before(c.op, c.nth, [&] { c.act(dos.fs); });
    const int error = RaisedError([&] { files.FileOpen("okfile.tmp", FileMode::kOutput, 2); });
    files.FileClose({});
    if (std::string(c.name).starts_with("locks")) {
      // Looked at before the other process came: the file is removed
      // under its lock, and the run goes on with a file of its own. The
      // other process keeps what it holds.
      EXPECT_EQ(error, 0) << c.name;
    } else {
      EXPECT_EQ(error, 70) << c.name;
      EXPECT_EQ(dos.fs.Contents("/fido/okfile.tmp"), "theirs") << c.name;
    }
  }
}

TEST_F(FilesTest, ReadAndWriteErrors) {
  struct Case {
    const char* name;
    FileMode mode;
    HostFault fault;
    int error;
  } cases[] = {
      {"read refused", FileMode::kInput, {Op::kRead, EACCES}, 75},
      {"read: any other code", FileMode::kInput, {Op::kRead, EPROTO}, 75},
      {"write refused", FileMode::kOutput, {Op::kWrite, EACCES}, 75},
      {"cut refused", FileMode::kOutput, {Op::kTruncate, EPERM}, 75},
  };
  for (const Case& c : cases) {
    MemoryDos dos({}, "/fido");
    Files files(*dos.view, fatal_);
    dos.fs.AddFile("/fido/f", "abc\r\n");
    dos.faults.Inject(c.fault);
    files.FileOpen("f", c.mode, 1);
    Text line;
    int error = RaisedError([&] {
      if (c.mode == FileMode::kInput) {
        files.FileReadLine(1, &line);
      } else {
        files.FileWriteLine(1, "x");
        files.FileClose({1});
      }
    });
    EXPECT_EQ(error, c.error) << c.name;
    // The end of the program closes what is left, as ProgramExit does.
    files.FileClose({});
    EXPECT_EQ(dos.fs.OpenDescriptors(), 0u) << c.name;
    EXPECT_EQ(files.table().channels[1], nullptr) << c.name;
  }
}

TEST_F(FilesTest, AFailedCutWritesNothing) {
  dos_.faults.Inject({Op::kTruncate, EPERM});
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "x");
  EXPECT_EQ(RaisedError([&] { files_.FileClose({2}); }), 75);
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "");
  EXPECT_EQ(dos_.log.CountCalls(Op::kWrite), 0u);
}

TEST_F(FilesTest, ADiskFullKeepsTheWholeBlocksAndWhatFitted) {
  dos_.fs.SetCapacity(1300);
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  const std::string line(98, 'e');   // 100 bytes a line
  int error = RaisedError([&] {
    for (int i = 0; i < 20; ++i) files_.FileWriteLine(2, line);
    files_.FileClose({2});
  });
  EXPECT_EQ(error, 61);
  // The channel was closed at once; the end of the program finds nothing
  // but the hold.
  EXPECT_EQ(files_.table().channels[2], nullptr);
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 1u);
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
  const std::string kept = *dos_.fs.Contents("/fido/okfile.tmp");
  EXPECT_EQ(kept.size(), 1300u);
  std::string all;
  for (int i = 0; i < 20; ++i) all += line + "\r\n";
  EXPECT_EQ(kept, all.substr(0, 1300));
}

TEST_F(FilesTest, ADiskFullWhileClosingFreesTheChannel) {
  dos_.fs.SetCapacity(10);
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "0123456789abc");
  EXPECT_EQ(RaisedError([&] { files_.FileClose({}); }), 61);
  EXPECT_EQ(files_.table().channels[2], nullptr);
  // ProgramExit's FileClose with an empty list, back after the report.
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "0123456789");
}

TEST_F(FilesTest, ADeviceFailureWhileClosingLeavesTheChannelFreed) {
  dos_.fs.AddFile("/fido/list.txt", "a\r\n");
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "entry");
  dos_.faults.Inject({Op::kWrite, EIO});
  EXPECT_THROW(files_.FileClose({1, 2}), DeviceFailureRaised);
  // Channel 2 failed while it was closed: it is no longer in the table.
  EXPECT_EQ(files_.table().channels[2], nullptr);
  ASSERT_NE(files_.table().channels[1], nullptr);
  // ProgramExit's FileClose with an empty list: the failed channel's file
  // is closed without its bytes, the other one as usual.
  files_.FileClose({});
  EXPECT_EQ(files_.table().channels[1], nullptr);
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "");
}

TEST_F(FilesTest, ReadDeviceFailuresNeverReturn) {
  dos_.fs.AddFile("/fido/list.txt", "a\r\n");
  dos_.faults.Inject({Op::kRead, EIO});
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  try {
    files_.FileAtEnd(1);
    ADD_FAILURE() << "returned";
  } catch (const DeviceFailureRaised& e) {
    EXPECT_EQ(e.failure, DeviceFailure::kGeneral);
    EXPECT_TRUE(e.on_disk);
  }
}

// ---- closing -------------------------------------------------------------------

TEST_F(FilesTest, ClosesLastListedFirstAndPassesOverFreeChannels) {
  dos_.fs.AddFile("/fido/list.txt", "a\r\n");
  files_.FileOpen("list.txt", FileMode::kInput, 1);
  files_.FileOpen("okfile.tmp", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "kept");
  std::vector<int> fds;
  for (const auto& c : dos_.log.calls()) {
    if (c.op == Op::kOpen && c.result == 0) fds.push_back(c.fd);
  }
  const int input_fd = fds.front();
  const int output_fd = fds.back();
  dos_.log.ClearCalls();
  files_.FileClose({7, 1, 0, 2, 300});
  std::vector<int> closed;
  for (const auto& c : dos_.log.calls()) {
    if (c.op == Op::kClose) closed.push_back(c.fd);
  }
  EXPECT_EQ(closed, (std::vector<int>{output_fd, input_fd}));
  EXPECT_EQ(files_.table().channels[1], nullptr);
  EXPECT_EQ(files_.table().channels[2], nullptr);
  EXPECT_EQ(dos_.fs.Contents("/fido/okfile.tmp"), "kept\r\n");
  // Free again: the numbers can be opened anew, and closing nothing is fine.
  files_.FileClose({});
  files_.FileClose({1});
  files_.FileOpen("list.txt", FileMode::kInput, 2);
  EXPECT_EQ(ReadAll(2), std::vector<std::string>{"a"});
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
}

TEST_F(FilesTest, AnEmptyListClosesEveryChannelWritingOutputFirst) {
  for (int ch : {3, 200, 255}) {
    const std::string name = "out" + std::to_string(ch);
    files_.FileOpen(name, FileMode::kOutput, ch);
    files_.FileWriteLine(ch, name);
  }
  files_.FileClose({});
  for (int ch : {3, 200, 255}) {
    const std::string name = "out" + std::to_string(ch);
    EXPECT_EQ(dos_.fs.Contents("/fido/" + name), name + "\r\n");
    EXPECT_EQ(files_.table().channels[ch], nullptr);
  }
  EXPECT_EQ(dos_.fs.OpenDescriptors(), 0u);
}

// ---- character devices -------------------------------------------------------------

TEST_F(FilesTest, ADeviceIsReadAndWrittenByteByByteAndCtrlZIsData) {
  dos_.fs.AddDevice("/dev/ttyS9", MemoryHostFs::Device::kData, "a\x1a" "b\r\nc\r\n");
  dos_.fs.AddDevice("/dev/ttyS8", MemoryHostFs::Device::kData);
  files_.FileOpen("\\dev\\ttyS9", FileMode::kInput, 1);
  files_.FileOpen("\\dev\\ttyS8", FileMode::kOutput, 2);
  EXPECT_EQ(ReadAll(1), (std::vector<std::string>{"a\x1a" "b", "c"}));
  for (std::size_t size : CallSizes(Op::kRead)) EXPECT_EQ(size, 1u);
  files_.FileWriteLine(2, "xy\x1a");
  files_.FileClose({});
  EXPECT_EQ(dos_.fs.DeviceOutput("/dev/ttyS8"), "xy\x1a\r\n");
  EXPECT_EQ(CallSizes(Op::kWrite), std::vector<std::size_t>(5, 1));
  EXPECT_EQ(dos_.log.CountCalls(Op::kTruncate), 0u);
}

TEST_F(FilesTest, TheNullDeviceTakesOutputAndReadsAsEmpty) {
  dos_.fs.AddDevice("/dev/null", MemoryHostFs::Device::kNull);
  files_.FileOpen("c:\\dev\\null", FileMode::kOutput, 2);
  files_.FileWriteLine(2, "gone");
  files_.FileClose({2});
  files_.FileOpen("c:\\dev\\null", FileMode::kInput, 1);
  EXPECT_TRUE(files_.FileAtEnd(1));
  files_.FileClose({});
}

TEST_F(FilesTest, AnEndlessDeviceOfZeroBytesEndsWithError14) {
  dos_.fs.AddDevice("/dev/zero", MemoryHostFs::Device::kZero);
  files_.FileOpen("\\dev\\zero", FileMode::kInput, 1);
  Text line;
  EXPECT_EQ(RaisedError([&] { files_.FileReadLine(1, &line); }), 14);
  files_.FileClose({});
}

}  // namespace
}  // namespace veskaro
