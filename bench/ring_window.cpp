// Whether the host's change notices say Pending() as soon as a change made
// by another process has returned: the window between a change's return
// and its notice's completion in the ring.
//
//   ring_window [--seconds N] [--handshake memory|pipe|self] [--dir PATH]
//
// A child process makes a directory in a watched one, or removes it, one
// change a round; this program learns that the change returned, then asks
// Pending() at once, and counts the rounds where it said false (a miss).
// How it learns it is the handshake:
//   memory  the child stores a count in shared memory, this program spins
//           on it: no system call of this program's between the change's
//           return and Pending() (a program busy in user space, its next
//           line's probe due)
//   pipe    a byte written by the child, read here (one system call of
//           this program's in between, as the probe gate's round trip)
//   self    this program makes the change itself
// After each round the notices are taken, and a round whose change gave no
// notice at all is counted apart (that would be a lost notice, not a late
// one). Prints the rounds, the misses, the mode; exit status 0 with no
// miss, 1 with any, 2 when it could not be run.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/linux_change_notices.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shared {
  std::atomic<unsigned> asked{0};
  std::atomic<unsigned> done{0};
  std::atomic<bool> stop{false};
};

void Change(const std::string& dir, unsigned round) {
  const std::string d = dir + "/d";
  if ((round & 1U) != 0 ? ::mkdir(d.c_str(), 0755) != 0 : ::rmdir(d.c_str()) != 0) {
    std::perror("ring_window: change");
    std::_Exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string handshake = "memory";
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--handshake" && i + 1 < argc) {
      handshake = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ring_window [--seconds N] [--handshake memory|pipe|self] [--dir PATH]\n");
      return 2;
    }
  }
  if (handshake != "memory" && handshake != "pipe" && handshake != "self" && handshake != "teardown") return 2;
  bool made = false;
  if (dir.empty()) {
    char name[] = "/tmp/ring_window.XXXXXX";
    if (::mkdtemp(name) == nullptr) return 2;
    dir = name;
    made = true;
  }
  const std::string w = dir + "/w";
  if (::mkdir(w.c_str(), 0755) != 0) return 2;

  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 2;
  auto* shared = new (memory) Shared;
  int ask[2];
  int tell[2];
  if (::pipe(ask) != 0 || ::pipe(tell) != 0) return 2;
  pid_t child = -1;
  if (handshake == "memory" || handshake == "pipe") {
    // Made before the notices, so that it holds none of their descriptors.
    child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::close(ask[1]);
      ::close(tell[0]);
      for (unsigned round = 1;; ++round) {
        if (handshake == "memory") {
          while (shared->asked.load(std::memory_order_acquire) != round) {
            if (shared->stop.load(std::memory_order_relaxed)) std::_Exit(0);
          }
          Change(w, round);
          shared->done.store(round, std::memory_order_release);
        } else {
          char byte = 0;
          if (::read(ask[0], &byte, 1) != 1) std::_Exit(0);
          Change(w, round);
          if (::write(tell[1], &byte, 1) != 1) std::_Exit(2);
        }
      }
    }
  }

  auto notices = veskaro::LinuxChangeNotices::Open();
  if (!notices) return 2;
  std::uint64_t watch = 0;
  if (notices->Watch(w, &watch) != 0) return 2;
  std::vector<veskaro::ChangeNotice> taken;
  notices->Take(&taken);
  const char* mode = notices->mode() == veskaro::LinuxChangeNotices::Mode::kRing ? "ring" : "poll";

  unsigned long rounds = 0;
  unsigned long misses = 0;
  unsigned long lost = 0;
  unsigned long first_miss = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (unsigned round = 1; Clock::now() < end; ++round) {
    if (handshake == "memory") {
      shared->asked.store(round, std::memory_order_release);
      while (shared->done.load(std::memory_order_acquire) != round) {
      }
    } else if (handshake == "pipe") {
      char byte = 0;
      if (::write(ask[1], &byte, 1) != 1 || ::read(tell[0], &byte, 1) != 1) return 2;
    } else if (handshake == "teardown") {
      // Another ring of this thread's, armed and then ended just before the
      // change: its end's work is queued for this thread by the kernel's
      // worker while the change is made.
      auto other = veskaro::LinuxChangeNotices::Open();
      other.reset();
      Change(w, round);
    } else {
      Change(w, round);
    }
    const bool pending = notices->Pending();
    ++rounds;
    if (!pending) {
      if (misses == 0) first_miss = rounds;
      ++misses;
    }
    taken.clear();
    notices->Take(&taken);
    if (taken.empty()) ++lost;
  }
  shared->stop.store(true);
  ::close(ask[1]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  notices.reset();
  ::rmdir((w + "/d").c_str());
  ::rmdir(w.c_str());
  if (made) ::rmdir(dir.c_str());
  std::printf("ring_window: %s mode, %s handshake: %lu rounds, %lu misses (first at round %lu), %lu without a notice\n",
              mode, handshake.c_str(), rounds, misses, first_miss, lost);
  return misses == 0 && lost == 0 ? 0 : 1;
}
