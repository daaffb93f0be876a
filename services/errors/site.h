// Addresses of the program's steps, shown in the fatal run-time error report
// as SSSS:OOOO. SSSS numbers the part of the program, OOOO the step within
// it. The numbers are fixed here and listed in the README and the manual
// page; never renumber one, users may have noted them.
#pragma once

#include <cstdint>

namespace veskaro {

struct Site {
  std::uint16_t part = 0;
  std::uint16_t step = 0;
  friend constexpr bool operator==(Site, Site) = default;
};

namespace part {
inline constexpr std::uint16_t kFlow = 0x0001;        // program flow, usage screen
inline constexpr std::uint16_t kFilter = 0x0002;      // list filter
inline constexpr std::uint16_t kReplace = 0x0003;     // list replacement
inline constexpr std::uint16_t kConsole = 0x0004;     // console screen
inline constexpr std::uint16_t kFiles = 0x0005;       // sequential text files
inline constexpr std::uint16_t kProbe = 0x0006;       // directory probe
inline constexpr std::uint16_t kErrors = 0x0007;      // start-up and program end
}  // namespace part

}  // namespace veskaro
