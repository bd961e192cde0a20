#include "vantorutil/PowerResource.h"
#include "vantorutil/QueueExecutor.h"
#include "vantorutil/ScheduledConditionVariable.h"
#include "vantorutil/ScheduledExecutor.h"

#include "TestSupport.h"
#include "port/testing/quiet.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvane::util;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using port::testing::eventually;

// Records things from several threads.
template <typename T>
class Recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(value);
    }
    std::vector<T> values() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }
    size_t size() { return values().size(); }

private:
    std::mutex m_mutex;
    std::vector<T> m_values;
};

// A number unique to each thread ever started by the process (thread ids
// are reused; these are not).
int threadSerial() {
    static std::atomic<int> next{1};
    thread_local int serial = next++;
    return serial;
}

// The end of the thread that asks for it: a promise kept by a thread-local
// object's destructor, which runs when the thread ends.
std::shared_future<void> endOfThisThread() {
    struct End {
        std::promise<void> promise;
        std::shared_future<void> future = promise.get_future().share();
        ~End() { promise.set_value(); }
    };
    thread_local End end;
    return end.future;
}

bool countedInMetrics(const std::string& source, const std::string& counter) {
    return vutiltest::counted(source, counter);
}

class ExecutorTest : public vutiltest::RootedTest {
protected:
};

}  // namespace

// ---- ScheduledExecutor ----

TEST_F(ExecutorTest, InvalidDelayIsRefusedAndCounted) {
    auto executor = ScheduledExecutor::create();
    EXPECT_FALSE(executor->createTask(0ms, [] {}));
    EXPECT_FALSE(executor->createTask(-5ms, [] {}));
    EXPECT_TRUE(log.contains("ScheduledExecutor::createTask - Invalid delay: 0", 4));
    EXPECT_TRUE(log.contains("Invalid delay: -5", 4));
    EXPECT_TRUE(countedInMetrics("ScheduledExecutor", "InvalidDelay"));
}

TEST_F(ExecutorTest, TaskRunsOnceAfterItsDelay) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    Recorder<std::string> ran;
    Recorder<Clock::duration> after;
    const auto start = clock->now();
    auto task = executor->createTask(30ms, [&] {
        after.add(clock->now() - start);
        ran.add("task");
    });
    // Made after the task and due a millisecond before it: were the task due
    // too, it would run first, in the same pass.
    auto before = executor->createTask(29ms, [&] { ran.add("before"); });
    clock->advance(29ms);
    ASSERT_TRUE(eventually([&] { return ran.size() >= 1; }));
    EXPECT_EQ(ran.values(), (std::vector<std::string>{"before"}));
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return ran.size() >= 2; }));
    EXPECT_EQ(after.values(), (std::vector<Clock::duration>{30ms}));
    // Once only: a second run would come before a later task's.
    auto later = executor->createTask(1h, [&] { ran.add("later"); });
    clock->advance(1h);
    ASSERT_TRUE(eventually([&] { return ran.size() >= 3; }));
    EXPECT_EQ(ran.values(), (std::vector<std::string>{"before", "task", "later"}));
}

TEST_F(ExecutorTest, TasksDueInOnePassRunInCreationOrder) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    Recorder<std::string> order;
    // The worker is held while both later tasks fall due; B falls due first.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto blocker = executor->createTask(1ms, [&, released] {
        order.add("blocker");
        released.wait();
    });
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return order.size() == 1; }));
    auto a = executor->createTask(40ms, [&] { order.add("A"); });
    auto b = executor->createTask(10ms, [&] { order.add("B"); });
    clock->advance(40ms);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return order.size() == 3; }));
    EXPECT_EQ(order.values(), (std::vector<std::string>{"blocker", "A", "B"}));
}

