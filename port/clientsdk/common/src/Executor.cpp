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

Executor::Executor() : m_worker(&Executor::run, this) {}

Executor::~Executor() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusing = true;
    }
    m_wake.notify_all();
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
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refusing) return false;
        if (position == QueuePosition::Front) {
            m_queue.push_front(std::move(task));
        } else {
            m_queue.push_back(std::move(task));
        }
    }
    m_wake.notify_all();
    return true;
}

void Executor::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusing = true;
        m_dropQueued = true;
        m_shutdown = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    // Dropped tasks (and the promises they hold) go at once, outside the
    // lock: their callers have their answer without waiting for the task
    // that still runs.
    dropped.clear();
    if (std::this_thread::get_id() == m_worker.get_id()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_running; });
}

bool Executor::isShutdown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shutdown;
}

bool Executor::isEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty() && !m_running;
}

void Executor::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_refusing; });
        if (m_queue.empty() || m_dropQueued) return;
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = true;
        lock.unlock();
        runGuarded(task);
        task = nullptr;
        lock.lock();
        m_running = false;
        m_wake.notify_all();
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
