#include "vantorutil/ScheduledExecutor.h"

#include "Counters.h"
#include "vantorutil/Log.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/System.h"

#include <atomic>
#include <exception>
#include <vector>

namespace corvane {
namespace util {

struct ScheduledExecutor::Core {
    Core(std::shared_ptr<TaskClock> taskClock, TimePoint maximum)
        : clock(std::move(taskClock)), maxTimePoint(maximum), nextWakeTime(maximum) {}

    const std::shared_ptr<TaskClock> clock;
    const TimePoint maxTimePoint;
    // Both flags are read together by the worker, under the mutex.
    bool terminate = false;
    bool timeChanged = false;
    TimePoint nextWakeTime;
    std::list<std::weak_ptr<Task>> tasks;
    std::mutex mutex;
    std::condition_variable condition;
};

namespace {
// A task due at the maximum time point is not pending.
constexpr std::chrono::hours MAX_HORIZON(100000);
}  // namespace

std::shared_ptr<ScheduledExecutor> ScheduledExecutor::create(std::shared_ptr<TaskClock> clock) {
    try {
        std::shared_ptr<ScheduledExecutor> executor(new ScheduledExecutor(clock ? clock : TaskClock::steady()));
        executor->m_self = executor;
        return executor;
    } catch (const std::exception& e) {
        // No thread (or no memory) for the worker: the caller gets nothing.
        VU_LOGE("Unable to start the executor: %s", e.what());
        return nullptr;
    }
}

ScheduledExecutor::ScheduledExecutor(std::shared_ptr<TaskClock> clock)
    : m_core(std::make_shared<Core>(clock, clock->now() + MAX_HORIZON)) {
    m_worker = std::thread(&ScheduledExecutor::runner, m_core);
}

ScheduledExecutor::~ScheduledExecutor() { terminate(); }

bool ScheduledExecutor::usePowerTimer() { return false; }

ScheduledExecutor::TimePoint ScheduledExecutor::getCurrentBootTimePoint() {
    System::TimePoint boot;
    if (System::getCurrentBootTimePoint(boot)) return boot;
    countLibraryMetric(METRICS_TAG, "GetBootTimeError");
    return Clock::now();
}

ScheduledExecutor::TimePoint ScheduledExecutor::getIdleTimePoint() const { return m_core->maxTimePoint; }

ScheduledExecutor::TimePoint ScheduledExecutor::now() {
    return usePowerTimer() ? getCurrentBootTimePoint() : m_core->clock->now();
}

std::shared_ptr<ScheduledExecutor::Task> ScheduledExecutor::addTask(std::chrono::milliseconds delay,
                                                                    std::function<void()> callable) {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    if (m_core->terminate) return nullptr;
    std::shared_ptr<Task> task(new Task(m_self.lock(), std::move(callable), delay, now() + delay));
    task->m_self = task;
    m_core->tasks.push_back(task);
    if (task->m_due < m_core->nextWakeTime) {
        // At once, not when the worker next looks: a wait on the power timer
        // that starts now must end at this task's time.
        m_core->nextWakeTime = task->m_due;
        m_core->timeChanged = true;
        m_core->condition.notify_one();
    }
    return task;
}

void ScheduledExecutor::changeTime(const std::shared_ptr<Task>& task, TimePoint due) {
    if (!task) return;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    task->m_due = due;
    if (due < m_core->nextWakeTime) {
        m_core->nextWakeTime = due;
        m_core->timeChanged = true;
        m_core->condition.notify_one();
    }
}

void ScheduledExecutor::terminate() {
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->terminate = true;
        m_core->condition.notify_one();
    }
    std::lock_guard<std::mutex> join(m_workerMutex);
    if (!m_worker.joinable()) return;
    if (m_worker.get_id() == std::this_thread::get_id()) {
        // Called from one of our own tasks: the worker leaves by itself once
        // the task returns.
        m_worker.detach();
    } else {
        m_worker.join();
    }
}

std::unique_lock<std::mutex> ScheduledExecutor::lockForWait() { return std::unique_lock<std::mutex>(m_core->mutex); }

bool ScheduledExecutor::waitUsingPwrTimer(std::unique_lock<std::mutex>& lock, const std::function<bool()>& predicate) {
    auto remaining = m_core->nextWakeTime - m_core->clock->now();
    if (remaining <= std::chrono::nanoseconds(999999)) return predicate();

    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Core> core = m_core;
    PowerServiceTimer timer;
    bool started = timer.startTimer(std::chrono::duration_cast<std::chrono::milliseconds>(remaining), [fired, core] {
        fired->store(true);
        // Lets a waiter between its check and its sleep see the flag.
        { std::lock_guard<std::mutex> sync(core->mutex); }
        // All: the worker sleeps on the same condition variable and must not
        // take the waiter's wake-up.
        core->condition.notify_all();
    });
    if (!started) {
        VU_LOGW("Unable to create Power timer, Fallback to condition variable timeout");
        while (!predicate() && m_core->clock->now() < m_core->nextWakeTime) {
            m_core->condition.wait_until(lock, m_core->clock->wakeBy(m_core->nextWakeTime));
        }
        return predicate();
    }
    auto guard = PowerResourceGuard::findForCurrentThread();
    if (guard) guard->release();
    while (!fired->load() && !predicate()) m_core->condition.wait(lock);
    if (guard) guard->acquire();
    // The expiry callback may need the mutex to finish; stop without it.
    lock.unlock();
    timer.stopTimer();
    lock.lock();
    return predicate();
}

void ScheduledExecutor::runner(std::shared_ptr<Core> core) {
    std::shared_ptr<PowerResourceGuard> guard;
    if (PowerResourceGuard::isInitialised()) guard = PowerResourceGuard::getInstance(true);

    std::unique_lock<std::mutex> lock(core->mutex);
    while (!core->terminate) {
        if (guard) guard->release();
        while (!core->terminate && !core->timeChanged && core->clock->now() < core->nextWakeTime) {
            core->condition.wait_until(lock, core->clock->wakeBy(core->nextWakeTime));
        }
        if (guard) guard->acquire();
        // Pending tasks do not run once terminated.
        if (core->terminate) break;

        core->nextWakeTime = core->maxTimePoint;
        TimePoint now = core->clock->now();
        // Every task seen is held until the lock is dropped: the last
        // reference to a task may hold the last reference to the executor,
        // whose destruction needs the lock.
        std::vector<std::shared_ptr<Task>> seen;
        std::vector<std::shared_ptr<Task>> due;
        for (auto it = core->tasks.begin(); it != core->tasks.end();) {
            std::shared_ptr<Task> task = it->lock();
            if (!task) {
                it = core->tasks.erase(it);
                continue;
            }
            if (task->m_due > now) {
                if (task->m_due < core->nextWakeTime) core->nextWakeTime = task->m_due;
            } else {
                task->m_due = core->maxTimePoint;
                due.push_back(task);
            }
            seen.push_back(std::move(task));
            ++it;
        }
        core->timeChanged = false;
        lock.unlock();
        for (const auto& task : due) {
            if (task->m_callable) task->m_callable();
        }
        due.clear();
        seen.clear();
        lock.lock();
    }
    lock.unlock();
    guard.reset();
}

ScheduledExecutor::Task::Task(std::shared_ptr<ScheduledExecutor> executor, std::function<void()> callable,
                              std::chrono::milliseconds delay, TimePoint due)
    : m_executor(std::move(executor)), m_callable(std::move(callable)), m_delay(delay), m_due(due) {}

void ScheduledExecutor::Task::restart() {
    std::lock_guard<std::mutex> lock(m_restartMutex);
    m_executor->changeTime(m_self.lock(), m_executor->now() + m_delay);
}

void ScheduledExecutor::Task::cancel() { m_executor->changeTime(m_self.lock(), m_executor->m_core->maxTimePoint); }

}  // namespace util
}  // namespace corvane
