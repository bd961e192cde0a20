/* A condition variable whose waits take part in power management.
 *
 * While a thread waits it releases its power-resource guard (if it holds
 * one), so a process whose threads all wait lets the device suspend; on
 * waking it acquires the guard again. Per waiting thread it records whether
 * the wait ended by a notification or by a time-out.
 *
 * Lock order: the caller's lock, then the notify table lock, then the inner
 * mutex. */
#ifndef VANTORUTIL_SCHEDULED_CONDITION_VARIABLE_H
#define VANTORUTIL_SCHEDULED_CONDITION_VARIABLE_H

#include "vantorutil_base_export.h"

#include "vantorutil/Log.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT ScheduledConditionVariable {
public:
    enum ThreadState { WAITING = 0, NOTIFIED = 1, TIMED_OUT = 2 };

    void notify_all();
    void notifyTimeOut(std::thread::id thread);
    void addToThreadNotifyMap(std::thread::id thread);
    void removeFromThreadNotifyMap(std::thread::id thread);
    bool didThreadTimeOut(std::thread::id thread);
    static bool usePowerTimer();

    // Waits until notified (notify_all or notifyTimeOut of this thread).
    // True when the wait ended by time-out.
    bool wait(std::unique_lock<std::mutex>& lock);

    // 1 when the wait timed out, else 0 (also at once for a duration of 0 or
    // less; callers loop on their predicate). `plain` waits keep the guard.
    int wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration, bool plain);

    // Waits until `predicate` holds or the deadline (steady clock) passes.
    template <typename Predicate>
    void wait_until(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                    Predicate predicate) {
        while (!predicate()) {
            auto remaining = deadline - std::chrono::steady_clock::now();
            if (remaining <= std::chrono::nanoseconds(999999)) {
                VANTORUTIL_LOG_STEM(UJO_LOG_DEBUG, "ScheduledConditionVariable", "Timeout Expired");
                return;
            }
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining);
            if (wait_for(lock, ms, false) == 1) return;
        }
    }

    // The condition variable the plain waits use directly, with any lock.
    std::condition_variable_any& inner() { return m_inner; }

    bool isThreadAlreadyPresentLocked(std::thread::id thread);

private:
    bool isWaitingForNotify(std::thread::id thread, std::unique_lock<std::mutex>& innerLock);

    std::map<std::thread::id, ThreadState> m_notifyTable;
    std::mutex m_tableMutex;
    std::mutex m_innerMutex;
    std::condition_variable_any m_inner;
};

}  // namespace util
}  // namespace corvane

#endif
