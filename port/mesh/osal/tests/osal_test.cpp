/*
 * Exercises the mesh OS layer's C interface: queues, semaphores, threads, timers, power holds,
 * hashing, logging and metric records. Timer tests run either on the real clock or, through a
 * fixture, on a virtual clock that moves only when a test advances it. Virtual time is a
 * process-wide switch, so the fixture turns it on before a test and off afterwards. Most timers
 * there share one callback, which appends a label and the current clock to a mutex-guarded list
 * that the test then compares with the expected deadlines.
 */
#include "blemesh_osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace {

using port::testing::eventually;

TEST(MeshOsalQueue, PopsInPushOrderAndCountsPushesFromManyThreads) {
    blemeshOsal_queue_t queue{};
    ASSERT_EQ(blemeshOsal_queueInit(&queue), 0);
    EXPECT_EQ(blemeshOsal_queueIsEmpty(&queue), 1);
    void *item = nullptr;
    // Popping an empty queue fails at once instead of blocking.
    EXPECT_EQ(blemeshOsal_queuePop(&queue, &item), -1);

    int values[3] = {1, 2, 3};
    for (int &v : values) ASSERT_EQ(blemeshOsal_queuePush(&queue, &v), 0);
    uint32_t size = 0;
    ASSERT_EQ(blemeshOsal_queueSize(&queue, &size), 0);
    EXPECT_EQ(size, 3u);
    // The queue hands back the very pointers that were pushed, so addresses are compared, not
    // values.
    for (int &v : values) {
        ASSERT_EQ(blemeshOsal_queuePop(&queue, &item), 0);
        EXPECT_EQ(item, &v);
    }

    std::vector<std::thread> pushers;
    // Four threads push 500 times each, so 2000 items must remain. They all push the same pointer,
    // which leaves only the count to check; a lost update would make it smaller.
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) blemeshOsal_queuePush(&queue, &values[0]);
        });
    for (auto &t : pushers) t.join();
    ASSERT_EQ(blemeshOsal_queueSize(&queue, &size), 0);
    EXPECT_EQ(size, 2000u);
    EXPECT_EQ(blemeshOsal_queueIsEmpty(&queue), 0);
    // Deinit must succeed with 2000 items still queued. They point into a stack array, so the
    // queue must not free them.
    ASSERT_EQ(blemeshOsal_queueDeinit(&queue), 0);
    EXPECT_EQ(blemeshOsal_queuePush(&queue, &values[0]), -1);
    EXPECT_EQ(blemeshOsal_queueIsEmpty(&queue), 1);
}

TEST(MeshOsalSemaphore, CountsPostsAndTimesOutOnRealTime) {
    blemeshOsal_semaphore_t sem{};
    ASSERT_EQ(blemeshOsal_semaphoreCreate(&sem, 0), 0);
    EXPECT_EQ(blemeshOsal_semaphoreTimedWait(&sem, 10), BLEMESH_OSAL_TIMEOUT);
    // Posts made while nobody waits are kept: two posts satisfy two zero-timeout waits, and the
    // third finds the count at 0 again.
    blemeshOsal_semaphorePost(&sem);
    blemeshOsal_semaphorePost(&sem);
    EXPECT_EQ(blemeshOsal_semaphoreTimedWait(&sem, 0), 0);
    EXPECT_EQ(blemeshOsal_semaphoreTimedWait(&sem, 0), 0);
    EXPECT_EQ(blemeshOsal_semaphoreTimedWait(&sem, 0), BLEMESH_OSAL_TIMEOUT);

    // The post may land before or after the wait begins; the kept count makes both orders end in
    // success.
    std::thread poster([&] { blemeshOsal_semaphorePost(&sem); });
    EXPECT_EQ(blemeshOsal_semaphoreTimedWait(&sem, BLEMESH_OSAL_WAIT_FOREVER), 0);
    poster.join();
    EXPECT_EQ(blemeshOsal_semaphoreDelete(&sem), 0);
    EXPECT_EQ(blemeshOsal_semaphorePost(&sem), -1);
}

// Thread entry whose argument must point to an atomic int. The 7 differs from the initial 0, so
// the test can tell that it ran.
void *storeArgument(void *argument) {
    static_cast<std::atomic<int> *>(argument)->store(7);
    return nullptr;
}

