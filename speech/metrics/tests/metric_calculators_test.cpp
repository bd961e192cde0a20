/*
 * Drives the smaller metric calculators with hand-built events and checks their results and log
 * messages. Events enter through visit and the accessors read the state they leave, so the order
 * of the visits within a test is part of what is tested. Where messages matter, a log sink is
 * created at the top of the test, as it has to exist before the calls that log.
 */
#include "ravix/metrics/metric_calculators.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t T = 1000 * kMs;

using LogSink = test_support::ScopedLogSink;

RavixRecognitionFrameModel frameModel() {
  return RavixRecognitionFrameModel(FrameExtractorConfig(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false),
                                    0, 1, 0);
}

template <typename E>
E at(E event, int64_t time) {
  event.setTimestampNs(time);
  return event;
}

RecognitionTokensMetricsEvent tokens(std::vector<int64_t> words, bool preview, int64_t time = T) {
  std::vector<RecognitionTokensMetricsEvent::Token> list;
  for (int64_t w : words) list.push_back({w});
  return at(RecognitionTokensMetricsEvent(0, list, preview), time);
}

TEST(PreviewResultsCalculatorTest, LatencyConsistencyAndDistance) {
  LogSink log;
  PreviewResultsMetricsCalculator calculator(0, frameModel(), true);
  calculator.visit(at(ResultBuildingMetricsEvent(0, 0, 0, 1), T));
  calculator.visit(at(RecognitionDeliveryMetricsEvent(0, 0, 0, 1, 10, true), T + 30 * kMs));
  calculator.visit(at(ResultBuildingMetricsEvent(0, 0, 0, 2), T));
  calculator.visit(at(RecognitionDeliveryMetricsEvent(0, 0, 0, 2, 10, true), T + 50 * kMs));
  calculator.visit(at(ResultBuildingMetricsEvent(0, 0, 0, 3), T));
  calculator.visit(at(ResultBuildingMetricsEvent(1, 0, 0, 4), T));  // finished results are not previews
  // Deliveries after 30 ms and 50 ms average to 40. Preview 3 was never delivered; it is logged
  // and left out of the average.
  EXPECT_EQ(*calculator.averagePreviewLatencyMsec(), 40);
  EXPECT_TRUE(log.sink->has("RecognitionDeliveryMetricsEvent not received for utterance 0, preview index 3"));

  calculator.visit(tokens({0, 0}, true, T));
  calculator.visit(tokens({5, 0, 7}, true, T + kMs));
  calculator.visit(tokens({5, 7, 9}, false, T + 2 * kMs));
  // Tokens with value 0 are dropped: the first preview becomes empty, so index 1 is the first with
  // content, and 5, 0, 7 shrinks to two tokens.
  EXPECT_EQ(calculator.firstNonEmpty(), 1);
  EXPECT_EQ(calculator.sequences()[1].size(), 2u);
  EXPECT_TRUE(calculator.consistent());
  // One finished result per utterance is expected; a second one makes the calculator report
  // inconsistency and log it.
  calculator.visit(tokens({5}, false, T + 3 * kMs));
  EXPECT_FALSE(calculator.consistent());
  EXPECT_TRUE(log.sink->has("More than one RecognitionTokensMetricsEvent sent for the finished result for utterance 0"));

  PreviewResultsMetricsCalculator ordered(0, frameModel(), true);
  ordered.visit(tokens({1}, true, T));
  ordered.visit(tokens({2}, true, T - kMs));
  EXPECT_FALSE(ordered.consistent());

  using Tokens = PreviewResultsMetricsCalculator::Tokens;
  // Two edits: drop 2 and append 4. Against an empty sequence the distance is the other's length.
  EXPECT_EQ(PreviewResultsMetricsCalculator::editDistance(Tokens{{1}, {2}, {3}}, Tokens{{1}, {3}, {4}}), 2u);
  EXPECT_EQ(PreviewResultsMetricsCalculator::editDistance(Tokens{}, Tokens{{1}, {3}}), 2u);

  IncrementalDeliveryAdjustmentMetricsCalculator spoken(frameModel());
  spoken.visit(at(AudioArrivalMetricsEvent(160, 0, 16), T));  // sample 0 spoken at T - 10 ms
  // Frame 2: sample (25000 + 2 * 10000) * 16 / 1000 = 720, spoken at T - 10 ms + 45 ms.
  EXPECT_EQ(calculator.frameLatencyUsec(1.6, spoken, T + 100 * kMs), 65000);
}

