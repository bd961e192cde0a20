#pragma once
// Match types are used by name only: the installed OpenFST numbers them from
// 1 (MATCH_INPUT) while the engine's logs name them from "input". Code that
// logs or stores a match type goes through these two functions, never through
// the enum's numeric value.
#include "fst/adapt/openfst.h"

#include <string>

#include "fstadapt_export.h"

namespace fst {

// "input", "output", "both", "none" or "unknown".
FSTADAPT_EXPORT const std::string& MatchTypeName(MatchType type);

// Position of a match type in the engine's logged order: 0 input, 1 output,
// 2 both, 3 none, 4 unknown.
FSTADAPT_EXPORT int MatchTypeLogIndex(MatchType type);

}  // namespace fst
