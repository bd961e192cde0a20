#include "ravix/edge_graph/fixed_point_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ravix {
namespace edge_graph {
namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

struct Quantised {
  std::vector<int8_t> w8;
  std::vector<int16_t> w16;
  std::vector<int8_t> rowExponents;
  std::vector<float> real;  // what the weights stand for, row-major
};

// Weights of about +-range, 8- or 16-bit mantissas with one exponent per row.
Quantised weights(int rows, int cols, bool eightBit, float range, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-range, range);
  Quantised q;
  const int rowExponent = eightBit ? 6 : 13;
  for (int r = 0; r < rows; ++r) {
    q.rowExponents.push_back(static_cast<int8_t>(rowExponent));
    for (int c = 0; c < cols; ++c) {
      const int32_t v = toInt(u(rng), rowExponent);
      if (eightBit) {
        q.w8.push_back(static_cast<int8_t>(std::max(-128, std::min(127, v))));
        q.real.push_back(toFloat(q.w8.back(), rowExponent));
      } else {
        q.w16.push_back(saturate16(v));
        q.real.push_back(toFloat(q.w16.back(), rowExponent));
      }
    }
  }
  return q;
}

BlockVector biasOf(const std::vector<float>& b) {
  BlockVector block;
  for (float v : b) block.push_back({toInt(v, 20), 20});
  return block;
}

FixedVector inputOf(const std::vector<float>& x, int exponent) {
  FixedVector v{{}, exponent};
  for (float f : x) v.values.push_back(saturate16(toInt(f, exponent)));
  return v;
}

std::vector<float> affine(const std::vector<float>& w, const std::vector<float>& x, const std::vector<float>& b) {
  std::vector<float> y(b);
  for (size_t r = 0; r < y.size(); ++r)
    for (size_t c = 0; c < x.size(); ++c) y[r] += w[r * x.size() + c] * x[c];
  return y;
}

TEST(FixedPointLayersTest, DenseLayerFollowsFloatForEachActivationAndWeightKind) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr int kIn = 19, kOut = 6;  // neither a multiple of 8 nor of 4
  for (const bool eightBit : {true, false}) {
    for (const int activation : {kFixedNone, kFixedRelu, kFixedSigmoid, kFixedSoftmax}) {
      SCOPED_TRACE(std::to_string(eightBit) + "/" + std::to_string(activation));
      const Quantised q = weights(kOut, kIn, eightBit, 0.9f, rng);
      std::vector<float> x(kIn), b(kOut);
      for (auto& v : x) v = u(rng);
      for (auto& v : b) v = u(rng);
      FixedDenseLayer layer{kIn, kOut, eightBit ? 0 : 1, q.w8, q.w16, q.rowExponents, biasOf(b), activation};
      const FixedVector in = inputOf(x, 14);
      std::vector<float> realX;
      for (int16_t v : in.values) realX.push_back(toFloat(v, 14));
      const std::vector<float> y = affine(q.real, realX, b);

      std::vector<int32_t> softmaxIn;
      const FixedVector out = layer.forward(in, &softmaxIn);
      if (activation == kFixedSoftmax) {
        ASSERT_EQ(softmaxIn.size(), static_cast<size_t>(kOut));
        const std::vector<int32_t> p = softmaxQ30(softmaxIn, 10);
        float sum = 0;
        for (float v : y) sum += std::exp(v);
        for (int i = 0; i < kOut; ++i) EXPECT_NEAR(toFloat(p[i], 30), std::exp(y[i]) / sum, 2e-3f) << i;
        continue;
      }
      ASSERT_EQ(out.values.size(), static_cast<size_t>(kOut));
      for (int i = 0; i < kOut; ++i) {
        float expected = y[i];
        if (activation == kFixedRelu) expected = std::max(0.0f, expected);
        if (activation == kFixedSigmoid) expected = sigmoid(expected);
        // 16-bit output: within a few units of its last place, or of the
        // sigmoid table's step.
        const float tolerance = activation == kFixedSigmoid ? 3e-3f : std::ldexp(4.0f, -out.exponent) + 1e-3f;
        EXPECT_NEAR(toFloat(out.values[i], out.exponent), expected, tolerance) << i;
      }
      if (activation == kFixedSigmoid) EXPECT_EQ(out.exponent, 14);
    }
  }
}

