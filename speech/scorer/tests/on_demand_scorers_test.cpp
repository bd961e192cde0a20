// The on-demand batch scorers driven by the window scorer processor, beside
// numpy: float, fixed point and hierarchical; the batch cache and resets.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/scorer/on_demand_gmm_scorers.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

constexpr float kScale = 0.25f;

// The scorer must have been built on the same window that is passed here: the processor pushes
// frames into the window, and the scorer reads them from it.
struct Pipeline {
  Pipeline(boost::shared_ptr<SlidingFeatureWindowAbc> window, boost::shared_ptr<ScorerAbc> scorer)
      : processor(boost::make_shared<SlidingFeatureWindowScorerProcessor>(makeDefaultRecognitionContext(), window,
                                                                           scorer)),
        sink(boost::make_shared<ScoreSink>()) {
    processor->addObserver(sink);
  }
  void push(const kaldi::Matrix<double>& features, int32_t first, int32_t count) {
    // The row number doubles as the frame index, which lets the tests check the order of the
    // published frames.
    for (int32_t t = first; t < first + count; ++t) processor->receive(Frame(t, features, t));
  }
  boost::shared_ptr<SlidingFeatureWindowScorerProcessor> processor;
  boost::shared_ptr<ScoreSink> sink;
};

// Hands the window out through windowOut, as a caller needs it for the Pipeline or for pushing
// frames itself; null skips this.
boost::shared_ptr<OnDemandDiagGmmFeatureBatchScorer> FloatScorer(int n, bool maxApprox = false,
    boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow>* windowOut = nullptr) {
  auto window = boost::make_shared<SlidingFirstAndSecondDiagOrderFeatureWindow>(n);
  if (windowOut) *windowOut = window;
  return boost::make_shared<OnDemandDiagGmmFeatureBatchScorer>(readFlatAcousticModel(RefFile("flat.gmm")), window,
                                                               kScale, maxApprox);
}

TEST(OnDemandFloatScorerTest, ScoresEveryFrameAsNumpyThroughTheWindow) {
  const kaldi::Matrix<double> features = Ref("features");
  for (int n : {1, 4}) {
    for (bool maxApprox : {false, true}) {
      boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
      auto scorer = FloatScorer(n, maxApprox, &window);
      Pipeline pipeline(window, scorer);
      pipeline.push(features, 0, features.NumRows());
      // A frame is published once the window holds n frames from it on, so the last n - 1 wait for
      // the session end. With n = 4 three are still held here.
      EXPECT_EQ(pipeline.sink->frames.size(), static_cast<size_t>(features.NumRows() - n + 1));
      pipeline.processor->receiveSessionEnd();
      ASSERT_EQ(pipeline.sink->frames.size(), static_cast<size_t>(features.NumRows()));
      EXPECT_EQ(pipeline.processor->heldFrames(), 0u);
      for (int32_t t = 0; t < features.NumRows(); ++t) EXPECT_EQ(pipeline.sink->frames[t]->frameIndex(), t);
      ExpectScores(*pipeline.sink, Ref(maxApprox ? "flat_best" : "flat_scores"), kScale, 1e-4);
      // Each payload records the features of its own frame.
      EXPECT_FLOAT_EQ(pipeline.sink->frames[5]->scoredFeatures(0)[2], static_cast<float>(features(5, 2)));
    }
  }
}

