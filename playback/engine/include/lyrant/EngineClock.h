// The engine's one clock: every wait with a deadline, every time-out and
// every time measurement of the engine reads it. The system clock serves by
// default; tests install a clock they move by hand.
#ifndef LYRANT_ENGINE_CLOCK_H
#define LYRANT_ENGINE_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT EngineClock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    // What a wait releases and takes back: any lock a condition variable
    // can wait with.
    class Lock {
    public:
        virtual ~Lock() = default;
        virtual void lock() = 0;
        virtual void unlock() = 0;
    };

    virtual ~EngineClock() = default;

    // Monotonic time, for deadlines and durations.
    virtual SteadyTime steadyNow() = 0;
    // Wall-clock time, for time stamps.
    virtual SystemTime systemNow() = 0;
    // Waits on `condition`, `lock` held, until `ready` holds or `deadline`
    // passes; returns `ready`'s last answer.
    virtual bool waitUntil(std::condition_variable_any &condition, Lock &lock, SteadyTime deadline,
                           const std::function<bool()> &ready) = 0;
    // Takes `mutex` unless `deadline` passes first.
    virtual bool tryLockUntil(std::timed_mutex &mutex, SteadyTime deadline) = 0;

    // The same wait for any lockable object.
    template <typename Lockable>
    bool waitFor(std::condition_variable_any &condition, Lockable &lockable, std::chrono::nanoseconds timeout,
                 const std::function<bool()> &ready) {
        LockRef<Lockable> ref(lockable);
        return waitUntil(condition, ref, steadyNow() + timeout, ready);
    }
    template <typename Lockable>
    bool waitUntilTime(std::condition_variable_any &condition, Lockable &lockable, SteadyTime deadline,
                       const std::function<bool()> &ready) {
        LockRef<Lockable> ref(lockable);
        return waitUntil(condition, ref, deadline, ready);
    }

    // The clock the engine reads now (the system clock unless one is set).
    static std::shared_ptr<EngineClock> get();
    // Installs `clock` for the whole engine; an empty pointer restores the
    // system clock. Waits already running keep the clock they started on.
    static void set(std::shared_ptr<EngineClock> clock);
    static std::shared_ptr<EngineClock> systemClock();

private:
    template <typename Lockable>
    class LockRef : public Lock {
    public:
        explicit LockRef(Lockable &lockable) : mLockable(lockable) {}
        void lock() override { mLockable.lock(); }
        void unlock() override { mLockable.unlock(); }

    private:
        Lockable &mLockable;
    };
};

}  // namespace lyrant

#endif
