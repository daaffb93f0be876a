// Which sanitizers the tests were built with. Some tests put the program
// under limits (descriptors, address space) that the sanitizers' own
// runtime needs room within, and skip themselves there.
#pragma once

namespace veskaro::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__has_feature)
inline constexpr bool kUndefinedSanitizer = __has_feature(undefined_behavior_sanitizer);
#else
inline constexpr bool kUndefinedSanitizer = false;
#endif

}  // namespace veskaro::testing
