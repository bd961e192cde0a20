/*
 * Checks the bookkeeping that tells a reader how far it may read before the next marked offset in
 * a stream. The tests advance the position with addBytesRead, mark absolute offsets with
 * addDiscontinuity, and then ask remainingBytesTillDiscontinuity, which cuts the request short and
 * sets a flag when the boundary is reached. A reached boundary holds the reader until
 * removeDiscontinuity takes it away, so the order is read, stop, remove, go on.
 */
#include "media/playlists/DiscontinuityTracker.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using Media::Sourcer::DiscontinuityTracker;

TEST(DiscontinuityTrackerTest, ReadsEndAtBoundaries) {
    Media::Testing::LogRecorder recorder;
    DiscontinuityTracker tracker;
    tracker.setSourceId("9");
    // Starts as true so that the call has to write false itself.
    bool reached = true;
    EXPECT_EQ(4096u, tracker.remainingBytesTillDiscontinuity(4096, reached));
    EXPECT_FALSE(reached);
    tracker.addBytesRead(100);
    EXPECT_FALSE(tracker.addDiscontinuity(99));
    ASSERT_TRUE(tracker.addDiscontinuity(150));
    EXPECT_FALSE(tracker.addDiscontinuity(150));
    // Both refusals count: 99 lies behind position 100, and 150 is already marked.
    EXPECT_EQ(2u, recorder.count("DiscontinuityTracker:addDiscontinuity", "reason=InvalidByteOffset"));
    ASSERT_TRUE(tracker.addDiscontinuity(400));
    // From 100 the boundary at 150 is 50 bytes away. Asking for exactly 50 already counts as
    // reaching it, while 30 falls short.
    struct Case {
        uint32_t requested, answer;
        bool reached;
    } cases[] = {{30, 30, false}, {50, 50, true}, {80, 50, true}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.answer, tracker.remainingBytesTillDiscontinuity(c.requested, reached)) << c.requested;
        EXPECT_EQ(c.reached, reached) << c.requested;
    }
    tracker.addBytesRead(50);
    EXPECT_EQ(0u, tracker.remainingBytesTillDiscontinuity(10, reached));
    EXPECT_TRUE(reached);
    tracker.removeDiscontinuity();
    EXPECT_EQ(250u, tracker.remainingBytesTillDiscontinuity(1000, reached));
    // Moves from 150 to 450, past the mark at 400. The next question drops that mark, logs it and
    // grants the full 10 bytes, so the removal after it finds nothing.
    tracker.addBytesRead(300);
    EXPECT_EQ(10u, tracker.remainingBytesTillDiscontinuity(10, reached));
    EXPECT_TRUE(recorder.has("DiscontinuityTracker:remainingBytesTillDiscontinuity", "reason=missedDiscontinuity"));
    tracker.removeDiscontinuity();
    EXPECT_TRUE(recorder.has("DiscontinuityTracker:removeDiscontinuity", "removeCalledWithNoDiscontinuities"));
    // Position 450 would refuse offset 1; after the reset it is ahead again.
    tracker.reset();
    EXPECT_TRUE(tracker.addDiscontinuity(1));
}

TEST(DiscontinuityTrackerTest, HugeRequestsStillStopAtTheBoundary) {
    DiscontinuityTracker tracker;
    tracker.addBytesRead(10);
    ASSERT_TRUE(tracker.addDiscontinuity(4000000000u));
    bool reached = false;
    // 10 + 4294967290 would wrap to 4 in 32 bits and seem to end before the boundary. The right
    // answer is 4000000000 - 10.
    EXPECT_EQ(3999999990u, tracker.remainingBytesTillDiscontinuity(4294967290u, reached));
    EXPECT_TRUE(reached);
}

// A live reader that has read everything downloaded stands exactly on the
// next segment's first byte when that segment is reported discontinuous:
// the boundary is kept and its next read ends the pass there. A boundary at
// the start of the stream separates nothing and is refused.
TEST(DiscontinuityTrackerTest, AReaderOnTheSeamStopsThere) {
    Media::Testing::LogRecorder recorder;
    DiscontinuityTracker tracker;
    bool reached = false;
    EXPECT_FALSE(tracker.addDiscontinuity(0));
    tracker.addBytesRead(2048);
    ASSERT_TRUE(tracker.addDiscontinuity(2048));
    EXPECT_FALSE(tracker.addDiscontinuity(2048));
    EXPECT_EQ(0u, tracker.remainingBytesTillDiscontinuity(512, reached));
    EXPECT_TRUE(reached);
    tracker.removeDiscontinuity();
    EXPECT_EQ(512u, tracker.remainingBytesTillDiscontinuity(512, reached));
    EXPECT_FALSE(reached);
    EXPECT_FALSE(recorder.has("DiscontinuityTracker:remainingBytesTillDiscontinuity", "reason=missedDiscontinuity"));
    tracker.reset();
    EXPECT_FALSE(tracker.addDiscontinuity(0));
}
