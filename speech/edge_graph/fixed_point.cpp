/*
 * Integer arithmetic for neural network layers: block-exponent numbers, Q-format products, matrix
 * kernels, sigmoid, tanh and softmax. A number is a mantissa with an exponent and stands for
 * mantissa * 2^-exponent, so moving to a higher exponent shifts the mantissa left. Kernels yield
 * 32-bit sums, which are brought to one shared exponent, either given or chosen from the data,
 * before they are narrowed or activated. Out-of-range results saturate instead of wrapping.
 */
#include "ravix/edge_graph/fixed_point.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ravix {
namespace edge_graph {
namespace {

constexpr int32_t kSigmoidLimit = 0x2000000;  // 8.0 in Q22
constexpr int32_t kTanhLimit = 0x1000000;     // 4.0 in Q22
constexpr int16_t kOneQ14 = 16384;
constexpr int kTableSize = 1025;
constexpr int kAllZeroExponent = 127;
constexpr int kSixteenBitHeadroom = 16;
constexpr int64_t kLog2eQ30 = 1549082005;  // log2(e) * 2^30
constexpr int kSoftmaxFloor = -10;
constexpr int kExpSteps = 12;

// round(16384 / (1 + e^(-k/128))), k = 0..1024; filled once.
const std::array<int16_t, kTableSize>& sigmoidTable() {
  static const std::array<int16_t, kTableSize> table = [] {
    std::array<int16_t, kTableSize> t{};
    for (int k = 0; k < kTableSize; ++k) t[k] = static_cast<int16_t>(std::lround(kOneQ14 / (1.0 + std::exp(-k / 128.0))));
    return t;
  }();
  return table;
}

// log2(1 + 2^-l) in Q30, l = 1..12; filled once.
const std::array<int64_t, kExpSteps + 1>& expSteps() {
  static const std::array<int64_t, kExpSteps + 1> steps = [] {
    std::array<int64_t, kExpSteps + 1> s{};
    for (int l = 1; l <= kExpSteps; ++l) s[l] = std::llround(std::log2(1.0 + std::ldexp(1.0, -l)) * (1LL << 30));
    return s;
  }();
  return steps;
}

}  // namespace

// Tells how far v can be shifted left without changing its sign; inverting negatives lets one
// count serve both signs. Zero is handled apart because __builtin_clz(0) is undefined, so 0 and -1
// both give 31, while 1 gives 30.
int redundantSignBits(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
  return u == 0 ? 31 : __builtin_clz(u) - 1;
}

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

int16_t saturate16(int64_t v) {
  return static_cast<int16_t>(std::min<int64_t>(INT16_MAX, std::max<int64_t>(INT16_MIN, v)));
}

int32_t shiftSaturating(int32_t v, int shift) {
  if (shift >= 0) {
    if (v == 0) return 0;
    // A shift past the spare sign bits goes to the limit of v's sign: 0x40000000 has none to
    // spare, so even a shift by 1 gives INT32_MAX.
    if (shift > 31 || redundantSignBits(v) < shift) return v < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << shift));
  }
  return v >> std::min(31, -shift);
}

std::vector<int32_t> normaliseTo(const BlockVector& block, int target) {
  std::vector<int32_t> out(block.size());
  for (size_t i = 0; i < block.size(); ++i) out[i] = shiftSaturating(block[i].mantissa, target - block[i].exponent);
  return out;
}

// Picks the largest shared exponent at which every mantissa still fits in 16 bits, so saturateTo16
// then clips nothing. Mantissa 1000 at exponent 10 has 21 spare bits: 10 + 21 - 16 = 15, and 1000
// << 5 = 32000. Zeros fit any exponent and are skipped; a block of zeros only gets 127 - 16 = 111.
std::vector<int32_t> normaliseAuto(const BlockVector& block, int* exponent) {
  int target = std::numeric_limits<int>::max();
  for (const BlockEntry& e : block)
    if (e.mantissa != 0) target = std::min(target, e.exponent + redundantSignBits(e.mantissa));
  if (target == std::numeric_limits<int>::max()) target = kAllZeroExponent;
  target -= kSixteenBitHeadroom;
  if (exponent) *exponent = target;
  return normaliseTo(block, target);
}

