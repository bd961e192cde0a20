// Model loading's check that every word of a static confidence data file
// is a normal word of the model's vocabulary.
#pragma once

#include <boost/unordered_set.hpp>
#include <cstdint>

#include "ravix_export.h"

namespace ravix {

class RuntimeSymbolTable;

// Returns at once for an id already in `validatedIds`; else looks it up in
// the model's word table: an unknown id fails with "Token ID <id> in static
// confidence data not found in symbol table (<table name>, plus OOV)", a
// symbol of another type than normal with "Token ID <id> in static
// confidence data was type <type name> which is not part of the static ASR
// model" (both std::runtime_error); a valid id is added to the set.
RAVIX_API void validateTokenId(int64_t id, boost::unordered_set<int64_t>& validatedIds,
                               const RuntimeSymbolTable& symbolTable);

}  // namespace ravix
