#include "kaldi/nnet-simd/simd-levels.h"

namespace simd {

const char *LevelName(Level level) {
  static const char *const kNames[kLevelCount] = {"NONE", "NEON", "SSE", "AVX2", "AVX512bw", "AVX512f"};
  return level >= 0 && level < kLevelCount ? kNames[level] : "unknown";
}

const CpuFeatures &CpuFeatures::Get() {
  static const CpuFeatures features;
  return features;
}

// Only the portable kernels are built here, so NONE is the one level.
CpuFeatures::CpuFeatures() { supported_[NONE] = true; }

}  // namespace simd
