/* First-in-first-out work queue executed one callable at a time.
 *
 * AUTO_THREAD: a worker thread starts when work arrives and ends after the
 * idle time-out, so an idle daemon holds no thread. CALLER_THREAD: the owner
 * calls run() on a thread of its own; it returns once the executor is shut
 * down. Callables run without the executor lock held, so they may push more
 * work. */
#ifndef VANTORUTIL_QUEUE_EXECUTOR_H
#define VANTORUTIL_QUEUE_EXECUTOR_H

#include "vantorutil_base_export.h"

#include <chrono>
#include <functional>
#include <memory>

#include "vantorutil/TaskClock.h"

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT QueueExecutor {
public:
    enum Type { AUTO_THREAD = 0, CALLER_THREAD = 1 };
    enum State { STARTING = 0, RUNNING = 1, STOPPED = 2, DESTROYING = 3 };

    // An idle time-out of 0 or less becomes 1000 ms, counted on `clock` (the
    // steady clock when none is given). With `noPowerGuard` the worker holds
    // no power-resource guard and waits plainly.
    QueueExecutor(Type type, std::chrono::milliseconds idleTimeout, bool noPowerGuard = false,
                  std::shared_ptr<TaskClock> clock = nullptr);
    // Stops the worker and waits for the running callable; queued callables
    // are discarded.
    ~QueueExecutor();
    QueueExecutor(const QueueExecutor&) = delete;
    QueueExecutor& operator=(const QueueExecutor&) = delete;

    void push(std::function<void()> callable);
    // The worker loop.
    void run();
    // Tells the current worker to stop; does not wait. Queued callables stay
    // queued and run after the next push.
    void shutdown();
    bool isEmpty();

private:
    struct Core;
    // `automatic`: the worker a push started (not a caller of run()).
    static void run(const std::shared_ptr<Core>& core, bool automatic);

    // Shared with the worker, so that a callable may drop the executor.
    std::shared_ptr<Core> m_core;
};

}  // namespace util
}  // namespace corvane

#endif
