// The daemon's reading of the steady clock, in nanoseconds; a seam so that
// latencies and request times can be told exactly in tests.
#ifndef CUED_CLOCK_H
#define CUED_CLOCK_H

#include <chrono>
#include <cstdint>
#include <functional>

namespace cued {

using SteadyNow = std::function<int64_t()>;

inline int64_t steadyNowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace cued

#endif
