// The integer arithmetic of fixed-point layer networks: Qn numbers (an
// integer v stands for v * 2^-n), block vectors whose entries each carry
// their own exponent, saturating conversions, lookup-table activations,
// the integer dot-product kernels and the Q30 softmax of a graph's output.
// Overflow saturates everywhere instead of wrapping.
#pragma once

#include <cstdint>
#include <vector>

#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

// A 32-bit mantissa with its own signed exponent.
struct BlockEntry {
  int32_t mantissa = 0;
  int8_t exponent = 0;
};
using BlockVector = std::vector<BlockEntry>;

// Number of leading bits equal to the sign bit, less one (31 for 0 and -1).
RAVIX_API int redundantSignBits(int32_t v);
RAVIX_API int32_t saturate32(int64_t v);
RAVIX_API int16_t saturate16(int64_t v);
// v * 2^shift for shift > 0 with saturation, an arithmetic right shift
// (at most 31) for shift < 0.
RAVIX_API int32_t shiftSaturating(int32_t v, int shift);

// Every entry shifted from its own exponent to `target`.
RAVIX_API std::vector<int32_t> normaliseTo(const BlockVector& block, int target);
// The exponent at which every value fits 16 bits: the smallest, over
// non-zero mantissas, of exponent + redundant sign bits, less 16; 111 for
// an all-zero block. `exponent` receives it.
RAVIX_API std::vector<int32_t> normaliseAuto(const BlockVector& block, int* exponent);
RAVIX_API std::vector<int16_t> saturateTo16(const std::vector<int32_t>& values);
// The sum at one less than the smaller headroom of the two.
RAVIX_API BlockEntry blockAdd(BlockEntry a, BlockEntry b);
// (a * b + 2^(shift - 1)) >> shift, saturated.
RAVIX_API int32_t qMultiply(int32_t a, int32_t b, int shift);
RAVIX_API std::vector<int32_t> qMultiply(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int shift);
// (v + 2^(s - 1)) >> s, saturated to 16 bits.
RAVIX_API int16_t roundingShift16(int32_t v, int s);
RAVIX_API float toFloat(int64_t v, int exponent);
// x * 2^exponent rounded half away from zero, saturated to 32 bits.
RAVIX_API int32_t toInt(float x, int exponent);

// Input Q22, output Q14.
RAVIX_API int16_t sigmoid14(int32_t x);
RAVIX_API int16_t tanh14(int32_t x);

// out[i] = sum_j w[i * cols + j] * x[j], accumulated in 64 bits and
// saturated to 32; one row per output.
RAVIX_API void dotRows8(const int8_t* w, int rows, int cols, const int16_t* x, int32_t* out);
// The same, eight rows at a time (the remaining rows one at a time).
RAVIX_API void dotRows8x8(const int8_t* w, int rows, int cols, const int16_t* x, int32_t* out);
RAVIX_API void dotRows16(const int16_t* w, int rows, int cols, const int16_t* x, int32_t* out);

// Probabilities in Q30 of 32-bit inputs at exponent `exponent`; inputs more
// than 10 below the largest give 0.
RAVIX_API std::vector<int32_t> softmaxQ30(const std::vector<int32_t>& values, int exponent);

}  // namespace edge_graph
}  // namespace ravix
