#include "pwr_timer.h"
#include "pwr_timer_clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <vector>
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

using namespace std::chrono_literals;

namespace {

using port::testing::eventually;

struct Recorder {
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

struct Tag {
    Recorder *rec;
    int value;
};

void record(void *ctx) {
    auto *t = static_cast<Tag *>(ctx);
    std::lock_guard<std::mutex> lock(t->rec->m);
    t->rec->order.push_back(t->value);
    t->rec->threads.push_back(std::this_thread::get_id());
}

void bump(void *ctx) { static_cast<std::atomic<int> *>(ctx)->fetch_add(1); }

size_t recorded(Recorder &rec) {
    std::lock_guard<std::mutex> lock(rec.m);
    return rec.order.size();
}

}  // namespace

TEST(PwrTimer, RunsOnceEachInDeadlineOrderOnOneServiceThread) {
    // The clock stands still while the timers start, so their deadlines are
    // exactly their delays apart, however slowly this thread starts them.
    pwr_timer::ManualClock clock;
    Recorder rec;
    Tag tags[3] = {{&rec, 300}, {&rec, 100}, {&rec, 200}};
    pwr_timer_struct slots[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pwr_timer_new(&slots[i], 3, 0, record, &tags[i]), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pwr_timer_start(&slots[i], uint64_t(tags[i].value)), 0);
    for (size_t due = 1; due <= 3; ++due) {
        clock.advance(100ms);
        ASSERT_TRUE(eventually([&] { return recorded(rec) == due; })) << due;
    }
    // One-shot: nothing more comes. A timer started now falls due after any
    // second run would have.
    clock.advance(1h);
    Tag last{&rec, 0};
    pwr_timer_struct lastSlot{};
    ASSERT_EQ(pwr_timer_new(&lastSlot, 3, 0, record, &last), 0);
    ASSERT_EQ(pwr_timer_start(&lastSlot, 1), 0);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return recorded(rec) >= 4; }));
    EXPECT_EQ(pwr_timer_delete(&lastSlot), 0);
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_EQ(rec.order, (std::vector<int>{100, 200, 300, 0}));
    EXPECT_EQ(rec.threads[0], rec.threads[1]);
    EXPECT_EQ(rec.threads[1], rec.threads[2]);
    EXPECT_NE(rec.threads[0], std::this_thread::get_id());
    for (auto &s : slots) EXPECT_EQ(pwr_timer_delete(&s), 0);
}

namespace {
// Holds the service thread in a callback until the test lets go.
struct Gate {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
};
void waitAtGate(void *ctx) {
    auto *g = static_cast<Gate *>(ctx);
    g->inside = true;
    g->released.wait();
    g->finished = true;
}
}  // namespace

// Timers that all fell due while the service thread was busy run in the
// order of their deadlines, not in the order they were made.
TEST(PwrTimer, OverdueTimersRunInDeadlineOrder) {
    pwr_timer::ManualClock clock;
    Gate gate;
    pwr_timer_struct blocker{};
    ASSERT_EQ(pwr_timer_new(&blocker, 3, 0, waitAtGate, &gate), 0);
    ASSERT_EQ(pwr_timer_start(&blocker, 0), 0);
    ASSERT_TRUE(eventually([&] { return gate.inside.load(); }));
    Recorder rec;
    Tag tags[3] = {{&rec, 0}, {&rec, 1}, {&rec, 2}};
    pwr_timer_struct slots[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pwr_timer_new(&slots[i], 3, 0, record, &tags[i]), 0);
    // The last made falls due first: on the standing clock the deadlines are
    // exactly their delays apart.
    for (int i = 2; i >= 0; --i) ASSERT_EQ(pwr_timer_start(&slots[i], uint64_t(3 - i)), 0);
    clock.advance(3ms);  // all three are due now
    gate.release.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(rec.m);
        return rec.order.size() == 3;
    }));
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.order, (std::vector<int>{2, 1, 0}));
    }
    for (auto &s : slots) EXPECT_EQ(pwr_timer_delete(&s), 0);
    EXPECT_EQ(pwr_timer_delete(&blocker), 0);
}

