/* Threading helpers of the SDK: a one-worker task queue and a condition
 * variable wrapper. */
#ifndef CLIENTSDK_THREADING_H
#define CLIENTSDK_THREADING_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace threading {

// Where a task joins the queue. Back (2) is the ordinary position.
enum class QueuePosition : int {
    Front = 1,
    Back = 2,
};

/* One worker thread running queued tasks one at a time, in queue order.
 *
 * - `shutdown` drops the queued tasks (their promises broken at once),
 *   waits for the running one, and refuses every later task.
 * - Destruction without `shutdown` lets the worker run the tasks already
 *   queued, then ends it; tasks offered meanwhile are refused.
 * A refused `pushFunction` returns a future whose `get` reports a broken
 * promise instead of blocking for ever. The executor must not be destroyed
 * by one of its own tasks. */
class CLIENTSDK_EXPORT Executor {
public:
    Executor();
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    void execute(std::function<void()> task);
    // True when the task was accepted.
    bool execute(std::function<void()> task, QueuePosition position);

    template <typename Task>
    auto pushFunction(QueuePosition position, Task&& task) -> std::future<decltype(task())> {
        using Result = decltype(task());
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<Task>(task));
        auto future = packaged->get_future();
        // A refused task is dropped here, which breaks its promise.
        enqueue([packaged] { (*packaged)(); }, position);
        return future;
    }

    // The same, with the position given as its number.
    bool execute(std::function<void()> task, int position) {
        return execute(std::move(task), static_cast<QueuePosition>(position));
    }
    template <typename Task>
    auto pushFunction(int position, Task&& task) -> std::future<decltype(task())> {
        return pushFunction(static_cast<QueuePosition>(position), std::forward<Task>(task));
    }

    void shutdown();
    bool isShutdown() const;
    // True while no task is queued or running.
    bool isEmpty() const;

private:
    bool enqueue(std::function<void()> task, QueuePosition position);
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;       // a task is running
    bool m_refusing = false;      // no new task is taken (shutdown or destruction)
    bool m_dropQueued = false;    // shutdown: queued tasks are thrown away
    bool m_shutdown = false;
    std::thread m_worker;
};

class CLIENTSDK_EXPORT ConditionVariableWrapper {
public:
    ConditionVariableWrapper() = default;

    // Called with `lock` held; returns with it held once `predicate` is
    // true (true) or `timeout` has passed (false). A negative time-out
    // checks the predicate once.
    bool waitForInner(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout,
                      std::function<bool()> predicate);
    void notifyOne();
    void notifyAll();

private:
    std::condition_variable m_condition;
};

}  // namespace threading
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
