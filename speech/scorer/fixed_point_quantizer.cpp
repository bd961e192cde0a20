/*
 * Converts float features and model parameters to int8 or int16 fixed point and adds up saturating
 * 40-element dot products over them. Both factors of a product carry the scale once, so products,
 * accumulators and constants carry the scale squared; that is why the squared conversions exist
 * beside the plain ones. The dot products come in an SSE2 and a scalar form that add in the same
 * order. Since saturation makes addition order-dependent, a change to the order in one form must
 * be made in the other too.
 */
#include "ravix/scorer/fixed_point_quantizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravix {
namespace {

// Eight int16 lanes fill one 128-bit register, so 40 elements take five groups.
constexpr int32_t kLanes = 8;

// Truncation toward zero, then the clamp; the clamp is done in float so
// that values beyond the int range saturate too.
template <typename Int>
Int truncateClamp(float value) {
  const float low = static_cast<float>(std::numeric_limits<Int>::min());
  const float high = static_cast<float>(std::numeric_limits<Int>::max());
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it,
  // so it maps to 0 here.
  if (std::isnan(value)) return 0;
  const float t = std::trunc(value);
  // For int8, 3.7 becomes 3, -0.9 becomes 0, and 300 becomes 127.
  if (t <= low) return std::numeric_limits<Int>::min();
  if (t >= high) return std::numeric_limits<Int>::max();
  return static_cast<Int>(t);
}

inline int16_t sat(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(value, -32768), 32767));
}

}  // namespace

// The scale must be non-zero, since the stored inverses replace division when values are converted
// back.
FixedPointQuantizer::FixedPointQuantizer(float scale)
    : mScale(scale), mScaleSquared(scale * scale), mInverseScale(1.0f / scale),
      mInverseScaleSquared(1.0f / (scale * scale)) {}

void FixedPointQuantizer::quantize(const float* in, size_t count, int8_t* out) const {
  for (size_t i = 0; i < count; ++i) out[i] = truncateClamp<int8_t>(in[i] * mScale);
}

void FixedPointQuantizer::quantizeHalfNegated(const float* in, size_t count, int8_t* out) const {
  // Puts the -0.5 of the Gaussian quadratic term into the squared features, so the later dot
  // product needs no extra factor. At scale 10 an input of 4.0 becomes -20.
  for (size_t i = 0; i < count; ++i) out[i] = truncateClamp<int8_t>(mScale * (in[i] * -0.5f));
}

void FixedPointQuantizer::quantizeRows(const TwoDimArray<float>& in, TwoDimArray<int8_t>& out) const {
  // Writes only the columns that the input has, so out may be wider but needs at least as many
  // rows and columns.
  for (int32_t r = 0; r < in.numRows(); ++r) quantize(in.row(r), static_cast<size_t>(in.numCols()), out.row(r));
}

void FixedPointQuantizer::quantizeRowsHalfNegated(const TwoDimArray<float>& in, TwoDimArray<int8_t>& out) const {
  for (int32_t r = 0; r < in.numRows(); ++r) {
    quantizeHalfNegated(in.row(r), static_cast<size_t>(in.numCols()), out.row(r));
  }
}

TwoDimArray<int8_t> FixedPointQuantizer::quantizeMatrix(const TwoDimArray<float>& in) const {
  TwoDimArray<int8_t> out(in.numRows(), aligned(in.numCols()), 0x100);
  quantizeRows(in, out);
  return out;
}

std::vector<int16_t> FixedPointQuantizer::quantizeSquared(const float* in, size_t count) const {
  // The length is rounded up by aligned() and the tail stays zero.
  std::vector<int16_t> out(static_cast<size_t>(aligned(static_cast<int32_t>(count))), 0);
  // At scale 10 a value of 5.5 is stored as 550, while -400 would be -40000 and saturates to
  // -32768.
  for (size_t i = 0; i < count; ++i) out[i] = truncateClamp<int16_t>(in[i] * mScale * mScale);
  return out;
}

void FixedPointQuantizer::dequantizeSquared(const int16_t* in, size_t count, float* out) const {
  for (size_t i = 0; i < count; ++i) out[i] = mInverseScaleSquared * static_cast<float>(in[i]);
}

void FixedPointQuantizer::dequantizeRows(const TwoDimArray<int8_t>& in, TwoDimArray<float>& out) const {
  for (int32_t r = 0; r < in.numRows(); ++r) {
    for (int32_t c = 0; c < in.numCols(); ++c) out(r, c) = mInverseScale * static_cast<float>(in(r, c));
  }
}

