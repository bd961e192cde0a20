/*
 * Checks the time arithmetic, the mutex and event wrappers, the exceptions and the Thread base
 * class. Timed cases put a ManualClock in place, let a second thread block, and wait until
 * clockNextWaitNs() reports a deadline before they move the clock. That order matters, because a
 * deadline is counted from the time at which the wait begins. Results cross between threads
 * through atomics or after a join. The Thread cases derive small bodies and watch them through
 * start, cancel and destruction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "wlancore/Clock.h"
#include "wlancore/Exception.h"
#include "wlancore/Thread.h"

namespace wlan {
namespace {

using port::testing::eventually;

// The nanoseconds of a result stay within 0 to 999999999 and the seconds carry the sign. {5,100} -
// {3,900} borrows a second: 4 - 3 = 1 and 1000000100 - 900 = 999999200. {3,900} - {5,100} gives
// {-2, 800}, meaning -2 s plus 800 ns, and returns 1.
TEST(TimespecSubtract, NormalisesAndTellsTheSign) {
    struct Case {
        timespec x, y, expected;
        int negative;
    };
    const Case cases[] = {
        {{5, 100}, {3, 900}, {1, 999999200}, 0},       {{3, 900}, {5, 100}, {-2, 800}, 1},  {{7, 0}, {7, 0}, {0, 0}, 0},
        {{10, 999999999}, {0, 1}, {10, 999999998}, 0}, {{2, 0}, {0, 999999999}, {1, 1}, 0},
    };
    for (const Case &c : cases) {
        timespec result{};
        EXPECT_EQ(timespec_subtract(&c.x, &c.y, &result), c.negative) << c.x.tv_sec << "." << c.x.tv_nsec;
        EXPECT_EQ(result.tv_sec, c.expected.tv_sec) << c.x.tv_sec << "." << c.x.tv_nsec;
        EXPECT_EQ(result.tv_nsec, c.expected.tv_nsec) << c.x.tv_sec << "." << c.x.tv_nsec;
    }
}

TEST(TimeConversions, MillisecondsAndRelativeDeadlinesCarryIntoSeconds) {
    timespec ts{};
    msectime_to_ts(12345, &ts);
    EXPECT_EQ(ts.tv_sec, 12);
    EXPECT_EQ(ts.tv_nsec, 345000000);

    ManualClock clock;
    // The next whole second lies after the present time, so advanceTo moves forwards. From base +
    // 0.9 s, a delay of 1.3 s makes 2.2 s, so the nanoseconds must carry into the seconds.
    const time_t base = time_t(clock.nowNs() / 1000000000ull) + 1;
    clock.advanceTo(timespecToNs({base, 900000000}));
    const timespec delay = {1, 300000000};
    reltime_to_abs(&delay, &ts);
    EXPECT_EQ(ts.tv_sec, base + 2);
    EXPECT_EQ(ts.tv_nsec, 200000000);
}

TEST(SyscallException, NamesTheCallAndTheErrorNumber) {
    const SyscallException error("pthread_create", 11);
    EXPECT_STREQ(error.what(), "pthread_create (11)");
    EXPECT_EQ(error.error(), 11);
    EXPECT_NE(dynamic_cast<const Exception *>(&error), nullptr);
}

TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    Mutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    bool other = true;
    // The immediate join makes the plain bool readable here without a lock. The attempt needs a
    // second thread, as the test's own thread is the holder.
    std::thread([&] { other = mutex.try_lock(); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    std::thread([&] {
        other = mutex.try_lock();
        // The thread that took the lock gives it back, so the mutex is free when it is destroyed.
        if (other) mutex.unlock();
    }).join();
    EXPECT_TRUE(other);
}

// Timed waits run on the daemon's clock: the deadline passes only when the
// test moves it.
TEST(ThreadEvent, TimedWaitEndsWhenTheClockPassesItsDeadline) {
    ManualClock clock;
    Mutex mutex;
    ThreadEvent event(mutex);
    // -1 means that the wait has not returned, 0 that it timed out and 1 that it was woken.
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        MutexLock hold(mutex);
        result = event.wait(1500L) ? 1 : 0;
    });
    // Advancing before the waiter blocks would push its deadline 1500 ms past the new time, and
    // the wait would not end. UINT64_MAX means that nobody waits on the clock.
    ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
    EXPECT_EQ(clockNextWaitNs(), clock.nowNs() + 1500000000ull);
    clock.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(result.load(), -1);
    clock.advance(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(clockNextWaitNs(), UINT64_MAX);
}

TEST(ThreadEvent, NotifyBeforeTheDeadlineWakesTheWaiter) {
    ManualClock clock;
    Mutex mutex;
    ThreadEvent event(mutex);
    bool signalled = false;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        MutexLock hold(mutex);
        // Wake-ups without a signal are allowed: wait for the flag.
        bool woken = true;
        while (!signalled && woken) woken = event.wait(60000L);
        result = woken ? 1 : 0;
    });
    ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
    {
        // The lock can be had because wait() gives the mutex up while it blocks. Setting the flag
        // under the same mutex keeps the waiter from missing it between its check and its wait.
        MutexLock hold(mutex);
        signalled = true;
        event.notify();
    }
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(ThreadEvent, AnInvalidDeadlineRaises) {
    Mutex mutex;
    ThreadEvent event(mutex);
    // One past the largest valid nanosecond value, 999999999; the wait refuses it with EINVAL,
    // which is 22.
    const timespec bad = {1, 1000000000};
    MutexLock hold(mutex);
    try {
        event.wait(&bad);
        FAIL() << "no exception";
    } catch (const SyscallException &error) {
        EXPECT_STREQ(error.what(), "pthread_cond_timedwait (22)");
    }
}

class LoopingThread : public Thread {
public:
    // The join belongs in the derived destructor: run() uses rounds and ended, which are gone by
    // the time the base destructor runs.
    ~LoopingThread() override { stopAndJoin(); }
    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};

protected:
    void run() override {
        while (is_running()) {
            ++rounds;
            yield();
        }
        ended = true;
    }
};

TEST(Thread, RunsUntilCancelledAndJoinsOnDestruction) {
    auto thread = std::make_unique<LoopingThread>();
    EXPECT_FALSE(thread->is_running());
    thread->start();
    ASSERT_TRUE(eventually([&] { return thread->rounds > 0; }));
    EXPECT_TRUE(thread->is_running());
    // A running thread cannot be started again; the attempt raises and leaves the first one going.
    EXPECT_THROW(thread->start(), InternalException);
    thread->cancel();
    ASSERT_TRUE(eventually([&] { return thread->ended.load(); }));
    EXPECT_FALSE(thread->is_running());
    EXPECT_EQ(thread->status(), 0);
    thread.reset();
}

// The destructor's stopAndJoin() also meets a thread that was never started here, and must return
// without joining anything.
TEST(Thread, CancelOnAThreadNeverStartedDoesNothing) {
    LoopingThread thread;
    thread.cancel();
    EXPECT_FALSE(thread.is_running());
    EXPECT_EQ(thread.status(), 0);
    EXPECT_EQ(thread.id(), pthread_t(0));
}

// Whichever comes first, the body or the cancel, the loop must end. If starting the body set the
// running state again, the cancel would be lost and ended would stay false.
TEST(Thread, ACancelBeforeTheBodyBeginsStillHolds) {
    LoopingThread thread;
    thread.start();
    thread.cancel();
    ASSERT_TRUE(eventually([&] { return thread.ended.load(); }));
    EXPECT_FALSE(thread.is_running());
}

class FailingThread : public Thread {
public:
    ~FailingThread() override { stopAndJoin(); }

protected:
    void run() override { throw std::runtime_error("body broke"); }
};

// An exception from run() stops at the thread's entry instead of ending the process; it shows as
// status -1 and a log line with its text.
TEST(Thread, AnEscapingErrorIsLoggedAndMarksTheStatus) {
    port::testing::LogCapture log;
    FailingThread thread;
    thread.start();
    ASSERT_TRUE(eventually([&] { return thread.status() == -1; }));
    EXPECT_FALSE(thread.is_running());
    EXPECT_TRUE(log.waitFor("body broke")) << log.dump();
}

class SelfDeletingThread : public Thread {
public:
    explicit SelfDeletingThread(std::atomic<bool> &gone) : gone_(gone) {}
    // No stopAndJoin() here: this destructor runs on the thread itself, which cannot join itself.
    // The flag lives in the test, so it outlives the object.
    ~SelfDeletingThread() override { gone_ = true; }

protected:
    void run() override { delete this; }

private:
    std::atomic<bool> &gone_;
};

// The sanitizers see any touch of the freed object or a leak of it.
TEST(Thread, ABodyMayDeleteItsOwnObject) {
    std::atomic<bool> gone{false};
    (new SelfDeletingThread(gone))->start();
    ASSERT_TRUE(eventually([&] { return gone.load(); }));
}

TEST(Thread, SleepOnTheManualClockEndsWhenTheClockMoves) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Thread::nanosleepCurrent(2, 500000000);
        woke = true;
    });
    ASSERT_TRUE(eventually([] { return clockNextWaitNs() != UINT64_MAX; }));
    // 2 s and 500000000 ns make a single deadline 2.5 s from now.
    EXPECT_EQ(clockNextWaitNs(), clock.nowNs() + 2500000000ull);
    EXPECT_FALSE(woke.load());
    clock.advanceTo(clockNextWaitNs());
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace wlan
