/*
 * Tests three layers over a power service: a wrapper around one named resource, a guard that holds
 * the process-wide resource once per thread, and a timer that keeps the device awake after it
 * expires. Results are mostly judged by pwr_port_process_refcount, the service's own count for the
 * process, and not only by what the objects report. The guard needs init before it can acquire
 * anything, and deinit gives the shared resource back. Timer callbacks are awaited through
 * promises, and state that may follow later is polled with eventually.
 */
#include "vantorutil/PowerResource.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <future>
#include <thread>

using namespace corvane::util;
using namespace std::chrono_literals;

namespace {

using port::testing::eventually;

// Adds nothing of its own; the log used in the tests is inherited.
class PowerTest : public vutiltest::RootedTest {
protected:
};

}  // namespace

TEST(PowerResourceFlags, TypeTableAndFieldUpdates) {
    // Each value packs four two-bit fields: 0x55 has 1 in all four, 0xAA has 2 in all four, and
    // 0x15 has 1 in the lower three and 0 in the top one. The unknown type -1 gets 0x55.
    const std::pair<int, uint32_t> types[] = {{0, 0x00}, {1, 0x55}, {2, 0xAA}, {3, 0x15},
                                              {4, 0x55}, {5, 0xAA}, {6, 0x55}, {-1, 0x55}};
    for (const auto& t : types) EXPECT_EQ(PowerServiceApiWrapper::getPwrsvcResType(t.first), t.second) << t.first;

    port::testing::LogCapture log;
    uint32_t flags = 0;
    // Field n occupies bits 2n and 2n+1, so mode 1 in field 2 is 1 << 4 = 0x10.
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 2, 1), 0);
    EXPECT_EQ(flags, 0x10u);
    // The old mode is cleared before the new one is set; merely combining the bits would give
    // 0x30.
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 2, 2), 0);
    EXPECT_EQ(flags, 0x20u);
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 0, 1), 0);
    EXPECT_EQ(flags, 0x21u);
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 3, 0), 0);
    EXPECT_EQ(flags, 0x21u);
    // An unknown field is not treated as an error: the call returns 0 and leaves the flags alone.
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 4, 2), 0);  // no such field
    EXPECT_EQ(flags, 0x21u);
    // Mode 3 would fit in two bits but is refused, and the flags keep their value.
    EXPECT_EQ(PowerResourceWrapper::updateResourceFlags(flags, 1, 3), -22);
    EXPECT_EQ(flags, 0x21u);
    EXPECT_TRUE(log.contains("Invalid resourceMode flag supplied: 3", 4));
}

TEST_F(PowerTest, WrapperAcquiresAndReleasesAtTheService) {
    auto plain = PowerResourceWrapper::create("plainComponent", 1);
    auto counted = PowerResourceWrapper::createWithRefCount("countedComponent", 3);
    ASSERT_TRUE(plain && counted);
    EXPECT_FALSE(plain->getIsRefCounted());
    EXPECT_TRUE(counted->getIsRefCounted());
    EXPECT_FALSE(plain->isPowerResourceAcquired());
    plain->acquirePowerResource();
    // A minute is long enough that the acquisition does not expire before the checks below.
    counted->acquirePowerResource(std::chrono::milliseconds(60000));
    EXPECT_TRUE(plain->isPowerResourceAcquired());
    EXPECT_TRUE(counted->isPowerResourceAcquired());
    // One acquisition from each wrapper.
    EXPECT_EQ(pwr_port_process_refcount(), 2);
    plain->releasePowerResource();
    counted->releasePowerResource();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    // One release too many is the service's refusal, logged.
    plain->releasePowerResource();
    EXPECT_TRUE(log.contains("Failed to release power resource. component: plainComponent", 4));
    EXPECT_GT(plain->timeSinceLastResumeMS(), 0u);
}

