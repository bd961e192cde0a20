// Double to int64 conversion for values that may come from outside (cache
// files) or run out of range: truncates toward zero, saturates at the
// int64 limits and gives 0 for NaN, where a plain cast is undefined.
#ifndef OXAD_TIMESYNC_SATURATINGCAST_H
#define OXAD_TIMESYNC_SATURATINGCAST_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace Oxad {

inline int64_t saturatingInt64(double v) {
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    if (std::isnan(v)) return 0;
    if (v >= kLimit) return std::numeric_limits<int64_t>::max();
    if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace Oxad

#endif
