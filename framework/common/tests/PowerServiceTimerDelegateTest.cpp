// SDK timers over the power-service timer delegates.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <clientsdk/Timer.h>
#include <pwrsvc.h>
#include <ujo_log.h>
#include <vantorutil/PowerResource.h>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantorcommon/PowerServiceTimerDelegateFactory.h"

using corvane::vantorApp::PowerServiceTimerDelegateFactory;
using orlinClientSDK::qvxCommon::utils::timing::PeriodType;
using orlinClientSDK::qvxCommon::utils::timing::Timer;
using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::PortRootTest;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

class PowerServiceTimerTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        factory_ = std::make_shared<PowerServiceTimerDelegateFactory>();
    }
    std::shared_ptr<PowerServiceTimerDelegateFactory> factory_;
};

TEST_F(PowerServiceTimerTest, FactoryMakesPowerTimerDelegates) {
    EXPECT_TRUE(factory_->supportsLowPowerMode());
    auto delegate = factory_->getTimerDelegate();
    ASSERT_TRUE(delegate);
    EXPECT_TRUE(delegate->usePowerTimer());
    EXPECT_FALSE(delegate->isActive());
    EXPECT_TRUE(delegate->activate());
    EXPECT_FALSE(delegate->activate());
    delegate->stop();
    EXPECT_FALSE(delegate->isActive());
}

TEST_F(PowerServiceTimerTest, RunsTheCountUnderBothNamesAndRefusesASecondStart) {
    for (int name = 0; name < 2; ++name) {
        Timer timer(factory_);
        std::atomic<int> runs{0};
        const auto task = [&] { ++runs; };
        ASSERT_TRUE(name == 0 ? timer.start(milliseconds(3), milliseconds(3), PeriodType::FROM_START, 3, task)
                              : timer.callTask(milliseconds(3), milliseconds(3), PeriodType::FROM_END, 3, task));
        EXPECT_FALSE(timer.start(milliseconds(3), milliseconds(3), PeriodType::FROM_START, 1, task));
        ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(runs.load(), 3);
    }
}

TEST_F(PowerServiceTimerTest, OverrunningTaskSkipsRunsFromStartButNotFromEnd) {
    for (PeriodType type : {PeriodType::FROM_START, PeriodType::FROM_END}) {
        Timer timer(factory_);
        std::mutex mutex;
        std::vector<Clock::time_point> starts;
        // A 180 ms task every 120 ms: on the 120 ms grid of the timer's start
        // (each run late by at most the wake-up delay, skipping the slot its
        // predecessor held), 300 ms or more apart from the end. The grid is
        // judged from the start, where lateness does not add up as in gaps;
        // half a period of lateness is allowed, as a loaded machine wakes
        // threads tens of milliseconds late.
        constexpr milliseconds kPeriod{120};
        constexpr milliseconds kTaskTime{180};
        constexpr milliseconds kWakeTolerance{60};
        const auto origin = Clock::now();
        ASSERT_TRUE(timer.start(milliseconds(1), kPeriod, type, 0, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                starts.push_back(Clock::now());
            }
            std::this_thread::sleep_for(kTaskTime);
        }));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return starts.size() >= 3;
        }));
        timer.stop();
        std::lock_guard<std::mutex> lock(mutex);
        // The power timer counts whole milliseconds: a run may come 1 ms early.
        const auto slotOf = [&](size_t i) {
            return (std::chrono::duration_cast<milliseconds>(starts[i] - origin) + milliseconds(2)) / kPeriod;
        };
        for (size_t i = 1; i < 3; ++i) {
            const auto gap = std::chrono::duration_cast<milliseconds>(starts[i] - starts[i - 1]);
            if (type == PeriodType::FROM_START) {
                const auto offset = std::chrono::duration_cast<milliseconds>(starts[i] - origin);
                EXPECT_LT((offset + milliseconds(2)) % kPeriod, kWakeTolerance) << offset.count();
                EXPECT_GE(slotOf(i) - slotOf(i - 1), 2) << i;
            } else {
                EXPECT_GE(gap, kTaskTime + kPeriod - milliseconds(2));
            }
        }
    }
}

TEST_F(PowerServiceTimerTest, StopFromTheTaskAndStopDuringTheWait) {
    Timer timer(factory_);
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(milliseconds(2), milliseconds(2), PeriodType::FROM_START, 0, [&] {
        if (++runs == 2) timer.stop();
    }));
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(runs.load(), 2);

    // A stop during an hour's wait ends it: it returns while the test runs.
    ASSERT_TRUE(timer.start(std::chrono::hours(1), milliseconds(10), PeriodType::FROM_START, 0, [&] { ++runs; }));
    auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
    EXPECT_EQ(stopped.wait_for(port::testing::scaled(milliseconds(30000))), std::future_status::ready);
    stopped.get();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(runs.load(), 2);
}

// The task stops its timer and starts it again: the start is honoured, on
// a power timer wait, once the task returns.
TEST_F(PowerServiceTimerTest, TaskCanStartItsOwnTimerAgain) {
    Timer timer(factory_);
    std::atomic<int> runs{0};
    std::atomic<int> restarts{0};
    std::function<void()> task = [&] {
        if (++runs > 2) return;
        timer.stop();
        if (timer.start(milliseconds(2), milliseconds(0), PeriodType::FROM_START, 1, task)) ++restarts;
    };
    ASSERT_TRUE(timer.start(milliseconds(2), milliseconds(0), PeriodType::FROM_START, 1, task));
    ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));
    EXPECT_EQ(restarts.load(), 2);
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
}

TEST_F(PowerServiceTimerTest, TaskCanDestroyItsOwnTimer) {
    for (size_t count : {size_t{1}, size_t{0}}) {
        std::promise<void> destroyed;
        auto* timer = new Timer(factory_);
        ASSERT_TRUE(timer->start(milliseconds(2), milliseconds(2), PeriodType::FROM_START, count, [&] {
            delete timer;
            destroyed.set_value();
        }));
        ASSERT_EQ(destroyed.get_future().wait_for(port::testing::scaled(milliseconds(5000))),
                  std::future_status::ready);
    }
}

TEST_F(PowerServiceTimerTest, SubMillisecondDelayFallsBackToAPlainWaitAndRuns) {
    LogCapture log;
    Timer timer(factory_);
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(std::chrono::microseconds(500), milliseconds(1), PeriodType::FROM_START, 1,
                            [&] { ++runs; }));
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_TRUE(log.contains("Fallback to standard timeout", UJO_LOG_WARNING));
    EXPECT_TRUE(log.contains("PowerServiceGuard not initialized for the process", UJO_LOG_WARNING));
}

// Runs last in this binary: the process power guard cannot be undone.
TEST_F(PowerServiceTimerTest, ZzNoAcquisitionIsHeldWhileWaiting) {
    ASSERT_TRUE(corvane::util::PowerResourceGuard::init("timer-test", 1));
    Timer timer(factory_);
    std::atomic<int> heldInTask{-1};
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(milliseconds(300), milliseconds(300), PeriodType::FROM_START, 2, [&] {
        heldInTask = pwr_port_process_refcount();
        ++runs;
    }));
    // The loop thread has taken and let go of its guard before waiting.
    EXPECT_TRUE(eventually([&] { return runs.load() == 0 && pwr_port_process_refcount() == 0; }));
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_GE(heldInTask.load(), 1);
    // Waiting for the second run, with the thread surely started: a guard
    // held across the wait would keep the count up until that run.
    EXPECT_TRUE(eventually([&] { return runs.load() == 1 && pwr_port_process_refcount() == 0; }));
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
