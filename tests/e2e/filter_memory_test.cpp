// Memory use of a whole run does not grow with the length of the list: the
// program's peak resident size for a list of 100,000 lines is within a small
// constant of its peak for a list of 100 lines. The program runs as a child
// in a session of its own (no terminal), and its peak is what the system
// counted for it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace veskaro {
namespace {

using testing::TempDir;

constexpr char kBinary[] = VESKARO_BINARY;

using testing::kAddressSanitizer;

// Lines naming, in turn, one of a few existing directories and one that is
// missing (each missing name different), all of ordinary length.
std::string List(int lines) {
  std::string list;
  char line[128];
  for (int i = 0; i < lines; ++i) {
    if (i % 2 == 0) {
      std::snprintf(line, sizeof line, "areas\\file-area-number-%02d\r\n", i % 20);
    } else {
      std::snprintf(line, sizeof line, "areas\\a-directory-that-was-removed-long-ago-%07d\r\n", i);
    }
    list += line;
  }
  return list;
}

struct Measured {
  int status = -1;
  long peak_kib = 0;
};

Measured RunOn(int lines) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "areas/file-area-number-%02d", i);
    std::filesystem::create_directories(dir / name);
  }
  dir.Write("okfile.txt", List(lines));

  Measured run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(kBinary, kBinary, "okfile.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  // Whatever the list became (okfile.tmp, or the list in its place), every
  // other line was kept.
  std::string out = dir.Read("okfile.tmp");
  if (out.empty()) out = dir.Read("okfile.txt");
  EXPECT_EQ(static_cast<int>(std::count(out.begin(), out.end(), '\n')), (lines + 1) / 2)
      << lines << " lines";
  return run;
}

TEST(FilterMemory, PeakDoesNotGrowWithTheList) {
  // Under AddressSanitizer the resident size measures the sanitizer: freed
  // memory waits in a quarantine that grows with the number of
  // allocations, in this process too, whose forked copy is counted in the
  // child's peak before the program replaces it.
  if (kAddressSanitizer) GTEST_SKIP() << "resident size is not the program's under AddressSanitizer";
  // The longer list is about 5 MB; a program that held it, or a few bytes
  // of each line, would pass the allowance many times over.
  constexpr long kAllowanceKib = 1024;
  const Measured short_run = RunOn(100);
  const Measured long_run = RunOn(100000);
  ASSERT_EQ(short_run.status, 0);
  ASSERT_EQ(long_run.status, 0);
  std::printf("peak resident size: %ld KiB for 100 lines, %ld KiB for 100,000 lines\n",
              short_run.peak_kib, long_run.peak_kib);
  EXPECT_LE(long_run.peak_kib, short_run.peak_kib + kAllowanceKib)
      << "100 lines: " << short_run.peak_kib << " KiB, 100,000 lines: " << long_run.peak_kib
      << " KiB";
}

}  // namespace
}  // namespace veskaro
