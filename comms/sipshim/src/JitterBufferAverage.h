#ifndef SIPSHIM_JITTER_BUFFER_AVERAGE_H
#define SIPSHIM_JITTER_BUFFER_AVERAGE_H

#include <cstdint>

namespace commsPackage {
namespace callCore {

// The average jitter-buffer depth (frames) over every quality report of a
// call, periodic and final. Never reset; not locked (one report at a time).
class JitterBufferAverage {
public:
    // Adds the buffer's current size; true with the average of every size
    // added so far (truncated), false once the count has wrapped.
    bool add(uint32_t size, int32_t &average) {
        bool counted = m_samples >= 0;
        m_sum += size;
        // The count wraps as the stored record's signed 32-bit field does,
        // without the overflow C++ leaves undefined.
        m_samples = int32_t(uint32_t(m_samples) + 1u);
        if (!counted) return false;
        average = int32_t(m_sum / uint32_t(m_samples));
        return true;
    }

private:
    uint32_t m_sum = 0;
    int32_t m_samples = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
