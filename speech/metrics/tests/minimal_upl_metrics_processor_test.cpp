/*
 * Feeds hand-built recognition results through a MinimalUPLMetricsProcessor and checks the latency
 * figures it attaches to them. A synthetic timeline supplies the audio, endpointing, building and
 * delivery events; the fixture connects the processor to a sink that records emitted events and to
 * an observer that records forwarded payloads. Each test calls receive and then looks at both
 * records at once, so it relies on delivery being synchronous. Expected values are differences
 * between the moments laid down in the timeline.
 */
#include "ravix/metrics/minimal_upl_metrics_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Timestamps are in nanoseconds, so one millisecond is 1000000 and T is 1000000000.
constexpr int64_t kMs = 1000000;
constexpr int64_t T = 1000 * kMs;

// Returns the message of a thrown std::exception. The fixed text for the no-throw case contains no
// assertion wording, so a search for the expected message fails when nothing was thrown.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

template <typename E>
boost::shared_ptr<const MetricsEvent> at(E event, int64_t time) {
  // The event came in by value, so the stamp goes on a private copy and one event can be reused at
  // several times.
  event.setTimestampNs(time);
  return boost::make_shared<E>(event);
}

struct EventLog : MetricsSink {
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  template <typename E>
  int count() const {
    int n = 0;
    // The cast also matches types derived from E, so the count covers a whole event family.
    for (const auto& e : events) n += dynamic_cast<const E*>(e.get()) ? 1 : 0;
    return n;
  }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

struct Collector : ProcessorObserver<LargeVocabResultPayloadPtr> {
  void process(LargeVocabResultPayloadPtr payload) override { received.push_back(payload); }
  std::vector<LargeVocabResultPayloadPtr> received;
};

// One utterance of 1 s: audio arrives in 10 ms chunks from T on, so sample s
// is spoken at T - 10 ms + s / 16 ms. End of speech at sample 12800
// (T + 790 ms), second detector at 13600 (T + 840 ms), end of utterance at
// 14400 (T + 890 ms); result 5 built at T + 1000 ms, delivered at T + 1040 ms.
boost::shared_ptr<MetricsTimeline> timeline() {
  auto timeline = boost::make_shared<MetricsTimeline>();
  for (uint64_t chunk = 0; chunk < 100; ++chunk) {
    timeline->add(at(AudioArrivalMetricsEvent(160, chunk * 160, 16), T + 10 * kMs * chunk));
  }
  // The template argument tells the detectors apart: 0 is the first one and 1 the second, whose
  // end of speech lies 800 samples, or 50 ms, later.
  timeline->add(at(GenericEndOfSpeechDiscoveryMetricsEvent<0>(0, int64_t(80), int64_t(12800), 90, 14400), T + 900 * kMs));
  timeline->add(at(GenericEndOfSpeechDiscoveryMetricsEvent<1>(0, int64_t(85), int64_t(13600), 90, 14400), T + 900 * kMs));
  timeline->add(at(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 5, 0, 90, 14400, 1.0f), T + 900 * kMs));
  timeline->add(at(ResultBuildingMetricsEvent(1, 0, 5, 0), T + 1000 * kMs));
  timeline->add(at(RecognitionDeliveryMetricsEvent(1, 0, 5, 0, 90, false), T + 1040 * kMs));
  return timeline;
}

LargeVocabResultPayloadPtr finalResult(uint64_t frames = 98) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->utteranceIndex = 0;
  payload->resultIndex = 5;
  payload->resultType = LargeVocabResultPayload::kLatencyResultType;
  payload->lastFrameIndex = 97;
  payload->numAudioFramesCurrentUtterance = frames;
  // This marker shows what happened to the map: it vanishes when the metrics are rebuilt and
  // survives when the payload is passed through.
  payload->utteranceMetrics["stale"] = 1;
  return payload;
}

class MinimalUplTest : public ::testing::Test {
 protected:
  // The member initializers below have already run when this body executes, so both the context
  // and the sink exist.
  MinimalUplTest() { context_->setMetricsSink(sink_); }
  // The default argument is evaluated on every call, so each processor gets a fresh timeline
  // unless a test passes its own.
  std::unique_ptr<MinimalUPLMetricsProcessor> processor(bool stageOne, boost::shared_ptr<MetricsTimeline> t = timeline()) {
    std::unique_ptr<MinimalUPLMetricsProcessor> p(new MinimalUPLMetricsProcessor(context_, t, stageOne, true, false, false));
    p->addObserver(out_);
    return p;
  }
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<EventLog> sink_ = boost::make_shared<EventLog>();
  boost::shared_ptr<Collector> out_ = boost::make_shared<Collector>();
};

