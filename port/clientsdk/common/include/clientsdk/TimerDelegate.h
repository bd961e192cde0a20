/* What the SDK's timers run on: a delegate that waits and runs a task, made
 * by a factory the process installs in the SDK primitives provider (a
 * platform may install one whose waits can wake a suspended device). */
#ifndef CLIENTSDK_TIMER_DELEGATE_H
#define CLIENTSDK_TIMER_DELEGATE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
namespace timing {

// How the period of a repeating timer is measured.
enum class PeriodType : int {
    // From the start of one run to the start of the next; runs that would
    // fall inside an overrunning task are skipped.
    FROM_START = 0,
    // From the end of one run to the start of the next.
    FROM_END = 1,
};

class TimerDelegateInterface {
public:
    virtual ~TimerDelegateInterface() = default;
    // Runs `task` on the delegate's own thread after `delay`, then every
    // `period`, `maxCount` times in all (0: without limit).
    virtual void start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
                       size_t maxCount, std::function<void()> task) = 0;
    // Ends the runs; returns once the delegate's thread has ended (unless
    // called from that thread, by the task).
    virtual void stop() = 0;
    // Marks the delegate running; false when it already was.
    virtual bool activate() = 0;
    virtual bool isActive() = 0;
    virtual bool usePowerTimer() = 0;
};

class TimerDelegateFactoryInterface {
public:
    virtual ~TimerDelegateFactoryInterface() = default;
    virtual bool supportsLowPowerMode() = 0;
    // A new delegate owned by the caller, or none.
    virtual std::unique_ptr<TimerDelegateInterface> getTimerDelegate() = 0;
};

}  // namespace timing
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
