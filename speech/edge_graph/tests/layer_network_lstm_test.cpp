// The floating-point LSTM layer of the layer network engine beside a plain
// double-precision LSTM of the same weights, for float and quantised
// weights, run through a one-layer graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ravix/edge_graph/layer_network.h"

#include "float_graph_fixture.h"

namespace ravix {
namespace edge_graph {
namespace {

// Feeds the same frames to the engine's LSTM layer and to a small reference, then compares the
// outputs cell by cell. When a case is quantised, the fixture rounds the weights first and hands
// the rounded values to the reference, so that both sides compute with the same numbers. The graph
// keeps its state between runs, so frames have to go in order, and a reset is needed before the
// sequence starts again. A second test checks which combinations of kind and weights allocate
// refuses.
constexpr int kInputs = 3;
constexpr int kCells = 2;
constexpr int kCols = kInputs + kCells;
constexpr int kRows = 4 * kCells;
// An integer q at exponent e stands for q / 2^e: an input of 4096 at exponent 12 is 1.0.
constexpr int kInputExponent = 12;
constexpr int kOutputExponent = 20;

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// h for each frame: gates candidate, input, forget, output over [x; h].
std::vector<std::vector<double>> referenceLstm(const std::vector<double>& w, const std::vector<double>& b,
                                               const std::vector<std::vector<double>>& frames) {
  std::vector<double> h(kCells, 0.0), c(kCells, 0.0);
  std::vector<std::vector<double>> outputs;
  for (const auto& x : frames) {
    std::vector<double> xh = x;
    xh.insert(xh.end(), h.begin(), h.end());
    std::vector<double> z(kRows);
    // Rows come in groups of kCells: 0-1 candidate, 2-3 input gate, 4-5 forget gate, 6-7 output
    // gate. xh still holds the h of the previous frame, since h changes below only after z is
    // complete.
    for (int o = 0; o < kRows; ++o) {
      z[o] = b[o];
      for (int i = 0; i < kCols; ++i) z[o] += w[o * kCols + i] * xh[i];
    }
    for (int k = 0; k < kCells; ++k) {
      // c[k] on the right is the previous frame's value; h then reads the new one, so this line
      // must come first.
      c[k] = sigmoid(z[2 * kCells + k]) * c[k] + std::tanh(z[k]) * sigmoid(z[kCells + k]);
      h[k] = sigmoid(z[3 * kCells + k]) * std::tanh(c[k]);
    }
    outputs.push_back(h);
  }
  return outputs;
}

struct LstmFixture {
  std::vector<float> weights, bias;
  std::vector<std::int8_t> weights8, exponents;
  std::vector<std::int16_t> weights16;
  std::vector<std::vector<std::int16_t>> frames;
  LstmFixture() {
    for (int i = 0; i < kRows * kCols; ++i) weights.push_back(0.9f * std::sin(1.9f * static_cast<float>(i) + 0.4f));
    for (int i = 0; i < kRows; ++i) bias.push_back(0.2f * std::cos(static_cast<float>(i)));
    for (int t = 0; t < 6; ++t) {
      std::vector<std::int16_t> frame;
      for (int i = 0; i < kInputs; ++i)
        frame.push_back(static_cast<std::int16_t>(std::lround(4096.0 * 1.5 * std::sin(0.7 * t + 1.3 * i))));
      frames.push_back(frame);
    }
  }
  // Each row quantised at the exponent its largest weight fits in `bits`.
  std::vector<double> quantise(int bits) {
    // Refills the integer weights and returns the values they stand for. Clearing first lets it be
    // called again with another width.
    std::vector<double> used;
    weights8.clear();
    weights16.clear();
    exponents.clear();
    for (int o = 0; o < kRows; ++o) {
      float largest = 0.0f;
      for (int i = 0; i < kCols; ++i) largest = std::max(largest, std::fabs(weights[o * kCols + i]));
      // frexp gives largest = m * 2^binary with m in [0.5, 1), so scaling by 2^e puts the largest
      // weight in the upper half of the signed range. With 8 bits and largest 0.9, binary is 0, e
      // is 7 and 0.9 * 128 rounds to 115.
      int binary = 0;
      std::frexp(largest, &binary);
      const int e = bits - 1 - binary;
      exponents.push_back(static_cast<std::int8_t>(e));
      for (int i = 0; i < kCols; ++i) {
        const long q = std::lround(std::ldexp(weights[o * kCols + i], e));
        if (bits == 8) weights8.push_back(static_cast<std::int8_t>(q));
        else weights16.push_back(static_cast<std::int16_t>(q));
        used.push_back(std::ldexp(static_cast<double>(q), -e));
      }
    }
    return used;
  }
  std::vector<std::vector<double>> inputs() const {
    std::vector<std::vector<double>> x;
    for (const auto& f : frames) {
      std::vector<double> v;
      for (std::int16_t s : f) v.push_back(std::ldexp(static_cast<double>(s), -kInputExponent));
      x.push_back(v);
    }
    return x;
  }
};

TEST(LayerNetworkLstmTest, FollowsTheReferenceForEveryWeightKind) {
  struct Case {
    int kind;
    int bits;          // 0: float weights
    double tolerance;  // of the 15-bit [x; h] on top of the weights used
  };
  const Case cases[] = {{0, 0, 1e-5}, {6, 8, 5e-4}, {7, 16, 5e-4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    LstmFixture f;
    std::vector<double> used(f.weights.begin(), f.weights.end());
    // quantise has to run before the descriptor takes its pointers, because refilling the vectors
    // can move their storage.
    if (c.bits) used = f.quantise(c.bits);
    const auto expected =
        referenceLstm(used, std::vector<double>(f.bias.begin(), f.bias.end()), f.inputs());

    FloatGraphConfig config;
    config.inputSize = kInputs;
    config.layers.resize(1);
    FloatLayerDesc& d = config.layers[0];
    d.ops = &kLstmLayerOps;
    d.inputs = kInputs;
    d.outputs = d.cells = kCells;
    d.weightKind = c.kind;
    d.weights = c.kind == 0 ? f.weights.data() : nullptr;
    d.weights8 = c.kind == 6 ? f.weights8.data() : nullptr;
    d.weights16 = c.kind == 7 ? f.weights16.data() : nullptr;
    d.weightExponents = c.bits ? f.exponents.data() : nullptr;
    d.bias = f.bias.data();
    const graph_testing::LaidOutGraph laid(config);
    ASSERT_EQ(laid.status, 0);
    FloatGraph* graph = laid.graph;

    // expected starts from zero h and c, so the second pass matches only if the reset clears what
    // the first pass left.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first pass" : "after a reset");
      for (std::size_t t = 0; t < f.frames.size(); ++t) {
        std::vector<std::int32_t> out;
        ASSERT_EQ(floatGraphRun(*graph, f.frames[t].data(), kInputs, kInputExponent, &out, kOutputExponent), 1);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(kCells));
        for (int k = 0; k < kCells; ++k)
          EXPECT_NEAR(std::ldexp(out[k], -kOutputExponent), expected[t][k], c.tolerance) << "frame " << t << " cell " << k;
      }
      floatGraphReset(*graph);
    }
  }
}

TEST(LayerNetworkLstmTest, UnknownWeightKindsAndMissingWeightsAreRefused) {
  LstmFixture f;
  struct Case {
    int kind;
    bool withFloat;
  };
  // Kinds 1 and 5 are refused although float weights are there; 0 lacks its float weights, and 6
  // and 7 lack the 8-bit and 16-bit weights they read.
  for (const Case c : {Case{1, true}, Case{5, true}, Case{0, false}, Case{6, true}, Case{7, true}}) {
    SCOPED_TRACE(c.kind);
    FloatLayerDesc d;
    d.ops = &kLstmLayerOps;
    d.inputs = kInputs;
    d.outputs = d.cells = kCells;
    d.weightKind = c.kind;
    d.weights = c.withFloat ? f.weights.data() : nullptr;  // never the quantised weights
    std::size_t size = 0;
    kLstmLayerOps.memorySize(d, &size);
    std::vector<std::uint64_t> block(size / 8 + 1);
    LayerMemoryCursor cursor(block.data(), size);
    FloatLayerRecord r;
    EXPECT_EQ(kLstmLayerOps.allocate(r, d, cursor), kLayerAllocationFailed);
  }
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
