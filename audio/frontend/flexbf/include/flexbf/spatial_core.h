// The spatial filter of the FlexBF beamformer: a soft target-presence
// weight per bin, relative transfer functions of microphones 2-4 to
// microphone 1 smoothed only where the talker is, and a generalised
// sidelobe canceller (blocking matrix from those transfer functions, Wiener
// filter over the three blocked microphones and the reference) whose
// coefficients adapt only in bins where that lowers the output.
#ifndef FLEXBF_SPATIAL_CORE_H
#define FLEXBF_SPATIAL_CORE_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/level_tracker.h"
#include "flexbf/step_tracker.h"
#include "flexbf/target_mask.h"
#include "voxdsp_export.h"

namespace flexbf {

constexpr int kCoreBins = 128;
constexpr int kCoreFrames = 16;
constexpr int kCoreChannels = 5;
constexpr int kCoreMatrixValues = kCoreChannels * kCoreChannels * kCoreBins;

// Arrays of one block; kept in the state only so a step never allocates nor
// puts tens of kilobytes on the processing thread's stack.
struct SpatialCoreScratch {
    cfloat covarianceWork[kCoreMatrixValues];
    cfloat rtfCandidate[4 * kCoreBins];
    cfloat logRtf[3 * kCoreBins];
    cfloat newGsc[5 * kCoreBins];
    float reductionDb[kCoreBins];
    float tracked[3][kCoreBins];
};

// The target-mask fields (adaptEnabled, snrGateDb, floor and coherence
// trackers, the SNR and presence arrays it reads) come from TargetMaskState.
// The fields the computation never reads are carried with their start values.
struct VOXDSP_API FlexBfSpatialCore : TargetMaskState {
    int32_t initialized = 0;
    // Row r, bin k at r*128 + k. Row 0 of the RTF table is carried, not used.
    cfloat rtfTable[4 * kCoreBins];
    cfloat gscFilter[5 * kCoreBins];
    LevelTracker snrTracker;
    int32_t ratioFlag = 0;
    float ratioSpan = 0.0f;
    VectorStepTracker ratioLowTracker, ratioHighTracker;
    float midpointFactor = 0.0f;
    float predictionAlpha = 0.0f;
    int32_t reductionFlag = 0;
    VectorStepTracker reductionTrackers[3];  // low, mid, high
    uint8_t useAdaptiveRtf = 0;
    cfloat noiseCovariance[kCoreMatrixValues];
    cfloat predictionFilter[5 * kCoreBins];
    cfloat rtfReference[4 * kCoreBins];
    SpatialCoreScratch scratch;

    FlexBfSpatialCore() { construct(); }
    // The engine's start state: the target's RTF table, zero canceller.
    void construct();
};

// One block. spectra: channel, frame, bin (5 x 16 x 128); covariance: element
// (i, j) of bin k at k + 128 i + 640 j; output: frame, bin (16 x 128).
VOXDSP_API void spatialCoreStep(FlexBfSpatialCore &core, const cfloat *spectra, const cfloat *covariance,
                                const float *mic1Power, const float *snrDb, float frameSnrDb,
                                const float *echoGainMask, cfloat *output, uint8_t *targetMask, uint8_t *adaptMask,
                                float *newOutputPower, float *oldOutputPower);

}  // namespace flexbf

#endif