// The window of 3 starts with frames 0 to 2, with frame 0 as the current one; a later position
// reads a look-ahead frame.
TEST(OnDemandFloatScorerTest, APdfIsComputedOncePerBatch) {
  const kaldi::Matrix<double> features = Ref("features");
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
  auto scorer = FloatScorer(3, false, &window);
  kaldi::Vector<float> x(40);
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t d = 0; d < 40; ++d) x(d) = static_cast<float>(features(t, d));
    window->pushFrame(x);
  }
  scorer->computeScores();
  const float first = scorer->getScoreShelf()->getScore(7);
  EXPECT_EQ(scorer->getScoreShelf()->getScore(7), first);
  EXPECT_EQ(scorer->batchesComputed(), 1u);
  // The look-ahead positions were filled by the same product.
  const float ahead = scorer->getScoreShelfAt(2)->getScore(7);
  EXPECT_EQ(scorer->batchesComputed(), 1u);
  EXPECT_NEAR(ahead, kScale * Ref("flat_scores")(2, 7), 1e-4);
  for (int32_t d = 0; d < 40; ++d) x(d) = static_cast<float>(features(3, d));
  // The fourth frame pushes frame 0 out, so the current position now means frame 1, whose score of
  // pdf 7 came with the first batch.
  window->pushFrame(x);
  scorer->computeScores();
  EXPECT_NEAR(scorer->getScoreShelf()->getScore(7), kScale * Ref("flat_scores")(1, 7), 1e-4);
  EXPECT_EQ(scorer->batchesComputed(), 1u);  // from the rotated row
  // After a reset the first frame recomputes.
  scorer->reset();
  // The window is emptied as well, so that the same three frames fill it again and the score must
  // equal the first one exactly.
  window->reset();
  for (int32_t t = 0; t < 3; ++t) {
    for (int32_t d = 0; d < 40; ++d) x(d) = static_cast<float>(features(t, d));
    window->pushFrame(x);
  }
  scorer->computeScores();
  EXPECT_EQ(scorer->getScoreShelf()->getScore(7), first);
  EXPECT_EQ(scorer->batchesComputed(), 2u);
}

// The settings cover both ways of loading the model, mapped or not, four window sizes and both
// ways of joining the Gaussians of a pdf; the expected scores do not depend on the first two.
TEST(OnDemandFixedPointScorerTest, ScoresEqualTheFixedPointArithmeticAndStayWithinTheBound) {
  const kaldi::Matrix<double> features = Ref("features");
  const auto quantizer = boost::make_shared<FixedPointQuantizer>(16.0f);
  for (bool mapped : {false, true}) {
    for (int n : {1, 3, 4, 6}) {
      for (bool maxApprox : {false, true}) {
        auto window = boost::make_shared<QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow>(n, quantizer);
        auto scorer = boost::make_shared<FixedPointOnDemandDiagGmmFeatureBatchScorerInternal>(
            loadQuantizedAcousticModel(RefFile("flat.gmm"), quantizer, mapped), window, kScale, maxApprox);
        Pipeline pipeline(window, scorer);
        pipeline.push(features, 0, features.NumRows());
        pipeline.processor->receiveSessionEnd();
        ASSERT_EQ(pipeline.sink->frames.size(), static_cast<size_t>(features.NumRows()));
        // The int16 results are exact; only the float log-sum-exp rounds.
        ExpectScores(*pipeline.sink, Ref(maxApprox ? "fixed_best" : "fixed_scores"), kScale, 1e-5);
        // The bound belongs to the log-sum-exp scores, so the best-Gaussian runs stop here.
        if (maxApprox) continue;
        const kaldi::Matrix<double> flat = Ref("flat_scores");
        const kaldi::Matrix<double> bound = Ref("fixed_bound");
        for (int32_t t = 0; t < features.NumRows(); ++t) {
          for (int32_t p = 0; p < flat.NumCols(); ++p) {
            // Dividing by the scale brings the score back to the units of the references; the 1e-4
            // leaves room for float rounding beside the quantisation bound.
            EXPECT_LE(std::fabs(pipeline.sink->scores[t][p] / kScale - flat(t, p)), bound(t, p) + 1e-4);
          }
        }
      }
    }
  }
}

// windowOut must not be null here: unlike in FloatScorer, it is written without a check.
boost::shared_ptr<HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal> HierarchicalScorer(
    int n, int shortlist, boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow>* windowOut,
    bool maxApprox = false) {
  *windowOut = boost::make_shared<SlidingFirstAndSecondDiagOrderFeatureWindow>(n);
  return boost::make_shared<HierarchicalOnDemandDiagGmmFeatureBatchScorerInternal>(
      mapHierarchicalModel(RefFile("hier.gmm")), *windowOut, shortlist, kScale, maxApprox);
}

TEST(HierarchicalScorerTest, EveryClusterSelectedEqualsTheFlatScores) {
  const kaldi::Matrix<double> features = Ref("features");
  for (int n : {1, 4}) {
    for (bool maxApprox : {false, true}) {
      boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
      // A shortlist of 4 takes in all the clusters of the reference model, so no pdf needs its
      // backoff score.
      auto scorer = HierarchicalScorer(n, 4, &window, maxApprox);
      Pipeline pipeline(window, scorer);
      pipeline.push(features, 0, features.NumRows());
      pipeline.processor->receiveSessionEnd();
      ASSERT_EQ(pipeline.sink->frames.size(), static_cast<size_t>(features.NumRows()));
      ExpectScores(*pipeline.sink, Ref(maxApprox ? "flat_best" : "flat_scores"), kScale, 1e-4);
    }
  }
}

