// The program against the shell on the real file system: for random trees
// of directories, files and symbolic links (live, to files, dangling, in a
// loop), and random lists of exact-case absolute paths into them, the lines
// the program keeps are exactly those for which the shell's `test -d`
// holds, in their order, each as the program writes an entry: a to z
// upper-cased and one backslash at the end. The tree is drive C:, so that
// a path is the same on both sides but for the drive's root.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;

class RandomTree {
 public:
  RandomTree(const fs::path& root, unsigned seed) : root_(root), random_(seed) {
    while (directories_.empty()) Grow("", 0);
  }

  // A list of `count` paths from the drive's root: things in the tree, and
  // names that are not there, below things that are and are not there.
  std::vector<std::string> List(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
      std::string path = entries_[Pick(entries_.size())];
      switch (Pick(4)) {
        case 0: path += "/" + Name(); break;                                      // not there
        case 1: path += "/" + entries_[Pick(entries_.size())].substr(1); break;  // hardly there
        case 2: path = directories_[Pick(directories_.size())]; break;            // a directory
        default: break;                                                           // anything
      }
      list.push_back(path);
    }
    return list;
  }

 private:
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // A name of 1 to 12 letters, digits, '-' and '_', in either case; no dot,
  // so that no name of a list is matched to another by its 8.3 shape.
  std::string Name() {
    static const std::string kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string name;
    const std::size_t length = 1 + Pick(12);
    for (std::size_t i = 0; i < length; ++i) name += kAlphabet[Pick(kAlphabet.size())];
    return name;
  }

  // A name not taken in `dir` in any case (names are case-less to the
  // program), and not one of the program's own files.
  std::string FreshName(const std::string& dir) {
    for (;;) {
      std::string name = Name();
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.rfind("OKFILE", 0) == 0) continue;
      if (taken_.insert(dir + "/" + upper).second) return name;
    }
  }

  void Grow(const std::string& dir, int depth) {
    const std::size_t count = 2 + Pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = dir + "/" + FreshName(dir);
      const fs::path host = root_ / path.substr(1);
      const std::size_t kind = Pick(10);   // 6 in 10 a directory
      if (kind < 6 && depth < 3) {
        fs::create_directory(host);
        entries_.push_back(path);
        directories_.push_back(path);
        Grow(path, depth + 1);
      } else if (kind < 8) {
        std::ofstream(host) << "a file\n";
        entries_.push_back(path);
      } else if (kind == 8 && !entries_.empty()) {
        // To something made before: a directory or a file.
        fs::create_symlink(root_ / entries_[Pick(entries_.size())].substr(1), host);
        entries_.push_back(path);
      } else if (kind == 9 && Pick(2) == 0) {
        fs::create_symlink(host, host);   // a loop
        entries_.push_back(path);
      } else {
        fs::create_symlink(root_ / "nowhere", host);   // dangling
        entries_.push_back(path);
      }
    }
  }

  fs::path root_;
  std::mt19937 random_;
  std::vector<std::string> entries_;   // from the root, each beginning with '/'
  std::vector<std::string> directories_;
  std::set<std::string> taken_;
};

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t at = text.find(end, from);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(from, at - from));
    from = at + end.size();
  }
  return lines;
}

TEST(Differential, KeptLinesAreThoseTheShellFindsDirectories) {
  if (!testing::CanRun({"/bin/sh", "-c", "test -d /"})) GTEST_SKIP() << "no shell";
  int kept_total = 0;
  int dropped_total = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    TempDir dir;
    const fs::path root = dir / "drive";
    fs::create_directory(root);
    RandomTree tree(root, seed);
    const std::vector<std::string> list = tree.List(30);

    std::string list_bytes;
    std::string paths;   // the same paths on the host, for the shell
    for (const std::string& path : list) {
      list_bytes += path + "\r\n";
      paths += root.string() + path + "\n";
    }
    dir.Write("drive/okfile.txt", list_bytes);
    dir.Write("paths", paths);

    const ChildResult shell = RunChild(
        {"/bin/sh", "-c", "while IFS= read -r p; do if test -d \"$p\"; then echo 1; else echo 0; fi; done < \"$1\"",
         "sh", (dir / "paths").string()});
    ASSERT_EQ(shell.status, 0) << shell.err;
    const std::vector<std::string> answers = SplitLines(shell.out, "\n");
    ASSERT_EQ(answers.size(), list.size());

    std::string expected;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (answers[i] != "1") {
        ++dropped_total;
        continue;
      }
      ++kept_total;
      std::string entry = list[i];
      for (char& c : entry) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      expected += entry + "\\\r\n";
    }

    const ChildResult run =
        RunChild({kBinary, "okfile.txt"}, ChildOptions{root, {{"VESKARO_DRIVE_C", root.string()}}});
    ASSERT_EQ(run.status, 0) << "seed " << seed << ": " << run.out << run.err;
    const std::string got = dir.Read("drive/okfile.txt");
    if (got != expected) {
      // Name the first line that differs.
      const std::vector<std::string> got_lines = SplitLines(got, "\r\n");
      const std::vector<std::string> expected_lines = SplitLines(expected, "\r\n");
      std::size_t i = 0;
      while (i < got_lines.size() && i < expected_lines.size() && got_lines[i] == expected_lines[i]) ++i;
      ADD_FAILURE() << "seed " << seed << ": kept line " << i + 1 << " is \""
                    << (i < got_lines.size() ? got_lines[i] : "(none)") << "\", the shell says \""
                    << (i < expected_lines.size() ? expected_lines[i] : "(none)") << "\"\nlist:\n"
                    << list_bytes;
    }
  }
  // Both answers came up, often.
  EXPECT_GT(kept_total, 60);
  EXPECT_GT(dropped_total, 60);
}

}  // namespace
}  // namespace veskaro
