// Fatal run-time errors, the break, pause and echo keys, and the program's
// one end sequence.
//
// The one road out of the program: RunError -> ProgramExit ->
// Process::EndProcess. BreakCheck runs before every step of the list
// cleaning; it names the step (its Site), which the report shows as the
// address of a failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dos_error.h"
#include "platform/process.h"
#include "services/errors/fatal.h"
#include "services/errors/site.h"
#include "services/text.h"

namespace veskaro {

class Console;
class Files;

enum class StopKind { kNormalEnd, kRunError, kBreak, kStartupRefusal };

struct StopReason {
  StopKind kind = StopKind::kNormalEnd;
  ErrorNumber number = 0;   // kRunError only
};

// Exit statuses (the mend of "0 for everything"): 0 normal end and usage,
// 1 run-time error and start-up refusal, 130 break.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitBreak = 130;

// Request bits, set by the watcher (any thread, signal handlers) and taken
// by BreakCheck.
namespace request {
inline constexpr std::uint32_t kEcho = 1u << 0;
inline constexpr std::uint32_t kPause = 1u << 1;
inline constexpr std::uint32_t kBreak = 1u << 2;
// Set at start so that the first BreakCheck installs the watcher.
inline constexpr std::uint32_t kInstall = 1u << 3;
// Tests only: break at a given poll (see ArmBreakAtPoll).
inline constexpr std::uint32_t kCountdown = 1u << 4;
}  // namespace request

// The keyboard state record, shared with the watcher.
struct KeyboardState {
  std::atomic<std::uint32_t> requests{request::kInstall};
  std::atomic<bool> paused{false};
  bool watcher_installed = false;
  bool break_pending = false;
};

class Errors final : public Fatal, public KeyListener, public DeviceFailureHandler {
 public:
  // `console` and `files` may still be under construction; they are used
  // from the first BreakCheck on.
  Errors(Process& process, Console& console, Files& files);

  // The start-up refusals (too little memory). Returns when the program
  // may start; otherwise ends the process.
  void StartupChecks();

  // Before every step: names the step, then acts on pending requests.
  // With no request pending it is one test of a flag.
  void BreakCheck(Site site) {
    site_ = site;
    if (keyboard_.requests.load(std::memory_order_acquire) != 0) {
      TakeRequests();
    }
  }

  [[noreturn]] void RunError(ErrorNumber number) override;
  [[noreturn]] void ProgramExit(StopReason reason);

  // KeyListener: the watcher's rules.
  bool OnKey(std::uint8_t key) override;
  void OnBreakSignal() override;
  // DeviceFailureHandler: device failures become RunError.
  [[noreturn]] void OnDeviceFailure(DeviceFailure failure, bool on_disk) override;

  // Tests only: the `poll`-th BreakCheck from now (1 = the next) acts as if
  // the break key had been pressed just before it.
  void ArmBreakAtPoll(int poll);

  const KeyboardState& keyboard() const { return keyboard_; }
  Site site() const { return site_; }

 private:
  void TakeRequests();

  Process& process_;
  Console& console_;
  Files& files_;
  KeyboardState keyboard_;
  Site site_{part::kErrors, 0};
  bool stopping_ = false;
  int countdown_ = 0;
};

}  // namespace veskaro
