#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "clientsdk/TimingUtils.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

using namespace orlinClientSDK::qvxCommon::utils;
using namespace orlinClientSDK::qvxCommon::utils::timing;
using port::testing::eventually;
using port::testing::runProgram;
using std::chrono::milliseconds;

namespace {

// The tasks are submitted while a first one holds the timer's thread, so
// none can come due and run before the test has cancelled what it cancels;
// once let go, the thread runs them by due time whatever the order of
// submission. The first submitted is an hour away and never runs here.
TEST(SdkMultiTimerTest, TasksRunOnceInDueOrderAndCancelledOnesNever) {
    MultiTimer timer;
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    timer.submitTask(milliseconds(0), [&] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    timer.submitTask(std::chrono::hours(1), record(3));
    const auto cancelled = timer.submitTask(milliseconds(1), record(99));
    timer.submitTask(milliseconds(10), record(1));
    timer.submitTask(milliseconds(40), record(2));
    timer.submitTask(milliseconds(40), record(22));  // same due time: submission order
    EXPECT_EQ(timer.submitTask(milliseconds(1), nullptr), 0u);
    timer.cancelTask(cancelled);
    timer.cancelTask(12345);
    release.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() >= 3;
    }));
    // 99 was due before 22 ran: had it not been cancelled, it would be here.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 22}));
}

TEST(SdkMultiTimerTest, DestructionDropsPendingTasks) {
    std::atomic<int> ran{0};
    {
        MultiTimer timer;
        timer.submitTask(milliseconds(5000), [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 0);
}

// The timer's thread waits for the first task's due time; the cancel frees
// that task while the wait is on, and the wait, ended by a task due sooner,
// does not touch it.
TEST(SdkMultiTimerTest, CancellingTheTaskBeingWaitedForLeavesTheOthersDue) {
    MultiTimer timer;
    std::atomic<int> ran{0};
    // An hour away: it cannot fall due before its cancel, however slow the test.
    const auto first = timer.submitTask(std::chrono::hours(1), [&] { ran += 100; });
    timer.cancelTask(first);
    timer.submitTask(milliseconds(1), [&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
}

TEST(SdkWaitEventTest, WakeUpStaysUntilReset) {
    WaitEvent event;
    EXPECT_FALSE(event.wait(milliseconds(10)));
    // The wake comes once the test waits (every other thread asleep).
    std::thread waker([&] {
        EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
        event.wakeUp();
    });
    EXPECT_TRUE(event.wait(port::testing::scaled(milliseconds(5000))));
    waker.join();
    EXPECT_TRUE(event.wait(milliseconds(0)));
    event.reset();
    EXPECT_FALSE(event.wait(milliseconds(1)));
}

TEST(SdkRetryTimerTest, AttemptsBeyondTheTableUseItsLastEntry) {
    const RetryTimer timer({10, 20, 40});
    const std::vector<std::pair<int, int>> cases = {{-1, 10}, {0, 10}, {1, 20}, {2, 40}, {3, 40}, {100, 40}};
    for (const auto& c : cases) EXPECT_EQ(timer.calculateTimeToRetry(c.first), milliseconds(c.second)) << c.first;
    EXPECT_EQ(RetryTimer({}).calculateTimeToRetry(0), milliseconds(0));
    EXPECT_EQ(RetryTimer::getDefaultRetryTable().front(), 1000);
    EXPECT_EQ(RetryTimer::getDefaultRetryTable().back(), 256000);
}

TEST(SdkTimeUtilsTest, Iso8601TextAgreesWithDate) {
    const std::vector<std::string> accepted = {"2026-12-17T22:31:44Z",        "2026-12-17T22:31:44.123Z",
                                               "2026-12-17T22:31:44+0000",    "2026-12-18T01:01:44+02:30",
                                               "2026-12-17T20:31:44-0200",    "2024-02-29T00:00:00",
                                               "1970-01-01T00:00:00Z"};
    for (const auto& text : accepted) {
        int64_t seconds = 0;
        ASSERT_TRUE(TimeUtils::convert8601TimeStringToUnix(text, &seconds)) << text;
        const auto result = runProgram("/usr/bin/date", {"-u", "-d", text, "+%s"});
        ASSERT_EQ(result.code, 0) << text;
        EXPECT_EQ(std::to_string(seconds) + "\n", result.output) << text;
    }
    const std::vector<std::string> refused = {"",
                                              "2026-12-17",
                                              "2026-13-01T00:00:00Z",
                                              "2026-02-30T00:00:00Z",
                                              "2026-12-17T24:00:00Z",
                                              "2026-12-17T22:31:44Zjunk",
                                              "2026-12-17T22:31:44+25:00",
                                              "2026-12-17 22:31:44Z",
                                              "2026-12-17T22:31:44.Z"};
    for (const auto& text : refused) {
        int64_t seconds = 77;
        EXPECT_FALSE(TimeUtils::convert8601TimeStringToUnix(text, &seconds)) << text;
        EXPECT_EQ(seconds, 77);
    }
    EXPECT_FALSE(TimeUtils::convert8601TimeStringToUnix("2026-12-17T22:31:44Z", nullptr));

    const auto time = std::chrono::system_clock::time_point(std::chrono::microseconds(1797546704123456LL));
    EXPECT_EQ(TimeUtils::convertTimeToUtcIso8601Rfc3339(time), "2026-12-17T22:31:44.123456Z");
    int64_t now = 0;
    EXPECT_TRUE(TimeUtils::getCurrentUnixTime(&now));
    EXPECT_GT(now, 1700000000);
}

TEST(SdkTimePointTest, KeepsTheTextItWasGivenAndRendersOtherTimes) {
    TimePoint point;
    ASSERT_TRUE(point.setTime_ISO_8601("2026-12-18T01:01:44+02:30"));
    EXPECT_EQ(point.getTime_ISO_8601(), "2026-12-18T01:01:44+02:30");
    EXPECT_EQ(point.getTime_Unix(), 1797546704);
    EXPECT_FALSE(point.setTime_ISO_8601("yesterday"));
    EXPECT_EQ(point.getTime_Unix(), 1797546704);
    ASSERT_TRUE(point.setTime_Unix(1797546704));
    EXPECT_EQ(point.getTime_ISO_8601(), "2026-12-17T22:31:44+0000");
    TimePoint back;
    ASSERT_TRUE(back.setTime_ISO_8601(point.getTime_ISO_8601()));
    EXPECT_EQ(back.getTime_Unix(), 1797546704);
    const auto now = TimePoint::now();
    EXPECT_EQ(now.getTime_Unix(), now.getTimeUtcMicroseconds() / 1000000);
}

}  // namespace
