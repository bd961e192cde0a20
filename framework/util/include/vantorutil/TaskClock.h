/* The time the executors count on: when a scheduled task falls due, when an
 * idle queue worker leaves. By default the steady clock; a test gives an
 * executor a manual clock, which stands still until the test moves it, so
 * that what falls due when is the test's to say, however fast the machine. */
#ifndef VANTORUTIL_TASK_CLOCK_H
#define VANTORUTIL_TASK_CLOCK_H

#include "vantorutil_base_export.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT TaskClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TaskClock();
    virtual TimePoint now() = 0;
    // When a thread that sleeps until `until` on this clock wakes, on the
    // steady clock, to look at its work and this clock again: `until`
    // itself for the steady clock.
    virtual std::chrono::steady_clock::time_point wakeBy(TimePoint until) = 0;

    // The steady clock, shared.
    static std::shared_ptr<TaskClock> steady();
};

// Stands still until advanced; its sleepers look at it every few milliseconds.
class VANTORUTIL_BASE_EXPORT ManualTaskClock : public TaskClock {
public:
    // Starts at the steady clock's present reading.
    ManualTaskClock();
    TimePoint now() override;
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override;
    void advance(std::chrono::steady_clock::duration by);

private:
    std::atomic<std::chrono::steady_clock::duration::rep> m_ticks;
};

}  // namespace util
}  // namespace corvane

#endif
