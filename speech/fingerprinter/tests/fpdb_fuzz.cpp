// Any bytes either read as a fingerprint database whose parameters pass
// its checks, or raise a runtime error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ravix/fingerprinter/fingerprint_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto db = ravix::parseFingerprintDatabase(std::vector<uint8_t>(data, data + size));
    if (db->checksum.size() != 32 || db->fineMaxFrameOffset >= db->coarseMaxFrameOffset) std::abort();
    for (const auto& ref : db->activeReferences)
      if (ref->enableType != 0 || ref->bitmasks.size() <= db->coarseMaxFrameOffset) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
