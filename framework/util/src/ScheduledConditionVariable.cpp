#include "vantorutil/ScheduledConditionVariable.h"

#include "vantorutil/PowerResource.h"

namespace corvane {
namespace util {

namespace {

// Releases both locks for the duration of a wait, the inner one first.
class DualLock {
public:
    DualLock(std::unique_lock<std::mutex>& outer, std::unique_lock<std::mutex>& inner)
        : m_outer(outer), m_inner(inner) {}
    void lock() {
        m_outer.lock();
        m_inner.lock();
    }
    void unlock() {
        m_inner.unlock();
        m_outer.unlock();
    }

private:
    std::unique_lock<std::mutex>& m_outer;
    std::unique_lock<std::mutex>& m_inner;
};

}  // namespace

bool ScheduledConditionVariable::usePowerTimer() { return false; }

void ScheduledConditionVariable::addToThreadNotifyMap(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_notifyTable[thread] = WAITING;
}

void ScheduledConditionVariable::removeFromThreadNotifyMap(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_notifyTable.erase(thread);
}

bool ScheduledConditionVariable::didThreadTimeOut(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    auto it = m_notifyTable.find(thread);
    return it != m_notifyTable.end() && it->second == TIMED_OUT;
}

bool ScheduledConditionVariable::isThreadAlreadyPresentLocked(std::thread::id thread) {
    return m_notifyTable.find(thread) != m_notifyTable.end();
}

void ScheduledConditionVariable::notify_all() {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    for (auto& entry : m_notifyTable) entry.second = NOTIFIED;
    // A waiter between its check and its sleep holds the inner mutex.
    { std::lock_guard<std::mutex> inner(m_innerMutex); }
    m_inner.notify_all();
}

void ScheduledConditionVariable::notifyTimeOut(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    if (!isThreadAlreadyPresentLocked(thread)) {
        VU_LOGW("Thread already closed");
        return;
    }
    m_notifyTable[thread] = TIMED_OUT;
    { std::lock_guard<std::mutex> inner(m_innerMutex); }
    m_inner.notify_all();
}

bool ScheduledConditionVariable::isWaitingForNotify(std::thread::id thread, std::unique_lock<std::mutex>& innerLock) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    auto it = m_notifyTable.find(thread);
    if (it == m_notifyTable.end() || it->second != WAITING) return false;
    // Taken before the table lock is dropped, so no notification can pass
    // between this check and the sleep.
    innerLock.lock();
    return true;
}

bool ScheduledConditionVariable::wait(std::unique_lock<std::mutex>& lock) {
    std::thread::id self = std::this_thread::get_id();
    addToThreadNotifyMap(self);
    auto guard = PowerResourceGuard::findForCurrentThread();
    if (guard) guard->release();
    for (;;) {
        std::unique_lock<std::mutex> innerLock(m_innerMutex, std::defer_lock);
        if (!isWaitingForNotify(self, innerLock)) break;
        DualLock both(lock, innerLock);
        m_inner.wait(both);
    }
    if (guard) guard->acquire();
    bool timedOut = didThreadTimeOut(self);
    removeFromThreadNotifyMap(self);
    return timedOut;
}

int ScheduledConditionVariable::wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration,
                                         bool plain) {
    if (duration.count() <= 0) {
        VU_LOGW("Invalid duration received");
        return 0;
    }
    if (plain) {
        return m_inner.wait_until(lock, std::chrono::steady_clock::now() + duration) == std::cv_status::timeout ? 1
                                                                                                               : 0;
    }
    if (usePowerTimer()) {
        std::thread::id self = std::this_thread::get_id();
        // Registered before the timer starts, so an early expiry is not lost.
        addToThreadNotifyMap(self);
        PowerServiceTimer timer;
        if (timer.startTimer(duration, [this, self] { notifyTimeOut(self); })) {
            bool timedOut = wait(lock);
            timer.stopTimer();
            return timedOut ? 1 : 0;
        }
        removeFromThreadNotifyMap(self);
        VU_LOGW("PowerTimerCreateFailed. WAIT using Regular condition variable ");
        return m_inner.wait_until(lock, std::chrono::steady_clock::now() + duration) == std::cv_status::timeout ? 1
                                                                                                               : 0;
    }
    auto guard = PowerResourceGuard::findForCurrentThread();
    if (guard) guard->release();
    auto status = m_inner.wait_until(lock, std::chrono::steady_clock::now() + duration);
    if (guard) guard->acquire();
    return status == std::cv_status::timeout ? 1 : 0;
}

}  // namespace util
}  // namespace corvane
