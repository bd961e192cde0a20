/* The clock the timer service counts on: CLOCK_BOOTTIME by default. A test
 * puts a clock of its own in place to say when timers fall due, whatever
 * the machine's speed: the manual clock (C++, below) stands still until the
 * test moves it. With a clock other than the default the service looks at
 * it every millisecond instead of sleeping on a timerfd. The clock is the
 * process's: set it before starting the timers it is for. */
#ifndef PWR_TIMER_CLOCK_H
#define PWR_TIMER_CLOCK_H

#include "pwr_timer_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pwr_timer_clock {
    void *context;
    /* The time on this clock, in nanoseconds. */
    uint64_t (*nowNs)(void *context);
} pwr_timer_clock_t;

/* Puts `clock` in place (copied); null puts CLOCK_BOOTTIME back. */
PWR_TIMER_EXPORT void pwr_timer_set_clock(const pwr_timer_clock_t *clock);

/* The time on the clock in place, in nanoseconds. */
PWR_TIMER_EXPORT uint64_t pwr_timer_now_ns(void);

/* The earliest deadline of the process's armed timers on that clock, in
 * nanoseconds; UINT64_MAX when none is armed. A test that moves a manual
 * clock learns from it that the timer it waits for is armed, and where to
 * move the clock to. */
PWR_TIMER_EXPORT uint64_t pwr_timer_next_deadline_ns(void);

#ifdef __cplusplus
}

#include <atomic>
#include <chrono>

namespace pwr_timer {
/* Stands still until advanced, in place for its owner's lifetime; it starts
 * at the reading of the clock it replaces. */
class ManualClock {
public:
    ManualClock() : mNowNs(pwr_timer_now_ns()) {
        const pwr_timer_clock_t clock = {this, &nowOf};
        pwr_timer_set_clock(&clock);
    }
    ~ManualClock() { pwr_timer_set_clock(nullptr); }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    void advance(std::chrono::nanoseconds by) { mNowNs += uint64_t(by.count()); }
    // Moves the clock to `ns`, unless it stands there or later already.
    void advanceTo(uint64_t ns) {
        uint64_t now = mNowNs.load();
        while (now < ns && !mNowNs.compare_exchange_weak(now, ns)) {
        }
    }
    uint64_t nowNs() const { return mNowNs.load(); }

private:
    static uint64_t nowOf(void *context) { return static_cast<ManualClock *>(context)->nowNs(); }
    std::atomic<uint64_t> mNowNs;
};
}  // namespace pwr_timer
#endif

#endif
