// Compiled-network scorers: one step feeds the window and publishes scores
// and keyword outputs as one shelf; the recurrent form rotates the
// decoders' blocks, carries the LSTM state with one decoder's row cleared
// and checks that the cleared row arrived; destroyed scorers ask their
// pool for a replacement only with a minimum of two or more.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/tvm_feature_scorer_processor.h"
#include "ravix/scorer/tvm_scorer.h"
#include "ravix/testing/recording_logger.h"
#include "tvm_test_support.h"

namespace ravix {
namespace {

using namespace tvm_test;
using FramePtr = boost::shared_ptr<FramePayload>;

// Joined oldest first, the two frames make the network input {1, 2, -3, 4}. Times kWeights that is
// {0.5, -3, -6, 1}; these and the sums built on them are exact in binary, so the tests can compare
// floats with ==.
const std::vector<float> kFrame0{1.0f, 2.0f};
const std::vector<float> kFrame1{-3.0f, 4.0f};

// The rows appended under each name.
class Dump : public VectorDump {
 public:
  Dump() : VectorDump(true) {}
  // Copies one dumped row out by its index. A name that was never dumped makes at() throw, which
  // fails the test; r is not compared with rowsUsed_, so tests that care about the count ask
  // rows().
  std::vector<float> row(const std::string& name, int32_t r) const {
    const auto& m = entries_.at(name);
    return std::vector<float>(m.RowData(r), m.RowData(r) + m.NumCols());
  }
  size_t rows(const std::string& name) const { return rowsUsed_.count(name) ? rowsUsed_.at(name) : 0; }
};

// The crnn graph: a [2,2] LSTM state (two decoders of two values).
std::string CrnnGraph() {
  // Inputs and heads are positions in this list: 2 is the state, and 6 is its next value w * w +
  // h, in the same [2,2] shape. The multiply-add works element by element on four values, so
  // values 0 and 1 belong to decoder 0 and values 2 and 3 to decoder 1.
  return GraphJson({{"data", "", {}},
                    {"w", "", {}},
                    {"input_h_00", "", {}, -1, "[2,2]"},
                    {"buffer0", "", {}},
                    {"scores", "fused_multiply_add", {0, 1, 2}},
                    {"keyword", "fused_double", {4}},
                    {"h_next", "fused_multiply_add", {1, 1, 2}, -1, "[2,2]"},
                    {"ring_next", "fused_multiply_add", {1, 1, 3}}},
                   {4, 5, 6, 7});
}

// GoogleTest builds a new fixture for each test, so the temporary root and the file counter start
// afresh every time.
class TvmScorerTest : public ::testing::Test {
 protected:
  TvmScorerConfig Config(const std::string& graph) {
    // The counter gives every graph its own file name, so a second Config call in one test does
    // not overwrite the graph of a configuration still in use.
    TvmScorerConfig config = ModelConfig(root_, "/graph" + std::to_string(files_++) + ".json", 3, graph);
    config.numFeaturesInput = 2;
    config.initializeFrameCount = 2;
    // Two frames of two features fill the four values of the [1,4] network input exactly.
    config.windowSizeNumFrames = 2;
    config.numDnnOutputs = 4;
    config.inventorySizeMin = 1;
    config.inventorySizeMax = 3;
    return config;
  }
  boost::shared_ptr<TvmRtPoolBase> Pool(const TvmScorerConfig& config) { return loadTvmRtPool(config).pool; }
  // The window comes back already full, so a scorer built on it can compute a step without a
  // further push.
  boost::shared_ptr<OneDimensionalSlidingFeatureWindow> Window() {
    auto window = boost::make_shared<OneDimensionalSlidingFeatureWindow>(2, 2);
    window->push(kFrame0.data(), 2);
    window->push(kFrame1.data(), 2);
    return window;
  }
  // data * w + h for the window's values.
  static std::vector<float> Scores(const std::vector<float>& h) {
    const std::vector<float> x{kFrame0[0], kFrame0[1], kFrame1[0], kFrame1[1]};
    std::vector<float> s;
    // With h all zero the result is {0.5, -3, -6, 1}. A nonzero h is the LSTM state that the
    // previous step carried in.
    for (size_t i = 0; i < x.size(); ++i) s.push_back(x[i] * kWeights[i] + h[i]);
    return s;
  }

