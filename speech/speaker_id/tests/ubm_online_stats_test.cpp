/*
 * Compares i-vectors accumulated frame by frame with reference matrices loaded by name, for two
 * accumulator variants chosen by a flag. Small helpers build the reference UBM, create an
 * accumulator with a given schedule and feed it the frames with their posteriors. A vector enters
 * the history only when updateIfDue is called after accumulating, and the indices stored there
 * must not go backwards. The last test drives an accumulator through its processor, with fakes
 * supplying posteriors, speech decisions and an observer.
 */
#include "ravix/speaker_id/ubm_online_stats.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>

#include "../../adaptation/tests/ivector_refs.h"
#include "ravix/scorer/score_shelf.h"

namespace ravix {
namespace {

using ivector_refs::expectNear;
using ivector_refs::refMatrix;

// Gives the exception's text, or "no error" when the body returns, so a test that expected a
// failure shows plainly that none came.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The reference UBM: its means and inverse variances, T over its last 4.
boost::shared_ptr<UbmIVectorStats> elements() {
  const kaldi::Matrix<float> means = refMatrix("means"), invVars = refMatrix("inv_vars");
  // The reference table stores inverse variances while SetParams is handed variances, so each
  // entry is inverted first: 4 becomes 0.25.
  kaldi::Matrix<float> vars(means.NumRows(), means.NumCols());
  for (int g = 0; g < means.NumRows(); ++g)
    for (int d = 0; d < means.NumCols(); ++d) vars(g, d) = 1.0f / invVars(g, d);
  kaldi::Vector<float> weights(means.NumRows());
  // Equal weights that sum to 1 over the Gaussians.
  weights.Set(1.0f / means.NumRows());
  auto ubm = boost::make_shared<kaldi::DiagGmm>();
  ubm->SetParams(weights, means, vars);
  return boost::make_shared<UbmIVectorStats>(ubm, refMatrix("T"), DeltaOptions{0, 0});
}

// The object that createIVectorOnlineStatsAccumulator returns is dropped here; the returned shared
// pointer keeps the accumulator alive.
boost::shared_ptr<UbmOnlineStatsAccumulator> online(bool sufficient, UbmOnlineConfig config) {
  return createIVectorOnlineStatsAccumulator(sufficient, *elements(), config)->accumulator();
}

// Every frame has weight 1 and the indices run on from firstIndex, so the nine reference frames
// from 0 end at index 8.
void feed(UbmOnlineStatsAccumulator& acc, uint64_t firstIndex = 0) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("ubm_post");
  for (int t = 0; t < frames.NumRows(); ++t) acc.accumulateFrame(post.Row(t), frames.Row(t), 1.0f, firstIndex + t);
}

TEST(UbmOnlineStatsTest, BothAccumulatorsAgreeBesideNumpy) {
  kaldi::Vector<float> partial, sufficient, top2;
  // The first config value limits the Gaussians used per frame: 6 takes in every one, 2 just the
  // two largest posteriors. The second turns stored updates on or off.
  const auto all = online(false, {6, false, 0});
  const auto sums = online(true, {6, false, 0});
  const auto two = online(false, {2, false, 0});
  for (const auto& acc : {all, sums, two}) feed(*acc);
  all->computeIVector(partial, true);
  sums->computeIVector(sufficient, true);
  two->computeIVector(top2, true);
  const kaldi::Matrix<float> expectedAll = refMatrix("online_all"), expectedTop2 = refMatrix("online_top2");
  // Both variants are held to the same reference row, since they may differ in how they sum but
  // not in the result when no Gaussian is dropped.
  expectNear(partial, kaldi::Vector<float>(expectedAll.Row(0)), "partial, every Gaussian");
  expectNear(sufficient, kaldi::Vector<float>(expectedAll.Row(0)), "sufficient");
  expectNear(top2, kaldi::Vector<float>(expectedTop2.Row(0)), "partial, two largest posteriors");
  EXPECT_EQ(all->frameCount(), 9u);
  EXPECT_EQ(all->totalWeight(), 9.0f);
  EXPECT_EQ(all->currentFrameIndex(), 8u);
}

TEST(UbmOnlineStatsTest, NoFramesGiveTheZeroIVector) {
  for (bool sufficient : {false, true}) {
    kaldi::Vector<float> out;
    // No frame was fed, yet the output must still be sized to 4. Its norm stays 0 although a
    // normalised vector is asked for.
    online(sufficient, {6, true, 0})->computeIVector(out, true);
    ASSERT_EQ(out.Dim(), 4);
    EXPECT_EQ(out.Norm(2.0f), 0.0f) << sufficient;
  }
}

TEST(UbmOnlineStatsTest, IVectorsAreStoredOnTheirSchedule) {
  // The third config value is the spacing. With 3, index 0 is not stored and 3 and 6 are; 9 would
  // follow but the frames end at 8. With 0 each frame is stored.
  struct Case {
    const char* name;
    UbmOnlineConfig config;
    std::vector<uint64_t> indices;
  } cases[] = {
      {"every third frame", {6, true, 3}, {3, 6}},
      {"every frame", {6, true, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"updates off", {6, false, 0}, {}},
  };
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("ubm_post");
  for (const Case& c : cases) {
    for (bool sufficient : {false, true}) {
      const auto acc = online(sufficient, c.config);
      for (int t = 0; t < frames.NumRows(); ++t) {
        acc->accumulateFrame(post.Row(t), frames.Row(t), 1.0f, t);
        acc->updateIfDue();
      }
      EXPECT_EQ(acc->updateIndices(), c.indices) << c.name;
      const auto history = acc->history();
      ASSERT_EQ(history.size(), c.indices.size()) << c.name;
      // Only a schedule that stored at index 8 covers all nine frames, so only then can the newest
      // entry equal a vector computed now.
      if (!history.empty() && c.indices.back() == 8) {
        EXPECT_NEAR(history.back().second->Norm(2.0f), 1.0f, 1e-5) << "stored normalised";
        kaldi::Vector<float> now;
        acc->computeIVector(now, true);
        expectNear(*history.back().second, now, c.name);
      }
      // Clears the counts and the update indices, while history entries outlive it.
      acc->reset();
      EXPECT_EQ(acc->frameCount(), 0u);
      EXPECT_TRUE(acc->updateIndices().empty());
      EXPECT_EQ(acc->history().size(), c.indices.size()) << "reset keeps the history";
    }
  }
}

TEST(UbmOnlineStatsTest, HistoryKeepsTheNewestAndRefusesOlderIndices) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("ubm_post");
  const auto acc = online(true, {6, true, 0});
  // The nine reference frames are reused in a cycle under rising indices. Of 130 stored vectors
  // the newest 100 stay, so the oldest left is 130 - 100 = 30.
  for (uint64_t t = 0; t < 130; ++t) {
    acc->accumulateFrame(post.Row(t % 9), frames.Row(t % 9), 1.0f, t);
    acc->updateIfDue();
  }
  const auto history = acc->history();
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front().first, 30u);
  EXPECT_EQ(history.back().first, 129u);

