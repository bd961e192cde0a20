/*
 * Checks a pool that takes back frame buffers through their deleter, reuses them, and frees the
 * idle ones after a quiet period. The pool counts buffers in use: obtaining adds one, a return
 * subtracts one, and a return that brings the count to exactly zero starts a delayed clearing on
 * another thread. The manual clock shows whether such a clearing is waiting, so tests check for a
 * waiter before moving time. Some tests upset the count on purpose with buffers that were never
 * obtained.
 */
#include <gtest/gtest.h>

#include "MediaBufferPool.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"

using lyrant::MediaBufferDeleter;
using lyrant::LogLevel;
using lyrant::MediaBufferPoolImpl;
using lyrant::testing::LogRecorder;
using lyrant::testing::ScopedManualClock;

namespace {

const char *const kTag = "Lyrant:MediaFramePool:MediaFramePool";
constexpr auto kIdleTime = std::chrono::minutes(15);

TEST(MediaFramePoolTest, ABufferComesBackResizedWithItsBytesAndZerosBeyond) {
    ScopedManualClock clock;
    lyrant::MediaFramePool pool;
    auto first = pool.obtainFrame(4, nullptr);
    ASSERT_EQ(4u, first->getBuffer()->size());
    ASSERT_NE(nullptr, first->getDescriptor());  // a default descriptor stands in
    EXPECT_EQ(0, first->getDescriptor()->getFormatType());
    // The address is kept only for comparison, to recognize the same vector when it comes back.
    std::vector<uint8_t> *memory = first->getBuffer().get();
    *first->getBuffer() = {1, 2, 3, 4};
    first.reset();

    // Growing from 4 to 6 bytes keeps the old contents and adds two zeros; a reused buffer is not
    // wiped, so a caller can find earlier data in it.
    auto again = pool.obtainFrame(6, nullptr);
    EXPECT_EQ(memory, again->getBuffer().get());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0, 0}), *again->getBuffer());
    auto other = pool.obtainFrame(2, nullptr);  // none idle: a new one
    EXPECT_NE(memory, other->getBuffer().get());
}

TEST(MediaFramePoolTest, ExtraReturnsAreReportedAndOnlyAReturnToZeroStartsTheClearing) {
    ScopedManualClock clock;
    LogRecorder recorder;
    auto pool = MediaBufferPoolImpl::create();
    // Makes a buffer the pool never handed out and returns it through the pool's deleter, which
    // lowers the count by one with no obtain to match.
    auto extra = [&] {
        std::shared_ptr<std::vector<uint8_t>>(new std::vector<uint8_t>(8), MediaBufferDeleter(pool)).reset();
    };
    auto obtained = pool->obtain(8);
    obtained.reset();  // balanced: the clearing starts
    ASSERT_TRUE(clock->waitForWaiters(1));
    extra();
    extra();
    EXPECT_EQ(2u, recorder.count(kTag, "reason=doubleReleaseDetected"));
    EXPECT_EQ(-2, pool->buffersInUse());
    std::vector<std::shared_ptr<std::vector<uint8_t>>> held;
    // The count goes from -2 over -1 and 0 to 1. Passing zero on the way up starts no clearing.
    for (int i = 0; i < 3; ++i) held.push_back(pool->obtain(8));  // cancels the waiting clearing
    ASSERT_TRUE(clock->waitForWaiters(0));
    EXPECT_EQ(1, pool->buffersInUse());
    held.pop_back();  // back to 0 by a return: a clearing starts again
    ASSERT_TRUE(clock->waitForWaiters(1));
    // The two remaining buffers take the count from 0 to -1 and -2, which adds two reports to the
    // earlier two. The clearing started at zero keeps waiting.
    held.clear();  // the count was off by two: two more reports, and no clearing below 0
    EXPECT_EQ(-2, pool->buffersInUse());
    EXPECT_EQ(4u, recorder.count(kTag, "reason=doubleReleaseDetected"));
    EXPECT_TRUE(clock->waitForWaiters(1));
}