  port::testing::TempRoot root_{"tvmscorer"};
  int files_ = 0;
};

TEST(OneDimensionalSlidingFeatureWindowTest, KeepsTheLastFramesOldestFirst) {
  OneDimensionalSlidingFeatureWindow window(2, 3);
  const float frames[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  window.push(frames[0], 2);
  window.push(frames[1], 2);
  EXPECT_FALSE(window.full());
  window.push(frames[2], 2);
  EXPECT_TRUE(window.full());
  window.push(frames[3], 2);  // drops the oldest
  const FeatureRowView view = window.view();
  EXPECT_EQ(std::vector<float>(view.data, view.data + view.size), (std::vector<float>{3, 4, 5, 6, 7, 8}));
  // __null is what NULL expands to under GCC and Clang, so the expected text depends on those
  // compilers. The search is for a substring because the whole message is not fixed here.
  EXPECT_NE(ErrorOf([&] { window.push(nullptr, 2); }).find("assertion \"features != __null\" failed"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { window.push(frames[0], 3); }).find("assertion \"numFeatures == mNumFeaturesPerFrame\" failed"),
            std::string::npos);
  window.clear();
  EXPECT_EQ(window.view().size, 0u);
  // The product is 2^30 values, or 4 GiB of floats, and the constructor has to refuse it with
  // length_error.
  EXPECT_THROW(OneDimensionalSlidingFeatureWindow(1 << 15, 1 << 15), std::length_error);
}

TEST(MatrixScoreShelfTest, RowsOfColsValuesCopiedFromTheSource) {
  std::vector<float> source{0, 1, 2, 10, 11, 12};
  MatrixScoreShelf shelf(source, 2, 3);
  source[5] = -1;  // the shelf holds its own copy
  EXPECT_EQ(shelf.numScores(), 6);
  // Storage is row by row: index = row * columns + column, here 1 * 3 + 2 = 5. The value is still
  // 12 although source[5] has since become -1.
  EXPECT_EQ(shelf.getScore(5), 12.0f);  // element (1, 2)
  EXPECT_EQ(shelf.getScoresAtRow(1), (std::vector<float>{10, 11, 12}));
  EXPECT_EQ(shelf.getScoresColumn(1), (std::vector<float>{1, 11}));
  // The row size is the length of a row, that is the number of columns; the column size is the
  // number of rows. Swapping the two goes unnoticed on a square shelf, which is why this one is 2
  // by 3.
  EXPECT_EQ(shelf.getRowSize(), 3);
  EXPECT_EQ(shelf.getColumnSize(), 2);
  EXPECT_EQ(shelf.getUpsamplingMode(), 1);
  // Element 4 holds 11, yet computeScore gives 0: it is not another way to read the stored values.
  EXPECT_EQ(shelf.computeScore(4), 0.0f);
  EXPECT_EQ(ErrorOf([&] { shelf.getScore(6); }), "Score index 6 out of range [0, 6)");
}

TEST_F(TvmScorerTest, AStepPublishesScoresThenKeywordOutputsAndAdvancesTheRingBuffers) {
  const TvmScorerConfig config = Config(KeywordGraph(3));
  auto input = boost::make_shared<Dump>();
  auto output = boost::make_shared<Dump>();
  TvmScorer scorer(config, Window(), Pool(config), input, output);
  EXPECT_EQ(scorer.numScores(), 4);
  EXPECT_FALSE(scorer.done());
  // A shelf exists before the first step and already has its final size, four scores plus four
  // keyword outputs.
  EXPECT_EQ(scorer.getScoreShelf()->numScores(), 8);
  scorer.computeScores();
  const std::vector<float> scores = Scores({0, 0, 0, 0});
  std::vector<float> want = scores;
  // The keyword node doubles the scores, so the shelf is expected to hold {0.5, -3, -6, 1}
  // followed by {1, -6, -12, 2}.
  for (float s : scores) want.push_back(2.0f * s);
  const auto shelf = scorer.getScoreShelf();
  ASSERT_EQ(shelf->numScores(), 8);
  EXPECT_EQ(std::vector<float>(shelf->data(), shelf->data() + 8), want);
  EXPECT_EQ(shelf->getUpsamplingMode(), 2);
  EXPECT_EQ(input->row("data", 0), (std::vector<float>{1, 2, -3, 4}));
  EXPECT_EQ(output->row("output", 0), want);
  // The buffer starts at zero and the graph adds w * w in each step, so one step leaves {0.25,
  // 2.25, 4, 0.0625}. Reading it back through the input shows that the output was fed in for the
  // next step.
  EXPECT_EQ(ValuesOf(scorer.env().getInputFunction()("buffer0").AsNDArray()), Scaled(1.0f));
  EXPECT_EQ(ErrorOf([&] { scorer.setUpsamplingMode(2); }),
            "Upsampling not handled by the TVM scorer, see tvm_feature_scorer_processor.");
  scorer.reset();
  // After a reset there is no shelf at all, unlike a newly built scorer, so callers must test the
  // pointer before using it.
  EXPECT_FALSE(scorer.getScoreShelf());
  EXPECT_EQ(ValuesOf(scorer.env().getInputFunction()("buffer0").AsNDArray()), std::vector<float>(4, 0.0f));

  // Without a keyword output the shelf holds the scores alone.
  TvmScorerConfig single = Config(KeywordGraph(3));
  // The graph still has its keyword output; the empty shape alone keeps those values off the
  // shelf.
  single.keywordShape.clear();
  TvmScorer plain(single, Window(), Pool(single), nullptr, nullptr);
  plain.computeScores();
  EXPECT_EQ(plain.getScoreShelf()->numScores(), 4);
  EXPECT_EQ(std::vector<float>(plain.getScoreShelf()->data(), plain.getScoreShelf()->data() + 4), scores);
}

TEST_F(TvmScorerTest, DestroyedScorersAreReplacedOnlyWithAMinimumOfTwo) {
  for (const unsigned minimum : {1u, 2u}) {
    TvmScorerConfig config = Config(KeywordGraph(3));
    config.inventorySizeMin = minimum;
    const auto pool = Pool(config);
    {
      TvmScorer scorer(config, Window(), pool, nullptr, nullptr);
      pool->collectPending();
      // While the scorer is alive the idle count equals the minimum in both cases, which gives the
      // baseline for the count after its destruction.
      EXPECT_EQ(pool->idleCount(), minimum);
    }
    pool->collectPending();
    // A minimum of one stays at 1 idle environment. A minimum of two goes from 2 to 3, which is
    // also the inventorySizeMax set in Config.
    EXPECT_EQ(pool->idleCount(), minimum == 1 ? 1u : 3u) << minimum;
  }
}

TEST_F(TvmScorerTest, CrnnRotatesTheDecodersAndClearsOneStateRowPerStep) {
  TvmScorerConfig config = Config(CrnnGraph());
  config.lstmDecodersCount = 2;
  auto output = boost::make_shared<Dump>();
  TvmCrnnScorer scorer(config, Window(), Pool(config), nullptr, output);
  EXPECT_EQ(scorer.env().lstmNodes().at(0).shape, (std::vector<int64_t>{2, 2}));
  // Decoder positions are kept by name: "default" orders the score blocks and the node name
  // selects the state row. Both need the same count, or the scores and the cleared state row would
  // drift apart as the steps go on.
  scorer.setDecoderCount("default", 2);
  scorer.setDecoderCount("input_h_00", 2);
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");

  // Step 1: decoder 0's row is clear; after the advance decoder 1 comes first.
  scorer.computeScores();
  std::vector<float> s = Scores({0, 0, 0, 0});
  auto shelf = scorer.getScoreShelf();
  ASSERT_EQ(shelf->numScores(), 8);
  // Each row is one decoder's scores followed by its keyword outputs. Decoder 1 is now current and
  // leads with {-6, 1, -12, 2}; decoder 0 follows with {0.5, -3, 1, -6}.
  EXPECT_EQ(shelf->getScoresAtRow(0), (std::vector<float>{s[2], s[3], 2 * s[2], 2 * s[3]}));
  EXPECT_EQ(shelf->getScoresAtRow(1), (std::vector<float>{s[0], s[1], 2 * s[0], 2 * s[1]}));
  const std::vector<float> w2 = Scaled(1.0f);
  // The state output is {0.25, 2.25, 4, 0.0625}. Row 1 belongs to the decoder that is current
  // after the advance, so it is zeroed before the state goes back in.
  EXPECT_EQ(ValuesOf(scorer.env().getInputFunction()("input_h_00").AsNDArray()),
            (std::vector<float>{w2[0], w2[1], 0, 0}));
  EXPECT_EQ(output->row("input_h_00", 0), w2);  // the state output before the clearing
  EXPECT_EQ(output->rows("sorted_output"), 1u);

  // Step 2: the state carried in; decoder 0 first again; row 0 cleared.
  scorer.computeScores();
  // The carried state changes only decoder 0's scores: 0.5 + 0.25 = 0.75 and -3 + 2.25 = -0.75.
  // Decoder 1 started from its cleared row and scores -6 and 1 as before.
  s = Scores({w2[0], w2[1], 0, 0});
  shelf = scorer.getScoreShelf();
  EXPECT_EQ(shelf->getScoresAtRow(0), (std::vector<float>{s[0], s[1], 2 * s[0], 2 * s[1]}));
  // The next state is w * w plus the old one, {0.5, 4.5, 4, 0.0625}. The position has wrapped from
  // 1 to 0, so row 0 is cleared this time.
  EXPECT_EQ(ValuesOf(scorer.env().getInputFunction()("input_h_00").AsNDArray()),
            (std::vector<float>{0, 0, w2[2], w2[3]}));
  EXPECT_FALSE(logger->has("TVM LSTM CRNN model are not reset successfully"));

  // A state whose current row is not clear is reported, not refused.
  NDArray ones = NDArray::Empty({2, 2}, kFloat32, kCpu);
  const std::vector<float> oneValues(4, 1.0f);
  ones.CopyFromBytes(oneValues.data(), 4 * sizeof(float));
  // Decoder 0 is current here, so ones in row 0 are enough to trigger the warning. The step still
  // runs to its end without throwing.
  scorer.env().setInputFunction()("input_h_00", ones);
  scorer.computeScores();
  EXPECT_TRUE(logger->has("TVM LSTM CRNN model are not reset successfully"));
  util::registerLogger(nullptr, "");

  // After a reset decoder 0 is current and its state is zero.
  scorer.reset();
  EXPECT_FALSE(scorer.getScoreShelf());
  EXPECT_EQ(scorer.currentDecoder("default"), 0u);
  EXPECT_TRUE(scorer.isLstmStateReset());
  // rfind with position 0 tests for a prefix: the text after "at" is a location that the test
  // leaves open.
  EXPECT_EQ(ErrorOf([&] { scorer.setDecoderCount("x", 0); }).rfind("The LSTM decoder count cannot be zero at ", 0), 0u);
}

// Records the published frames and the values of their shelves.
class ShelfSink : public ProcessorObserver<FramePtr> {
 public:
  std::vector<int64_t> published;
  std::map<int64_t, std::vector<float>> scored;

 protected:
  void process(FramePtr payload) override {
    published.push_back(payload->frameIndex());
    // A frame that arrives without decoding scores counts as published but gets no entry in
    // scored. The tests tell skipped frames from lost ones by this difference.
    if (!payload->hasScores(primitives::FeatureTypeT(), DECODING_SCORES)) return;
    const auto shelf = payload->scores(primitives::FeatureTypeT(), DECODING_SCORES, "");
    scored[payload->frameIndex()] = std::vector<float>(shelf->data(), shelf->data() + shelf->numScores());
  }
};

class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    // Events of other types are passed over, so the size of values counts single-float events
    // alone.
    if (const auto* value = dynamic_cast<const SingleFloatMetricsEvent*>(event.get())) values.push_back(value->getValue());
  }
  std::vector<float> values;
};

// The first feature is the frame index, which makes it visible in the scores which frames a window
// held.
FramePtr TwoFeatureFrame(int64_t index) {
  auto frame = boost::make_shared<FramePayload>(index, 1);
  auto v = boost::make_shared<kaldi::Vector<float>>(2);
  (*v)(0) = static_cast<float>(index);
  (*v)(1) = 1.0f;
  frame->setChannelFeature(v, primitives::FeatureTypeT(), 0);
  return frame;
}

std::vector<int64_t> KeysOf(const std::map<int64_t, std::vector<float>>& scored) {
  std::vector<int64_t> keys;
  for (const auto& entry : scored) keys.push_back(entry.first);
  return keys;
}

TEST_F(TvmScorerTest, ProcessorScoresFullWindowsOnOneFrameInSkipPlusOne) {
  struct Case {
    uint32_t skip;
    // A three-frame window is first full at frame 2. With skip 0 every later frame is scored; with
    // skip 2 it is one frame in three, so 2, 5 and 8.
    std::vector<int64_t> scored;
  } cases[] = {{0, {2, 3, 4, 5, 6, 7, 8}}, {2, {2, 5, 8}}};
  for (const Case& c : cases) {
    TvmScorerConfig config = Config(KeywordGraph(3));
    config.windowSizeNumFrames = 3;
    TvmProcessorSettings settings;
    settings.skipFrameCount = c.skip;
    auto processor = TvmFeatureScorerProcessorBuilder(config, settings, makeDefaultRecognitionContext(),
                                                      Pool(config), nullptr, nullptr)
                         .build();
    EXPECT_EQ(processor->getName(), "TvmFeatureScorer");
    auto sink = boost::make_shared<ShelfSink>();
    processor->addObserver(sink);
    for (int64_t t = 0; t < 9; ++t) processor->receive(TwoFeatureFrame(t));
    // All nine frames must reach the observer, including those that were not scored.
    EXPECT_EQ(sink->published.size(), 9u);
    EXPECT_EQ(KeysOf(sink->scored), c.scored) << c.skip;
    // Frame 2's window holds frames 0 to 2; the scorer reads the oldest two.
    const std::vector<float> x{0, 1, 1, 1};
    // This is the first step of a fresh processor, so the LSTM state is still zero and the scores
    // are the plain products.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sink->scored.at(2)[i], x[i] * kWeights[i]);
    // A new session needs a full window again.
    processor->receiveSessionEnd();
    sink->scored.clear();
    for (int64_t t = 0; t < 3; ++t) processor->receive(TwoFeatureFrame(t));
    EXPECT_EQ(KeysOf(sink->scored), (std::vector<int64_t>{2}));
  }
  auto twoChannels = boost::make_shared<FramePayload>(0, 2);
  TvmScorerConfig config = Config(KeywordGraph(3));
  auto processor = TvmFeatureScorerProcessorBuilder(config, {}, makeDefaultRecognitionContext(), Pool(config), nullptr,
                                                    nullptr)
                       .build();
  EXPECT_NE(ErrorOf([&] { processor->receive(twoChannels); })
                .find("assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"),
            std::string::npos);
}

TEST_F(TvmScorerTest, CrnnProcessorReportsTheCurrentDecodersFirstScore) {
  TvmScorerConfig config = Config(CrnnGraph());
  config.scorerType = "crnn";
  config.lstmDecodersCount = 2;
  auto context = makeDefaultRecognitionContext();
  auto metrics = boost::make_shared<MetricsRecorder>();
  context->setMetricsSink(metrics);
  auto processor = TvmFeatureScorerProcessorBuilder(config, {}, context, Pool(config), nullptr, nullptr).build();
  // The cast succeeds only if scorerType "crnn" made the builder choose the rotating scorer.
  auto scorer = boost::dynamic_pointer_cast<TvmCrnnScorer>(processor->getScorer());
  ASSERT_TRUE(scorer);
  // Here the builder has set both counts from lstmDecodersCount; a scorer constructed directly
  // needs the setDecoderCount calls.
  EXPECT_EQ(scorer->decoderCount("default"), 2u);
  EXPECT_EQ(scorer->decoderCount("input_h_00"), 2u);
  EXPECT_EQ(scorer->getScoreShelf()->getColumnSize(), 2);  // a row per decoder
  EXPECT_EQ(scorer->getScoreShelf()->getRowSize(), 4);
  auto sink = boost::make_shared<ShelfSink>();
  processor->addObserver(sink);
  for (int64_t t = 0; t < 2; ++t) processor->receive(TwoFeatureFrame(t));
  // The window holds two frames, so two received frames give one step, at frame 1, and one metric.
  ASSERT_EQ(metrics->values.size(), 1u);
  // Decoder 1 is current after the step: its block starts at 4.
  EXPECT_EQ(metrics->values[0], sink->scored.at(1)[4]);
}

TEST_F(TvmScorerTest, BuilderFaults) {
  TvmScorerConfig rnn = Config(KeywordGraph(3));
  rnn.scorerType = "rnn";
  EXPECT_EQ(ErrorOf([&] {
              // The pool is also built inside the body, so a failure there would be caught as
              // well; the text compared tells which error it was.
              TvmFeatureScorerProcessorBuilder(rnn, {}, makeDefaultRecognitionContext(), Pool(rnn), nullptr, nullptr)
                  .build();
            }).rfind("Invalid TVM scorer type: rnn at ", 0),
            0u);
  TvmScorerConfig zero = Config(KeywordGraph(3));
  zero.scorerType = "crnn";
  zero.lstmDecodersCount = 0;
  EXPECT_EQ(ErrorOf([&] {
              TvmFeatureScorerProcessorBuilder(zero, {}, makeDefaultRecognitionContext(), Pool(zero), nullptr, nullptr)
                  .build();
            }).rfind("The LSTM decoder count cannot be zero at ", 0),
            0u);
  TvmProcessorSettings fallback;
  fallback.fallbackBacklogThreshold = 1600;
  const TvmScorerConfig config = Config(KeywordGraph(3));
  EXPECT_EQ(ErrorOf([&] {
              TvmFeatureScorerProcessorBuilder(config, fallback, makeDefaultRecognitionContext(), Pool(config),
                                               nullptr, nullptr)
                  .build();
            }),
            "Fallback upsampling not implemented for TVM scorer.");
}

}  // namespace
}  // namespace ravix
