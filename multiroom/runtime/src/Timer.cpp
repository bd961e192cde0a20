/*
 * Groups three timer queues, one per clock, behind one manager that creates timers and starts and
 * stops the queues together, and adds helpers for naming the queue thread and reporting a missing
 * callback.
 */
#include "oxad/Timer.h"

#include <pthread.h>

namespace Oxad {
namespace detail {

void nameTimerQueueThread() { pthread_setname_np(pthread_self(), kTimerQueueThreadName); }

// Without an OS interface there is nowhere to report to, so the call does nothing. The counter's
// name is built from the operation: "start" would give startNullCallback.
void recordNullTimerCallback(const std::string &operation, const std::string &tag) {
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    osi->log(kLogError, "TimerQueue:%s:nullTimerCallback,tag=%s", operation.c_str(), tag.c_str());
    osi->recordCounterMetric("oxad", "TimerQueue", operation + "NullCallback", 1, {{"tag", tag}},
                             metrics::kEmptyTaviraMetricId);
}

}  // namespace detail

const char *timerTypeName(TimerType type) {
    switch (type) {
        case TimerType::Watchdog:
            return "Watchdog";
        case TimerType::LowPrio:
            return "LowPrio";
        case TimerType::HighPrio:
            return "HighPrio";
    }
    return "Unknown";
}

TimerManager::TimerManager() = default;

TimerManager::~TimerManager() = default;

// Steady here means BootTimeClock; timers on std::chrono::steady_clock come from newUpTimer.
std::shared_ptr<Timer<BootTimeClock>> TimerManager::newSteadyTimer(TimerType type) {
    return mSteadyTimers.newTimer(type);
}

std::shared_ptr<Timer<std::chrono::system_clock>> TimerManager::newSystemTimer(TimerType type) {
    return mSystemTimers.newTimer(type);
}

std::shared_ptr<Timer<std::chrono::steady_clock>> TimerManager::newUpTimer(TimerType type) {
    return mUpTimers.newTimer(type);
}

void TimerManager::run() {
    mUpTimers.run();
    mSteadyTimers.run();
    mSystemTimers.run();
}

void TimerManager::stop() {
    mUpTimers.stop();
    mSteadyTimers.stop();
    mSystemTimers.stop();
}

}  // namespace Oxad
