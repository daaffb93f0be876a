// Readiness of a few descriptors, told without a system call where the
// kernel allows: a multishot io_uring poll of each source puts a
// completion in a ring shared with the kernel whenever the source becomes
// ready, so Ready() is a load of the ring's flags and tail. The waker does
// not post the completion: it queues that as work for the thread that
// armed the poll, and marks the ring's flags (the task-run flag) before
// its own call returns; Ready() counts a marked ring as ready. Where no ring can be
// had, or once it failed, each question is one poll(2) of the sources
// instead (the poll mode).
//
// Invariants, kept here:
// - In the ring mode every source with a descriptor has a poll armed, or
//   one ended and its end is among the completions not yet drained (Drain
//   arms it again); a source whose poll cannot be armed again leaves the
//   ring for good.
// - A latched source (one whose readiness is told once, as mountinfo's
//   POLLPRI) keeps each readiness seen, by either mode, until Clear; when
//   the ring is left, every latched source is latched, as its ring may
//   have seen what was not yet drained.
// - One thread makes every call, and outlives the object: the kernel
//   posts the completions on the thread that armed the polls.
// - Leave ends the polls on that thread before the ring goes, so that no
//   end of theirs is queued for it later by the kernel's worker: the work
//   queued for a thread is one list for all its rings, and a poll woken
//   while another ring's work waits there marks nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct io_uring;

namespace veskaro {

class CompletionRing {
 public:
  static constexpr std::size_t kMaxSources = 4;
  struct Source {
    int fd = -1;              // -1: none, passed over
    short events = 0;         // POLLIN, POLLPRI
    bool latched = false;     // readiness told once (see above)
  };

  // In the poll mode until Start.
  CompletionRing();
  ~CompletionRing();
  CompletionRing(const CompletionRing&) = delete;
  CompletionRing& operator=(const CompletionRing&) = delete;

  // Adds a source (before Start) and gives its index.
  std::size_t Add(Source source);
  // Makes the ring and arms every source's poll; false, and the poll mode
  // (Leave), when the host refuses any of it.
  bool Start();
  // The poll mode from now on.
  void Leave();
  bool on() const { return ring_ != nullptr; }
  // The ring's descriptor, -1 in the poll mode.
  int fd() const;

  // Whether any source may be ready: a completion waits, or work to post
  // one, or completions kept apart (the ring mode, no system call); or one
  // poll of every source (a failed poll answers true); or a latched source
  // is latched.
  bool Ready();
  // Whether the latched source `index` may have been ready since it was
  // cleared: latched, or (the ring mode) a completion of it waits, not
  // consumed, or the ring overflowed; (the poll mode) one poll of it alone,
  // a failed one answering true.
  bool MayBeReady(std::size_t index);
  // In the poll mode, one poll of the latched source `index` alone,
  // latching what it tells (a poll is what consumes mountinfo's change);
  // nothing in the ring mode, where Drain took it.
  void Poll(std::size_t index);
  // Consumes the ring's completions, latching what they tell and arming
  // again the polls that ended; false when the ring failed (the caller
  // then leaves it). True at once in the poll mode.
  bool Drain();
  bool latched(std::size_t index) const { return latched_[index]; }
  void Clear(std::size_t index) { latched_[index] = false; }

 private:
  bool Arm(std::size_t index);
  // The ring's flags as the kernel last set them (the ring mode).
  unsigned Flags() const;

  std::array<Source, kMaxSources> sources_{};
  std::array<bool, kMaxSources> latched_{};
  std::size_t count_ = 0;
  std::unique_ptr<io_uring> ring_;
};

}  // namespace veskaro
