/*
 * Feeds events with chosen timestamps into the calculators and stores of the latency code and
 * checks what they answer. The events lie on a synthetic nanosecond timeline around T, so that
 * spoken times, frame ends and delivery delays come out as exact numbers. They go in through
 * visit, and the queries read the state built up so far; several tests query again between visits
 * to show how the answer changes. Queries without enough data are checked by their exception text.
 */
#include "ravix/metrics/latency_event_stores.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace ravix {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t T = 1000 * kMs;

// Turns a throwing query into a comparable string. The marker text makes a query that unexpectedly
// succeeds fail the comparison.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Uses 16 kHz audio with a 10 ms frame step and a 25 ms window, that is 160 and 400 samples; the
// expected values below rest on these.
RavixRecognitionFrameModel frameModel(uint32_t audioRateHz = 0) {
  return RavixRecognitionFrameModel(FrameExtractorConfig(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false),
                                    audioRateHz, 1, 0);
}

// An audio arrival at a chosen time on the synthetic timeline.
AudioArrivalMetricsEvent arrival(uint64_t start, uint64_t count, int64_t at) {
  // The event takes the count before the start, the reverse of this helper's parameters.
  AudioArrivalMetricsEvent event(count, start, 16);
  event.setTimestampNs(at);
  return event;
}

template <typename E>
E at(E event, int64_t time) {
  event.setTimestampNs(time);
  return event;
}

TEST(IncrementalDeliveryAdjustmentTest, AnchorMovesOnlyForEarlyChunks) {
  struct Case {
    int64_t secondArrival;
    int64_t anchor;
  };
  // After the first chunk, sample 0 is placed at T - 10 ms, so the second chunk is due at T + 10
  // ms. Arriving at T + 5 ms it is 5 ms early and pulls the anchor back to T - 15 ms; arriving at
  // T + 15 ms it is late and leaves the anchor alone.
  for (const Case c : {Case{T + 5 * kMs, T - 15 * kMs}, Case{T + 15 * kMs, T - 10 * kMs}}) {
    IncrementalDeliveryAdjustmentMetricsCalculator calculator(frameModel());
    calculator.visit(arrival(0, 160, T));
    EXPECT_EQ(calculator.estimate(0), T - 10 * kMs);
    EXPECT_EQ(calculator.estimateAt(319, 0, calculator.estimate(0)), T + 10 * kMs) << "predicted second chunk end";
    calculator.visit(arrival(160, 160, c.secondArrival));
    EXPECT_EQ(calculator.estimate(0), c.anchor);
    EXPECT_EQ(calculator.estimate(1600), c.anchor + 100 * kMs);
  }
}

TEST(IncrementalDeliveryAdjustmentTest, FrameEndsAndTheirSpokenTimes) {
  IncrementalDeliveryAdjustmentMetricsCalculator calculator(frameModel());
  EXPECT_EQ(errorOf([&] { calculator.estimate(0); }),
            "Cannot get spoken time estimate; no audio arrival events in timeline");
  for (uint64_t chunk = 0; chunk < 5; ++chunk) calculator.visit(arrival(chunk * 160, 160, T + 10 * kMs * chunk));
  // Five chunks give 800 samples. Frames end at 400, 560 and 720; a fourth would end at 880, which
  // is why index 3 is refused below.
  EXPECT_EQ(calculator.frameEnds(), (std::vector<uint64_t>{400, 560, 720}));
  EXPECT_EQ(calculator.frameSpokenTime(0), T - 10 * kMs + 25 * kMs);
  EXPECT_EQ(errorOf([&] { calculator.frameSpokenTime(3); }),
            "Cannot get spoken time estimate; frame index 3 has not arrived yet");
}

TEST(WindowedDeliveryAdjustmentTest, EstimatesFromTheLastArrivals) {
  WindowedDeliveryAdjustmentMetricsCalculator calculator(frameModel(), 2);
  EXPECT_EQ(errorOf([&] { calculator.estimate(0); }),
            "Cannot get spoken time estimate; no audio arrival events in arrival buffer");
  calculator.visit(arrival(0, 160, T));
  calculator.visit(arrival(160, 160, T + 5 * kMs));  // early: anchor T - 15 ms
  EXPECT_EQ(calculator.estimate(0), T - 15 * kMs);
  calculator.visit(arrival(320, 160, T + 40 * kMs));  // the first chunk leaves the window
  // m = 160, anchored on the second chunk: sample 160 spoken 10 ms before T + 5 ms.
  EXPECT_EQ(calculator.estimate(160), T - 5 * kMs);
}

