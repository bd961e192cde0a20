#pragma once
// The engine's view of the installed OpenFST (1.7.9):
//   - "no symbol" is the namespace constant fst::kNoSymbol (-1);
//   - match types by name (match_type.h), never by number;
//   - FST implementations are shared through std::shared_ptr: copies of an
//     FST share one implementation;
//   - custom symbol tables derive from OwnSymbolTable (own_symbol_table.h);
//   - state descriptions and OptionalWeight (state_description.h);
//   - ThresholdComposeFilter (threshold_compose_filter.h).
#include "fst/adapt/openfst.h"

#include "fst/adapt/match_type.h"
#include "fst/adapt/own_symbol_table.h"
#include "fst/adapt/state_description.h"
#include "fst/adapt/threshold_compose_filter.h"
