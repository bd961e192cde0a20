/*
 * Checks the fixed-point helpers one by one: table activations, conversions and shifts, block
 * exponents, dot-product kernels and softmax. Expected values come from the float functions, from
 * 64-bit sums or from small cases worked out by hand. Much of the weight lies on the edges, where
 * results must saturate instead of wrapping and where the helpers differ in how they round a half.
 */
#include "ravix/edge_graph/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ravix {
namespace edge_graph {
namespace {

// 1.0 at exponent 22, the input format of sigmoid14 and tanh14; their results are at exponent 14,
// where 1.0 is 16384.
constexpr int32_t kQ22 = 1 << 22;

TEST(FixedPointTest, ActivationsAtTheirLimits) {
  struct Case {
    const char* name;
    // The ends are exact by design of the test: the true sigmoid of 8 would be about 16378.5, but
    // full scale is expected, and likewise for tanh at 4. The pair at 1 and -1 must add up to
    // 16384, as 11978 + 4406.
    int16_t got, expected;
  } cases[] = {
      {"sigmoid 0", sigmoid14(0), 8192},
      {"sigmoid 8", sigmoid14(8 * kQ22), 16384},
      {"sigmoid -8", sigmoid14(-8 * kQ22), 0},
      {"sigmoid 1", sigmoid14(kQ22), static_cast<int16_t>(std::lround(16384 / (1 + std::exp(-1.0))))},
      {"sigmoid -1", sigmoid14(-kQ22), static_cast<int16_t>(16384 - std::lround(16384 / (1 + std::exp(-1.0))))},
      {"tanh 4", tanh14(4 * kQ22), 16384},
      {"tanh -4", tanh14(-4 * kQ22), -16384},
      {"tanh 0", tanh14(0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // Within the table's resolution of the float functions everywhere.
  for (double v = -9.0; v <= 9.0; v += 0.01) {
    // The sweep runs past both limits, to 9, so it also covers the flat ends.
    const int32_t x = static_cast<int32_t>(std::lround(v * kQ22));
    EXPECT_NEAR(sigmoid14(x) / 16384.0, 1 / (1 + std::exp(-v)), 2.5e-3) << v;
    EXPECT_NEAR(tanh14(x) / 16384.0, std::tanh(v), 5e-3) << v;
  }
}

TEST(FixedPointTest, ConversionsSaturateAndRound) {
  // Counts the bits below the sign that merely repeat it, which is how far a value can shift left
  // without overflow.
  EXPECT_EQ(redundantSignBits(0), 31);
  EXPECT_EQ(redundantSignBits(-1), 31);
  EXPECT_EQ(redundantSignBits(1), 30);
  EXPECT_EQ(redundantSignBits(INT32_MIN), 0);
  EXPECT_EQ(shiftSaturating(3, 30), INT32_MAX);
  EXPECT_EQ(shiftSaturating(-3, 30), INT32_MIN);
  EXPECT_EQ(shiftSaturating(-7, -40), -1) << "right shifts stop at 31";
  EXPECT_EQ(saturateTo16({40000, -40000, 12}), (std::vector<int16_t>{32767, -32768, 12}));
  EXPECT_EQ(qMultiply(3, 5, 1), 8) << "rounded half up";
  EXPECT_EQ(qMultiply(INT32_MAX, INT32_MAX, 0), INT32_MAX);
  EXPECT_EQ(roundingShift16(5, 1), 3);
  EXPECT_EQ(roundingShift16(-5, 1), -2);
  // Halves go away from zero here, so -2.5 gives -3, whereas roundingShift16 above takes -2.5 up
  // to -2.
  EXPECT_EQ(toInt(2.5f, 0), 3);
  EXPECT_EQ(toInt(-2.5f, 0), -3);
  EXPECT_EQ(toInt(1e20f, 0), INT32_MAX);
  EXPECT_FLOAT_EQ(toFloat(3, 1), 1.5f);

  // One entry at each exponent, brought to 16 bits: every value within one
  // unit of the new exponent, the largest using the 16-bit range.
  const BlockVector block = {{1000, 4}, {-3, 0}, {70000, 10}, {0, -5}};
  int exponent = 0;
  // The largest value is 70000 / 1024, about 68.36. Exponent 8 makes it 17500, while 9 would make
  // it 35000 and overflow 16 bits.
  const std::vector<int32_t> auto16 = normaliseAuto(block, &exponent);
  int32_t largest = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    EXPECT_NEAR(toFloat(auto16[i], exponent), toFloat(block[i].mantissa, block[i].exponent),
                std::ldexp(1.0, -exponent) + 1e-6) << i;
    largest = std::max(largest, std::abs(auto16[i]));
  }
  EXPECT_LE(largest, 32767);
  EXPECT_GE(largest, 16384);
  const BlockVector zeros = {{0, 3}, {0, -100}};
  EXPECT_EQ(normaliseAuto(zeros, &exponent), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(exponent, 111);
  // The result stays 32 bits wide and is not clamped to 16: 1000 * 2^6 = 64000.
  EXPECT_EQ(normaliseTo({{1000, 4}}, 10), (std::vector<int32_t>{64000}));

  const BlockEntry sum = blockAdd({3 << 20, 20}, {1 << 10, 11});
  EXPECT_NEAR(toFloat(sum.mantissa, sum.exponent), 3.0 + 0.5, 1e-6);
  // The sum 4294967294 does not fit in 32 bits, so the result needs a negative exponent.
  const BlockEntry big = blockAdd({INT32_MAX, 0}, {INT32_MAX, 0});
  EXPECT_NEAR(toFloat(big.mantissa, big.exponent), 2.0 * INT32_MAX, 4.0);
}

TEST(FixedPointTest, DotKernelsAreExact) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> w8(-128, 127), w16(-32768, 32767);
  // That is 2 blocks and 3 rows over, by 4 blocks and 5 columns over.
  const int rows = 19, cols = 37;  // blocks of 8 with tails
  std::vector<int8_t> a(rows * cols);
  std::vector<int16_t> b(rows * cols), x(cols);
  for (auto& v : a) v = static_cast<int8_t>(w8(rng));
  for (auto& v : b) v = static_cast<int16_t>(w16(rng));
  for (auto& v : x) v = static_cast<int16_t>(w16(rng));
  std::vector<int32_t> one(rows), eight(rows), wide(rows);
  dotRows8(a.data(), rows, cols, x.data(), one.data());
  dotRows8x8(a.data(), rows, cols, x.data(), eight.data());
  dotRows16(b.data(), rows, cols, x.data(), wide.data());
  for (int i = 0; i < rows; ++i) {
    int64_t s8 = 0, s16 = 0;
    for (int j = 0; j < cols; ++j) {
      s8 += int64_t{a[i * cols + j]} * x[j];
      // Full 64-bit sums are clamped once at the end, so a kernel that clamped partial sums could
      // differ. The 8-bit sums stay below 37 * 128 * 32768 = 155189248 and need no clamp.
      s16 += int64_t{b[i * cols + j]} * x[j];
    }
    EXPECT_EQ(one[i], s8) << i;
    EXPECT_EQ(eight[i], s8) << i;
    EXPECT_EQ(wide[i], saturate32(s16)) << i;
  }
  // The sum is 64 * 32767^2 = 68715282496; its low 32 bits alone would read -4194240.
  std::vector<int16_t> maxRow(64, 32767), maxInput(64, 32767);
  int32_t saturated = 0;
  dotRows16(maxRow.data(), 1, 64, maxInput.data(), &saturated);
  EXPECT_EQ(saturated, INT32_MAX);
}

TEST(FixedPointTest, SoftmaxInQ30) {
  EXPECT_EQ(softmaxQ30({5 << 10, 5 << 10}, 10), (std::vector<int32_t>{1 << 29, 1 << 29}));
  const std::vector<int32_t> logits = {toInt(1.0f, 10), toInt(-0.5f, 10), toInt(2.25f, 10), toInt(-12.0f, 10)};
  const std::vector<int32_t> q = softmaxQ30(logits, 10);
  double norm = 0;
  for (int32_t v : logits) norm += std::exp(toFloat(v, 10));
  for (size_t i = 0; i < logits.size(); ++i) {
    const double expected = std::exp(toFloat(logits[i], 10)) / norm;
    // This logit lies 14.25 below the largest. Its true share, about 4.8e-7, would still be some
    // 515 units in Q30, but the cutoff makes it exactly 0.
    if (i == 3) {
      EXPECT_EQ(q[i], 0) << "more than 10 below the largest";
    } else {
      EXPECT_NEAR(toFloat(q[i], 30), expected, 1e-3) << i;
    }
  }
  EXPECT_EQ(softmaxQ30({7}, 3), (std::vector<int32_t>{1 << 30}));
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
