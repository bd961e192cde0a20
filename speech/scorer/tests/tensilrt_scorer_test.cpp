// Window scorers over torch-made ONNX networks: every output component's
// shelf beside torch window by window, shape resolution, the single-
// component forms and the errors of construction and stepping.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/script_output.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// Built on first use and kept for the life of the process, so the tests below read their matrices
// and networks from one directory.
const std::string& TensilRtReferences() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/tensilrt_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

// Reads as double whatever the tests later compare in float. InitKaldiInputStream must run before
// Read, since it consumes the binary marker and reports which form follows.
kaldi::Matrix<double> TrRef(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(TensilRtReferences() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

// Together with kDim this is the input the keyword network is expected to report, {1, 5, 8}. The
// reference rows belong to windows of this length, so changing it calls for new references.
constexpr int32_t kWindow = 5;
constexpr int32_t kDim = 8;

// The scorer is built on the same window object that push() fills. A test therefore feeds frames
// through the window and then calls computeScores(), with nothing to pass between them.
struct Rig {
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> window;
  boost::shared_ptr<TensilRtFeatureScorer> scorer;

  void push(const kaldi::Matrix<double>& frames, int32_t row) {
    // The width comes from the matrix rather than kDim, and the values are narrowed to float
    // because that is what the window takes.
    kaldi::Vector<float> v(frames.NumCols());
    for (int32_t d = 0; d < frames.NumCols(); ++d) v(d) = static_cast<float>(frames(row, d));
    window->pushFrame(v);
  }
};

boost::shared_ptr<inference::NetworkConfig> KwsConfig() {
  auto config = boost::make_shared<inference::NetworkConfig>();
  config->outputComponents = {"scores", "frames"};
  // Matched by position with outputComponents, which gives the pairs {0, "scores"} and {1,
  // "frames"} that the first test expects.
  config->posteriorTypes = {0, 1};
  config->scoreOutputComponent = "scores";
  return config;
}

Rig MakeRig(const std::string& file, boost::shared_ptr<const inference::NetworkConfig> networkConfig,
            int32_t frames = kWindow, int32_t dim = kDim) {
  TensilRtScorerConfig config;
  config.frameCount = frames;
  config.featureDimensions = dim;
  Rig rig;
  // The window length and config.frameCount come from the same argument, so they cannot drift
  // apart. The defaults suit the reference networks; a test passes other sizes to provoke a shape
  // error.
  rig.window = boost::make_shared<SlidingFirstOrderFeatureWindow>(frames);
  rig.scorer = boost::make_shared<TensilRtFeatureScorer>(config, rig.window, std::move(networkConfig),
                                                          inference::loadNetwork(TensilRtReferences() + "/" + file),
                                                          primitives::FeatureTypeT());
  return rig;
}

// Row `step` of the reference holds one window's whole output, flattened: "frames" with 5 rows of
// 3 values takes 15 columns. A failed ASSERT leaves this helper but not the calling test, which
// goes on to its next check.
void ExpectShelf(const boost::shared_ptr<ScoreShelfAbc>& shelf, const kaldi::Matrix<double>& ref, int32_t step,
                 int rows, int cols) {
  ASSERT_TRUE(shelf);
  ASSERT_EQ(shelf->getRowSize(), cols);  // the values of one row
  ASSERT_EQ(shelf->getColumnSize(), rows);
  ASSERT_EQ(shelf->numScores(), ref.NumCols());
  for (int32_t i = 0; i < ref.NumCols(); ++i) EXPECT_NEAR(shelf->getScore(i), ref(step, i), 1e-5) << step << " " << i;
}

TEST(TensilRtScorerTest, EveryOutputComponentBesideTorchWindowByWindow) {
  Rig rig = MakeRig("kws.onnx", KwsConfig());
  const auto x = TrRef("trx");
  const auto scores = TrRef("kws_scores");
  const auto frames = TrRef("kws_frames");
  EXPECT_EQ(rig.scorer->posteriorComponents(),
            (TensilRtFeatureScorer::PosteriorComponents{{0, "scores"}, {1, "frames"}}));
  EXPECT_EQ(rig.scorer->numScores(), 4);
  // 5 rows of 3 values, while numScores() above answers for the score output alone.
  EXPECT_EQ(rig.scorer->numClasses("frames"), 15u);
  EXPECT_EQ(rig.scorer->inputShape(), (std::vector<int32_t>{1, kWindow, kDim}));
  // One frame short of a full window, so that the first push in the loop completes it and each
  // later push slides it by one.
  for (int32_t f = 0; f < kWindow - 1; ++f) rig.push(x, f);
  boost::shared_ptr<ScoreShelfAbc> first;
  // With 7 reference rows and a window of 5, the steps are 0, 1 and 2, and the last one pushes row
  // 6.
  for (int32_t step = 0; step + kWindow <= x.NumRows(); ++step) {
    rig.push(x, step + kWindow - 1);
    rig.scorer->computeScores();
    ExpectShelf(rig.scorer->getScoreShelf(), scores, step, 1, 4);
    ExpectShelf(rig.scorer->getScores("frames"), frames, step, kWindow, 3);
    // Held across the later steps to show that computing again does not write into a shelf already
    // handed out.
    if (step == 0) first = rig.scorer->getScores("scores");
  }
  // A shelf handed out earlier keeps its frame's scores.
  ExpectShelf(first, scores, 0, 1, 4);
  const FeatureRowView features = rig.scorer->getCurrentFeatures();
  // The size counts the 5 frames of the window, not its 40 values. The data begins with the oldest
  // frame, which after the last step is row 7 - 5 = 2.
  EXPECT_EQ(features.size, static_cast<size_t>(kWindow));
  EXPECT_EQ(features.data[0], static_cast<float>(x(x.NumRows() - kWindow, 0)));

  // An unknown component throws, whereas a known one without scores gives a null shelf, as the
  // checks after reset() show.
  EXPECT_THROW(rig.scorer->getScores("logits"), std::out_of_range);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { rig.scorer->getFeature("feats"); }), "No multiple input components implemented.");
  rig.scorer->reset();
  EXPECT_FALSE(rig.scorer->getScores("scores"));
  EXPECT_FALSE(rig.scorer->getScores("frames"));
  // Once refilled, the scorer gives the first window's scores again.
  rig.window->reset();
  for (int32_t f = 0; f < kWindow; ++f) rig.push(x, f);
  // The window was cleared by its own call. Resetting the scorer and refilling the window together
  // must bring back the first reference row.
  rig.scorer->computeScores();
  ExpectShelf(rig.scorer->getScoreShelf(), scores, 0, 1, 4);
}

