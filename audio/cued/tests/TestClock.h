// The daemon's clock as a test moves it.
#ifndef CUED_TESTS_TEST_CLOCK_H
#define CUED_TESTS_TEST_CLOCK_H

#include "Clock.h"

#include "port/testing/eventually.h"

#include <atomic>
#include <mutex>
#include <set>

namespace cuedtest {

// Stands still until the test moves it, counts how often a waiter on it
// looked at it and slept again, and keeps the ends its waiters sleep toward.
class TestClock : public corvane::util::ManualTaskClock {
public:
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ends.insert(until);
        }
        ++m_looks;
        return ManualTaskClock::wakeBy(until);
    }
    // Waits (bounded) until a waiter sleeps toward `limit` past the clock's
    // present time: one whose wait of `limit` began at the time as it
    // stands, so that moving the clock by `limit` ends it. A move made
    // before the waiter read the clock would only push its end further.
    bool seeSleeperFor(std::chrono::milliseconds limit) {
        const TimePoint end = now() + limit;
        return port::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_ends.count(end) != 0;
        });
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
    std::mutex m_mutex;
    std::set<TimePoint> m_ends;
};

}  // namespace cuedtest

#endif
