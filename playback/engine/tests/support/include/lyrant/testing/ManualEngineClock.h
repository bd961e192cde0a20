// An engine clock the test moves by hand: waits and lock tries end when the
// test has advanced the clock past their deadline, never by real time.
#ifndef LYRANT_TESTING_MANUAL_ENGINE_CLOCK_H
#define LYRANT_TESTING_MANUAL_ENGINE_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "lyrant/EngineClock.h"

namespace lyrant {
namespace testing {

class ManualEngineClock : public EngineClock {
public:
    ManualEngineClock();

    SteadyTime steadyNow() override;
    SystemTime systemNow() override;
    bool waitUntil(std::condition_variable_any &condition, Lock &lock, SteadyTime deadline,
                   const std::function<bool()> &ready) override;
    bool tryLockUntil(std::timed_mutex &mutex, SteadyTime deadline) override;

    // Moves both clocks on; waits whose deadline has come end.
    void advance(std::chrono::nanoseconds step);
    // Threads now inside a timed wait or a lock try of this clock.
    size_t waiters() const;
    // Waits (bounded, in real time) until exactly `count` threads wait.
    bool waitForWaiters(size_t count) const;

private:
    bool due(SteadyTime deadline);

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::chrono::nanoseconds mElapsed{0};
    size_t mWaiters = 0;
};

// Installs a manual clock for the engine while it lives.
class ScopedManualClock {
public:
    ScopedManualClock();
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock &) = delete;
    ScopedManualClock &operator=(const ScopedManualClock &) = delete;

    ManualEngineClock &operator*() const { return *mClock; }
    ManualEngineClock *operator->() const { return mClock.get(); }

private:
    std::shared_ptr<ManualEngineClock> mClock;
};

}  // namespace testing
}  // namespace lyrant

#endif