TEST(TensilRtScorerTest, UnlistedOutputsComeFromTheNetworkAsDecodingScores) {
  auto config = boost::make_shared<inference::NetworkConfig>();
  // The output list and the types stay empty, so both names come from the network and each gets
  // type 0. The score output is still named, which is how numScores() can answer 4 below.
  config->scoreOutputComponent = "scores";
  Rig rig = MakeRig("kws.onnx", config);
  EXPECT_EQ(rig.scorer->posteriorComponents(),
            (TensilRtFeatureScorer::PosteriorComponents{{0, "frames"}, {0, "scores"}}));
  EXPECT_EQ(rig.scorer->inputComponents(), (std::set<std::string>{"feats"}));
  // Two outputs: the base forms refuse, the scorer answers for its score output.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { rig.scorer->MultiComponentScorerAbc::getScoreShelf(); }),
            "The scorer has multiple output components. Need to use getScores(componentName)");
  // The qualified call goes past the scorer's own override to the base form, which cannot choose
  // between two outputs.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { rig.scorer->MultiComponentScorerAbc::numScores(); }),
            "The scorer has multiple output components. Need to use numClasses(componentName)");
  EXPECT_EQ(rig.scorer->numScores(), 4);
}

TEST(TensilRtScorerTest, OpenInputDimensionTakesTheWindow) {
  auto config = boost::make_shared<inference::NetworkConfig>();
  config->scoreOutputComponent = "y";
  Rig rig = MakeRig("dyn.onnx", config);
  // This network's input has two dimensions and no leading 1, unlike the keyword network's {1, 5,
  // 8}.
  EXPECT_EQ(rig.scorer->inputShape(), (std::vector<int32_t>{kWindow, kDim}));
  // [-1, 3] counts its absolute product.
  EXPECT_EQ(rig.scorer->numScores(), 3);
  // The base forms with one output component answer for it.
  EXPECT_EQ(rig.scorer->MultiComponentScorerAbc::numScores(), 3);
  // Compares the pointers, not the values: both calls must lead to the same shelf.
  EXPECT_EQ(rig.scorer->MultiComponentScorerAbc::getScoreShelf(), rig.scorer->getScores("y"));
  // A window of 1 frame with 4 features holds 4 values, fewer than the known dimension of 8, so no
  // whole size is left for the open one. The 5 x 8 = 40 values above left 40 / 8 = 5.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { MakeRig("dyn.onnx", config, 1, 4); }),
                       "Could not deduce dynamic TensilRt shape value because feature window size 4 is smaller "
                       "than known input size 8 at scorer/tensilrt_feature_scorer"));
}

