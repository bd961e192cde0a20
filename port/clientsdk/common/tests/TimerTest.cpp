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

// Counts a task's runs.
class Runs {
public:
    void record() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    size_t count_ = 0;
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
        // Inactive only once the timer's thread has left its last run
        // behind: no run can follow.
        ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
        EXPECT_EQ(runs.count(), 3u) << "name " << name;
    }
}

// Stands still but for what its owner adds; a wait on it ends at once, its
// deadline reached, unless it was stopped.
class SkippingClock : public TimerClock {
public:
    TimePoint now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint deadline,
                   const std::function<bool()>& stopped) override {
        if (stopped()) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (now_ < deadline) now_ = deadline;
        return false;
    }
    void advance(Clock::duration by) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += by;
    }

private:
    std::mutex mutex_;
    TimePoint now_;
};

TEST(SdkTimerTest, OverrunningTaskSkipsRunsFromStartButNotFromEnd) {
    // A 180 ms task every 120 ms, on a clock that moves only as the task
    // takes its time and as the timer waits: from the start, runs keep to
    // the 120 ms grid of the first and skip the slot the task still held;
    // from the end, they are 300 ms apart.
    constexpr milliseconds kPeriod{120};
    constexpr milliseconds kTaskTime{180};
    const struct {
        PeriodType type;
        std::vector<int64_t> startsMs;
    } cases[] = {
        {PeriodType::FROM_START, {0, 240, 480}},
        {PeriodType::FROM_END, {0, 300, 600}},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<SkippingClock>();
        const auto origin = clock->now();
        Timer timer(std::make_shared<SteadyTimerDelegateFactory>(clock));
        std::vector<int64_t> starts;  // the timer's thread only, until it has stopped
        ASSERT_TRUE(timer.start(milliseconds(0), kPeriod, c.type, 0, [&] {
            starts.push_back(std::chrono::duration_cast<milliseconds>(clock->now() - origin).count());
            clock->advance(kTaskTime);
            if (starts.size() == 3) timer.stop();
        }));
        ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
        timer.stop();  // the thread has ended
        EXPECT_EQ(starts, c.startsMs) << int(c.type);
    }
}

TEST(SdkTimerTest, TaskCanStopItsOwnTimer) {
    // On a clock whose waits end at once, a run the stop failed to prevent
    // would follow straight away.
    Timer timer(std::make_shared<SteadyTimerDelegateFactory>(std::make_shared<SkippingClock>()));
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(milliseconds(1), milliseconds(1), PeriodType::FROM_START, 0, [&] {
        if (++runs == 2) timer.stop();
    }));
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    // The stop returns once the timer's thread has ended: whatever the
    // schedule still did is done.
    timer.stop();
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
