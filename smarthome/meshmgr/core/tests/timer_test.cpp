// Timers under virtual time, with the stop, restart and destroy races
// against expiries already queued; timestamps; wake locks per module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "manager_thread.h"
#include "mesh_mgr_timer.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace {

using meshtest::onManager;
using port::testing::eventually;

// Atomic because it is raised on the manager thread and read on the test thread.
std::atomic<int> fired{0};
void countExpiry(mesh_mgr_timer_handle, void *) { ++fired; }

// Holds the manager thread until go(), then runs `action` there, so an
// expiry can be queued behind it.
class Hold {
public:
    // The job keeps a pointer to this object, so the object must live until the action has run,
    // and go() waits for that. Posting in the constructor body means all members are ready before
    // the job can start.
    explicit Hold(std::function<void()> action) : action_(std::move(action)) {
        EXPECT_EQ(mesh_mgr_event_post(run, this), 0);
    }
    // May be called once, since a promise can be fulfilled only once. On return the action has
    // run, but jobs queued behind it may not have, so tests follow up with an empty onManager job.
    void go() {
        go_.set_value();
        EXPECT_TRUE(eventually([this] { return done_.load(); }));
    }

private:
    static void run(void *data) {
        auto *self = static_cast<Hold *>(data);
        // Blocks the manager thread itself, so whatever is posted meanwhile stays queued in order.
        self->going_.wait();
        self->action_();
        // Set last, because go() may return as soon as it sees the flag and the object may then be
        // destroyed.
        self->done_ = true;
    }
    std::function<void()> action_;
    std::promise<void> go_;
    // Built from go_, which therefore has to be declared first.
    std::shared_future<void> going_ = go_.get_future().share();
    std::atomic<bool> done_{false};
};

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(mesh_mgr_init(), 0);
        ASSERT_TRUE(onManager([] { mesh_mgr_timer_init(); }));
        fired = 0;
    }
    // The timer is destroyed on the manager thread while the manager still runs; after
    // mesh_mgr_deinit there would be no thread to do it on. A test that destroys the timer itself
    // must set timer_ to null.
    void TearDown() override {
        if (timer_) onManager([this] { mesh_mgr_timer_destroy(timer_); });
        mesh_mgr_deinit();
        blemeshOsal_virtualTimeEnable(0);
    }
    void create(uint8_t recurrent) {
        ASSERT_TRUE(onManager([this, recurrent] {
            // The inner assertion only leaves the lambda, but its failure is still recorded
            // against the test.
            ASSERT_EQ(mesh_mgr_timer_create(&timer_, recurrent, countExpiry, nullptr), 0);
        }));
    }
    void start(uint32_t ms) {
        ASSERT_TRUE(onManager([this, ms] { ASSERT_EQ(mesh_mgr_timer_start(timer_, ms), 0); }));
    }
    // Moves time on and lets the manager handle what fell due.
    void advance(uint64_t ms) {
        ASSERT_EQ(blemeshOsal_virtualTimeAdvance(ms), 0);
        ASSERT_TRUE(onManager([] {}));
    }
    // The result of -1 marks a query that did not run, distinct from the 0 and 1 of a stopped and
    // a running timer.
    int running() {
        int result = -1;
        onManager([&] { result = mesh_mgr_timer_is_running(timer_); });
        return result;
    }
    mesh_mgr_timer_handle timer_ = nullptr;
};

TEST_F(Timers, AOneShotTimerCallsBackOnceAtItsDeadline) {
    create(0);
    start(100);
    // One millisecond short of the deadline, to show that the timer is not early. The final 1000
    // ms show that it does not repeat.
    advance(99);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(running(), 1);
    advance(1);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(running(), 0);
    advance(1000);
    EXPECT_EQ(fired.load(), 1);
}

TEST_F(Timers, ARecurrentTimerCallsBackOnEveryExpiryUntilStopped) {
    create(1);
    start(10);
    // Each step waits for the manager, so every expiry is handled before time moves again.
    for (int i = 0; i < 3; ++i) advance(10);
    EXPECT_EQ(fired.load(), 3);
    ASSERT_TRUE(onManager([this] { EXPECT_EQ(mesh_mgr_timer_stop(timer_), 0); }));
    advance(100);
    EXPECT_EQ(fired.load(), 3);
}

TEST_F(Timers, StoppingAfterTheTimerFiredDropsTheQueuedExpiry) {
    port::testing::LogCapture log;
    create(0);
    start(100);
    // The hold comes after create() and start(), which need the manager thread and could not
    // finish while it is blocked. It comes before the time advance so that the expiry queues
    // behind it.
    Hold hold([this] { mesh_mgr_timer_stop(timer_); });
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(100), 0);  // the expiry waits behind the hold
    hold.go();
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(log.contains("timer event is expired. dropping timer event"));
}

// The old expiry is delivered while the timer is running again, so a check for "running" alone
// would let it through. The restart happens at 100 ms, which puts the new deadline at 150: nothing
// at 149, one call at 150.
TEST_F(Timers, RestartingBeforeAQueuedExpiryKeepsOnlyTheNewOne) {
    create(0);
    start(100);
    Hold hold([this] { mesh_mgr_timer_start(timer_, 50); });
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(100), 0);
    hold.go();
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(fired.load(), 0);
    advance(49);
    EXPECT_EQ(fired.load(), 0);
    advance(1);
    EXPECT_EQ(fired.load(), 1);
}