TEST(AudioArrivalStoreTest, RangesSessionEndsAndFrames) {
  AudioArrivalMetricsEventStore store(frameModel(), 2);
  store.visit(arrival(0, 160, T));
  store.visit(arrival(160, 0, T + kMs));  // zero-length chunks are never recorded
  store.visit(arrival(160, 160, T + 10 * kMs));
  store.visit(arrival(320, 160, T + 20 * kMs));
  // The capacity is 2, so the third recorded chunk pushes out samples 0 to 159. Sample 5 is
  // therefore out of range, just as 480 is past the end.
  EXPECT_EQ(store.rangeCount(), 2u);
  EXPECT_EQ(store.arrivalTime(479), T + 20 * kMs);
  EXPECT_EQ(store.arrivalTime(160), T + 10 * kMs);
  EXPECT_EQ(errorOf([&] { store.arrivalTime(5); }),
            "Cannot retrieve audio arrival event for out of range audio sample 5");
  EXPECT_EQ(errorOf([&] { store.arrivalTime(480); }),
            "Cannot retrieve audio arrival event for out of range audio sample 480");
  // Frame 0 ends at sample 400, inside the third chunk; frame 1 would need 560 samples and 480
  // have come.
  EXPECT_EQ(store.frameArrivalTimes(), std::vector<int64_t>{T + 20 * kMs});
  EXPECT_FALSE(store.sessionEnd());
  store.visit(at(SessionEndArrivalMetricsEvent(0), T + 30 * kMs));
  store.visit(at(SessionEndArrivalMetricsEvent(1), T + 40 * kMs));
  const auto end = store.sessionEnd();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->lastSample, 479u);
  EXPECT_EQ(end->lastChunkArrival, T + 20 * kMs);
  EXPECT_EQ(end->sessionEndTime, T + 30 * kMs);
}

TEST(ComputeLatencyPaddingTest, PaddingCountsAudioBeforeTheWakeWordEnd) {
  ComputeLatencyPaddingCalculator padding(frameModel(8000));  // arrival at half the engine rate
  EXPECT_EQ(padding.paddingSamples(), 0);
  padding.visit(arrival(100, 800, T));
  padding.visit(WakewordDiscoveryMetricsEvent(200, 500, 180));
  // Counting starts at the first arrived sample, 100, not at the wake word start: 400 samples at 8
  // kHz become 800 at 16 kHz, or 50 ms.
  EXPECT_EQ(padding.paddingSamples(), (500 - 100) * 2);
  EXPECT_EQ(padding.paddingMsec(), 50);
  padding.visit(DecoderCreationMetricsEvent(7));
  EXPECT_EQ(padding.paddingMsec(), 57);
  ComputeLatencyPaddingCalculator early(frameModel());
  early.visit(arrival(0, 100, T));
  early.visit(WakewordDiscoveryMetricsEvent(200, 500, 180));
  EXPECT_EQ(early.paddingSamples(), 0) << "the wake word ended after the audio seen";
}

TEST(LatencyEventStoresTest, QueriesAndBounds) {
  RavixLatencyMsecMetricsCalculatorBasic stores;
  // Twenty utterances are kept, so storing 25 drops 0 to 4.
  for (uint64_t u = 0; u < 25; ++u) {
    stores.visit(GenericEndOfSpeechDiscoveryMetricsEvent<0>(u, boost::none, boost::none, 10, 1000 + u));
  }
  const auto kept = stores.storedEndOfSpeechUtterances();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), 5u);
  EXPECT_EQ(kept.back(), 24u);
  // With no end of speech sample the query falls back to the end of utterance sample, 1000 + 24.
  EXPECT_EQ(stores.endOfSpeechSample(24), 1024);
  EXPECT_FALSE(stores.firstDetectorFoundEndOfSpeech(24));
  // A second event for utterance 24 replaces the first, and its own sample 900 now wins over 1000.
  stores.visit(GenericEndOfSpeechDiscoveryMetricsEvent<0>(24, int64_t(9), int64_t(900), 10, 1000));
  EXPECT_EQ(stores.endOfSpeechSample(24), 900);
  EXPECT_TRUE(stores.firstDetectorFoundEndOfSpeech(24));
  EXPECT_EQ(errorOf([&] { stores.endOfSpeechSample(2); }),
            "Insufficient data detected while calculating end of speech sample.");

  stores.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(3, 7, 0, 50, 8000, 1.0f));
  EXPECT_EQ(stores.endOfUtteranceSampleOfResult(7), 8000);
  EXPECT_FALSE(stores.endOfUtteranceSampleOfUtterance(3)) << "only endpoint kind 1 is kept per utterance";
  stores.visit(EndOfUtteranceDiscoveryFrameMetricsEvent(3, 8, 1, 60, 9600, 1.0f));
  EXPECT_EQ(*stores.endOfUtteranceSampleOfUtterance(3), 9600);

  EXPECT_EQ(errorOf([&] { stores.resultBuildingToDeliveryUsec(7); }),
            "ResultBuildingMetricsEvent is missing for result index 7");
  stores.visit(at(ResultBuildingMetricsEvent(1, 3, 7, 0), T));
  stores.visit(at(ResultBuildingMetricsEvent(0, 3, 7, 0), T - kMs));  // previews are not kept
  EXPECT_EQ(errorOf([&] { stores.resultBuildingToDeliveryUsec(7); }),
            "Insufficient data detected while calculating reco event timestamp for result index 7");
  stores.visit(at(RecognitionDeliveryMetricsEvent(1, 3, 7, 0, 60, false), T + 2500000));
  // Measured from T: had the preview at T - 1 ms replaced the finished result, this would be 3500.
  EXPECT_EQ(stores.resultBuildingToDeliveryUsec(7), 2500);
  stores.visit(at(RecognitionDeliveryMetricsEvent(1, 3, 7, 0, 60, false), T - kMs));
  EXPECT_EQ(stores.resultBuildingToDeliveryUsec(7), 0) << "a delivery before the building counts as 0";
}

}  // namespace
}  // namespace ravix
