// One worker thread in front of a blocking task queue: tasks of one
// executor run one at a time, in the order they were queued.
#ifndef TALKUTIL_EXECUTOR_H
#define TALKUTIL_EXECUTOR_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "talkutil/PackagedTask.h"
#include "talkutil_export.h"

namespace commsPackage {

// Owns the tasks it holds. Once shut down it refuses pushes and pop
// returns null at once.
class TALKUTIL_EXPORT ThreadSafeQueue {
public:
    ThreadSafeQueue();
    virtual ~ThreadSafeQueue();
    // False when the queue is shut down; the task then stays the caller's.
    virtual bool push(PackagedTaskBase *task);
    virtual bool push_front(PackagedTaskBase *task);
    // Blocks until a task is queued or the queue is shut down (null).
    virtual PackagedTaskBase *pop();
    virtual size_t size();
    // Deletes the queued tasks without running them.
    virtual void shutdown();

private:
    bool insert(PackagedTaskBase *task, bool atFront, const char *lockError);

    std::deque<PackagedTaskBase *> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_shutdown{false};
};

class TALKUTIL_EXPORT ExecutionThread {
public:
    explicit ExecutionThread(ThreadSafeQueue &queue);
    // Joins the worker; its queue must have been shut down first.
    ~ExecutionThread();
    void initialize();
    void shutdown();
    void threadLoop();
    static void *threadStarter(void *self);

private:
    bool m_initialized = false;
    ThreadSafeQueue &m_queue;
    std::thread m_thread;
    std::atomic<bool> m_shutdown{false};
};

class TALKUTIL_EXPORT Executor {
public:
    Executor();
    virtual ~Executor();

    // Queues a call of `function` on `object` with copies of `args`; false
    // when it was dropped (flushing or shut down).
    template <typename Object, typename Function, typename... Args>
    bool submit(const std::string &name, Object *object, Function function, Args &&...args) {
        if (m_isFlushing) {
            Logger::logDebug("Flushing and did not Submit Task " + name, "Executor");
            return false;
        }
        return queueTask(makePackagedTask(name, object, function, std::forward<Args>(args)...));
    }

    // Runs every task queued so far, then closes the executor to new ones.
    // Not to be called on the executor's own worker.
    virtual void flushTasks();
    void flushDone();
    // Deletes queued tasks unrun and tells the worker to stop.
    virtual void shutdown();

private:
    bool queueTask(PackagedTaskBase *task);

    std::mutex m_mutex;
    std::condition_variable m_flushCondition;
    std::atomic<bool> m_isFlushing{false};
    std::atomic<bool> m_flushDone{false};
    ThreadSafeQueue m_queue;
    ExecutionThread m_executionThread;
};

}  // namespace commsPackage

#endif
