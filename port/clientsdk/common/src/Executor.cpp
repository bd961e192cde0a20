#include "clientsdk/Threading.h"

#include <exception>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace threading {

namespace {
// Longer waits are treated as waits without end (and keep deadlines from
// overflowing the clock).
constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);
// A task that throws is logged and the worker goes on with the next one.
void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        logger::ocsdkError(logger::LogEntry("Executor", "taskFailed").d("reason", error.what()));
    } catch (...) {
        logger::ocsdkError(logger::LogEntry("Executor", "taskFailed").d("reason", "unknownException"));
    }
}

}  // namespace

Executor::Executor() : m_state(std::make_shared<State>()) { m_worker = std::thread(&Executor::run, m_state); }

Executor::~Executor() {
    const bool ownTask = std::this_thread::get_id() == m_worker.get_id();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->refusing = true;
        if (ownTask) {
            m_state->dropQueued = true;
            dropped.swap(m_state->queue);
        }
    }
    m_state->wake.notify_all();
    dropped.clear();
    if (ownTask) {
        m_worker.detach();
        return;
    }
    if (m_worker.joinable()) m_worker.join();
}

void Executor::execute(std::function<void()> task) { enqueue(std::move(task), QueuePosition::Back); }

bool Executor::execute(std::function<void()> task, QueuePosition position) {
    return enqueue(std::move(task), position);
}

bool Executor::enqueue(std::function<void()> task, QueuePosition position) {
    if (!task) return false;
    if (position != QueuePosition::Front && position != QueuePosition::Back) return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->refusing) return false;
        if (position == QueuePosition::Front) {
            m_state->queue.push_front(std::move(task));
        } else {
            m_state->queue.push_back(std::move(task));
        }
    }
    m_state->wake.notify_all();
    return true;
}

void Executor::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->refusing = true;
        m_state->dropQueued = true;
        m_state->shutdown = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_all();
    // Dropped tasks (and the promises they hold) go at once, outside the
    // lock: their callers have their answer without waiting for the task
    // that still runs.
    dropped.clear();
    if (std::this_thread::get_id() == m_worker.get_id()) return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->wake.wait(lock, [this] { return !m_state->running; });
}

bool Executor::isShutdown() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->shutdown;
}

bool Executor::isEmpty() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->queue.empty() && !m_state->running;
}

void Executor::run(const std::shared_ptr<State>& shared) {
    // The worker's own reference: the state outlives an executor that let
    // this thread go.
    const std::shared_ptr<State> state = shared;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return !state->queue.empty() || state->refusing; });
        if (state->queue.empty() || state->dropQueued) return;
        std::function<void()> task = std::move(state->queue.front());
        state->queue.pop_front();
        state->running = true;
        lock.unlock();
        runGuarded(task);
        task = nullptr;
        lock.lock();
        state->running = false;
        state->wake.notify_all();
    }
}

bool ConditionVariableWrapper::waitForInner(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout,
                                            std::function<bool()> predicate) {
    if (!predicate) predicate = [] { return false; };
    if (timeout >= kLongestWait) {
        m_condition.wait(lock, predicate);
        return true;
    }
    if (timeout <= std::chrono::nanoseconds::zero()) return predicate();
    return m_condition.wait_until(lock, std::chrono::steady_clock::now() + timeout, predicate);
}

void ConditionVariableWrapper::notifyOne() { m_condition.notify_one(); }

void ConditionVariableWrapper::notifyAll() { m_condition.notify_all(); }

}  // namespace threading
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
