// Per-block spatial statistics of the FlexBF engine: the 5x5 covariance per
// bin averaged over the block's 16 frames, and the residual suppression
// gain from a signal and an interference power per bin.
#ifndef FLEXBF_COVARIANCE_H
#define FLEXBF_COVARIANCE_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "voxdsp_export.h"

namespace flexbf {

struct VOXDSP_API SpatialCovarianceEstimator {
    int32_t initialized = 0;
    // X: channel, frame, bin (5 × 16 × 128); R(i, j) of bin f at f + 128 i + 640 j.
    void estimate(const cfloat *x, cfloat *r);
};

struct VOXDSP_API ResidualGainEstimator {
    int32_t initialized = 0;
    float cleanPower[128] = {};
    float smoothing = 0.0f;
    // G from the signal power P and the interference power Q, per bin.
    void computeGain(const float *p, const float *q, float *g);
};

}  // namespace flexbf

#endif
