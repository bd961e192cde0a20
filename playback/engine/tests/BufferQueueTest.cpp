/*
 * Exercises the recycling of PCM buffers between a producer that obtains, fills and pushes them
 * and a consumer that pops and releases them. When no released buffer is at hand, the queued play
 * time decides whether obtainBuffer creates another or waits. The plain queue keeps a buffer's
 * memory across a release, while the pooled one gives it back to a frame pool. Blocking cases run
 * the producer on a second thread and take its log line as the signal that it is waiting.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "lyrant/BufferQueue.h"
#include "lyrant/MediaFramePool.h"
#include "lyrant/testing/Recorders.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;

namespace {

// Buffer durations are in nanoseconds but queue limits are in milliseconds, so 30 * kMs stays
// under a limit of 50.
constexpr int64_t kMs = 1000000;
const char *const kObtainTag = "Lyrant:BufferQueue:obtainBuffer";

// A queue that counts what its hooks make.
class CountingQueue : public BufferQueue {
public:
    using BufferQueue::BufferQueue;
    std::shared_ptr<PcmBuffer> createBuffer(uint32_t size) override {
        // The initial buffers are not counted: a virtual call made while the base class is being
        // constructed does not reach this override.
        ++created;
        return BufferQueue::createBuffer(size);
    }
    std::atomic<int> created{0};
};

std::shared_ptr<PcmBuffer> filled(BufferQueue &queue, int64_t durationNs, int64_t pts = 0, uint32_t size = 8) {
    auto buffer = queue.obtainBuffer(size);
    buffer->durationNs = durationNs;
    buffer->pts = pts;
    buffer->size = size;
    return buffer;
}

TEST(BufferQueueTest, InitialBuffersAreHandedOutFirstAndTheBoundHoldsTheNextBack) {
    LogRecorder recorder;
    CountingQueue queue(50, 3);
    std::vector<std::shared_ptr<PcmBuffer>> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(queue.obtainBuffer(16));
    EXPECT_EQ(0, queue.created.load());
    for (auto &buffer : taken) EXPECT_EQ(16u, buffer->capacity);

    // Under the bound a fourth is made.
    queue.pushBuffer(filled(queue, 30 * kMs));
    EXPECT_EQ(1, queue.created.load());
    // taken still holds the three initial buffers, so this one must be created too; 30 ms is
    // queued, under 50.
    queue.pushBuffer(filled(queue, 30 * kMs));  // 60 ms queued: at the bound
    EXPECT_EQ(2, queue.created.load());
    auto waiting = std::async(std::launch::async, [&] { return queue.obtainBuffer(16); });
    // Releasing before the producer is seen waiting would let it find the buffer at once and leave
    // the wake-up untested.
    ASSERT_TRUE(recorder.waitFor(kObtainTag, "Empty"));
    EXPECT_EQ(LogLevel::DEBUG_4, recorder.find(kObtainTag)[0].level);
    PcmBuffer *released = taken[1].get();
    queue.releaseBuffer(taken[1]);
    EXPECT_EQ(released, waiting.get().get());  // the released one, none made
    EXPECT_EQ(2, queue.created.load());
}

TEST(BufferQueueTest, RaisingTheMaximumReleasesAWaitingProducer) {
    LogRecorder recorder;
    CountingQueue queue(10, 0);
    // Created while 0 ms is queued; its 10 ms then reach the limit, and creation needs strictly
    // less than the limit.
    queue.pushBuffer(filled(queue, 10 * kMs));
    auto waiting = std::async(std::launch::async, [&] { return queue.obtainBuffer(4); });
    ASSERT_TRUE(recorder.waitFor(kObtainTag, "Empty"));
    // Nothing is released here, so the producer must wake on the new limit itself, find 10 ms
    // under 100 and create the second buffer.
    queue.setMaxBufferTime(100);
    EXPECT_NE(nullptr, waiting.get());
    EXPECT_EQ(2, queue.created.load());
}

TEST(BufferQueueTest, ABufferGrowsOnlyForALargerRequestAndThenCountsNoTime) {
    BufferQueue queue(1000, 1);
    auto buffer = queue.obtainBuffer(100);
    ASSERT_EQ(100u, buffer->capacity);
    buffer->durationNs = 5 * kMs;
    uint8_t *memory = buffer->data;
    queue.releaseBuffer(buffer);
    auto smaller = queue.obtainBuffer(40);
    EXPECT_EQ(memory, smaller->data);
    EXPECT_EQ(100u, smaller->capacity);
    // The old duration survives reuse, so a producer must set durationNs itself before pushing.
    EXPECT_EQ(5 * kMs, smaller->durationNs);
    queue.releaseBuffer(smaller);
    auto larger = queue.obtainBuffer(400);
    EXPECT_EQ(400u, larger->capacity);
    EXPECT_EQ(0, larger->durationNs);
}

TEST(BufferQueueTest, DurationsSizesAndNullEntriesFollowPushesAndPops) {
    BufferQueue queue(1000, 4);
    queue.pushBuffer(filled(queue, 20 * kMs, 1, 100));
    // A null entry takes a place in the queue, hence size 3, but adds no time or bytes: 20 + 30 ms
    // and 100 + 50 bytes.
    queue.pushBuffer(nullptr);
    queue.pushBuffer(filled(queue, 30 * kMs, 2, 50));
    EXPECT_EQ(3u, queue.size());
    EXPECT_EQ(50 * kMs, queue.durationNs());
    EXPECT_EQ(150u, queue.bufferedData());
    auto first = queue.pop();
    EXPECT_EQ(1, first->pts);
    EXPECT_EQ(30 * kMs, queue.durationNs());
    EXPECT_EQ(nullptr, queue.pop());
    EXPECT_EQ(30 * kMs, queue.durationNs());
    EXPECT_EQ(2, queue.pop()->pts);
    EXPECT_EQ(0, queue.durationNs());
}

TEST(BufferQueueTest, AnOverlongBufferIsClampedAtPopAndFlush) {
    LogRecorder recorder;
    BufferQueue queue(1000, 2);
    auto buffer = filled(queue, 10 * kMs);
    queue.pushBuffer(buffer);
    // The test still shares the buffer, so its duration can change after 10 ms was counted.
    // Subtracting 15 would take the total to -5 ms, so pop cuts the buffer to the 10 ms left and
    // logs the excess of 5.
    buffer->durationNs = 15 * kMs;
    EXPECT_EQ(10 * kMs, queue.pop()->durationNs);
    EXPECT_EQ(0, queue.durationNs());
    auto flushed = filled(queue, 4 * kMs);
    queue.pushBuffer(flushed);
    flushed->durationNs = 6 * kMs;
    queue.flush();
    EXPECT_EQ(4 * kMs, flushed->durationNs);
    EXPECT_EQ("reason=Buffer duration too large,diffNs=5000000",
              recorder.find("Lyrant:BufferQueue:pop")[0].message);
    EXPECT_EQ("reason=Buffer duration too large,diffNs=2000000",
              recorder.find("Lyrant:BufferQueue:flush", "reason")[0].message);
}

TEST(BufferQueueTest, FlushReturnsTheFilledBuffersInOrderAfterTheAvailableOnes) {
    LogRecorder recorder;
    BufferQueue queue(1000, 0);
    std::vector<PcmBuffer *> pushed;
    // Keeps the buffers alive so that the addresses in pushed cannot be reused by new ones.
    std::vector<std::shared_ptr<PcmBuffer>> filledBuffers;
    for (int i = 0; i < 3; ++i) filledBuffers.push_back(filled(queue, kMs, i));
    auto spare = queue.obtainBuffer(8);
    for (auto &buffer : filledBuffers) {
        pushed.push_back(buffer.get());
        queue.pushBuffer(buffer);
    }
    queue.pushBuffer(nullptr);
    // Released before the flush, so spare comes out first; the flushed buffers follow in push
    // order and the null entry is dropped.
    queue.releaseBuffer(spare);
    queue.flush();
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(0, queue.durationNs());
    EXPECT_EQ(spare.get(), queue.obtainBuffer(8).get());
    for (auto *expected : pushed) EXPECT_EQ(expected, queue.obtainBuffer(8).get());
    const auto lines = recorder.find("Lyrant:BufferQueue:flush");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::DEBUG, lines[0].level);
    EXPECT_EQ("AfterFlush,bufferDurationNs=0", lines[0].message);
}

// A pool that keeps track of the frames it handed out.
class TrackingPool : public MediaFramePoolInterface {
public:
    // Weak references show when a frame is given up without keeping it in use. Nothing here locks
    // the vector, so the threaded test reads it only after joining the producer.
    std::vector<std::weak_ptr<MediaFrame>> frames;

protected:
    MediaFramePtr obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) override {
        auto frame = mPool.obtainFrame(size, std::move(descriptor));
        frames.push_back(frame);
        return frame;
    }

private:
    MediaFramePool mPool;
};

TEST(BufferQueuePooledTest, AReleasedBufferHoldsNoMemoryUntilItIsObtainedAgain) {
    auto pool = std::make_shared<TrackingPool>();
    BufferQueuePooled queue(1000, pool, 2);
    EXPECT_TRUE(pool->frames.empty());  // the initial buffers borrow nothing yet
    auto buffer = queue.obtainBuffer(64);
    ASSERT_EQ(1u, pool->frames.size());
    auto frame = pool->frames[0].lock();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(frame->getBuffer()->data(), buffer->data);
    EXPECT_EQ(64u, buffer->capacity);
    // This strong reference would keep the frame from expiring after the release below.
    frame.reset();

    queue.releaseBuffer(buffer);
    EXPECT_EQ(0u, buffer->capacity);
    EXPECT_EQ(nullptr, buffer->data);
    EXPECT_TRUE(pool->frames[0].expired());  // back in the frame pool

    // Memory is borrowed afresh, so the capacity follows the new request of 32 instead of staying
    // at 64.
    auto again = queue.obtainBuffer(32);
    ASSERT_EQ(2u, pool->frames.size());
    EXPECT_EQ(32u, again->capacity);
    EXPECT_EQ(pool->frames[1].lock()->getBuffer()->data(), again->data);
}

TEST(BufferQueuePooledTest, WithoutAPoolItIsAPlainQueue) {
    BufferQueuePooled queue(1000, nullptr, 1);
    auto buffer = queue.obtainBuffer(10);
    // Without a pool the buffers are not PcmBufferExt and keep their memory, so the capacity is
    // still 10 after the release.
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<PcmBufferExt>(buffer));
    EXPECT_EQ(10u, buffer->capacity);
    queue.releaseBuffer(buffer);
    EXPECT_EQ(10u, buffer->capacity);
}

// A decoder and a renderer on two threads for a long run: every buffer
// arrives once, in order, with its bytes; buffers are recycled (a new one is
// made only while less than the bound is queued, so at most 9 queued + 1 at
// the renderer + the new one exist); nothing stays borrowed.
TEST(BufferQueuePooledTest, AProducerAndAConsumerLoseDuplicateAndLeakNothing) {
    constexpr int kBuffers = 20000;
    constexpr int64_t kDuration = 10 * kMs;
    auto pool = std::make_shared<TrackingPool>();
    {
        // Scoped so that the queue and its buffers are gone before the frames are checked. Nine
        // queued buffers make 90 ms and still allow a new one; ten make 100 and do not.
        BufferQueuePooled queue(100, pool, 4);
        std::thread producer([&] {
            for (int i = 0; i < kBuffers; ++i) {
                const uint32_t size = 16 + static_cast<uint32_t>(i % 48);
                auto buffer = queue.obtainBuffer(size);
                buffer->pts = i;
                buffer->durationNs = kDuration;
                buffer->size = size;
                // The pattern depends on buffer and position and wraps at 256: byte 5 of buffer
                // 300 is 305 - 256 = 49. Bytes left over from a neighbouring buffer therefore do
                // not match.
                for (uint32_t b = 0; b < size; ++b) buffer->data[b] = static_cast<uint8_t>(i + b);
                queue.pushBuffer(buffer);
            }
            queue.pushBuffer(nullptr);  // the end
        });
        int expected = 0;
        // A mismatch is only noted, so the loop keeps draining the queue. Leaving early could
        // strand the producer in obtainBuffer, and destroying a thread that was not joined ends
        // the process.
        bool intact = true;
        std::set<PcmBuffer *> distinct;
        for (;;) {
            auto buffer = queue.pop();
            if (!buffer) break;
            distinct.insert(buffer.get());
            intact = intact && buffer->pts == expected && buffer->size == 16 + static_cast<uint32_t>(expected % 48);
            for (uint32_t b = 0; intact && b < buffer->size; ++b) {
                intact = buffer->data[b] == static_cast<uint8_t>(expected + b);
            }
            ++expected;
            // Without the release the producer would have new buffers created as the queue drains,
            // instead of reusing old ones.
            queue.releaseBuffer(buffer);
        }
        producer.join();
        EXPECT_TRUE(intact) << "at buffer " << expected;
        EXPECT_EQ(kBuffers, expected);
        EXPECT_EQ(0, queue.durationNs());
        EXPECT_LE(distinct.size(), 11u);
    }
    for (auto &frame : pool->frames) EXPECT_TRUE(frame.expired());
}

}  // namespace