TEST(MediaFramePoolTest, IdleBuffersAreFreedAfterFifteenMinutesOfTheClock) {
    ScopedManualClock clock;
    LogRecorder recorder;
    auto pool = MediaBufferPoolImpl::create();
    {
        // Both buffers are held at once, so the pool has to create two. The end of the scope
        // returns them, and only the second return reaches zero.
        auto a = pool->obtain(100);
        auto b = pool->obtain(200);
    }
    ASSERT_TRUE(clock->waitForWaiters(1));
    EXPECT_EQ(2u, pool->idleBuffers());
    // The two steps add up to exactly the idle time, so the wait must end at fifteen minutes and
    // not a nanosecond later.
    clock->advance(kIdleTime - std::chrono::nanoseconds(1));
    clock->advance(std::chrono::nanoseconds(1));
    // The clearing runs on its own thread, so its log line is awaited before the idle buffers are
    // counted.
    ASSERT_TRUE(recorder.waitFor(kTag, "reason=frameBufferPoolCleared")) << recorder.dump();
    EXPECT_EQ(0u, pool->idleBuffers());
    EXPECT_EQ(LogLevel::INFO, recorder.find(kTag, "frameBufferPoolCleared")[0].level);
    EXPECT_EQ(0u, recorder.count(kTag, "memoryLeakDetected"));
}

TEST(MediaFramePoolTest, AnObtainBeforeTheEndCancelsTheClearing) {
    ScopedManualClock clock;
    LogRecorder recorder;
    auto pool = MediaBufferPoolImpl::create();
    pool->obtain(100).reset();
    ASSERT_TRUE(clock->waitForWaiters(1));
    clock->advance(kIdleTime - std::chrono::seconds(1));
    auto held = pool->obtain(50);  // the waiting clearing ends
    ASSERT_TRUE(clock->waitForWaiters(0));
    // Far beyond the old deadline, so a wait that was not cancelled would have ended here and been
    // logged.
    clock->advance(std::chrono::hours(1));
    EXPECT_EQ(0u, recorder.count(kTag, "frameBufferPoolCleared"));
    EXPECT_EQ(1, pool->buffersInUse());
    held.reset();  // idle again: the buffer stays pooled until a new wait ends
    ASSERT_TRUE(clock->waitForWaiters(1));
    // Still one buffer: the request for 50 bytes took the pooled one of 100 instead of adding a
    // second.
    EXPECT_EQ(1u, pool->idleBuffers());
}

TEST(MediaFramePoolTest, AnUnbalancedCountIsReportedInsteadOfClearedAndAtDestruction) {
    ScopedManualClock clock;
    LogRecorder recorder;
    auto pool = MediaBufferPoolImpl::create();
    pool->obtain(10).reset();
    ASSERT_TRUE(clock->waitForWaiters(1));
    // A stray return does not cancel the waiting clearing.
    std::shared_ptr<std::vector<uint8_t>>(new std::vector<uint8_t>(1), MediaBufferDeleter(pool)).reset();
    // The wait ends with the count at -1, so the thread reports the imbalance and frees nothing.
    clock->advance(kIdleTime);
    ASSERT_TRUE(recorder.waitFor(kTag, "reason=deferredClearingOfNonEmptyPool,buffersInUse=-1")) << recorder.dump();
    ASSERT_TRUE(clock->waitForWaiters(0));
    // The obtained buffer and the stray one were both taken into the pool and are still there.
    EXPECT_EQ(2u, pool->idleBuffers());
    EXPECT_EQ(0u, recorder.count(kTag, "frameBufferPoolCleared"));
    pool.reset();  // the ended clearing thread may let go of it a moment later
    // The destructor may run on the clearing thread if that holds the last reference, so both
    // lines are awaited and not read at once.
    EXPECT_TRUE(recorder.waitFor(kTag, "reason=memoryLeakDetected,buffersNotReleased=-1"));
    EXPECT_TRUE(recorder.waitFor(kTag, "reason=frameBufferPoolCleared"));
}

}  // namespace
