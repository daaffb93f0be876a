/*
 * Runs a batch of numbered tasks on the calling thread and on helper threads kept between batches.
 * Run publishes the batch under mutex_ and wakes the helpers; then caller and helpers draw indices
 * from next_ until they run out, and the last helper through wakes the caller. threads_ and
 * refused_ are touched without the lock, so Run and Rest must not overlap.
 */
#include "platform/host/host_workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "platform/host/host_thread.h"

namespace veskaro {

std::size_t HostWorkers::MachineThreads(std::size_t most) {
  std::size_t have = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    have = static_cast<std::size_t>(CPU_COUNT(&set));
  } else {
    have = std::thread::hardware_concurrency();
  }
  // hardware_concurrency may answer 0, hence the floor of 1; 8 processors with `most` 4 give 4.
  return std::clamp<std::size_t>(have, 1, std::max<std::size_t>(most, 1));
}

void HostWorkers::StartThreads(std::size_t threads) {
  if (refused_ || threads_.size() + 1 >= threads) return;
  // The signals are the caller's to take: a thread made with all of them
  // blocked never runs a handler meant for the program's own threads.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    while (threads_.size() + 1 < threads) {
      // Made between batches: the batch it is to take first is the next.
      threads_.push_back(StartHostThread("a listing reader", [this, seen = batch_] { Loop(seen); }));
    }
  } catch (const std::bad_alloc&) {
    refused_ = true;
  } catch (const std::system_error&) {
    refused_ = true;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void HostWorkers::Drain(const std::function<void(std::size_t)>& task, std::size_t count) {
  // Relaxed order is enough: fetch_add gives out each index once, and the batch itself is
  // published through mutex_.
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    task(i);
  }
}

void HostWorkers::Run(std::size_t count, std::size_t threads,
                      const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count > 1) StartThreads(std::min({threads, count_, count}));
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    tasks_ = count;
    next_.store(0, std::memory_order_relaxed);
    // Every helper is counted, even one that will find no task left.
    busy_ = threads_.size();
    ++batch_;
  }
  wake_.notify_all();
  Drain(task, count);
  std::unique_lock lock(mutex_);
  // A helper still in Drain holds a reference to `task` and could draw from the next batch's
  // next_, so all must be through.
  done_.wait(lock, [this] { return busy_ == 0; });
  task_ = nullptr;
}

void HostWorkers::Loop(std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    seen = batch_;
    const std::function<void(std::size_t)>& task = *task_;
    const std::size_t count = tasks_;
    lock.unlock();
    Drain(task, count);
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

void HostWorkers::Rest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which Loop needs to see stopping_.
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  // Cleared so that a later Run can start new threads.
  stopping_ = false;
}

}  // namespace veskaro
