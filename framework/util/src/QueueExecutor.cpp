#include "vantorutil/QueueExecutor.h"

#include "vantorutil/Log.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/ScheduledConditionVariable.h"

#include <deque>
#include <system_error>
#include <mutex>
#include <thread>

namespace corvane {
namespace util {

struct QueueExecutor::Core {
    Type type = AUTO_THREAD;
    std::chrono::milliseconds idleTimeout{1000};
    int state = STOPPED;
    std::mutex mutex;
    ScheduledConditionVariable condition;
    std::deque<std::function<void()>> queue;
    std::thread worker;
    // The automatic worker has not yet decided to leave: a push after a
    // shutdown keeps it going instead of starting a second one.
    bool workerLive = false;
    bool noPowerGuard = false;
    std::shared_ptr<TaskClock> clock;
};

namespace {
// Waits for a finished or finishing worker, unless it is the calling thread.
void reap(std::thread& worker) {
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
    } else {
        worker.join();
    }
}
}  // namespace

QueueExecutor::QueueExecutor(Type type, std::chrono::milliseconds idleTimeout, bool noPowerGuard,
                             std::shared_ptr<TaskClock> clock)
    : m_core(std::make_shared<Core>()) {
    m_core->clock = clock ? clock : TaskClock::steady();
    m_core->type = type == AUTO_THREAD ? AUTO_THREAD : CALLER_THREAD;
    m_core->idleTimeout = idleTimeout.count() > 0 ? idleTimeout : std::chrono::milliseconds(1000);
    m_core->noPowerGuard = noPowerGuard;
}

QueueExecutor::~QueueExecutor() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->state = DESTROYING;
        m_core->condition.notify_all();
        worker = std::move(m_core->worker);
    }
    reap(worker);
}

void QueueExecutor::push(std::function<void()> callable) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->queue.push_back(std::move(callable));
        if (m_core->type == AUTO_THREAD && m_core->state == STOPPED && m_core->workerLive) {
            // Told to stop but still in its callable: it carries on, so
            // callables stay one at a time and in order.
            m_core->state = RUNNING;
        } else if (m_core->type == AUTO_THREAD && m_core->state == STOPPED) {
            previous = std::move(m_core->worker);
            try {
                m_core->worker = std::thread([core = m_core] { run(core, true); });
                m_core->workerLive = true;
                m_core->state = STARTING;
            } catch (const std::system_error& e) {
                // The callable stays queued; the next push tries again.
                VU_LOGE("Unable to start a worker: %s", e.what());
            }
        }
        m_core->condition.notify_all();
    }
    // A worker told to stop may still need the lock to leave.
    reap(previous);
}

void QueueExecutor::run() {
    // A copy: the owner's loop must outlive a destruction of the executor.
    std::shared_ptr<Core> core = m_core;
    run(core, false);
}

void QueueExecutor::run(const std::shared_ptr<Core>& core, bool automatic) {
    std::unique_lock<std::mutex> lock(core->mutex);
    std::shared_ptr<PowerResourceGuard> guard;
    if (!core->noPowerGuard) guard = PowerResourceGuard::getInstance(true);
    // A push may have re-armed the automatic worker before it got here; it
    // is the only one, so only a caller of run() can find another active.
    if ((!automatic && core->state == RUNNING) || core->state == DESTROYING) {
        VU_LOGE("Another task is already active or this executor is being destroyed");
        if (automatic) core->workerLive = false;
        lock.unlock();
        return;
    }
    core->state = RUNNING;
    for (;;) {
        if (core->type == CALLER_THREAD) {
            bool stop = false;
            while (core->queue.empty()) {
                if (core->state != RUNNING) {
                    stop = true;
                    break;
                }
                if (core->noPowerGuard) {
                    core->condition.inner().wait(lock);
                } else {
                    core->condition.wait(lock);
                }
            }
            if (stop) break;
        } else {
            const auto deadline = core->clock->now() + core->idleTimeout;
            const auto wake = [&core] { return !core->queue.empty() || core->state != RUNNING; };
            while (!wake() && core->clock->now() < deadline) {
                if (core->noPowerGuard) {
                    core->condition.inner().wait_until(lock, core->clock->wakeBy(deadline));
                } else {
                    core->condition.wait_until(lock, core->clock->wakeBy(deadline), wake);
                }
            }
        }
        if (core->state != RUNNING) break;
        if (core->queue.empty()) {
            core->state = STOPPED;
            break;
        }
        // Taken off before the call, so a worker started meanwhile never sees
        // a half-consumed entry.
        std::function<void()> callable = std::move(core->queue.front());
        core->queue.pop_front();
        lock.unlock();
        if (callable) callable();
        callable = nullptr;
        lock.lock();
    }
    // Decided under the same hold as the stop itself.
    if (automatic) core->workerLive = false;
    lock.unlock();
    guard.reset();
}

void QueueExecutor::shutdown() {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->state = STOPPED;
    m_core->condition.notify_all();
}

bool QueueExecutor::isEmpty() {
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->queue.empty();
}

}  // namespace util
}  // namespace corvane
