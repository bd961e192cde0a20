#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oxad/Timer.h"
#include "oxad/WakeLock.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using Code = TimerCallbackCode;

// What the callbacks of a test saw, in order.
class Journal {
public:
    std::function<void(Code)> entry(const std::string &name) {
        return [this, name](Code code) { add(name + (code == Code::Expired ? ":E" : ":C")); };
    }
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool waitSize(size_t n) const {
        return eventually([&] { return lines().size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class TimerTest : public ::testing::Test {
protected:
    test::EngineRuntime runtime_;
    test::TestOSInterface &os() { return runtime_.os(); }
    std::shared_ptr<TimerManager> timers() { return Vp::get(Vp::mtm); }
    Journal journal_;
};

// Five timers on four queues and three clocks, 60 ms apart. Each callback
// reads every clock as it comes: its own expiry is reached then, and so is
// every expiry meant to come before it, each on its own clock. (Which of two
// queue threads runs first once both are due is the scheduler's to say.)
TEST_F(TimerTest, CallbacksComeInExpirationOrderAcrossQueuesAndClocks) {
    struct Reading {
        BootTimeClock::time_point boot;
        std::chrono::steady_clock::time_point up;
        std::chrono::system_clock::time_point wall;
    };
    std::mutex mutex;
    std::map<std::string, Reading> readings;
    auto read = [&](const std::string &name) {
        return [&, name](Code code) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                readings[name] = Reading{BootTimeClock::now(), std::chrono::steady_clock::now(),
                                         std::chrono::system_clock::now()};
            }
            journal_.add(name + (code == Code::Expired ? ":E" : ":C"));
        };
    };
    auto bootLow = timers()->newSteadyTimer(TimerType::LowPrio);
    auto bootHigh = timers()->newSteadyTimer(TimerType::HighPrio);
    auto up = timers()->newUpTimer(TimerType::Watchdog);
    auto wall = timers()->newSystemTimer(TimerType::LowPrio);
    auto wallHigh = timers()->newSystemTimer(TimerType::HighPrio);
    const auto gap = 60ms;
    const Reading start{BootTimeClock::now(), std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    // In the order they are meant to come: each one's expiry, as a test of a reading.
    const std::vector<std::pair<std::string, std::function<bool(const Reading &)>>> due = {
        {"bootLow", [&](const Reading &r) { return r.boot >= start.boot + 1 * gap; }},
        {"bootHigh", [&](const Reading &r) { return r.boot >= start.boot + 2 * gap; }},
        {"wallHigh", [&](const Reading &r) { return r.wall >= start.wall + 3 * gap; }},
        {"up", [&](const Reading &r) { return r.up >= start.up + 4 * gap; }},
        {"wall", [&](const Reading &r) { return r.wall >= start.wall + 5 * gap; }},
    };
    wall->expiresAt(start.wall + 5 * gap);
    bootHigh->expiresAt(start.boot + 2 * gap);
    up->expiresAt(start.up + 4 * gap);
    bootLow->expiresAt(start.boot + 1 * gap);
    wallHigh->expiresAt(start.wall + 3 * gap);
    wall->asyncWait(read("wall"));
    bootHigh->asyncWait(read("bootHigh"));
    up->asyncWait(read("up"));
    bootLow->asyncWait(read("bootLow"));
    wallHigh->asyncWait(read("wallHigh"));
    ASSERT_TRUE(journal_.waitSize(5));
    std::vector<std::string> lines = journal_.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"bootHigh:E", "bootLow:E", "up:E", "wall:E", "wallHigh:E"}), lines);
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t k = 0; k < due.size(); ++k) {
        for (size_t j = 0; j <= k; ++j) {
            EXPECT_TRUE(due[j].second(readings[due[k].first])) << due[k].first << " came before " << due[j].first
                                                               << " was due";
        }
    }
}

