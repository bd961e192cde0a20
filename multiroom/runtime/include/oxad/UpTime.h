// The monotonic time the watchdog measures guarded sections with: the
// steady clock plus an offset that stays zero on the device. Tests move it
// forward to stand for a section that hung for seconds, without waiting,
// and may hold it so that a section lasts exactly what they moved it by.
#ifndef OXAD_UPTIME_H
#define OXAD_UPTIME_H

#include <chrono>

#include "oxaengine_export.h"

namespace Oxad {

struct OXA_EXPORT UpTime {
    static std::chrono::steady_clock::time_point now();
    static void advance(std::chrono::nanoseconds by);
    // Stops it where it stands: from then on only advance moves it.
    static void hold();
    // Running again, without offset.
    static void reset();
};

}  // namespace Oxad

#endif
