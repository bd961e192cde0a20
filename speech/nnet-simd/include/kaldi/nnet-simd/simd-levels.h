// The processor's vector instruction levels and the process-wide record of
// which this build can use. The record is fixed for the build target: the
// device's ARM build supports and prefers NEON; this build carries only the
// portable kernels, so it supports and prefers NONE and every other level
// is unsupported.
#pragma once

#include "ravix_export.h"

namespace simd {

enum Level { NONE = 0, NEON = 1, SSE = 2, AVX2 = 3, AVX512bw = 4, AVX512f = 5 };

constexpr int kLevelCount = 6;

// "NONE", "NEON", "SSE", "AVX2", "AVX512bw", "AVX512f".
RAVIX_API const char *LevelName(Level level);

class RAVIX_API CpuFeatures {
 public:
  // Created once, on first use.
  static const CpuFeatures &Get();

  bool Supported(Level level) const { return supported_[level]; }
  Level Preferred() const { return preferred_; }

 private:
  CpuFeatures();

  bool supported_[kLevelCount] = {};
  Level preferred_ = NONE;
};

}  // namespace simd
