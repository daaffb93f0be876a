// The most lines a run may drop (--max-drop=N or --max-drop=N%): a run
// that would drop more stops before the list is replaced, with the list
// unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace veskaro {

struct DropLimit {
  bool set = false;        // --max-drop was given
  bool percent = false;    // N% of the lines read, else N lines
  std::uint64_t value = 0; // N; at most 100 for a percentage

  // The most lines a list of `lines_read` lines may lose: N, or N% of the
  // lines read rounded down (5% of 30 lines is 1), so that a run never
  // drops more than the share asked for. Computed without overflow.
  std::uint64_t Allowed(std::uint64_t lines_read) const {
    if (!percent) return value;
    return lines_read / 100 * value + lines_read % 100 * value / 100;
  }
  // Whether dropping `dropped` of `lines_read` lines passes the limit.
  bool Exceeded(std::uint64_t dropped, std::uint64_t lines_read) const {
    return set && dropped > Allowed(lines_read);
  }
  // The option's value as given: "5%" or "2".
  std::string Spelling() const { return std::to_string(value) + (percent ? "%" : ""); }
};

}  // namespace veskaro
