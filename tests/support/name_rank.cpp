/*
 * Tries the strictest comparison first, so a pair that meets several ranks gets the highest.
 */
#include "support/name_rank.h"

#include "platform/dos/name_match.h"

namespace veskaro::testing {

NameRank RankMatch(std::string_view requested, std::string_view host) {
  if (requested == host) return NameRank::kExact;
  if (CaselessKey(requested) == CaselessKey(host)) return NameRank::kCaseless;
  // The host name need not be short itself.
  if (IsShortName(requested) && ShapeKey(requested) == ShapeKey(host)) return NameRank::kShape;
  return NameRank::kNone;
}

}  // namespace veskaro::testing
