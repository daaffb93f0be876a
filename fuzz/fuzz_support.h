// What the fuzz targets share: a reader that turns the input bytes into the
// target's choices, and the check that stops a run when an invariant does
// not hold (libFuzzer then keeps the input that broke it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veskaro::fuzz {

[[noreturn]] inline void Broken(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Reads the input front to back; past its end every number is 0 and every
// text empty, so that any input is a complete one.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::uint8_t Byte() { return done() ? 0 : static_cast<std::uint8_t>(bytes_[at_++]); }
  // Two bytes, the first the high one.
  std::uint16_t Word() {
    const unsigned high = Byte();
    return static_cast<std::uint16_t>(high << 8 | Byte());
  }
  // The next `count` bytes, fewer at the end.
  std::string_view Take(std::size_t count) {
    const std::string_view taken = bytes_.substr(at_, count);
    at_ += taken.size();
    return taken;
  }
  std::string_view Rest() { return Take(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Bytes as a failure message shows them: printable ASCII as it is, the rest
// as \xNN.
inline std::string Shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace veskaro::fuzz

// Stops the run with `what` (a std::string expression, built only when the
// check fails) when `condition` is false.
#define VESKARO_CHECK(condition, what)                                              \
  do {                                                                              \
    if (!(condition)) {                                                             \
      ::veskaro::fuzz::Broken(__FILE__, __LINE__, std::string(#condition) + " -- " + \
                                                      std::string(what));           \
    }                                                                               \
  } while (0)
