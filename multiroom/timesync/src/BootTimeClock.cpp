/*
 * Reads a clock that keeps counting while the device sleeps, through the implementation registered
 * in the locator. That implementation probes CLOCK_BOOTTIME once when it is built and falls back
 * to CLOCK_MONOTONIC, which stands still during suspend; later reads and the support report go by
 * that one result.
 */
#include "oxad/BootTimeClock.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "oxad/Log.h"

namespace Oxad {

BootTimeClock::~BootTimeClock() = default;

BootTimeClock::time_point BootTimeClock::now() {
    std::shared_ptr<BootTimeClock> impl = Vp::get(Vp::mbootTimeClock);
    if (!impl) {
        OXAD_LOG(kLogError, "BootTimeClock:now:no implementation provided");
        // With nothing registered, callers get the clock's epoch, the same value as a reading of 0
        // ns.
        return time_point();
    }
    return impl->read();
}

void BootTimeClock::checkSupport() {
    std::shared_ptr<BootTimeClock> impl = Vp::get(Vp::mbootTimeClock);
    if (!impl) {
        OXAD_LOG(kLogError, "BootTimeClock:checkSupport:no implementation provided");
        return;
    }
    impl->reportSupport();
}

BootTimeClockImpl::BootTimeClockImpl() : mClockId(CLOCK_BOOTTIME), mProbeError(0) {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
        // errno is kept for reportSupport(), because later calls may overwrite it.
        mProbeError = errno;
        mClockId = CLOCK_MONOTONIC;
    }
}

BootTimeClock::time_point BootTimeClockImpl::read() {
    timespec ts{};
    clock_gettime(mClockId, &ts);
    return time_point(duration(int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
}

void BootTimeClockImpl::reportSupport() {
    if (mProbeError == 0) {
        OXAD_LOG(kLogInfo, "BootTimeClock:checkSupport:CLOCK_BOOTTIME supported");
    } else {
        OXAD_LOG(kLogInfo, "BootTimeClock:checkSupport:CLOCK_BOOTTIME not supported (%s), will use steady_clock",
                 std::strerror(mProbeError));
    }
}

}  // namespace Oxad
