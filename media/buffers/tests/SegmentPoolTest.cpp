/*
 * Tests a pool that lends out fixed-size memory segments through owning handles and takes them
 * back when a handle is reset. Obtaining draws on the free list first and grows the pool when that
 * is empty, up to a maximum. Past that point a plain obtain gives an empty handle, while the
 * blocking form sleeps until a segment is released. Further tests cover shrinking, growing ahead
 * of need and a handle kept past its pool.
 */
#include "media/buffers/SharedBufferSegmentPool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "media/testing/LogRecorder.h"
#include "port/testing/quiet.h"

using Media::FetcherQueue::BufferSegment;
using Media::FetcherQueue::SharedBufferSegmentPool;

namespace {
std::shared_ptr<SharedBufferSegmentPool> makePool(unsigned initial = 15, unsigned maximum = 500) {
    return std::make_shared<SharedBufferSegmentPool>(65536, initial, maximum);
}
}  // namespace

TEST(SegmentPoolTest, FirstObtainAllocatesTheInitialBatchThenOneAtATime) {
    Media::Testing::LogRecorder recorder;
    auto pool = makePool();
    // The handles are kept here because dropping one would return its segment and change the
    // counts.
    std::vector<BufferSegment> held;
    held.push_back(pool->obtain());
    // 15 segments of 65536 bytes make 983040. One is handed out at once, which leaves 14 unused.
    EXPECT_TRUE(recorder.has("SharedBufferSegmentPool:expand", "expandingToSize=983040,segments=15"));
    EXPECT_TRUE(recorder.has("SharedBufferSegmentPool:obtain", "Allocated=15,Unused=14"));
    // The first 14 rounds use up the free segments; the fifteenth finds none and adds a single
    // one, making 16.
    for (int i = 0; i < 15; ++i) held.push_back(pool->obtain());
    EXPECT_TRUE(recorder.has("SharedBufferSegmentPool:expand", "segments=16"));
    EXPECT_EQ(16u, pool->allocatedSegments());
}

TEST(SegmentPoolTest, ExhaustionGivesEmptyHandleAndBlockingObtainWaitsForARelease) {
    Media::Testing::LogRecorder recorder;
    auto pool = makePool(2, 3);
    std::vector<BufferSegment> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool->obtain());
    EXPECT_FALSE(pool->obtain());
    EXPECT_TRUE(recorder.has("SharedBufferSegmentPool:ExpandFailed", "reason=hitLimit"));
    EXPECT_TRUE(recorder.has("SharedBufferSegmentPool:obtain", "MaxSharedBuffers"));
    EXPECT_EQ(0u, pool->getAvailableSegments());
    // The address is noted before the release, to show that the waiter receives this very segment
    // and not a new one.
    unsigned char *released = held[1].get();
    auto waiter = std::async(std::launch::async, [&] { return pool->obtainBlocking(); });
    ASSERT_TRUE(port::testing::waitQuiet({getpid()}));  // the waiter asleep in its wait
    // A zero timeout merely polls, which is enough once the waiter is known to be asleep.
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::seconds(0)));
    held[1].reset();  // the deleter returns it to the pool
    BufferSegment got = waiter.get();
    EXPECT_EQ(released, got.get());
}

TEST(SegmentPoolTest, ReleasedSegmentsQueueAtTheBack) {
    auto pool = makePool(2, 10);
    BufferSegment a = pool->obtain();  // allocates 2, one left free
    unsigned char *first = a.get();
    // The free list now holds the never-used segment, then this one, so b takes the former and c
    // gets this address back.
    a.reset();
    BufferSegment b = pool->obtain();
    EXPECT_NE(first, b.get());  // the older free one comes first
    BufferSegment c = pool->obtain();
    EXPECT_EQ(first, c.get());
}

TEST(SegmentPoolTest, PruneKeepsTheInitialCount) {
    auto pool = makePool(15, 500);
    std::vector<BufferSegment> held;
    for (int i = 0; i < 20; ++i) held.push_back(pool->obtain());
    // 20 allocated less 8 returned leaves 12 in use. Pruning to 15 frees 5 of the 8 spare segments
    // and keeps 3; a second prune finds nothing to remove.
    for (int i = 0; i < 8; ++i) held.pop_back();
    ASSERT_EQ(8u, pool->freeSegments());
    pool->prune();
    EXPECT_EQ(15u, pool->allocatedSegments());
    EXPECT_EQ(3u, pool->freeSegments());
    pool->prune();
    EXPECT_EQ(15u, pool->allocatedSegments());
}

TEST(SegmentPoolTest, HintWillNeedRefusesToReachTheMaximum) {
    auto pool = makePool(15, 500);
    std::vector<BufferSegment> held;
    // 497 held plus 2 makes 499, under the limit of 500. In the second pool 498 plus 2 would equal
    // 500, and that is already refused.
    for (int i = 0; i < 497; ++i) held.push_back(pool->obtain());
    EXPECT_TRUE(pool->hintWillNeed(2));
    EXPECT_EQ(499u, pool->allocatedSegments());
    auto full = makePool(15, 500);
    std::vector<BufferSegment> more;
    for (int i = 0; i < 498; ++i) more.push_back(full->obtain());
    EXPECT_FALSE(full->hintWillNeed(2));
    EXPECT_TRUE(makePool()->hintWillNeed(3));
}

TEST(SegmentPoolTest, HandleOutlivingThePoolFreesItself) {
    BufferSegment segment;
    {
        auto pool = makePool(1, 1);
        // The handle is moved to the outer scope, so the test's own reference to the pool ends at
        // the brace before the segment is released.
        segment = pool->obtain();
    }
    segment.reset();  // no crash, no leak (checked by the sanitizer)
}
