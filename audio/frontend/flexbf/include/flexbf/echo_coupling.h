// Per-block echo coupling of the reference into microphone 1, bin by bin,
// and from it the 128-bin echo gain mask of the FlexBF engine.
#ifndef FLEXBF_ECHO_COUPLING_H
#define FLEXBF_ECHO_COUPLING_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/covariance.h"
#include "flexbf/step_tracker.h"
#include "voxdsp_export.h"

namespace flexbf {

struct VOXDSP_API EchoCouplingEstimator {
    int32_t initialised = 0;
    ResidualGainEstimator gainEstimator;
    VectorStepTracker couplingTracker;

    EchoCouplingEstimator();
    // r: the block's covariance (Part layout f + 128 i + 640 j); p0: microphone-1 power.
    void estimate(const cfloat *r, const float *p0, float *echoGainMask);
};

}  // namespace flexbf

#endif
