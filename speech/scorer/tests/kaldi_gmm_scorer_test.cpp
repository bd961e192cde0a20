// The toolkit mixture scorer: lazy per-frame scores beside numpy's
// log-sum-exp, the cache, the session end and the flush events.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "ravix/processing/session_end_payload.h"
#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

// InitKaldiInputStream consumes the header and sets the flag, so the true given here is
// overwritten. Its check is an EXPECT, which records a failure but still goes on to the Read.
boost::shared_ptr<KaldiAcousticModel> KaldiModel() {
  auto model = boost::make_shared<KaldiAcousticModel>();
  std::ifstream in(RefFile("kaldi.txt"));
  bool binary = true;
  EXPECT_TRUE(kaldi::InitKaldiInputStream(in, &binary));
  model->Read(in, binary);
  return model;
}

// The tests hold the same shelf as the processor, so they can ask it for scores and read its count
// directly.
struct KaldiFixture : ::testing::Test {
  void SetUp() override {
    model = KaldiModel();
    shelf = boost::make_shared<ScoreShelf>(model, 0.5f);
    processor = boost::make_shared<KaldiDiagGmmFeatureScorerProcessor>(makeDefaultRecognitionContext(), shelf);
    sink = boost::make_shared<ScoreSink>();
    processor->addObserver(sink);
  }
  boost::shared_ptr<KaldiAcousticModel> model;
  boost::shared_ptr<ScoreShelf> shelf;
  boost::shared_ptr<KaldiDiagGmmFeatureScorerProcessor> processor;
  boost::shared_ptr<ScoreSink> sink;
  kaldi::Matrix<double> features = Ref("features");
};

TEST_F(KaldiFixture, ScoresEveryFrameAsNumpyLogSumExpTimesTheScale) {
  for (int32_t t = 0; t < features.NumRows(); ++t) processor->receive(Frame(t, features, t));
  ASSERT_EQ(sink->scores.size(), static_cast<size_t>(features.NumRows()));
  // The 0.5 repeats the scale given to the shelf in SetUp.
  ExpectScores(*sink, Ref("flat_scores"), 0.5, 1e-4);
  // The scored features are recorded on the payload.
  const auto& recorded = sink->frames[3]->scoredFeatures(0);
  ASSERT_EQ(recorded.size(), 40u);
  EXPECT_FLOAT_EQ(recorded[7], static_cast<float>(features(3, 7)));
  EXPECT_EQ(sink->frames[3]->scores(primitives::FeatureTypeT(), DECODING_SCORES, "")->getUpsamplingMode(), 1);
}

// With N pdfs the count runs N after frame 0, still N after repeated reads, 2N after frame 1, 2N +
// 1 for the single read after the session end, and 3N + 1 after frame 2.
TEST_F(KaldiFixture, APdfIsComputedOncePerFrameAndAgainAfterTheSessionEnd) {
  processor->receive(Frame(0, features, 0));  // the sink asks every pdf once
  const uint64_t perFrame = shelf->computedCount();
  EXPECT_EQ(perFrame, static_cast<uint64_t>(model->NumPdfs()));
  const float first = shelf->getScore(3);
  EXPECT_EQ(shelf->getScore(3), first);
  EXPECT_EQ(shelf->computedCount(), perFrame);
  processor->receive(Frame(1, features, 1));
  EXPECT_EQ(shelf->computedCount(), 2 * perFrame);
  // The session end drops the cached scores but not the features, so the next read computes pdf 3
  // again from frame 1.
  processor->receiveSessionEnd();
  EXPECT_NE(shelf->getScore(3), first);  // frame 1's score, recomputed
  EXPECT_EQ(shelf->computedCount(), 2 * perFrame + 1);
  processor->receive(Frame(2, features, 2));
  EXPECT_EQ(shelf->computedCount(), 3 * perFrame + 1);
}

TEST_F(KaldiFixture, NonFiniteLikelihoodIsPassedOnWithOneErrorLine) {
  kaldi::Matrix<double> huge(1, 40);
  // 1e30 still fits a float, but its square, 1e60, exceeds the float range of about 3.4e38, so the
  // quadratic term overflows.
  huge.Set(1e30);
  ::testing::internal::CaptureStderr();
  processor->receive(Frame(0, huge, 0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(sink->scores.size(), 1u);
  // Either value may come out, since an overflow gives infinity and infinity minus infinity gives
  // NaN.
  EXPECT_TRUE(std::isinf(sink->scores[0][0]) || std::isnan(sink->scores[0][0]));
  EXPECT_TRUE(Contains(err, "Invalid answer (overflow or invalid variances/features?)")) << err;
}

TEST_F(KaldiFixture, TwoChannelsFailBeforeAnyShelfIsAttached) {
  auto frame = Frame(0, features, 0, 2);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { processor->receive(frame); }),
                       "assertion \"payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS\" failed"));
  // Shows that the check runs before the shelf is added, so a refused payload is left without
  // scores.
  EXPECT_FALSE(frame->hasScores(primitives::FeatureTypeT(), DECODING_SCORES));
}

TEST_F(KaldiFixture, EventsPassOnSessionEndsUnchangedAndFramesAfterTheFlush) {
  auto end = boost::make_shared<SessionEndPayload>(true);
  processor->receiveEvent(boost::any(end));
  auto flush = Frame(5, features, 0);
  processor->receiveEvent(boost::any(flush));
  processor->receiveEvent(boost::any(std::string("other")));
  ASSERT_EQ(sink->events.size(), 3u);
  // any_cast throws if the stored type differs, and comparing the pointers shows that the object
  // itself was passed on, not a copy.
  EXPECT_EQ(boost::any_cast<boost::shared_ptr<SessionEndPayload>>(sink->events[0]), end);
  EXPECT_EQ(boost::any_cast<FramePtr>(sink->events[1]), flush);
  EXPECT_EQ(boost::any_cast<std::string>(sink->events[2]), "other");
}

TEST(KaldiAcousticModelTest, ComponentPosteriorsAndCopies) {
  const auto model = KaldiModel();
  const kaldi::Matrix<double> features = Ref("features");
  const kaldi::Matrix<double> ll = Ref("gaussian_loglikes");
  const kaldi::Matrix<double> scores = Ref("flat_scores");
  kaldi::Vector<float> x(40);
  for (int32_t d = 0; d < 40; ++d) x(d) = static_cast<float>(features(2, d));
  kaldi::Vector<float> post;
  // pdf 3 owns Gaussians 6..10 of the flat numbering.
  model->componentPosteriors(x, post, 3);
  ASSERT_EQ(post.Dim(), 5);
  // A component's share of its pdf is a difference of logs: for i = 0 it is exp of Gaussian 6's
  // value minus the score of pdf 3.
  for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(post(i), std::exp(ll(2, 6 + i) - scores(2, 3)), 1e-5);
  EXPECT_EQ(model->numComponents(3), 5);
  EXPECT_EQ(model->getMeansInvVars(3).NumRows(), 5);
  // Three values against the model's dimension of 40, which the message must name in that order.
  kaldi::Vector<float> shortX(3);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { model->componentPosteriors(shortX, post, 3); }),
                       "dimension mismatch 3 vs. 40"));
}

TEST(FeatureScorerProcessorTest, AnEmptyContextIsRefused) {
  const auto model = KaldiModel();
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // The constructor itself must throw; no frame is ever sent.
                         KaldiDiagGmmFeatureScorerProcessor(nullptr, boost::make_shared<ScoreShelf>(model, 1.0f));
                       }),
                       "assertion \"context\" failed"));
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