TEST_F(TimerTest, SharedQueuesShareAThreadAndHighPrioTimersHaveTheirOwn) {
    std::mutex mutex;
    std::map<std::string, std::thread::id> threads;
    auto record = [&](const std::string &name) {
        return [&, name](Code) {
            std::lock_guard<std::mutex> lock(mutex);
            threads[name] = std::this_thread::get_id();
        };
    };
    auto low1 = timers()->newSteadyTimer(TimerType::LowPrio);
    auto low2 = timers()->newSteadyTimer(TimerType::LowPrio);
    auto high1 = timers()->newSteadyTimer(TimerType::HighPrio);
    auto high2 = timers()->newSteadyTimer(TimerType::HighPrio);
    for (auto &[timer, name] : std::vector<std::pair<std::shared_ptr<Timer<BootTimeClock>>, std::string>>{
             {low1, "low1"}, {low2, "low2"}, {high1, "high1"}, {high2, "high2"}}) {
        timer->expiresAt(BootTimeClock::now() + 10ms);
        timer->asyncWait(record(name));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size() == 4;
    }));
    EXPECT_EQ(threads["low1"], threads["low2"]);
    EXPECT_NE(threads["high1"], threads["high2"]);
    EXPECT_NE(threads["low1"], threads["high1"]);
    std::ostringstream dump;
    Vp::get(Vp::mwlkm)->dump(dump);
    EXPECT_NE(std::string::npos, dump.str().find("  LowPrioSteadyTimerQueue: ")) << dump.str();
    EXPECT_NE(std::string::npos, dump.str().find("  HighPrioSteadyTimerQueue: ")) << dump.str();
    EXPECT_FALSE(os().logged("WakeLock:lock:locking HighPrioSteadyTimerQueue"));
    EXPECT_TRUE(os().logged("WakeLock:lock:locking LowPrioSteadyTimerQueue"));
}

TEST_F(TimerTest, RearmingAWaitingTimerCancelsTheOldWaitFirst) {
    auto timer = timers()->newSteadyTimer(TimerType::LowPrio);
    timer->expiresAt(BootTimeClock::now() + 10s);
    timer->asyncWait(journal_.entry("old"));
    EXPECT_TRUE(timer->isActive());
    timer->expiresAt(BootTimeClock::now() + 20ms);
    timer->asyncWait(journal_.entry("new"));
    ASSERT_TRUE(journal_.waitSize(2));
    EXPECT_EQ((std::vector<std::string>{"old:C", "new:E"}), journal_.lines());
    EXPECT_FALSE(timer->isActive());
}

