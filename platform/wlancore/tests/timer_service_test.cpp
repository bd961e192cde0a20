/*
 * Checks registration, ordering, repetition, removal and shutdown of timed jobs without real
 * waiting. A test registers jobs, runs execute() on a second thread, waits until that loop sleeps
 * on the ManualClock and moves the clock to the deadline. The callbacks write their argument to
 * the Runs object behind a global pointer, and the test waits for the expected count before it
 * compares the order. The loop must be stopped and joined before that pointer is cleared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "wlancore/Clock.h"
#include "wlancore/Exception.h"
#include "wlancore/TimerService.h"

namespace wlan {
namespace {

using port::testing::eventually;
using std::chrono::milliseconds;

// What the callbacks saw, in order: their arguments.
struct Runs {
    // Callbacks add from the executing thread while the test reads, so both sides lock, and seen()
    // hands out a copy.
    std::mutex mutex;
    std::vector<int> arguments;
    void add(int argument) {
        std::lock_guard<std::mutex> hold(mutex);
        arguments.push_back(argument);
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> hold(mutex);
        return arguments;
    }
    size_t count() { return seen().size(); }
};
// A callback is a plain function with one argument, so the place to record is reached through this
// global. It must be set whenever a job can run, since record() does not check it.
Runs *runs = nullptr;

// The argument is a small integer carried in the pointer itself, never an address to follow.
void record(void *argument) { runs->add(int(reinterpret_cast<intptr_t>(argument))); }

class TestService : public TimerService {
public:
    using TimerService::mutex;
    using TimerService::pendingLocked;
    using TimerService::seedLastId;
};

// A service executing on its own thread, on a manual clock.
class TimerServiceTest : public ::testing::Test {
protected:
    void SetUp() override { runs = &runs_; }
    // The loop is joined before the pointer is cleared; in the other order a late callback would
    // go through null.
    void TearDown() override {
        stop();
        runs = nullptr;
    }
    // An exception leaving a std::thread would end the process, so the internal error is caught
    // and its text kept. executed_ is set last, so whoever sees it true may read failure_.
    void startExecuting() {
        executor_ = std::thread([this] {
            try {
                service_.execute();
            } catch (const InternalException &error) {
                failure_ = error.what();
            }
            executed_ = true;
        });
    }
    // May be called more than once: some tests call it themselves and TearDown calls it again,
    // when the joinable() check skips the second join.
    void stop() {
        service_.stop_async();
        if (executor_.joinable()) executor_.join();
    }
    // Waits until the loop sleeps for its next job, then moves the clock
    // there.
    void runNext() {
        ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
        clock_.advanceTo(clockNextWaitNs());
    }
    timespec at(milliseconds fromNow) { return nsToTimespec(clock_.nowNs() + uint64_t(fromNow.count()) * 1000000); }

    // Declared ahead of the service, so the clock is in place when the service is built and is
    // destroyed after it.
    ManualClock clock_;
    Runs runs_;
    TestService service_;
    std::thread executor_;
    std::atomic<bool> executed_{false};
    std::string failure_;
};

TEST_F(TimerServiceTest, IdsStartAtOneAndWrapPastZero) {
    EXPECT_EQ(service_.Register(10u, record, 0, 1), 1u);
    EXPECT_EQ(service_.Register(10u, record, 0, 1), 2u);
    // The next id is 0xFFFFFFFF; adding one more overflows to 0, which is skipped, so 1 follows.
    service_.seedLastId(0xFFFFFFFE);
    EXPECT_EQ(service_.Register(10u, record, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(service_.Register(10u, record, 0, 1), 1u);
}

TEST_F(TimerServiceTest, BadRegistrationsRaiseAndUseNoId) {
    const timespec expiry = at(milliseconds(5));
    const struct {
        const timespec *expiry;
        TimerService::Callback callback;
        // Each row has a single bad argument: no expiry, no callback, or a count below -1, the
        // value that stands for unlimited.
        int count;
    } cases[] = {{nullptr, record, 1}, {&expiry, nullptr, 1}, {&expiry, record, -2}};
    for (const auto &c : cases) {
        try {
            service_.RegisterAbs(c.expiry, c.callback, 0, nullptr, c.count);
            ADD_FAILURE() << "accepted count " << c.count;
        } catch (const Exception &error) {
            EXPECT_STREQ(error.what(), "RegisterAbs: bad argument(s)");
        }
    }
    // Getting id 1 proves that the three refused calls used up none.
    EXPECT_EQ(service_.Register(5u, record, 0, 1), 1u);
}

// The call still returns a fresh id, but no job stands behind it, so Registered() says false at
// once.
TEST_F(TimerServiceTest, CountZeroWithAnIntervalSchedulesNothing) {
    const timespec expiry = at(milliseconds(0));
    const uint32_t id = service_.RegisterAbs(&expiry, record, 7, 100u, 0);
    EXPECT_EQ(id, 1u);
    EXPECT_FALSE(service_.Registered(id));
    // A job due at once proves the loop ran past where the discarded one
    // would have been.
    service_.RegisterAbs(&expiry, record, 8, nullptr, 1);
    startExecuting();
    ASSERT_TRUE(eventually([&] { return runs_.count() == 1; }));
    EXPECT_EQ(runs_.seen(), std::vector<int>{8});
}

// With a null interval there is nothing to repeat at, so even the unlimited count -1 gives a
// single run: the first step to 20 ms runs job 1 and drops it, the second to 40 ms runs job 2.
TEST_F(TimerServiceTest, WithoutAnIntervalAJobRunsOnceWhateverItsCount) {
    const timespec expiry = at(milliseconds(20));
    const uint32_t once = service_.RegisterAbs(&expiry, record, 1, nullptr, -1);
    const timespec later = at(milliseconds(40));
    service_.RegisterAbs(&later, record, 2, nullptr, 1);
    startExecuting();
    runNext();
    ASSERT_TRUE(eventually([&] { return runs_.count() == 1; }));
    EXPECT_FALSE(service_.Registered(once));
    runNext();
    ASSERT_TRUE(eventually([&] { return runs_.count() == 2; }));
    EXPECT_EQ(runs_.seen(), (std::vector<int>{1, 2}));
}

TEST_F(TimerServiceTest, UnlimitedJobRepeatsFromTheEndOfEachRunUntilUnregistered) {
    const uint32_t id = service_.Register(100u, record, 3, -1);
    startExecuting();
    for (size_t round = 1; round <= 3; ++round) {
        // The clock stands still while a callback runs, so the end of a run is the present time
        // and the runs fall at 100, 200 and 300 ms. Waiting for this exact deadline shows that the
        // loop has scheduled the next round.
        const uint64_t due = clock_.nowNs() + 100000000ull;
        ASSERT_TRUE(eventually([&] { return clockNextWaitNs() == due; })) << "round " << round;
        clock_.advanceTo(due);
        ASSERT_TRUE(eventually([&] { return runs_.count() == round; }));
    }
    service_.Unregister(id);
    EXPECT_FALSE(service_.Registered(id));
}

TEST_F(TimerServiceTest, EqualExpiriesRunInRegistrationOrderAndPastOnesAtOnce) {
    const timespec same = at(milliseconds(50));
    for (int argument : {1, 2, 3}) service_.RegisterAbs(&same, record, argument, nullptr, 1);
    const timespec earlier = at(milliseconds(10));
    service_.RegisterAbs(&earlier, record, 0, nullptr, 1);
    // At 60 ms the job due at 10 and the three due at 50 are all past before the loop starts, so
    // it runs them without sleeping. The earliest goes first although it was registered last.
    clock_.advance(milliseconds(60));
    startExecuting();
    ASSERT_TRUE(eventually([&] { return runs_.count() == 4; }));
    EXPECT_EQ(runs_.seen(), (std::vector<int>{0, 1, 2, 3}));
}

std::atomic<bool> releaseCallback{false};
std::atomic<bool> inCallback{false};
// Reports that it has been entered, then spins until the test lets it go, and records only after
// that; a recorded argument therefore means that the callback was released.
void blockingRecord(void *argument) {
    inCallback = true;
    while (!releaseCallback) std::this_thread::yield();
    record(argument);
}

// Unregister is called from a third thread while the callback is held. Once the join succeeds, the
// run must already be recorded, and the repeating job must not have been queued again.
TEST_F(TimerServiceTest, UnregisterWaitsForARunningCallbackAndTheJobDoesNotRunAgain) {
    releaseCallback = false;
    inCallback = false;
    const uint32_t id = service_.Register(10u, blockingRecord, 5, -1);
    startExecuting();
    runNext();
    ASSERT_TRUE(eventually([] { return inCallback.load(); }));
    EXPECT_TRUE(service_.Registered(id));
    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        service_.Unregister(id);
        unregistered = true;
    });
    // The remover cannot return while the callback has not: it is blocked.
    EXPECT_FALSE(unregistered.load());
    releaseCallback = true;
    remover.join();
    EXPECT_EQ(runs_.count(), 1u);
    EXPECT_FALSE(service_.Registered(id));
    // Nothing is left to wait for.
    const timespec probe = at(milliseconds(1000));
    // A leftover repeat would be due after 10 ms and show as the next wait. Seeing the probe's
    // deadline of 1000 ms instead proves that the queue holds nothing earlier.
    service_.RegisterAbs(&probe, record, 6, nullptr, 1);
    ASSERT_TRUE(eventually([&] { return clockNextWaitNs() == timespecToNs(probe); }));
    EXPECT_EQ(runs_.count(), 1u);
}

TEST_F(TimerServiceTest, StopBeforeExecuteMakesItReturnAndASecondExecuteServes) {
    service_.Register(10u, record, 1, 1);
    // The stop drops the pending job and is remembered until an execute() consumes it; otherwise
    // the direct call below would block this thread. It counts once, so the later execute() serves
    // jobs again.
    service_.stop_async();
    EXPECT_FALSE(service_.Registered(1));
    service_.execute();  // returns at once
    service_.Register(10u, record, 2, 1);
    startExecuting();
    runNext();
    ASSERT_TRUE(eventually([&] { return runs_.count() == 1; }));
    EXPECT_EQ(runs_.seen(), std::vector<int>{2});
    stop();
    EXPECT_TRUE(executed_.load());
    EXPECT_TRUE(failure_.empty());
}

TEST_F(TimerServiceTest, ABadMagicEndsTheLoopWithAnInternalError) {
    service_.Register(10u, record, 1, 1);
    {
        // The pending list may be touched only with the service's mutex held. The inner block
        // releases it before the loop starts, which needs it too.
        MutexLock hold(service_.mutex());
        service_.pendingLocked().front()->magic = 0;
    }
    startExecuting();
    ASSERT_TRUE(eventually([&] { return executed_.load(); }));
    // The clock was never moved, so the job was not yet due: the magic is checked before the loop
    // waits for the expiry, and the callback is not reached.
    EXPECT_EQ(failure_, "FATAL ERROR: run: timerjob has bad magic");
    EXPECT_EQ(runs_.count(), 0u);
}

// There is no fixture here, so the test sets and clears the global pointer itself. The inner block
// ends the manager first; its destructor stops the thread, and only then is the pointer cleared
// and the finishing line looked for.
TEST(TimerManager, RunsJobsOnItsThreadAndStopsOnDestruction) {
    port::testing::LogCapture log;
    ManualClock clock;
    Runs seen;
    runs = &seen;
    {
        TimerManager manager;
        manager.start();
        manager.Register(30u, record, 9, 1);
        ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
        clock.advanceTo(clockNextWaitNs());
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
        TimerManager::default_callback(nullptr);
    }
    runs = nullptr;
    EXPECT_TRUE(log.contains("wifi_timer_mgr: wifi_timer_mgr thread finished")) << log.dump();
    EXPECT_TRUE(log.contains("wifi_timer_mgr: default_callback")) << log.dump();
}

}  // namespace
}  // namespace wlan
