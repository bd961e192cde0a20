/*
 * Checks the osal timers, timed waits and wall clock under virtual time, which the tests push
 * forward by hand, so hours pass without real waiting. The fixture turns virtual time on before
 * each test. Timer callbacks append their name and the current virtual time to a shared record,
 * and the test reads that record under its mutex once an advance has returned. Expected times are
 * differences from a start value, since the clock need not begin at zero.
 */
#include "ujo_osal.h"

#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using port::testing::eventually;

// The nanosecond part is cut down to whole milliseconds: 2 s and 5999999 ns give 2005.
int64_t nowMs() {
    ujoTime_spec_t t{};
    ujoTime_clockTime(0, &t);
    return t.seconds * 1000 + t.nanoseconds / 1000000;
}

// Both vectors grow together under the mutex, so index i in each describes the same firing.
struct Fired {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<int64_t> at;
};

// The timer is given a raw pointer to this, so it must outlive the last callback.
struct TimerArg {
    Fired *fired;
    std::string name;
    ujoTime_timer_t self = nullptr;
    ujoTime_timer_t other = nullptr;  // stopped from this callback
    bool deleteSelf = false;
};

// The lock covers only the two appends and is dropped before the timer calls, so the callback
// never enters the timer code holding the test's mutex.
void record(void *raw) {
    auto *a = static_cast<TimerArg *>(raw);
    {
        std::lock_guard<std::mutex> lock(a->fired->mutex);
        a->fired->names.push_back(a->name);
        a->fired->at.push_back(nowMs());
    }
    if (a->other) ujoTime_timerStop(a->other);
    if (a->deleteSelf) ujoTime_timerDelete(a->self);
}

class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override { ujoOsal_virtualTimeEnable(1); }
};

TEST_F(VirtualClock, TimersFireInDeadlineOrderAtTheirDeadline) {
    Fired fired;
    TimerArg a{&fired, "a"}, b{&fired, "b"}, c{&fired, "c"};
    ujoTime_timer_t ta = nullptr, tb = nullptr, tc = nullptr;
    ASSERT_EQ(ujoTime_timerNew(&ta, 0, 0, record, &a), 0);
    ASSERT_EQ(ujoTime_timerNew(&tb, 2, 0, record, &b), 0);
    ASSERT_EQ(ujoTime_timerNew(&tc, 0, 0, record, &c), 0);
    // ta already holds a handle, so a second creation into it must be refused; the old handle is
    // used further down.
    EXPECT_EQ(ujoTime_timerNew(&ta, 0, 0, record, &a), UJO_OSAL_EXISTS);
    const int64_t start = nowMs();
    ujoTime_timerStart(ta, 300);
    ujoTime_timerStart(tb, 100);
    ujoTime_timerStart(tc, 120000);  // two minutes
    EXPECT_EQ(ujoTime_timerIsRunning(ta), 1);
    // One millisecond short of a's deadline: only b, due at 100, may have fired.
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(299), 0);
    {
        std::lock_guard<std::mutex> lock(fired.mutex);
        ASSERT_EQ(fired.names, std::vector<std::string>{"b"});
        EXPECT_EQ(fired.at[0] - start, 100);
    }
    // Moves from 299 to 120299, past a at 300 and c at 120000. Each callback must read its own
    // deadline as the current time, not the end of the advance.
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(120000), 0);
    {
        std::lock_guard<std::mutex> lock(fired.mutex);
        EXPECT_EQ(fired.names, (std::vector<std::string>{"b", "a", "c"}));
        EXPECT_EQ(fired.at[1] - start, 300);
        EXPECT_EQ(fired.at[2] - start, 120000);
    }
    EXPECT_EQ(nowMs() - start, 120299);
    EXPECT_EQ(ujoTime_timerIsRunning(ta), 0);
    for (auto t : {ta, tb, tc}) EXPECT_EQ(ujoTime_timerDelete(t), 0);
}