// The queue's thread is held in another callback while the timer is
// re-armed for a time already past: when it comes back both the old wait's
// cancellation and the new wait's expiry are due, and the cancellation,
// asked first, still comes first.
TEST_F(TimerTest, ARearmedWaitAlreadyDueStillComesAfterTheOldWaitsCancellation) {
    auto timer = timers()->newSteadyTimer(TimerType::LowPrio);
    auto blocker = timers()->newSteadyTimer(TimerType::LowPrio);  // the same queue and thread
    timer->expiresAt(BootTimeClock::now() + 1h);
    timer->asyncWait(journal_.entry("old"));
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    blocker->expiresAt(BootTimeClock::now() + 1ms);
    blocker->asyncWait([&, released](Code) {
        journal_.add("blocker");
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    timer->expiresAt(BootTimeClock::now() - 1ms);
    timer->asyncWait(journal_.entry("new"));
    release.set_value();
    ASSERT_TRUE(journal_.waitSize(3));
    EXPECT_EQ((std::vector<std::string>{"blocker", "old:C", "new:E"}), journal_.lines());
    blocker->invalidate();
    timer->invalidate();
}

TEST_F(TimerTest, CancelDeliversCancelledForTheEarliestWaitOnly) {
    // On the boot clock, which only the test moves: no wait falls due by itself.
    auto queue = std::make_shared<TimerQueue<BootTimeClock>>("LowPrioSteadyTimerQueue");
    auto timer = std::make_shared<Timer<BootTimeClock>>(queue);
    auto last = std::make_shared<Timer<BootTimeClock>>(queue);
    queue->run();
    const auto now = BootTimeClock::now();
    queue->start(timer, journal_.entry("late"), now + 1h);
    queue->start(timer, journal_.entry("early"), now + 10h);
    queue->start(timer, journal_.entry("duplicate"), now + 1h);  // equivalent: kept once
    queue->cancel(timer);  // the earliest: "late" at an hour
    ASSERT_TRUE(journal_.waitSize(1));
    EXPECT_EQ("late:C", journal_.lines()[0]);
    EXPECT_TRUE(timer->isActive());
    timer->cancel();
    ASSERT_TRUE(journal_.waitSize(2));
    EXPECT_EQ("early:C", journal_.lines()[1]);
    // Every wait left would come before one due after them all.
    queue->start(last, journal_.entry("last"), now + 11h);
    // Asleep on its alarm (the wake lock let go once it is set) before the clock moves.
    ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    os().bootClock().advance(12h);
    ASSERT_TRUE(journal_.waitSize(3));
    EXPECT_EQ((std::vector<std::string>{"late:C", "early:C", "last:E"}), journal_.lines());
    queue->stop();
}

TEST_F(TimerTest, MisuseIsLoggedAndIgnored) {
    auto timer = timers()->newSteadyTimer(TimerType::LowPrio);
    timer->asyncWait(journal_.entry("unset"));
    EXPECT_TRUE(os().logged("Timer:asyncWait:expiration not set", 1));

    // An hour away on the boot clock: nothing falls due while the test runs.
    timer->expiresAt(BootTimeClock::now() + 1h);
    timer->asyncWait(nullptr);
    EXPECT_TRUE(os().logged("TimerQueue:start:nullTimerCallback,tag=LowPrioSteadyTimerQueue", 1));
    auto metric = os().metricsNamed("startNullCallback");
    ASSERT_EQ(1u, metric.size());
    EXPECT_EQ("TimerQueue", metric[0].source);
    EXPECT_EQ("LowPrioSteadyTimerQueue", metric[0].dimensions["tag"]);
    EXPECT_EQ(1, metric[0].value);

    timer->asyncWait(journal_.entry("pending"));
    timer->invalidate();
    timer->invalidate();
    timer->asyncWait(journal_.entry("after"));
    timer->cancel();
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(os().logged("Timer:invalidate:called on invalidated timer", 2));
    EXPECT_TRUE(os().logged("Timer:asyncWait:called on invalidated timer", 2));
    EXPECT_TRUE(os().logged("Timer:cancel:called on invalidated timer", 2));
    // A wait on the same queue due after the dropped one comes alone.
    auto last = timers()->newSteadyTimer(TimerType::LowPrio);
    last->expiresAt(BootTimeClock::now() + 2h);
    last->asyncWait(journal_.entry("last"));
    ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    os().bootClock().advance(3h);
    ASSERT_TRUE(journal_.waitSize(1));
    EXPECT_EQ((std::vector<std::string>{"last:E"}), journal_.lines());
}

TEST_F(TimerTest, ASecondWaitWithoutANewTimeFiresAtOnce) {
    auto timer = timers()->newUpTimer(TimerType::LowPrio);
    timer->expiresAt(std::chrono::steady_clock::now() + 10ms);
    timer->asyncWait(journal_.entry("first"));
    ASSERT_TRUE(journal_.waitSize(1));
    timer->asyncWait(journal_.entry("again"));
    ASSERT_TRUE(journal_.waitSize(2));
    EXPECT_EQ("again:E", journal_.lines()[1]);
}

TEST_F(TimerTest, InvalidateWaitsForARunningCallback) {
    auto timer = timers()->newSteadyTimer(TimerType::LowPrio);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    timer->expiresAt(BootTimeClock::now() + 5ms);
    timer->asyncWait([&, released](Code) {
        entered.set_value();
        released.wait();
        finished = true;
    });
    entered.get_future().wait();
    // The callback goes on until invalidate is waiting for it.
    std::atomic<bool> finishedWhenReturned{false};
    std::thread invalidator([&] {
        timer->invalidate();
        finishedWhenReturned = finished.load();
    });
    EXPECT_TRUE(os().waitForLog("TimerQueue:invalidate:waiting for callback to finish"));
    release.set_value();
    invalidator.join();
    EXPECT_TRUE(finishedWhenReturned.load());
    EXPECT_TRUE(os().logged("TimerQueue:invalidate:waiting for callback to finish", 3));
}

TEST_F(TimerTest, ACallbackRearmsItsTimerForPeriodicWork) {
    auto timer = timers()->newSteadyTimer(TimerType::LowPrio);
    std::atomic<int> runs{0};
    std::atomic<bool> activeInside{true};
    std::function<void(Code)> tick = [&](Code code) {
        if (code == Code::Cancelled) return;
        if (runs == 0) activeInside = timer->isActive();
        if (++runs < 3) {
            timer->expiresAt(BootTimeClock::now() + 5ms);
            timer->asyncWait(tick);
        }
    };
    timer->expiresAt(BootTimeClock::now() + 5ms);
    timer->asyncWait(tick);
    EXPECT_TRUE(eventually([&] { return runs.load() == 3; }));
    EXPECT_FALSE(activeInside.load());
    timer->invalidate();
}

TEST_F(TimerTest, BootTimersComeDueWhenTheBootClockMovesAndUpTimersDoNot) {
    auto boot = timers()->newSteadyTimer(TimerType::LowPrio);
    auto up = timers()->newUpTimer(TimerType::LowPrio);
    boot->expiresAt(BootTimeClock::now() + 1h);
    boot->asyncWait(journal_.entry("boot"));
    up->expiresAt(std::chrono::steady_clock::now() + 1h);
    up->asyncWait(journal_.entry("up"));
    // Both queues asleep on boot-clock alarms (the up queue's alarm counts
    // on the boot clock too, as the device's alarms do).
    const auto sleeps = [&] { return os().countLogged("WakeLock:sleepFor:sleeping LowPrioSteadyTimerQueue for"); };
    ASSERT_TRUE(eventually([&] { return sleeps() == 2; }));
    os().bootClock().advance(1h + 1s);
    ASSERT_TRUE(journal_.waitSize(1));
    // The moved alarm woke the up queue too: it found its wait not due on the
    // steady clock and went back to sleep, delivering nothing.
    ASSERT_TRUE(eventually([&] { return sleeps() == 3; })) << os().dumpLogs();
    EXPECT_EQ((std::vector<std::string>{"boot:E"}), journal_.lines());
    EXPECT_TRUE(up->isActive());
}

TEST_F(TimerTest, StoppingDropsPendingWaitsAndRunningAgainMakesFreshQueues) {
    auto before = timers()->newSteadyTimer(TimerType::LowPrio);
    before->expiresAt(BootTimeClock::now() + 1h);
    before->asyncWait(journal_.entry("before"));
    timers()->stop();  // its thread is gone once this returns
    os().bootClock().advance(2h);
    EXPECT_TRUE(journal_.lines().empty());
    EXPECT_FALSE(before->isActive());

    timers()->run();
    auto after = timers()->newSteadyTimer(TimerType::LowPrio);
    after->expiresAt(BootTimeClock::now() + 10ms);
    after->asyncWait(journal_.entry("after"));
    before->asyncWait(journal_.entry("stale"));  // its queue stays stopped, without a thread
    ASSERT_TRUE(journal_.waitSize(1));
    EXPECT_EQ((std::vector<std::string>{"after:E"}), journal_.lines());
    // A wait on a stopped queue keeps timer and queue alive until its owner
    // invalidates the timer, as owners do before they go.
    before->invalidate();
}

TEST_F(TimerTest, TimersMadeBeforeRunStartWithIt) {
    // A queue delivers on its thread, which it starts (and logs) when run.
    const auto started = [&] { return os().countLogged("TimerQueue:run:tag="); };
    const size_t before = started();
    TimerManager manager;
    auto high = manager.newSteadyTimer(TimerType::HighPrio);
    auto low = manager.newSteadyTimer(TimerType::LowPrio);
    high->expiresAt(BootTimeClock::now() + 5ms);
    high->asyncWait(journal_.entry("high"));
    low->expiresAt(BootTimeClock::now() + 5ms);
    low->asyncWait(journal_.entry("low"));
    EXPECT_EQ(before, started()) << "no queue runs before the manager";
    EXPECT_TRUE(journal_.lines().empty());
    manager.run();
    EXPECT_EQ(before + 2, started());
    ASSERT_TRUE(journal_.waitSize(2));
    manager.stop();
}

// Whether the queue let go of the wake lock while it waited shows in the
// platform lock's acquisitions seen by the callback: the one taken when the
// wait was placed, or one more taken by the alarm that ended a suspend-safe
// sleep. A wait below 100 ms stays below it however late the queue starts
// sleeping; the long wait is on the boot clock, which only the test moves.
TEST_F(TimerTest, ShortWaitsKeepTheSpeakerAwakeAndLongOnesLetItSleep) {
    std::atomic<int> heldInCallback{-1};
    std::atomic<int> acquiredInCallback{-1};
    auto callback = [&](const std::string &name) {
        return [&, name](Code code) {
            heldInCallback = os().osWakeLockHeld("general");
            acquiredInCallback = os().osWakeLockAcquisitions("general");
            journal_.add(name + (code == Code::Expired ? ":E" : ":C"));
        };
    };
    auto up = timers()->newUpTimer(TimerType::HighPrio);
    auto boot = timers()->newSteadyTimer(TimerType::HighPrio);
    ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));

    int before = os().osWakeLockAcquisitions("general");
    up->expiresAt(std::chrono::steady_clock::now() + 80ms);
    up->asyncWait(callback("short"));
    ASSERT_TRUE(journal_.waitSize(1));
    EXPECT_EQ(1, heldInCallback.load());
    EXPECT_EQ(before + 1, acquiredInCallback.load()) << "a plain sleep below 100 ms keeps the wake lock";

    ASSERT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }));
    before = os().osWakeLockAcquisitions("general");
    boot->expiresAt(BootTimeClock::now() + 1h);
    boot->asyncWait(callback("long"));
    EXPECT_TRUE(eventually([&] { return os().osWakeLockHeld("general") == 0; }))
        << "a suspend-safe sleep releases the wake lock";
    EXPECT_EQ(1u, journal_.lines().size());
    os().bootClock().advance(1h + 1s);
    ASSERT_TRUE(journal_.waitSize(2));
    EXPECT_EQ("long:E", journal_.lines()[1]);
    EXPECT_EQ(1, heldInCallback.load());
    EXPECT_EQ(before + 2, acquiredInCallback.load()) << "the alarm takes the wake lock back before the callback";
    up->invalidate();
    boot->invalidate();
}

TEST_F(TimerTest, AQueueReleasedOnItsOwnThreadEndsCleanly) {
    std::promise<void> done;
    {
        auto timer = timers()->newSteadyTimer(TimerType::HighPrio);
        timer->expiresAt(BootTimeClock::now() + 5ms);
        timer->asyncWait([&](Code) { done.set_value(); });
    }
    // The pending wait was the timer's (and so its queue's) last owner.
    EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(3s));
    EXPECT_TRUE(SuspendSafeThread::waitForThreadsToEnd(port::testing::scaled(3s)))
        << "the queue's thread ends on its own";
}

}  // namespace
}  // namespace Oxad
