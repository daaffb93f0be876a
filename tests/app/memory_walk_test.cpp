// A whole run over the in-memory platform with memory running out, in
// every way it can: each of the run's allocations in turn fails once (the
// next one succeeds again) and fails for good (none succeeds again), and
// the run is held to a limit of memory, from none at all up to what it
// needs, as a host's address-space limit holds the program.
//
// However memory runs out, the run ends through the one end of the
// process: before its first step with the start-up refusal, from then on
// with the fatal report "Out of memory" (error 7), or, when not even the
// report can find memory, with exit status 1 all the same. It never ends
// any other way, never reports success with a list that lost entries, and
// the list holds all of its old bytes or all of the cleaned list. Under a
// limit the report always finds the memory it needs: what the run kept
// back for it at start-up is given up first.
//
// This executable replaces the global operator new, so that the test
// decides which allocation fails.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "support/memory_machine.h"
#include "support/reports.h"

namespace {

// -1: no allocation fails by its number. Otherwise how many allocations
// are still to succeed before one fails.
std::atomic<long> g_until_failure{-1};
// Whether, once one has failed, every later one fails too.
std::atomic<bool> g_for_good{false};
std::atomic<bool> g_failed{false};
// -1: no limit. Otherwise the most bytes the run may hold beyond what it
// held when it began.
std::atomic<long> g_limit{-1};
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
std::atomic<long> g_allocations{0};

bool AllocationFails(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_failed.load(std::memory_order_relaxed) && g_for_good.load(std::memory_order_relaxed)) {
    return true;
  }
  const long limit = g_limit.load(std::memory_order_relaxed);
  if (limit >= 0 && g_live.load(std::memory_order_relaxed) + static_cast<long>(size) > limit) {
    return true;
  }
  const long left = g_until_failure.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) {
    g_until_failure.store(-1, std::memory_order_relaxed);
    g_failed.store(true, std::memory_order_relaxed);
    return true;
  }
  g_until_failure.store(left - 1, std::memory_order_relaxed);
  return false;
}

// The bytes the C library gave the block (the size asked, rounded up).
long UsableSize(void* p) {
#ifdef _WIN32
  return static_cast<long>(_msize(p));
#else
  return static_cast<long>(malloc_usable_size(p));
#endif
}