TEST(MeshOsalThread, JoinReturnsAfterTheEntryHasRun) {
    std::atomic<int> seen{0};
    blemeshOsal_thread_t thread{};
    ASSERT_EQ(blemeshOsal_threadCreate(&thread, storeArgument, &seen), 0);
    ASSERT_EQ(blemeshOsal_threadJoin(&thread), 0);
    EXPECT_EQ(seen.load(), 7);
    // The first join uses up the handle, so a second one is refused, as is a thread without an
    // entry function.
    EXPECT_EQ(blemeshOsal_threadJoin(&thread), -1);
    EXPECT_EQ(blemeshOsal_threadCreate(&thread, nullptr, nullptr), -1);
}

TEST(MeshOsalTimer, FiresOnTheRealClock) {
    // With virtual time on, nothing here would advance the clock and the 20 ms timer would not
    // fire.
    ASSERT_EQ(blemeshOsal_virtualTimeIsEnabled(), 0);
    std::atomic<int> fired{0};
    blemeshOsal_timer_t timer{};
    auto callback = [](void *data) { ++*static_cast<std::atomic<int> *>(data); };
    // The second argument is the clock, where 0 is accepted, and the third makes the timer
    // recurrent; 0 here means it fires once and then no longer counts as running.
    ASSERT_EQ(blemeshOsal_timeTimerCreate(&timer, 0, 0, callback, &fired), 0);
    ASSERT_EQ(blemeshOsal_timeTimerStart(&timer, 20), 0);
    EXPECT_EQ(blemeshOsal_timeTimerIsRunning(&timer), 1);
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    EXPECT_EQ(blemeshOsal_timeTimerIsRunning(&timer), 0);
    EXPECT_EQ(blemeshOsal_timeTimerDelete(&timer), 0);
    EXPECT_EQ(blemeshOsal_timeTimerStart(&timer, 20), -1);
}

class MeshOsalVirtualTime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0); }
    void TearDown() override { blemeshOsal_virtualTimeEnable(0); }

    // Folds the clock into whole milliseconds: 2 s and 500000000 ns give 2500. Fractions of a
    // millisecond are dropped.
    static uint64_t nowMs() {
        blemeshOsal_timespec_t t{};
        blemeshOsal_timeClockTime(0, &t);
        return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
    }
};

struct Firing {
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> seen;  // (timer label, clock in ms)
};

// User data for one timer. It must outlive the timer, since the callback follows both pointers.
struct Labelled {
    Firing *firing;
    int label;
};