TEST_F(ExecutorTest, RestartFromOwnCallableAndCancel) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    Recorder<Clock::time_point> runs;
    std::shared_ptr<ScheduledExecutor::Task> periodic;
    std::mutex taskMutex;
    {
        // Held until `periodic` is set.
        std::lock_guard<std::mutex> lock(taskMutex);
        // Restarted before the run is told: the test moves the clock on as
        // soon as it sees a run, and a restart after that would count from
        // the moved clock.
        periodic = executor->createTask(10ms, [&] {
            const auto ranAt = clock->now();
            {
                std::lock_guard<std::mutex> lock(taskMutex);
                if (runs.size() < 2) periodic->restart();
            }
            runs.add(ranAt);
        });
    }
    for (size_t run = 1; run <= 3; ++run) {
        clock->advance(10ms);
        ASSERT_TRUE(eventually([&] { return runs.size() == run; })) << run;
    }
    auto times = runs.values();
    EXPECT_EQ(times[1] - times[0], 10ms);
    EXPECT_EQ(times[2] - times[1], 10ms);
    // No fourth run: it would come before a later task's.
    std::atomic<bool> laterRan{false};
    auto later = executor->createTask(1h, [&] { laterRan = true; });
    clock->advance(1h);
    ASSERT_TRUE(eventually([&] { return laterRan.load(); }));
    EXPECT_EQ(runs.size(), 3u);

    std::atomic<int> cancelledRuns{0};
    auto cancelled = executor->createTask(300ms, [&] { ++cancelledRuns; });
    cancelled->cancel();
    std::atomic<bool> keeperRan{false};
    auto keeper = executor->createTask(400ms, [&] { keeperRan = true; });
    clock->advance(400ms);
    ASSERT_TRUE(eventually([&] { return keeperRan.load(); }));
    EXPECT_EQ(cancelledRuns.load(), 0);
    cancelled->restart();
    clock->advance(300ms);
    ASSERT_TRUE(eventually([&] { return cancelledRuns.load() == 1; }));
    std::lock_guard<std::mutex> lock(taskMutex);
    periodic.reset();
}

TEST_F(ExecutorTest, ChangeTimeLaterAndEarlier) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    std::atomic<int> runs{0};
    const auto start = clock->now();
    std::atomic<int64_t> ranAfterMs{0};
    auto task = executor->createTask(10ms, [&] {
        ranAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
        ++runs;
    });
    executor->changeTime(task, start + 80ms);
    std::atomic<bool> keeperRan{false};
    auto keeper = executor->createTask(40ms, [&] { keeperRan = true; });
    clock->advance(40ms);
    ASSERT_TRUE(eventually([&] { return keeperRan.load(); }));
    EXPECT_EQ(runs.load(), 0);
    clock->advance(40ms);
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    EXPECT_EQ(ranAfterMs.load(), 80);

    // An earlier time wakes the worker, which slept towards the hour.
    auto far = executor->createTask(std::chrono::hours(1), [&] { ++runs; });
    executor->changeTime(far, clock->now() + 5ms);
    clock->advance(5ms);
    ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
}

TEST_F(ExecutorTest, TaskMovedToTheIdleTimeIsParkedOnTheExecutorsClock) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    EXPECT_EQ(executor->getCurrentTime(), clock->now());
    EXPECT_EQ(executor->getIdleTimePoint(), clock->now() + std::chrono::hours(100000));
    std::atomic<int> runs{0};
    std::atomic<bool> keeperRan{false};
    auto task = executor->createTask(20ms, [&] { ++runs; });
    executor->changeTime(task, executor->getIdleTimePoint());
    auto keeper = executor->createTask(50ms, [&] { keeperRan = true; });
    clock->advance(60ms);
    EXPECT_EQ(executor->getCurrentTime(), clock->now());
    ASSERT_TRUE(eventually([&] { return keeperRan.load(); }));
    EXPECT_EQ(runs.load(), 0);
    // Armed again from the executor's present time.
    executor->changeTime(task, executor->getCurrentTime() + 10ms);
    clock->advance(10ms);
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
}

TEST_F(ExecutorTest, DroppedTaskNeverRuns) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    std::atomic<int> runs{0};
    std::atomic<bool> keeperRan{false};
    auto task = executor->createTask(20ms, [&] { ++runs; });
    auto keeper = executor->createTask(30ms, [&] { keeperRan = true; });
    task.reset();
    clock->advance(60ms);
    ASSERT_TRUE(eventually([&] { return keeperRan.load(); }));
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ExecutorTest, TerminateDropsPendingAndRefusesNewTasks) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    std::atomic<int> runs{0};
    auto pending = executor->createTask(20ms, [&] { ++runs; });
    executor->terminate();
    executor->terminate();
    clock->advance(40ms);  // the worker is gone: nothing runs the task now
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(executor->createTask(5ms, [] {}));
    EXPECT_TRUE(log.contains("This executor is shutting down", 4));
    EXPECT_TRUE(countedInMetrics("ScheduledExecutor", "ShuttingDown"));
}

