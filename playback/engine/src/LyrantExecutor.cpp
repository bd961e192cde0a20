/*
 * Runs queued callbacks one after another on a thread of its own. The queue, its lock and the stop
 * flag live in a Shared block held by both the executor and the thread, so the thread can outlast
 * the object. enqueue stamps a task with the time and wakes the thread, which moves the whole
 * queue into a batch and runs it with the lock released. Stopping sets the flag and then joins,
 * except when the executor is destroyed on its own thread.
 */
#include "lyrant/LyrantExecutor.h"

#include <pthread.h>

#include <chrono>
#include <vector>

#include "lyrant/EngineClock.h"
#include "lyrant/Log.h"
#include "lyrant/utils/LyrantError.h"

namespace lyrant {

namespace {
const char *const kComponent = "LyrantExecutor";
const char *const kQueueMutex = "mQueueAccessMutex";
const char *const kThreadName = "LyrantExeT";
constexpr std::chrono::milliseconds kIdleWait{100};
constexpr int64_t kHighDelayMs = 1000;
constexpr int64_t kMicrosPerMilli = 1000;

int64_t wallClockUs() {
    const auto now = EngineClock::get()->systemNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}
}  // namespace

struct LyrantExecutor::Shared {
    explicit Shared(std::string executorName) : name(std::move(executorName)) {}

    const std::string name;
    std::deque<LyrantTaskContext> queue;
    TracedTimedMutex queueMutex;
    std::condition_variable_any condition;
    std::atomic<bool> stop{false};
    // The thread's own handle, written by the thread before any task runs.
    std::atomic<pthread_t> thread{};
    std::atomic<bool> threadKnown{false};
};

LyrantExecutor::LyrantExecutor(const std::string &name) : mShared(std::make_shared<Shared>(name)) {
    mThread = std::thread(&LyrantExecutor::executionThread, mShared);
    utils::ThreadUtil::setThreadName(mThread, kThreadName);
}

LyrantExecutor::~LyrantExecutor() {
    // A thread cannot join itself, so when a task destroys the executor the thread is detached. It
    // holds its own reference to Shared, finishes its batch and leaves the loop once a pass finds
    // nothing to run.
    if (callerIsInExecutorThread()) {
        LogEntry::log(LogLevel::WARNING, LogEntry(kComponent, "~LyrantExecutor")
                                             .kv("name", mShared->name)
                                             .kv("reason", "destroyedOnExecutorThread"));
        mShared->stop.store(true);
        mThread.detach();
        return;
    }
    waitAndStop();
}

void LyrantExecutor::enqueue(std::function<void()> task, const std::string &name) {
    {
        auto lock = lockTraced(mShared->queueMutex, kQueueMutex, kComponent, "enqueue");
        mShared->queue.push_back(LyrantTaskContext{std::move(task), wallClockUs(), name});
    }
    mShared->condition.notify_one();
}

void LyrantExecutor::executeImmediatelyOrEnqueue(std::function<void()> task, const std::string &name) {
    // Already on the thread, the task runs at once, ahead of those still queued, and the caller
    // gets control back only after it has run.
    if (callerIsInExecutorThread()) {
        task();
        return;
    }
    enqueue(std::move(task), name);
}

// threadKnown is stored after the handle, so a true flag means that thread holds a real handle;
// until then the answer is false for every caller.
bool LyrantExecutor::callerIsInExecutorThread() const {
    return mShared->threadKnown.load() && pthread_equal(mShared->thread.load(), pthread_self()) != 0;
}

void LyrantExecutor::waitAndStop() {
    if (callerIsInExecutorThread()) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "waitAndStop")
                                           .kv("name", mShared->name)
                                           .kv("reason", "waitAndStop call is not allowed in an executor thread"));
        return;
    }
    mShared->stop.store(true);
    mShared->condition.notify_one();
    if (mThread.joinable()) mThread.join();
}

void LyrantExecutor::executeTask(const Shared &shared, const LyrantTaskContext &context) {
    // Microseconds become whole milliseconds: a wait of 2,500,000 gives 2500 and is reported,
    // while 1,000,999 gives 1000, which is not above the limit. A wall clock set back gives a
    // negative delay, which is not reported either.
    const int64_t delayMs = (wallClockUs() - context.enqueueTimeUs) / kMicrosPerMilli;
    if (delayMs > kHighDelayMs) {
        LogEntry::log(LogLevel::WARNING, LogEntry(kComponent, "executeTask")
                                             .kv("name", shared.name)
                                             .kv("reason", "highExecutionDelay")
                                             .kv(context.name, static_cast<uint32_t>(delayMs)));
    }
    context.task();
}

void LyrantExecutor::executionThread(const std::shared_ptr<Shared> &shared) {
    shared->thread.store(pthread_self());
    shared->threadKnown.store(true);
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "executionThread")
                                      .kv("name", shared->name)
                                      .kv("reason", "executorThreadStarted"));
    std::vector<LyrantTaskContext> batch;
    bool ranTasks = false;
    // The first pass runs even when the stop came before the thread did:
    // tasks queued before a stop are never dropped.
    do {
        {
            auto lock = lockTraced(shared->queueMutex, kQueueMutex, kComponent, "executionThread");
            if (shared->queue.empty() && !shared->stop.load()) {
                // Waits in steps of 100 ms, even if no notification comes.
                EngineClock::get()->waitFor(shared->condition, lock, kIdleWait,
                                            [&] { return !shared->queue.empty() || shared->stop.load(); });
            }
            // Only the move happens under the lock. The tasks run in arrival order after it is
            // released, so they can enqueue more work without blocking on it.
            for (auto &context : shared->queue) batch.push_back(std::move(context));
            shared->queue.clear();
        }
        for (const auto &context : batch) executeTask(*shared, context);
        ranTasks = !batch.empty();
        // After a stop, a pass that ran tasks is followed by another, so work queued by those
        // tasks still runs; the first empty pass ends the loop.
        batch.clear();
    } while (!shared->stop.load() || ranTasks);
    LogEntry::log(LogLevel::INFO, LogEntry(kComponent, "executionThread")
                                      .kv("name", shared->name)
                                      .kv("reason", "executorThreadFinished"));
}

}  // namespace lyrant
