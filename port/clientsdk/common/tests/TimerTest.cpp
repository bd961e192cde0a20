#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "clientsdk/Timer.h"
#include "port/testing/eventually.h"

using namespace orlinClientSDK::qvxCommon::utils::timing;
using orlinClientSDK::qvxCommon::qvx::initialization::SDKPrimitivesProvider;
using port::testing::eventually;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Start times of a task's runs.
class Runs {
public:
    void record() {
        std::lock_guard<std::mutex> lock(mutex_);
        starts_.push_back(Clock::now());
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_.size();
    }
    std::vector<milliseconds> gaps() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<milliseconds> gaps;
        for (size_t i = 1; i < starts_.size(); ++i) {
            gaps.push_back(std::chrono::duration_cast<milliseconds>(starts_[i] - starts_[i - 1]));
        }
        return gaps;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
};

TEST(SdkTimerTest, RunsTheGivenCountUnderBothNamesThenIsInactive) {
    for (int name = 0; name < 2; ++name) {
        Timer timer;
        Runs runs;
        const auto task = [&] { runs.record(); };
        const bool started = name == 0 ? timer.start(milliseconds(5), milliseconds(5), PeriodType::FROM_START, 3, task)
                                        : timer.callTask(std::chrono::nanoseconds(5000000), std::chrono::nanoseconds(5000000),
                                                         PeriodType::FROM_END, 3, task);
        ASSERT_TRUE(started);
        EXPECT_TRUE(timer.isActive());
        ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(runs.count(), 3u) << "name " << name;
    }
}

TEST(SdkTimerTest, OverrunningTaskSkipsRunsFromStartButNotFromEnd) {
    // A 180 ms task every 120 ms: from the start, each run starts on the
    // 120 ms grid of its predecessor's start (late by at most the wake-up
    // delay, or up to a clock tick early), skipping at least the slot its
    // predecessor still held; from the end, runs are at least 300 ms apart.
    // Each period is counted from when the previous run really began, so a
    // gap holds one wake-up's lateness only; half a period of it is allowed,
    // as a loaded machine wakes threads tens of milliseconds late.
    constexpr milliseconds kPeriod{120};
    constexpr milliseconds kTaskTime{180};
    constexpr milliseconds kWakeTolerance{60};
    constexpr milliseconds kTick{2};
    for (PeriodType type : {PeriodType::FROM_START, PeriodType::FROM_END}) {
        Timer timer;
        Runs runs;
        ASSERT_TRUE(timer.start(milliseconds(0), kPeriod, type, 0, [&] {
            runs.record();
            std::this_thread::sleep_for(kTaskTime);
        }));
        ASSERT_TRUE(eventually([&] { return runs.count() >= 4; }));
        timer.stop();
        EXPECT_FALSE(timer.isActive());
        if (type == PeriodType::FROM_START) {
            const auto gaps = runs.gaps();
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_LT((gaps[i] + kTick) % kPeriod, kWakeTolerance) << gaps[i].count();
                EXPECT_GE((gaps[i] + kTick) / kPeriod, 2) << gaps[i].count();
            }
        } else {
            const auto gaps = runs.gaps();
            for (size_t i = 0; i < 3; ++i) EXPECT_GE(gaps[i], kTaskTime + kPeriod - kTick);
        }
    }
}

TEST(SdkTimerTest, TaskCanStopItsOwnTimer) {
    Timer timer;
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(milliseconds(1), milliseconds(1), PeriodType::FROM_START, 0, [&] {
        if (++runs == 2) timer.stop();
    }));
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(runs.load(), 2);
    // Startable again afterwards.
    EXPECT_TRUE(timer.start(milliseconds(0), milliseconds(0), PeriodType::FROM_START, 1, [&] { ++runs; }));
    ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));
}

