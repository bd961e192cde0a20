/*
 * Checks the wake monitor, the event ids and the first-detection journal, mostly by handing them
 * events built by hand. The expected values follow from small frame ranges that can be worked out
 * on paper, and the events are read again after the call because the monitors write into them.
 * Fake spotters are needed only for the journal, which attaches its streams to an orchestra.
 */
#include "ravix/spotter/keyword_monitors.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "fake_spotter.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::FakeSpotter;
using test_support::ThrownText;

// Leaves the overlap threshold unset; tests that need a speculation to be compared set it
// themselves.
std::shared_ptr<DetectionEvent> event(const std::string& name, int32_t type, int32_t kind, uint64_t begin,
                                      uint64_t end) {
  auto e = std::make_shared<DetectionEvent>();
  e->spotter.name = name;
  e->spotter.type = type;
  e->kind = kind;
  e->beginFrame = begin;
  e->endFrame = end;
  return e;
}

TEST(ContinuousWakePreventionMonitor, FlagsAcceptsOnceTheWindowIsFull) {
  // Three events within 100 frames fill the window.
  ContinuousWakePreventionMonitor monitor(true, 3, 100);
  monitor.onDetection(event("wake", kDetectionSpotter, kNearMiss, 0, 10));
  auto second = event("wake", kDetectionSpotter, kNormalAccept, 10, 20);
  monitor.onDetection(second);
  // Only two events so far, the near miss at 0 and this accept, so the limit of 3 is not reached.
  EXPECT_FALSE(second->continuousWake);
  // Speculation events and other keywords do not count.
  monitor.onDetection(event("wake", kSpeculationSpotter, kNormalAccept, 20, 30));
  monitor.onDetection(event("other", kDetectionSpotter, kNormalAccept, 20, 30));
  auto third = event("wake", kDetectionSpotter, kEscalatedAccept, 50, 60);
  monitor.onDetection(third);
  // The events at 0, 10 and 50 make three. The accepts at 10 and 50 give a count of 2, which
  // includes the flagged event itself.
  EXPECT_TRUE(third->continuousWake);
  EXPECT_EQ(third->windowAcceptCount, 2);
  EXPECT_EQ(third->windowNearMissCount, 1);
  // A near miss filling the window is not flagged.
  auto nearMiss = event("wake", kDetectionSpotter, kNearMiss, 60, 70);
  monitor.onDetection(nearMiss);
  EXPECT_FALSE(nearMiss->continuousWake);

  // At frame 125 the events that began at 0, 10 and 20 have left the window.
  auto late = event("wake", kDetectionSpotter, kNormalAccept, 125, 130);
  monitor.onDetection(late);
  // The events at 50 and 60 remain, since 50 + 100 is after 125. With the new accept that makes
  // three again: two accepts and one near miss.
  EXPECT_TRUE(late->continuousWake);
  EXPECT_EQ(late->windowAcceptCount, 2);
  EXPECT_EQ(late->windowNearMissCount, 1);
  EXPECT_EQ(monitor.window("other")->events.size(), 0u);  // expiry runs over every keyword

  monitor.sessionEnd();
  EXPECT_TRUE(monitor.window("wake")->events.empty());
  // The window can still be looked up after sessionEnd because it is emptied in place and not
  // erased.
  EXPECT_EQ(monitor.window("wake")->acceptCount, 0);
}

TEST(EventIdProcessor, NormalEventsShareTheIdOfTheSpeculationTheyConfirm) {
  struct Case {
    float threshold;
    uint64_t begin, end;
    int64_t expected;
  };
  // The speculative event over [100, 160) gets id 1.
  const std::vector<Case> cases{
      {0.8f, 110, 170, 1},  // 50 of 60 frames
      {0.9f, 110, 170, 2},
      {1.0f, 100, 160, 1},  // exact cover
      {0.1f, 160, 200, 2},  // touching ranges do not overlap
  };
  // A new processor for each case, so that numbering starts from 1 every time.
  for (const auto& c : cases) {
    EventIdProcessor ids;
    ids.addKeyword("wake");
    auto speculative = event("wake", kSpeculationSpotter, kNormalAccept, 100, 160);
    speculative->spotter.overlapThreshold = c.threshold;
    ids.onDetection(speculative);
    EXPECT_EQ(speculative->eventId, 1);
    auto normal = event("wake", kDetectionSpotter, kNormalAccept, c.begin, c.end);
    ids.onDetection(normal);
    // An expected 1 means the speculation's id was reused, and 2 means the detection was given a
    // new one.
    EXPECT_EQ(normal->eventId, c.expected) << c.threshold << " " << c.begin;
    // A speculation is confirmed once only.
    auto again = event("wake", kDetectionSpotter, kNormalAccept, c.begin, c.end);
    ids.onDetection(again);
    // The first detection used up the speculation whether or not it matched, so the same range now
    // takes the next id.
    EXPECT_EQ(again->eventId, c.expected + 1);
  }
}

