// Endpoint features: the calculators' weighted pauses (cost shares,
// pseudo-final, legacy sums), the collector's current frame, its reports
// by subunit and their errors, and the 1-best stability count.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <boost/optional/optional_io.hpp>
#include <functional>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/endpoint_features.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// These tests feed hand-built reports to the endpoint calculators and to the collector, and
// compare the answers with numbers worked out by hand. The calculators turn one frame's reports,
// one for each subunit, into a single set of weighted pauses. The collector is fed through visit,
// holds the reports of its current frame, and waits for the decoder before it hands them out, so a
// fake decoder delivers the late events. The last two tests send 1-best word sequences through the
// same events and ask how many frames ago a sequence was last chosen.
boost::shared_ptr<const SubunitEndPointFeatures> Report(float totalCost, float oneBestCost, float pause, float final,
                                                        float bestNs = 0, float context = 0, int32_t nonSpeech = 0,
                                                        float offset = 0) {
  auto r = boost::make_shared<SubunitEndPointFeatures>();
  r->totalCost = totalCost;
  r->oneBestCost = oneBestCost;
  r->expectedPauseDuration = pause;
  r->expectedFinalPauseDuration = final;
  r->expectedFinalPauseWithBestNSfinal = bestNs;
  r->expectedFinalPauseWithContext = context;
  r->bestTokNonSpeechCount = nonSpeech;
  r->logTotalCostOffset = offset;
  return r;
}

// The two costs disagree on purpose: the first report has the lower totalCost, which sets the
// weights, and the second has the lower oneBestCost, which selectBest goes by. With the lowest
// total cost at 0, a report weighs exp(-totalCost), so log 3 gives 1/3. The expected pause is then
// (10 + 10) * 0.75 = 15.
TEST(EndPointFeaturesCalculator, CostSharesWeighThePauses) {
  // Weights 1 and 1/3, Z = 4/3.
  const SubunitReports reports = {Report(0, 2, 10, 20, 0, 40), Report(std::log(3.0f), 1, 30, 60, 0, 80)};
  const EndpointFeatures f = UttdetEndPointFeaturesCalculator().calculate(reports);
  EXPECT_NEAR(f.expectedPauseDuration, (10 + 30 / 3.0) * 0.75, 1e-4);
  EXPECT_NEAR(f.expectedFinalPauseDuration, (20 + 60 / 3.0) * 0.75, 1e-4);
  // A default calculator has no pseudo-final threshold, so the reports' bestNs of 0 is ignored and
  // this field equals the plain final pause.
  EXPECT_NEAR(f.expectedFinalPauseWithBestNSfinal, f.expectedFinalPauseDuration, 1e-6);
  EXPECT_NEAR(f.expectedFinalPauseWithContext, (40 + 80 / 3.0) * 0.75, 1e-4);
  // The lowest 1-best cost is the best report.
  EXPECT_EQ(UttdetEndPointFeaturesCalculator().selectBest(reports).expectedPauseDuration, 30);
  // A NaN cost leaves the weights below one.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] {
                         UttdetEndPointFeaturesCalculator().calculate({Report(NAN, 0, 1, 1)});
                       }),
                       "assertion \"normalizingProb >= 1\" failed"));
}

// The threshold is inclusive: a count of 5 against 5.0 swaps the final pause of 20 for 5, while a
// count of 4 keeps 20. Without a configured threshold even a count of 9 changes nothing.
TEST(EndPointFeaturesCalculator, PseudoFinalReplacesTheBestSubunitsFinalPauseFromItsThreshold) {
  struct Case {
    int32_t nonSpeech;
    bool configured;
    float want;
  };
  // One report: Z = 1; final 20, with best non-speech final 5.
  const Case cases[] = {{5, true, 5}, {4, true, 20}, {9, false, 20}};
  for (const Case& c : cases) {
    const auto calculator = makeEndPointFeaturesCalculator(c.configured ? boost::optional<float>(5.0f) : boost::none);
    const EndpointFeatures f = calculator->calculate({Report(0, 0, 10, 20, 5, 0, c.nonSpeech)});
    EXPECT_EQ(f.expectedFinalPauseWithBestNSfinal, c.want) << c.nonSpeech;
    // The swap shows only in the BestNSfinal field; the plain final pause stays at 20 in each
    // case.
    EXPECT_EQ(f.expectedFinalPauseDuration, 20);
  }
  // Only the 1-best subunit's pause is replaced.
  const auto calculator = makeEndPointFeaturesCalculator(5.0f);
  // Equal total costs give both reports weight 1, so Z = 2. The second has the lower oneBestCost,
  // so its 40 becomes 7. The first also passes the threshold with 9 but keeps its 20, which gives
  // 13.5.
  const EndpointFeatures f =
      calculator->calculate({Report(0, 1, 0, 20, 5, 0, 9), Report(0, 0, 0, 40, 7, 0, 9)});
  EXPECT_NEAR(f.expectedFinalPauseWithBestNSfinal, (20 + 7) / 2.0, 1e-5);
}