// Reads the clock while the callback runs, so the entry shows the time at which the timer fired
// and not the time at which the advance ended.
void recordFiring(void *data) {
    auto *l = static_cast<Labelled *>(data);
    blemeshOsal_timespec_t t{};
    blemeshOsal_timeClockTime(0, &t);
    std::lock_guard<std::mutex> lock(l->firing->mutex);
    l->firing->seen.emplace_back(l->label, uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

TEST_F(MeshOsalVirtualTime, TimersFireInDeadlineOrderAtTheirDeadlines) {
    Firing firing;
    const int delays[] = {300, 100, 200, 100, 12000};
    Labelled labels[5];
    blemeshOsal_timer_t timers[5]{};
    const uint64_t start = nowMs();
    for (int i = 0; i < 5; ++i) {
        labels[i] = {&firing, i};
        ASSERT_EQ(blemeshOsal_timeTimerCreate(&timers[i], 0, i == 4, recordFiring, &labels[i]), 0);
        ASSERT_EQ(blemeshOsal_timeTimerStart(&timers[i], uint32_t(delays[i])), 0);
    }
    EXPECT_EQ(nowMs(), start);  // the clock stands still without an advance

    // Of the delays, 100, 100 and 200 fall within 250 ms, while 300 and 12000 do not. The clock
    // has to stop at each deadline on the way, or the callbacks would all record 250.
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(250), 0);
    EXPECT_EQ(nowMs(), start + 250);
    {
        // The inner scope releases the mutex before the next advance, whose callbacks need it.
        std::lock_guard<std::mutex> lock(firing.mutex);
        ASSERT_EQ(firing.seen.size(), 3u);
        EXPECT_EQ(firing.seen[0], std::make_pair(1, start + 100));
        EXPECT_EQ(firing.seen[1], std::make_pair(3, start + 100));  // equal deadlines: started first, fires first
        EXPECT_EQ(firing.seen[2], std::make_pair(2, start + 200));
    }
    // The recurrent 12 s timer: ten cycles in two minutes of virtual time.
    ASSERT_EQ(blemeshOsal_virtualTimeAdvance(120000 - 250), 0);
    std::lock_guard<std::mutex> lock(firing.mutex);
    // Three earlier firings, the 300 ms timer and ten recurrences at 12000 to 120000 make 14. The
    // tenth is due exactly where the advance ends, so a deadline equal to the target time still
    // fires.
    ASSERT_EQ(firing.seen.size(), 14u);
    EXPECT_EQ(firing.seen[3], std::make_pair(0, start + 300));
    for (int cycle = 1; cycle <= 10; ++cycle)
        EXPECT_EQ(firing.seen[3 + cycle], std::make_pair(4, start + 12000u * uint64_t(cycle)));
    EXPECT_EQ(blemeshOsal_timeTimerIsRunning(&timers[4]), 1);
    // The recurrent timer is still armed and points at local data, so it has to be deleted before
    // the test returns.
    for (auto &t : timers) EXPECT_EQ(blemeshOsal_timeTimerDelete(&t), 0);
}

TEST_F(MeshOsalVirtualTime, StoppedAndRestartedTimersFollowTheirLastStart) {
    Firing firing;
    Labelled a{&firing, 0}, b{&firing, 1};
    blemeshOsal_timer_t ta{}, tb{};
    ASSERT_EQ(blemeshOsal_timeTimerCreate(&ta, 0, 0, recordFiring, &a), 0);
    ASSERT_EQ(blemeshOsal_timeTimerCreate(&tb, 0, 0, recordFiring, &b), 0);
    const uint64_t start = nowMs();
    blemeshOsal_timeTimerStart(&ta, 100);
    blemeshOsal_timeTimerStart(&tb, 100);
    blemeshOsal_virtualTimeAdvance(50);
    blemeshOsal_timeTimerStop(&ta);
    blemeshOsal_timeTimerStart(&tb, 100);  // restart: now due at 150
    EXPECT_EQ(blemeshOsal_timeTimerIsRunning(&ta), 0);
    // Moves from 50 to 250, past both the old deadline of 100 and the new one of 150. A single
    // firing at 150 shows that the stop cancelled one timer and the restart replaced the other's
    // deadline.
    blemeshOsal_virtualTimeAdvance(200);
    std::lock_guard<std::mutex> lock(firing.mutex);
    ASSERT_EQ(firing.seen.size(), 1u);
    EXPECT_EQ(firing.seen[0], std::make_pair(1, start + 150));
    blemeshOsal_timeTimerDelete(&ta);
    blemeshOsal_timeTimerDelete(&tb);
    EXPECT_EQ(blemeshOsal_timeTimerCreate(&ta, 1, 0, recordFiring, &a), -1);  // only clock 0
    EXPECT_EQ(blemeshOsal_timeTimerStart(&ta, 10), -1);
}

// Keeps the timer beside its counter, so that the callback can reach its own timer through the
// user data.
struct SelfDeleting {
    blemeshOsal_timer_t timer{};
    std::atomic<int> calls{0};
};

TEST_F(MeshOsalVirtualTime, ACallbackMayDeleteItsOwnRecurrentTimer) {
    SelfDeleting s;
    auto callback = [](void *data) {
        auto *self = static_cast<SelfDeleting *>(data);
        ++self->calls;
        // Delete runs inside the timer's own callback, so it must not wait for that callback to
        // finish.
        blemeshOsal_timeTimerDelete(&self->timer);
    };
    ASSERT_EQ(blemeshOsal_timeTimerCreate(&s.timer, 0, 1, callback, &s), 0);
    ASSERT_EQ(blemeshOsal_timeTimerStart(&s.timer, 10), 0);
    // A 10 ms recurrent timer left alone would fire ten times in this span; one call shows that
    // the delete kept it from being armed again.
    blemeshOsal_virtualTimeAdvance(100);
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(blemeshOsal_timeTimerIsRunning(&s.timer), 0);
}

TEST_F(MeshOsalVirtualTime, ALongTimedWaitRunsOutOnlyWhenTimeReachesIt) {
    blemeshOsal_semaphore_t sem{};
    ASSERT_EQ(blemeshOsal_semaphoreCreate(&sem, 0), 0);
    // 1 stands for no result yet, distinct from the 0 of a wait that was signalled.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = blemeshOsal_semaphoreTimedWait(&sem, 120000); });
    // The wait must be registered before the clock moves. If it began after the advance, its
    // deadline would lie later and the join below would hang.
    ASSERT_TRUE(eventually([] { return blemeshOsal_virtualTimeWaiters() == 1; }));
    // The clock tells the wait whether it ran out as it moves: once the
    // advance returns, a wait that ran out no longer counts.
    blemeshOsal_virtualTimeAdvance(119999);
    EXPECT_EQ(blemeshOsal_virtualTimeWaiters(), 1);
    EXPECT_EQ(result.load(), 1);  // still waiting
    // 119999 + 1 reaches the 120000 ms deadline exactly, which is enough to end the wait.
    blemeshOsal_virtualTimeAdvance(1);
    waiter.join();
    EXPECT_EQ(result.load(), BLEMESH_OSAL_TIMEOUT);

    std::thread signalled([&] { result = blemeshOsal_semaphoreTimedWait(&sem, 120000); });
    // No need to see the waiter first: an early post is kept, and the clock stands still, so the
    // wait cannot time out.
    blemeshOsal_semaphorePost(&sem);
    signalled.join();
    EXPECT_EQ(result.load(), 0);
    blemeshOsal_semaphoreDelete(&sem);
}

TEST(MeshOsalServices, PowerResourceCountsHolds) {
    ASSERT_EQ(blemeshOsal_lpmInit(), 0);
    EXPECT_EQ(blemeshOsal_lpmPowerResRelease(), -1);
    blemeshOsal_lpmPowerResAcquire();
    blemeshOsal_lpmPowerResAcquire();
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 2);
    EXPECT_EQ(blemeshOsal_lpmPowerResRelease(), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 1);
    // Deinit succeeds with one hold outstanding and clears the count.
    EXPECT_EQ(blemeshOsal_lpmDeinit(), 0);
    EXPECT_EQ(blemeshOsal_lpmHeldCount(), 0);
}

