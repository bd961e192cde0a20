// Any wake-word metadata blob the engine understands, as one JSON object:
// the fixed-layout "WWMD" blob, a lookahead metadata blob ("JSON_GZ...") or
// a lite/NTT node tree.
#pragma once

#include <cstdint>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API MetadataBlob {
 public:
  // Throws for a blob of none of the three kinds and for any malformed
  // field; no partial document is returned.
  static Json::Ptr deserialize(const uint8_t* blob, int size);
};

}  // namespace ravix
