// The asynchronous work manager: each task on a thread of its own, nothing
// run once stopped, and no task outliving the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "oxad/AsynchWorkManager.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using std::chrono::seconds;

TEST(AsynchWorkManagerTest, TasksRunTogetherOnThreadsOfTheirOwn) {
    test::EngineRuntime runtime;
    AsynchWorkManager manager;
    manager.run();
    // The first task waits for the second: both run at once, neither on
    // the caller's thread.
    std::promise<void> second;
    std::shared_future<void> secondRan = second.get_future().share();
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    std::future<void> a = manager.asyncRun([&] {
        onCaller = onCaller || std::this_thread::get_id() == caller;
        secondRan.wait();
    });
    std::future<void> b = manager.asyncRun([&] {
        onCaller = onCaller || std::this_thread::get_id() == caller;
        second.set_value();
    });
    ASSERT_EQ(a.wait_for(seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_FALSE(onCaller);
    // A task's exception is the future's.
    std::future<void> failing = manager.asyncRun([] { throw std::runtime_error("task failed"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    // Many short runs: ended threads are reaped as new ones start.
    for (int i = 0; i < 200; ++i) manager.asyncRun([] {}).wait();
    manager.stop();
}

TEST(AsynchWorkManagerTest, NothingRunsUnlessRunning) {
    test::EngineRuntime runtime;
    AsynchWorkManager manager;
    std::atomic<int> ran{0};
    std::future<void> before = manager.asyncRun([&] { ++ran; });
    manager.run();
    manager.stop();
    std::future<void> after = manager.asyncRun([&] { ++ran; });
    EXPECT_EQ(before.wait_for(seconds(0)), std::future_status::deferred);
    EXPECT_EQ(after.wait_for(seconds(0)), std::future_status::deferred);
    before.get();
    after.get();
    EXPECT_EQ(ran, 0) << "a dropped task never runs, even when its future is waited for";
    EXPECT_TRUE(runtime.os().logged("AsynchWorkManager:asyncRun:not running, task dropped", 2));
}

TEST(AsynchWorkManagerTest, TheStopWaitsForRunningTasksAndATaskMayStopTheManager) {
    test::EngineRuntime runtime;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopSeen{false};
    {
        auto manager = std::make_unique<AsynchWorkManager>();
        AsynchWorkManager *const owner = manager.get();
        manager->run();
        // The task runs on until the stop has begun (it stops taking tasks
        // first), so the stop finds it running and must wait for it.
        std::promise<void> started;
        manager->asyncRun([&, owner] {
            started.set_value();
            stopSeen = port::testing::eventually([&] { return !owner->isRunning(); }, seconds(30));
            finished = true;
        });
        started.get_future().wait();
        manager.reset();  // its stop joins the running task
        EXPECT_TRUE(finished) << "no task outlives its manager";
        EXPECT_TRUE(stopSeen);
    }
    AsynchWorkManager manager;
    manager.run();
    std::future<void> stopping = manager.asyncRun([&] { manager.stop(); });
    ASSERT_EQ(stopping.wait_for(seconds(30)), std::future_status::ready) << "a task's own stop does not wait for it";
    EXPECT_FALSE(manager.isRunning());
}

}  // namespace
}  // namespace Oxad
