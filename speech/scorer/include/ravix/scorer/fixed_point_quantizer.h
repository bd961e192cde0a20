// One quantisation scale s and the kernels with which the fixed-point
// Gaussian-mixture path turns floats into int8 and int16, takes saturating
// 40-value dot products and turns the results back into floats. The
// results are bit-exact: saturation points and addition order are part of
// the scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ravix/scorer/two_dim_array.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FixedPointQuantizer {
 public:
  static constexpr int32_t kDotLength = 40;

  explicit FixedPointQuantizer(float scale);

  float scale() const { return mScale; }
  float inverseScaleSquared() const { return mInverseScaleSquared; }
  int32_t alignment() const { return mAlignment; }
  // n rounded up to the block width.
  int32_t aligned(int32_t n) const { return (n + mAlignment - 1) / mAlignment * mAlignment; }

  // out[i] = Q8(in[i] x s).
  void quantize(const float* in, size_t count, int8_t* out) const;
  // out[i] = Q8(s x (in[i] x -0.5)).
  void quantizeHalfNegated(const float* in, size_t count, int8_t* out) const;
  // `quantize` row by row.
  void quantizeRows(const TwoDimArray<float>& in, TwoDimArray<int8_t>& out) const;
  // `quantizeHalfNegated` row by row.
  void quantizeRowsHalfNegated(const TwoDimArray<float>& in, TwoDimArray<int8_t>& out) const;
  // A new matrix of the same rows, columns rounded up to the block width
  // (the added columns zero).
  TwoDimArray<int8_t> quantizeMatrix(const TwoDimArray<float>& in) const;
  // Q16(in[i] x s x s), length rounded up to the block width, the rest zero.
  std::vector<int16_t> quantizeSquared(const float* in, size_t count) const;
  // out[i] = in[i] / (s x s) for i below `count`.
  void dequantizeSquared(const int16_t* in, size_t count, float* out) const;
  // out[r][i] = in[r][i] / s.
  void dequantizeRows(const TwoDimArray<int8_t>& in, TwoDimArray<float>& out) const;

 private:
  float mScale;
  float mScaleSquared;
  float mInverseScale;
  float mInverseScaleSquared;
  int32_t mAlignment = 8;
};

// The saturating 40-value dot product added to an accumulator: five
// groups of eight lanes, folded to one (see the cpp for the order).
RAVIX_API int16_t dot40Saturating(const int8_t* features, const int8_t* weights, int16_t accumulator);

// For every row r of `rows`: out[r] = dot40Saturating(features, row r, out[r]).
RAVIX_API void accumulateDot40(const int8_t* features, const TwoDimArray<int8_t>& rows, int16_t* out);
// The same for the four feature vectors at features + f x frameStrideBytes
// into row f of `out`, loading each model row once.
RAVIX_API void accumulateDot40x4(const int8_t* features, int frameStrideBytes, const TwoDimArray<int8_t>& rows,
                                 TwoDimArray<int16_t>& out);

}  // namespace ravix
