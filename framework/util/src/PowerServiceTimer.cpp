#include "vantorutil/PowerResource.h"

#include "vantorutil/Log.h"

namespace corvane {
namespace util {

PowerServiceTimer::PowerServiceTimer() {
    int result = pwr_timer_new(&m_timer, 3, 0, &PowerServiceTimer::pwrTimeOutCallBack, this);
    if (result != 0) {
        VU_LOGE("Error while creating alarm timer reason: %d", result);
    } else {
        m_registered = true;
    }
}

PowerServiceTimer::~PowerServiceTimer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_registered) {
        stopTimerLocked(lock);
        m_registered = false;
        lock.unlock();
        pwr_timer_delete(&m_timer);
        lock.lock();
    }
    // An overlap acquisition must not outlive the timer.
    releaseOverlapWakelockLocked();
}

bool PowerServiceTimer::startTimer(std::chrono::milliseconds duration, std::function<void()> callback) {
    if (!callback) {
        VU_LOGE("Callback is null, timer won't start");
        return false;
    }
    if (duration.count() <= 0) {
        VU_LOGE("Invalid timeout value, timer won't start");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_registered) {
        VU_LOGD("Timer not registered unable to start");
        return false;
    }
    if (m_state != IDLE) {
        VU_LOGD("Timer still active");
        return false;
    }
    int result = pwr_timer_start(&m_timer, static_cast<uint64_t>(duration.count()));
    if (result != 0) {
        VU_LOGE("Unable to create timer reason =%d", result);
        return false;
    }
    m_callback = std::move(callback);
    m_state = ARMED;
    return true;
}

void PowerServiceTimer::pwrTimeOutCallBack(void* context) {
    if (!context) {
        VU_LOGE("Context is nullptr");
        return;
    }
    static_cast<PowerServiceTimer*>(context)->timedOut();
}

void PowerServiceTimer::timedOut() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != ARMED) return;
        m_state = FIRED;
        acquireOverlapWakelockLocked();
        callback = std::move(m_callback);
        m_callback = nullptr;
    }
    if (callback) callback();
}

bool PowerServiceTimer::stopTimerLocked(std::unique_lock<std::mutex>& lock) {
    if (m_state == IDLE) return true;
    if (m_state == STOPPING) {
        m_stopped.wait_for(lock, std::chrono::seconds(1), [this] { return m_state == IDLE; });
        return m_state == IDLE;
    }
    releaseOverlapWakelockLocked();
    m_state = STOPPING;
    // The service waits for an expiry in progress, which needs our lock.
    lock.unlock();
    int result = pwr_timer_stop_sync(&m_timer, 0);
    lock.lock();
    if (result != 0) {
        m_state = STOP_FAILED;
        VU_LOGE("Unable to stop timer");
        m_stopped.notify_all();
        return false;
    }
    // An expiry that ran while we were unlocked finds STOPPING and is ignored.
    m_callback = nullptr;
    m_state = IDLE;
    m_stopped.notify_all();
    return true;
}

bool PowerServiceTimer::stopTimer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return stopTimerLocked(lock);
}

PowerServiceTimer::State PowerServiceTimer::getState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void PowerServiceTimer::releaseOverlapWakelock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseOverlapWakelockLocked();
}

void PowerServiceTimer::acquireOverlapWakelockLocked() {
    if (m_overlapHeld) return;
    PowerResourceGuard::acquirePowerResourceForComponent();
    m_overlapHeld = true;
}

void PowerServiceTimer::releaseOverlapWakelockLocked() {
    if (!m_overlapHeld) return;
    PowerResourceGuard::releasePowerResourceForComponent();
    m_overlapHeld = false;
}

}  // namespace util
}  // namespace corvane
