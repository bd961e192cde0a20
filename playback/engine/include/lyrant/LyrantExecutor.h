// The engine's single-threaded task runner: named tasks run in the order
// they were enqueued, on one thread ("LyrantExeT"), with a warning for a
// task that waited more than a second; a stop drains the queue first.
#ifndef LYRANT_LYRANT_EXECUTOR_H
#define LYRANT_LYRANT_EXECUTOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT LyrantExecutor {
public:
    struct LyrantTaskContext {
        std::function<void()> task;
        int64_t enqueueTimeUs;  // wall clock of the engine clock
        std::string name;
    };

    explicit LyrantExecutor(const std::string &name);
    // Stops as waitAndStop does. Destroyed on its own thread (from a task),
    // it lets the thread drain and end by itself.
    ~LyrantExecutor();
    LyrantExecutor(const LyrantExecutor &) = delete;
    LyrantExecutor &operator=(const LyrantExecutor &) = delete;

    // From any thread, also after a stop was requested (a task enqueued
    // after the thread finished never runs). The task must not be empty.
    void enqueue(std::function<void()> task, const std::string &name);
    // On the executor thread the task runs at once; elsewhere it is queued.
    void executeImmediatelyOrEnqueue(std::function<void()> task, const std::string &name);
    bool callerIsInExecutorThread() const;
    // Returns once every queued task, and every task those enqueue, has
    // run. Refused (logged) on the executor thread.
    void waitAndStop();

private:
    // What the thread works on; it outlives the executor when the executor
    // is destroyed from one of its own tasks.
    struct Shared;
    static void executionThread(const std::shared_ptr<Shared> &shared);
    static void executeTask(const Shared &shared, const LyrantTaskContext &context);

    std::shared_ptr<Shared> mShared;
    std::thread mThread;
};

}  // namespace lyrant

#endif
