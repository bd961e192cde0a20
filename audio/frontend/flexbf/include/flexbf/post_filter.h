// The last spectral stage of the FlexBF engine: one real gain per bin for
// the whole block from a residual gain estimate, held above a floor relative
// to microphone 1, capped at 1 and shaped by a fixed per-band equaliser.
#ifndef FLEXBF_POST_FILTER_H
#define FLEXBF_POST_FILTER_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/covariance.h"
#include "voxdsp_export.h"

namespace flexbf {

struct VOXDSP_API SpectralPostFilter {
    int32_t initialised = 0;
    ResidualGainEstimator gainEstimator;

    SpectralPostFilter();
    // y: 16 × 128 in place; p0: microphone-1 power; levelDb: the output level
    // tracker's array (modified); gains: the final gains; relative: the
    // overall gain relative to microphone 1.
    void apply(cfloat *y, const float *p0, float *levelDb, float *gains, float *relative);
};

}  // namespace flexbf

#endif