TEST_F(VirtualClock, StoppedTimerNeverRunsAndRestartMovesTheDeadline) {
    Fired fired;
    TimerArg a{&fired, "a"}, b{&fired, "b"}, c{&fired, "c"}, d{&fired, "d"};
    ujoTime_timer_t ta = nullptr, tb = nullptr, tc = nullptr, td = nullptr;
    for (auto pair : {std::make_pair(&ta, &a), std::make_pair(&tb, &b), std::make_pair(&tc, &c),
                      std::make_pair(&td, &d)})
        ASSERT_EQ(ujoTime_timerNew(pair.first, 0, 0, record, pair.second), 0);
    a.other = tb;  // a, due first, stops b from its callback
    ujoTime_timerStart(ta, 50);
    ujoTime_timerStart(tb, 60);
    ujoTime_timerStart(tc, 50);
    ujoTime_timerStart(td, 10);
    ujoTime_timerStop(td);
    ujoOsal_virtualTimeAdvance(40);
    ujoTime_timerStart(tc, 50);  // re-armed: now due at 90
    // Now at 40 + 49 = 89, one short of c's new deadline. a ran at 50 and stopped b before 60; d
    // was stopped before time moved at all.
    ujoOsal_virtualTimeAdvance(49);
    {
        std::lock_guard<std::mutex> lock(fired.mutex);
        EXPECT_EQ(fired.names, std::vector<std::string>{"a"});
    }
    ujoOsal_virtualTimeAdvance(1);
    {
        std::lock_guard<std::mutex> lock(fired.mutex);
        EXPECT_EQ(fired.names, (std::vector<std::string>{"a", "c"}));
    }
    // Long past all the deadlines: b and d stay silent, and a and c do not repeat.
    ujoOsal_virtualTimeAdvance(1000);
    std::lock_guard<std::mutex> lock(fired.mutex);
    EXPECT_EQ(fired.names.size(), 2u);
    for (auto t : {ta, tb, tc, td}) ujoTime_timerDelete(t);
}

TEST_F(VirtualClock, CallbackMayDeleteItsOwnTimer) {
    Fired fired;
    TimerArg a{&fired, "a"};
    ujoTime_timer_t ta = nullptr;
    ASSERT_EQ(ujoTime_timerNew(&ta, 0, 0, record, &a), 0);
    // The handle exists only once the timer is made, so it is filled in before the start.
    a.self = ta;
    a.deleteSelf = true;
    ujoTime_timerStart(ta, 10);
    ujoOsal_virtualTimeAdvance(10);
    std::lock_guard<std::mutex> lock(fired.mutex);
    EXPECT_EQ(fired.names.size(), 1u);
    // The callback has deleted the timer by now; a query with its old handle is expected to answer
    // 0.
    EXPECT_EQ(ujoTime_timerIsRunning(ta), 0);
}

// A timer due exactly where an advance ends has run when the advance
// returns, even while other threads start timers meanwhile.
TEST_F(VirtualClock, AdvanceReturnsAfterTheCallbackDueAtItsEnd) {
    struct Slow {
        std::atomic<bool> entered{false}, startedMeanwhile{false}, done{false};
    } slow;
    ujoTime_timer_t due = nullptr, busy = nullptr;
    // The callback holds the timer thread until another thread's start has
    // woken the advance and the advance has looked again (every thread but
    // this one asleep): an advance that took that wake for the end of the
    // callback has returned by then.
    ASSERT_EQ(ujoTime_timerNew(&due, 0, 0,
                               [](void *raw) {
                                   auto *s = static_cast<Slow *>(raw);
                                   s->entered = true;
                                   eventually([s] { return s->startedMeanwhile.load(); });
                                   port::testing::waitQuiet({getpid()});
                                   s->done = true;
                               },
                               &slow),
              0);
    ASSERT_EQ(ujoTime_timerNew(&busy, 0, 0, [](void *) {}, nullptr), 0);
    ASSERT_EQ(ujoTime_timerStart(due, 100), 0);
    // Waits for the callback to be running, so that the start falls in the middle of the advance.
    // The flag is set even if that wait fails, which keeps the callback from waiting for it in
    // vain. busy is due at 1000000, far beyond the advance, and serves only to cause the wake.
    std::thread starter([&] {
        if (eventually([&] { return slow.entered.load(); })) ujoTime_timerStart(busy, 1000000);
        slow.startedMeanwhile = true;
    });
    EXPECT_EQ(ujoOsal_virtualTimeAdvance(100), 0);
    // Read before the join, so it tells whether the advance itself waited for the callback.
    EXPECT_TRUE(slow.done);
    starter.join();
    ujoTime_timerDelete(due);
    ujoTime_timerDelete(busy);
}