  // The schedule's sum wraps past the largest index: the next push would
  // go back in time.
  const auto wrapping = online(false, {6, true, 5});
  const uint64_t late = UINT64_MAX - 1;
  wrapping->accumulateFrame(post.Row(0), frames.Row(0), 1.0f, late);
  wrapping->updateIfDue();
  // The entry at the late index survives the reset and still bounds what may be pushed, so index
  // 10 is refused as older.
  wrapping->reset();
  wrapping->accumulateFrame(post.Row(0), frames.Row(0), 1.0f, 10);
  EXPECT_EQ(errorOf([&] { wrapping->updateIfDue(); }),
            "Index is out of order, index in last buffer entry is " + std::to_string(late) +
                "; index being pushed is 10");
}

TEST(UbmOnlineStatsTest, RefusesTablesCoveringMoreThanTheUbm) {
  const auto e = elements();
  // A UBM of three Gaussians is paired with tables computed for the larger reference UBM, and the
  // constructor must refuse the pair.
  auto small = boost::make_shared<kaldi::DiagGmm>(3, 3);
  EXPECT_NE(errorOf([&] { UbmOnlinePartialStatsAccumulator(small, e->tables().ttInvCovT, e->tables().ttInvCov, {}); })
                .find("mNumGaussians"),
            std::string::npos);
}

