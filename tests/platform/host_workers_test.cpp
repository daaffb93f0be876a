// The host's workers, and listings read ahead on them over the real file
// system: every task of every batch run once, on threads of their own
// with the signals left to the program's threads; the count bounded by
// the processors the process may use; and a list's lines answered after
// its directories were read ahead on several threads, with the kernel's
// notices and without, as a view that read nothing ahead answers them.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos_view.h"
#include "platform/host/host_workers.h"
#include "platform/host/linux_change_notices.h"
#include "platform/host/posix_host_fs.h"
#include "services/probe/probe.h"
#include "support/probe_answer.h"
#include "support/temp_dir.h"
#include "support/throwing.h"

namespace veskaro {
namespace {

TEST(HostWorkers, EveryTaskOfEveryBatchRunsOnce) {
  for (const std::size_t threads : {1u, 2u, 5u, 8u}) {
    HostWorkers workers(threads);
    EXPECT_EQ(workers.Count(), threads);
    // Batches of every size, some smaller than the threads, with rests
    // between some of them.
    for (std::size_t batch = 0; batch < 60; ++batch) {
      const std::size_t count = (batch * 7) % 23;
      std::vector<std::atomic<int>> runs(count);
      workers.Run(count, 1 + batch % threads, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << threads << " threads, batch " << batch << ", task " << i;
      }
      if (batch % 9 == 0) workers.Rest();
    }
  }
  // A count of none is one thread, the caller's.
  EXPECT_EQ(HostWorkers(0).Count(), 1u);
}

// Tasks run at once: two of them wait for each other, which one thread
// alone could never let them do; on threads whose signals are blocked.
TEST(HostWorkers, TasksRunAtOnceOnThreadsThatTakeNoSignal) {
  HostWorkers workers(4);
  std::atomic<int> arrived{0};
  std::atomic<bool> met{true};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> blocked{0};
  const auto caller = std::this_thread::get_id();
  workers.Run(2, 4, [&](std::size_t) {
    arrived.fetch_add(1);
    // Not a timing: a bound so that a failure cannot hang the suite.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived.load() < 2) {
      if (std::chrono::steady_clock::now() > give_up) {
        met = false;
        break;
      }
      std::this_thread::yield();
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (std::this_thread::get_id() != caller && ::sigismember(&mask, SIGINT) == 1 &&
        ::sigismember(&mask, SIGTERM) == 1) {
      blocked.fetch_add(1);
    }
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_TRUE(met.load()) << "the two tasks never ran at once";
  EXPECT_EQ(threads.size(), 2u);
  // The caller's thread keeps its own mask; every other blocks the signals.
  EXPECT_EQ(blocked.load(), threads.count(caller) != 0 ? 1 : 2);
}

// The count is the processors this process may run on, bounded; one
// processor is one thread.
TEST(HostWorkers, TheMachinesThreadsAreItsProcessorsBounded) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const std::size_t have = static_cast<std::size_t>(CPU_COUNT(&before));
  EXPECT_EQ(HostWorkers::MachineThreads(1000), have);
  EXPECT_EQ(HostWorkers::MachineThreads(1), 1u);
  EXPECT_EQ(HostWorkers::MachineThreads(0), 1u);
  // On one processor of those this thread may use.
  std::size_t answered = 0;
  std::thread alone([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &before)) {
        CPU_SET(c, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof one, &one) == 0) answered = HostWorkers::MachineThreads(8);
  });
  alone.join();
  EXPECT_EQ(answered, 1u);
}

using Answer = testing::ProbeAnswer;
using testing::ProbeLine;

// A tree of file areas in mixed case on the real file system, a list of
// lines into it (some there, some not, some through files), read ahead on
// several threads and answered line by line.
TEST(HostReadAhead, LinesReadAheadOnThreadsAreAnsweredAsAfresh) {
  testing::TempDir dir;
  std::vector<std::string> lines;
  for (int g = 0; g < 12; ++g) {
    const std::string group = "Group" + std::to_string(g);
    for (int a = 0; a < 25; ++a) {
      const std::string area = "area-" + std::to_string(a) + (a % 3 == 0 ? "X" : "");
      std::filesystem::create_directories(dir.path() / "areas" / group / area / "sub");
      lines.push_back("D:\\AREAS\\" + group + "\\" + area + "\\SUB");
      lines.push_back("d:\\areas\\" + group + "\\" + area + "\\none\\deeper");
      if (a % 5 == 0) {
        dir.Write("areas/" + group + "/" + area + "/files.bbs", "");
        lines.push_back("D:\\AREAS\\" + group + "\\" + area + "\\FILES.BBS\\X");
      }
    }
    lines.push_back("AREAS\\" + group);
  }
  std::string bytes;
  for (const std::string& l : lines) bytes += l + "\r\n";
  dir.Write("okfile.txt", bytes);

  PosixHostFs fs;
  testing::ThrowingDeviceHandler devices;
  const std::string root = dir.path().string();
  auto make_view = [&] {
    std::array<std::string, kDriveCount> roots{};
    roots[2] = "/";
    roots[3] = root;
    auto view = std::make_unique<DosView>(fs, roots, 3, std::vector<std::string>{});
    view->SetDeviceFailureHandler(&devices);
    return view;
  };
  for (const bool with_notices : {false, true}) {
    std::unique_ptr<LinuxChangeNotices> notices;
    if (with_notices) {
      notices = LinuxChangeNotices::Open();
      ASSERT_NE(notices, nullptr);
    }
    HostWorkers workers(6);
    std::unique_ptr<DosView> view = make_view();
    view->SetChangeNotices(notices.get());
    view->SetDirectoryReadAhead({&workers, 1, 100000, 1 << 20, false, 100});
    FileHandle handle = 0;
    ASSERT_TRUE(view->Open("D:\\OKFILE.TXT", FileAccess::kRead, &handle).ok());
    view->ForeseeDirectoryList(handle);
    std::string read;
    std::uint8_t buffer[4096];
    for (std::size_t got = 1; got > 0;) {
      ASSERT_TRUE(view->Read(handle, buffer, sizeof buffer, &got).ok());
      read.append(reinterpret_cast<const char*>(buffer), got);
    }
    view->Close(handle);
    EXPECT_EQ(read, bytes);
    std::size_t there = 0;
    for (const std::string& line : lines) {
      const Answer got = ProbeLine(*view, line);
      std::unique_ptr<DosView> fresh = make_view();
      EXPECT_EQ(got, ProbeLine(*fresh, line)) << (with_notices ? "with" : "without") << " notices: " << line;
      there += got.result != 0 ? 1 : 0;
    }
    // Each area's SUB and each group: the answers are not all alike.
    EXPECT_EQ(there, 12u * 25u + 12u);
    view.reset();
  }
}

}  // namespace
}  // namespace veskaro