void* Allocate(std::size_t size) {
  if (AllocationFails(size)) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) {
    const long live = g_live.fetch_add(UsableSize(p)) + UsableSize(p);
    long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(UsableSize(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace veskaro {
namespace {

using testing::MemoryMachine;

const std::string kWork = MemoryMachine::kWorkDir;
const std::string kList = kWork + "/okfile.txt";
const std::string kOriginal =
    "areas\\nodelist\r\nC:\\SRV\\GONE\r\nareas\\outbound-files-for-other-systems\r\n";
const std::string kCleaned =
    "AREAS\\NODELIST\\\r\nAREAS\\OUTBOUND-FILES-FOR-OTHER-SYSTEMS\\\r\n";

void Arrange(MemoryMachine& run) {
  run.host_fs.AddDirectory(kWork + "/areas/nodelist");
  run.host_fs.AddDirectory(kWork + "/areas/outbound-files-for-other-systems");
  run.host_fs.AddFile(kList, kOriginal);
  run.process.SetCommandLine("okfile.txt");
}

// How memory runs out in one run.
struct Shortage {
  long failing = -1;  // the number (from 0) of the allocation that fails
  bool for_good = false;
  long limit = -1;    // bytes the run may hold beyond what it held at its start
};

// Runs the program, built before, under `shortage`; the exit status.
int RunShort(MemoryMachine& run, const Shortage& shortage) {
  struct Disarm {
    ~Disarm() {
      g_until_failure.store(-1);
      g_limit.store(-1);
      g_failed.store(false);
    }
  } disarm;
  g_failed.store(false);
  g_for_good.store(shortage.for_good);
  g_allocations.store(0);
  g_live.store(0);
  g_peak.store(0);
  g_limit.store(shortage.limit);
  g_until_failure.store(shortage.failing);
  return run.Run();
}

struct Tally {
  int runs = 0;
  int refused = 0;
  int reported = 0;
  int unreported = 0;  // status 1; not even the report found memory
  int succeeded = 0;
};

// One run under `shortage`, checked; false after a failure.
bool Check(const Shortage& shortage, const std::string& what, Tally* tally) {
  MemoryMachine run;
  Arrange(run);
  int status = -1;
  try {
    status = RunShort(run, shortage);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": the run ended with an exception: " << e.what();
    return false;
  }
  ++tally->runs;
  EXPECT_TRUE(status == 0 || status == 1) << what << ": status " << status;

  // However it ended, the keyboard is given back. (Descriptors are not
  // counted: the in-memory host's own log may be what ran out of memory,
  // after a descriptor was made and before it was handed over.)
  EXPECT_FALSE(run.process.watching()) << what;

  const std::vector<ErrorNumber> reports = testing::ReportedErrors(run.display.stdout_bytes());
  const std::optional<std::string> list = run.host_fs.Contents(kList);
  EXPECT_TRUE(list.has_value()) << what << ": the list is gone";
  if (status == 0) {
    // An allocation that may fail without harm (a sort's scratch space)
    // changes nothing.
    ++tally->succeeded;
    EXPECT_TRUE(reports.empty()) << what << ": a report, and status 0";
    EXPECT_EQ(list.value_or(""), kCleaned) << what << ": success with another list";
  } else {
    EXPECT_TRUE(list == kOriginal || list == kCleaned) << what << ": the list holds\n"
                                                       << list.value_or("");
    if (run.process.stderr_bytes() == "veskaro: Out of memory\n") {
      ++tally->refused;
      EXPECT_TRUE(run.display.stdout_bytes().empty()) << what << ": a refusal after output";
    } else if (!reports.empty()) {
      ++tally->reported;
      // A step that failed for its own reason first may have its report
      // before that of the memory.
      EXPECT_EQ(reports.back(), 7) << what << ": " << run.display.stdout_bytes();
      EXPECT_TRUE(run.process.stderr_bytes().empty()) << what;
      // The report is followed by the key wait, and the cursor shows again.
      if (!shortage.for_good) {
        const std::vector<std::string>& log = run.process.log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [](const std::string& entry) { return entry.rfind("read key", 0) == 0; }))
            << what << ": no key wait";
        EXPECT_TRUE(run.CursorShown()) << what;
      }
    } else {
      ++tally->unreported;
      EXPECT_TRUE(shortage.for_good) << what << ": status 1 without a report, though memory was there";
    }
  }
  return !::testing::Test::HasFailure();
}

class MemoryWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryMachine run;
    Arrange(run);
    ASSERT_EQ(RunShort(run, {}), 0);
    ASSERT_EQ(run.host_fs.Contents(kList), kCleaned);
    allocations_ = g_allocations.load();
    peak_ = g_peak.load();
    ASSERT_GT(allocations_, 10);
  }

  void TearDown() override {
    std::cout << "memory walk: " << tally_.runs << " runs; " << tally_.refused << " refused to start, "
              << tally_.reported << " reported error 7, " << tally_.unreported
              << " ended without memory for the report, " << tally_.succeeded << " succeeded\n";
  }

  long allocations_ = 0;
  long peak_ = 0;
  Tally tally_;
};

TEST_F(MemoryWalk, EachAllocationFailsOnceAndForGood) {
  for (bool for_good : {false, true}) {
    for (long n = 0; n < allocations_; ++n) {
      const std::string what = "allocation " + std::to_string(n + 1) + " of " +
                               std::to_string(allocations_) +
                               (for_good ? " and every later one" : "") + " fails";
      if (!Check({n, for_good, -1}, what, &tally_)) return;
    }
  }
  EXPECT_GT(tally_.refused, 0);
  EXPECT_GT(tally_.reported, 0);
}

TEST_F(MemoryWalk, EveryLimitUpToWhatTheRunNeeds) {
  constexpr long kSteps = 400;
  for (long step = 0; step <= kSteps; ++step) {
    const long limit = peak_ * step / kSteps;
    if (!Check({-1, false, limit}, "a limit of " + std::to_string(limit) + " of the " +
                                       std::to_string(peak_) + " bytes the run takes",
               &tally_)) {
      return;
    }
  }
  EXPECT_GT(tally_.refused, 0);
  EXPECT_GT(tally_.reported, 0);
  EXPECT_EQ(tally_.unreported, 0);
  EXPECT_GT(tally_.succeeded, 0);
}

}  // namespace
}  // namespace veskaro
