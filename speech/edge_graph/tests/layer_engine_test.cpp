// The layer network engine over its four kinds of work: floating-point
// and fixed-point layer graphs, the output list and the caller's
// callbacks; sizing beside layout, the refused configurations and the
// training guards.
#include "ravix/edge_graph/layer_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "float_graph_fixture.h"

namespace ravix {
namespace edge_graph {
namespace {

// An engine laid out in a block of exactly the size the sizing pass gave.
struct Engine {
  // Makes three calls in a fixed order: a null block to learn the size, a block declared one byte
  // short, then the exact size on the same memory. The full-size call comes last, so the engine
  // left in the block is the one it built. When sizing is refused the constructor stops with an
  // empty block and the other two statuses still at -1, so get() must not be used.
  explicit Engine(const EngineConfig& config) {
    sizeStatus = engineInit(nullptr, &size, config);
    if (sizeStatus != kEngineOk) return;
    // Whole 64-bit words keep the block aligned to 8 bytes, and the extra word covers any
    // remainder: a size of 40 gives 6 words, or 48 bytes. The engine is told the measured size,
    // never this rounded one.
    block.assign(size / 8 + 1, 0);
    // The size goes in by pointer, so both attempts hand over a copy and `size` keeps the figure
    // from the sizing pass for the tests to look at.
    std::size_t shortBy1 = size - 1;
    shortStatus = engineInit(reinterpret_cast<LayerEngine*>(block.data()), &shortBy1, config);
    std::size_t exact = size;
    status = engineInit(reinterpret_cast<LayerEngine*>(block.data()), &exact, config);
  }
  // Releases only what was really built. Engines whose layout was refused pass through here as
  // well, with a block that holds no engine or none at all.
  ~Engine() {
    if (status == kEngineOk) engineRelease(get());
  }
  LayerEngine& get() { return *reinterpret_cast<LayerEngine*>(block.data()); }
  // The count passed on is that of the vector, not the engine's input size, so a test can offer
  // more values than the engine was configured for.
  int run(const std::vector<std::int16_t>& x, int exponent, EngineOutput* out) {
    return engineRun(get(), EngineInput{x.data(), static_cast<int>(x.size()), exponent}, out);
  }
  // Copies out.count values into a vector, so that a result can be compared whole and a wrong
  // count fails along with a wrong value.
  static std::vector<std::int32_t> values(const EngineOutput& out) {
    return std::vector<std::int32_t>(out.values, out.values + out.count);
  }
  std::vector<std::uint64_t> block;
  std::size_t size = 0;
  int sizeStatus = -1;
  int shortStatus = -1;
  int status = -1;
};

// Two float dense layers: ReLU hidden, softmax output.
struct FloatNet {
  // Weights are stored one row per output: h0 = x0 + 0.5 x1 - x2 + 0.25 and h1 = 2 x1 + x2 - 0.5,
  // then z0 = h0 + h1 and z1 = -h0 + 2 h1 + 1.
  std::vector<float> w1 = {1.0f, 0.5f, -1.0f, 0.0f, 2.0f, 1.0f};
  std::vector<float> b1 = {0.25f, -0.5f};
  std::vector<float> w2 = {1.0f, 1.0f, -1.0f, 2.0f};
  std::vector<float> b2 = {0.0f, 1.0f};
  // The configuration points into this object's vectors and does not own the numbers, so the
  // FloatNet has to outlive every engine or copy of the configuration made from it.
  EngineConfig config() const {
    EngineConfig c;
    c.mode = kEngineLayerGraph;
    c.graphKind = 0x20 | 0x01;  // a float bit wins over a fixed one
    c.inputSize = 3;
    c.outputSize = 2;
    c.floatLayers.resize(2);
    // The input index -1 stands for the graph's own input, while the 0 in the next entry stands
    // for the output of this layer.
    c.floatLayers[0] = {&kDenseLayerOps, 3, 2, -1, kLayerRelu, w1.data(), b1.data(), false};
    c.floatLayers[1] = {&kDenseLayerOps, 2, 2, 0, kLayerSoftmax, w2.data(), b2.data(), false};
    c.outputLayer = 1;
    return c;
  }
};

// 8-bit weights at row exponent 6 (64 stands for 1).
FixedDenseLayer fixedDense(int in, int out, std::vector<std::int8_t> w, int activation) {
  // The round brackets matter: they build `out` copies of the exponent 6, one per row, where
  // braces would list two elements. A stored 64 then counts as 64 / 2^6 = 1, and -64 as -1.
  return FixedDenseLayer{in, out, 0, std::move(w), {}, std::vector<std::int8_t>(static_cast<std::size_t>(out), 6), {},
                         activation};
}

// Hidden identity with ReLU, output (x0 + x1, x0 - x1).
EngineConfig fixedNet(std::vector<std::int8_t> outputWeights) {
  // The mode is left at its default, which has to select the layer graph for the tests that use
  // this network.
  EngineConfig c;
  c.graphKind = 0x04;
  c.inputSize = 2;
  c.outputSize = 2;
  c.fixedLayers.push_back({fixedDense(2, 2, {64, 0, 0, 64}, kFixedRelu), -1});
  c.fixedLayers.push_back({fixedDense(2, 2, std::move(outputWeights), kFixedNone), 0});
  c.outputLayer = 1;
  return c;
}

// What the callbacks saw: the two numbers given to init, then how often run and reset were called.
// refuseInit is the value init returns, so setting it to non-zero makes init refuse.
struct Calls {
  int first = 0, second = 0, runs = 0, resets = 0;
  int refuseInit = 0;
};

// The lambdas capture nothing and reach their state through the user pointer. For init, run and
// reset it must therefore point to a Calls that lives as long as the engine; query and
// framesPerOutput ignore it.
EngineCallbacks recordingCallbacks() {
  EngineCallbacks cb;
  // Two different numbers, so that init receiving them in the wrong order would show.
  cb.query = [](void*, int* a, int* b) { *a = 3, *b = 7; };
  cb.init = [](void* user, int a, int b) {
    auto* calls = static_cast<Calls*>(user);
    calls->first = a, calls->second = b;
    return calls->refuseInit;
  };
  // Adds up every value it is offered, so the sum reveals how many values the engine let through.
  // The call is counted even when there is no room for a result; in that case it returns 0 and
  // leaves count and exponent untouched.
  cb.run = [](void* user, const EngineInput& in, std::int32_t* out, int capacity, int* count, int* exponent) {
    ++static_cast<Calls*>(user)->runs;
    std::int32_t sum = 0;
    for (int i = 0; i < in.count; ++i) sum += in.values[i];
    if (capacity < 1) return 0;
    out[0] = sum;
    *count = 1;
    *exponent = in.exponent;
    return 1;
  };
  cb.reset = [](void* user) { ++static_cast<Calls*>(user)->resets; };
  cb.framesPerOutput = [](void*) { return 3; };
  return cb;
}

// Each case takes the valid float network, spoils one aspect and expects the sizing pass alone to
// return the matching status. The last part covers a fault that only comes to light during layout.
TEST(LayerEngineTest, RefusesConfigurationsItCannotRun) {
  const FloatNet net;
  struct Case {
    const char* name;
    std::function<void(EngineConfig&)> spoil;
    int status;
  };
  const std::vector<Case> cases = {
      {"mode 2", [](EngineConfig& c) { c.mode = 2; }, kEngineBadMode},
      {"mode 4", [](EngineConfig& c) { c.mode = 4; }, kEngineBadMode},
      {"callbacks without query",
       [](EngineConfig& c) {
         // Starts from a full set of callbacks and removes a single one, so the refusal can only
         // come from that one.
         c.mode = kEngineCallbacks;
         c.callbacks = recordingCallbacks();
         c.callbacks.query = nullptr;
       },
       kEngineMissingCallbacks},
      {"callbacks without frames per output",
       [](EngineConfig& c) {
         c.mode = kEngineCallbacks;
         c.callbacks = recordingCallbacks();
         c.callbacks.framesPerOutput = nullptr;
       },
       kEngineMissingCallbacks},
      {"no graph bit", [](EngineConfig& c) { c.graphKind = 0x10; }, kEngineNoGraphKind},
      {"fixed graph without layers", [](EngineConfig& c) { c.graphKind = 0x01; }, kEngineInvalidConfiguration},
      {"float layer fed by a later one", [](EngineConfig& c) { c.floatLayers[0].inputLayer = 1; },
       kEngineInvalidConfiguration},
      {"output list without a kernel flag",
       [](EngineConfig& c) {
         c.mode = kEngineOutputList;
         c.graphKind = 0x10;
         c.outputs.push_back({});
       },
       kEngineNoGraphKind},
      {"output list wider than the input",
       [](EngineConfig& c) {
         // The entry wants 12 values while the network's input has 3, too wide even after rounding
         // up to 4. Kind 0x02 computes nothing, so the weights left out here are not what is
         // refused.
         c.mode = kEngineOutputList;
         c.graphKind = 0x02;
         c.outputs.push_back({12, 1, 0});
       },
       kEngineInvalidConfiguration},
      {"output list converter 4",
       [](EngineConfig& c) {
         // Size 3 fits the input, which leaves the converter as the fault: the output list test
         // below uses 0 to 3, and 4 is the first number past them.
         c.mode = kEngineOutputList;
         c.graphKind = 0x02;
         c.outputs.push_back({3, 1, 4});
       },
       kEngineInvalidConfiguration},
      {"output list without its 8-bit weights",
       [](EngineConfig& c) {
         // Kind 0x01 works from 8-bit weights, and this entry sets no weight pointer.
         c.mode = kEngineOutputList;
         c.graphKind = 0x01;
         c.outputs.push_back({3, 1, 0});
       },
       kEngineInvalidConfiguration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so one case's damage does not carry over to the next.
    EngineConfig config = net.config();
    c.spoil(config);
    std::size_t size = 0;
    EXPECT_EQ(engineInit(nullptr, &size, config), c.status);
  }
  // A float layer whose shape its kind cannot take fails while laid out.
  std::vector<float> w(8, 1.0f);
  EngineConfig config;
  config.graphKind = 0x02;
  config.inputSize = 4;
  config.floatLayers.resize(1);
  FloatLayerDesc& d = config.floatLayers[0];
  d.ops = &kConvLayerOps;
  // One row of 4 bins under a kernel of 2 gives 3 positions, so with one output channel the layer
  // has 3 outputs and the 5 claimed here contradicts its shape.
  d.frames = 1, d.bins = 4, d.channels = 1, d.kernelBins = 2, d.outputChannels = 1, d.outputs = 5;
  d.weights = w.data();
  // The status checked is that of the full-size layout, which Engine reaches only after sizing has
  // succeeded. The wrong shape therefore passes the sizing pass and is caught when the layer is
  // allocated.
  Engine engine(config);
  EXPECT_EQ(engine.status, kEngineLayerAllocationFailed);
}

// Runs one configuration of each kind of work through Engine. If layout needed more than sizing
// had counted, the exact block would be refused; if sizing counted more than layout needs, the
// short block would be accepted.
TEST(LayerEngineTest, SizingPassEqualsLayoutAndOneByteShortFails) {
  const FloatNet net;
  Calls calls;
  std::vector<std::int16_t> w16(8, 1);
  struct Case {
    const char* name;
    EngineConfig config;
  };
  std::vector<Case> cases = {{"float graph", net.config()}, {"fixed graph", fixedNet({64, 64, 64, -64})}};
  EngineConfig cb;
  cb.mode = kEngineCallbacks;
  cb.inputSize = 5;
  cb.outputSize = 1;
  cb.callbacks = recordingCallbacks();
  cb.user = &calls;
  cases.push_back({"callbacks", cb});
  EngineConfig list;
  list.mode = kEngineOutputList;
  list.graphKind = 0x04;
  list.inputSize = 4;
  // Two rows of 4 weights. The 8-bit pointer may stay null because kind 0x04 reads the 16-bit
  // weights.
  list.outputs.push_back({4, 2, 2, nullptr, w16.data(), 0});
  cases.push_back({"output list", list});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(c.config);
    // Has to stop the case on failure, since the capacity checks below read the engine out of a
    // block that would be empty.
    ASSERT_EQ(engine.sizeStatus, kEngineOk);
    EXPECT_EQ(engine.shortStatus, kEngineBlockTooSmall);
    EXPECT_EQ(engine.status, kEngineOk);
    EXPECT_EQ(engine.size % 8, 0u);
    // The input sizes here are 3, 2, 5 and 4, none a multiple of 8, so a capacity that merely
    // repeated the configured size would fail.
    EXPECT_EQ(engine.get().inputCapacity % 8, 0);
    EXPECT_EQ(engine.get().outputCapacity % 8, 0);
  }
}

TEST(LayerEngineTest, FloatGraphGivesRawValuesUnlessTheSoftmaxIsKept) {
  const FloatNet net;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    EngineConfig config = net.config();
    config.keepSoftmax = keep;
    Engine engine(config);
    ASSERT_EQ(engine.status, kEngineOk);
    // The input is given at exponent 2, so 4, 8 and -2 are read as 4/4 = 1, 8/4 = 2 and -2/4 =
    // -0.5.
    EngineOutput out;
    // x = (1, 2, -0.5): h = (2.75, 3), z = (5.75, 4.25) in Q10.
    ASSERT_EQ(engine.run({4, 8, -2}, 2, &out), 1);
    EXPECT_EQ(out.exponent, 10);
    if (!keep) {
      // The softmax of the last layer is left out and z itself comes back: 5.75 x 1024 = 5888 and
      // 4.25 x 1024 = 4352.
      EXPECT_EQ(Engine::values(out), (std::vector<std::int32_t>{5888, 4352}));
    } else {
      // A softmax over two values depends only on their difference, here 1.5, so p0 is about
      // 0.818, or 837 in Q10. The tolerance of 1 is a single Q10 step and leaves room for
      // rounding.
      const double p0 = 1.0 / (1.0 + std::exp(4.25 - 5.75));
      EXPECT_NEAR(out.values[0], p0 * 1024, 1.0);
      EXPECT_NEAR(out.values[1], (1.0 - p0) * 1024, 1.0);
    }
    EXPECT_EQ(engineFramesPerOutput(engine.get()), 1);
  }
}

TEST(LayerEngineTest, StreamingFloatGraphAnswersEveryStrideOnceFull) {
  const std::vector<float> ones(5, 1.0f);
  EngineConfig config;
  config.graphKind = 0x40;
  config.inputSize = 1;
  config.outputSize = 1;
  config.floatLayers.resize(1);
  FloatLayerDesc& d = config.floatLayers[0];
  d.ops = &kConvLayerOps;
  // The kernel spans the whole window of 5 frames, so each answer is one value: with weights of
  // one, the plain sum of the last 5 frames.
  d.frames = d.kernelFrames = 5;
  d.bins = d.channels = d.outputChannels = 1;
  // A streaming layer is handed one frame per call, so its input count is a single frame and not
  // the window of 5.
  d.inputs = 1;
  d.streaming = true;
  d.timeStride = 2;
  d.weights = ones.data();
  // Computed last, because it follows from the shape fields set above, and a count that disagrees
  // with the shape is refused.
  d.outputs = convOutputSize(d);
  Engine engine(config);
  ASSERT_EQ(engine.status, kEngineOk);
  EXPECT_EQ(engineFramesPerOutput(engine.get()), 2);
  // The second pass must repeat the first exactly, including the four silent frames. If the reset
  // left the window in place, the next answer would already come at t = 2 of the second pass.
  for (int pass = 0; pass < 2; ++pass) {
    for (int t = 1; t <= 9; ++t) {
      EngineOutput out;
      const bool due = t >= 5 && (t - 5) % 2 == 0;
      ASSERT_EQ(engine.run({static_cast<std::int16_t>(t)}, 0, &out), due ? 1 : 0) << "frame " << t;
      // Frames t - 4 to t add up to 5t - 10: at t = 7 that is 3 + 4 + 5 + 6 + 7 = 25, given as
      // 25600 in Q10.
      if (due) EXPECT_EQ(Engine::values(out), (std::vector<std::int32_t>{(5 * t - 10) * 1024})) << "frame " << t;
    }
    engineReset(engine.get());
  }
}

TEST(LayerEngineTest, FixedGraphEndsInTheSoftmaxWithTheSecondaryAfter) {
  // x = (1, 0.5) in Q10: hidden (1, 0.5), output (1.5, 0.5).
  struct Case {
    const char* name;
    std::vector<std::int8_t> outputWeights;
    std::vector<double> expected;  // probabilities, then the secondary's
  };
  // With two outputs the softmax needs only their difference: 1.5 - 0.5 = 1 gives p of about
  // 0.731, and the second head's 1 - 0.5 gives q of about 0.622.
  const double p = 1.0 / (1.0 + std::exp(-1.0)), q = 1.0 / (1.0 + std::exp(-0.5));
  const Case cases[] = {
      {"unequal outputs", {64, 64, 64, -64}, {p, 1 - p, q, 1 - q}},
      {"equal outputs", {0, 0, 0, 0}, {0.5, 0.5, q, 1 - q}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig config = fixedNet(c.outputWeights);
    // A second head over the hidden layer: ReLU, still turned into the softmax.
    config.fixedLayers.push_back({fixedDense(2, 2, {64, 0, 0, 64}, kFixedRelu), 0});
    // Index of the head pushed just above. The main output stays layer 1, and the head's two
    // values follow the main two, which makes the count 4.
    config.secondaryLayer = 2;
    config.secondarySize = 2;
    Engine engine(config);
    ASSERT_EQ(engine.status, kEngineOk);
    EngineOutput out;
    ASSERT_EQ(engine.run({1024, 512}, 10, &out), 1);
    // Probabilities come in Q30, where 1 is 2^30 and still fits a signed 32-bit value.
    EXPECT_EQ(out.exponent, 30);
    ASSERT_EQ(out.count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::ldexp(out.values[i], -30), c.expected[i], 2e-3) << i;
    // Zero weights make both outputs 0, and equal outputs must give exactly one half, 2^29 in Q30,
    // with no tolerance. The second head reads the hidden layer, so its probabilities stay
    // unequal.
    if (c.outputWeights[0] == 0) {
      EXPECT_EQ(out.values[0], 1 << 29);
      EXPECT_EQ(out.values[1], 1 << 29);
    }
  }
}

TEST(LayerEngineTest, FixedConvolutionAtTheOutputEndsInTheSoftmaxToo) {
  // One frame of 2 channels, 1 x 1 identity filters: the softmax of (1, 0.5).
  EngineConfig config;
  config.graphKind = 0x01;
  config.inputSize = 2;
  config.outputSize = 2;
  const FixedWindowShape shape{1, 1, 2, 1, 1, 1};
  // Filter weights of 64 at exponent 6 count as 1, so both channels pass through unchanged. The
  // softmax is added by the engine, as the layer itself has no activation.
  config.fixedLayers.push_back({FixedConvLayer(shape, 2, 2, {64, 0, 0, 64}, {6, 6}, {}, kFixedNone), -1});
  Engine engine(config);
  ASSERT_EQ(engine.status, kEngineOk);
  EngineOutput out;
  ASSERT_EQ(engine.run({1024, 512}, 10, &out), 1);
  EXPECT_EQ(out.exponent, 30);
  ASSERT_EQ(out.count, 2);
  const double p = 1.0 / (1.0 + std::exp(-0.5));
  EXPECT_NEAR(std::ldexp(out.values[0], -30), p, 2e-3);
  EXPECT_NEAR(std::ldexp(out.values[1], -30), 1 - p, 2e-3);
}

TEST(LayerEngineTest, FixedGraphOfAWindowLayerGivesQ10OnItsSchedule) {
  // Max over the last 5 frames of 2 bins, an output every 2 frames.
  EngineConfig config;
  config.graphKind = 0x08;
  config.inputSize = 2;
  config.outputSize = 2;
  config.fixedLayers.push_back({FixedMaxPoolLayer({5, 2, 1, 1, 1, 2}), -1});
  Engine engine(config);
  ASSERT_EQ(engine.status, kEngineOk);
  EXPECT_EQ(engineFramesPerOutput(engine.get()), 2);
  for (int t = 1; t <= 9; ++t) {
    EngineOutput out;
    // Frame t holds (t, -t) / 4 in Q12.
    const std::vector<std::int16_t> frame = {static_cast<std::int16_t>(1024 * t), static_cast<std::int16_t>(-1024 * t)};
    const bool due = t >= 5 && (t - 5) % 2 == 0;
    ASSERT_EQ(engine.run(frame, 12, &out), due ? 1 : 0) << "frame " << t;
    if (!due) continue;
    EXPECT_EQ(out.exponent, 10);
    // The first bin rises, so its maximum is the newest frame: 1024t in Q12 becomes 256t in Q10.
    // The second falls, so its maximum is the oldest frame still in the window, t - 4. At t = 5
    // the answer is (1280, -256).
    EXPECT_EQ(Engine::values(out), (std::vector<std::int32_t>{256 * t, -256 * (t - 4)})) << "frame " << t;
  }
  engineReset(engine.get());
  EngineOutput out;
  EXPECT_EQ(engine.run({1, 1}, 0, &out), 0) << "the window fills again after a reset";
}

TEST(LayerEngineTest, OutputListConvertsEachOutputByItsKind) {
  // x = (1, 2, -1, 0.5) in Q8; rows of 4 weights (size 3 rounded up).
  const std::vector<std::int16_t> x = {256, 512, -256, 128};
  const std::vector<std::int16_t> w16 = {1, 1, 1, 0, 2, 0, 0, 0,  // (2, 2) to 16 bits
                                         0, 0, 0, 0,              // sigmoid(0)
                                         -1, 0, 0, 0,             // ReLU(-1)
                                         0, 1, 0, 0};             // 2 in Q10
  // The same numbers serve both widths, which is possible because they all lie between -1 and 2.
  // Kinds that use either set must therefore agree.
  const std::vector<std::int8_t> w8(w16.begin(), w16.end());
  struct Case {
    std::uint16_t kind;
    std::vector<double> expected;
    // How many values each output gives, which is not always its configured row count: kind 0x08
    // gives 4 for each output.
    std::vector<int> rows;
  };
  const Case cases[] = {
      {0x04, {2, 2, 0.5, 0, 2}, {2, 1, 1, 1}},
      {0x01, {2, 2, 0.5, 0, 2}, {2, 1, 1, 1}},
      {0x05, {2, 2, 0.5, 0, 2}, {2, 1, 1, 1}},  // 16-bit weights first
      {0x02, {0, 0, 0.5, 0, 0}, {2, 1, 1, 1}},  // computes nothing
      {0x08, {0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EngineConfig config;
    config.mode = kEngineOutputList;
    config.graphKind = c.kind;
    config.inputSize = 4;
    const int rows[4] = {2, 1, 1, 1};
    const int converters[4] = {2, 1, 3, 0};
    int row = 0;
    for (int i = 0; i < 4; ++i) {
      // `row` counts the weight rows already handed out, so the four outputs start at weights 0,
      // 8, 12 and 16. Both widths are always supplied, leaving the choice between them to the kind
      // alone.
      config.outputs.push_back({3, rows[i], converters[i], w8.data() + 4 * row, w16.data() + 4 * row, 0});
      row += rows[i];
    }
    Engine engine(config);
    ASSERT_EQ(engine.status, kEngineOk);
    EngineOutput out;
    ASSERT_EQ(engine.run(x, 8, &out), 1);
    ASSERT_EQ(out.count, static_cast<int>(c.expected.size()));
    // The values of all outputs lie one after another, so this index runs on across them while the
    // exponent is looked up anew for each output.
    int at = 0;
    for (int i = 0; i < 4; ++i) {
      const int exponent = engineOutputExponent(engine.get(), i);
      if (i == 1) EXPECT_EQ(exponent, 14) << "sigmoid in Q14";
      if (i == 3) EXPECT_EQ(exponent, 10) << "converter 0 in Q10";
      for (int r = 0; r < c.rows[static_cast<std::size_t>(i)]; ++r, ++at)
        EXPECT_NEAR(std::ldexp(out.values[at], -exponent), c.expected[static_cast<std::size_t>(at)], 1e-3) << at;
    }
  }
}

TEST(LayerEngineTest, CallbacksReceiveTheQueriedValuesAndDoTheWork) {
  Calls calls;
  EngineConfig config;
  config.mode = kEngineCallbacks;
  config.inputSize = 3;
  config.outputSize = 1;
  config.callbacks = recordingCallbacks();
  config.user = &calls;
  {
    // The braces end this engine's life before the second one is built on the same Calls.
    Engine engine(config);
    ASSERT_EQ(engine.status, kEngineOk);
    EXPECT_EQ(calls.first, 3);
    EXPECT_EQ(calls.second, 7);
    EngineOutput out;
    // Four values are offered to an engine of input size 3. The sum 1 + 2 + 3 = 6 shows that the
    // 100 never reached the callback.
    ASSERT_EQ(engine.run({1, 2, 3, 100}, 4, &out), 1);
    EXPECT_EQ(Engine::values(out), (std::vector<std::int32_t>{6})) << "the input is cut to its size";
    EXPECT_EQ(out.exponent, 4);
    engineReset(engine.get());
    EXPECT_EQ(calls.resets, 1);
    EXPECT_EQ(engineFramesPerOutput(engine.get()), 3);
  }
  // The configuration still points at `calls`, so the next init returns 1 and the engine has to
  // come out refused, whatever status that is given.
  calls.refuseInit = 1;
  Engine refused(config);
  EXPECT_NE(refused.status, kEngineOk);
}

TEST(LayerEngineTest, TrainingGuardsDoNothingForKindsThatDoNotTrain) {
  const std::vector<float> means = {0.5f}, scales = {2.0f}, w = {1.0f};
  FloatGraphConfig config;
  config.inputSize = 1;
  config.layers.resize(2);
  config.layers[0] = {&kDenseLayerOps, 1, 1, -1, kLayerNone, w.data(), nullptr, false};
  config.layers[1].ops = &kNormLayerOps;
  config.layers[1].inputs = config.layers[1].outputs = config.layers[1].channels = 1;
  config.layers[1].inputLayer = 0;
  config.layers[1].means = means.data();
  config.layers[1].scales = scales.data();
  config.outputLayer = 1;
  const graph_testing::LaidOutGraph laid(config);
  ASSERT_EQ(laid.status, 0);
  FloatGraph* graph = laid.graph;
  const std::int16_t x[1] = {3};
  std::vector<std::int32_t> out;
  // The dense layer has weight 1 and passes 3 on; the normalisation layer then gives (3 - 0.5) x 2
  // = 5. The gradients below are taken for this input.
  ASSERT_EQ(floatGraphRun(*graph, x, 1, 0, &out, 0), 1);

  const float dy[1] = {1.0f};
  // 99 marks the buffer as unwritten, and the count starts at -1, so the checks can tell a
  // deliberate 0 from a value that was never stored.
  float dx[1] = {99.0f};
  int count = -1;
  EXPECT_EQ(layerBackward(graph->layers[0], dy, dx, true), nullptr);
  EXPECT_EQ(dx[0], 99.0f);
  const float input[1] = {3.0f};
  EXPECT_EQ(layerParameterGradient(graph->layers[0], dy, input, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(layerGradients(graph->layers[0], &count), nullptr);

  // The normalisation layer does pass a gradient back: it returns the caller's buffer, holding dy
  // times the scale, 1 x 2.
  EXPECT_EQ(layerBackward(graph->layers[1], dy, dx, true), dx);
  EXPECT_EQ(dx[0], 2.0f);
  // The input of this layer is the dense output, which equals the graph input of 3 here. The
  // gradients are ordered means first, then scales.
  const float* grads = layerParameterGradient(graph->layers[1], dy, input, &count);
  ASSERT_NE(grads, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(grads[0], -2.0f) << "mean gradient -scale x dy";
  EXPECT_EQ(grads[1], 2.5f) << "scale gradient (x - mean) x dy";
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix

namespace ravix {
namespace edge_graph {
namespace {

// A training step as the toolkit takes it: forwardAll over float input, the
// gradient back through the normalisation layer into the convolution's
// parameter gradient, beside finite differences of the graph's loss.
TEST(LayerEngineTest, TrainingStepThroughTwoLayersMatchesFiniteDifferences) {
  std::vector<float> filters = {0.5f, -0.3f, 0.8f, 0.2f, -0.6f, 0.4f};  // 2 output channels of 1 x 3
  const std::vector<float> bias = {0.1f, -0.2f}, means = {0.3f, -0.1f}, scales = {1.5f, -0.7f};
  const std::vector<float> x = {0.9f, -0.4f, 1.3f, 0.2f, -1.1f};
  const std::vector<float> g = {0.7f, -0.2f, 0.4f, 1.1f, -0.9f, 0.3f};
  // Only a pointer to `w` is stored, so the vector passed in must outlive any graph laid out from
  // the result.
  auto configOf = [&](const std::vector<float>& w) {
    FloatGraphConfig config;
    config.inputSize = 5;
    config.layers.resize(2);
    FloatLayerDesc& conv = config.layers[0];
    conv.ops = &kConvLayerOps;
    conv.frames = 1, conv.bins = 5, conv.channels = 1, conv.kernelBins = 3, conv.outputChannels = 2;
    conv.inputs = 5;
    conv.activation = kLayerTanh;
    conv.weights = w.data();
    conv.bias = bias.data();
    conv.trainable = true;
    // Three positions of the 3-wide kernel over 5 bins, times 2 channels, make 6 outputs, matching
    // the six values of g.
    conv.outputs = convOutputSize(conv);
    FloatLayerDesc& norm = config.layers[1];
    norm.ops = &kNormLayerOps;
    norm.inputs = norm.outputs = conv.outputs;
    norm.channels = 2;
    norm.means = means.data();
    norm.scales = scales.data();
    norm.inputLayer = 0;
    norm.trainable = true;
    config.outputLayer = 1;
    return config;
  };
  // Weights the outputs by g and adds them up, so the gradient of this loss with respect to the
  // outputs is g itself. Every call lays out its own graph, leaving the one under test
  // undisturbed.
  auto loss = [&](const std::vector<float>& w) {
    const graph_testing::LaidOutGraph laid(configOf(w));
    forwardAll(*laid.graph, x.data(), 5);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) sum += g[static_cast<std::size_t>(i)] * laid.graph->output->output[i];
    return sum;
  };
  const graph_testing::LaidOutGraph laid(configOf(filters));
  ASSERT_EQ(laid.status, 0);
  FloatGraph& graph = *laid.graph;
  forwardAll(graph, x.data(), 5);
  ASSERT_TRUE(graph.output->ready);
  std::vector<float> intoNorm(6, 0.0f);
  // Fills intoNorm with the loss gradient at the convolution's output, each entry of g times the
  // scale of its channel. That is exactly what the convolution's parameter gradient takes as its
  // dy.
  ASSERT_NE(layerBackward(graph.layers[1], g.data(), intoNorm.data(), true), nullptr);
  int count = 0;
  const float* grads = layerParameterGradient(graph.layers[0], intoNorm.data(), x.data(), &count);
  ASSERT_NE(grads, nullptr);
  ASSERT_EQ(count, 8) << "six filter weights, then two biases";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    constexpr float kStep = 1e-2f;
    // Both copies start from the original filters, so only one weight differs at a time and steps
    // do not build up.
    std::vector<float> up = filters, down = filters;
    up[i] += kStep;
    down[i] -= kStep;
    EXPECT_NEAR(grads[i], (loss(up) - loss(down)) / (2.0 * kStep), 2e-3) << "filter " << i;
  }
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
