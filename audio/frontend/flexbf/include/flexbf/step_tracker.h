// Small building blocks of the FlexBF engine: the constant-step follower,
// the per-lane xorshift noise source and the adjacent differences.
#ifndef FLEXBF_STEP_TRACKER_H
#define FLEXBF_STEP_TRACKER_H

#include <cstdint>

#include "voxdsp_export.h"

namespace flexbf {

constexpr int kTrackerBins = 128;

// Moves its estimate towards the input by `up` (input above) or `down`
// (input below, negative) per call; equal or NaN leaves it.
template <int N>
struct StepTracker {
    int32_t initialised = 0;
    float up = 0.0f;
    float down = 0.0f;
    float span = 0.0f;
    float est[N] = {};

    // First use: fills the estimate with the instance's start value.
    void startAt(float value) {
        if (initialised == 1) return;
        initialised = 1;
        for (float &e : est) e = value;
    }
    void step(const float *x, float *y) { stepWithDirection(x, y, nullptr); }
    void stepWithDirection(const float *x, float *y, float *dir) {
        for (int k = 0; k < N; ++k) {
            float d = 0.0f;
            if (x[k] > est[k]) {
                est[k] += up;
                d = 1.0f;
            } else if (x[k] < est[k]) {
                est[k] += down;
                d = -1.0f;
            }
            if (dir) dir[k] = d;
        }
        for (int k = 0; k < N; ++k) y[k] = est[k];
    }
};

using VectorStepTracker = StepTracker<kTrackerBins>;

struct ScalarStepTracker : StepTracker<1> {
    void stepScalar(float x, float *y, float *dir) { stepWithDirection(&x, y, dir); }
};

struct VOXDSP_API UniformNoiseSource {
    int32_t initialised = 0;
    uint32_t state[kTrackerBins];
    UniformNoiseSource();
    // 16 rows of 128 values in [-1, 1].
    void generate(float *out);
};

// d[0] = v[1] − v[0], d[1] = v[2] − v[1].
inline void adjacentDifferences(const float *v, float *d) {
    d[0] = v[1] - v[0];
    d[1] = v[2] - v[1];
}

}  // namespace flexbf

#endif
