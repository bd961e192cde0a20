/*
 * Implements a clock whose time is two fixed starting points plus one shared elapsed amount, which
 * only advance() changes. Timed waits and lock tries register themselves as waiters, then loop
 * between testing their condition, comparing the deadline with this time, and sleeping briefly. A
 * test therefore waits for the expected number of waiters first and advances afterwards.
 */
#include "lyrant/testing/ManualEngineClock.h"

#include "port/testing/eventually.h"

namespace lyrant {
namespace testing {

namespace {
// How often a waiting thread looks at the clock and at its lock: a poll,
// not a verdict; nothing the tests assert depends on it.
constexpr std::chrono::milliseconds kPoll{1};
const EngineClock::SteadyTime kSteadyStart{std::chrono::hours(1000)};
const EngineClock::SystemTime kSystemStart{std::chrono::seconds(1767225600)};  // 2026-01-01

// Counts its thread as a waiter for as long as it lives, so every return path of a wait lowers the
// count again.
class WaiterCount {
public:
    WaiterCount(std::mutex &mutex, size_t &count, std::condition_variable &changed)
        : mMutex(mutex), mCount(count), mChanged(changed) {
        change(+1);
    }
    ~WaiterCount() { change(-1); }

private:
    void change(int by) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mCount = static_cast<size_t>(static_cast<long>(mCount) + by);
        }
        mChanged.notify_all();
    }
    std::mutex &mMutex;
    size_t &mCount;
    std::condition_variable &mChanged;
};
}  // namespace

ManualEngineClock::ManualEngineClock() = default;

EngineClock::SteadyTime ManualEngineClock::steadyNow() {
    std::lock_guard<std::mutex> guard(mMutex);
    return kSteadyStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(mElapsed);
}

EngineClock::SystemTime ManualEngineClock::systemNow() {
    std::lock_guard<std::mutex> guard(mMutex);
    return kSystemStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(mElapsed);
}

// Takes mMutex through steadyNow(), so it must not be called with that mutex held.
bool ManualEngineClock::due(SteadyTime deadline) { return steadyNow() >= deadline; }

bool ManualEngineClock::waitUntil(std::condition_variable_any &condition, Lock &lock, SteadyTime deadline,
                                  const std::function<bool()> &ready) {
    WaiterCount count(mMutex, mWaiters, mChanged);
    for (;;) {
        // Tested before the deadline, so a condition already met wins even when the time has
        // passed.
        if (ready()) return true;
        if (due(deadline)) return ready();
        // Gives up the caller's lock while sleeping so others can change the state. The sleep is
        // short because advance() does not notify this condition.
        condition.wait_for(lock, kPoll);
    }
}

bool ManualEngineClock::tryLockUntil(std::timed_mutex &mutex, SteadyTime deadline) {
    WaiterCount count(mMutex, mWaiters, mChanged);
    for (;;) {
        if (mutex.try_lock()) return true;
        std::unique_lock<std::mutex> lock(mMutex);
        // Works the time out in place, as steadyNow() would lock mMutex a second time and
        // deadlock.
        if (kSteadyStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(mElapsed) >= deadline) {
            return false;
        }
        // advance() wakes this at once, but releasing the wanted mutex signals nothing, so the
        // poll picks that up.
        mChanged.wait_for(lock, kPoll);
    }
}

void ManualEngineClock::advance(std::chrono::nanoseconds step) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mElapsed += step;
    }
    mChanged.notify_all();
}

size_t ManualEngineClock::waiters() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWaiters;
}

bool ManualEngineClock::waitForWaiters(size_t count) const {
    return port::testing::eventually([&] { return waiters() == count; });
}

ScopedManualClock::ScopedManualClock() : mClock(std::make_shared<ManualEngineClock>()) { EngineClock::set(mClock); }

// Does not bring back a clock set earlier, so these scopes must not be nested.
ScopedManualClock::~ScopedManualClock() { EngineClock::set(nullptr); }

}  // namespace testing
}  // namespace lyrant