TEST_F(VirtualClock, PeriodicTimerKeepsItsBeatUntilStopped) {
    Fired fired;
    TimerArg a{&fired, "hourly"};
    ujoTime_timer_t t = nullptr;
    // The third argument selects the kind of timer: 1 repeats, 0 in the other tests fires once,
    // and 2 is refused below.
    ASSERT_EQ(ujoTime_timerNew(&t, 0, 1, record, &a), 0);
    EXPECT_EQ(ujoTime_timerNew(&t, 0, 1, record, &a), UJO_OSAL_EXISTS);
    ujoTime_timer_t bad = nullptr;
    EXPECT_EQ(ujoTime_timerNew(&bad, 0, 2, record, &a), UJO_OSAL_INVALID);
    const int64_t start = nowMs();
    ASSERT_EQ(ujoTime_timerStart(t, 3600000), 0);
    // Three hours and 10 ms: three beats fall due, and the extra 10 ms must not show in the
    // recorded times.
    ujoOsal_virtualTimeAdvance(3 * 3600000 + 10);
    {
        std::lock_guard<std::mutex> lock(fired.mutex);
        ASSERT_EQ(fired.at.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fired.at[i] - start, int64_t(i + 1) * 3600000);
    }
    // A repeating timer still counts as running after it has fired, unlike the one-shot timer in
    // the first test.
    EXPECT_EQ(ujoTime_timerIsRunning(t), 1);
    ujoTime_timerStop(t);
    ujoOsal_virtualTimeAdvance(2 * 3600000);
    std::lock_guard<std::mutex> lock(fired.mutex);
    EXPECT_EQ(fired.at.size(), 3u);
    ujoTime_timerDelete(t);
}

TEST_F(VirtualClock, TimedWaitsEndOnlyWhenTimeMoves) {
    ujoSem_t sem = nullptr;
    ASSERT_EQ(ujoSem_new(0, &sem), 0);
    // The value 1 means the wait has not returned yet; the checks below rely on no wait result
    // being 1.
    std::atomic<int> result{1};
    std::atomic<bool> delayed{false};
    // Other waits may already be registered with the clock, so the two new ones are counted on top
    // of this.
    const int baseWaiters = ujoOsal_virtualTimeWaiters();
    std::thread waiter([&] { result = ujoSem_waitTimeout(sem, 15000); });
    std::thread sleeper([&] {
        ujoThread_delay(30000);
        delayed = true;
    });
    // Both threads must be waiting before time moves: deadlines are set from the current time, so
    // a late thread would get a later one and the sums below would fail.
    ASSERT_TRUE(eventually([&] { return ujoOsal_virtualTimeWaiters() == baseWaiters + 2; }));
    ujoOsal_virtualTimeAdvance(14999);
    EXPECT_EQ(result.load(), 1);  // virtual time has not reached the deadline: the wait cannot have ended
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return result.load() != 1; }));
    EXPECT_EQ(result.load(), UJO_OSAL_TIMEOUT);
    EXPECT_FALSE(delayed.load());
    // 14999 + 1 + 15000 = 30000, exactly the end of the delay.
    ujoOsal_virtualTimeAdvance(15000);
    sleeper.join();
    waiter.join();
    EXPECT_TRUE(delayed.load());
    ujoSem_delete(sem);
}

TEST_F(VirtualClock, WallClockFollowsVirtualTime) {
    ujoTime_t before{}, after{};
    ujoTime_time(&before);
    // A whole number of seconds, so the difference is exactly 3600 whatever fraction of a second
    // the clock started at.
    ujoOsal_virtualTimeAdvance(3600 * 1000);
    ujoTime_time(&after);
    EXPECT_EQ(after.seconds - before.seconds, 3600);
    ujoTime_spec_t spec{};
    EXPECT_EQ(ujoTime_clockTime(2, &spec), UJO_OSAL_INVALID);
}

}  // namespace
