/*
 * Exercises the timeline that collects events from several threads and hands them to visitors, and
 * the text form of frame history events. Adding assigns the sequence index; visiting yields a
 * snapshot, which stays as it was when the timeline grows. A collecting visitor turns events into
 * strings so that a whole pass can be compared at once.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <thread>

#include "ravix/metrics/metrics_event.h"
#include "ravix/metrics/metrics_timeline.h"

namespace ravix {
namespace {

class NameCollector : public MetricsEventVisitor {
 public:
  void visit(const GenericMetricsEventBase& e) override { seen.push_back(e.name() + "/" + e.columnSuffix()); }
  void visit(const FrameHistoryMetricsEvent& e) override {
    std::ostringstream text;
    text << e;
    seen.push_back(text.str());
  }
  std::vector<std::string> seen;
};

TEST(MetricsTimelineTest, SequenceIndicesAreDenseAcrossThreads) {
  MetricsTimeline timeline;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) timeline.add(boost::make_shared<GenericMetricsEvent<PER_FRAME>>(i, "x"));
    });
  }
  // The producers must be joined before the snapshot is taken, otherwise it could miss events that
  // are still being added.
  for (auto& p : producers) p.join();
  const auto snapshot = timeline.snapshot();
  ASSERT_EQ(snapshot->events().size(), 400u);
  for (size_t i = 0; i < 400; ++i) EXPECT_EQ(snapshot->events()[i]->sequenceIndex(), i);
}

TEST(MetricsTimelineTest, NullEventIsRefused) {
  MetricsTimeline timeline;
  try {
    timeline.add(nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix, so the rest of the message, after the colon, is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"event\" failed at metrics/metrics_timeline:", 0), 0u);
  }
  EXPECT_EQ(timeline.size(), 0u);
}

TEST(MetricsTimelineTest, VisitorsSeeTheirKindsInOrder) {
  MetricsTimeline timeline;
  timeline.add(boost::make_shared<Start<SimpleThreadMetricsEvent<NOT_TABULATED>>>(1, "task"));
  timeline.add(boost::make_shared<FrameHistoryMetricsEvent>(7, FrameHistoryMetricsEvent::FRAME_HISTORY_RESUME, "fe", 3));
  timeline.add(boost::make_shared<End<SimpleThreadMetricsEvent<NOT_TABULATED>>>(1, "task"));
  timeline.add(boost::make_shared<ReconcileTokenMetricsEvent>(5, "tokens"));
  NameCollector collector;
  const auto snapshot = timeline.visitAll(collector);
  // Added after the snapshot was taken, so a second pass over the snapshot still yields 4 events.
  timeline.add(boost::make_shared<GenericMetricsEvent<PER_UTTERANCE>>(0, "late"));
  EXPECT_EQ(collector.seen, (std::vector<std::string>{"task/StartTimestampDeltaMicrosec", "feResume_7:3",
                                                      "task/EndTimestampDeltaMicrosec",
                                                      "tokens/TimestampDeltaMicrosec"}));
  NameCollector again;
  snapshot.visitAll(again);
  EXPECT_EQ(again.seen.size(), 4u);
  MetricsEventVisitor ignoring;
  snapshot.visitAll(ignoring);
}

TEST(FrameHistoryEventTest, NamesAreInternedAndMilestonesChecked) {
  FrameHistoryMetricsEvent a(1, 0, std::string("stage"));
  FrameHistoryMetricsEvent b(2, 1, std::string("stage"));
  EXPECT_EQ(a.name(), b.name());
  std::ostringstream text;
  text << a;
  EXPECT_EQ(text.str(), "stageBreak_1:0");
  FrameHistoryMetricsEvent bad(1, 2, "odd");
  std::ostringstream out;
  // The constructor accepts milestone 2; the check comes when the event is written, after the name
  // has already gone out.
  EXPECT_THROW(out << bad, std::runtime_error);
  EXPECT_EQ(out.str(), "odd");
  MetricsEventOrder order;
  // Two events made in quick succession may carry equal timestamps, hence the second condition.
  EXPECT_TRUE(order(a, b) || a.timestampNs() == b.timestampNs());
}

}  // namespace
}  // namespace ravix
