/*
 * Exercises TimeAlignedScoresCollector through its two operations: add, which files a frame's
 * scores under the frame index, and snapshot, which returns the filled entries of a half-open
 * frame range together with the table's size. The size is the highest frame collected plus one,
 * whatever range is asked for. Small helpers build score elements and turn a snapshot into a list
 * in which gaps show as -1. The tests cover order, duplicates, foreign elements, range clipping,
 * the index limit, and one writer running against one reader.
 */
#include "ravix/results/time_aligned_scores_collector.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

// A shelf with a single score, enough to tell one shelf from another by value or by pointer.
boost::shared_ptr<ScoreShelfAbc> shelfOf(float score) {
  return boost::make_shared<SimpleScoreShelf>(std::vector<float>{score});
}

// Returns the base type that add accepts, so the collector has to work out for itself which
// elements carry scores.
boost::shared_ptr<const MetaDataElement> scoresOf(uint64_t frame, const boost::shared_ptr<ScoreShelfAbc>& shelf) {
  return boost::make_shared<const PerFrameTimeAlignedScoresData>(frame, shelf);
}

// The frames of a snapshot of everything, with -1 for the empty ones.
std::vector<int64_t> framesHeld(const TimeAlignedScoresCollector& collector) {
  // entries lists only the filled frames while size counts the gaps too, so each entry is placed
  // by its own frameIndex and the places left over keep -1.
  const auto all = collector.snapshot(0, UINT64_MAX);
  std::vector<int64_t> frames(all.size, -1);
  for (const auto& entry : all.entries) frames[entry->frameIndex] = static_cast<int64_t>(entry->frameIndex);
  return frames;
}

TEST(TimeAlignedScoresCollectorTest, EachFrameLandsInItsOwnEntryAndGapsStayEmpty) {
  struct Case {
    const char* name;
    std::vector<uint64_t> frames;
    std::vector<int64_t> held;
  };
  // Frame 9 alone makes a table of ten with nine gaps. 3, 1, 4, 0 makes a table of five in which
  // only frame 2 stays empty.
  const std::vector<Case> cases = {
      {"frame 0 alone", {0}, {0}},
      {"frame 9 alone", {9}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, 9}},
      {"out of order", {3, 1, 4, 0}, {0, 1, -1, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeAlignedScoresCollector collector;
    for (uint64_t frame : c.frames) collector.add(scoresOf(frame, shelfOf(1.0f)));
    EXPECT_EQ(framesHeld(collector), c.held);
  }
}

// Compares shelf pointers, not scores: the entry must hold the very shelf that was added first,
// neither a copy nor the later one.
TEST(TimeAlignedScoresCollectorTest, TheFirstEventOfAFrameWinsAndItsScoresAreShared) {
  TimeAlignedScoresCollector collector;
  const auto first = shelfOf(1.0f);
  collector.add(scoresOf(2, first));
  collector.add(scoresOf(2, shelfOf(2.0f)));
  const auto held = collector.snapshot(2, 3);
  ASSERT_EQ(held.entries.size(), 1u);
  EXPECT_EQ(held.entries[0]->shelf, first);
}

TEST(TimeAlignedScoresCollectorTest, OtherElementsLeaveItUnchanged) {
  TimeAlignedScoresCollector collector;
  collector.add(boost::make_shared<const PerFrameEnergy>(4, std::vector<float>{1.0f}));
  // A null element is accepted and ignored, like an element of another kind.
  collector.add(nullptr);
  EXPECT_EQ(collector.snapshot(0, 10).size, 0u);
}

TEST(TimeAlignedScoresCollectorTest, SnapshotsHoldTheCollectedPartOfTheRange) {
  TimeAlignedScoresCollector collector;
  for (uint64_t frame : {0, 1, 2, 4, 5}) collector.add(scoresOf(frame, shelfOf(1.0f)));
  struct Case {
    uint64_t start;
    uint64_t end;
    std::vector<uint64_t> frames;
  };
  // The frames held are 0, 1, 2, 4 and 5, so the size is 6. 1..5 leaves out its end and the gap at
  // 3, 4..50 is cut at the table's end, 6..9 starts exactly at the end, and 7..9 starts beyond it.
  for (const auto& c : std::vector<Case>{{1, 5, {1, 2, 4}}, {4, 50, {4, 5}}, {6, 9, {}}, {7, 9, {}}}) {
    const auto held = collector.snapshot(c.start, c.end);
    EXPECT_EQ(held.size, 6u);
    std::vector<uint64_t> frames;
    for (const auto& entry : held.entries) frames.push_back(entry->frameIndex);
    EXPECT_EQ(frames, c.frames) << c.start << ".." << c.end;
  }
}

// An index no stream reaches would ask for a table beyond any memory.
TEST(TimeAlignedScoresCollectorTest, AFrameIndexBeyondAnySessionIsRefused) {
  auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  TimeAlignedScoresCollector collector;
  collector.add(scoresOf(TimeAlignedScoresCollector::kMaxFrameIndex + 1, shelfOf(1.0f)));
  // Done before the checks, because a failed ASSERT leaves the test at once and would skip it.
  util::registerLogger(nullptr, "");
  EXPECT_EQ(collector.snapshot(0, UINT64_MAX).size, 0u);
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].first, util::LOG_ERROR);
}

TEST(TimeAlignedScoresCollectorTest, AWriterAndAReaderOnTwoThreadsSeeWholeEntries) {
  TimeAlignedScoresCollector collector;
  constexpr uint64_t kFrames = 500;
  std::thread writer([&] {
    for (uint64_t f = 0; f < kFrames; ++f) collector.add(scoresOf(f, shelfOf(static_cast<float>(f))));
  });
  // Has no step of its own: it polls until a snapshot holds all 500 frames. The writer adds frames
  // in ascending order, so a snapshot holds an unbroken run from 0 and entry i must be frame i.
  for (size_t seen = 0; seen < kFrames;) {
    const auto held = collector.snapshot(0, kFrames);
    for (size_t i = 0; i < held.entries.size(); ++i) {
      ASSERT_EQ(held.entries[i]->frameIndex, i);
      // The score equals the frame index, so an entry seen with another frame's shelf would fail
      // here.
      ASSERT_EQ(held.entries[i]->shelf->getScore(0), static_cast<float>(i));
    }
    seen = held.entries.size();
  }
  writer.join();
}

}  // namespace
}  // namespace ravix
