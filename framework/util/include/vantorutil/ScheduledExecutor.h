/* Timed tasks on one worker thread per executor.
 *
 * A task runs once when its due time comes and can be restarted (due again
 * one delay later) or cancelled any number of times. The executor keeps only
 * weak references to tasks: dropping the last pointer to a task stops it for
 * good. A live task keeps its executor alive. Tasks due in the same pass run
 * in creation order, without the executor lock held, so they may create,
 * restart and cancel tasks of the same executor. */
#ifndef VANTORUTIL_SCHEDULED_EXECUTOR_H
#define VANTORUTIL_SCHEDULED_EXECUTOR_H

#include "vantorutil_base_export.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <ujo_log.h>

#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/TaskClock.h"

// The log tag and metrics program of createTask's lines and counters: the
// caller's own (it is inline), which a caller may define before including
// this header.
#ifndef VANTORUTIL_CALLER_LOG_TAG
#define VANTORUTIL_CALLER_LOG_TAG "VantorUtil"
#endif
#ifndef VANTORUTIL_CALLER_METRICS_PROGRAM
#define VANTORUTIL_CALLER_METRICS_PROGRAM "VantorUtil"
#endif

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT ScheduledExecutor {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr const char* METRICS_TAG = "ScheduledExecutor";

    class Task {
    public:
        // Due again one delay from now.
        void restart();
        // Not due until restarted.
        void cancel();
        std::chrono::milliseconds delay() const { return m_delay; }

    private:
        friend class ScheduledExecutor;
        Task(std::shared_ptr<ScheduledExecutor> executor, std::function<void()> callable,
             std::chrono::milliseconds delay, TimePoint due);

        std::weak_ptr<Task> m_self;
        std::shared_ptr<ScheduledExecutor> m_executor;
        std::function<void()> m_callable;
        std::mutex m_restartMutex;
        std::chrono::milliseconds m_delay;
        TimePoint m_due;  // guarded by the executor's mutex
    };

    // Tasks fall due on `clock` (the steady clock when none is given).
    static std::shared_ptr<ScheduledExecutor> create(std::shared_ptr<TaskClock> clock = nullptr);
    virtual ~ScheduledExecutor();

    // A task due `delay` from now, or empty for a delay of 0 or less or when
    // the executor is shutting down. Inline: it logs and counts as its caller.
    std::shared_ptr<Task> createTask(std::chrono::milliseconds delay, std::function<void()> callable) {
        if (delay.count() <= 0) {
            ::ujo_log(0, UJO_LOG_ERROR, VANTORUTIL_CALLER_LOG_TAG, "%.*s::%s - Invalid delay: %ld", 17,
                      "ScheduledExecutor", "createTask", static_cast<long>(delay.count()));
            countCallerMetric("InvalidDelay");
            return nullptr;
        }
        std::shared_ptr<Task> task = addTask(delay, std::move(callable));
        if (!task) {
            ::ujo_log(0, UJO_LOG_ERROR, VANTORUTIL_CALLER_LOG_TAG, "%.*s::%s - This executor is shutting down", 17,
                      "ScheduledExecutor", "createTask");
            countCallerMetric("ShuttingDown");
        }
        return task;
    }
    void changeTime(const std::shared_ptr<Task>& task, TimePoint due);
    // Stops the worker; pending tasks do not run and no new task is accepted.
    void terminate();

    // The executor's clock: the boot-time clock with the power timer, else
    // the clock it was created on.
    TimePoint getCurrentTime() { return now(); }
    // Far enough ahead (100,000 hours after creation) that a task due there
    // never runs: moving a task there disarms it.
    TimePoint getIdleTimePoint() const;

    TimePoint getCurrentBootTimePoint();
    static bool usePowerTimer();
    // Waits on a wake-capable timer for the next wake time; `lock` holds the
    // executor's mutex (see lockForWait).
    bool waitUsingPwrTimer(std::unique_lock<std::mutex>& lock, const std::function<bool()>& predicate);
    std::unique_lock<std::mutex> lockForWait();

private:
    struct Core;
    explicit ScheduledExecutor(std::shared_ptr<TaskClock> clock);
    // The task entered in the schedule; empty when the executor is
    // shutting down.
    std::shared_ptr<Task> addTask(std::chrono::milliseconds delay, std::function<void()> callable);
    static void countCallerMetric(const char* counter) {
        MetricsWrapper metrics(VANTORUTIL_CALLER_METRICS_PROGRAM, METRICS_TAG);
        metrics.addCounter(counter, 1);
    }
    TimePoint now();
    static void runner(std::shared_ptr<Core> core);

    // Shared with the worker, so that the executor may be destroyed on its
    // own worker (when a task held the last reference).
    std::shared_ptr<Core> m_core;
    std::weak_ptr<ScheduledExecutor> m_self;
    std::mutex m_workerMutex;  // serialises joining the worker
    std::thread m_worker;
};

}  // namespace util
}  // namespace corvane

#endif