TEST(PwrTimer, StopBeforeExpiryAndRestart) {
    pwr_timer::ManualClock clock;
    std::atomic<int> runs{0};
    std::atomic<int> later{0};
    pwr_timer_struct slot{};
    pwr_timer_struct laterSlot{};
    ASSERT_EQ(pwr_timer_new(&slot, 3, 0, bump, &runs), 0);
    ASSERT_EQ(pwr_timer_new(&laterSlot, 3, 0, bump, &later), 0);
    // A timer due after the stopped one's deadline runs: the stopped one,
    // due first, would have run before it.
    auto runLater = [&](std::chrono::milliseconds delay) {
        const int before = later.load();
        EXPECT_EQ(pwr_timer_start(&laterSlot, uint64_t(delay.count())), 0);
        clock.advance(delay);
        return eventually([&] { return later.load() == before + 1; });
    };
    const uint64_t origin = clock.nowNs();
    EXPECT_EQ(pwr_timer_next_deadline_ns(), UINT64_MAX);
    ASSERT_EQ(pwr_timer_start(&slot, 40), 0);
    EXPECT_EQ(pwr_timer_next_deadline_ns(), origin + 40000000);
    ASSERT_EQ(pwr_timer_stop_sync(&slot, 0), 0);
    EXPECT_EQ(pwr_timer_next_deadline_ns(), UINT64_MAX);
    ASSERT_TRUE(runLater(90ms));
    EXPECT_EQ(runs.load(), 0);
    // Re-arming an armed timer moves its deadline instead of adding a run.
    ASSERT_EQ(pwr_timer_start(&slot, 500), 0);
    ASSERT_EQ(pwr_timer_start(&slot, 10), 0);
    EXPECT_EQ(pwr_timer_next_deadline_ns(), origin + 100000000);
    clock.advanceTo(origin + 100000000);
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    // Ran: a one-shot timer is armed no more.
    EXPECT_EQ(pwr_timer_next_deadline_ns(), UINT64_MAX);
    ASSERT_TRUE(runLater(600ms));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
    EXPECT_EQ(pwr_timer_delete(&laterSlot), 0);
}

TEST(PwrTimer, StopSyncWaitsForRunningCallback) {
    Gate gate;
    pwr_timer_struct slot{};
    ASSERT_EQ(pwr_timer_new(&slot, 3, 0, waitAtGate, &gate), 0);
    ASSERT_EQ(pwr_timer_start(&slot, 0), 0);
    ASSERT_TRUE(eventually([&] { return gate.inside.load(); }));
    std::atomic<bool> returned{false};
    std::thread stopping([&] {
        EXPECT_EQ(pwr_timer_stop_sync(&slot, 0), 0);
        returned = true;
    });
    // Once every other thread of the process sleeps, the stopping one has
    // gone as far as it can while the callback is held.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_FALSE(returned) << "stop_sync returned while the callback ran";
    gate.release.set_value();
    stopping.join();
    EXPECT_TRUE(gate.finished.load());
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
}

TEST(PwrTimer, NoRunAfterStopSyncUnderRaces) {
    std::atomic<int> runs{0};
    std::atomic<int> later{0};
    pwr_timer_struct slot{};
    pwr_timer_struct laterSlot{};
    ASSERT_EQ(pwr_timer_new(&slot, 3, 0, bump, &runs), 0);
    ASSERT_EQ(pwr_timer_new(&laterSlot, 3, 0, bump, &later), 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(pwr_timer_start(&slot, uint64_t(i % 2)), 0);
        // Varies where the stop meets the service thread: before the
        // deadline, while the callback runs, or after it.
        if (i % 3) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
        ASSERT_EQ(pwr_timer_stop_sync(&slot, 0), 0);
        int seen = runs.load();
        // A timer started now falls due after the stopped one would have,
        // on the same thread: once it ran, a run the stop let through is in.
        ASSERT_EQ(pwr_timer_start(&laterSlot, 2), 0);
        ASSERT_TRUE(eventually([&] { return later.load() == i + 1; })) << "iteration " << i;
        ASSERT_EQ(runs.load(), seen) << "callback ran after stop_sync, iteration " << i;
    }
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
    EXPECT_EQ(pwr_timer_delete(&laterSlot), 0);
}

TEST(PwrTimer, PeriodicRunsUntilStopped) {
    pwr_timer::ManualClock clock;
    std::atomic<int> runs{0};
    std::atomic<int> later{0};
    pwr_timer_struct slot{};
    pwr_timer_struct laterSlot{};
    ASSERT_EQ(pwr_timer_new(&slot, 4, PWR_TIMER_PERIODIC, bump, &runs), 0);
    ASSERT_EQ(pwr_timer_new(&laterSlot, 3, 0, bump, &later), 0);
    EXPECT_EQ(pwr_timer_start(&slot, 0), -10);
    ASSERT_EQ(pwr_timer_start(&slot, 10), 0);
    for (int run = 1; run <= 3; ++run) {
        clock.advance(10ms);
        ASSERT_TRUE(eventually([&] { return runs.load() == run; })) << run;
    }
    ASSERT_EQ(pwr_timer_stop_sync(&slot, 0), 0);
    // Five more periods pass; a timer due after them runs, and the stopped
    // one ran in none of them.
    ASSERT_EQ(pwr_timer_start(&laterSlot, 50), 0);
    clock.advance(50ms);
    ASSERT_TRUE(eventually([&] { return later.load() == 1; }));
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
    EXPECT_EQ(pwr_timer_delete(&laterSlot), 0);
}

