// Numeric helpers of Kaldi: log-domain addition and small integer utilities.
#ifndef KALDI_BASE_KALDI_MATH_H_
#define KALDI_BASE_KALDI_MATH_H_

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kaldi_export.h"

namespace kaldi {

constexpr double kLogZeroDouble = -std::numeric_limits<double>::infinity();
constexpr float kLogZeroFloat = -std::numeric_limits<float>::infinity();
// Differences below these add nothing at the type's precision.
const double kMinLogDiffDouble = std::log(DBL_EPSILON);
const float kMinLogDiffFloat = std::log(FLT_EPSILON);
constexpr double kPi = 3.14159265358979323846;

// log(exp(x) + exp(y)), skipping the smaller term when it is below the
// precision cut-off.
inline double LogAdd(double x, double y) {
  double diff;
  if (x < y) {
    diff = x - y;
    x = y;
  } else {
    diff = y - x;
  }
  return diff >= kMinLogDiffDouble ? x + std::log1p(std::exp(diff)) : x;
}

inline float LogAdd(float x, float y) {
  float diff;
  if (x < y) {
    diff = x - y;
    x = y;
  } else {
    diff = y - x;
  }
  return diff >= kMinLogDiffFloat ? x + std::log1p(std::exp(diff)) : x;
}

// Smallest power of two >= n (n >= 1).
KALDI_API int32_t RoundUpToNearestPowerOfTwo(int32_t n);

}  // namespace kaldi

#endif  // KALDI_BASE_KALDI_MATH_H_
