/*
 * Checks how a latency calculator turns resume and break events into per-frame segments and lines
 * them up in time. The tests feed hand-timed events from real threads, because an event carries
 * the id of the thread that made it and segments on one thread chain together. The full path runs
 * validate, buildSegments, linkStages, applyDurations, resolve and frameSpan in that order. Broken
 * input and circular dependencies are expected to be refused.
 */
#include "ravix/metrics/compute_latency_alignment.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ravix/util/logging.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

constexpr int64_t kMs = 1000000;
using Event = FrameHistoryMetricsEvent;
using Calc = ComputeLatencyAlignmentCalculator;

Event event(uint64_t frame, int milestone, const std::string& stage, int64_t at) {
  // The constructor records the calling thread, so this must run on the thread the event stands
  // for; just the time is replaced.
  Event e(frame, milestone, stage, 0);
  e.setTimestampNs(at);
  return e;
}

using Events = std::vector<std::tuple<uint64_t, int, std::string, int64_t>>;

// Feeds each list from a thread of its own; the threads stay alive until
// all have fed, so that none reuses another's id.
void onThreads(Calc& calc, const std::vector<Events>& lists) {
  std::mutex mutex;
  std::condition_variable allFed;
  size_t fed = 0;
  std::vector<std::thread> threads;
  for (const auto& events : lists) {
    threads.emplace_back([&] {
      // The lock is held while a list is fed, so visits never overlap; waiting on allFed releases
      // it for the next thread.
      std::unique_lock<std::mutex> lock(mutex);
      for (const auto& e : events) calc.visit(event(std::get<0>(e), std::get<1>(e), std::get<2>(e), std::get<3>(e)));
      ++fed;
      allFed.notify_all();
      allFed.wait(lock, [&] { return fed == lists.size(); });
    });
  }
  for (auto& t : threads) t.join();
}

void onThread(Calc& calc, const Events& events) { onThreads(calc, {events}); }

constexpr int R = Event::FRAME_HISTORY_RESUME;
constexpr int B = Event::FRAME_HISTORY_BREAK;

TEST(ComputeLatencyAlignmentTest, ThreadSegmentsChainInOrder) {
  Calc calc;
  onThread(calc, {{1, R, "fe", 0}, {1, B, "fe", 2 * kMs}, {2, R, "fe", 3 * kMs}, {2, B, "fe", 4 * kMs}});
  ASSERT_TRUE(calc.validate());
  auto segments = calc.buildSegments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_TRUE(segments[1].front().priors.empty());
  ASSERT_EQ(segments[2].front().priors.size(), 1u);
  // Priors point into segments itself, so the container has to stay in place while they are used.
  EXPECT_EQ(segments[2].front().priors[0], &segments[1].front());
  Calc::linkStages(segments);
  Calc::applyDurations(segments, Calc::Clock::WALL);
  Calc::resolve(segments);
  EXPECT_EQ(Calc::frameSpan(segments, 1), std::make_pair(int64_t(0), 2 * kMs));
  // Frame 2 waits for frame 1 on the same thread: starts at 2 ms, lasts 1 ms.
  EXPECT_EQ(Calc::frameSpan(segments, 2), std::make_pair(2 * kMs, 3 * kMs));
  EXPECT_THROW(Calc::frameSpan(segments, 3), std::runtime_error);
}

TEST(ComputeLatencyAlignmentTest, StagesFeedOneAnotherAcrossThreads) {
  Calc calc;
  // S1: begins at stage X, ends at stage Y; S2 on another thread begins at Y.
  onThreads(calc, {{{5, R, "X", 0}, {5, B, "Y", 3 * kMs}}, {{5, R, "Y", 1 * kMs}, {5, B, "Z", 2 * kMs}}});
  ASSERT_TRUE(calc.validate());
  auto segments = calc.buildSegments();
  Calc::linkStages(segments);
  Calc::applyDurations(segments, Calc::Clock::WALL);
  Calc::resolve(segments);
  const auto& frame = segments[5];
  ASSERT_EQ(frame.size(), 2u);
  // The test does not rely on the order of the two segments, so S2 is recognised by beginning
  // where the other ends.
  const auto& s2 = frame[0].begin.name() == frame[1].end.name() ? frame[0] : frame[1];
  // S1 runs 3 ms and S2 1 ms; S2 counts from the end of S1, hence 4 ms and not the recorded 2 ms.
  EXPECT_EQ(s2.finish, 3 * kMs + 1 * kMs) << "duration(S2) + B(S1)";
  EXPECT_EQ(Calc::frameSpan(segments, 5), std::make_pair(int64_t(0), 4 * kMs));
}

TEST(ComputeLatencyAlignmentTest, ValidationAndCycles) {
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  util::registerLogger(sink, "");
  Calc broken;
  onThread(broken, {{1, B, "fe", 0}});
  EXPECT_FALSE(broken.validate());
  Calc mismatched;
  onThread(mismatched, {{1, R, "fe", 0}, {2, B, "fe", kMs}});
  EXPECT_FALSE(mismatched.validate());
  // Detaches the sink before its lines are read, leaving one line from each failed validation.
  util::registerLogger(nullptr, "");
  const auto lines = sink->texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("First event feBreak_1:0 on thread "), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" is not FRAME_HISTORY_RESUME"), std::string::npos);
  EXPECT_NE(lines[1].find("does not have expected frame index 1(previous event was feResume_1:0)"),
            std::string::npos)
      << lines[1];

  // Each segment begins at the stage where another ends, so the ring of three has no first one;
  // resolve finds this, whereas linkStages still accepts it.
  Calc cycle;
  onThreads(cycle, {{{7, R, "A", 0}, {7, B, "B", kMs}},
                    {{7, R, "B", 0}, {7, B, "C", kMs}},
                    {{7, R, "C", 0}, {7, B, "A", kMs}}});
  auto segments = cycle.buildSegments();
  Calc::linkStages(segments);
  try {
    Calc::resolve(segments);
    ADD_FAILURE() << "a cycle must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("Segments are (indirectly) mutually prior: "), 0u) << e.what();
  }

  // With two segments each waiting for the other, linkStages itself throws and resolve is not
  // reached.
  Calc mutual;
  onThreads(mutual, {{{8, R, "A", 0}, {8, B, "B", kMs}}, {{8, R, "B", 0}, {8, B, "A", kMs}}});
  auto pair = mutual.buildSegments();
  EXPECT_THROW(Calc::linkStages(pair), std::runtime_error);
}

}  // namespace
}  // namespace ravix
