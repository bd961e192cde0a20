// Floating-point convolution and whole-input pooling of the layer network
// engine: small cases worked by hand, gradients beside finite differences
// of the forward pass, streaming through a graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ravix/edge_graph/layer_network.h"

#include "float_graph_fixture.h"

namespace ravix {
namespace edge_graph {
namespace {

// One layer laid out in its own block, reset and ready to run.
struct Layer {
  // Follows the order the operations need: size, allocate, configure, reset. A refused allocation
  // stops there, so only `status` is meaningful then and run() must not be called. The cursor is
  // limited to the measured size, not to the slightly larger block.
  explicit Layer(const FloatLayerDesc& d) {
    std::size_t size = 0;
    d.ops->memorySize(d, &size);
    block.assign(size / 8 + 1, 0);
    LayerMemoryCursor cursor(block.data(), size);
    status = d.ops->allocate(record, d, cursor);
    if (status != 0) return;
    d.ops->configure(record, d);
    d.ops->reset(record);
  }
  // The whole input at once, or frame by frame to a streaming layer.
  std::vector<float> run(const std::vector<float>& x) {
    // For a streaming layer x must hold whole frames, as each call reads a full frame of bins x
    // channels values. A window of 3 frames of 4 bins and 2 channels is 24 values, fed in 3 calls
    // of 8.
    const FloatLayerDesc& d = record.desc;
    const std::size_t width = d.streaming ? static_cast<std::size_t>(d.bins * d.channels) : x.size();
    for (std::size_t at = 0; at < x.size(); at += width)
      record.ops->forward(record, x.data() + at, static_cast<int>(width), true, nullptr);
    // Copies the output as it stands after the last call, so the result outlives a temporary
    // Layer. For a streaming layer it means something only once the record is ready.
    return std::vector<float>(record.output, record.output + record.outputCount);
  }
  std::vector<std::uint64_t> block;
  FloatLayerRecord record;
  int status = -1;
};

// Leaves strides, padding, activation and weights at their defaults. `inputs` is set for the whole
// input, so a streaming case must lower it to one frame, and `outputs` must be computed once the
// shape is final.
FloatLayerDesc conv(int rows, int bins, int channels, int kernelRows, int kernelBins, int outChannels) {
  FloatLayerDesc d;
  d.ops = &kConvLayerOps;
  d.frames = rows;
  d.bins = bins;
  d.channels = channels;
  d.kernelFrames = kernelRows;
  d.kernelBins = kernelBins;
  d.outputChannels = outChannels;
  d.inputs = rows * bins * channels;
  return d;
}

std::vector<float> iota(int n, float from) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + static_cast<float>(i);
  return v;
}

TEST(LayerNetworkConvTest, ForwardGivesTheWorkedCases) {
  struct Case {
    const char* name;
    FloatLayerDesc desc;
    std::vector<float> weights, bias, x, expected;
  };
  std::vector<Case> cases;
  {
    // 3 x 4 input 1..12, 3 x 3 ones at stride 2 with padding 1.
    FloatLayerDesc d = conv(3, 4, 1, 3, 3, 1);
    // Padding makes the input 5 x 6, so the kernel fits at 2 x 2 places. The first covers 1, 2, 5
    // and 6, which add up to 14, and the bias makes it 15; the last covers 6, 7, 8, 10, 11 and 12,
    // giving 54 + 1 = 55.
    d.frameStride = d.binStride = 2;
    d.padding = 1;
    cases.push_back({"strided and padded", d, std::vector<float>(9, 1.0f), {1.0f}, iota(12, 1.0f),
                     {15.0f, 31.0f, 31.0f, 55.0f}});
  }
  {
    // 1 x 1 kernel: the channel mix W = ((1, 2), (3, -1)) at each position.
    FloatLayerDesc d = conv(1, 2, 2, 1, 1, 2);
    // Position (1, 2) gives 1 + 4 = 5 and 3 - 2 + 1 = 2. Position (-1, 0.5) gives 0 and -2.5,
    // which ReLU turns into 0.
    d.activation = kLayerRelu;
    cases.push_back({"channels mixed, ReLU", d, {1.0f, 2.0f, 3.0f, -1.0f}, {0.0f, 1.0f}, {1.0f, 2.0f, -1.0f, 0.5f},
                     {5.0f, 2.0f, 0.0f, 0.0f}});
  }
  {
    // Each input scatters (1, 2, 3) x value at bins 2b, 2b + 1, 2b + 2.
    FloatLayerDesc d = conv(1, 2, 1, 1, 3, 1);
    // Output bins number (2 - 1) x 2 + 3 = 5. The two scattered kernels overlap at bin 2 only,
    // where 3 x 1 + 1 x 10 = 13.
    d.binStride = 2;
    d.transposed = true;
    cases.push_back({"transposed over bins", d, {1.0f, 2.0f, 3.0f}, {}, {1.0f, 10.0f}, {1.0f, 2.0f, 13.0f, 20.0f, 30.0f}});
  }
  {
    FloatLayerDesc d = conv(2, 1, 1, 2, 1, 1);
    // The rows are 2, -2 + 5 = 3 and -5 before the bias of 0.5, which is added once to each output
    // and not once per contribution.
    d.transposed = true;
    cases.push_back({"transposed over rows", d, {1.0f, -1.0f}, {0.5f}, {2.0f, 5.0f}, {2.5f, 3.5f, -4.5f}});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers are set only now, from the stored case, when the list no longer grows and the
    // vectors stay where they are.
    c.desc.weights = c.weights.data();
    c.desc.bias = c.bias.empty() ? nullptr : c.bias.data();
    c.desc.outputs = convOutputSize(c.desc);
    ASSERT_EQ(c.desc.outputs, static_cast<int>(c.expected.size()));
    Layer layer(c.desc);
    ASSERT_EQ(layer.status, 0);
    EXPECT_EQ(kConvLayerOps.timeStride(layer.record), 1) << "whole-input";
    // Exact comparison works because all these values and their sums can be held in a float
    // without rounding.
    EXPECT_EQ(layer.run(c.x), c.expected);
    EXPECT_TRUE(layer.record.ready);
  }
}

TEST(LayerNetworkConvTest, ShapesNoLayerTakesAreRefused) {
  const std::vector<float> w(8, 1.0f);
  struct Case {
    const char* name;
    void (*spoil)(FloatLayerDesc&);
  };
  const Case cases[] = {
      {"output count of another shape", [](FloatLayerDesc& d) { d.outputs += 1; }},
      {"transposed with padding", [](FloatLayerDesc& d) { d.transposed = true, d.padding = 1; }},
      {"kernel larger than the padded input", [](FloatLayerDesc& d) { d.kernelBins = 5; }},
      {"zero stride", [](FloatLayerDesc& d) { d.binStride = 0; }},
      {"no filters", [](FloatLayerDesc& d) { d.weights = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kernel covers the whole 2 x 2 input, so there is one position and 2 outputs, one per
    // channel, using all 8 weights. The unspoiled shape is consistent, and each case then breaks
    // it after the output count is fixed.
    FloatLayerDesc d = conv(2, 2, 1, 2, 2, 2);
    d.weights = w.data();
    d.outputs = convOutputSize(d);
    ASSERT_EQ(d.outputs, 2);
    c.spoil(d);
    EXPECT_EQ(Layer(d).status, kLayerAllocationFailed);
  }
}

// Loss sum_i g_i y_i; every gradient the layer gives beside central
// differences of its own forward pass.
void expectGradientsMatchFiniteDifferences(FloatLayerDesc d, std::vector<float> weights, std::vector<float> bias,
                                           std::vector<float> x) {
  // The layer points at this function's own copies. Changing a weight or bias in place is
  // therefore seen by every Layer built afterwards, which `numeric` relies on.
  d.weights = weights.data();
  d.bias = bias.data();
  std::vector<float> g;
  {
    // A throwaway layer that supplies the output count. The sine gives each output a different
    // weight in the loss, so gradients credited to the wrong output would show.
    Layer probe(d);
    ASSERT_EQ(probe.status, 0);
    for (int i = 0; i < probe.record.outputCount; ++i) g.push_back(std::sin(1.7f * static_cast<float>(i) + 0.3f));
  }
  // Builds a new Layer each time, so a streaming window starts empty and nothing is left over from
  // the previous evaluation.
  auto loss = [&]() {
    Layer layer(d);
    const std::vector<float> y = layer.run(x);
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) sum += static_cast<double>(g[i]) * y[i];
    return sum;
  };
  auto numeric = [&](std::vector<float>& v, std::size_t i) {
    constexpr float kStep = 1e-2f;
    const float keep = v[i];
    v[i] = keep + kStep;
    const double up = loss();
    v[i] = keep - kStep;
    const double down = loss();
    // Puts back the saved value instead of adding the step again, so rounding cannot drift into
    // later evaluations.
    v[i] = keep;
    return (up - down) / (2.0 * kStep);
  };
  Layer layer(d);
  layer.run(x);
  // Filled with 99 so that an input the backward pass fails to write, or only adds to, misses its
  // expected gradient.
  std::vector<float> dx(x.size(), 99.0f);
  d.ops->backward(layer.record, g.data(), dx.data(), true);
  d.ops->parameterGradient(layer.record, g.data(), x.data());
  int count = 0;
  // One array holds the filter weights first and the biases after them, hence the offset of
  // weights.size() in the last loop.
  const float* grads = d.ops->gradients(layer.record, &count);
  ASSERT_EQ(count, static_cast<int>(weights.size() + bias.size()));
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(dx[i], numeric(x, i), 2e-3) << "input " << i;
  for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(grads[i], numeric(weights, i), 2e-3) << "filter " << i;
  for (std::size_t i = 0; i < bias.size(); ++i)
    EXPECT_NEAR(grads[weights.size() + i], numeric(bias, i), 2e-3) << "bias " << i;
}

TEST(LayerNetworkConvTest, GradientsMatchFiniteDifferences) {
  struct Case {
    const char* name;
    FloatLayerDesc desc;
  };
  std::vector<Case> cases;
  {
    FloatLayerDesc d = conv(3, 4, 2, 2, 3, 2);
    d.frameStride = 1;
    d.binStride = 2;
    d.padding = 1;
    d.activation = kLayerTanh;
    cases.push_back({"regular, strided, padded, tanh", d});
  }
  {
    FloatLayerDesc d = conv(2, 3, 2, 2, 2, 3);
    d.frameStride = 2;
    d.binStride = 1;
    d.transposed = true;
    d.activation = kLayerSigmoid;
    cases.push_back({"transposed, strided, sigmoid", d});
  }
  {
    // The gradient of the whole window, oldest frame first.
    FloatLayerDesc d = conv(3, 4, 2, 2, 3, 2);
    d.binStride = 2;
    d.padding = 1;
    d.streaming = true;
    // One frame of 4 bins and 2 channels, replacing the 24 values of the full window that conv()
    // filled in. The gradient is still expected for all 24.
    d.inputs = 8;
    d.activation = kLayerTanh;
    cases.push_back({"regular, streaming", d});
  }
  {
    FloatLayerDesc d = conv(2, 2, 1, 2, 2, 2);
    d.transposed = d.streaming = true;
    d.inputs = 2;
    d.activation = kLayerExp;
    cases.push_back({"transposed, streaming", d});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FloatLayerDesc& d = c.desc;
    d.outputs = convOutputSize(d);
    ASSERT_GT(d.outputs, 0);
    const int filters = d.outputChannels * d.kernelFrames * d.kernelBins * d.channels;
    std::vector<float> w, b, x;
    for (int i = 0; i < filters; ++i) w.push_back(0.3f * std::cos(0.9f * static_cast<float>(i)));
    for (int i = 0; i < d.outputChannels; ++i) b.push_back(0.1f * static_cast<float>(i) - 0.1f);
    // Sized by the full window and not by d.inputs, which is a single frame in the streaming
    // cases; run() cuts it into frames.
    for (int i = 0; i < d.frames * d.bins * d.channels; ++i) x.push_back(std::sin(2.3f * static_cast<float>(i)));
    expectGradientsMatchFiniteDifferences(d, w, b, x);
  }
}

// A convolution streaming over a window of 5 frames at stride 2 feeding a
// dense layer: 2 frames per output, nothing for the first 4 frames, then
// the sums of the last 5 frames every second frame.
TEST(LayerNetworkConvTest, StreamingConvolutionAnswersOnceItsWindowIsFullThenEveryStride) {
  const std::vector<float> ones(5 * 2, 1.0f), bias = {0.0f, 0.0f};
  // The dense layer passes the first bin on and negates the second, so a mix-up between the bins
  // shows in the sign.
  const std::vector<float> w = {1.0f, 0.0f, 0.0f, -1.0f};
  FloatGraphConfig config;
  config.inputSize = 2;
  config.layers.resize(2);
  FloatLayerDesc& c = config.layers[0];
  // Assigns the whole description through the reference, so the fields below have to be set after
  // it or they would be overwritten.
  c = conv(5, 2, 1, 5, 1, 1);  // a 5 x 1 kernel of ones over both bins
  c.streaming = true;
  c.timeStride = 2;
  c.inputs = 2;
  c.weights = ones.data();
  c.outputs = convOutputSize(c);
  ASSERT_EQ(c.outputs, 2);
  config.layers[1] = {&kDenseLayerOps, 2, 2, 0, kLayerNone, w.data(), bias.data(), false};
  config.outputLayer = 1;
  const graph_testing::LaidOutGraph laid(config);
  ASSERT_EQ(laid.status, 0);
  FloatGraph* graph = laid.graph;
  EXPECT_EQ(graph->framesPerOutput, 2);
  std::vector<std::int32_t> out;
  for (int t = 1; t <= 10; ++t) {
    const std::int16_t frame[2] = {static_cast<std::int16_t>(t), static_cast<std::int16_t>(10 * t)};
    const bool due = t >= 5 && (t - 5) % 2 == 0;
    ASSERT_EQ(floatGraphRun(*graph, frame, 2, 0, &out, 0), due ? 1 : 0) << "frame " << t;
    // With both exponents at 0 the results are plain integers. At t = 7 the window holds 3 to 7,
    // so the first bin gives 25 and the second, ten times larger and negated, gives -250.
    if (due) EXPECT_EQ(out, (std::vector<std::int32_t>{5 * t - 10, -10 * (5 * t - 10)})) << "frame " << t;
  }
}

TEST(LayerNetworkConvTest, StreamingTransposedConvolutionScattersItsWindow) {
  // A window of 2 frames of one value, kernel (1, 10) over time: rows
  // (w0 a, w1 a + w0 b, w1 b) for the window (a, b), every frame once full.
  const std::vector<float> w = {1.0f, 10.0f};
  FloatLayerDesc d = conv(2, 1, 1, 2, 1, 1);
  d.transposed = d.streaming = true;
  d.inputs = 1;
  d.weights = w.data();
  d.outputs = convOutputSize(d);
  ASSERT_EQ(d.outputs, 3);
  Layer layer(d);
  ASSERT_EQ(layer.status, 0);
  // The entry for frame 1 is empty and never compared, as the window is not yet full. Frame 2 sees
  // (1, 2): 1, 10 + 2 = 12, 20. Frame 3 sees (2, 3): 2, 20 + 3 = 23, 30.
  const std::vector<std::vector<float>> expected = {{}, {1, 12, 20}, {2, 23, 30}};
  for (int t = 1; t <= 3; ++t) {
    const std::vector<float> y = layer.run({static_cast<float>(t)});
    EXPECT_EQ(layer.record.ready, t >= 2) << "frame " << t;
    if (t >= 2) EXPECT_EQ(y, expected[static_cast<std::size_t>(t - 1)]) << "frame " << t;
  }
}

TEST(LayerNetworkConvTest, WholeInputPoolingGivesTheWorkedCases) {
  // 2 x 3 input (1, -2, 3 / -4, 5, -6), 2 x 2 windows, stride 1 x 2,
  // padding 1: output 3 x 2, windows around rows r - 1..r, bins 2b - 1..2b.
  const std::vector<float> x = {1, -2, 3, -4, 5, -6};
  struct Case {
    int kind;
    std::vector<float> expected;
  };
  // The top left window holds only the 1 beside three padded zeros: maximum 1, average 1/4, so the
  // average always divides by 4. The bottom left one holds only -4, and its maximum is the
  // padding's 0. Kind 7 is accepted at layout but gives zeros.
  const Case cases[] = {
      {0, {1, 3, 1, 5, 0, 5}},  // padding counts as 0
      {1, {0.25f, 0.25f, -0.75f, 0.0f, -1.0f, -0.25f}},
      {7, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FloatLayerDesc d;
    d.ops = &kPoolLayerOps;
    d.frames = 2;
    d.bins = 3;
    d.channels = 1;
    d.kernelFrames = d.kernelBins = 2;
    d.binStride = 2;
    d.padding = 1;
    d.poolKind = c.kind;
    d.inputs = 6;
    d.outputs = poolOutputSize(d);
    ASSERT_EQ(d.outputs, 6);
    Layer layer(d);
    ASSERT_EQ(layer.status, 0);
    EXPECT_EQ(layer.run(x), c.expected);
  }
}

TEST(LayerNetworkConvTest, WholeInputPoolingGradients) {
  // Two channels of 3 x 3 distinct values, 2 x 2 windows at stride 1.
  const std::vector<float> x = {0.3f, -1.2f, 2.2f, 0.8f, -0.1f, 1.5f, 1.1f, 0.6f, -2.0f,
                                0.4f, 2.9f,  -0.7f, 1.9f, -1.4f, 0.2f, 2.5f, -0.9f, 1.3f};
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    FloatLayerDesc d;
    d.ops = &kPoolLayerOps;
    d.frames = 3;
    d.bins = 3;
    d.channels = 2;
    d.kernelFrames = d.kernelBins = 2;
    d.poolKind = kind;
    d.activation = kLayerTanh;
    d.inputs = 18;
    d.outputs = poolOutputSize(d);
    ASSERT_EQ(d.outputs, 8);
    std::vector<float> g;
    for (int i = 0; i < 8; ++i) g.push_back(std::cos(1.3f * static_cast<float>(i)));
    Layer layer(d);
    layer.run(x);
    std::vector<float> dx(18, 99.0f);
    kPoolLayerOps.backward(layer.record, g.data(), dx.data(), true);
    for (std::size_t i = 0; i < x.size(); ++i) {
      constexpr float kStep = 1e-3f;
      std::vector<float> up = x, down = x;
      up[i] += kStep;
      down[i] -= kStep;
      // Each side runs through its own fresh layer, so the record that the backward pass worked on
      // keeps the outputs of the unshifted input.
      const std::vector<float> yu = Layer(d).run(up), yd = Layer(d).run(down);
      double numeric = 0.0;
      for (std::size_t j = 0; j < yu.size(); ++j) numeric += g[j] * (yu[j] - yd[j]) / (2.0 * kStep);
      EXPECT_NEAR(dx[i], numeric, 2e-3) << i;
    }
    // Pooling is given no weights here, so no gradient values are compared; the check is that the
    // call leaves the record marked as training.
    kPoolLayerOps.parameterGradient(layer.record, g.data(), x.data());
    EXPECT_TRUE(layer.record.training);
  }
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