TEST(MeshOsalServices, Sha256MatchesTheStandardDigest) {
    uint8_t out[32];
    ASSERT_EQ(blemeshOsal_cryptoSHA256(reinterpret_cast<const uint8_t *>("abc"), 3, out), 0);
    static const uint8_t abc[4] = {0xba, 0x78, 0x16, 0xbf};
    // Checks the first four bytes and the last one, so a digest cut short would show.
    EXPECT_EQ(0, memcmp(out, abc, 4));
    EXPECT_EQ(out[31], 0xad);
    // A null pointer is valid input only with length 0; with length 4 it is refused.
    ASSERT_EQ(blemeshOsal_cryptoSHA256(nullptr, 0, out), 0);
    EXPECT_EQ(out[0], 0xe3);  // digest of nothing
    EXPECT_EQ(blemeshOsal_cryptoSHA256(nullptr, 4, out), -1);
}

TEST(MeshOsalServices, LogLinesReachThePlatformLogWithMappedLevels) {
    port::testing::LogCapture capture;
    blemeshOsal_log("mesh_mgr", BLEMESH_OSAL_LOG_ERROR, "%s(L%d): failed", "fn", 12);
    blemeshOsal_log("mesh_mgr", BLEMESH_OSAL_LOG_DEBUG, "quiet %d", 1);
    // The second argument is the mapped level: an error arrives as 4 and a debug line as 1.
    EXPECT_TRUE(capture.contains("fn(L12): failed", 4)) << capture.dump();
    EXPECT_TRUE(capture.contains("quiet 1", 1)) << capture.dump();
}

class MeshOsalMetrics : public port::testing::PortRootTest {};

TEST_F(MeshOsalMetrics, CounterBecomesOneTaviraRecord) {
    blemeshOsal_logTaviraMetricCount("du15jna9", "1vy8/9/99006373", "conn_ble_mesh", "bt", "adapter_off", 1.0, "count",
                                     nullptr);
    auto records = port::metrics::readRecords(port::metrics::taviraFile());
    ASSERT_EQ(records.size(), 1u);
    const auto &r = *records[0];
    EXPECT_STREQ(r["group"].GetString(), "du15jna9");
    EXPECT_STREQ(r["schema"].GetString(), "1vy8/9/99006373");
    const auto &points = r["datapoints"];
    ASSERT_EQ(points.Size(), 5u);  // no dimension
    // Datapoints are found by position: index 2 carries the event name and index 3 the count
    // passed in.
    EXPECT_STREQ(points[2]["value"].GetString(), "adapter_off");
    EXPECT_DOUBLE_EQ(points[3]["value"].GetDouble(), 1.0);
}

}  // namespace