// Both costs tie here, so only logTotalCostOffset tells the reports apart. The one at log 2 is
// best and weighs 1, the one at 0 weighs 1/2. The sum 30 + 5 = 35 is not divided by the total
// weight of 1.5.
TEST(EndPointFeaturesCalculator, LegacySumsAreNotNormalised) {
  const SubunitReports reports = {Report(0, 0, 10, 20, 0, 0, 0, 0), Report(0, 0, 30, 60, 0, 0, 0, std::log(2.0f))};
  LegacyUttdetEndPointFeaturesCalculator legacy;
  EXPECT_EQ(legacy.selectBest(reports).expectedPauseDuration, 30);
  const EndpointFeatures f = legacy.calculate(reports);
  EXPECT_NEAR(f.expectedPauseDuration, 30 + 10 * 0.5, 1e-4);
  EXPECT_NEAR(f.expectedFinalPauseDuration, 60 + 20 * 0.5, 1e-4);
  EXPECT_EQ(f.expectedFinalPauseWithBestNSfinal, f.expectedFinalPauseDuration);
  EXPECT_EQ(f.expectedFinalPauseWithContext, 0);
}

// A decoder whose last frame's events arrive once it is asked to be idle.
class Decoder : public PassThrough<int> {
 public:
  Decoder() : PassThrough<int>("decoder", nullptr) {}
  std::function<void()> pending;
  int waits = 0;
  // Clearing pending makes the events arrive once only. If a later query sent them again, the
  // collector would throw for a duplicate subunit instead of the error the test expects.
  void waitUntilIdle() override {
    ++waits;
    if (pending) pending();
    pending = nullptr;
  }
};

TEST(EndpointFeaturesCollector, TheCurrentFramesReportsBySubunit) {
  auto decoder = boost::make_shared<Decoder>();
  // The collector does not keep the decoder alive, as the reset near the end of this test shows,
  // so the caller has to hold it for as long as features are queried.
  EndpointFeaturesCollector collector(3, decoder);
  collector.visit(EndpointFeaturesEvent(6, 0, Report(1, 0, 0, 0)));
  collector.visit(EndpointFeaturesEvent(7, 0, Report(0, 0, 0, 0)));
  collector.visit(EndpointFeaturesEvent(7, 1, Report(0, 0, 1, 0), true));
  // A late event for an earlier frame changes nothing.
  collector.visit(EndpointFeaturesEvent(6, 2, Report(0, 0, 0, 0), false));
  // The signal came with subunit 1 of frame 7. The false sent late for frame 6 must not overwrite
  // it.
  EXPECT_EQ(collector.getEndpointSignal(7), boost::optional<bool>(true));
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] {
                         collector.visit(EndpointFeaturesEvent(7, 1, Report(0, 0, 9, 0)));
                       }),
                       "More than one EndpointFeaturesEvent for subunit 1 frame 7"));
  // The first report stays; subunit 2 still sends later, at the wait.
  decoder->pending = [&] { collector.visit(EndpointFeaturesEvent(7, 2, Report(0, 0, 2, 0))); };
  // The query waits for the decoder first, and the pending event re-enters visit on this same
  // collector during that wait. A non-recursive lock held across the wait would therefore
  // deadlock.
  const SubunitReports reports = collector.getEndpointFeatures(7);
  // The earlier signal query did not wait; only the features query did.
  EXPECT_EQ(decoder->waits, 1);
  ASSERT_EQ(reports.size(), 3u);
  // Each pause equals its subunit number, so this checks the order as well. Slot 1 holding 1 and
  // not 9 shows that the rejected duplicate left the first report in place.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reports[i]->expectedPauseDuration, i) << i;
  // The signal follows the frame's last event.
  EXPECT_EQ(collector.getEndpointSignal(7), boost::none);
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { collector.getEndpointFeatures(6); }),
                       "Querying endpoint features from frame 6 but EndpointFeaturesCollector is currently on frame 7"));
  EXPECT_TRUE(Contains(ThrownText<std::logic_error>([&] { collector.getEndpointSignal(8); }),
                       "Querying endpoint signal from frame 8 but EndpointFeaturesCollector is currently on frame 7."));
  // A gap in the subunits; a new frame drops the reports held.
  collector.visit(EndpointFeaturesEvent(8, 0, Report(0, 0, 0, 0)));
  // Subunit 2 makes the list three long and leaves slot 1 empty, which the query reports as an
  // error.
  collector.visit(EndpointFeaturesEvent(8, 2, Report(0, 0, 0, 0)));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { collector.getEndpointFeatures(8); }),
                       "Missing EndpointFeaturesEvent for subunit 1 frame 8"));
  collector.visit(EndpointFeaturesEvent(9, 0, Report(0, 0, 0, 0)));
  collector.visit(EndpointFeaturesEvent(9, 1, Report(0, 0, 0, 0)));
  // Subunit 2 sent nothing for frame 9, yet the query succeeds with two reports: a missing tail
  // only shortens the list, unlike a gap.
  EXPECT_EQ(collector.getEndpointFeatures(9).size(), 2u);
  // Without the decoder the queries cannot wait for it.
  decoder.reset();
  EXPECT_FALSE(collector.clearDecoderBacklog());
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { collector.getEndpointFeatures(9); }),
                       "Failed to acquire decoder in EndpointFeaturesCollector when requesting features for frame 9"));
}

