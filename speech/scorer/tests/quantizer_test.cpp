// The fixed-point quantiser's rounding, saturation and kernels.
#include <gtest/gtest.h>

#include <random>

#include "ravix/scorer/fixed_point_quantizer.h"

namespace ravix {
namespace {

// Fixed numbers pin down how floats become int8 and int16 values at scale 16, how rows are padded,
// and where the 40-value dot product saturates. The last test then uses the one-frame kernel as
// the reference for the four-frame kernel.
TEST(FixedPointQuantizerTest, TruncatesTowardZeroAndClamps) {
  const FixedPointQuantizer q(16.0f);
  const float in[] = {8.9f, -0.07f, -9.0f, 0.5f, -0.5f, 1e30f};
  int8_t out[6];
  q.quantize(in, 6, out);
  EXPECT_EQ(out[0], 127);   // 142.4 clamps
  EXPECT_EQ(out[1], -1);    // -1.12 truncates
  EXPECT_EQ(out[2], -128);  // -144 clamps
  EXPECT_EQ(out[3], 8);
  EXPECT_EQ(out[4], -8);
  EXPECT_EQ(out[5], 127);
  const float one = 1.0f;
  int8_t half;
  // 1.0 x 16, halved and negated, is -8.
  q.quantizeHalfNegated(&one, 1, &half);
  EXPECT_EQ(half, -8);
  const float squares[] = {0.5f, -200.0f, 1.0f};
  const std::vector<int16_t> sq = q.quantizeSquared(squares, 3);
  ASSERT_EQ(sq.size(), 8u);  // rounded up to the block width, zero filled
  // Squares are scaled by 16 x 16 = 256: 0.5 gives 128, while -200 would give -51200 and clamps to
  // -32768. That is why it comes back as -128 below.
  EXPECT_EQ(sq[0], 128);
  EXPECT_EQ(sq[1], -32768);
  EXPECT_EQ(sq[2], 256);
  EXPECT_EQ(sq[7], 0);
  float back[3];
  q.dequantizeSquared(sq.data(), 3, back);
  EXPECT_FLOAT_EQ(back[0], 0.5f);
  EXPECT_FLOAT_EQ(back[1], -128.0f);
}

TEST(FixedPointQuantizerTest, QuantizedMatrixIsPaddedWithZeroColumns) {
  const FixedPointQuantizer q(16.0f);
  TwoDimArray<float> m(3, 13, 0x100);
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 13; ++c) m(r, c) = 0.25f * static_cast<float>(c - r);
  }
  const TwoDimArray<int8_t> out = q.quantizeMatrix(m);
  ASSERT_EQ(out.numRows(), 3);
  ASSERT_EQ(out.numCols(), 16);
  // The input here is 0.25 x (12 - 2) = 2.5, and 2.5 x 16 = 40. At (1, 0) it is -0.25, giving -4.
  EXPECT_EQ(out(2, 12), 40);
  EXPECT_EQ(out(1, 0), -4);
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 13; c < 16; ++c) EXPECT_EQ(out(r, c), 0);
  }
  TwoDimArray<float> back(3, 16, 0x100);
  q.dequantizeRows(out, back);
  EXPECT_FLOAT_EQ(back(2, 12), 2.5f);
}

TEST(FixedPointQuantizerTest, DotProductSaturatesInItsOrder) {
  // Value k belongs to lane k mod 8, five values to a lane. 127 x 127 is 16129, so two products
  // fit (32258) and the third saturates.
  int8_t top[40];
  std::fill(top, top + 40, 127);
  // Every lane stops at 32767; the folds keep it there.
  EXPECT_EQ(dot40Saturating(top, top, 0), 32767);
  // sat(-32768 + 32767) = -1, then sat(32767 - 1).
  EXPECT_EQ(dot40Saturating(top, top, -32768), 32766);
  int8_t f[40] = {};
  int8_t w[40] = {};
  f[0] = 2, w[0] = 3;     // lane 0
  f[39] = -4, w[39] = 5;  // lane 7
  EXPECT_EQ(dot40Saturating(f, w, 100), 100 + 6 - 20);
  // Lane order matters: lane 0 saturates at 32767 before a negative group
  // is added, where an exact sum would not.
  int8_t g[40] = {};
  int8_t v[40] = {};
  for (int k : {0, 8, 16}) g[k] = 127, v[k] = 127;  // 3 x 16129 saturates
  g[24] = -128, v[24] = 127;                          // -16256
  // An exact sum would be 48387 - 16256 = 32131; the saturated lane gives 16511.
  EXPECT_EQ(dot40Saturating(g, v, 0), 32767 - 16256);
}

TEST(FixedPointQuantizerTest, FourFrameKernelEqualsOneFrameAtATime) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-128, 127);
  TwoDimArray<int8_t> rows(6, 40, 0x110);
  TwoDimArray<int8_t> frames(4, 48, 0x110);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t c = 0; c < 40; ++c) rows(r, c) = static_cast<int8_t>(value(random));
  }
  for (int32_t r = 0; r < 4; ++r) {
    // Dividing by 4 keeps frame values within -32 to 31, so a lane's five products reach at most 5
    // x 128 x 32 = 20480 and no lane saturates.
    for (int32_t c = 0; c < 40; ++c) frames(r, c) = static_cast<int8_t>(value(random) / 4);
  }
  TwoDimArray<int16_t> four(4, 8, 0x110);
  for (int32_t f = 0; f < 4; ++f) {
    for (int32_t r = 0; r < 6; ++r) four(f, r) = static_cast<int16_t>(100 * f - r);
  }
  TwoDimArray<int16_t> expected(4, 8, 0x110);
  for (int32_t f = 0; f < 4; ++f) {
    // The kernels add to what the output already holds, so both must start from the same non-zero
    // values. The copy has to be made before accumulateDot40x4 changes `four`.
    for (int32_t r = 0; r < 6; ++r) expected(f, r) = four(f, r);
    accumulateDot40(frames.row(f), rows, expected.row(f));
  }
  accumulateDot40x4(frames.row(0), frames.stride(), rows, four);
  for (int32_t f = 0; f < 4; ++f) {
    for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(four(f, r), expected(f, r)) << f << " " << r;
  }
}

}  // namespace
}  // namespace ravix
