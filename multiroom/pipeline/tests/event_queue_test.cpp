// The accounting's bounded lock-free event queue: order, full and empty,
// its limits, and many threads pushing and popping at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "oxad/AudioDataEventQueue.h"

namespace Oxad {
namespace {

TEST(BoundedEventQueueTest, KeepsOrderAcrossWrapsAndRefusesWhenFullOrEmpty) {
    BoundedEventQueue<uint32_t> queue(3);
    uint32_t out = 0;
    EXPECT_FALSE(queue.tryPop(out));
    uint32_t next = 0;
    uint32_t expected = 0;
    // Several cycles of the three slots, the queue full at each turn.
    for (int round = 0; round < 5; ++round) {
        while (queue.tryPush(next)) ++next;
        EXPECT_EQ(queue.size(), 3u);
        ASSERT_TRUE(queue.tryPop(out));
        EXPECT_EQ(out, expected++);
        ASSERT_TRUE(queue.tryPop(out));
        EXPECT_EQ(out, expected++);
    }
    while (queue.tryPop(out)) EXPECT_EQ(out, expected++);
    EXPECT_EQ(expected, next);
    EXPECT_EQ(queue.size(), 0u);
}

// Runs taken at once come in queue order, as many as are there up to the
// number asked, across wraps of a power-of-two queue and of another.
TEST(BoundedEventQueueTest, RunsComeInOrderAndAsFarAsFilled) {
    for (size_t capacity : {4u, 5u}) {
        SCOPED_TRACE(capacity);
        BoundedEventQueue<uint32_t> queue(capacity);
        uint32_t run[8] = {};
        EXPECT_EQ(queue.tryPop(run, 8), 0u);
        uint32_t next = 0;
        uint32_t expected = 0;
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.tryPush(next++));
            ASSERT_EQ(queue.tryPop(run, 2), 2u);
            EXPECT_EQ(run[0], expected++);
            EXPECT_EQ(run[1], expected++);
            ASSERT_EQ(queue.tryPop(run, 8), 1u);
            EXPECT_EQ(run[0], expected++);
        }
        while (queue.tryPush(next)) ++next;
        EXPECT_EQ(queue.tryPop(run, 8), capacity);
        for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(run[i], expected++);
        EXPECT_EQ(expected, next);
    }
}

TEST(BoundedEventQueueTest, CapacityLimits) {
    EXPECT_THROW(BoundedEventQueue<AudioDataEvent>(0), std::invalid_argument);
    EXPECT_THROW(BoundedEventQueue<AudioDataEvent>(67108863), std::out_of_range);
    BoundedEventQueue<AudioDataEvent> queue(512);
    EXPECT_EQ(queue.capacity(), 512u);
    AudioDataEvent event;
    event.kind = AudioDataEvent::Tagged;
    event.cid = 7;
    event.size = 1024;
    ASSERT_TRUE(queue.tryPush(event));
    AudioDataEvent out;
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out.kind, AudioDataEvent::Tagged);
    EXPECT_EQ(out.cid, 7);
    EXPECT_EQ(out.size, 1024u);
}

// Every value pushed by four producers is popped exactly once by four
// consumers, two of them taking runs.
TEST(BoundedEventQueueTest, ManyProducersAndConsumersLoseAndRepeatNothing) {
    constexpr uint32_t kPerProducer = 20000;
    constexpr int kThreads = 4;
    BoundedEventQueue<uint32_t> queue(64);
    std::vector<std::atomic<int>> seen(kPerProducer * kThreads);
    std::atomic<uint32_t> popped{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kThreads; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerProducer; ++i) {
                while (!queue.tryPush(uint32_t(p) * kPerProducer + i)) std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kThreads; ++c) {
        threads.emplace_back([&, c] {
            uint32_t values[5] = {};
            const size_t most = c % 2 == 0 ? 1 : 5;
            while (popped.load() < kPerProducer * kThreads) {
                const size_t taken = queue.tryPop(values, most);
                if (taken == 0) {
                    std::this_thread::yield();
                    continue;
                }
                for (size_t i = 0; i < taken; ++i) ++seen[values[i]];
                popped += uint32_t(taken);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace Oxad
