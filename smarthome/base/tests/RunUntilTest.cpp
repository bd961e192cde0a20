#include "hearthbase/RunUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(RunUntil, RunsEveryIntervalUntilTrue) {
    std::atomic<int> calls{0};
    RunUntil runner([&] { return ++calls == 3; }, 10ms);
    ASSERT_TRUE(port::testing::eventually([&] { return runner.isDone(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 3);
}

TEST(RunUntil, DestroyedWhileWaitingReturnsPromptlyAndStopsCalling) {
    std::atomic<int> calls{0};
    const auto start = std::chrono::steady_clock::now();
    {
        RunUntil runner([&] { return ++calls, false; }, std::chrono::minutes(10));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, port::testing::scaled(std::chrono::seconds(2)));
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace smarthome