TEST(FixedPointLayersTest, LstmFollowsFloatOverFramesAndResets) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr int kIn = 5, kCells = 3;
  for (const int kind : {1, 5}) {
    SCOPED_TRACE(kind);
    const Quantised q = weights(4 * kCells, kIn + kCells, kind == 1, 0.8f, rng);
    std::vector<float> b(4 * kCells);
    for (auto& v : b) v = 0.5f * u(rng);
    FixedLstmLayer lstm(kIn, kCells, kind, q.w8, q.w16, q.rowExponents, biasOf(b));
    std::vector<std::vector<float>> frames(6, std::vector<float>(kIn));
    for (auto& f : frames)
      for (auto& v : f) v = u(rng);

    std::vector<float> h(kCells), c(kCells);
    std::vector<FixedVector> first;
    for (const auto& frame : frames) {
      const FixedVector in = inputOf(frame, 13);
      std::vector<float> x;
      for (int16_t v : in.values) x.push_back(toFloat(v, 13));
      x.insert(x.end(), h.begin(), h.end());
      const std::vector<float> a = affine(q.real, x, b);
      for (int k = 0; k < kCells; ++k) {
        c[k] = sigmoid(a[kCells + k]) * std::tanh(a[k]) + sigmoid(a[2 * kCells + k]) * c[k];
        h[k] = sigmoid(a[3 * kCells + k]) * std::tanh(c[k]);
      }
      const FixedVector out = lstm.forward(in);
      first.push_back(out);
      ASSERT_EQ(out.exponent, 14);
      for (int k = 0; k < kCells; ++k) {
        EXPECT_NEAR(toFloat(out.values[k], 14), h[k], 0.02f) << k;
        EXPECT_NEAR(toFloat(lstm.cellState()[k], 13), c[k], 0.02f) << k;
      }
    }
    lstm.reset();
    EXPECT_EQ(lstm.cellExponent(), 13);
    for (size_t t = 0; t < frames.size(); ++t)
      EXPECT_EQ(lstm.forward(inputOf(frames[t], 13)).values, first[t].values) << "after reset, frame " << t;
  }
  EXPECT_THROW(FixedLstmLayer(2, 1, 0, {}, {}, {}, {}), std::invalid_argument);
  EXPECT_THROW(FixedLstmLayer(2, 1, 1, std::vector<int8_t>(11), {}, std::vector<int8_t>(4), {}),
               std::invalid_argument)
      << "4 x 3 weights are needed";
}

TEST(FixedPointLayersTest, TimeWindowKeepsFramesOldestFirstAndAlignsThem) {
  FixedTimeWindow window(3, 2);
  window.push({{100, -100}, 8});
  window.push({{256, 3}, 10});
  ASSERT_EQ(window.length(), 3);
  EXPECT_EQ(window.frame(0).values, (std::vector<int16_t>{0, 0})) << "still the initial zero frame";
  EXPECT_EQ(window.frame(2).exponent, 10);
  int exponent = -1;
  // The zero frame's exponent 0 is not a candidate; 8 is the smallest.
  EXPECT_EQ(window.aligned(&exponent), (std::vector<int16_t>{0, 0, 100, -100, 64, 1}));
  EXPECT_EQ(exponent, 8);
  window.push({{1, 1}, 9});
  EXPECT_EQ(window.frame(0).exponent, 8) << "the oldest frame moved out";
  window.reset();
  EXPECT_EQ(window.frame(2).values, (std::vector<int16_t>{0, 0}));
  EXPECT_THROW(window.push({{1}, 3}), std::invalid_argument);
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
