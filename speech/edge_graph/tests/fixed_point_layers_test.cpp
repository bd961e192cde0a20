/*
 * Runs the fixed-point layers on small inputs and compares them with float arithmetic or with
 * results worked out by hand. A value is its mantissa times 2^-exponent throughout. The dense,
 * LSTM and convolution tests draw weights from seeded generators and give the float reference the
 * same rounded weights as the layer, so the tolerances mainly cover the layer's own arithmetic.
 * Layers with state are fed frame by frame, with checks on when an output is due and what reset
 * clears. The last two tests go through the function table, where querySize must prepare a record
 * before init and forward use it.
 */
#include "ravix/edge_graph/fixed_point_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ravix {
namespace edge_graph {
namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// One weight matrix in two forms. Only the vector for the chosen width, w8 or w16, is filled and
// the other stays empty. The real values are read back from the stored mantissas, so they carry
// the same rounding and clamping as the weights the layer gets.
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
  // An 8-bit mantissa at exponent 6 reaches 127/64, about 1.98, and a 16-bit one at 13 reaches
  // just under 4, so a weight of 0.9 fits either way, as 58 or as 7373.
  const int rowExponent = eightBit ? 6 : 13;
  for (int r = 0; r < rows; ++r) {
    q.rowExponents.push_back(static_cast<int8_t>(rowExponent));
    for (int c = 0; c < cols; ++c) {
      const int32_t v = toInt(u(rng), rowExponent);
      if (eightBit) {
        // Clamped while still 32 bits wide, because a plain cast of 128 would wrap to -128.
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

// Exponent 20 makes the rounding error of a bias negligible, so the references use the float bias
// itself: 0.5 is stored as 524288.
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

// Starts from the bias, whose size sets the number of rows, and adds each row's products to it.
// The weights must be row-major with x.size() columns.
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
      // The kind goes with the mantissas: 0 with w8 and 1 with w16 here, while the LSTM test pairs
      // 1 with 8-bit and 5 with 16-bit weights.
      FixedDenseLayer layer{kIn, kOut, eightBit ? 0 : 1, q.w8, q.w16, q.rowExponents, biasOf(b), activation};
      const FixedVector in = inputOf(x, 14);
      // The reference takes the inputs as rounded to exponent 14, so input rounding does not count
      // as an error of the layer.
      std::vector<float> realX;
      for (int16_t v : in.values) realX.push_back(toFloat(v, 14));
      const std::vector<float> y = affine(q.real, realX, b);

      std::vector<int32_t> softmaxIn;
      const FixedVector out = layer.forward(in, &softmaxIn);
      // For softmax the layer hands over its sums at exponent 10 through the second argument, and
      // a separate softmaxQ30 call turns them into probabilities. The checks of out further down
      // are for the other activations.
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

// Runs a float LSTM beside the layer for six frames, each side carrying its own state, so an error
// in one frame feeds into the later ones and must still stay within 0.02.
TEST(FixedPointLayersTest, LstmFollowsFloatOverFramesAndResets) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr int kIn = 5, kCells = 3;
  for (const int kind : {1, 5}) {
    SCOPED_TRACE(kind);
    // Four blocks of kCells rows, which the reference reads as cell input, input gate, forget gate
    // and output gate: rows 0-2, 3-5, 6-8 and 9-11. Columns 0-4 take the frame and 5-7 the
    // previous output.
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
      // The sums for all rows are taken before h changes, so every cell sees the outputs of the
      // previous frame.
      const std::vector<float> a = affine(q.real, x, b);
      for (int k = 0; k < kCells; ++k) {
        // The cell value must be updated first, since the output on the next line is computed from
        // the new c[k].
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
    // Reset has to clear the previous output as well as the cell state: the replay is compared for
    // equality, not within a tolerance.
    lstm.reset();
    EXPECT_EQ(lstm.cellExponent(), 13);
    for (size_t t = 0; t < frames.size(); ++t)
      EXPECT_EQ(lstm.forward(inputOf(frames[t], 13)).values, first[t].values) << "after reset, frame " << t;
  }
  EXPECT_THROW(FixedLstmLayer(2, 1, 0, {}, {}, {}, {}), std::invalid_argument);
  // The four row exponents suit one cell, but there are only 11 weights for the 12 places.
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
  // Brought from exponent 10 to 8, 256 becomes 64 and 3 becomes 0.75, rounded to 1. Aligning to
  // the zero frame's exponent 0 instead would shrink 100 by 2^8 and lose it.
  int exponent = -1;
  // The zero frame's exponent 0 is not a candidate; 8 is the smallest.
  EXPECT_EQ(window.aligned(&exponent), (std::vector<int16_t>{0, 0, 100, -100, 64, 1}));
  EXPECT_EQ(exponent, 8);
  // This third push drops the initial zero frame, leaving exponents 8, 10 and 9 from oldest to
  // newest.
  window.push({{1, 1}, 9});
  EXPECT_EQ(window.frame(0).exponent, 8) << "the oldest frame moved out";
  window.reset();
  EXPECT_EQ(window.frame(2).values, (std::vector<int16_t>{0, 0}));
  EXPECT_THROW(window.push({{1}, 3}), std::invalid_argument);
}

TEST(FixedPointLayersTest, StridedConvolutionFollowsFloatOnItsSchedule) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const FixedWindowShape shape{3, 7, 2, 3, 2, 2};  // 3 frames of 7 bins x 2 channels; patches of 3 bins every 2
  constexpr int kOut = 4;
  // Patches start at bins 0, 2 and 4, and the last one ends on bin 6: (7 - 3) / 2 + 1 = 3.
  ASSERT_EQ(shape.outputBins(), 3);
  // One row of 18 weights per output channel, as a patch spans all 3 frames of the window, 3 bins
  // and 2 channels.
  const Quantised q = weights(kOut, 3 * 3 * 2, true, 0.5f, rng);
  std::vector<float> b(kOut);
  for (auto& v : b) v = 0.3f * u(rng);
  // Kinds 2 and 3 get the same weights and must agree exactly. Kind 4 is given them too, yet its
  // output must not depend on them.
  FixedConvLayer one(shape, kOut, 2, q.w8, q.rowExponents, biasOf(b), kFixedNone);
  FixedConvLayer eight(shape, kOut, 3, q.w8, q.rowExponents, biasOf(b), kFixedNone);
  FixedConvLayer none(shape, kOut, 4, q.w8, q.rowExponents, biasOf(b), kFixedNone);

  std::vector<std::vector<float>> seen;
  std::vector<int> outputsAt;
  for (int t = 0; t < 7; ++t) {
    std::vector<float> frame(7 * 2);
    for (auto& v : frame) v = u(rng);
    // Frames of differing exponents: the window aligns them.
    const FixedVector in = inputOf(frame, t % 2 ? 13 : 11);
    seen.emplace_back();
    for (int16_t v : in.values) seen.back().push_back(toFloat(v, in.exponent));
    FixedVector a, b8, z;
    // All three layers are pushed on every frame, due or not, because a push also moves the
    // window; leaving one out would put their schedules out of step.
    const bool ready = one.push(in, &a);
    ASSERT_EQ(eight.push(in, &b8), ready);
    ASSERT_EQ(none.push(in, &z), ready);
    if (!ready) continue;
    outputsAt.push_back(t);
    EXPECT_EQ(a.values, b8.values) << "both kernels compute the same";
    ASSERT_EQ(a.values.size(), static_cast<size_t>(3 * kOut));
    for (int bin = 0; bin < 3; ++bin) {
      // Gathers the inputs in the order of the weight columns: oldest frame first, then bins, with
      // the channels of a bin side by side. For bin 1 that is values 4 to 9 of each frame, which
      // are bins 2 to 4.
      std::vector<float> patch;
      for (int f = t - 2; f <= t; ++f)
        patch.insert(patch.end(), seen[f].begin() + bin * 2 * 2, seen[f].begin() + bin * 2 * 2 + 3 * 2);
      const std::vector<float> y = affine(q.real, patch, b);
      for (int o = 0; o < kOut; ++o) {
        EXPECT_NEAR(toFloat(a.values[bin * kOut + o], a.exponent), y[o], std::ldexp(4.0f, -a.exponent) + 2e-3f);
        EXPECT_NEAR(toFloat(z.values[bin * kOut + o], z.exponent), b[o], 1e-3f) << "kind 4: the bias only";
      }
    }
  }
  EXPECT_EQ(outputsAt, (std::vector<int>{2, 4, 6})) << "once the window is full, then every time stride";
  one.reset();
  FixedVector out;
  EXPECT_FALSE(one.push(inputOf(seen[0], 12), &out)) << "a reset window fills again";
  // The weights are complete here, 4 x 18 = 72, and it is kind 1 that a convolution refuses. The
  // next call has a valid kind but 3 weights.
  EXPECT_THROW(FixedConvLayer(shape, kOut, 1, q.w8, q.rowExponents, {}, 0), std::invalid_argument);
  EXPECT_THROW(FixedConvLayer(shape, kOut, 2, std::vector<int8_t>(3), q.rowExponents, {}, 0),
               std::invalid_argument);
  EXPECT_THROW(FixedConvLayer({3, 2, 1, 3, 1, 1}, kOut, 2, q.w8, q.rowExponents, {}, 0), std::invalid_argument)
      << "a patch wider than the frame";
}

TEST(FixedPointLayersTest, TransposedConvolutionScattersEveryInputOverTheKernel) {
  // Two frames of two bins (1 2 / 3 4), one channel, a 2 x 2 filter of ones.
  struct Case {
    const char* name;
    // Holds frames, bins, frame stride and bin stride. Each output side is (inputs - 1) * stride +
    // kernel, so 2 inputs give 3 at stride 1 and 4 at stride 2. At stride 1 the middle output lies
    // under all four inputs: 1 + 2 + 3 + 4 = 10.
    FixedTransposedKernel kernel;
    int frames, bins;
    std::vector<float> expected;  // frame-major
  } cases[] = {
      {"stride 1: overlaps add", {2, 2, 1, 1}, 3, 3, {1, 3, 2, 4, 10, 6, 3, 7, 4}},
      {"stride 2: no overlap", {2, 2, 2, 2}, 4, 4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
      {"frame stride 1, bin stride 2", {2, 2, 1, 2}, 3, 4, {1, 1, 2, 2, 4, 4, 6, 6, 3, 3, 4, 4}},
  };
  for (const Case& c : cases) {
    FixedTransposedConvLayer layer({2, 2, 1, 1, 1, 1}, c.kernel, 1, {1, 1, 1, 1}, {0}, {}, kFixedNone);
    ASSERT_EQ(layer.outputFrames(), c.frames) << c.name;
    ASSERT_EQ(layer.outputBins(), c.bins) << c.name;
    FixedVector out;
    // The window holds two frames, so the first push yields nothing and the second returns the
    // output frames together in one vector.
    EXPECT_FALSE(layer.push({{1, 2}, 0}, &out)) << c.name;
    ASSERT_TRUE(layer.push({{3, 4}, 0}, &out)) << c.name;
    std::vector<float> got;
    for (int16_t v : out.values) got.push_back(toFloat(v, out.exponent));
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // Two channels into two output channels with their own exponents and a
  // bias: output o = sum_c w[o][c] x[c] * 2^-(input + row exponent) + bias.
  FixedTransposedConvLayer mixed({1, 1, 2, 1, 1, 1}, {1, 1, 1, 1}, 2, {1, 2, -3, 1}, {1, 0}, biasOf({0.5f, -1.0f}),
                                 kFixedNone);
  FixedVector out;
  // The inputs stand for 2.0 and 1.0. Row 0 at exponent 1 has weights 0.5 and 1.0, giving 2.0 +
  // 0.5 = 2.5; row 1 at exponent 0 gives -6 + 1 - 1 = -6.
  ASSERT_TRUE(mixed.push({{8, 4}, 2}, &out));
  ASSERT_EQ(out.values.size(), 2u);
  EXPECT_NEAR(toFloat(out.values[0], out.exponent), (8 + 8) / 8.0f + 0.5f, 1e-3f);
  EXPECT_NEAR(toFloat(out.values[1], out.exponent), (-24 + 4) / 4.0f - 1.0f, 1e-3f);

  // 600 channels of the largest products onto one output: the sum
  // saturates instead of wrapping negative.
  FixedTransposedConvLayer wide({1, 1, 600, 1, 1, 1}, {1, 1, 1, 1}, 1, std::vector<int8_t>(600, 127), {0}, {},
                                kFixedNone);
  // The exact sum is 600 * 127 * 32767 = 2496845400, above the 32-bit limit of 2147483647;
  // wrapped, it would read -1798121896.
  ASSERT_TRUE(wide.push({std::vector<int16_t>(600, 32767), 0}, &out));
  // A 16-bit output cannot hold the limit exactly: 32767 at exponent -16 is 2147418112, 65535
  // short, which the relative bound of about 214748 allows.
  EXPECT_NEAR(toFloat(out.values[0], out.exponent), 2147483647.0f, 2147483647.0f * 1e-4f);

  EXPECT_THROW(FixedTransposedConvLayer({2, 2, 1, 1, 1, 1}, {0, 2, 1, 1}, 1, {}, {0}, {}, 0), std::invalid_argument);
  EXPECT_THROW(FixedTransposedConvLayer({2, 2, 1, 1, 1, 1}, {2, 2, 1, 1}, 1, {1, 1, 1}, {0}, {}, 0),
               std::invalid_argument)
      << "one weight short";
}

TEST(FixedPointLayersTest, MaxPoolingTakesEachPatchAndChannelMaximum) {
  FixedMaxPoolLayer pool({2, 4, 2, 2, 2, 1});  // 2 frames of 4 bins x 2 channels, patches of 2 bins
  FixedVector out;
  EXPECT_FALSE(pool.push({{1, -5, 2, -6, -3, -7, -4, -8}, 4}, &out));
  ASSERT_TRUE(pool.push({{0, -9, 1, -9, 8, -9, -9, -2}, 5}, &out));
  // The second frame is at exponent 5 and the first at 4: aligned to 4,
  // the second's values halve (rounded).
  EXPECT_EQ(out.exponent, 4);
  // Values alternate between the two channels. At exponent 4 the second frame's channel 0 reads 0,
  // 1, 4, -4, so its patches give max(1, 2, 0, 1) = 2 and max(-3, -4, 4, -4) = 4. In channel 1, -9
  // becomes -4, as halves round up.
  EXPECT_EQ(out.values, (std::vector<int16_t>{2, -4, 4, -1}));
  // A frame of the lowest 16-bit value cannot win, so the result is the second frame's own maxima,
  // and the first output falls from 2 to 1.
  ASSERT_TRUE(pool.push({{-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}, 4}, &out));
  EXPECT_EQ(out.values, (std::vector<int16_t>{1, -4, 4, -1})) << "the window moved by one frame";
}

TEST(FixedPointLayersTest, NormalisationSubtractsMeansAndScalesAtOneExponent) {
  struct ExponentCase {
    int input, mean, expected;
  };
  for (const auto& c : {ExponentCase{14, 0, 29}, ExponentCase{14, 20, 19}, ExponentCase{14, 40, 29},
                        ExponentCase{-16, 40, 39}, ExponentCase{-20, 0, -4}, ExponentCase{-20, -30, -30}}) {
    // The choice is not a plain minimum, so the pairs pin it directly: 14 with 20 gives 19, one
    // below the mean's exponent, and 14 with 40 gives 29, 15 above the input's, but 14 with 0
    // gives 29 too.
    EXPECT_EQ(FixedNormLayer::commonExponent(c.input, c.mean), c.expected) << c.input << " " << c.mean;
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const int activation : {kFixedNone, kFixedRelu, kFixedSigmoid}) {
    SCOPED_TRACE(activation);
    FixedNormLayer norm;
    norm.meanExponent = 20;
    norm.scaleShift = 12;  // scales in Q12
    norm.activation = activation;
    std::vector<float> x(6), mean(6), scale(6);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = u(rng);
      mean[i] = 0.5f * u(rng);
      scale[i] = 1.0f + u(rng);
      norm.means.push_back(toInt(mean[i], 20));
      norm.scales.push_back(toInt(scale[i], 12));
    }
    const FixedVector out = norm.forward(inputOf(x, 14));
    ASSERT_EQ(out.values.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      // Unlike the dense test, this uses the unrounded floats, so the tolerance also covers
      // rounding the input, mean and scale.
      float expected = (x[i] - mean[i]) * scale[i];
      if (activation == kFixedRelu) expected = std::max(0.0f, expected);
      if (activation == kFixedSigmoid) expected = sigmoid(expected);
      EXPECT_NEAR(toFloat(out.values[i], out.exponent), expected, 3e-3f) << i;
    }
  }
  // A default layer has no means or scales to match the one input value.
  EXPECT_THROW(FixedNormLayer{}.forward(inputOf({1.0f}, 14)), std::invalid_argument);
}

TEST(FixedPointLayersTest, PlainOutputsAreGivenInQ10) {
  EXPECT_EQ(outputInQ10({{3, -3, 32767}, 4}), (std::vector<int32_t>{192, -192, 32767 * 64}));
  // Going from exponent 14 to 10 floors instead of rounding: -1025 / 16 is -64.06 and gives -65.
  EXPECT_EQ(outputInQ10({{1024, -1025, 7}, 14}), (std::vector<int32_t>{64, -65, 0})) << "arithmetic right shift";
  EXPECT_EQ(outputInQ10({{5}, 10}), (std::vector<int32_t>{5}));
  EXPECT_EQ(outputInQ10({{-32768}, -20}), (std::vector<int32_t>{INT32_MIN})) << "saturates";
}

// Three cells with 16-bit weights, all 4096 at exponent 13, which is 0.5, and zero biases. There
// are 12 rows of 5 columns, so 60 weights.
FixedLstmLayer smallLstm() {
  constexpr int kIn = 2, kCells = 3;
  return FixedLstmLayer(kIn, kCells, 5, {}, std::vector<int16_t>(4 * kCells * (kIn + kCells), 4096),
                        std::vector<int8_t>(4 * kCells, 13), BlockVector(4 * kCells, BlockEntry{0, 0}));
}

TEST(FixedPointLayersTest, LayerTableSizesTheStateAndRefusesMemoryOneByteShort) {
  struct SizeCase {
    const char* name;
    FixedLayerBody body;
    std::size_t bytes;  // block output (padded to 4, 5 bytes each) + 16-bit output + window or cell state
  };
  // The dense layer pads 6 outputs to 8, so it needs 40 + 12 = 52 bytes. Pooling needs 20 + 8 + 34
  // = 62, and the LSTM pads 3 to 4 for 20 + 6 + 12 = 38.
  const SizeCase cases[] = {
      {"dense of 6", FixedDenseLayer{3, 6, 0, std::vector<int8_t>(18, 1), {}, std::vector<int8_t>(6, 0), {}, 0},
       8 * 5 + 6 * 2},
      {"pooling 2 x 4 x 2 into 2 x 2", FixedMaxPoolLayer({2, 4, 2, 2, 2, 1}), 4 * 5 + 4 * 2 + (2 * 4 * 2 * 2 + 2)},
      {"lstm of 3 cells", smallLstm(), 4 * 5 + 3 * 2 + 2 * 3 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FixedLayerOps& ops = fixedLayerOps(c.body);
    // A null record asks for the size alone. The call with a record must come before init, which
    // is not given the body itself.
    EXPECT_EQ(ops.querySize(c.body, nullptr), c.bytes);
    FixedLayerRecord record;
    EXPECT_EQ(ops.querySize(c.body, &record), c.bytes);
    EXPECT_FALSE(ops.init(record, c.bytes - 1));
    ops.forward(record, {{1, 2, 3}, 0}, true);
    EXPECT_FALSE(record.ready) << "a layer refused its memory computes nothing";
    // A refusal is not final: the same record accepts the full size afterwards.
    EXPECT_TRUE(ops.init(record, c.bytes));
    EXPECT_GT(ops.bufferSize(c.body), 0u);
  }
}

TEST(FixedPointLayersTest, LayerTableRunsTheLayerOnItsScheduleAndResets) {
  const FixedLayerBody body = FixedMaxPoolLayer({2, 4, 2, 2, 2, 2});  // an output every second frame
  // A twin driven by push supplies the expected outputs and schedule. It keeps its own window, so
  // both must see the same frames in the same order.
  FixedMaxPoolLayer direct({2, 4, 2, 2, 2, 2});
  const FixedLayerOps& ops = fixedLayerOps(body);
  // The entry can be null, as for the dense layer at the end, so check it before calling.
  ASSERT_NE(ops.timeStride, nullptr);
  FixedLayerRecord record;
  ops.querySize(body, &record);
  ASSERT_TRUE(ops.init(record, ops.querySize(body, nullptr)));
  EXPECT_EQ(ops.timeStride(record), 2);

  const FixedVector frames[] = {{{1, -5, 2, -6, -3, -7, -4, -8}, 4},
                                {{0, -9, 1, -9, 8, -9, -9, -2}, 5},
                                {{7, 7, 7, 7, 7, 7, 7, 7}, 4},
                                {{3, 1, 4, 1, 5, 9, 2, 6}, 4}};
  const bool dueAt[] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) {
    FixedVector expected;
    ASSERT_EQ(direct.push(frames[i], &expected), dueAt[i]);
    ops.forward(record, frames[i], true);
    ASSERT_EQ(record.ready, dueAt[i]) << "frame " << i;
    if (dueAt[i]) EXPECT_EQ(record.output.values, expected.values);
  }
  ops.forward(record, frames[0], false);
  EXPECT_FALSE(record.ready) << "an input without a value gives none";

  // Reset zeroes the four outputs, 2 bins of 2 channels, and empties the window.
  ops.reset(record);
  EXPECT_EQ(record.output.values, std::vector<int16_t>(4, 0));
  ops.forward(record, frames[0], true);
  EXPECT_FALSE(record.ready) << "the window fills again after a reset";

  const FixedLayerBody dense = FixedDenseLayer{};
  EXPECT_EQ(fixedLayerOps(dense).timeStride, nullptr) << "frame layers answer every frame";
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
