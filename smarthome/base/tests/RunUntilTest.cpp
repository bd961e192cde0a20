#include "hearthbase/RunUntil.h"

#include <gtest/gtest.h>

#include <atomic>

#include "hearthbase/Looper.h"
#include "port/testing/eventually.h"

namespace smarthome {
namespace {

using namespace std::chrono_literals;

TEST(RunUntil, TrueFromTheStartIsCalledOnceAfterOneInterval) {
    std::atomic<int> calls{0};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> calledAfterMs{-1};
    RunUntil runner(
            [&] {
                calledAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                     start)
                                        .count();
                ++calls;
                return true;
            },
            50ms);
    ASSERT_TRUE(port::testing::eventually([&] { return runner.isDone(); }));
    EXPECT_EQ(calls.load(), 1);
    // Not done before the interval: done only once the condition held, and
    // it was first asked an interval after the start (however late the test
    // looked, which a check of isDone() right after the start depended on).
    EXPECT_GE(calledAfterMs.load(), 50);
}

// On a clock that moves only when the test moves it: each call comes once
// the interval since the one before has passed, never before; none after
// the condition held.
TEST(RunUntil, RunsEveryIntervalUntilTrue) {
    auto clock = std::make_shared<ManualLooperClock>();
    std::atomic<int> calls{0};
    RunUntil runner([&] { return ++calls == 3; }, 10ms, clock);
    for (int call = 1; call <= 3; ++call) {
        clock->advance(9ms);
        EXPECT_EQ(calls.load(), call - 1);
        clock->advance(1ms);
        ASSERT_TRUE(port::testing::eventually([&] { return calls.load() == call; })) << call;
    }
    ASSERT_TRUE(port::testing::eventually([&] { return runner.isDone(); }));
    clock->advance(1h);
    EXPECT_EQ(calls.load(), 3);
}

// Its clock stands before the interval's end: the destruction returns only
// because it ends the wait, and nothing is called then or afterwards.
TEST(RunUntil, DestroyedWhileWaitingEndsTheWaitAndStopsCalling) {
    auto clock = std::make_shared<ManualLooperClock>();
    std::atomic<int> calls{0};
    {
        RunUntil runner([&] { return ++calls, false; }, std::chrono::minutes(10), clock);
        clock->advance(std::chrono::minutes(9));
    }
    clock->advance(1h);  // wakes a runner no more
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace smarthome