std::vector<int16_t> saturateTo16(const std::vector<int32_t>& values) {
  std::vector<int16_t> out(values.size());
  std::transform(values.begin(), values.end(), out.begin(), [](int32_t v) { return saturate16(v); });
  return out;
}

BlockEntry blockAdd(BlockEntry a, BlockEntry b) {
  const int headroomA = a.exponent + redundantSignBits(a.mantissa);
  const int headroomB = b.exponent + redundantSignBits(b.mantissa);
  // One bit below the smaller headroom, so the sum of the two cannot overflow. Adding 3 at
  // exponent 0 to 1 at exponent 1 gives min(29, 31) - 1 = 28, and the sum stands for 3.5. The
  // clamp keeps the exponent within int8_t.
  const int common = std::max(-128, std::min(127, std::min(headroomA, headroomB) - 1));
  const int64_t sum = static_cast<int64_t>(shiftSaturating(a.mantissa, common - a.exponent)) +
                      shiftSaturating(b.mantissa, common - b.exponent);
  return {saturate32(sum), static_cast<int8_t>(common)};
}

int32_t qMultiply(int32_t a, int32_t b, int shift) {
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t rounding = shift > 0 ? int64_t{1} << (shift - 1) : 0;
  return saturate32((product + rounding) >> shift);
}