TEST(TensilRtScorerTest, WindowOfAnotherWidthFailsAndKeepsTheShelves) {
  Rig rig = MakeRig("kws.onnx", KwsConfig());
  const auto x = TrRef("trx");
  for (int32_t f = 0; f < kWindow; ++f) rig.push(x, f);
  rig.scorer->computeScores();
  // Kept so that the check at the end can tell the very same shelf from a new one with equal
  // values.
  const auto shelf = rig.scorer->getScoreShelf();
  rig.window->reset();
  // Seven values where the scorer was set up for eight. The window is emptied first and then
  // filled completely, so the width is what fails and not a missing frame.
  kaldi::Vector<float> narrow(kDim - 1);
  for (int32_t f = 0; f < kWindow; ++f) rig.window->pushFrame(narrow);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { rig.scorer->computeScores(); }),
                       "assertion \"dstMatrix.NumCols() == srcMatrix.numCols()\" failed at "));
  // The width check must come before any shelf is replaced; a failed step leaves the last good
  // scores readable.
  EXPECT_EQ(rig.scorer->getScoreShelf(), shelf);
}

TEST(TensilRtScorerTest, CrnnRowsStartAtTheAdvancedDecoderBesideTorch) {
  auto config = boost::make_shared<inference::NetworkConfig>();
  config->inputMapping = {{"feats", {}}};
  config->outputComponents = {"post"};
  config->posteriorTypes = {0};
  config->scoreOutputComponent = "post";
  // Pairs a state input with the output that feeds it on the next step, so the result depends on
  // the steps before as well as on the window.
  config->lstmComponents = {{"h_in", "h_out"}};
  TensilRtScorerConfig scorerConfig;
  scorerConfig.frameCount = kWindow;
  scorerConfig.featureDimensions = kDim;
  auto window = boost::make_shared<SlidingFirstOrderFeatureWindow>(kWindow);
  auto scorer = boost::make_shared<TensilRtCrnnFeatureScorer>(
      scorerConfig, window, config, inference::loadNetwork(TensilRtReferences() + "/crnn.onnx"),
      primitives::FeatureTypeT());
  // The rig takes the recurrent scorer through its base pointer. The separate `scorer` variable
  // stays because currentDecoder() is asked of the derived type.
  Rig rig{window, scorer};
  const auto x = TrRef("trx");
  const auto want = TrRef("crnn_post");
  for (int pass = 0; pass < 2; ++pass) {
    // Three decoders, 3 x 5 rows: after the advance, rows 1, 2, 0 of the
    // network output, then 2, 0, 1, then 0, 1, 2; each fed-back state has
    // the current decoder's row cleared. A reset starts it all again.
    for (int32_t f = 0; f < kWindow - 1; ++f) rig.push(x, f);
    for (int32_t step = 0; step + kWindow <= x.NumRows(); ++step) {
      rig.push(x, step + kWindow - 1);
      scorer->computeScores();
      // The advance has already happened when computeScores() returns: steps 0, 1 and 2 leave
      // decoders 1, 2 and 0.
      EXPECT_EQ(scorer->currentDecoder("post"), static_cast<uint32_t>((step + 1) % 3));
      ExpectShelf(scorer->getScoreShelf(), want, step, 3, 5);
    }
    // Both resets are needed for the second pass to match: the scorer's returns the decoder and
    // the fed-back state to their start, and the window's drops the old frames.
    scorer->reset();
    window->reset();
  }
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
