// A keyword fingerprint: one small bitmask per feature frame and the frames
// holding the wake word, with its binary "KWFP" form (big-endian header,
// bitmasks packed most significant bit first).
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ravix_export.h"

namespace ravix {
namespace lookaheadmetadata {

struct RAVIX_API Fingerprint {
  std::vector<uint32_t> bitmasks;
  uint32_t version = 1;
  uint32_t bitmaskBitLength = 0;
  int32_t wwStartIdx = 0;
  int32_t wwEndIdx = 0;
  uint32_t frameShiftMsec = 0;

  void serialize(std::vector<uint8_t>& out) const;
  // Reads the blob at the cursor and leaves the cursor after it.
  static boost::shared_ptr<Fingerprint> deserialize(const std::vector<uint8_t>& fingerprintBlob, size_t& cursor);
};

}  // namespace lookaheadmetadata
}  // namespace ravix