class Posteriors : public ScoreShelfAbc {
 public:
  explicit Posteriors(std::vector<float> values) : values_(std::move(values)) {}
  int numScores() override { return static_cast<int>(values_.size()); }
  const float* data() override { return values_.data(); }
  std::vector<float> getScoresAtRow(int) override { return values_; }
  // An empty list is reported as null, which is how the tests present a frame without posteriors.
  const float* posteriorsData() override { return values_.empty() ? nullptr : values_.data(); }
  int getUpsamplingMode() override { return 1; }
  float computeScore(int index) override { return values_.at(static_cast<size_t>(index)); }

 private:
  std::vector<float> values_;
};

// Hands out queued decisions in order. Calling front on an empty vector is undefined, so a test
// must queue one for each classify call.
class Decisions : public FrameDecisionSource {
 public:
  std::vector<unsigned> next;
  unsigned classify(const boost::shared_ptr<FramePayload>&) override {
    const unsigned d = next.front();
    next.erase(next.begin());
    return d;
  }
};

// Counts the frames the processor publishes, to tell a published frame from a refused one.
class Collector : public ProcessorObserver<boost::shared_ptr<FramePayload>> {
 public:
  int received = 0;

 protected:
  void process(boost::shared_ptr<FramePayload>) override { ++received; }
};

TEST(UbmOnlineStatsTest, ProcessorAccumulatesSpeechFramesOnly) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("ubm_post");
  // With a spacing of 100 no update falls due within these few frames, so the test sees
  // accumulation alone.
  const auto stats = createIVectorOnlineStatsAccumulator(false, *elements(), {6, true, 100});
  auto decisions = boost::make_shared<Decisions>();
  decisions->next = {1, 0, 1};
  SpeakerIdOnlineStatsProcessor processor(stats, decisions, nullptr);
  auto collector = boost::make_shared<Collector>();
  processor.addObserver(collector);
  auto frame = [&](int t, bool withPosteriors) {
    auto payload = boost::make_shared<FramePayload>(t, 1);
    std::vector<float> values(post.Row(t).Data(), post.Row(t).Data() + post.NumCols());
    // The score shelf is still added, but empty, so its posteriors pointer is null.
    if (!withPosteriors) values.clear();
    payload->addScoreShelf(boost::make_shared<Posteriors>(values),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    payload->setChannelFeature(boost::make_shared<kaldi::Vector<float>>(frames.Row(t)),
                               primitives::FeatureTypeT(primitives::FeatureKind::SPEAKER_ID), 0);
    return payload;
  };
  // All three frames are published and counted as seen, but the decisions 1, 0, 1 let only two of
  // them into the accumulator.
  for (int t = 0; t < 3; ++t) processor.receive(frame(t, true));
  EXPECT_EQ(collector->received, 3);
  EXPECT_EQ(stats->framesSeen(), 3u);
  EXPECT_EQ(stats->speechFrames(), 2u);
  EXPECT_EQ(stats->lastFrameIndex(), 2u);
  EXPECT_EQ(stats->decisions(), (std::vector<float>{1, 0, 1}));
  EXPECT_EQ(stats->accumulator()->frameCount(), 2u);

  EXPECT_NE(errorOf([&] { processor.receive(frame(3, false)); }).find("dnnPosteriors"), std::string::npos);
  EXPECT_EQ(collector->received, 3) << "a refused frame is not published";
  // The payload has two channels where the frames above have one, and it is refused for that.
  EXPECT_NE(errorOf([&] { processor.receive(boost::make_shared<FramePayload>(4, 2)); }).find("getChannelCount"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
