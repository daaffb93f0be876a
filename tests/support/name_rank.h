// The tests' oracle of the name lookup: how well a host name answers a
// requested one, ranked by brute force from the keys the lookup uses, so
// that a test can pick the best answer among all a directory holds.
#pragma once

#include <string_view>

namespace veskaro::testing {

enum class NameRank { kNone, kShape, kCaseless, kExact };

NameRank RankMatch(std::string_view requested, std::string_view host);

}  // namespace veskaro::testing
