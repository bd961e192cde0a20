/* The capability library's system clock: times of sample and the waits of
 * the capability databases. Tests replace both with a clock of their own. */
#ifndef TRAITKIT_CAP_CLOCK_H
#define TRAITKIT_CAP_CLOCK_H

#include <chrono>
#include <functional>

#include "traitkit_export.h"

namespace smarthome {

// System-clock time with microsecond resolution, as capability states keep it.
using CapTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class TRAITKIT_EXPORT CapClock {
public:
    using NowFunction = std::function<CapTimePoint()>;
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    static CapTimePoint now();
    // Blocks the caller for `duration`.
    static void sleepFor(std::chrono::milliseconds duration);

    // Tests: replace the source of now() or the wait of sleepFor(); an empty
    // function restores the real one.
    static void setNowForTesting(NowFunction now);
    static void setSleepForTesting(SleepFunction sleep);
};

}  // namespace smarthome

#endif