TEST_F(Timers, DestroyingWithAQueuedExpiryDropsIt) {
    port::testing::LogCapture log;
    create(0);
    start(100);
    // The action uses a copy of the handle, and timer_ is cleared afterwards so that TearDown does
    // not destroy the timer a second time.
    mesh_mgr_timer_handle old = timer_;
    Hold hold([old] { mesh_mgr_timer_destroy(old); });
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(100), 0);
    hold.go();
    timer_ = nullptr;
    ASSERT_TRUE(onManager([] {}));
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(log.contains("is not found from timer_list"));
    EXPECT_TRUE(log.contains("invalid timer handler. timer_handle ="));
}

TEST_F(Timers, InvalidArgumentsFailAndChangeNothing) {
    create(0);
    start(100);
    ASSERT_TRUE(onManager([this] {
        // A zero duration is refused without stopping the timer, which keeps its first deadline
        // and still fires at 100 ms.
        EXPECT_EQ(mesh_mgr_timer_start(timer_, 0), -1);
        EXPECT_EQ(mesh_mgr_timer_is_running(timer_), 1);
        // The address of a local variable serves as a handle the timer module never issued.
        int unknown = 0;
        EXPECT_EQ(mesh_mgr_timer_start(&unknown, 10), -1);
        EXPECT_EQ(mesh_mgr_timer_stop(nullptr), -1);
        EXPECT_EQ(mesh_mgr_timer_destroy(&unknown), -1);
        EXPECT_EQ(mesh_mgr_timer_is_running(&unknown), 0);
        mesh_mgr_timer_handle out = nullptr;
        EXPECT_EQ(mesh_mgr_timer_create(&out, 0, nullptr, nullptr), -1);
        EXPECT_EQ(mesh_mgr_timer_create(nullptr, 0, countExpiry, nullptr), -1);
    }));
    advance(100);
    EXPECT_EQ(fired.load(), 1);
}

TEST(Timestamps, CompareAndDifference) {
    struct Case {
        mesh_mgr_timestamp_t t1, t2;
        int compare;
        int diffResult;
        uint32_t ms;
    };
    // Comparison gives 0 for equal, 1 when the first time is later and 2 when it is earlier. The
    // difference is rounded up to whole milliseconds and fails when negative or too large: 4294968
    // s is 4294968000 ms, above the 32-bit limit of 4294967295.
    const Case cases[] = {
        {{5, 0}, {5, 0}, 0, 0, 0},
        {{5, 1}, {5, 0}, 1, 0, 1},  // a nanosecond later rounds up to 1 ms
        {{5, 0}, {5, 1}, 2, -1, 0},
        {{6, 0}, {5, 999999999}, 1, 0, 1},
        {{7, 500000000}, {5, 250000000}, 1, 0, 2250},
        {{4294968, 0}, {0, 0}, 1, -1, 0},  // more than 32 bits of milliseconds
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mesh_mgr_timestamp_compare(c.t1, c.t2), c.compare) << c.t1.tv_sec << "." << c.t1.tv_nsec;
        uint32_t ms = 0;
        EXPECT_EQ(mesh_mgr_timestamp_diff_ms(c.t1, c.t2, &ms), c.diffResult) << c.t1.tv_sec;
        // The output is only compared when the call succeeds.
        if (c.diffResult == 0) {
            EXPECT_EQ(ms, c.ms);
        }
    }
    EXPECT_EQ(mesh_mgr_timestamp_diff_ms({1, 0}, {0, 0}, nullptr), -1);
}

class WakeLocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mesh_mgr_wake_lock_open(), 0); }
    void TearDown() override { mesh_mgr_wake_lock_close(); }
};

// Two modules share one power resource: the held count stays at 1 while the module count is 2, and
// it drops to 0 only with the second release.
TEST_F(WakeLocks, ThePowerResourceIsHeldWhileAnyModuleHoldsIt) {
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_NETMON), 0);
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_MSG), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 1);
    EXPECT_EQ(mesh_mgr_wake_lock_count(-1), 2);
    EXPECT_EQ(mesh_mgr_wake_mod_release(MESH_MGR_WAKE_NETMON), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 1);
    EXPECT_EQ(mesh_mgr_wake_mod_release(MESH_MGR_WAKE_MSG), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 0);
}

TEST_F(WakeLocks, AModuleHoldsUntilItsLastRelease) {
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_PROXY), 0);
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_PROXY), 0);
    EXPECT_EQ(mesh_mgr_wake_lock_count(MESH_MGR_WAKE_PROXY), 2);
    // An argument of -1 counts the modules that hold a lock, not their acquisitions, so two by the
    // same module count as one.
    EXPECT_EQ(mesh_mgr_wake_lock_count(-1), 1);
    EXPECT_EQ(mesh_mgr_wake_mod_release(MESH_MGR_WAKE_PROXY), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 1);
    EXPECT_EQ(mesh_mgr_wake_mod_release(MESH_MGR_WAKE_PROXY), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 0);
}

TEST_F(WakeLocks, ReleasingWhatIsNotHeldChangesNothing) {
    port::testing::LogCapture log;
    // Releasing what is not held returns 0 and leaves the count at 0, so it cannot cancel out a
    // later acquire.
    EXPECT_EQ(mesh_mgr_wake_mod_release(MESH_MGR_WAKE_FW_UPDATE), 0);
    EXPECT_EQ(mesh_mgr_wake_lock_release(), 0);
    EXPECT_TRUE(log.contains("Wake lock was not aquired"));
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 0);
    // Module ids outside the table are refused rather than counted.
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(6), -1);
    EXPECT_EQ(mesh_mgr_wake_mod_acquire(-1), -1);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 0);
}

}  // namespace
