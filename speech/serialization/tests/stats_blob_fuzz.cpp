// Compressed adaptation-statistics blobs restored from stored utterance
// data: any bytes are refused cleanly or give consistent statistics.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ravix/serialization/model_object_serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> blob(data, data + size);
  kaldi::AffineXformStats stats;
  try {
    ravix::readAffineXformStatsBlob(blob, &stats);
  } catch (const std::exception&) {
    return 0;
  }
  if (static_cast<int>(stats.G_.size()) != stats.Dim()) __builtin_trap();
  return 0;
}