TEST_F(PowerTest, AcquireDurationIsCappedAndNegativeRefused) {
    auto resource = PowerResourceWrapper::create("capped", 2);
    ASSERT_TRUE(resource);
    // The value is above the 32-bit signed maximum. It is cut to that limit rather than refused,
    // and the resource is still acquired.
    resource->acquirePowerResource(std::chrono::milliseconds(3000000000LL));
    EXPECT_TRUE(log.contains(
        "Timeout value for acquire() too high. Capping it to possible max value: 2147483647 ms. component: capped", 4));
    EXPECT_TRUE(resource->isPowerResourceAcquired());
    // Released first, so that the negative request below starts from a resource that is not held.
    resource->releasePowerResource();
    EXPECT_FALSE(resource->isPowerResourceAcquired());

    resource->acquirePowerResource(std::chrono::milliseconds(-1));
    EXPECT_FALSE(resource->isPowerResourceAcquired());
    EXPECT_TRUE(log.contains("Invalid timeout value for acquire(): -1 ms. component: capped", 4));
}

TEST_F(PowerTest, RefusedResourceGivesEmptyPointer) {
    // Creation failure shows as an empty pointer, so callers have to test the result before using
    // it. The second call passes its flags directly, without the mode check in
    // updateResourceFlags.
    EXPECT_FALSE(PowerResourceWrapper::createWithResourceFlags("", 0x55, false));
    EXPECT_TRUE(log.contains("Failed to create power resource. component: ", 4));
    // Mode 3 in a field is refused by the service.
    EXPECT_FALSE(PowerResourceWrapper::createWithResourceFlags("badFlags", 0x03, false));
}

TEST_F(PowerTest, GuardsBeforeInitOnlyLog) {
    // A guard is handed out even before init, so callers need no null check here; its acquire and
    // release then leave the count at 0.
    auto guard = PowerResourceGuard::getInstance(true);
    guard->acquire();
    guard->release();
    PowerResourceGuard::acquirePowerResourceForComponent();
    EXPECT_TRUE(log.contains("Power Resource is not initialised", 0));
    EXPECT_TRUE(
        log.contains("PowerResourceGuard::acquirePowerResourceForComponent - Power Resource is not initialised", 3));
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(PowerTest, OneGuardPerThreadOneAcquisitionPerGuard) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    // A second init still succeeds but keeps the existing resource.
    ASSERT_TRUE(PowerResourceGuard::init("Other", 1));
    EXPECT_TRUE(log.contains("Already Power Resource Wrapper created", 1));

    auto first = PowerResourceGuard::getInstance(true);
    auto again = PowerResourceGuard::getInstance(true);
    EXPECT_EQ(first, again);
    // The guard already acquired when getInstance(true) created it, so neither the second
    // getInstance nor this call raises the count above 1.
    first->acquire();
    EXPECT_EQ(pwr_port_process_refcount(), 1);

    // The first promise reports that the other thread holds its guard; the second keeps that
    // thread, and so its guard, alive until the count of 2 has been read.
    std::promise<void> acquired, done;
    std::thread other([&] {
        auto mine = PowerResourceGuard::getInstance(true);
        EXPECT_NE(mine, first);
        acquired.set_value();
        done.get_future().wait();
    });
    acquired.get_future().wait();
    EXPECT_EQ(pwr_port_process_refcount(), 2);
    done.set_value();
    // The thread's local guard pointer is destroyed before join returns, so the count can be
    // checked without polling.
    other.join();
    // The other thread's guard went with its last pointer.
    EXPECT_EQ(pwr_port_process_refcount(), 1);

    first->release();
    // A repeated release does nothing: the guard gives back only what it holds itself.
    first->release();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    first.reset();
    // Both pointers share the guard, so both must go before this thread can get a new one.
    again.reset();
    // A fresh guard after the old one is gone.
    auto fresh = PowerResourceGuard::getInstance(false);
    // Passing false creates the guard without acquiring.
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    fresh->acquire();
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    // Dropping the last pointer to a guard that still holds the resource releases it.
    fresh.reset();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(PowerTest, ComponentAcquisitions) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    // A release without an earlier acquire is caught and logged, and the count stays at 0.
    PowerResourceGuard::releasePowerResourceForComponent();
    EXPECT_TRUE(log.contains("Power Resource not acquired for the component", 3));
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    PowerResourceGuard::acquirePowerResourceForComponent();
    // Component acquisitions add up, unlike those of a guard, so each needs its own release.
    PowerResourceGuard::acquirePowerResourceForComponent();
    EXPECT_EQ(pwr_port_process_refcount(), 2);
    PowerResourceGuard::releasePowerResourceForComponent();
    PowerResourceGuard::releasePowerResourceForComponent();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    // The same message was logged at the start of the test; without clearing, the last check would
    // pass on that old line.
    log.clear();
    PowerResourceGuard::releasePowerResourceForComponent();
    EXPECT_TRUE(log.contains("Power Resource not acquired for the component", 3));
}

