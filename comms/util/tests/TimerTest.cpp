#include "talkutil/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RecordingLogger.h"
#include "port/testing/eventually.h"

namespace {

using commsPackage::Timer;
using talkutil_test::RecordedLog;

// Copies of the tracked argument alive: a task freed or run leaves none.
std::atomic<int> g_live{0};

class Target {
public:
    void fire(int value) { fired += value; }
    std::atomic<int> fired{0};
};

// An argument whose copies count their destruction, to see a task freed.
struct Tracked {
    Tracked() { ++g_live; }
    Tracked(const Tracked &) { ++g_live; }
    ~Tracked() { --g_live; }
};

class TrackedTarget {
public:
    void take(Tracked) { ++ran; }
    std::atomic<int> ran{0};
};

TEST(TalkTimer, FiresOnceOnTheTimerThread) {
    RecordedLog log;
    Target target;
    void *handle = Timer::setTimer("fire", 20, &target, &Target::fire, 3);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(port::testing::eventually([&] { return target.fired == 3; }));
    EXPECT_TRUE(log.has("Started kernel timer for 0 seconds."));
    EXPECT_TRUE(port::testing::eventually([&] { return log.has("expired."); }));
    // Its handle is gone once it fired.
    EXPECT_FALSE(Timer::cancelTimer(handle));
    // A second timer of the same length, armed now, falls due after any
    // repeat of the first; the timer thread runs the earliest due first, so
    // by the time the second has fired a repeat would have run.
    Target later;
    ASSERT_NE(Timer::setTimer("later", 20, &later, &Target::fire, 1), nullptr);
    ASSERT_TRUE(port::testing::eventually([&] { return later.fired == 1; }));
    EXPECT_EQ(target.fired, 3);
}

TEST(TalkTimer, CancelDeletesTheTaskUnrunAndOnlyOnce) {
    RecordedLog log;
    TrackedTarget target;
    void *handle = Timer::setTimer("later", 1500, &target, &TrackedTarget::take, Tracked());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(log.has("Started kernel timer for 1 seconds."));
    Timer::printTimerEntries();
    EXPECT_TRUE(log.has("Timer for later with expiry 1500  in milliseconds and handle 0x"));
    EXPECT_EQ(g_live, 1);  // the copy stored in the task
    EXPECT_TRUE(Timer::cancelTimer(handle));
    EXPECT_EQ(g_live, 0);
    EXPECT_FALSE(Timer::cancelTimer(handle));
    EXPECT_TRUE(log.has("getTimerEntryFromMap: TimerEntry not found for TimerHandle: 0x"));
    EXPECT_FALSE(Timer::cancelTimer(nullptr));
    EXPECT_TRUE(log.has("TimerHandle is invalid"));
    EXPECT_EQ(target.ran, 0);
}

TEST(TalkTimer, CancelRacingExpiryRunsOrFreesEachTaskExactlyOnce) {
    TrackedTarget target;
    constexpr int kRounds = 200;
    int cancelled = 0;
    for (int i = 0; i < kRounds; ++i) {
        void *handle = Timer::setTimer("race", 1, &target, &TrackedTarget::take, Tracked());
        ASSERT_NE(handle, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 5 * 300));
        cancelled += Timer::cancelTimer(handle) ? 1 : 0;
    }
    ASSERT_TRUE(port::testing::eventually([&] { return target.ran + cancelled == kRounds; }));
    EXPECT_TRUE(port::testing::eventually([&] { return g_live == 0; }));
}

TEST(TalkTimer, CurrentTimeIsTheWallClockInMilliseconds) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    uint64_t current = Timer::getCurrentTime();
    EXPECT_LE(static_cast<uint64_t>(now) - 1000, current);
    EXPECT_LE(current, static_cast<uint64_t>(now) + 1000);
}

TEST(TalkBackOff, TableEntriesRepeatTheLastAndResetRestarts) {
    static const unsigned long kTable[] = {1000, 2000, 4000};
    commsPackage::TableDrivenBackOff backOff(kTable, 3, 0.0);
    std::vector<unsigned long> delays;
    for (int i = 0; i < 5; ++i) {
        delays.push_back(backOff.getNextRetryTimeDelay());
    }
    EXPECT_EQ(delays, (std::vector<unsigned long>{1000, 2000, 4000, 4000, 4000}));
    EXPECT_EQ(backOff.getRetryCount(), 5u);
    backOff.reset();
    EXPECT_EQ(backOff.getRetryCount(), 0u);
    EXPECT_EQ(backOff.getNextRetryTimeDelay(), 1000u);
}

TEST(TalkBackOff, DelaysSpreadOverTheWholeRange) {
    static const unsigned long kTable[] = {3000};
    commsPackage::TableDrivenBackOff backOff(kTable, 1, 0.5);
    unsigned long lowest = 1UL << 30;
    unsigned long highest = 0;
    for (int i = 0; i < 4000; ++i) {
        unsigned long delay = backOff.getNextRetryTimeDelay();
        ASSERT_GE(delay, 2000u);
        ASSERT_LE(delay, 4500u);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
    }
    // Both ends are reachable: the draws cover most of the span.
    EXPECT_LT(lowest, 2100u);
    EXPECT_GT(highest, 4400u);
}

}  // namespace
