/*
 * Checks the layers of the engine one at a time through their operation tables, and then joined in
 * graphs laid out in a single block of memory. In a layer test memorySize tells how much room the
 * descriptor needs, allocate takes it from a cursor, configure and sometimes reset prepare the
 * record, and forward leaves its result in record.output. Graph tests feed 16-bit frames with a
 * binary exponent and read 32-bit outputs with another. Expected values are worked out by hand or,
 * for gradients, mostly from central differences of the forward pass.
 */
#include "ravix/edge_graph/layer_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "float_graph_fixture.h"

namespace ravix {
namespace edge_graph {
namespace {

// z is taken by value because the activation works in place; the caller's input stays as it was
// for the next evaluation.
std::vector<float> activated(int code, std::vector<float> z) {
  applyLayerActivation(code, z.data(), z.size());
  return z;
}

TEST(LayerNetworkTest, ActivationsGiveTheirValues) {
  struct Case {
    int code;
    std::vector<float> z;
    std::vector<float> y;
  };
  // The softmax of (0, log 3) has exponentials 1 and 3, so the result is 1/4 and 3/4. For the
  // large pair, exp(1000) would overflow a float, and inf / inf is not a number.
  const Case cases[] = {
      {kLayerNone, {-2.0f, 3.0f}, {-2.0f, 3.0f}},
      {kLayerNoneWritesNoGradient, {-2.0f, 3.0f}, {-2.0f, 3.0f}},
      {kLayerNoneToo, {-2.0f, 3.0f}, {-2.0f, 3.0f}},
      {kLayerSigmoid, {0.0f, 2.0f}, {0.5f, 1.0f / (1.0f + std::exp(-2.0f))}},
      {kLayerRelu, {-1.5f, 0.0f, 2.5f}, {0.0f, 0.0f, 2.5f}},
      {kLayerTanh, {0.0f, 1.0f, -3.0f}, {0.0f, std::tanh(1.0f), std::tanh(-3.0f)}},
      {kLayerExp, {0.0f, 1.0f}, {1.0f, std::exp(1.0f)}},
      // Stable: values far beyond exp's range still give probabilities.
      {kLayerSoftmax, {1000.0f, 1000.0f}, {0.5f, 0.5f}},
      {kLayerSoftmax, {0.0f, std::log(3.0f)}, {0.25f, 0.75f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::vector<float> y = activated(c.code, c.z);
    ASSERT_EQ(y.size(), c.y.size());
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], c.y[i], 1e-6f) << i;
  }
}

// dx must be the gradient of sum_j dy_j * act(z)_j with respect to z.
TEST(LayerNetworkTest, ActivationDerivativesMatchFiniteDifferences) {
  // No z lies within a step of 0, so up and down stay on the same side of the ReLU's kink and the
  // difference quotient is the true slope there.
  const std::vector<float> z = {-1.3f, 0.4f, 2.1f, -0.2f};
  const std::vector<float> dy = {0.7f, -1.1f, 0.3f, 2.0f};
  for (const int code : {kLayerNone, kLayerSigmoid, kLayerRelu, kLayerSoftmax, kLayerNoneToo, kLayerTanh, kLayerExp}) {
    SCOPED_TRACE(code);
    const std::vector<float> y = activated(code, z);
    std::vector<float> dx(z.size(), 99.0f);
    // The backward pass gets the output y and not z, so a derivative has to be written in y, such
    // as y * (1 - y) for the sigmoid. dx starts at 99 so that an entry left unwritten shows up.
    layerActivationBackward(code, y.data(), dy.data(), dx.data(), z.size());
    constexpr float kStep = 1e-3f;
    for (size_t i = 0; i < z.size(); ++i) {
      std::vector<float> up = z, down = z;
      up[i] += kStep;
      down[i] -= kStep;
      const std::vector<float> yu = activated(code, up), yd = activated(code, down);
      double numeric = 0.0;
      // Summed over j because in a softmax one z[i] moves all outputs; for the other codes the
      // terms with j != i are 0.
      for (size_t j = 0; j < z.size(); ++j) numeric += dy[j] * (yu[j] - yd[j]) / (2.0 * kStep);
      EXPECT_NEAR(dx[i], numeric, 2e-3) << i;
    }
  }
  std::vector<float> untouched(z.size(), 99.0f);
  layerActivationBackward(kLayerNoneWritesNoGradient, z.data(), dy.data(), untouched.data(), z.size());
  EXPECT_EQ(untouched, std::vector<float>(z.size(), 99.0f)) << "code 2 writes no gradient";
}

TEST(LayerNetworkTest, TimeWindowEmitsOnceFullThenEveryStrideAndResets) {
  // Five frames of two values with a stride of two: the first answer is due at t = 5, then at 7
  // and 9, and frames() then holds frames 5 to 9.
  FloatTimeWindow window(5, 2, 2);
  std::vector<bool> due;
  for (int t = 1; t <= 9; ++t) {
    const float frame[2] = {static_cast<float>(t), static_cast<float>(-t)};
    due.push_back(window.push(frame));
  }
  EXPECT_EQ(due, (std::vector<bool>{false, false, false, false, true, false, true, false, true}));
  EXPECT_EQ(window.frames(), (std::vector<float>{5, -5, 6, -6, 7, -7, 8, -8, 9, -9})) << "oldest first";

  window.reset();
  EXPECT_EQ(window.frames(), std::vector<float>(10, 0.0f));
  const float frame[2] = {1.0f, 1.0f};
  // Clearing the values is not enough: the count of frames has to start again too, so four pushes
  // give nothing and the fifth answers.
  for (int t = 1; t < 5; ++t) EXPECT_FALSE(window.push(frame)) << "the window fills again after a reset";
  EXPECT_TRUE(window.push(frame));

  EXPECT_THROW(FloatTimeWindow(0, 2, 1), std::invalid_argument);
  EXPECT_THROW(FloatTimeWindow(3, 2, 0), std::invalid_argument);
}

TEST(LayerNetworkTest, DenseLayerSizesItsMemoryAndComputesTheAffineMap) {
  const std::vector<float> w = {1.0f, -2.0f, 0.5f, 3.0f, 0.0f, -1.0f, 2.0f, 2.0f, 2.0f};  // 3 outputs x 3 inputs
  const std::vector<float> b = {0.5f, -0.5f, -20.0f};
  FloatLayerDesc desc;
  desc.ops = &kDenseLayerOps;
  desc.inputs = 3;
  desc.outputs = 3;
  desc.activation = kLayerRelu;
  desc.weights = w.data();
  desc.bias = b.data();

  std::size_t size = 0;
  kDenseLayerOps.memorySize(desc, &size);
  EXPECT_EQ(size, 16u) << "three floats rounded up to 8 bytes";
  alignas(8) unsigned char block[16];
  FloatLayerRecord record;
  // 12 bytes would hold the three floats, but 15 are refused, so allocate asks for the rounded
  // size that memorySize reports.
  LayerMemoryCursor tooSmall(block, size - 1);
  EXPECT_EQ(kDenseLayerOps.allocate(record, desc, tooSmall), kLayerAllocationFailed);
  LayerMemoryCursor cursor(block, size);
  ASSERT_EQ(kDenseLayerOps.allocate(record, desc, cursor), 0);
  EXPECT_EQ(cursor.left(), 0u);
  kDenseLayerOps.configure(record, desc);
  EXPECT_EQ(kDenseLayerOps.timeStride(record), 1);
  EXPECT_EQ(kDenseLayerOps.backward, nullptr) << "inference only";

  // Weights are stored row by row, one row for an output: output 0 is 1 - 4 + 2 + 0.5 = -0.5,
  // output 1 is 3 + 0 - 4 - 0.5 = -1.5 and output 2 is 2 + 4 + 8 - 20 = -6.
  const float x[3] = {1.0f, 2.0f, 4.0f};
  kDenseLayerOps.forward(record, x, 3, true, nullptr);
  ASSERT_TRUE(record.ready);
  // -0.5, -1.5 and -6 before the ReLU.
  EXPECT_EQ(std::vector<float>(record.output, record.output + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  const float x2[3] = {4.0f, 0.0f, 2.0f};
  kDenseLayerOps.forward(record, x2, 3, true, nullptr);
  // 4 + 0 + 1 + 0.5 = 5.5; 12 - 2 - 0.5 = 9.5; 8 + 4 - 20 = -8 -> 0
  EXPECT_EQ(std::vector<float>(record.output, record.output + 3), (std::vector<float>{5.5f, 9.5f, 0.0f}));
  kDenseLayerOps.forward(record, x2, 3, false, nullptr);
  EXPECT_FALSE(record.ready) << "no input value, no output value";
  kDenseLayerOps.reset(record);
  EXPECT_EQ(std::vector<float>(record.output, record.output + 3), std::vector<float>(3, 0.0f));
}

// A small network whose weights and biases binary fractions hold exactly. config stores pointers
// to the vectors, so the object has to outlive the configurations made from it.
struct TwoLayerGraph {
  std::vector<float> w1 = {1.0f, 0.5f, -1.0f, 0.0f, 2.0f, 1.0f};  // 2 x 3
  std::vector<float> b1 = {0.25f, -0.5f};
  std::vector<float> w2 = {1.0f, 1.0f, -1.0f, 2.0f};  // 2 x 2
  std::vector<float> b2 = {0.0f, 1.0f};
  FloatGraphConfig config(bool keepSoftmax) const {
    FloatGraphConfig c;
    c.inputSize = 3;
    c.layers.resize(2);
    // The fourth field is the layer to read from: -1 takes the graph's input, 0 the output of
    // layer 0.
    c.layers[0] = {&kDenseLayerOps, 3, 2, -1, kLayerRelu, w1.data(), b1.data(), false};
    c.layers[1] = {&kDenseLayerOps, 2, 2, 0, kLayerSoftmax, w2.data(), b2.data(), false};
    c.outputLayer = 1;
    c.keepSoftmax = keepSoftmax;
    return c;
  }
};

TEST(LayerNetworkTest, GraphSizedAndLaidOutInOneBlockRunsItsLayers) {
  const TwoLayerGraph net;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    const FloatGraphConfig config = net.config(keep);
    std::size_t size = 0;
    // With no block the call reports the size needed; a later call with a block of that size
    // builds the graph in it.
    ASSERT_EQ(floatGraphInit(nullptr, &size, config, nullptr), 0);
    std::vector<std::uint64_t> block(size / 8 + 1);
    FloatGraph* graph = nullptr;
    std::size_t short1 = size - 1;
    EXPECT_NE(floatGraphInit(block.data(), &short1, config, &graph), 0) << "a block one byte short";
    ASSERT_EQ(floatGraphInit(block.data(), &size, config, &graph), 0);
    EXPECT_EQ(graph->framesPerOutput, 1);

    // x = (1, 2, -0.5) at exponent 2 as 16-bit values.
    const std::int16_t x[3] = {4, 8, -2};
    std::vector<std::int32_t> out;
    ASSERT_EQ(floatGraphRun(*graph, x, 3, 2, &out, 10), 1);
    // h = relu(1 + 1 + 0.5 + 0.25, 0 + 4 - 0.5 - 0.5) = (2.75, 3); z = (5.75, 4.25).
    const double z0 = 5.75, z1 = 4.25;
    std::vector<double> expected = {z0, z1};
    if (keep) {
      // Both exponents are taken relative to the larger value z0: e0 = 1 and e1 = exp(-1.5) =
      // 0.223, giving 0.818 and 0.182, or about 837 and 187 in the output's scale of 1024.
      const double e0 = std::exp(z0 - z0), e1 = std::exp(z1 - z0);
      expected = {e0 / (e0 + e1), e1 / (e0 + e1)};
    }
    ASSERT_EQ(out.size(), 2u);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(out[i], expected[i] * 1024.0, 1.0) << i;
    if (!keep) EXPECT_EQ(out, (std::vector<std::int32_t>{5888, 4352})) << "raw values without the softmax";
  }
}

TEST(LayerNetworkTest, GraphRefusesInvalidConfigurations) {
  const TwoLayerGraph net;
  struct Case {
    const char* name;
    // Changes one thing in a valid configuration, so that a refusal can be put down to that
    // change. The lambdas capture nothing, which lets them convert to plain function pointers.
    void (*spoil)(FloatGraphConfig&);
  };
  const Case cases[] = {
      {"output layer out of range", [](FloatGraphConfig& c) { c.outputLayer = 2; }},
      {"secondary layer out of range", [](FloatGraphConfig& c) { c.secondaryLayer = 5; }},
      {"input from a later layer", [](FloatGraphConfig& c) { c.layers[0].inputLayer = 1; }},
      {"layer without operations", [](FloatGraphConfig& c) { c.layers[1].ops = nullptr; }},
      {"no layers", [](FloatGraphConfig& c) { c.layers.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatGraphConfig config = net.config(false);
    c.spoil(config);
    std::size_t size = 0;
    EXPECT_NE(floatGraphInit(nullptr, &size, config, nullptr), 0);
  }
}

// Loss sum_i g_i * y_i over a normalisation layer of 2 blocks of 2
// channels: every gradient beside finite differences of the loss.
TEST(LayerNetworkTest, NormalisationGradientsMatchFiniteDifferences) {
  std::vector<float> means = {0.5f, -1.0f}, scales = {2.0f, -0.5f};
  std::vector<float> x = {1.0f, 0.25f, -0.75f, -2.0f};
  const std::vector<float> g = {0.3f, -1.2f, 0.8f, 0.5f};
  for (const int activation : {kLayerNone, kLayerSigmoid, kLayerTanh, kLayerSoftmax}) {
    SCOPED_TRACE(activation);
    // Builds the layer anew for the given parameters and input and returns the loss. The record's
    // memory comes from storage, so storage has to live and stay unchanged as long as a kept
    // record is used.
    auto run = [&](const std::vector<float>& m, const std::vector<float>& s, const std::vector<float>& in,
                   FloatLayerRecord* keep, std::vector<float>* storage) {
      FloatLayerDesc d;
      d.ops = &kNormLayerOps;
      d.inputs = d.outputs = 4;
      d.channels = 2;
      d.means = m.data();
      d.scales = s.data();
      d.activation = activation;
      d.trainable = true;
      std::size_t size = 0;
      kNormLayerOps.memorySize(d, &size);
      storage->assign(size / sizeof(float), 0.0f);
      LayerMemoryCursor cursor(storage->data(), size);
      FloatLayerRecord r;
      EXPECT_EQ(kNormLayerOps.allocate(r, d, cursor), 0);
      kNormLayerOps.configure(r, d);
      kNormLayerOps.reset(r);
      kNormLayerOps.forward(r, in.data(), 4, true, nullptr);
      double loss = 0.0;
      for (int i = 0; i < 4; ++i) loss += g[static_cast<size_t>(i)] * r.output[i];
      if (keep) *keep = r;
      return loss;
    };
    FloatLayerRecord r;
    std::vector<float> storage;
    run(means, scales, x, &r, &storage);
    std::vector<float> dx(4, 0.0f);
    // g is the derivative of the loss by the output, so it goes in as dy. The parameter gradients
    // need the layer's input x again and have to be computed before they are read through
    // gradients.
    kNormLayerOps.backward(r, g.data(), dx.data(), true);
    kNormLayerOps.parameterGradient(r, g.data(), x.data());
    int count = 0;
    const float* grads = kNormLayerOps.gradients(r, &count);
    ASSERT_EQ(count, 4);

    constexpr float kStep = 1e-3f;
    // A buffer of its own: the runs below would otherwise overwrite the memory that r still uses.
    std::vector<float> scratch;
    // v is one of means, scales or x themselves, which run reads by reference, so changing v[i]
    // changes the loss. It is restored from the saved copy because adding and subtracting the step
    // could leave a rounding error.
    auto numeric = [&](std::vector<float>& v, size_t i) {
      const float keep = v[i];
      v[i] = keep + kStep;
      const double up = run(means, scales, x, nullptr, &scratch);
      v[i] = keep - kStep;
      const double down = run(means, scales, x, nullptr, &scratch);
      v[i] = keep;
      return (up - down) / (2.0 * kStep);
    };
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(dx[i], numeric(x, i), 2e-3) << "input " << i;
    // The four gradients lie as two means followed by two scales.
    for (size_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(grads[c], numeric(means, c), 2e-3) << "mean " << c;
      EXPECT_NEAR(grads[2 + c], numeric(scales, c), 2e-3) << "scale " << c;
    }
  }
}

// A pooling layer streaming over 5 frames with stride 2 feeding a dense
// layer: 2 frames per output, nothing for the first 4 frames, then an
// output every second frame.
TEST(LayerNetworkTest, StreamingGraphAnswersOnceItsWindowIsFullThenEveryStride) {
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const std::vector<float> w = {1.0f, 0.0f, 0.0f, 1.0f};  // identity over the two pooled bins
    FloatGraphConfig config;
    config.inputSize = 3;
    config.layers.resize(2);
    FloatLayerDesc& pool = config.layers[0];
    pool.ops = &kStreamingPoolLayerOps;
    pool.inputs = 3;
    pool.bins = 3;
    pool.channels = 1;
    pool.kernelFrames = 5;
    pool.kernelBins = 2;
    pool.binStride = 2;
    pool.padding = 1;  // bins (pad, 0), (1, 2)
    pool.timeStride = 2;
    pool.poolKind = kind;
    // streamingPoolOutputBins reads the descriptor, so the geometry above has to be set first. The
    // two windows feed the two inputs of the dense layer.
    pool.outputs = streamingPoolOutputBins(pool) * pool.channels;
    ASSERT_EQ(pool.outputs, 2);
    // Identity weights, no bias and no activation let the pooled values reach the output
    // unchanged.
    config.layers[1] = {&kDenseLayerOps, 2, 2, 0, kLayerNone, w.data(), nullptr, false};
    config.outputLayer = 1;

    const graph_testing::LaidOutGraph laid(config);
    ASSERT_EQ(laid.status, 0);
    FloatGraph* graph = laid.graph;
    EXPECT_EQ(graph->framesPerOutput, 2);

    std::vector<std::int32_t> out;
    for (int t = 1; t <= 9; ++t) {
      // Frame t holds (-t, t, 2t) at exponent 0.
      const std::int16_t frame[3] = {static_cast<std::int16_t>(-t), static_cast<std::int16_t>(t),
                                     static_cast<std::int16_t>(2 * t)};
      const int got = floatGraphRun(*graph, frame, 3, 0, &out, 0);
      const bool due = t >= 5 && (t - 5) % 2 == 0;
      ASSERT_EQ(got, due ? 1 : 0) << "frame " << t;
      if (!due) continue;
      // Frames t-4..t: bins (pad, -f) and (f, 2f).
      if (kind == 0) {
        // The first window holds padding and values from -(t-4) to -t, so 0 wins; the second has
        // its maximum 2t in the newest frame, 10 at t = 5.
        EXPECT_EQ(out, (std::vector<std::int32_t>{0, 2 * t})) << "padding takes part as 0";
      } else {
        // The divisor is 5 frames * 2 bins = 10, padding included. At t = 5 the sum is 15, so the
        // averages are -1.5 and 4.5; halves round away from zero, to -2 and 5.
        const int sum = 5 * t - 10;  // t-4 + ... + t
        EXPECT_EQ(out, (std::vector<std::int32_t>{static_cast<std::int32_t>(std::lround(-sum / 10.0)),
                                                  static_cast<std::int32_t>(std::lround(3.0 * sum / 10.0))}));
      }
    }
    floatGraphReset(*graph);
    const std::int16_t frame[3] = {1, 1, 1};
    EXPECT_EQ(floatGraphRun(*graph, frame, 3, 0, &out, 0), 0) << "the window fills again after a reset";
  }
}

TEST(LayerNetworkTest, PassThroughDenseCopiesOrAccumulates) {
  const std::vector<float> w = {1.0f, 1.0f, 1.0f};  // one computed output over 3 inputs
  const std::vector<float> b = {-10.0f};
  struct Case {
    const char* name;
    int passThrough;
    int outputs;
    std::vector<std::vector<float>> inputs;
    std::vector<float> expected;  // after all inputs
    bool clearedByReset;
  };
  // Copying: 1 - 2 - 3 - 10 = -14 becomes 0 through the ReLU, and the last two inputs follow as
  // they are. Same size: (1, 2) + (0.5, -1) = (1.5, 1). Product: 2 * (1, 3) + -1 * (1, 1) = (1,
  // 5).
  const Case cases[] = {
      {"two copied after one computed (ReLU on the computed one only)", 2, 3, {{1.0f, -2.0f, -3.0f}},
       {0.0f, -2.0f, -3.0f}, false},
      {"accumulating a same-size input", -1, 2, {{1.0f, 2.0f}, {0.5f, -1.0f}}, {1.5f, 1.0f}, false},
      {"accumulating x0 times the rest", 0, 2, {{2.0f, 1.0f, 3.0f}, {-1.0f, 1.0f, 1.0f}}, {1.0f, 5.0f}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatLayerDesc d{&kPassThroughDenseLayerOps, 3, c.outputs, -1, kLayerRelu, w.data(), b.data(), false};
    d.passThrough = c.passThrough;
    std::size_t size = 0;
    d.ops->memorySize(d, &size);
    std::vector<std::uint64_t> block(size / 8 + 1);
    LayerMemoryCursor cursor(block.data(), size);
    FloatLayerRecord r;
    ASSERT_EQ(d.ops->allocate(r, d, cursor), 0);
    d.ops->configure(r, d);
    for (const auto& x : c.inputs) d.ops->forward(r, x.data(), static_cast<int>(x.size()), true, nullptr);
    EXPECT_EQ(std::vector<float>(r.output, r.output + c.outputs), c.expected);
    d.ops->reset(r);
    // Compares two truth values, so the test also fails if reset clears an output that is expected
    // to stay.
    EXPECT_EQ(std::vector<float>(r.output, r.output + c.outputs) == std::vector<float>(c.outputs, 0.0f),
              c.clearedByReset);
  }
}

TEST(LayerNetworkTest, PoolingSendsGradientsToTheMaximumOrSharesThem) {
  // Two frames of 2 bins x 1 channel, one window of 2 x 2 with no padding.
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    FloatLayerDesc d;
    d.ops = &kStreamingPoolLayerOps;
    d.inputs = 2;
    d.bins = 2;
    d.channels = 1;
    d.kernelFrames = 2;
    d.kernelBins = 2;
    d.binStride = 2;
    d.poolKind = kind;
    d.outputs = streamingPoolOutputBins(d);
    ASSERT_EQ(d.outputs, 1);
    std::size_t size = 0;
    d.ops->memorySize(d, &size);
    std::vector<std::uint64_t> block(size / 8 + 1);
    LayerMemoryCursor cursor(block.data(), size);
    FloatLayerRecord r;
    ASSERT_EQ(d.ops->allocate(r, d, cursor), 0);
    d.ops->configure(r, d);
    d.ops->reset(r);
    const float first[2] = {1.0f, 7.0f}, second[2] = {7.0f, -2.0f};  // the maximum twice: the first one wins
    d.ops->forward(r, first, 2, true, nullptr);
    d.ops->forward(r, second, 2, true, nullptr);
    ASSERT_TRUE(r.ready);
    const float dy[1] = {4.0f};
    // One gradient for each value of the window, older frame first. With the maximum, the whole 4
    // goes to index 1, the 7 of the first frame; with the average, 4 / 4 = 1 goes to all four.
    std::vector<float> dx(4, 99.0f);
    d.ops->backward(r, dy, dx.data(), true);
    EXPECT_EQ(dx, kind == 0 ? (std::vector<float>{0, 4, 0, 0}) : (std::vector<float>{1, 1, 1, 1}));
    d.ops->parameterGradient(r, dy, first);
    EXPECT_TRUE(r.training);
    // Starting at -1 shows that gradients sets the count itself; pooling has no parameters, hence
    // 0 and no pointer.
    int count = -1;
    EXPECT_EQ(d.ops->gradients(r, &count), nullptr);
    EXPECT_EQ(count, 0);
  }
}

TEST(LayerNetworkTest, GraphWritesTheSecondaryOutputAfterTheMainOne) {
  const TwoLayerGraph net;
  FloatGraphConfig config = net.config(false);
  // The secondary layer is the hidden one, so its values are added after its ReLU and scaled by
  // the same exponent: 2.75 * 1024 = 2816.
  config.secondaryLayer = 0;
  const graph_testing::LaidOutGraph laid(config);
  ASSERT_EQ(laid.status, 0);
  FloatGraph* graph = laid.graph;
  const std::int16_t x[3] = {4, 8, -2};
  std::vector<std::int32_t> out;
  ASSERT_EQ(floatGraphRun(*graph, x, 3, 2, &out, 10), 1);
  // Main (5.75, 4.25), then the hidden layer (2.75, 3), in Q10.
  EXPECT_EQ(out, (std::vector<std::int32_t>{5888, 4352, 2816, 3072}));
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
