/*
 * Maps match types to log positions, which also index the name table.
 */
#include "fst/adapt/match_type.h"

namespace fst {

int MatchTypeLogIndex(MatchType type) {
  switch (type) {
    case MATCH_INPUT: return 0;
    case MATCH_OUTPUT: return 1;
    case MATCH_BOTH: return 2;
    case MATCH_NONE: return 3;
    // Catches every other value, so the name lookup stays within its five entries.
    default: return 4;
  }
}

const std::string& MatchTypeName(MatchType type) {
  static const std::string kNames[] = {"input", "output", "both", "none", "unknown"};
  return kNames[MatchTypeLogIndex(type)];
}

}  // namespace fst