TEST_F(ExecutorTest, TasksMayUseTheirExecutorAndOutliveItsLastOwner) {
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;
    std::weak_ptr<ScheduledExecutor> weakExecutor;
    {
        auto executor = ScheduledExecutor::create();
        weakExecutor = executor;
        auto task = executor->createTask(1ms, [&, weakExecutor] {
            // Creating a task from inside a task must not deadlock.
            if (auto e = weakExecutor.lock()) {
                EXPECT_TRUE(e->createTask(1ms, [] {}));
            }
            ++runs;
            released.wait();
            finished.set_value();
        });
        ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
        // Both pointers go while the task runs: the worker holds the last
        // reference to the task, and through it to the executor.
    }
    release.set_value();
    ASSERT_EQ(finished.get_future().wait_for(port::testing::scaled(30s)), std::future_status::ready);
    // The worker lets the task, and with it the executor, go.
    EXPECT_TRUE(eventually([&] { return weakExecutor.expired(); }));
}

TEST_F(ExecutorTest, TerminateFromOwnTaskDoesNotDeadlock) {
    auto executor = ScheduledExecutor::create();
    std::promise<void> done;
    auto task = executor->createTask(1ms, [&] {
        executor->terminate();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(port::testing::scaled(30s)), std::future_status::ready);
    EXPECT_FALSE(executor->createTask(1ms, [] {}));
}

TEST_F(ExecutorTest, WorkerReleasesItsGuardWhileIdle) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    auto executor = ScheduledExecutor::create();
    std::promise<int> inTask;
    auto task = executor->createTask(5ms, [&] { inTask.set_value(pwr_port_process_refcount()); });
    auto future = inTask.get_future();
    ASSERT_EQ(future.wait_for(port::testing::scaled(30s)), std::future_status::ready);
    EXPECT_EQ(future.get(), 1);
    EXPECT_TRUE(eventually([] { return pwr_port_process_refcount() == 0; }));
    executor->terminate();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(ExecutorTest, BootTimeClockAndPowerTimerSwitch) {
    auto executor = ScheduledExecutor::create();
    EXPECT_FALSE(ScheduledExecutor::usePowerTimer());
    EXPECT_FALSE(ScheduledConditionVariable::usePowerTimer());
    auto first = executor->getCurrentBootTimePoint();
    auto second = executor->getCurrentBootTimePoint();
    EXPECT_LE(first, second);
}

TEST_F(ExecutorTest, WaitUsingPowerTimerWakesAtNextWakeTime) {
    auto clock = std::make_shared<ManualTaskClock>();
    auto executor = ScheduledExecutor::create(clock);
    auto task = executor->createTask(std::chrono::hours(1), [] {});
    // Nothing pending soon: the predicate decides at once when it holds.
    {
        auto lock = executor->lockForWait();
        EXPECT_TRUE(executor->waitUsingPwrTimer(lock, [] { return true; }));
    }
    // A task made while the worker is held in another: the wait that starts
    // next ends by the power timer at the new task's time, not an hour on.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto blocker = executor->createTask(1ms, [&, released] {
        entered.set_value();
        released.wait();
    });
    clock->advance(1ms);
    entered.get_future().wait();
    auto soon = executor->createTask(500ms, [] {});
    auto waited = std::async(std::launch::async, [&] {
        auto lock = executor->lockForWait();
        return executor->waitUsingPwrTimer(lock, [] { return false; });
    });
    const bool ended = waited.wait_for(port::testing::scaled(30000ms)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(ended) << "the wait took the wake time from before the new task";
    EXPECT_FALSE(waited.get());
}

// ---- QueueExecutor ----

