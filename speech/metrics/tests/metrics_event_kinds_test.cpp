/*
 * Checks that each event type is routed to its own visit operation, and that events hand back the
 * values they were built with. The routing test builds one event per kind in a fixed order, sends
 * them through a timeline and through direct dispatch, and compares the slot numbers a recording
 * visitor writes down. The slot numbers, the order of the event list and the upper bound of 29 in
 * the test belong together, so a new kind has to be added in all three places. The remaining tests
 * cover optional fields, key-value entries and refused boundary values.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/metrics/metrics_timeline.h"

namespace ravix {
namespace {

// Records the catalogue position of every visit operation called.
class SlotRecorder : public MetricsEventVisitor {
 public:
  // The override keyword ties these operations to the base visitor: if one is removed there or its
  // parameter type changes, the line stops compiling instead of silently recording nothing.
  void visit(const DecoderCreationMetricsEvent&) override { slots.push_back(1); }
  void visit(const AudioArrivalMetricsEvent&) override { slots.push_back(2); }
  void visit(const WakewordDiscoveryMetricsEvent&) override { slots.push_back(3); }
  void visit(const StartOfUtteranceDiscoveryMetricsEvent&) override { slots.push_back(4); }
  void visit(const EndOfUtteranceDiscoveryFrameMetricsEvent&) override { slots.push_back(5); }
  void visit(const ResultEndpointMetricsEvent&) override { slots.push_back(6); }
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>&) override { slots.push_back(7); }
  void visit(const GenericEndOfSpeechDiscoveryMetricsEvent<1>&) override { slots.push_back(8); }
  void visit(const ResultBuildingMetricsEvent&) override { slots.push_back(9); }
  void visit(const PerFrameComputeLatenciesMetricsEvent&) override { slots.push_back(10); }
  void visit(const RecognitionDeliveryMetricsEvent&) override { slots.push_back(11); }
  void visit(const LatticeDecoderPerUtteranceMetricsEvent&) override { slots.push_back(12); }
  void visit(const RecognitionTokensMetricsEvent&) override { slots.push_back(13); }
  void visit(const DigitalSilenceMetricsEvent&) override { slots.push_back(14); }
  void visit(const CorruptedAudioMetricsEvent&) override { slots.push_back(15); }
  void visit(const RMSMismatchAudioMetricsEvent&) override { slots.push_back(16); }
  void visit(const AcousticEventDetectedMetricsEvent&) override { slots.push_back(17); }
  void visit(const AcousticEventToggledMetricsEvent&) override { slots.push_back(18); }
  // Takes the common base class, so generic events of differing scopes and their start and end
  // wrappers arrive in one slot; the list below sends an End of a per-utterance event.
  void visit(const GenericMetricsEventBase&) override { slots.push_back(19); }
  void visit(const FrameHistoryMetricsEvent&) override { slots.push_back(20); }
  void visit(const MetricsSnapshotMetricsEvent&) override { slots.push_back(21); }
  // Key-value events have a slot per value type. The event from makeKeyValueMetricsEvent lands in
  // the unsigned 64-bit one, slot 24.
  void visit(const KeyValueMetricsEvent<IntMetricValue>&) override { slots.push_back(22); }
  void visit(const KeyValueMetricsEvent<IntMetricValueAlt>&) override { slots.push_back(23); }
  void visit(const KeyValueMetricsEvent<UInt64MetricValue>&) override { slots.push_back(24); }
  void visit(const DeterminedUtteranceBoundariesMetricsEvent&) override { slots.push_back(25); }
  void visit(const UttExternalBoundaryMetricsEvent&) override { slots.push_back(26); }
  void visit(const AfeMetadataMetricsEvent&) override { slots.push_back(27); }
  void visit(const SessionEndArrivalMetricsEvent&) override { slots.push_back(28); }
  void visit(const SingleFloatMetricsEvent&) override { slots.push_back(29); }
  // Slots in call order. Duplicates are kept, so an event that reached two operations would
  // lengthen the list.
  std::vector<int> slots;
};

boost::shared_ptr<const MetricsEvent> externalBoundary() {
  UttExternalBoundaryMetricsEvent::Fields fields;
  fields.startSample = 100;
  fields.startSampleArrival = 120;
  fields.endSample = 900;
  fields.endSampleReceived = 900;
  return boost::make_shared<UttExternalBoundaryMetricsEvent>(fields);
}

// One event of every kind, in catalogue order.
std::vector<boost::shared_ptr<const MetricsEvent>> oneOfEachKind() {
  // The elements of a braced list are evaluated from left to right, so the events are created, and
  // stamped, in catalogue order. Each call builds new events, which lets the test use one set for
  // the timeline and another for direct dispatch.
  return {
      boost::make_shared<DecoderCreationMetricsEvent>(12),
      boost::make_shared<AudioArrivalMetricsEvent>(160, 0, 16),
      boost::make_shared<WakewordDiscoveryMetricsEvent>(100, 900, 80, WakewordDiscoveryMetricsEvent::END_OF_WAKEWORD),
      boost::make_shared<StartOfUtteranceDiscoveryMetricsEvent>(0, 3, 480),
      boost::make_shared<EndOfUtteranceDiscoveryFrameMetricsEvent>(0, 1, 1, 50, 8000, 2.5f, 4.0f),
      boost::make_shared<ResultEndpointMetricsEvent>(0, 1, 2),
      boost::make_shared<GenericEndOfSpeechDiscoveryMetricsEvent<0>>(0, 45, boost::none, 50, 8000),
      boost::make_shared<GenericEndOfSpeechDiscoveryMetricsEvent<1>>(0, boost::none, boost::none, 50, 8000),
      boost::make_shared<ResultBuildingMetricsEvent>(0, 0, 0, 3),
      boost::make_shared<PerFrameComputeLatenciesMetricsEvent>(std::vector<int64_t>{1000, 2000}),
      boost::make_shared<RecognitionDeliveryMetricsEvent>(2, 0, 1, 0, 50, true),
      boost::make_shared<LatticeDecoderPerUtteranceMetricsEvent>(0, 0, 10, 2, 50),
      boost::make_shared<RecognitionTokensMetricsEvent>(
          0, std::vector<RecognitionTokensMetricsEvent::Token>{{7}, {9}}, false),
      boost::make_shared<DigitalSilenceMetricsEvent>(),
      boost::make_shared<CorruptedAudioMetricsEvent>(),
      boost::make_shared<RMSMismatchAudioMetricsEvent>(),
      boost::make_shared<AcousticEventDetectedMetricsEvent>(),
      boost::make_shared<AcousticEventToggledMetricsEvent>(true, 5),
      boost::make_shared<End<GenericMetricsEvent<PER_UTTERANCE>>>(0, "stage"),
      boost::make_shared<FrameHistoryMetricsEvent>(4, FrameHistoryMetricsEvent::FRAME_HISTORY_BREAK, "frameEnd"),
      boost::make_shared<MetricsSnapshotMetricsEvent>(0, 0, 3, 123456789),
      boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(1, "num_preview_results", 4),
      boost::make_shared<KeyValueMetricsEvent<IntMetricValueAlt>>(1, "flag", 1),
      makeKeyValueMetricsEvent("latency", 17),
      boost::make_shared<DeterminedUtteranceBoundariesMetricsEvent>(0, 100, -1),
      externalBoundary(),
      boost::make_shared<AfeMetadataMetricsEvent>(4, AfeMetadataMetricsEvent::Records{}),
      boost::make_shared<SessionEndArrivalMetricsEvent>(6),
      boost::make_shared<SingleFloatMetricsEvent>(0.5f),
  };
}

TEST(MetricsEventKindsTest, EveryKindReachesOnlyItsOwnVisitSlot) {
  MetricsTimeline timeline;
  // The timeline shares ownership of the events, so they outlive the temporary vector of this
  // loop.
  for (const auto& event : oneOfEachKind()) timeline.add(event);
  SlotRecorder recorder;
  timeline.visitAll(recorder);
  // Equality with 1 to 29 shows three things at once: no kind is missed, none is delivered twice,
  // and the timeline keeps the order of adding.
  std::vector<int> expected;
  for (int slot = 1; slot <= 29; ++slot) expected.push_back(slot);
  EXPECT_EQ(recorder.slots, expected);

  SlotRecorder dispatched;
  for (const auto& event : oneOfEachKind()) dispatched.dispatch(*event);
  EXPECT_EQ(dispatched.slots, expected);

  // The base visitor can be used as it is: it accepts the whole catalogue, and this step passes if
  // nothing throws.
  MetricsEventVisitor ignoring;
  timeline.visitAll(ignoring);
}

TEST(MetricsEventKindsTest, FieldsKeepTheirValues) {
  const EndOfUtteranceDiscoveryFrameMetricsEvent eou(3, 4, 1, 50, 8000, 2.5f);
  EXPECT_EQ(eou.getUtteranceIndex(), 3u);
  EXPECT_EQ(eou.getResultIndex(), 4u);
  EXPECT_EQ(eou.getEouSample(), 8000);
  EXPECT_FLOAT_EQ(eou.getExpectedEndpointerBackporchFrameCount(), 2.5f);
  // The last constructor argument was left out, so this optional value stays empty rather than 0.
  EXPECT_FALSE(eou.getExpectedDecoderBackporchFrameCount());

  // Frame and sample are independent optionals: the frame is 45 and the sample stays empty, as the
  // event itself does not fall back to the end of utterance sample.
  const GenericEndOfSpeechDiscoveryMetricsEvent<0> eos(2, 45, boost::none, 50, 8000);
  EXPECT_EQ(*eos.getEosFrame(), 45);
  EXPECT_FALSE(eos.getEosSample());

  const WakewordDiscoveryMetricsEvent wakeword(100, 900, 80);
  EXPECT_FALSE(wakeword.selectsEndSample());
  EXPECT_EQ(wakeword.getAdjustedWakeWordStartSample(), 80);

  // The first argument decides finality: 0 is a preview, 2 is final.
  const ResultBuildingMetricsEvent preview(0, 1, 2, 3);
  EXPECT_FALSE(preview.isFinal());
  EXPECT_TRUE(ResultBuildingMetricsEvent(2, 1, 2, 3).isFinal());
}

TEST(MetricsEventKindsTest, KeyValueEventsKeepTheirEntriesInOrder) {
  const auto single = makeKeyValueMetricsEvent("k", 5);
  EXPECT_EQ(single->getIndex(), -1);
  ASSERT_EQ(single->getEntries().size(), 1u);
  EXPECT_EQ(single->getEntries().front().first, "k");
  EXPECT_EQ(single->getEntries().front().second.get(), 5u);

  KeyValueMetricsEvent<IntMetricValue>::Entries entries{{"ep_decision_a", 1}, {"ep_decision_b", 0}};
  const KeyValueMetricsEvent<IntMetricValue> list(7, std::move(entries));
  ASSERT_EQ(list.getEntries().size(), 2u);
  EXPECT_EQ(list.getEntries().back().first, "ep_decision_b");
  EXPECT_EQ(list.getIndex(), 7);

  // Events are stamped in creation order on the creating thread.
  EXPECT_LE(single->timestampNs(), list.timestampNs());
  EXPECT_EQ(single->thread(), list.thread());
}

TEST(MetricsEventKindsTest, DeterminedBoundariesRefuseImpossibleSamples) {
  struct Case {
    int64_t start;
    int64_t end;
    const char* message;
  };
  // The second case has a valid start of 0, so it is the end check that refuses it.
  const Case cases[] = {
      {-5, 10, "Utterance start boundary must be positive. It was -5."},
      {0, -2, "Utterance end boundary must be positive or -1. It was -2."},
  };
  for (const auto& c : cases) {
    try {
      DeterminedUtteranceBoundariesMetricsEvent event(0, c.start, c.end);
      // Reached if the constructor accepts the values. The failure is non-fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.message;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  const DeterminedUtteranceBoundariesMetricsEvent open(1, 0, -1);
  EXPECT_EQ(open.getDeterminedEndSample(), -1);
}

}  // namespace
}  // namespace ravix
