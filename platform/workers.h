// Threads for work that splits into independent tasks: the host's, or
// none beyond the caller's own (InlineWorkers).
#pragma once

#include <cstddef>
#include <functional>

namespace veskaro {

class Workers {
 public:
  virtual ~Workers() = default;

  // How many tasks may run at once, the caller's thread among them (1:
  // the caller's alone).
  virtual std::size_t Count() const = 0;
  // Runs task(0) to task(count - 1), each once, on up to `threads` of the
  // Count() threads (those made for an earlier Run take part too), the
  // caller's among them, and returns when every one has returned. A task
  // must not throw. A thread the host will not give leaves its share to
  // the threads there are.
  virtual void Run(std::size_t count, std::size_t threads,
                   const std::function<void(std::size_t)>& task) = 0;
  // The threads are not needed for a while: the host may let them go, to
  // make them again at the next Run.
  virtual void Rest() {}
};

// Every task on the caller's thread, in order.
class InlineWorkers final : public Workers {
 public:
  std::size_t Count() const override { return 1; }
  void Run(std::size_t count, std::size_t /*threads*/,
           const std::function<void(std::size_t)>& task) override {
    for (std::size_t i = 0; i < count; ++i) task(i);
  }
};

}  // namespace veskaro