namespace {
struct SelfManaged {
    pwr_timer_struct slot{};
    std::atomic<int> runs{0};
    std::atomic<int> lastStatus{1};
    bool deleteInCallback = false;
};
void selfCallback(void *ctx) {
    auto *s = static_cast<SelfManaged *>(ctx);
    int n = ++s->runs;
    if (s->deleteInCallback)
        s->lastStatus = pwr_timer_delete(&s->slot);
    else if (n < 3)
        s->lastStatus = pwr_timer_start(&s->slot, 1);  // re-arm from its own callback
    else
        s->lastStatus = pwr_timer_stop_sync(&s->slot, 0);  // must not wait for itself
}
}  // namespace

TEST(PwrTimer, CallbackMayRestartStopOrDeleteItsOwnTimer) {
    SelfManaged a;
    ASSERT_EQ(pwr_timer_new(&a.slot, 3, 0, selfCallback, &a), 0);
    ASSERT_EQ(pwr_timer_start(&a.slot, 1), 0);
    ASSERT_TRUE(eventually([&] { return a.runs.load() == 3 && a.lastStatus.load() == 0; }));
    EXPECT_EQ(pwr_timer_delete(&a.slot), 0);

    pwr_timer::ManualClock clock;
    SelfManaged b;
    b.deleteInCallback = true;
    ASSERT_EQ(pwr_timer_new(&b.slot, 3, PWR_TIMER_PERIODIC, selfCallback, &b), 0);
    ASSERT_EQ(pwr_timer_start(&b.slot, 5), 0);
    clock.advance(5ms);
    ASSERT_TRUE(eventually([&] { return b.lastStatus.load() == 0; }));
    // A timer due after the deleted one's next period runs; the deleted one
    // would have run before it.
    std::atomic<int> later{0};
    pwr_timer_struct laterSlot{};
    ASSERT_EQ(pwr_timer_new(&laterSlot, 3, 0, bump, &later), 0);
    ASSERT_EQ(pwr_timer_start(&laterSlot, 10), 0);
    clock.advance(10ms);
    ASSERT_TRUE(eventually([&] { return later.load() == 1; }));
    EXPECT_EQ(b.runs.load(), 1);
    EXPECT_EQ(pwr_timer_start(&b.slot, 5), -8);
    EXPECT_EQ(pwr_timer_delete(&laterSlot), 0);
}

TEST(PwrTimer, RefusesBadArguments) {
    std::atomic<int> runs{0};
    pwr_timer_struct slot{};
    EXPECT_EQ(pwr_timer_new(nullptr, 3, 0, bump, &runs), -9);
    EXPECT_EQ(pwr_timer_new(&slot, 3, 0, nullptr, &runs), -9);
    EXPECT_EQ(pwr_timer_new(&slot, 5, 0, bump, &runs), -10);
    EXPECT_EQ(pwr_timer_new(&slot, -1, 0, bump, &runs), -10);
    EXPECT_EQ(pwr_timer_new(&slot, 3, 2, bump, &runs), -11);
    pwr_timer_struct never{};
    EXPECT_EQ(pwr_timer_start(&never, 1), -8);
    EXPECT_EQ(pwr_timer_stop_sync(&never, 0), -8);
    EXPECT_EQ(pwr_timer_delete(&never), -8);
    EXPECT_EQ(pwr_timer_start(nullptr, 1), -9);
    ASSERT_EQ(pwr_timer_new(&slot, 2, 0, bump, &runs), 0);
    EXPECT_EQ(pwr_timer_stop_sync(&slot, 1), -11);
    pwr_timer_struct copy = slot;
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
    EXPECT_EQ(pwr_timer_delete(&slot), -8);
    EXPECT_EQ(pwr_timer_start(&copy, 1), -8);  // a stale copy names no timer
}

TEST(PwrTimer, WorksInForkedChild) {
    std::atomic<int> runs{0};
    pwr_timer_struct slot{};
    ASSERT_EQ(pwr_timer_new(&slot, 3, 0, bump, &runs), 0);
    ASSERT_EQ(pwr_timer_start(&slot, 0), 0);
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));  // the parent's service thread is up and idle
    port::testing::Child child([] {
        std::atomic<int> childRuns{0};
        pwr_timer_struct s{};
        if (pwr_timer_new(&s, 3, 0, bump, &childRuns) != 0) _exit(2);
        if (pwr_timer_start(&s, 5) != 0) _exit(3);
        eventually([&] { return childRuns.load() != 0; });
        _exit(childRuns.load() == 1 ? 0 : 4);
        return 0;
    });
    EXPECT_EQ(child.wait(), 0) << child.status();
    EXPECT_EQ(pwr_timer_delete(&slot), 0);
}
