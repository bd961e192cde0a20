/* SDK timers on the platform power service: each run waits on a timer that
 * can wake a suspended device, and the loop lets the process's power guard
 * go while it waits, so the device may suspend between runs. */
#ifndef VANTORCOMMON_POWER_SERVICE_TIMER_DELEGATE_FACTORY_H
#define VANTORCOMMON_POWER_SERVICE_TIMER_DELEGATE_FACTORY_H

#include "vantorcommon_export.h"

#include <chrono>
#include <condition_variable>
#include <functional>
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

    PowerServiceTimerDelegate();
    ~PowerServiceTimerDelegate() override;
    // Called by the delegate's own task, the new run begins on the same
    // thread once the task returns.
    void start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
               size_t maxCount, std::function<void()> task) override;
    void stop() override;
    bool activate() override;
    bool isActive() override;
    bool usePowerTimer() override { return true; }

    struct Run;
    struct State;

private:
    bool onLoopThread() const;

    std::mutex m_callLock;  // the public operations; taken before the state's lock
    // The flags and the waits, shared with the loop thread, which outlives a
    // delegate its own task destroys.
    std::shared_ptr<State> m_state;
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
