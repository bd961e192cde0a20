#include "vantorcommon/PowerServiceTimerDelegateFactory.h"

#include <ujo_log.h>

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "PowerServiceTimerDelegate";

void releaseGuard(const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (guard) guard->release();
}

void acquireGuard(const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (guard) guard->acquire();
}

}  // namespace

PowerServiceTimerDelegate::~PowerServiceTimerDelegate() { stop(); }

bool PowerServiceTimerDelegate::onLoopThread() const {
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void PowerServiceTimerDelegate::start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                                      PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::lock_guard<std::mutex> call(m_callLock);
    if (onLoopThread()) {
        // The ending loop would clear the new run's flags and leave it
        // unstoppable.
        ujo_log(0, UJO_LOG_ERROR, kTag, "start:reason=startedFromOwnTask");
        return;
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> state(m_stateLock);
    m_active = true;
    m_stopRequested = false;
    m_thread = std::thread(&PowerServiceTimerDelegate::timerLoop, this, delay, period, periodType, maxCount,
                           std::move(task));
    m_loopRunning = true;
}

void PowerServiceTimerDelegate::stop() {
    std::lock_guard<std::mutex> call(m_callLock);
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        if (m_loopRunning) m_stopRequested = true;
    }
    m_wakeUp.notify_all();
    if (m_thread.joinable() && !onLoopThread()) m_thread.join();
    std::lock_guard<std::mutex> state(m_stateLock);
    m_active = false;
}

bool PowerServiceTimerDelegate::activate() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_stateLock);
    const bool wasClear = !m_active;
    m_active = true;
    return wasClear;
}

bool PowerServiceTimerDelegate::isActive() {
    std::lock_guard<std::mutex> call(m_callLock);
    std::lock_guard<std::mutex> state(m_stateLock);
    return m_active;
}

void PowerServiceTimerDelegate::endLoopLocked() {
    m_active = false;
    m_stopRequested = false;
    m_loopRunning = false;
}

bool PowerServiceTimerDelegate::plainWait(std::unique_lock<std::mutex>& state, std::chrono::nanoseconds remaining,
                                          const std::shared_ptr<util::PowerResourceGuard>& guard) {
    releaseGuard(guard);
    const auto deadline = std::chrono::steady_clock::now() + remaining;
    if (m_wakeUp.wait_until(state, deadline, [this] { return m_stopRequested; })) {
        endLoopLocked();
        return false;
    }
    acquireGuard(guard);
    return true;
}

bool PowerServiceTimerDelegate::waitForRun(std::unique_lock<std::mutex>& state, std::chrono::nanoseconds remaining,
                                           const std::shared_ptr<util::PowerResourceGuard>& guard) {
    if (!usePowerTimer()) return plainWait(state, remaining, guard);
    util::PowerServiceTimer timer;
    m_fired = false;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(remaining);
    const bool started = milliseconds.count() > 0 && timer.startTimer(milliseconds, [this] {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_fired = true;
        m_wakeUp.notify_all();
    });
    if (!started) {
        ujo_log(0, UJO_LOG_WARNING, kTag, "Fallback to standard timeout");
        return plainWait(state, remaining, guard);
    }
    releaseGuard(guard);
    m_wakeUp.wait(state, [this] { return m_fired || m_stopRequested; });
    acquireGuard(guard);
    // The expiry callback takes the state lock: stop the timer without it.
    state.unlock();
    if (!timer.stopTimer()) ujo_log(0, UJO_LOG_WARNING, kTag, "Unable to stop Power Timer");
    state.lock();
    if (m_stopRequested) {
        endLoopLocked();
        return false;
    }
    return true;
}

void PowerServiceTimerDelegate::timerLoop(std::chrono::nanoseconds delay, std::chrono::nanoseconds period,
                                          PeriodType periodType, size_t maxCount, std::function<void()> task) {
    std::shared_ptr<util::PowerResourceGuard> guard;
    if (util::PowerResourceGuard::isInitialised()) {
        guard = util::PowerResourceGuard::getInstance(true);
    } else {
        ujo_log(0, UJO_LOG_WARNING, kTag, "PowerServiceGuard not initialized for the process");
    }
    std::chrono::nanoseconds elapsed{0};
    for (size_t run = 0; maxCount == 0 || run < maxCount; ++run) {
        const auto wait = run == 0 ? delay : period;
        if (wait < elapsed) {
            // This run falls inside the previous, overrunning one.
            elapsed -= wait;
            continue;
        }
        std::unique_lock<std::mutex> state(m_stateLock);
        if (!waitForRun(state, wait - elapsed, guard)) return;
        state.unlock();
        const auto began = std::chrono::steady_clock::now();
        task();
        elapsed = periodType == PeriodType::FROM_START
                      ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                      : std::chrono::nanoseconds{0};
        state.lock();
        if (m_stopRequested) break;
    }
    std::lock_guard<std::mutex> state(m_stateLock);
    endLoopLocked();
}

std::unique_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::timing::TimerDelegateInterface>
PowerServiceTimerDelegateFactory::getTimerDelegate() {
    return std::make_unique<PowerServiceTimerDelegate>();
}

}  // namespace vantorApp
}  // namespace corvane