std::vector<int32_t> qMultiply(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int shift) {
  std::vector<int32_t> out(std::min(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = qMultiply(a[i], b[i], shift);
  return out;
}

int16_t roundingShift16(int32_t v, int s) {
  if (s <= 0) return saturate16(v);
  return saturate16((static_cast<int64_t>(v) + (int64_t{1} << (s - 1))) >> s);
}

float toFloat(int64_t v, int exponent) { return static_cast<float>(std::ldexp(static_cast<double>(v), -exponent)); }

int32_t toInt(float x, int exponent) {
  const double scaled = std::ldexp(static_cast<double>(x), exponent);
  const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
  // NaN differs from itself; it must leave here, since converting it to an integer is undefined.
  if (!(rounded == rounded)) return 0;
  if (rounded >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (rounded <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

int16_t sigmoid14(int32_t x) {
  if (x <= -kSigmoidLimit) return 0;
  if (x >= kSigmoidLimit) return kOneQ14;
  const auto& table = sigmoidTable();
  // Table steps are 1/128, which is 2^15 in Q22, and 0x4000 is half a step, so this picks the
  // nearest entry. For 1.0, (0x400000 + 0x4000) >> 15 = 128, and table[128] is 11978.
  if (x >= 1) return table[(x + 0x4000) >> 15];
  // The table covers only non-negative inputs; the rest follow from sigmoid(x) = 1 - sigmoid(-x).
  return static_cast<int16_t>(kOneQ14 - table[(0x4000 - x) >> 15]);
}

int16_t tanh14(int32_t x) {
  if (x >= kTanhLimit) return kOneQ14;
  if (x <= -kTanhLimit) return -kOneQ14;
  // tanh(x) = 2 * sigmoid(2x) - 1. The limits above keep 2 * x inside the sigmoid's range.
  return static_cast<int16_t>(2 * sigmoid14(2 * x) - kOneQ14);
}

namespace {

template <typename W>
int32_t dotRow(const W* w, int cols, const int16_t* x) {
  // Summed in 64 bits and saturated once at the end, so a partial sum may pass the 32-bit range
  // and come back.
  int64_t sum = 0;
  for (int j = 0; j < cols; ++j) sum += static_cast<int64_t>(w[j]) * x[j];
  return saturate32(sum);
}

}  // namespace

void dotRows8(const int8_t* w, int rows, int cols, const int16_t* x, int32_t* out) {
  for (int i = 0; i < rows; ++i) out[i] = dotRow(w + static_cast<size_t>(i) * cols, cols, x);
}

// Gives the same results as dotRows8 but reads x once for eight rows; with 10 rows, the last two
// go through dotRow.
void dotRows8x8(const int8_t* w, int rows, int cols, const int16_t* x, int32_t* out) {
  constexpr int kBlock = 8;
  int i = 0;
  for (; i + kBlock <= rows; i += kBlock) {
    int64_t sums[kBlock] = {};
    for (int j = 0; j < cols; ++j) {
      const int64_t xj = x[j];
      for (int r = 0; r < kBlock; ++r) sums[r] += w[static_cast<size_t>(i + r) * cols + j] * xj;
    }
    for (int r = 0; r < kBlock; ++r) out[i + r] = saturate32(sums[r]);
  }
  for (; i < rows; ++i) out[i] = dotRow(w + static_cast<size_t>(i) * cols, cols, x);
}

void dotRows16(const int16_t* w, int rows, int cols, const int16_t* x, int32_t* out) {
  for (int i = 0; i < rows; ++i) out[i] = dotRow(w + static_cast<size_t>(i) * cols, cols, x);
}

std::vector<int32_t> softmaxQ30(const std::vector<int32_t>& values, int exponent) {
  constexpr int kUsualExponent = 10;
  // Beyond 32, the shift of exponent + 30 used below would no longer fit in 64 bits. The recursion
  // ends at once, since 10 is in range.
  if (exponent < 0 || exponent > 32) {
    std::vector<int32_t> rescaled(values.size());
    for (size_t i = 0; i < values.size(); ++i) rescaled[i] = shiftSaturating(values[i], kUsualExponent - exponent);
    return softmaxQ30(rescaled, kUsualExponent);
  }
  std::vector<int32_t> out(values.size(), 0);
  if (values.empty()) return out;
  const int32_t largest = *std::max_element(values.begin(), values.end());
  const auto& steps = expSteps();
  std::vector<int64_t> powers(values.size(), 0);
  int64_t sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Held to 32 bits so that the product with kLog2eQ30 fits in 64.
    const int64_t d = saturate32(static_cast<int64_t>(values[i]) - largest);  // at most 0
    if (std::ldexp(static_cast<double>(d), -exponent) < kSoftmaxFloor) continue;
    // d * log2(e) in Q(exponent + 30), split into integer and Q30 fraction.
    const int64_t p = d * kLog2eQ30;
    const int shift = exponent + 30;
    const int64_t unit = int64_t{1} << shift;
    // Rounded down, so the fraction is never negative. At exponent 10, d = -1024 is -1.0: p is
    // about -1.443, whole is -2 and the fraction is 0.557.
    const int64_t whole = p >= 0 ? p >> shift : -((-p + unit - 1) >> shift);
    int64_t fraction = (p - whole * unit) >> exponent;  // Q30, in [0, 1)
    int64_t r = int64_t{1} << 30;
    // Builds 2^fraction from factors 1 + 2^-l: each one whose logarithm still fits in the
    // remainder is applied by a shift and an add.
    for (int l = 1; l <= kExpSteps; ++l) {
      if (fraction >= steps[l]) {
        r += r >> l;
        fraction -= steps[l];
      }
    }
    r = -whole >= 63 ? 0 : r >> -whole;
    powers[i] = saturate32(r);
    sum += powers[i];
  }
  if (sum == 0) return out;
  // 2^61 over the sum, rounded, so that power times reciprocal is in Q61 and the shift by 31
  // returns Q30. Two equal inputs have powers 2^30 each and come out as 2^29, one half.
  const int64_t reciprocal = ((int64_t{1} << 61) + sum / 2) / sum;
  for (size_t i = 0; i < values.size(); ++i) out[i] = saturate32((powers[i] * reciprocal + (int64_t{1} << 30)) >> 31);
  return out;
}

}  // namespace edge_graph
}  // namespace ravix
