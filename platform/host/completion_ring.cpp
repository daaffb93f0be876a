#include "platform/host/completion_ring.h"

#include <liburing.h>
#include <poll.h>

#include <cerrno>

namespace veskaro {

namespace {

// Completions the ring holds between two drains. A flood of events posts
// about one a wakeup; when the ring is full the kernel ends the multishot
// poll, and Drain arms it again.
constexpr unsigned kRingSlots = 64;

// A source's user data in the ring: its index, from 1.
std::uint64_t DataOf(std::size_t index) { return static_cast<std::uint64_t>(index) + 1; }

}  // namespace

CompletionRing::CompletionRing() = default;
CompletionRing::~CompletionRing() { Leave(); }

std::size_t CompletionRing::Add(Source source) {
  sources_.at(count_) = source;
  return count_++;
}

bool CompletionRing::Start() {
  ring_ = std::make_unique<io_uring>();
  // A source's readiness is posted by this thread, as work the waker
  // queues for it: the waker returns before that work has run (an IPI may
  // still be on its way). With the task-run flag the kernel marks the
  // ring's flags as it queues the work, before the waker's call returns,
  // so a waiting post counts as ready (Ready reads that flag). Cooperative
  // task runs go with the flag: the work waits for this thread's next
  // entry into the kernel instead of an IPI, and Drain enters when the
  // flag says work waits. A kernel without the flag (before 5.19) is
  // asked again without it: its completions then come by the IPI alone.
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
  params.cq_entries = kRingSlots;
  int made = io_uring_queue_init_params(4, ring_.get(), &params);
  if (made == -EINVAL) {
    params = io_uring_params{};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = kRingSlots;
    made = io_uring_queue_init_params(4, ring_.get(), &params);
  }
  if (made < 0) {
    ring_.reset();
    return false;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (sources_[i].fd >= 0 && !Arm(i)) {
      Leave();
      return false;
    }
  }
  // An arm the kernel refuses (a kernel without multishot polls) answers at
  // once, in a completion with an error.
  if (!Drain()) {
    Leave();
    return false;
  }
  return true;
}

unsigned CompletionRing::Flags() const { return __atomic_load_n(ring_->sq.kflags, __ATOMIC_ACQUIRE); }

int CompletionRing::fd() const { return ring_ ? ring_->ring_fd : -1; }

void CompletionRing::Leave() {
  if (!ring_) return;
  // The polls are ended here, by this thread, before the ring goes:
  // otherwise the kernel's worker that ends the ring cancels them later,
  // queueing their ends as work for this thread, and a source of another
  // ring of this thread's woken meanwhile finds that work queued and posts
  // nothing (nor marks its ring) until it has run. The work waiting is run
  // first, so that no poll is held by it.
  io_uring_get_events(ring_.get());
  unsigned removals = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (sources_[i].fd < 0) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
    if (sqe == nullptr) break;
    io_uring_prep_poll_remove(sqe, DataOf(i));
    io_uring_sqe_set_data64(sqe, 0);
    ++removals;
  }
  // The removals run in the call, their polls' ends as it returns.
  if (removals != 0) io_uring_submit(ring_.get());
  // The ring's mapping and descriptor go; a poll not removed ends with them.
  io_uring_queue_exit(ring_.get());
  ring_.reset();
  // What the ring saw may not have been drained yet.
  for (std::size_t i = 0; i < count_; ++i) {
    if (sources_[i].latched) latched_[i] = true;
  }
}

bool CompletionRing::Arm(std::size_t index) {
  io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (sqe == nullptr) return false;
  io_uring_prep_poll_multishot(sqe, sources_[index].fd, static_cast<unsigned>(sources_[index].events));
  io_uring_sqe_set_data64(sqe, DataOf(index));
  for (;;) {
    const int submitted = io_uring_submit(ring_.get());
    if (submitted == 1) return true;
    if (submitted != -EINTR) return false;
  }
}

bool CompletionRing::Drain() {
  if (!ring_) return true;
  std::array<bool, kMaxSources> ended{};
  // Work queued for this thread (a post not yet made) is run first.
  if ((Flags() & IORING_SQ_TASKRUN) != 0) {
    const int got = io_uring_get_events(ring_.get());
    if (got < 0 && got != -EINTR && got != -EBUSY) return false;
  }
  // Each round takes what the ring holds, then what waited in the kernel
  // for room (a full ring ends a multishot poll, and that end may be among
  // them); a kernel that keeps saying more waits is left.
  for (int round = 0;; ++round) {
    if (round == 64) return false;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_cqe* cqe = nullptr;
    bool failed = false;
    io_uring_for_each_cqe(ring_.get(), head, cqe) {
      ++seen;
      const std::uint64_t data = io_uring_cqe_get_data64(cqe);
      if (data == 0 || data > count_) continue;
      const std::size_t i = data - 1;
      if (cqe->res < 0) failed = true;
      if (sources_[i].latched && cqe->res > 0 && (cqe->res & (sources_[i].events | POLLERR)) != 0) {
        latched_[i] = true;
      }
      if ((cqe->flags & IORING_CQE_F_MORE) == 0) ended[i] = true;
    }
    io_uring_cq_advance(ring_.get(), seen);
    if (failed) return false;
    if (!io_uring_cq_has_overflow(ring_.get())) break;
    const int got = io_uring_get_events(ring_.get());
    if (got < 0 && got != -EINTR && got != -EBUSY) return false;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (ended[i] && !Arm(i)) return false;
  }
  return true;
}

bool CompletionRing::Ready() {
  if (ring_) {
    // The flags first: the work they tell of, once run (by this thread
    // alone, in the kernel), is in the tail read after them.
    if ((Flags() & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) != 0) return true;
    return io_uring_cq_ready(ring_.get()) != 0;
  }
  // A negative descriptor is passed over.
  std::array<pollfd, kMaxSources> fds{};
  for (std::size_t i = 0; i < count_; ++i) fds[i] = pollfd{sources_[i].fd, sources_[i].events, 0};
  const int ready = ::poll(fds.data(), count_, 0);
  // A failed poll says nothing: the caller's read finds out.
  if (ready < 0) return true;
  bool latched = false;
  for (std::size_t i = 0; i < count_; ++i) {
    // A latched source's readiness is told once, to the poll that sees it.
    if (sources_[i].latched && (fds[i].revents & (sources_[i].events | POLLERR)) != 0) latched_[i] = true;
    latched = latched || latched_[i];
  }
  return ready > 0 || latched;
}

bool CompletionRing::MayBeReady(std::size_t index) {
  if (latched_[index]) return true;
  if (ring_) {
    // The completions are looked at, not consumed: Drain reads them. Work
    // waiting to post, or completions kept apart, may be this source's.
    if ((Flags() & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) != 0) return true;
    unsigned head = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(ring_.get(), head, cqe) {
      if (io_uring_cqe_get_data64(cqe) == DataOf(index)) return true;
    }
    return false;
  }
  std::array<pollfd, 1> fds = {{{sources_[index].fd, sources_[index].events, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), 0);
  // A failed poll says nothing: as if it were.
  if (ready < 0) return true;
  if ((fds[0].revents & (sources_[index].events | POLLERR)) != 0) latched_[index] = true;
  return latched_[index];
}

void CompletionRing::Poll(std::size_t index) {
  if (ring_) return;
  std::array<pollfd, 1> fds = {{{sources_[index].fd, sources_[index].events, 0}}};
  if (::poll(fds.data(), fds.size(), 0) > 0 && (fds[0].revents & (sources_[index].events | POLLERR)) != 0) {
    latched_[index] = true;
  }
}

}  // namespace veskaro