// A task that stops its timer and starts it again: the start is accepted
// only because it is honoured, and the new run begins when the task returns.
TEST(SdkTimerTest, TaskCanStartItsOwnTimerAgain) {
    Timer timer;
    std::atomic<int> runs{0};
    std::atomic<int> restarts{0};
    std::function<void()> task = [&] {
        if (++runs > 2) return;
        timer.stop();
        if (timer.start(milliseconds(1), milliseconds(0), PeriodType::FROM_START, 1, task)) ++restarts;
    };
    ASSERT_TRUE(timer.start(milliseconds(1), milliseconds(0), PeriodType::FROM_START, 1, task));
    ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));
    EXPECT_EQ(restarts.load(), 2);
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    // Still active from inside the task: a start without a stop is refused.
    std::atomic<int> refused{0};
    ASSERT_TRUE(timer.start(milliseconds(0), milliseconds(0), PeriodType::FROM_START, 1, [&] {
        if (!timer.start(milliseconds(0), milliseconds(0), PeriodType::FROM_START, 1, [] {})) ++refused;
    }));
    ASSERT_TRUE(eventually([&] { return refused.load() == 1 && !timer.isActive(); }));
}

// A task may destroy its own timer, one-shot or repeating.
TEST(SdkTimerTest, TaskCanDestroyItsOwnTimer) {
    for (size_t count : {size_t{1}, size_t{0}}) {
        std::promise<void> destroyed;
        auto* timer = new Timer();
        ASSERT_TRUE(timer->start(milliseconds(1), milliseconds(1), PeriodType::FROM_START, count, [&] {
            delete timer;
            destroyed.set_value();
        }));
        ASSERT_EQ(destroyed.get_future().wait_for(port::testing::scaled(milliseconds(5000))),
                  std::future_status::ready);
    }
}

TEST(SdkTimerTest, SecondStartWhileActiveAndBadArgumentsAreRefused) {
    Timer timer;
    std::atomic<int> runs{0};
    const auto task = [&] { ++runs; };
    ASSERT_TRUE(timer.start(std::chrono::hours(1), milliseconds(10), PeriodType::FROM_START, 0, task));
    EXPECT_FALSE(timer.start(milliseconds(0), milliseconds(10), PeriodType::FROM_START, 1, task));
    // The stop ends the hour's first wait: it returns while the test runs.
    auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
    EXPECT_EQ(stopped.wait_for(port::testing::scaled(milliseconds(30000))), std::future_status::ready);
    stopped.get();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(runs.load(), 0);

    EXPECT_FALSE(timer.start(milliseconds(-1), milliseconds(10), PeriodType::FROM_START, 0, task));
    EXPECT_FALSE(timer.start(milliseconds(1), milliseconds(0), PeriodType::FROM_START, 0, task));
    EXPECT_FALSE(timer.start(milliseconds(1), milliseconds(1), static_cast<PeriodType>(5), 0, task));
    EXPECT_FALSE(timer.start(milliseconds(1), milliseconds(1), PeriodType::FROM_START, 0, nullptr));
    EXPECT_FALSE(timer.isActive());
}

// A factory that counts the delegates it hands out.
class CountingFactory : public TimerDelegateFactoryInterface {
public:
    bool supportsLowPowerMode() override { return false; }
    std::unique_ptr<TimerDelegateInterface> getTimerDelegate() override {
        ++made;
        return std::make_unique<SteadyTimerDelegate>();
    }
    std::atomic<int> made{0};
};

TEST(SdkTimerTest, ProviderHandsOutTheInstalledFactoryUntilTerminated) {
    auto provider = SDKPrimitivesProvider::getInstance();
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->getTimerDelegateFactory());
    auto factory = std::make_shared<CountingFactory>();
    EXPECT_FALSE(provider->withTimerDelegateFactory(nullptr));
    EXPECT_TRUE(provider->withTimerDelegateFactory(factory));
    EXPECT_TRUE(provider->initialize());
    EXPECT_TRUE(provider->isInitialized());
    EXPECT_FALSE(provider->withTimerDelegateFactory(std::make_shared<CountingFactory>()));
    {
        Timer timer;
        EXPECT_EQ(factory->made.load(), 1);
    }
    provider->terminate();
    EXPECT_FALSE(provider->isInitialized());
    EXPECT_NE(provider->getTimerDelegateFactory(), factory);

    Timer withoutFactory(nullptr);
    EXPECT_FALSE(withoutFactory.start(milliseconds(1), milliseconds(1), PeriodType::FROM_START, 1, [] {}));
}

}  // namespace
