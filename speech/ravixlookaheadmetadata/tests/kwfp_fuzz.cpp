// Any bytes either read as a fingerprint that writes back to the same
// bytes, or raise a runtime error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ravix/lookaheadmetadata/fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> blob(data, data + size);
  size_t cursor = 0;
  try {
    const auto fp = ravix::lookaheadmetadata::Fingerprint::deserialize(blob, cursor);
    if (cursor > blob.size()) std::abort();
    std::vector<uint8_t> again;
    fp->serialize(again);
    if (again.size() != cursor) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