boost::shared_ptr<const OneBestInfo> OneBest(std::vector<int32_t> words, float cost = 0, bool flag = false) {
  auto info = boost::make_shared<OneBestInfo>();
  info->words = std::move(words);
  info->cost = cost;
  info->flag = flag;
  return info;
}

TEST(EndpointFeaturesCollector, FramesSinceTheOneBestWasLastChosen) {
  auto decoder = boost::make_shared<Decoder>();
  EndpointFeaturesCollector collector(1, decoder);
  // The second sequence extends the first, so a comparison of prefixes would wrongly treat them as
  // the same choice.
  const std::vector<int32_t> a = {1, 2}, b = {1, 2, 3};
  const std::vector<std::vector<int32_t>> chosen = {a, a, b, b, b};
  for (size_t i = 0; i < chosen.size(); ++i)
    collector.visit(EndpointFeaturesEvent(10 + i, 0, Report(0, 0, 0, 0), boost::none, OneBest(chosen[i])));
  // Frame 10 chose the first sequence, last chosen at frame 11, and the newest frame is 14: 14 -
  // 11 = 3. Frame 12's sequence is still the choice at 14, hence 0 below.
  EXPECT_EQ(collector.getFramesSinceOneBestSeen(10), 3);
  EXPECT_EQ(collector.getFramesSinceOneBestSeen(12), 0);
  test_support::ScopedLogSink log;
  // A frame newer than those held has nothing to stand in for it, so the answer is 0 with a log
  // line.
  EXPECT_EQ(collector.getFramesSinceOneBestSeen(15), 0);
  EXPECT_TRUE(log.sink->has("EP feature collector failed to find EP features for frame 15"));
  EXPECT_EQ(collector.getFramesSinceOneBestSeen(3), 3);  // frame 10 stands in
  EXPECT_TRUE(log.sink->has("EP feature collector failed to find EP features for frame 3, found 10 instead"));
  // This frame is known but carries no 1-best, which also answers 0 but logs a different message.
  collector.visit(EndpointFeaturesEvent(16, 0, Report(0, 0, 0, 0)));
  EXPECT_EQ(collector.getFramesSinceOneBestSeen(16), 0);
  EXPECT_TRUE(log.sink->has("EP feature collector is missing one best stability features for frame 16"));
}

TEST(EndpointFeaturesCollector, AFramesOneBestAmongSubunits) {
  struct Case {
    const char* what;
    // One entry for each of the three subunits; the loop below reads indexes 0 to 2, so an absent
    // item must be written as nullptr.
    std::vector<boost::shared_ptr<const OneBestInfo>> items;
    std::vector<int32_t> want;
  };
  // A flag outranks cost: in the second case the unflagged cost 1 loses, and 2 beats 3 among the
  // flagged ones.
  const Case cases[] = {
      {"lowest cost", {OneBest({1}, 3), OneBest({2}, 1), OneBest({3}, 2)}, {2}},
      {"flagged first", {OneBest({1}, 3, true), OneBest({2}, 1), OneBest({3}, 2, true)}, {3}},
      {"first on ties", {OneBest({1}, 1), OneBest({2}, 1), nullptr}, {1}},
      {"absent items skipped", {nullptr, OneBest({4}, 9), nullptr}, {4}},
  };
  for (const Case& c : cases) {
    auto decoder = boost::make_shared<Decoder>();
    EndpointFeaturesCollector collector(3, decoder);
    // Frame 0 chose {7}; frame 1 is the case. A frame whose choice is the
    // sequence of frame 0 would answer 1.
    for (int32_t s = 0; s < 3; ++s)
      collector.visit(EndpointFeaturesEvent(0, s, nullptr, boost::none, s == 0 ? OneBest({7}) : nullptr));
    for (int32_t s = 0; s < 3; ++s) collector.visit(EndpointFeaturesEvent(1, s, nullptr, boost::none, c.items[s]));
    collector.visit(EndpointFeaturesEvent(2, 0, nullptr, boost::none, OneBest(c.want)));
    collector.visit(EndpointFeaturesEvent(2, 1, nullptr));
    collector.visit(EndpointFeaturesEvent(2, 2, nullptr));
    // Frame 2 chose the expected sequence: frame 1 counts 0 if it chose it too.
    EXPECT_EQ(collector.getFramesSinceOneBestSeen(1), 0) << c.what;
    // No later frame chose {7}, so the distance is the full 2 - 0. A smaller number would mean
    // that another frame was wrongly matched to it.
    EXPECT_EQ(collector.getFramesSinceOneBestSeen(0), 2) << c.what;
  }
}

}  // namespace
}  // namespace ravix
