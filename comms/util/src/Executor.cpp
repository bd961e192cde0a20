/*
 * Runs submitted calls on one worker thread. A submit puts a heap-allocated task in the
 * ThreadSafeQueue; the ExecutionThread's loop pops it, executes it and deletes it. The queue's
 * mutex guards the deque, while the Executor's own mutex serves only the handshake between
 * flushTasks and flushDone. Stopping takes two signals, the queue's shutdown to release a worker
 * blocked in pop and the thread's flag to end its loop; destruction then joins the worker.
 */
#include "talkutil/Executor.h"

#include "talkutil/CommsException.h"

namespace commsPackage {
namespace {

constexpr char kQueueTag[] = "ThreadSafeQueue";
constexpr char kThreadTag[] = "ExecutionThread";
constexpr char kExecutorTag[] = "Executor";

// Takes `mutex`, turning a failure into the operation's fixed exception text.
std::unique_lock<std::mutex> lockOrThrow(std::mutex &mutex, const char *text) {
    try {
        return std::unique_lock<std::mutex>(mutex);
    } catch (const std::system_error &) {
        throw CommsException(text);
    }
}

std::unique_lock<std::mutex> lockOrThrowDetailed(std::mutex &mutex, const std::string &prefix) {
    try {
        return std::unique_lock<std::mutex>(mutex);
    } catch (const std::system_error &error) {
        throw CommsException(prefix + describeSystemError(error));
    }
}

}  // namespace

PackagedTaskBase::PackagedTaskBase(std::string name) : m_name(std::move(name)) {}
PackagedTaskBase::~PackagedTaskBase() = default;

ThreadSafeQueue::ThreadSafeQueue() = default;
ThreadSafeQueue::~ThreadSafeQueue() { shutdown(); }

bool ThreadSafeQueue::push(PackagedTaskBase *task) {
    return insert(task, false, "Error Acquiring Lock During Push ThreadSafeQueue");
}

bool ThreadSafeQueue::push_front(PackagedTaskBase *task) {
    return insert(task, true, "Error Acquiring Lock During Push Front ThreadSafeQueue");
}

bool ThreadSafeQueue::insert(PackagedTaskBase *task, bool atFront, const char *lockError) {
    {
        auto lock = lockOrThrow(m_mutex, lockError);
        // Tested under the same lock that shutdown holds, so no task can enter after the queue has
        // been emptied.
        if (m_shutdown) {
            Logger::logDebug("Pushing task " + task->name() + " to queue ignored as it was shutdown", "");
            return false;
        }
        if (atFront) {
            m_queue.push_front(task);
            // The name is read while the lock is held: once it is released, the worker may pop,
            // run and delete the task.
            Logger::logDebug("Task " + task->name() + " was pushed to the front of queue, current size is: " +
                                 std::to_string(m_queue.size()),
                             kQueueTag);
        } else {
            m_queue.push_back(task);
            Logger::logDebug(
                "Task " + task->name() + " was pushed to queue, current size is: " + std::to_string(m_queue.size()),
                kQueueTag);
        }
    }
    m_condition.notify_all();
    return true;
}

PackagedTaskBase *ThreadSafeQueue::pop() {
    auto lock = lockOrThrow(m_mutex, "Error Acquiring Lock During Pop ThreadSafeQueue");
    m_condition.wait(lock, [this] { return !m_queue.empty() || m_shutdown; });
    if (m_shutdown) {
        if (!m_queue.empty()) {
            Logger::logDebug("Popping a task from queue ignored as it was shutdown", kQueueTag);
        }
        return nullptr;
    }
    PackagedTaskBase *task = m_queue.front();
    m_queue.pop_front();
    Logger::logDebug(
        "Task " + task->name() + " was popped from queue, current size is: " + std::to_string(m_queue.size()),
        kQueueTag);
    return task;
}

size_t ThreadSafeQueue::size() {
    auto lock = lockOrThrow(m_mutex, "Error Acquiring Lock During get size of ThreadSafeQueue");
    return m_queue.size();
}

void ThreadSafeQueue::shutdown() {
    {
        auto lock = lockOrThrow(m_mutex, "Error Acquiring Lock During shutdown ThreadSafeQueue");
        if (!m_shutdown) {
            Logger::logDebug("Shutdown", kQueueTag);
            m_shutdown = true;
            // Tasks are destroyed with m_mutex held, so the destructors of their stored arguments
            // must not call back into this queue.
            while (!m_queue.empty()) {
                PackagedTaskBase *task = m_queue.front();
                m_queue.pop_front();
                Logger::logDebug("Freeing task resources " + task->name() + " current queue size is " +
                                     std::to_string(m_queue.size()),
                                 kQueueTag);
                delete task;
            }
        }
    }
    m_condition.notify_all();
}

ExecutionThread::ExecutionThread(ThreadSafeQueue &queue) : m_queue(queue) {}

ExecutionThread::~ExecutionThread() {
    if (!m_initialized) {
        return;
    }
    // This only sets the flag. The join then waits for a task in progress to finish, so the
    // destructor must not run on the worker itself.
    shutdown();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ExecutionThread::initialize() {
    if (m_initialized) {
        Logger::logWarn("ExecutionThread::initialize - Already initialized", kThreadTag);
        return;
    }
    try {
        m_thread = std::thread(threadStarter, this);
    } catch (const std::system_error &error) {
        Logger::logError("Starting worker thread loop failed", kThreadTag);
        throw CommsException("ExecutionThread::initialize - error creating thread, error - " +
                             describeSystemError(error));
    }
    // Set only once the thread exists, so the destructor skips the join when creation threw.
    m_initialized = true;
}

void ExecutionThread::shutdown() {
    if (m_shutdown) {
        return;
    }
    Logger::logDebug("Shutdown", kThreadTag);
    m_shutdown = true;
}

void ExecutionThread::threadLoop() {
    Logger::logDebug("Starting worker thread loop", kThreadTag);
    while (!m_shutdown) {
        PackagedTaskBase *task = m_queue.pop();
        if (task == nullptr) {
            continue;
        }
        Logger::logDebug("Executing a task " + task->name(), kThreadTag);
        // An exception leaving a task would escape the thread function and end the process, so
        // tasks must handle their own.
        task->execute();
        delete task;
    }
    Logger::logDebug("Ending worker thread loop", kThreadTag);
}

void *ExecutionThread::threadStarter(void *self) {
    static_cast<ExecutionThread *>(self)->threadLoop();
    return nullptr;
}

Executor::Executor() : m_executionThread(m_queue) { m_executionThread.initialize(); }

// Members are destroyed in reverse order of declaration: the thread is joined first, while the
// queue it refers to still exists.
Executor::~Executor() { shutdown(); }

bool Executor::queueTask(PackagedTaskBase *task) {
    // Logged before the push, since an accepted task may already have been run and deleted when
    // push returns.
    Logger::logDebug("Submitted Task " + task->name(), kExecutorTag);
    if (m_queue.push(task)) {
        return true;
    }
    delete task;  // refused by a shut-down queue: nobody else will free it
    return false;
}

void Executor::flushTasks() {
    Logger::logDebug("Started Flush", kExecutorTag);
    // Held from before the request is queued until the wait releases it, so flushDone cannot
    // signal before this thread is waiting.
    auto lock = lockOrThrowDetailed(m_mutex, "Error Acquiring Lock During flushTasks: ");
    Logger::logDebug("Submitting Flush Task", kExecutorTag);
    bool wasFlushing = m_isFlushing;
    // Must come before m_isFlushing is raised, or submit would refuse the request itself. With A
    // and B queued, the worker runs A, B, then flushDone.
    bool queued = submit("Flushing Request", this, &Executor::flushDone);
    m_isFlushing = true;
    // A second flush has its request refused too, but wasFlushing sends it on to wait for the
    // first one's m_flushDone.
    if (!wasFlushing && !queued) {
        // Already shut down: nothing is left to run, so there is nothing to
        // wait for (the flush task would never come).
        Logger::logDebug("Finished Flush", kExecutorTag);
        return;
    }
    // m_flushDone is never cleared, so a flush after a finished one does not block here.
    m_flushCondition.wait(lock, [this] { return m_flushDone.load(); });
    Logger::logDebug("Finished Flush", kExecutorTag);
}

void Executor::flushDone() {
    {
        auto lock = lockOrThrowDetailed(m_mutex, "Error Acquiring Lock During flushDone: ");
        m_flushDone = true;
    }
    m_flushCondition.notify_all();
}

void Executor::shutdown() {
    Logger::logDebug("Shutdown", kExecutorTag);
    m_queue.shutdown();
    m_executionThread.shutdown();
}

}  // namespace commsPackage