TEST_F(MinimalUplTest, FinalResultCarriesItsLatencies) {
  auto payload = finalResult();
  payload->absoluteDeliveryReferenceNs = T + 1100 * kMs;
  processor(false)->receive(payload);
  ASSERT_EQ(out_->received.size(), 1u);
  const auto& m = out_->received[0]->utteranceMetrics;
  EXPECT_EQ(m.count("stale"), 0u);
  // Delivery at T + 1040 ms less end of speech at T + 790 ms gives 250; the second detector's T +
  // 840 ms gives 200. Endpointing is 890 - 790 = 100, and building is 1040 - 1000 = 40.
  EXPECT_EQ(m.at("ravix_latency_msec"), 250);
  EXPECT_EQ(m.at("ravix_secondary_latency_msec"), 200);
  EXPECT_EQ(m.at("ravix_endpointing_latency_msec"), 100);
  EXPECT_EQ(m.at("lc2_result_building_msec"), 40);
  EXPECT_NEAR(m.at("ravix_absolute_delivery_latency_msec"), 115, 1);
  EXPECT_GE(m.at("minimal_upl_metrics_generation_msec"), 0);
  EXPECT_EQ(m.count("ravix_speculative_result_building_msec"), 0u);
  EXPECT_EQ(sink_->count<MetricsSnapshotMetricsEvent>(), 1);
  EXPECT_EQ(sink_->count<RecognitionDeliveryMetricsEvent>(), 0);
}

TEST_F(MinimalUplTest, StageOneNamesAndRunningMaximum) {
  auto p = processor(true);
  auto preview = finalResult();
  preview->resultType = ASR_PREVIEW;
  p->receive(preview);
  // A preview produces a delivery event but no snapshot, and its metrics stay as they came.
  EXPECT_EQ(sink_->count<RecognitionDeliveryMetricsEvent>(), 1);
  EXPECT_EQ(out_->received[0]->utteranceMetrics.count("stale"), 1u);  // untouched
  EXPECT_EQ(sink_->count<MetricsSnapshotMetricsEvent>(), 0);

  p->receive(finalResult());
  const auto& m = out_->received[1]->utteranceMetrics;
  // The generation time is measured while the test runs, so the stage-one figures can only be
  // checked relative to it.
  const int64_t g = m.at("minimal_upl_metrics_generation_msec");
  EXPECT_EQ(m.at("stage1_ravix_latency_msec"), g + 250);
  EXPECT_EQ(m.at("stage1_ravix_engine_plus_delivery_latency_msec"), g + 350);
  EXPECT_EQ(m.at("stage1_ravix_secondary_latency_msec"), g + 200);
  EXPECT_EQ(m.at("ravix_secondary_latency_msec"), 200);
  EXPECT_EQ(m.at("stage1_lc2_result_building_msec"), 40);
  EXPECT_EQ(m.count("ravix_latency_msec"), 0u);
  EXPECT_EQ(context_->getMaxEnginePlusDeliveryLatencyPerStream(), g + 350);
  // Any generation time below 99650 ms yields less than 100000, so the next result must leave the
  // stored maximum alone.
  context_->setMaxEnginePlusDeliveryLatencyPerStream(100000);
  p->receive(finalResult());
  EXPECT_EQ(context_->getMaxEnginePlusDeliveryLatencyPerStream(), 100000);
}

TEST_F(MinimalUplTest, MissingTimelineAndBadFrameCounts) {
  processor(false, nullptr)->receive(finalResult());
  EXPECT_EQ(out_->received[0]->utteranceMetrics.count("stale"), 1u);
  EXPECT_TRUE(sink_->events.empty());
  // With last frame index 97, a count of 98 is accepted and 99 is not, which puts the end frame
  // index at 98.
  EXPECT_NE(errorOf([&]() { processor(false)->receive(finalResult(99)); })
                .find("assertion \"endFrameIndex >= payload.numAudioFramesCurrentUtterance\" failed"),
            std::string::npos);
  EXPECT_EQ(out_->received.size(), 1u);

  // Without a second-detector event neither secondary metric appears.
  auto t = boost::make_shared<MetricsTimeline>();
  for (uint64_t chunk = 0; chunk < 100; ++chunk) t->add(at(AudioArrivalMetricsEvent(160, chunk * 160, 16), T + 10 * kMs * chunk));
  // The endpoint events are stamped T here instead of T + 900 ms, yet the latency stays 250: it
  // follows from the sample position, not from the event's time.
  t->add(at(GenericEndOfSpeechDiscoveryMetricsEvent<0>(0, int64_t(80), int64_t(12800), 90, 14400), T));
  t->add(at(EndOfUtteranceDiscoveryFrameMetricsEvent(0, 5, 0, 90, 14400, 1.0f), T));
  t->add(at(ResultBuildingMetricsEvent(1, 0, 5, 0), T + 1000 * kMs));
  t->add(at(RecognitionDeliveryMetricsEvent(1, 0, 5, 0, 90, false), T + 1040 * kMs));
  processor(false, t)->receive(finalResult());
  EXPECT_EQ(out_->received.back()->utteranceMetrics.count("ravix_secondary_latency_msec"), 0u);
  EXPECT_EQ(out_->received.back()->utteranceMetrics.at("ravix_latency_msec"), 250);
}

}  // namespace
}  // namespace ravix
