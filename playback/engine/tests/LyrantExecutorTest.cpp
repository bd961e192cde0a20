/*
 * Checks a single-threaded task executor: the order of its tasks, inline calls, reports of late
 * tasks, and the ways it can be stopped or destroyed. Tasks note their progress in a journal
 * shared between threads, and the log recorder shows what the executor reports about itself. Where
 * timing matters, a blocking task first occupies the executor's thread, so that later tasks are
 * known to be queued before the clock moves or a stop is asked for. Tasks capture locals by
 * reference, so each test waits for its tasks before those locals go away.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "lyrant/LyrantExecutor.h"
#include "lyrant/testing/ManualEngineClock.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TrackSupport.h"

using lyrant::LogLevel;
using lyrant::LyrantExecutor;
using lyrant::testing::LogRecorder;
using lyrant::testing::ScopedManualClock;
namespace lt = lyrant::testing;

namespace {

const char *const kDelayTag = "Lyrant:LyrantExecutor:executeTask";

// What ran, in order, from any thread.
class Journal {
public:
    void add(const std::string &entry) {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.push_back(entry);
    }
    // Returns a copy made under the lock, so a test can compare it while tasks may still be adding
    // entries.
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries;
    }

private:
    // Mutable so that the const entries() can lock it.
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

// Keeps the executor's thread in a task until released.
class HeldUp {
public:
    // Returns only when the blocker is running, so whatever is enqueued afterwards stays in the
    // queue until release(). The task uses this object's members, so the object has to live until
    // the task has ended.
    explicit HeldUp(LyrantExecutor &executor) : mGo(mRelease.get_future()) {
        executor.enqueue(
            [this] {
                mBlocked.set_value();
                mGo.wait();
            },
            "blocker");
        mBlocked.get_future().wait();
    }
    // May be called once; a promise throws if it is set a second time.
    void release() { mRelease.set_value(); }

private:
    std::promise<void> mBlocked;
    // Must stay declared before mGo, which the constructor initializes from this promise's future.
    std::promise<void> mRelease;
    std::shared_future<void> mGo;
};

TEST(LyrantExecutorTest, TasksRunInEnqueueOrderOnTheExecutorThread) {
    LogRecorder recorder;
    Journal journal;
    {
        LyrantExecutor executor("order");
        EXPECT_FALSE(executor.callerIsInExecutorThread());
        for (const char *name : {"first", "second", "third"}) {
            // A task running on a wrong thread would add "!" to its entry and fail the comparison.
            // The name is captured by value because the loop variable changes while tasks are
            // still queued.
            executor.enqueue([&, name] { journal.add(std::string(name) + (executor.callerIsInExecutorThread() ? "" : "!")); },
                             name);
        }
        executor.waitAndStop();
        executor.waitAndStop();  // a second stop returns at once
    }
    // Checked after the executor is gone, so the single start and finish lines cover its
    // destruction too.
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), journal.entries());
    EXPECT_EQ(1u, recorder.count("Lyrant:LyrantExecutor:executionThread", "name=order,reason=executorThreadStarted"));
    EXPECT_EQ(1u, recorder.count("Lyrant:LyrantExecutor:executionThread", "name=order,reason=executorThreadFinished"));
}

TEST(LyrantExecutorTest, AnInlineCallRunsAtOnceOnTheThreadAndQueuesFromElsewhere) {
    Journal journal;
    LyrantExecutor executor("inline");
    std::promise<void> blocked;
    std::promise<void> go;
    executor.enqueue(
        [&] {
            blocked.set_value();
            go.get_future().wait();
            journal.add("outer begins");
            // Called on the executor's own thread, so it runs before the call returns and lands
            // between the two outer entries.
            executor.executeImmediatelyOrEnqueue([&] { journal.add("inner"); }, "inner");
            journal.add("outer ends");
        },
        "outer");
    blocked.get_future().wait();
    // The outer task has not written anything yet. If this call ran at once on the test's thread,
    // "from outside" would be the first entry instead of the last.
    executor.executeImmediatelyOrEnqueue([&] { journal.add("from outside"); }, "outside");
    go.set_value();
    executor.waitAndStop();
    EXPECT_EQ((std::vector<std::string>{"outer begins", "inner", "outer ends", "from outside"}), journal.entries());
}

// A task that waited `delay` on the engine clock before it ran.
std::vector<lyrant::testing::LoggedLine> delayWarnings(std::chrono::milliseconds delay) {
    // Installed before the executor exists, so the times of enqueueing and running both come from
    // this clock.
    ScopedManualClock clock;
    LogRecorder recorder;
    LyrantExecutor executor("delays");
    HeldUp heldUp(executor);
    executor.enqueue([] {}, "late");
    // Time moves after the task was queued and before the thread is freed, so the task's delay is
    // exactly the given value. The blocker had already started and is not late.
    clock->advance(delay);
    heldUp.release();
    executor.waitAndStop();
    return recorder.find(kDelayTag);
}

// The limit itself is still accepted: 1000 ms gives no line and 1001 ms gives one, with the task's
// name as the key of the measured delay.
TEST(LyrantExecutorTest, OnlyADelayOfMoreThanOneSecondIsReported) {
    EXPECT_TRUE(delayWarnings(std::chrono::milliseconds(1000)).empty());
    const auto warnings = delayWarnings(std::chrono::milliseconds(1001));
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(LogLevel::WARNING, warnings[0].level);
    EXPECT_EQ("name=delays,reason=highExecutionDelay,late=1001", warnings[0].message);
}

TEST(LyrantExecutorTest, AStopDrainsTheQueueAndWhatTheDrainingTasksEnqueue) {
    Journal journal;
    auto executor = std::make_unique<LyrantExecutor>("drain");
    HeldUp heldUp(*executor);
    for (int i = 0; i < 3; ++i) {
        executor->enqueue(
            [&, i] {
                journal.add("queued " + std::to_string(i));
                // Goes behind the tasks already waiting, so all three queued entries come before
                // the first chained one.
                executor->enqueue([&, i] { journal.add("chained " + std::to_string(i)); }, "chained");
            },
            "queued");
    }
    // Needs its own thread: waitAndStop returns only after the queue is drained, and here the test
    // itself still has to release the blocker.
    std::thread stopper([&] { executor->waitAndStop(); });
    // The stop is requested while the queue is still held up.
    heldUp.release();
    stopper.join();
    EXPECT_EQ((std::vector<std::string>{"queued 0", "queued 1", "queued 2", "chained 0", "chained 1", "chained 2"}),
              journal.entries());
    // Enqueued after the stop has finished, so it is dropped without being run, and the journal
    // keeps its 3 + 3 entries.
    executor->enqueue([&] { journal.add("too late"); }, "late");
    executor.reset();
    EXPECT_EQ(6u, journal.entries().size());
}

TEST(LyrantExecutorTest, WaitAndStopFromATaskIsRefusedAndTheExecutorKeepsRunning) {
    LogRecorder recorder;
    Journal journal;
    LyrantExecutor executor("refuse");
    // The thread would have to wait for its own end here, so the call returns with an error line
    // and the next task still runs.
    executor.enqueue([&] { executor.waitAndStop(); }, "stopper");
    executor.enqueue([&] { journal.add("still running"); }, "after");
    executor.waitAndStop();
    EXPECT_EQ(std::vector<std::string>{"still running"}, journal.entries());
    const auto lines = recorder.find("Lyrant:LyrantExecutor:waitAndStop");
    // One line only: the stop from the test's thread is allowed and reports nothing under this
    // tag.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LogLevel::ERROR, lines[0].level);
    EXPECT_EQ("name=refuse,reason=waitAndStop call is not allowed in an executor thread", lines[0].message);
}

TEST(LyrantExecutorTest, DestroyedFromItsOwnTaskItDrainsAndEndsByItself) {
    LogRecorder recorder;
    Journal journal;
    // A plain pointer, because ownership passes to the task that deletes it.
    auto *executor = new LyrantExecutor("self");
    // The task that destroys the executor waits until the second task is
    // queued: the test may not touch the executor once it is gone.
    std::promise<void> queued;
    // A shared future can be copied into the task, which then does not refer to the local
    // variable.
    std::shared_future<void> bothQueued = queued.get_future().share();
    executor->enqueue([&, bothQueued] {
        bothQueued.wait();
        // The destructor runs on the executor's thread and returns with the second task still
        // queued; the thread then drains the queue without its owner.
        delete executor;
    }, "destroy");
    executor->enqueue([&] { journal.add("after the owner went"); }, "after");
    queued.set_value();
    // There is no executor left to stop, so the finish line is the only sign that the thread no
    // longer uses the journal.
    ASSERT_TRUE(recorder.waitFor("Lyrant:LyrantExecutor:executionThread", "name=self,reason=executorThreadFinished"));
    EXPECT_EQ(std::vector<std::string>{"after the owner went"}, journal.entries());
    EXPECT_EQ(1u, recorder.count("Lyrant:LyrantExecutor:~LyrantExecutor", "reason=destroyedOnExecutorThread"));
}

TEST(LyrantExecutorTest, ItsThreadShowsAsLyrantExeT) {
    LyrantExecutor executor("named");
    std::promise<void> ran;
    executor.enqueue([&] { ran.set_value(); }, "task");
    // The task's run proves that the thread is up before the threads are counted. The count of one
    // also requires that the threads of earlier executors have ended.
    ran.get_future().wait();
    EXPECT_EQ(1u, lt::threadsNamed("LyrantExeT"));
}

}  // namespace
