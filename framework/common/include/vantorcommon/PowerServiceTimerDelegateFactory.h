/* SDK timers on the platform power service: each run waits on a timer that
 * can wake a suspended device, and the loop lets the process's power guard
 * go while it waits, so the device may suspend between runs. */
#ifndef VANTORCOMMON_POWER_SERVICE_TIMER_DELEGATE_FACTORY_H
#define VANTORCOMMON_POWER_SERVICE_TIMER_DELEGATE_FACTORY_H

#include "vantorcommon_export.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <clientsdk/TimerDelegate.h>
#include <vantorutil/PowerResource.h>

namespace corvane {
namespace vantorApp {

class VANTORCOMMON_EXPORT PowerServiceTimerDelegate : public orlinClientSDK::qvxCommon::sdkInterfaces::timing::TimerDelegateInterface {
public:
    using PeriodType = orlinClientSDK::qvxCommon::sdkInterfaces::timing::PeriodType;

    PowerServiceTimerDelegate() = default;
    ~PowerServiceTimerDelegate() override;
    // Refused (logged) when called by the delegate's own task.
    void start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
               size_t maxCount, std::function<void()> task) override;
    void stop() override;
    bool activate() override;
    bool isActive() override;
    bool usePowerTimer() override { return true; }

private:
    void timerLoop(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
                   size_t maxCount, std::function<void()> task);
    // Waits `remaining` for the next run; false when a stop ended the loop.
    bool waitForRun(std::unique_lock<std::mutex>& state, std::chrono::nanoseconds remaining,
                    const std::shared_ptr<util::PowerResourceGuard>& guard);
    bool plainWait(std::unique_lock<std::mutex>& state, std::chrono::nanoseconds remaining,
                   const std::shared_ptr<util::PowerResourceGuard>& guard);
    bool onLoopThread() const;
    void endLoopLocked();

    std::condition_variable m_wakeUp;
    std::mutex m_stateLock;  // the flags and the waits
    std::mutex m_callLock;   // the public operations; taken before m_stateLock
    bool m_active = false;
    bool m_stopRequested = false;
    bool m_loopRunning = false;
    bool m_fired = false;
    std::thread m_thread;
};

class VANTORCOMMON_EXPORT PowerServiceTimerDelegateFactory
        : public orlinClientSDK::qvxCommon::sdkInterfaces::timing::TimerDelegateFactoryInterface {
public:
    bool supportsLowPowerMode() override { return true; }
    std::unique_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::timing::TimerDelegateInterface> getTimerDelegate()
        override;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
