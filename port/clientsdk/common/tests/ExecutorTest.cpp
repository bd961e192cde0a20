/*
 * Runs the executor and the condition variable wrapper against real threads. Where timing matters,
 * a Gate task is queued first and the test waits on its `entered` future, so the worker is known
 * to be occupied while more tasks are queued, refused or dropped. Setting `release` then lets the
 * worker go on. Checks that need the queue drained either wait for the future of a task pushed at
 * the back or let the executor be destroyed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientsdk/Threading.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

using namespace orlinClientSDK::qvxCommon::utils::threading;
using port::testing::eventually;
using port::testing::scaled;

namespace {

// A task that holds the worker until released, so later tasks stay queued.
struct Gate {
    // The two promises can be set once, so a gate serves a single run of its task. The task
    // captures `this`, so the gate must outlive the executor's use of it.
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from `release`, which must therefore be declared first; its future can be taken
    // once.
    std::shared_future<void> released{release.get_future().share()};
    std::function<void()> task() {
        return [this] {
            entered.set_value();
            released.wait();
        };
    }
};

TEST(SdkExecutorTest, TasksRunOneAtATimeInQueueOrder) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        Executor executor;
        Gate gate;
        executor.execute(gate.task());
        gate.entered.get_future().wait();
        for (int i = 0; i < 50; ++i) {
            // `i` is copied because the loop variable changes before the task runs. `order` has no
            // lock: the test relies on tasks not overlapping.
            auto task = [&, i] {
                // fetch_add returns the value before the addition, so anything but 0 means another
                // task was inside at the same time.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            };
            if (i % 2) {
                EXPECT_TRUE(executor.execute(task, QueuePosition::Back));
            } else {
                executor.execute(task);
            }
        }
        // Queued last but placed in front, so it runs before the fifty waiting tasks and the
        // result is -1, 0, 1, ... 49, which is 51 entries.
        EXPECT_TRUE(executor.execute([&] { order.insert(order.begin(), -1); }, QueuePosition::Front));
        // A position that the executor does not know is refused through the return value, for the
        // enum (7) and for the plain number (0) alike, and so is an empty function.
        EXPECT_FALSE(executor.execute([] {}, static_cast<QueuePosition>(7)));
        EXPECT_FALSE(executor.execute([] {}, 0));
        EXPECT_FALSE(executor.execute(nullptr, QueuePosition::Back));
        gate.release.set_value();
        // This task sits behind all the others, so once its future is ready the earlier ones have
        // run.
        executor.pushFunction(QueuePosition::Back, [] {}).wait();
    }
    ASSERT_EQ(order.size(), 51u);
    EXPECT_EQ(order[0], -1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i + 1], i);
    EXPECT_FALSE(overlapped);
}

TEST(SdkExecutorTest, PushFunctionFuturesCarryValuesAndWaitersOnOtherThreadsGetThem) {
    Executor executor;
    auto number = executor.pushFunction(QueuePosition::Back, [] { return 42; });
    // The position may also be a plain number.
    auto text = executor.pushFunction(2, [] { return std::string("done"); });
    auto nothing = executor.pushFunction(QueuePosition::Back, std::function<void()>([] {}));
    int fromThread = 0;
    // The join comes before `fromThread` is read, so a plain int is enough.
    std::thread other([&] { fromThread = number.get(); });
    other.join();
    EXPECT_EQ(fromThread, 42);
    EXPECT_EQ(text.get(), "done");
    nothing.get();
    // The exception is kept in the future and comes out of get(), not on the worker.
    auto failing = executor.pushFunction(QueuePosition::Back, []() -> int { throw std::runtime_error("bad"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(SdkExecutorTest, ShutdownDropsQueuedTasksAndRefusesLaterOnes) {
    // Gate and counter are declared outside the block, so they are still alive while the
    // executor's destructor finishes its tasks.
    Gate gate;
    std::atomic<int> ran{0};
    {
        Executor executor;
        executor.execute(gate.task());
        gate.entered.get_future().wait();
        auto queued = executor.pushFunction(QueuePosition::Back, [&] { return ++ran; });
        executor.execute([&] { ++ran; });
        // Let go once the shutdown has dropped the queue (it marks the executor
        // shut down in the same step), so the queued tasks cannot run first;
        // their callers have the answer while the running task still runs.
        std::thread releaser([&] {
            // This has to happen on a second thread, because shutdown() blocks until the gate
            // opens.
            EXPECT_TRUE(eventually([&] { return executor.isShutdown(); }));
            EXPECT_EQ(queued.wait_for(scaled(std::chrono::milliseconds(30000))), std::future_status::ready);
            gate.release.set_value();
        });
        executor.shutdown();  // waits for the running task
        releaser.join();
        EXPECT_TRUE(executor.isShutdown());
        EXPECT_TRUE(executor.isEmpty());
        // The dropped task never set its promise, so get() throws instead of blocking or returning
        // a count.
        EXPECT_THROW(queued.get(), std::future_error);
        EXPECT_FALSE(executor.execute([&] { ++ran; }, QueuePosition::Back));
        // A refused push still hands back a future that is ready with an error, so a caller
        // waiting on it does not hang.
        auto late = executor.pushFunction(QueuePosition::Back, [] { return 1; });
        EXPECT_EQ(late.wait_for(scaled(std::chrono::milliseconds(1000))), std::future_status::ready);
        EXPECT_THROW(late.get(), std::future_error);
    }
    // The destruction joins the worker, which would run anything still
    // queued first: once it is over, nothing can run any more.
    EXPECT_EQ(ran.load(), 0);
}

TEST(SdkExecutorTest, DestructionRunsTheQueuedTasks) {
    std::atomic<int> ran{0};
    Gate gate;
    // Declared before the block so it can be joined after the executor is gone; it is the one that
    // unblocks the destructor.
    std::thread releaser;
    {
        Executor executor;
        executor.execute(gate.task());
        gate.entered.get_future().wait();
        for (int i = 0; i < 10; ++i) executor.execute([&] { ++ran; });
        // Let go once the destruction waits for the worker (every other
        // thread asleep), so that it is the destruction that runs the queue.
        releaser = std::thread([&] {
            EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
            EXPECT_EQ(ran.load(), 0);
            gate.release.set_value();
        });
    }
    releaser.join();
    EXPECT_EQ(ran.load(), 10);
}

TEST(SdkExecutorTest, ATaskThatThrowsDoesNotStopTheWorker) {
    Executor executor;
    // No future exists to carry this exception, so the worker itself has to survive it; the 7
    // below proves that it did.
    executor.execute([] { throw std::runtime_error("task failed"); });
    EXPECT_EQ(executor.pushFunction(QueuePosition::Back, [] { return 7; }).get(), 7);
}

TEST(ConditionVariableWrapperTest, WaitReturnsOnPredicateOrTimeOutWithTheLockHeld) {
    std::mutex mutex;
    ConditionVariableWrapper condition;
    bool ready = false;
    std::unique_lock<std::mutex> lock(mutex);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(condition.waitForInner(lock, std::chrono::milliseconds(30), [&] { return ready; }));
    // Allows one millisecond less than the timeout asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(29));
    EXPECT_TRUE(lock.owns_lock());

    // The test holds the mutex here, so the setter cannot change `ready` or notify until the wait
    // below has let the lock go. The notification therefore cannot be missed.
    std::thread setter([&] {
        std::lock_guard<std::mutex> guard(mutex);
        ready = true;
        condition.notifyAll();
    });
    // Adding nanoseconds::max() to the current time would overflow, so this checks that the
    // longest timeout still waits for the predicate rather than expiring at once.
    EXPECT_TRUE(condition.waitForInner(lock, std::chrono::nanoseconds::max(), [&] { return ready; }));
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    setter.join();
    lock.lock();
    // With the predicate already true, a timeout in the past still gives true.
    EXPECT_TRUE(condition.waitForInner(lock, std::chrono::nanoseconds(-1), [&] { return ready; }));
}

}  // namespace