TEST_F(ExecutorTest, QueueRunsCallablesOneAtATimeInPushOrder) {
    QueueExecutor queue(QueueExecutor::AUTO_THREAD, 200ms, true);
    std::mutex pushMutex;
    int nextSequence = 0;
    Recorder<int> ran;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t) {
        pushers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                std::lock_guard<std::mutex> lock(pushMutex);
                int sequence = nextSequence++;
                queue.push([&, sequence] {
                    int now = ++inFlight;
                    int seen = maxInFlight.load();
                    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {}
                    ran.add(sequence);
                    --inFlight;
                });
            }
        });
    }
    for (auto& t : pushers) t.join();
    ASSERT_TRUE(eventually([&] { return ran.size() == 200; }));
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(ran.values(), expected);
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_TRUE(queue.isEmpty());
}

// The manual clock, telling the last time a sleeper on it waited for: an
// idle queue worker waits for the end of its idle time-out.
class DeadlineTellingClock : public ManualTaskClock {
public:
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        m_lastUntil = until.time_since_epoch().count();
        return ManualTaskClock::wakeBy(until);
    }
    bool waitsFor(TimePoint until) const { return m_lastUntil.load() == until.time_since_epoch().count(); }

private:
    std::atomic<TimePoint::rep> m_lastUntil{0};
};

// The idle time-out counts on the queue's clock, which the test moves: the
// worker stays through the whole time-out and leaves once it has passed.
// The clock moves only once the worker, idle, waits for the time-out it took
// from the clock's reading: moved before that, the time-out would count from
// the moved clock.
void idleWorkerLeavesAfter(std::chrono::milliseconds timeout, std::chrono::milliseconds expected, bool noPowerGuard) {
    auto clock = std::make_shared<DeadlineTellingClock>();
    QueueExecutor queue(QueueExecutor::AUTO_THREAD, timeout, noPowerGuard, clock);
    Recorder<int> serials;
    std::mutex endMutex;
    std::shared_future<void> firstWorkerEnded;
    const auto idleFromNow = [&] { return clock->waitsFor(clock->now() + expected); };
    queue.push([&] {
        std::lock_guard<std::mutex> lock(endMutex);
        firstWorkerEnded = endOfThisThread();
        serials.add(threadSerial());
    });
    ASSERT_TRUE(eventually([&] { return serials.size() == 1; }));
    ASSERT_TRUE(eventually(idleFromNow));
    clock->advance(expected - 1ms);
    queue.push([&] { serials.add(threadSerial()); });
    ASSERT_TRUE(eventually([&] { return serials.size() == 2; }));
    ASSERT_TRUE(eventually(idleFromNow));
    clock->advance(expected);
    {
        std::lock_guard<std::mutex> lock(endMutex);
        ASSERT_EQ(firstWorkerEnded.wait_for(port::testing::scaled(3000ms)), std::future_status::ready);
    }
    queue.push([&] { serials.add(threadSerial()); });
    ASSERT_TRUE(eventually([&] { return serials.size() == 3; }));
    auto s = serials.values();
    EXPECT_EQ(s[0], s[1]);
    EXPECT_NE(s[1], s[2]);
}

TEST_F(ExecutorTest, QueueWorkerEndsAfterIdleTimeout) {
    for (bool noPowerGuard : {true, false}) {
        SCOPED_TRACE(noPowerGuard);
        idleWorkerLeavesAfter(40ms, 40ms, noPowerGuard);
    }
}

TEST_F(ExecutorTest, QueueNonPositiveTimeoutMeansOneSecond) {
    for (auto timeout : {0ms, -20ms}) {
        SCOPED_TRACE(timeout.count());
        idleWorkerLeavesAfter(timeout, 1000ms, true);
    }
}

