// The host's threads for Workers (platform/workers.h): made at the first
// Run, kept for the Runs that follow, and let go at Rest and at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace veskaro {

class HostWorkers final : public Workers {
 public:
  // Up to `count` tasks at once, the caller's thread among them.
  explicit HostWorkers(std::size_t count) : count_(count == 0 ? 1 : count) {}
  ~HostWorkers() override { Rest(); }
  HostWorkers(const HostWorkers&) = delete;
  HostWorkers& operator=(const HostWorkers&) = delete;

  // The processors this process may run on (its affinity), at most `most`;
  // at least 1.
  static std::size_t MachineThreads(std::size_t most);

  std::size_t Count() const override { return count_; }
  void Run(std::size_t count, std::size_t threads,
           const std::function<void(std::size_t)>& task) override;
  void Rest() override;

 private:
  // Makes threads until there are `threads`, the caller's counted; one
  // the host refuses (memory, a limit) leaves the work to those there
  // are, the caller's at least.
  void StartThreads(std::size_t threads);
  // A thread's life: each batch after `seen` taken once, until Rest.
  void Loop(std::uint64_t seen);
  // Takes the batch's tasks one by one until none is left.
  void Drain(const std::function<void(std::size_t)>& task, std::size_t count);

  const std::size_t count_;
  bool refused_ = false;   // the host refused a thread: no more are asked for
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The batch under way: its tasks, the next one to take, the threads not
  // yet through with it, and its number, so that a thread takes each
  // batch once.
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t tasks_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t batch_ = 0;
  bool stopping_ = false;
};

}  // namespace veskaro
