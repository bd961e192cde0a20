// The monotonic clock every wait of the Wi-Fi daemon is measured on. A test
// puts a manual clock in place and moves it, so supplicant start-up, retries
// and restart pacing fall due when the test says, whatever the machine's
// speed. With a clock other than the real one, timed waits look at it every
// millisecond instead of sleeping to a kernel deadline. The clock is the
// process's: set it before starting the threads that wait on it.
#ifndef WLANCORE_CLOCK_H
#define WLANCORE_CLOCK_H

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace wlan {

struct ClockSource {
    void *context;
    // The time on this clock, in nanoseconds.
    uint64_t (*nowNs)(void *context);
};

// Puts `source` in place (copied); null puts CLOCK_MONOTONIC back.
void setClock(const ClockSource *source);
// Whether the real monotonic clock is in place.
bool realClock();
// The time on the clock in place. A failing read of the real clock raises
// SyscallException "clock_gettime(CLOCK_MONOTONIC, &ts)".
timespec clockNow();
// The earliest deadline some thread now waits for on the clock in place,
// in nanoseconds; UINT64_MAX when none waits. A test learns from it that the
// wait it drives has begun, and where to move its clock to.
uint64_t clockNextWaitNs();

uint64_t timespecToNs(const timespec &ts);
timespec nsToTimespec(uint64_t ns);

// Stands still until advanced, in place for its owner's lifetime; it starts
// at the reading of the clock it replaces.
class ManualClock {
public:
    ManualClock() : nowNs_(timespecToNs(clockNow())) {
        const ClockSource source = {this, &nowOf};
        setClock(&source);
    }
    ~ManualClock() { setClock(nullptr); }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    void advance(std::chrono::nanoseconds by) { nowNs_ += uint64_t(by.count()); }
    // Moves the clock to `ns`, unless it stands there or later already.
    void advanceTo(uint64_t ns) {
        uint64_t now = nowNs_.load();
        while (now < ns && !nowNs_.compare_exchange_weak(now, ns)) {}
    }
    uint64_t nowNs() const { return nowNs_.load(); }

private:
    static uint64_t nowOf(void *context) { return static_cast<ManualClock *>(context)->nowNs(); }
    std::atomic<uint64_t> nowNs_;
};

// Marks a wait for `deadlineNs` on the clock for clockNextWaitNs while it lives.
class ClockWait {
public:
    explicit ClockWait(uint64_t deadlineNs);
    ~ClockWait();
    ClockWait(const ClockWait &) = delete;
    ClockWait &operator=(const ClockWait &) = delete;

private:
    uint64_t deadlineNs_;
};

}  // namespace wlan

#endif
