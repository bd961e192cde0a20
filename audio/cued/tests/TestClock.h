// The daemon's clock as a test moves it.
#ifndef CUED_TESTS_TEST_CLOCK_H
#define CUED_TESTS_TEST_CLOCK_H

#include "Clock.h"

#include "port/testing/eventually.h"

#include <atomic>

namespace cuedtest {

// Stands still until the test moves it, and counts how often a waiter on it
// looked at it and slept again.
class TestClock : public corvane::util::ManualTaskClock {
public:
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        ++m_looks;
        return ManualTaskClock::wakeBy(until);
    }
    // Moves the clock and waits (bounded) until a waiter has looked at the
    // new time and gone on waiting; false when none did.
    bool advanceAndSeeWaiting(std::chrono::milliseconds by) {
        advance(by);
        const long from = m_looks.load();
        // The first look may have read the time before the move.
        return port::testing::eventually([&] { return m_looks.load() >= from + 2; });
    }

private:
    std::atomic<long> m_looks{0};
};

}  // namespace cuedtest

#endif
