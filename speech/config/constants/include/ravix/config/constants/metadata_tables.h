// Constant tables of the wake-word and turn-taking metadata: the JSON member
// names of the metadata record's one-byte codes, and the default client
// properties filled in where reported metadata lacks them. Built once, never
// changed, readable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// Member names by code; code 123 has none.
RAVIX_API const std::map<int8_t, std::string>& nttMetadataKeyNames();

// {"clientProperties":{...}} with every property -1 (not reported).
RAVIX_API const Json& defaultClientPropertiesDocument();

}  // namespace ravix
