/* The SDK's repeating timer and the provider of the timer delegates. */
#ifndef CLIENTSDK_TIMER_H
#define CLIENTSDK_TIMER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "clientsdk/TimerDelegate.h"
#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace timing {

using sdkInterfaces::timing::PeriodType;
using sdkInterfaces::timing::TimerDelegateFactoryInterface;
using sdkInterfaces::timing::TimerDelegateInterface;

/* Runs a task on its own thread after a first delay and then once per
 * period, a given number of times (0: without limit), through one delegate
 * of a delegate factory. A start while the timer is active is refused. The
 * task may stop its own timer, start it again once stopped (the new run
 * begins when the task returns) and destroy it. Destruction stops the
 * timer. */
class CLIENTSDK_EXPORT Timer {
public:
    // With the factory of the SDK primitives provider.
    Timer();
    explicit Timer(const std::shared_ptr<TimerDelegateFactoryInterface>& factory);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // True when started; false when active already, without a delegate,
    // without a task, or for a negative duration.
    template <typename DelayRep, typename DelayPeriod, typename Rep, typename Period>
    bool start(std::chrono::duration<DelayRep, DelayPeriod> delay, std::chrono::duration<Rep, Period> period,
               PeriodType periodType, size_t maxCount, std::function<void()> task) {
        return startNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(delay),
                                std::chrono::duration_cast<std::chrono::nanoseconds>(period), periodType, maxCount,
                                std::move(task));
    }
    // The same operation under its other name.
    template <typename DelayRep, typename DelayPeriod, typename Rep, typename Period>
    bool callTask(std::chrono::duration<DelayRep, DelayPeriod> delay, std::chrono::duration<Rep, Period> period,
                  PeriodType periodType, size_t maxCount, std::function<void()> task) {
        return start(delay, period, periodType, maxCount, std::move(task));
    }

    void stop();
    bool isActive();

private:
    bool startNanoseconds(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
                          size_t maxCount, std::function<void()> task);

    std::unique_ptr<TimerDelegateInterface> m_delegate;
};

/* The time a steady-clock delegate counts on: when its runs fall due and
 * how long a task took. The steady clock by default; a test gives the
 * delegates a clock of its own, so that when runs fall due is the test's to
 * say, however fast the machine. */
class CLIENTSDK_EXPORT TimerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TimerClock();
    virtual TimePoint now() = 0;
    // Waits on `wake`, which `lock` guards, until `deadline` on this clock
    // or until `stopped` holds; whether it holds.
    virtual bool waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                           const std::function<bool()>& stopped) = 0;

    // The steady clock, shared.
    static std::shared_ptr<TimerClock> steady();
};

/* A delegate waiting on the steady clock (or the clock it is given) in a
 * thread of its own; it cannot wake a suspended device. Its task may stop
 * it, start it again (the new run begins on the same thread once the task
 * returns) or destroy it. */
class CLIENTSDK_EXPORT SteadyTimerDelegate : public TimerDelegateInterface {
public:
    explicit SteadyTimerDelegate(std::shared_ptr<TimerClock> clock = TimerClock::steady());
    ~SteadyTimerDelegate() override;
    void start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period, PeriodType periodType,
               size_t maxCount, std::function<void()> task) override;
    void stop() override;
    bool activate() override;
    bool isActive() override;
    bool usePowerTimer() override { return false; }

    struct Run;
    struct State;

private:
    bool onLoopThread() const;

    std::mutex m_callLock;  // serialises the public operations; taken first
    // Shared with the loop thread, which outlives a delegate its own task
    // destroys.
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

class CLIENTSDK_EXPORT SteadyTimerDelegateFactory : public TimerDelegateFactoryInterface {
public:
    // Its delegates count on `clock`.
    explicit SteadyTimerDelegateFactory(std::shared_ptr<TimerClock> clock = TimerClock::steady());
    bool supportsLowPowerMode() override { return false; }
    std::unique_ptr<TimerDelegateInterface> getTimerDelegate() override;

private:
    std::shared_ptr<TimerClock> m_clock;
};

}  // namespace timing
}  // namespace utils

namespace qvx {
namespace initialization {

/* The process's provider of SDK primitives. Until a factory is installed
 * (before `initialize`), timers get steady-clock delegates. */
class CLIENTSDK_EXPORT SDKPrimitivesProvider {
public:
    static std::shared_ptr<SDKPrimitivesProvider> getInstance();

    // Installs the timer delegate factory; refused (false) once initialised
    // or for an empty factory.
    bool withTimerDelegateFactory(const std::shared_ptr<sdkInterfaces::timing::TimerDelegateFactoryInterface>& factory);
    // True; a second call changes nothing.
    bool initialize();
    bool isInitialized();
    // Returns to the state before `initialize`, with the default factory.
    void terminate();
    std::shared_ptr<sdkInterfaces::timing::TimerDelegateFactoryInterface> getTimerDelegateFactory();

private:
    SDKPrimitivesProvider();
    std::mutex m_mutex;
    bool m_initialized = false;
    std::shared_ptr<sdkInterfaces::timing::TimerDelegateFactoryInterface> m_factory;
};

}  // namespace initialization
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