TEST_F(ExecutorTest, QueueShutdownKeepsQueuedWorkForTheNextPush) {
    QueueExecutor queue(QueueExecutor::AUTO_THREAD, 5000ms, true);
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    Recorder<std::string> ran;
    std::shared_future<void> workerEnded;
    queue.push([&] {
        workerEnded = endOfThisThread();
        started.set_value();
        released.wait();
        ran.add("first");
    });
    queue.push([&] { ran.add("second"); });
    queue.push([&] { ran.add("third"); });
    started.get_future().wait();
    queue.shutdown();
    release.set_value();
    // The worker leaves after the callable it was in.
    ASSERT_EQ(workerEnded.wait_for(port::testing::scaled(3000ms)), std::future_status::ready);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_FALSE(queue.isEmpty());
    queue.push([&] { ran.add("fourth"); });
    ASSERT_TRUE(eventually([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran.values(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(ExecutorTest, QueueDestructionWaitsForRunningAndDiscardsQueued) {
    auto queue = std::make_unique<QueueExecutor>(QueueExecutor::AUTO_THREAD, 5000ms, false);
    std::promise<void> started;
    std::atomic<bool> firstDone{false};
    std::atomic<int> queuedRuns{0};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> destructionWaited{false};
    queue->push([&] {
        started.set_value();
        // Runs on until the test's thread sleeps in the destruction (every
        // other thread of the process asleep).
        destructionWaited = port::testing::waitQuiet({getpid()}, 30000ms);
        firstDone = true;
    });
    queue->push([&, token] { ++queuedRuns; });
    token.reset();
    started.get_future().wait();
    queue.reset();
    EXPECT_TRUE(destructionWaited.load()) << "the destruction never waited for the running callable";
    EXPECT_TRUE(firstDone.load());
    EXPECT_EQ(queuedRuns.load(), 0);
    EXPECT_TRUE(watch.expired());  // the discarded callable was released
}

TEST_F(ExecutorTest, QueueCallerThreadMode) {
    auto clock = std::make_shared<ManualTaskClock>();
    QueueExecutor queue(QueueExecutor::CALLER_THREAD, 10ms, false, clock);
    Recorder<std::thread::id> ran;
    std::promise<std::thread::id> runnerId;
    std::thread runner([&] {
        runnerId.set_value(std::this_thread::get_id());
        queue.run();
    });
    auto id = runnerId.get_future().get();
    queue.push([&] { ran.add(std::this_thread::get_id()); });
    ASSERT_TRUE(eventually([&] { return ran.size() == 1; }));
    // Idle far past the time-out: caller-thread mode keeps running.
    clock->advance(1h);
    queue.push([&] { ran.add(std::this_thread::get_id()); });
    ASSERT_TRUE(eventually([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran.values(), (std::vector<std::thread::id>{id, id}));
    // A second loop is refused while one runs.
    queue.run();
    EXPECT_TRUE(
        log.contains("QueueExecutor::run - Another task is already active or this executor is being destroyed", 4));
    queue.shutdown();
    runner.join();
}

TEST_F(ExecutorTest, QueueCallableMayDestroyItsExecutor) {
    auto queue = std::make_shared<std::unique_ptr<QueueExecutor>>(
        std::make_unique<QueueExecutor>(QueueExecutor::AUTO_THREAD, 1000ms, true));
    std::promise<std::shared_future<void>> done;
    (*queue)->push([queue, &done] {
        queue->reset();
        done.set_value(endOfThisThread());
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(port::testing::scaled(30s)), std::future_status::ready);
    // The worker, no longer joined by anyone, ends by itself.
    EXPECT_EQ(future.get().wait_for(port::testing::scaled(3000ms)), std::future_status::ready);
}

// ---- ScheduledConditionVariable ----

TEST_F(ExecutorTest, ConditionTimedWaits) {
    ScheduledConditionVariable condition;
    std::mutex mutex;
    std::unique_lock<std::mutex> lock(mutex);
    // No wait at all: 0, where a wait that ran out says 1.
    EXPECT_EQ(condition.wait_for(lock, 0ms, false), 0);
    EXPECT_EQ(condition.wait_for(lock, -3ms, true), 0);
    EXPECT_TRUE(log.contains("ScheduledConditionVariable::wait_for - Invalid duration received", 3));

    for (bool plain : {true, false}) {
        auto start = Clock::now();
        EXPECT_EQ(condition.wait_for(lock, 15ms, plain), 1);
        EXPECT_GE(Clock::now() - start, 15ms);
    }

    // Less than a millisecond left: no wait at all, the time-out taken at once.
    log.clear();
    condition.wait_until(lock, Clock::now() + 500us, [] { return false; });
    EXPECT_TRUE(log.contains("Timeout Expired", 1));
    // A deadline that passes ends the wait with the predicate still false.
    auto start = Clock::now();
    condition.wait_until(lock, Clock::now() + 20ms, [] { return false; });
    EXPECT_GE(Clock::now() - start, 19ms);
}

TEST_F(ExecutorTest, ConditionNotifyEndsWaits) {
    ScheduledConditionVariable condition;
    std::mutex mutex;
    bool ready = false;
    // Held from before the notifier starts: it notifies once the wait has
    // let the mutex go. A deadline an hour away: only the notification can
    // end the wait while the test runs.
    std::unique_lock<std::mutex> lock(mutex);
    std::thread notifier([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        condition.notify_all();
    });
    condition.wait_until(lock, Clock::now() + 1h, [&] { return ready; });
    EXPECT_TRUE(ready);
    lock.unlock();
    notifier.join();
}

TEST_F(ExecutorTest, ConditionUntimedWaitReportsHowItEnded) {
    ScheduledConditionVariable condition;
    std::mutex mutex;
    std::promise<std::thread::id> waiterId;
    std::promise<bool> firstResult, secondResult;
    std::thread waiter([&] {
        waiterId.set_value(std::this_thread::get_id());
        std::unique_lock<std::mutex> lock(mutex);
        firstResult.set_value(condition.wait(lock));
        secondResult.set_value(condition.wait(lock));
    });
    auto id = waiterId.get_future().get();
    // Notifications are not lost when they come before the waiter sleeps:
    // keep notifying until the wait ends (bounded: a waiter that never wakes
    // is left behind, so that the failure is told instead of hanging). Each
    // look and notification under the waiter's mutex: the waiter is asleep
    // or not yet registered, and a wait not ended yet is the one notified,
    // never the waiter's next.
    const auto endsWhile = [&](std::future<bool>& result, const std::function<void()>& notify) {
        const bool ended = eventually(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                if (result.wait_for(0ms) == std::future_status::ready) return true;
                notify();
                return false;
            },
            30000ms, 1ms);
        if (!ended) waiter.detach();
        return ended;
    };
    auto first = firstResult.get_future();
    ASSERT_TRUE(endsWhile(first, [&] { condition.notify_all(); })) << "notify_all did not end the wait";
    EXPECT_FALSE(first.get());
    auto second = secondResult.get_future();
    ASSERT_TRUE(endsWhile(second, [&] { condition.notifyTimeOut(id); })) << "notifyTimeOut did not end the wait";
    EXPECT_TRUE(second.get());
    waiter.join();

    log.clear();
    condition.notifyTimeOut(std::this_thread::get_id());
    EXPECT_TRUE(log.contains("ScheduledConditionVariable::notifyTimeOut - Thread already closed", 3));
    EXPECT_FALSE(condition.didThreadTimeOut(id));
}

TEST_F(ExecutorTest, ConditionWaitReleasesTheThreadsGuard) {
    ASSERT_TRUE(PowerResourceGuard::init("VantorApplication", 1));
    ScheduledConditionVariable condition;
    std::mutex mutex;
    std::promise<void> holding;
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        auto guard = PowerResourceGuard::getInstance(true);
        holding.set_value();
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) condition.wait_for(lock, 5000ms, false);
        // Acquired again on waking.
        EXPECT_EQ(pwr_port_process_refcount(), 1);
    });
    holding.get_future().wait();
    EXPECT_TRUE(eventually([] { return pwr_port_process_refcount() == 0; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        condition.notify_all();
    }
    waiter.join();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(ExecutorTest, ConcurrentTaskUseAndTermination) {
    auto executor = ScheduledExecutor::create();
    std::atomic<int> runs{0};
    std::atomic<int> created{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                auto task = executor->createTask(std::chrono::milliseconds(1 + k % 3), [&] { ++runs; });
                if (!task) return;  // terminated meanwhile
                ++created;
                if (k % 2) task->cancel();
                task->restart();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Both terminations come while the users are at work (a fifth of their
    // tasks made), and race each other.
    const auto usersAtWork = [&] { return created.load() >= 40; };
    std::thread terminator([&] {
        eventually(usersAtWork, 30000ms);
        executor->terminate();
    });
    EXPECT_TRUE(eventually(usersAtWork, 30000ms));
    executor->terminate();  // racing the other terminate
    for (auto& t : users) t.join();
    terminator.join();
    EXPECT_FALSE(executor->createTask(1ms, [] {}));
}