TEST_F(PowerTest, InitFailureIsLoggedAndCounted) {
    EXPECT_FALSE(PowerResourceGuard::init("", 1));
    EXPECT_TRUE(log.contains("Unable to create Power Resource Wrapper", 4));
    EXPECT_FALSE(PowerResourceGuard::isInitialised());
    // The metric file is read again on each poll until the record turns up.
    bool counted = eventually([] {
        for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
            const auto& r = *record;
            // The size is compared before element 0 is read, and && stops there when the list has
            // another length.
            if (std::string(r["program"].GetString()) == "VantorUtil" &&
                std::string(r["source"].GetString()) == "PowerResourceGuard" && r["datapoints"].Size() == 1 &&
                std::string(r["datapoints"][0]["name"].GetString()) == "CreateFailed" &&
                r["datapoints"][0]["value"].GetInt() == 1)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(counted);
}

TEST_F(PowerTest, TimerArgumentAndStateChecks) {
    PowerServiceTimer timer;
    EXPECT_EQ(timer.getState(), PowerServiceTimer::IDLE);
    EXPECT_FALSE(timer.startTimer(0ms, [] {}));
    EXPECT_TRUE(log.contains("Invalid timeout value, timer won't start", 4));
    EXPECT_FALSE(timer.startTimer(-5ms, [] {}));
    // The timeout is valid here, so the null callback is the only reason for the refusal.
    EXPECT_FALSE(timer.startTimer(10ms, nullptr));
    EXPECT_TRUE(log.contains("Callback is null, timer won't start", 4));

    std::atomic<int> runs{0};
    // The long timeout keeps the timer armed throughout the test, so a run count other than 0
    // would mean that stopping or refusing had failed.
    ASSERT_TRUE(timer.startTimer(60000ms, [&] { ++runs; }));
    EXPECT_EQ(timer.getState(), PowerServiceTimer::ARMED);
    EXPECT_FALSE(timer.startTimer(10ms, [&] { ++runs; }));
    EXPECT_TRUE(log.contains("Timer still active", 1));
    EXPECT_TRUE(timer.stopTimer());
    EXPECT_EQ(timer.getState(), PowerServiceTimer::IDLE);
    // Stopping an idle timer also counts as success.
    EXPECT_TRUE(timer.stopTimer());
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(PowerTest, ExpiryRunsCallbackOnceAndHoldsOverlapUntilStopped) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    PowerServiceTimer timer;
    std::atomic<int> runs{0};
    std::promise<int> refcountInCallback;
    ASSERT_TRUE(timer.startTimer(5ms, [&] {
        // Only the first run sets the promise, since setting it twice would throw. A second run
        // would then show up in the counter instead.
        if (runs++ == 0) refcountInCallback.set_value(pwr_port_process_refcount());
    }));
    auto future = refcountInCallback.get_future();
    ASSERT_EQ(future.wait_for(port::testing::scaled(30s)), std::future_status::ready);
    // The device is kept awake while the owner handles the expiry.
    EXPECT_EQ(future.get(), 1);
    // The promise is set inside the callback, so the state may not have changed yet when the
    // future becomes ready.
    ASSERT_TRUE(eventually([&] { return timer.getState() == PowerServiceTimer::FIRED; }));
    // A fired timer refuses a new start until stopTimer has returned it to idle.
    EXPECT_FALSE(timer.startTimer(5ms, [] {}));
    // The timer service runs its timers one at a time, the earliest deadline
    // first: a timer armed after the refused start, for longer, runs after
    // anything that start could have armed.
    std::promise<void> witnessed;
    pwr_timer_struct witness{};
    // The callback captures nothing, so it converts to a plain function pointer, and the promise
    // reaches it through the void pointer.
    ASSERT_EQ(pwr_timer_new(
                  &witness, 3, PWR_TIMER_ONESHOT,
                  [](void* promise) { static_cast<std::promise<void>*>(promise)->set_value(); }, &witnessed),
              0);
    ASSERT_EQ(pwr_timer_start(&witness, 10), 0);
    ASSERT_EQ(witnessed.get_future().wait_for(port::testing::scaled(2000ms)), std::future_status::ready);
    pwr_timer_delete(&witness);
    EXPECT_EQ(runs.load(), 1);
    // The hold taken for the expiry outlasts the callback and is dropped only by the stop below.
    EXPECT_EQ(pwr_port_process_refcount(), 1);

    EXPECT_TRUE(timer.stopTimer());
    EXPECT_EQ(timer.getState(), PowerServiceTimer::IDLE);
    EXPECT_EQ(pwr_port_process_refcount(), 0);

    // Startable again.
    std::promise<void> second;
    ASSERT_TRUE(timer.startTimer(1ms, [&] { second.set_value(); }));
    EXPECT_EQ(second.get_future().wait_for(port::testing::scaled(30s)), std::future_status::ready);
}

TEST_F(PowerTest, DestroyingAFiredTimerDropsItsOverlap) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    {
        PowerServiceTimer timer;
        std::promise<void> fired;
        ASSERT_TRUE(timer.startTimer(1ms, [&] { fired.set_value(); }));
        ASSERT_EQ(fired.get_future().wait_for(port::testing::scaled(30s)), std::future_status::ready);
        // No guard is acquired in this test, so the count of 1 is the timer's own hold.
        ASSERT_TRUE(eventually([] { return pwr_port_process_refcount() == 1; }));
    }
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(PowerTest, ConcurrentStopsBothSucceed) {
    PowerServiceTimer timer;
    // With a 1 ms timeout the stops may meet the timer before, during or after its expiry, and the
    // rounds give different timings a chance. No init is called, so the timer also has to work
    // without the process resource.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(timer.startTimer(1ms, [] {}));
        std::thread a([&] { EXPECT_TRUE(timer.stopTimer()); });
        std::thread b([&] { EXPECT_TRUE(timer.stopTimer()); });
        a.join();
        b.join();
        // The next round depends on this, because only an idle timer can be started.
        EXPECT_EQ(timer.getState(), PowerServiceTimer::IDLE);
    }
}

TEST_F(PowerTest, DeinitGivesTheProcessResourceBack) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    auto guard = PowerResourceGuard::getInstance(true);
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    guard->release();
    // The guard is released and dropped before deinit, so no acquisition is outstanding when the
    // shared resource goes.
    guard.reset();
    PowerResourceGuard::deinit();
    EXPECT_FALSE(PowerResourceGuard::isInitialised());
    PowerResourceGuard::acquirePowerResourceForComponent();
    EXPECT_TRUE(log.contains("acquirePowerResourceForComponent - Power Resource is not initialised"));
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    // A later init takes a new resource rather than finding the old one.
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    // The log has not been cleared, so this covers both calls to init in this test.
    EXPECT_FALSE(log.contains("Already Power Resource Wrapper created"));
    EXPECT_TRUE(PowerResourceGuard::isInitialised());
}