TEST(HierarchicalScorerTest, ShortlistOfOneScoresTheTopClusterAndBacksOff) {
  const kaldi::Matrix<double> features = Ref("features");
  const kaldi::Matrix<double> hasTop = Ref("hier_pdf_has_top");
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
  // With a window of one frame nothing is held back, so the frames are complete without a session
  // end.
  auto scorer = HierarchicalScorer(1, 1, &window);
  EXPECT_EQ(scorer->selectedPerFrame(), 1);
  Pipeline pipeline(window, scorer);
  pipeline.push(features, 0, features.NumRows());
  ASSERT_EQ(pipeline.sink->frames.size(), static_cast<size_t>(features.NumRows()));
  ExpectScores(*pipeline.sink, Ref("hier_shortlist1"), kScale, 1e-4);
  // Some pdfs of some frames took their backoff score.
  const kaldi::Matrix<double> backoff = Ref("hier_backoff");
  int backoffs = 0;
  for (int32_t t = 0; t < features.NumRows(); ++t) {
    for (int32_t p = 0; p < hasTop.NumCols(); ++p) {
      // A nonzero entry marks a pdf that is scored from the selected cluster; the rest must show
      // the backoff value.
      if (hasTop(t, p) != 0) continue;
      ++backoffs;
      EXPECT_NEAR(pipeline.sink->scores[t][p], kScale * backoff(t, p), 1e-4 * std::fabs(kScale * backoff(t, p)));
    }
  }
  // Without this the loop could pass with no backoff having been checked.
  EXPECT_GT(backoffs, 0);
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> other;
  EXPECT_EQ(HierarchicalScorer(2, 10, &other)->selectedPerFrame(), 4);  // never more than the clusters
}

TEST(HierarchicalScorerTest, AResetClearsTheClusterSelection) {
  // Two sessions of one-frame batches whose top clusters differ: at frame 2
  // of the second session, the first session's top cluster (tagged 2 then)
  // must not count as selected.
  const kaldi::Matrix<double> features = Ref("features");
  const kaldi::Matrix<double> top = Ref("hier_top_cluster");
  int32_t a = -1;
  int32_t b = -1;
  // Finds two rows with different top clusters: a becomes the first row, b the first later one
  // whose cluster differs from a's. If none does, b stays -1 and the test stops.
  for (int32_t t = 0; t < features.NumRows(); ++t) {
    const int32_t c = static_cast<int32_t>(top(0, t));
    if (a < 0) a = t;
    if (b < 0 && c != static_cast<int32_t>(top(0, a))) b = t;
  }
  ASSERT_GE(b, 0) << "the references have a single top cluster";
  const int32_t clusterA = static_cast<int32_t>(top(0, a));
  const int32_t clusterB = static_cast<int32_t>(top(0, b));
  boost::shared_ptr<SlidingFirstAndSecondDiagOrderFeatureWindow> window;
  auto scorer = HierarchicalScorer(1, 1, &window);
  Pipeline pipeline(window, scorer);
  // The frame index runs on from 0 to 3 across both sessions, while the last argument picks the
  // row, so each session repeats one frame.
  pipeline.processor->receive(Frame(0, features, a));
  pipeline.processor->receive(Frame(1, features, a));
  EXPECT_TRUE(scorer->clusterSelected(clusterA));
  // The session end is what resets the scorer here; the test never calls reset itself.
  pipeline.processor->receiveSessionEnd();
  pipeline.processor->receive(Frame(2, features, b));
  pipeline.processor->receive(Frame(3, features, b));
  EXPECT_TRUE(scorer->clusterSelected(clusterB));
  EXPECT_FALSE(scorer->clusterSelected(clusterA));
  const kaldi::Matrix<double> want = Ref("hier_shortlist1");
  ASSERT_EQ(pipeline.sink->scores.size(), 4u);
  for (int32_t p = 0; p < want.NumCols(); ++p) {
    // A stale selection would let cluster A's Gaussians into the score and shift these values, so
    // the last frame is compared with the reference of row b.
    EXPECT_LE(RelativeError(pipeline.sink->scores[3][p], kScale * want(b, p)), 1e-4) << p;
  }
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
