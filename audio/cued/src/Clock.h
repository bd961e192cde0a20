// The clock the daemon counts on: how long an earcon waits for the voice
// client's answer to a focus request, when a request arrived and when its
// animation played. The steady clock by default; a test gives a manual
// clock, so that a wait ends when the test says, however fast the machine.
#ifndef CUED_CLOCK_H
#define CUED_CLOCK_H

#include "vantorutil/ClockWait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace cued {

using Clock = corvane::util::TaskClock;

// The clock given, or the steady clock when none is.
inline std::shared_ptr<Clock> clockOrSteady(std::shared_ptr<Clock> clock) {
    return clock ? std::move(clock) : Clock::steady();
}

// A reading of `clock` in nanoseconds, as requests carry their arrival.
inline int64_t nanosecondsNow(Clock& clock) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
}

// Waits on `condition` (with `lock` held) until `done` holds or `limit` has
// passed on `clock`; what `done` gives at the end.
template <typename Condition, typename Done>
bool waitOn(Clock& clock, Condition& condition, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
            Done done) {
    return corvane::util::waitOnClock(clock, condition, lock, limit, done);
}

}  // namespace cued

#endif
