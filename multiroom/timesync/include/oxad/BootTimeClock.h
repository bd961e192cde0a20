// The engine's boot-time clock: nanoseconds that keep counting while the
// speaker is suspended. As a chrono clock its now() reads the implementation
// registered in the locator (Oxad::Vp::mbootTimeClock).
#ifndef OXAD_BOOTTIMECLOCK_H
#define OXAD_BOOTTIMECLOCK_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "oxaengine_export.h"
// Readers of the round-trip logging switch reach it through this header.
#include "oxad/TimeSyncDebugConfig.h"

namespace Oxad {

class OXA_EXPORT BootTimeClock {
public:
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootTimeClock>;
    static constexpr bool is_steady = true;

    virtual ~BootTimeClock();

    // The registered implementation's reading; 0 (logged) without one.
    static time_point now();
    // Asks the registered implementation which system clock it reads.
    static void checkSupport();

protected:
    virtual time_point read() = 0;
    virtual void reportSupport() = 0;
};

// Over the system's CLOCK_BOOTTIME, or the monotonic clock where that is
// missing.
class OXA_EXPORT BootTimeClockImpl : public BootTimeClock {
public:
    BootTimeClockImpl();

protected:
    time_point read() override;
    void reportSupport() override;

private:
    int mClockId;
    int mProbeError;
};

}  // namespace Oxad

#endif