TEST(EventIdProcessor, RefusalsAndUnknownKeywords) {
  EventIdProcessor ids;
  ids.addKeyword("wake");
  // Adding a keyword again must not create a second entry.
  ids.addKeyword("wake");
  EXPECT_EQ(ids.keywordCount(), 1u);
  auto unknown = event("other", kDetectionSpotter, kNormalAccept, 0, 10);
  unknown->eventId = 42;
  ids.onDetection(unknown);
  // An unregistered keyword is left untouched, so the id set beforehand survives.
  EXPECT_EQ(unknown->eventId, 42);

  // This speculation has no threshold. Comparing it throws, but it has been taken out by then, so
  // it cannot disturb the checks further down.
  ids.onDetection(event("wake", kSpeculationSpotter, kNormalAccept, 0, 10));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { ids.onDetection(event("wake", kDetectionSpotter, kNormalAccept, 0, 10)); }),
                       "No Detection event overlap threshold defined for event id validation"));
  // The type is checked only for registered keywords, so this event has to use "wake".
  EXPECT_TRUE(Contains(
      ThrownText<std::runtime_error>([&] { ids.onDetection(event("wake", 7, kNormalAccept, 0, 10)); }),
      "Trying to assign event ID to unsupported spotter type event"));

  // An empty normal range is logged and numbered anew.
  test_support::ScopedLogSink log;
  auto speculative = event("wake", kSpeculationSpotter, kNormalAccept, 0, 10);
  speculative->spotter.overlapThreshold = 0.5f;
  ids.onDetection(speculative);
  // Begin and end are both 20, so there is no length to divide the overlap by; the detection takes
  // the next id after the speculation's.
  auto empty = event("wake", kDetectionSpotter, kNormalAccept, 20, 20);
  ids.onDetection(empty);
  EXPECT_EQ(empty->eventId, speculative->eventId + 1);
  EXPECT_TRUE(log.sink->has("Couldn't check overlap since normal event end index is not bigger than start index. "
                            "Start: 20, End: 20"));
  ids.sessionEnd();
  auto fresh = event("wake", kDetectionSpotter, kNormalAccept, 0, 10);
  ids.onDetection(fresh);
  // Numbering is back at 1 although the keyword was not added again, which shows that sessionEnd
  // keeps the registration.
  EXPECT_EQ(fresh->eventId, 1);
}

TEST(KeywordFirstDetectionJournal, FirstDetectionsPerKeywordUntilReset) {
  auto wake = boost::make_shared<FakeSpotter>("wake", kDetectionSpotter);
  auto speculation = boost::make_shared<FakeSpotter>("wake", kSpeculationSpotter);
  // No recognition context is given; the orchestra accepts null and skips the signal to it.
  KeywordSpotterOrchestra orchestra(nullptr, {wake, speculation});
  const auto config = Json::parse(R"({"keyword-orchestra-monitor": {}})");
  KeywordFirstDetectionJournal journal(*config, orchestra, nullptr);
  // The two spotters share a name, but only the detection one is filed under it; the speculation
  // one goes to the list.
  EXPECT_EQ(journal.streams().size(), 1u);
  EXPECT_EQ(journal.streamList().size(), 1u);

  const auto first = event("wake", kDetectionSpotter, kNormalAccept, 40, 90);
  auto metadata = Json::newObject();
  EXPECT_TRUE(journal.describe(*first, *metadata));
  // The text has begin-frame first although describe adds it second.
  EXPECT_EQ(metadata->toString(), R"({"begin-frame":40,"keyword-spotter-name":"wake"})");
  journal.recordDetection("wake", 40);
  // The second record is ignored: the summary below still shows 40, not 70.
  journal.recordDetection("wake", 70);
  auto later = Json::newObject();
  EXPECT_FALSE(journal.describe(*first, *later));
  EXPECT_EQ(journal.summary()->toString(),
            R"({"first-detections":[{"begin-frame":40,"keyword-spotter-name":"wake"}]})");
  journal.reset();
  EXPECT_EQ(journal.summary()->toString(), R"({"first-detections":[]})");

  // The configuration is checked before any stream is attached, so this refused journal leaves
  // nothing on the spotters.
  EXPECT_THROW(KeywordFirstDetectionJournal(*Json::parse("{}"), orchestra, nullptr), std::runtime_error);
}

}  // namespace
}  // namespace ravix