TEST(AfeMetadataHistoryTest, RingKeepsTheLatestFrames) {
  LogSink log;
  AfeMetadataHistory history(2);
  // The record counts 1, 2 and 3 serve to tell the frames apart in the answers.
  const AfeMetadataMetricsEvent::Records one(1), two(2), three(3);
  history.saveHistory(0, one);
  history.saveHistory(1, two);
  history.saveHistory(2, three);
  EXPECT_EQ(history.oldest(), 1u);
  // Both ends of the requested range are inclusive. Frame 0 has been overwritten, so the start
  // moves up to frame 1.
  const auto got = history.getHistory(0, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[1].size(), 3u);
  EXPECT_TRUE(log.sink->has("AfeMetadataHistory: Requested frame range begins too far in the past, provided start "
                            "idx: 0, hist size: 2, oldest saved idx: 1"));

  AfeMetadataHistory gaps(3);
  EXPECT_TRUE(gaps.getHistory(0, 1).empty());
  // Saving frame 5 first fills the skipped frames with empty records. The ring of 3 then holds
  // frames 3, 4 and 5, and a range reaching to 9 is cut at 5.
  gaps.saveHistory(5, one);
  EXPECT_EQ(gaps.oldest(), 3u);
  const auto filled = gaps.getHistory(3, 9);
  ASSERT_EQ(filled.size(), 3u);
  EXPECT_TRUE(filled[0].empty());
  EXPECT_TRUE(filled[1].empty());
  EXPECT_EQ(filled[2].size(), 1u);
  gaps.saveHistory(4, three);
  EXPECT_TRUE(log.sink->has("AfeMetadataHistory: Given frame index is earlier than the next expected index. "
                            "Ignoring this call to saveHistory(), frameIdx: 4, nextExpectedIdx: 6"));
  EXPECT_TRUE(gaps.getHistory(5, 4).empty());

  AfeMetadataMetricsCalculator disabled(0);
  disabled.visit(AfeMetadataMetricsEvent(0, one));
  EXPECT_EQ(disabled.history().stored(), 0u);
}

TEST(SmallCalculatorsTest, AcousticEventsBackporchesAndCounts) {
  AcousticEventDetectionMetricsCalculator aed;
  aed.visit(AcousticEventToggledMetricsEvent(true, 0));
  aed.visit(AcousticEventToggledMetricsEvent(false, 2000 * kMs));
  aed.visit(AcousticEventToggledMetricsEvent(true, 5000 * kMs));
  aed.visit(AcousticEventDetectedMetricsEvent());
  // On from 0 to 2000 ms gives the on time. The interval opened at 5000 ms has no end yet and adds
  // nothing, while the total runs up to that last toggle.
  EXPECT_EQ(aed.onTimeNs(), 2000 * kMs);
  EXPECT_EQ(aed.totalTimeNs(), 5000 * kMs);
  EXPECT_EQ(aed.detections(), 1u);

  EstimatedBackporchMetricsCalculator estimated;
  estimated.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 3, 1, 10, 160, 2.5f));
  estimated.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 3, 1, 10, 160, 4.0f));
  EXPECT_EQ(*estimated.backporch(3), 4.0f);
  EXPECT_FALSE(estimated.backporch(4));
  ExpectedBackporchMetricsCalculator expected(3);
  // Result index 2 does not match the 3 given at construction, so the event is passed over.
  expected.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 2, 1, 10, 160, 1.0f));
  EXPECT_FALSE(expected.event());
  expected.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 3, 1, 12, 192, 1.0f));
  EXPECT_EQ(expected.event()->getEouFrame(), 12);

  MaxActiveMetricsCalculator maxActive(1);
  maxActive.visit(LatticeDecoderPerUtteranceMetricsEvent(0, 1, 5, 2, 100));
  maxActive.visit(LatticeDecoderPerUtteranceMetricsEvent(0, 2, 5, 2, 100));
  EXPECT_EQ(maxActive.events().size(), 1u);

  CorruptedAudioFramesMetricsCalculator corrupted;
  EXPECT_THROW(corrupted.takeCount(0), std::out_of_range);
  corrupted.visit(CorruptedAudioMetricsEvent());
  corrupted.visit(RMSMismatchAudioMetricsEvent());  // not counted here
  corrupted.visit(CorruptedAudioMetricsEvent());
  // Taking a count resets it for that argument alone: 1 sees 2 and then 0, while 2 still sees both
  // events.
  EXPECT_EQ(corrupted.takeCount(1), 2u);
  EXPECT_EQ(corrupted.takeCount(1), 0u);
  EXPECT_EQ(corrupted.takeCount(2), 2u);
}

}  // namespace
}  // namespace ravix
