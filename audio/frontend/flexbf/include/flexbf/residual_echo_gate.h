// Clears echo-dominated bins of the beam-formed spectrum, pushes a nearly
// silent block further down, learns a per-bin noise level from echo-free
// adapted bins and adds comfort noise (gain 0.0: the level and the noise
// generator still run every block).
#ifndef FLEXBF_RESIDUAL_ECHO_GATE_H
#define FLEXBF_RESIDUAL_ECHO_GATE_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/step_tracker.h"
#include "voxdsp_export.h"

namespace flexbf {

struct VOXDSP_API ResidualEchoGate {
    int32_t initialised = 0;
    float noiseLevel[128];
    UniformNoiseSource noiseSource;

    ResidualEchoGate();
    // y: 16 frames × 128 bins, in place; p0: microphone-1 power; levelDb: the
    // output level tracker's array; mask: the echo gain mask; adapted: the
    // spatial core's adapt mask.
    void apply(cfloat *y, const float *p0, const float *levelDb, const float *mask, const uint8_t *adapted);

private:
    float noise1_[2048];
    float noise2_[2048];
};

}  // namespace flexbf

#endif
