// The window-scorer processor over a torch-made ONNX network: which frames
// carry shelves (window filling, skipping, the publish count, a reset
// mark), the shelves beside torch, and the builders' choices and errors.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/script_output.h"
#include "ravix/scorer/tensilrt_feature_scorer_processor.h"
#include "ravix/testing/recording_logger.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// The function-local static asks for the script's output on the first call and hands back the same
// directory afterwards, so the tests of one process share a single set of matrices and networks.
// The reference stays valid until the process ends.
const std::string& Refs() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/tensilrt_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

// InitKaldiInputStream takes the binary marker off the stream and sets `binary`, which tells Read
// which form follows; without it Read would meet the marker as data. The check is an EXPECT
// because a gtest ASSERT cannot stand in a function that returns a value.
kaldi::Matrix<double> Ref7(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(Refs() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

// Frames are numbered from 0 in most runs here, so the first full window ends at frame kWindow - 1
// = 4.
constexpr int32_t kWindow = 5;

// Frame index -> the "scores" shelf's values, for the frames that carry one.
class ShelfSink : public ProcessorObserver<FramePtr> {
 public:
  std::map<int64_t, std::vector<float>> scored;
  std::vector<int64_t> published;

 protected:
  void process(FramePtr payload) override {
    // Recorded before the shelves are looked up, so frames without scores count as published too.
    published.push_back(payload->frameIndex());
    boost::shared_ptr<ScoreShelfAbc> shelf;
    try {
      // A lookup that throws std::logic_error marks a frame without scores. Both lookups sit in
      // the one try block: if "frames" were absent, the frame would drop out of `scored` and its
      // number would be missing in the test's list.
      shelf = payload->scores(primitives::FeatureTypeT(), DECODING_SCORES, "scores");
      // Both outputs are attached together.
      EXPECT_TRUE(payload->scores(primitives::FeatureTypeT(), TIME_ALIGNMENT_SCORES, "frames"));
    } catch (const std::logic_error&) {
      return;
    }
    // The values are copied out, so the comparisons after the run do not need the shelf or the
    // frame.
    std::vector<float> row;
    for (int i = 0; i < shelf->numScores(); ++i) row.push_back(shelf->getScore(i));
    scored[payload->frameIndex()] = row;
  }
};

boost::shared_ptr<const inference::NetworkConfig> KwsNetworkConfig() {
  auto config = boost::make_shared<inference::NetworkConfig>();
  config->outputComponents = {"scores", "frames"};
  // Runs parallel to outputComponents: "scores" gets type 0 and "frames" type 1, the two that
  // ShelfSink looks up as DECODING_SCORES and TIME_ALIGNMENT_SCORES. Reorder both lists together.
  config->posteriorTypes = {0, 1};
  config->scoreOutputComponent = "scores";
  return config;
}

TensilRtScorerConfig ScorerConfig() {
  TensilRtScorerConfig config;
  config.frameCount = kWindow;
  config.featureDimensions = 8;
  return config;
}

// Loads the network anew on each call, so processors share no network object through this helper.
// The context comes from the caller, who can keep a pointer and look at it after build().
TensilRtFeatureScorerProcessorBuilder Builder(TensilRtProcessorSettings settings,
                                              std::shared_ptr<RecognitionContext> context) {
  return TensilRtFeatureScorerProcessorBuilder(ScorerConfig(), settings, std::move(context),
                                               inference::loadNetwork(Refs() + "/kws.onnx"), KwsNetworkConfig(),
                                               primitives::FeatureTypeT());
}

// Frame t carries trx row (t - first) mod 7; with the mark, frame `mark` asks
// for a network reset.
boost::shared_ptr<ShelfSink> RunFrames(TensilRtProcessorSettings settings, int64_t first, int64_t count, int64_t mark = -1) {
  const auto x = Ref7("trx");
  auto processor = Builder(settings, makeDefaultRecognitionContext()).build();
  auto sink = boost::make_shared<ShelfSink>();
  processor->addObserver(sink);
  for (int64_t t = first; t < first + count; ++t) {
    // Rows are counted from `first`, not from frame 0: in a run from 495, frame 501 carries row 6
    // and frame 502 row 0 again.
    auto frame = Frame(t, x, static_cast<int32_t>((t - first) % x.NumRows()));
    // The mark has to be on the frame before receive() passes it to the processor. The default of
    // -1 matches no frame of a run that starts at 0 or later.
    if (t == mark) frame->markFeatureForReset(primitives::FeatureTypeT());
    processor->receive(frame);
  }
  // Unscored frames must come out as well, and none may still be held back when the last receive()
  // returns.
  EXPECT_EQ(static_cast<int64_t>(sink->published.size()), count);
  return sink;
}

// The map is ordered by frame index, so the list is ascending and can be compared with a literal.
std::vector<int64_t> ScoredFrames(const ShelfSink& sink) {
  std::vector<int64_t> frames;
  for (const auto& entry : sink.scored) frames.push_back(entry.first);
  return frames;
}

TEST(TensilRtProcessorTest, WindowFullFramesCarryTheShelvesOfTorch) {
  // Seven frames and a window of five give three full windows, ending at frames 4, 5 and 6; they
  // match rows 0, 1 and 2 of the reference.
  const auto sink = RunFrames({}, 0, 7);
  ASSERT_EQ(ScoredFrames(*sink), (std::vector<int64_t>{4, 5, 6}));
  const auto want = Ref7("kws_scores");
  for (int32_t step = 0; step < 3; ++step) {
    const auto& got = sink->scored.at(kWindow - 1 + step);
    ASSERT_EQ(static_cast<int32_t>(got.size()), want.NumCols());
    for (int32_t i = 0; i < want.NumCols(); ++i) EXPECT_NEAR(got[i], want(step, i), 1e-5);
  }
}

TEST(TensilRtProcessorTest, SkipAndPublishCountsChooseTheScoredFrames) {
  struct Case {
    uint32_t skip;
    uint32_t publish;
    std::vector<int64_t> scored;
  };
  // The skip count runs from the first full window, not from frame 0: with skip 2, frame 4 is
  // scored, then every third one, 7, 10 and 13. The publish count hides earlier shelves without
  // moving that rhythm, so publish 10 with no skipping leaves 10 to 13.
  const Case cases[] = {
      {2, 0, {4, 7, 10, 13}},
      {0, 10, {10, 11, 12, 13}},
      {1, 9, {10, 12}},  // scored on 4, 6, 8, ...; shown from 9
  };
  for (const auto& c : cases) {
    TensilRtProcessorSettings settings;
    settings.skipFrameCount = c.skip;
    settings.publishFrameCount = c.publish;
    EXPECT_EQ(ScoredFrames(*RunFrames(settings, 0, 14)), c.scored) << c.skip << " " << c.publish;
  }
}

TEST(TensilRtProcessorTest, ResetMarkRefillsTheWindowFromItsFrame) {
  // In place before the run, so that it catches the reset message.
  test_support::ScopedLogSink log;
  const auto sink = RunFrames({}, 495, 12, 500);
  // 499 still scores the old window; 500 starts a new one, full at 504.
  EXPECT_EQ(ScoredFrames(*sink), (std::vector<int64_t>{499, 504, 505, 506}));
  EXPECT_TRUE(log.sink->has("Resetting the network at frame [ 500]."));
  // Frame 504's window is rows 5, 6, 0, 1, 2 of trx: the scorer started
  // afresh rather than sliding on from before the mark.
  EXPECT_NE(sink->scored.at(504), sink->scored.at(499));
}

TEST(TensilRtProcessorTest, BuilderPublishesComponentNamesAndRefusesFallback) {
  auto context = makeDefaultRecognitionContext();
  // The test keeps its own pointer to the context because building writes the network's component
  // names into it. They are compared as sets, so "frames" stands before "scores" whatever the
  // order in the configuration.
  auto processor = Builder({}, context).build();
  EXPECT_EQ(processor->getName(), "TensilRtFeatureScorer");
  EXPECT_TRUE(boost::dynamic_pointer_cast<TensilRtFeatureScorer>(processor->getScorer()));
  EXPECT_EQ(context->networkOutputComponents(), (std::set<std::string>{"frames", "scores"}));
  EXPECT_EQ(context->networkInputComponents(), (std::set<std::string>{"feats"}));

  TensilRtProcessorSettings fallback;
  fallback.fallbackBacklogThreshold = 1600;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { Builder(fallback, context).build(); }),
            "Fallback upsampling not implemented for TensilRT scorer.");

  // LSTM pairs choose the recurrent form.
  auto recurrent = boost::make_shared<inference::NetworkConfig>(*KwsNetworkConfig());
  // The crnn network has its own output name, so the component list and the score output change
  // together; the copy leaves the shared configuration as it was.
  recurrent->outputComponents = {"post"};
  recurrent->scoreOutputComponent = "post";
  recurrent->lstmComponents = {{"h_in", "h_out"}};
  const auto window = boost::make_shared<SlidingFirstOrderFeatureWindow>(kWindow);
  EXPECT_TRUE(boost::dynamic_pointer_cast<TensilRtCrnnFeatureScorer>(
      TensilRtFeatureScorerBuilder(ScorerConfig(), recurrent, window, inference::loadNetwork(Refs() + "/crnn.onnx"),
                                   primitives::FeatureTypeT())
          .build()));

  const auto x = Ref7("trx");
  // The last argument gives the frame two channels. The processor was built without error, and the
  // check strikes on receive().
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { processor->receive(Frame(0, x, 0, 2)); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