#if defined(__SSE2__)
namespace {

// Eight int8 values sign-extended to eight int16 lanes.
inline __m128i widen8(const int8_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  // The comparison gives 0xFF for negative bytes and 0 for others, and the interleave makes that
  // the high byte: -3, or 0xFD, becomes 0xFFFD.
  return _mm_unpacklo_epi8(v, _mm_cmpgt_epi8(_mm_setzero_si128(), v));
}

struct WidenedRow {
  // Reads 40 bytes from row, which needs no particular alignment because the 8-byte load accepts
  // any address.
  explicit WidenedRow(const int8_t* row) {
    for (int32_t g = 0; g < 5; ++g) group[g] = widen8(row + g * kLanes);
  }
  __m128i group[5];
};

// Lanes over the five groups with saturating adds, then the folds
// 8 -> 4 -> 2; the last two additions as the scalar form makes them.
inline int16_t dotWidened(const WidenedRow& f, const WidenedRow& w, int16_t accumulator) {
  // Keeping the low 16 bits loses nothing, as a product of two int8 values is at most 16384 in
  // magnitude.
  __m128i lanes = _mm_mullo_epi16(f.group[0], w.group[0]);
  for (int32_t g = 1; g < 5; ++g) lanes = _mm_adds_epi16(lanes, _mm_mullo_epi16(f.group[g], w.group[g]));
  const __m128i four = _mm_adds_epi16(lanes, _mm_srli_si128(lanes, 8));
  const __m128i two = _mm_adds_epi16(four, _mm_srli_si128(four, 4));
  const auto u0 = static_cast<int16_t>(_mm_extract_epi16(two, 0));
  const auto u1 = static_cast<int16_t>(_mm_extract_epi16(two, 1));
  // The accumulator joins u0 before u1. With accumulator 32000, u0 1000 and u1 -500, the first sum
  // clips to 32767 and the result is 32267, not 32500.
  return sat(u1 + sat(accumulator + u0));
}

}  // namespace

int16_t dot40Saturating(const int8_t* features, const int8_t* weights, int16_t accumulator) {
  return dotWidened(WidenedRow(features), WidenedRow(weights), accumulator);
}

// Each out[r] is read as the starting accumulator, so the caller must fill it beforehand. The
// frame is widened once and reused for all rows.
void accumulateDot40(const int8_t* features, const TwoDimArray<int8_t>& rows, int16_t* out) {
  const WidenedRow frame(features);
  for (int32_t r = 0; r < rows.numRows(); ++r) out[r] = dotWidened(frame, WidenedRow(rows.row(r)), out[r]);
}

// Scores four frames, frameStrideBytes apart, in one pass over the rows, so each row is widened
// once for all four. out is indexed by frame, then row, and must hold the starting accumulators.
void accumulateDot40x4(const int8_t* features, int frameStrideBytes, const TwoDimArray<int8_t>& rows,
                       TwoDimArray<int16_t>& out) {
  const WidenedRow frames[4] = {WidenedRow(features), WidenedRow(features + frameStrideBytes),
                                WidenedRow(features + 2 * frameStrideBytes),
                                WidenedRow(features + 3 * frameStrideBytes)};
  for (int32_t r = 0; r < rows.numRows(); ++r) {
    const WidenedRow row(rows.row(r));
    for (int32_t f = 0; f < 4; ++f) out(f, r) = dotWidened(frames[f], row, out(f, r));
  }
}

#else

int16_t dot40Saturating(const int8_t* features, const int8_t* weights, int16_t accumulator) {
  // Eight lanes over five groups: lane j adds products j, 8+j, ..., 32+j,
  // saturating after every addition, then the lanes fold 8 -> 4 -> 2 -> 1.
  int16_t lane[kLanes];
  for (int32_t j = 0; j < kLanes; ++j) {
    // The first product needs no saturation, since it lies between -16256 and 16384.
    int16_t sum = static_cast<int16_t>(features[j] * weights[j]);
    for (int32_t group = 1; group < 5; ++group) {
      const int32_t k = group * kLanes + j;
      sum = sat(sum + features[k] * weights[k]);
    }
    lane[j] = sum;
  }
  int16_t four[4];
  for (int32_t j = 0; j < 4; ++j) four[j] = sat(lane[j] + lane[j + 4]);
  const int16_t u0 = sat(four[0] + four[2]);
  const int16_t u1 = sat(four[1] + four[3]);
  return sat(u1 + sat(accumulator + u0));
}

void accumulateDot40(const int8_t* features, const TwoDimArray<int8_t>& rows, int16_t* out) {
  for (int32_t r = 0; r < rows.numRows(); ++r) out[r] = dot40Saturating(features, rows.row(r), out[r]);
}

void accumulateDot40x4(const int8_t* features, int frameStrideBytes, const TwoDimArray<int8_t>& rows,
                       TwoDimArray<int16_t>& out) {
  for (int32_t r = 0; r < rows.numRows(); ++r) {
    const int8_t* row = rows.row(r);
    for (int32_t f = 0; f < 4; ++f) {
      const int8_t* frame = features + static_cast<ptrdiff_t>(f) * frameStrideBytes;
      out(f, r) = dot40Saturating(frame, row, out(f, r));
    }
  }
}

#endif

}  // namespace ravix
