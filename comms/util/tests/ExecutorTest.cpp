#include "talkutil/Executor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "RecordingLogger.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "talkutil/SharedPtr.h"

namespace {

using commsPackage::Executor;
using commsPackage::SharedPtr;
using talkutil_test::RecordedLog;

class Worker : public commsPackage::RefCountedThreadSafe<Worker> {
public:
    void record(int value) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(value);
    }
    void recordText(const std::string &text, SharedPtr<Worker> self) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        holders.push_back(self.get() == this);
    }
    void block(std::shared_future<void> gate) { gate.wait(); }
    std::vector<int> values() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<int> seen;
    std::vector<std::string> texts;
    std::vector<bool> holders;
};

TEST(TalkExecutor, RunsTasksInOrderAndFlushRunsEverythingQueuedBefore) {
    RecordedLog log;
    SharedPtr<Worker> worker(new Worker());
    Executor executor;
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(executor.submit("record", worker.get(), &Worker::record, i));
    }
    executor.submit("text", worker.get(), &Worker::recordText, std::string("hello"), worker);
    executor.flushTasks();
    std::vector<int> values = worker->values();
    ASSERT_EQ(values.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(values[i], i);
    }
    EXPECT_EQ(worker->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(worker->holders, std::vector<bool>{true});

    EXPECT_FALSE(executor.submit("late", worker.get(), &Worker::record, 999));
    EXPECT_TRUE(log.has("Flushing and did not Submit Task late"));
    executor.flushTasks();  // second flush returns at once
    EXPECT_TRUE(log.has("Flushing and did not Submit Task Flushing Request"));
    executor.shutdown();
    EXPECT_EQ(worker->values().size(), 200u);
}

TEST(TalkExecutor, ShutdownFreesQueuedTasksUnrunAndReleasesTheirArguments) {
    RecordedLog log;
    SharedPtr<Worker> worker(new Worker());
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    {
        Executor executor;
        executor.submit("block", worker.get(), &Worker::block, opened);
        ASSERT_TRUE(port::testing::eventually([&] { return log.has("was popped from queue"); }));
        executor.submit("queued", worker.get(), &Worker::recordText, std::string("never"), worker);
        worker->AddRef();
        EXPECT_FALSE(worker->Release());  // the queued task holds a reference
        executor.shutdown();
        gate.set_value();  // the running task finishes
        EXPECT_FALSE(executor.submit("after", worker.get(), &Worker::record, 1));
    }
    EXPECT_TRUE(worker->texts.empty());
    EXPECT_TRUE(log.has("Freeing task resources queued current queue size is 0"));
    EXPECT_TRUE(log.has("Pushing task after to queue ignored as it was shutdown"));
    EXPECT_TRUE(log.has("Ending worker thread loop"));
}

TEST(TalkExecutor, FlushAfterShutdownReturns) {
    Executor executor;
    executor.shutdown();
    auto done = std::async(std::launch::async, [&] { executor.flushTasks(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(TalkQueue, PopWakesOnShutdownAndLogsOnlyWhenTasksWereLeft) {
    RecordedLog log;
    commsPackage::ThreadSafeQueue queue;
    auto popped = std::async(std::launch::async, [&] { return queue.pop(); });
    // The popping thread asleep: the empty queue's wait is the only place
    // it sleeps, so the shutdown has to wake it there.
    ASSERT_TRUE(port::testing::waitQuiet({getpid()}));
    queue.shutdown();
    EXPECT_EQ(popped.get(), nullptr);
    EXPECT_FALSE(log.has("Popping a task from queue ignored as it was shutdown"));

    Worker worker;
    auto *task = commsPackage::makePackagedTask("refused", &worker, &Worker::record, 5);
    EXPECT_FALSE(queue.push_front(task));
    delete task;
    EXPECT_EQ(queue.size(), 0u);
}

TEST(TalkQueue, FrontPushesGoFirstAndNullTargetsDoNothing) {
    commsPackage::ThreadSafeQueue queue;
    Worker worker;
    queue.push(commsPackage::makePackagedTask("a", &worker, &Worker::record, 1));
    queue.push_front(commsPackage::makePackagedTask("b", &worker, &Worker::record, 2));
    queue.push(commsPackage::makePackagedTask("c", static_cast<Worker *>(nullptr), &Worker::record, 3));
    EXPECT_EQ(queue.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        commsPackage::PackagedTaskBase *task = queue.pop();
        task->execute();
        delete task;
    }
    EXPECT_EQ(worker.values(), (std::vector<int>{2, 1}));
}

TEST(TalkExecutionThread, SecondInitializeWarnsAndStartsNothing) {
    RecordedLog log;
    commsPackage::ThreadSafeQueue queue;
    {
        commsPackage::ExecutionThread thread(queue);
        thread.initialize();
        thread.initialize();
        queue.shutdown();
    }
    EXPECT_EQ(log.count("ExecutionThread::initialize - Already initialized"), 1u);
    EXPECT_EQ(log.count("Starting worker thread loop"), 1u);
}

}  // namespace
