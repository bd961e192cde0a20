// SDK timers over the power-service timer delegates.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <clientsdk/Timer.h>
#include <pwr_timer_clock.h>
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

namespace {

// Moves the manual clock to the deadline of the power timer the delegate
// armed for its next run, once it is armed (later than the clock stands: the
// one before it ran); true at once when `done` holds.
bool moveToNextRun(pwr_timer::ManualClock& clock, const std::function<bool()>& done) {
    uint64_t due = UINT64_MAX;
    if (!eventually([&] {
            if (done()) return true;
            due = pwr_timer_next_deadline_ns();
            return due != UINT64_MAX && due > clock.nowNs();
        })) {
        return false;
    }
    if (!done()) clock.advanceTo(due);
    return true;
}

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
        // The schedule's loop holds a copy of the task until it ends: once
        // only the test's own copy is left, nothing of the schedule can run.
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> loopAlive = held;
        const auto task = [&runs, held] { ++runs; };
        held.reset();
        ASSERT_TRUE(name == 0 ? timer.start(milliseconds(3), milliseconds(3), PeriodType::FROM_START, 3, task)
                              : timer.callTask(milliseconds(3), milliseconds(3), PeriodType::FROM_END, 3, task));
        EXPECT_FALSE(timer.start(milliseconds(3), milliseconds(3), PeriodType::FROM_START, 1, task));
        ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
        ASSERT_TRUE(eventually([&] { return loopAlive.use_count() == 1; }));
        EXPECT_EQ(runs.load(), 3);
    }
}

TEST_F(PowerServiceTimerTest, OverrunningTaskSkipsRunsFromStartButNotFromEnd) {
    // A 180 ms task every 120 ms, on a clock that moves only as the task
    // takes its time and as the test moves it to the next run's power timer:
    // from the start, runs keep to the 120 ms grid of the timer's start and
    // skip the slot the task still held; from the end, they are 300 ms apart.
    constexpr milliseconds kPeriod{120};
    constexpr milliseconds kTaskTime{180};
    const struct {
        PeriodType type;
        std::vector<int64_t> startsMs;
    } cases[] = {
        {PeriodType::FROM_START, {1, 241, 481}},
        {PeriodType::FROM_END, {1, 301, 601}},
    };
    for (const auto& c : cases) {
        pwr_timer::ManualClock clock;
        const uint64_t origin = clock.nowNs();
        Timer timer(factory_);
        std::mutex mutex;
        std::vector<int64_t> starts;
        const auto runs = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return starts.size();
        };
        ASSERT_TRUE(timer.start(milliseconds(1), kPeriod, c.type, 0, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                starts.push_back(int64_t((clock.nowNs() - origin) / 1000000));
            }
            clock.advance(kTaskTime);
        }));
        while (runs() < 3) ASSERT_TRUE(moveToNextRun(clock, [&] { return runs() >= 3; })) << runs();
        timer.stop();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(starts, c.startsMs) << int(c.type);
    }
}

TEST_F(PowerServiceTimerTest, StopFromTheTaskAndStopDuringTheWait) {
    Timer timer(factory_);
    std::atomic<int> runs{0};
    // The loop holds the task until it ends: once the task is let go, the
    // stop from the task has ended the schedule and the count is final.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> loopAlive = held;
    ASSERT_TRUE(timer.start(milliseconds(2), milliseconds(2), PeriodType::FROM_START, 0, [&, held] {
        if (++runs == 2) timer.stop();
    }));
    held.reset();
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    ASSERT_TRUE(eventually([&] { return loopAlive.expired(); }));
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
    pwr_timer::ManualClock clock;
    Timer timer(factory_);
    std::atomic<int> heldInTask{-1};
    std::atomic<int> runs{0};
    ASSERT_TRUE(timer.start(milliseconds(300), milliseconds(300), PeriodType::FROM_START, 2, [&] {
        heldInTask = pwr_port_process_refcount();
        ++runs;
    }));
    // Each wait, its power timer armed: the loop thread has let go of its
    // guard; one held across the wait would keep the count up until the run.
    for (int run = 1; run <= 2; ++run) {
        uint64_t due = UINT64_MAX;
        EXPECT_TRUE(eventually([&] {
            due = pwr_timer_next_deadline_ns();
            return due != UINT64_MAX && due > clock.nowNs() && pwr_port_process_refcount() == 0;
        })) << run;
        EXPECT_EQ(runs.load(), run - 1);
        clock.advanceTo(due);
        ASSERT_TRUE(eventually([&] { return runs.load() == run; })) << run;
        EXPECT_GE(heldInTask.load(), 1);
    }
    ASSERT_TRUE(eventually([&] { return !timer.isActive(); }));
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace
