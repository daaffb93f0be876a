// The program's start on the host, before the run's first step: what it
// says when the host cannot give it what it needs.
#pragma once

#include <new>
#include <string_view>
#include <system_error>

namespace veskaro {

// The start-up refusal for want of memory, one line on standard error.
inline constexpr std::string_view kOutOfMemoryRefusal = "veskaro: Out of memory\n";

// Runs `start` (which makes the host's terminal, display and process and
// runs the program) and gives its result. Memory exhaustion escaping it
// (std::bad_alloc), or a thread, pipe or terminal the host refused
// (std::system_error), is a start-up refusal: one line on standard error
// through `write_stderr`, which must not fail or allocate, and exit
// status 1. Nothing has been touched by then: the run's own steps catch
// their memory exhaustion themselves (Errors::Run). What `start` made is
// undone by its destructors on the way out, the terminal's modes included.
template <class Start>
int GuardStartup(Start&& start, void (*write_stderr)(std::string_view)) {
  constexpr int kRefused = 1;
  try {
    return start();
  } catch (const std::bad_alloc&) {
    write_stderr(kOutOfMemoryRefusal);
  } catch (const std::system_error& failure) {
    // In pieces: the line itself must not need memory.
    write_stderr("veskaro: ");
    write_stderr(failure.what());
    write_stderr("\n");
  }
  return kRefused;
}

}  // namespace veskaro
