/*
 * Turns the text of a version 2 G key into its number, asserting the "0x" prefix that
 * parseHexDigits skips without looking at it.
 */
#include "precompute_json_access.h"

#include "ravix/util/located_error.h"

namespace ravix {
namespace precompute_json {

uint64_t parseHexGKey(const std::string& hexKey) {
  RAVIX_ASSERT(hexKey.substr(0, 2) == "0x");
  return parseHexDigits(hexKey);
}

}  // namespace precompute_json
}  // namespace ravix
