/*
 * Fills 16 rows with uniform noise from -1 to 1, using one xorshift generator per column whose
 * state persists between calls.
 */
#include "flexbf/step_tracker.h"

namespace flexbf {
namespace {
constexpr int kRows = 16;
constexpr float kTwoToMinus32 = 2.3283064e-10f;
}  // namespace

UniformNoiseSource::UniformNoiseSource() {
    // Seeds start at 1 because a zero xorshift state stays zero.
    for (int k = 0; k < kTrackerBins; ++k) state[k] = static_cast<uint32_t>(k + 1);
}

void UniformNoiseSource::generate(float *out) {
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k < kTrackerBins; ++k) {
            uint32_t s = state[k];
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            state[k] = s;
            out[kTrackerBins * r + k] = (static_cast<float>(s) * kTwoToMinus32 - 0.5f) * 2.0f;
        }
}

}  // namespace flexbf
