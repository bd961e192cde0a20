// The FlexBF beamformer engine: four microphones and one loudspeaker
// reference in, one cleaned channel and a 128-bin echo gain mask out, per
// block of 512 samples at 16 kHz. One instance per process in static
// storage; processing never allocates, locks or logs, and only the block
// processing thread may call it.
#ifndef FLEXBF_ENGINE_H
#define FLEXBF_ENGINE_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "flexbf/covariance.h"
#include "flexbf/echo_coupling.h"
#include "flexbf/level_tracker.h"
#include "flexbf/post_filter.h"
#include "flexbf/reference_delay.h"
#include "flexbf/residual_echo_gate.h"
#include "flexbf/spatial_core.h"
#include "flexbf/stft.h"
#include "voxdsp_export.h"

namespace flexbf {

// Per-block arrays; nothing here survives from one block to the next.
struct EngineWork {
    float input[kChannels * kBlock];
    cfloat spectra[kChannels * kFrames * kBins];
    cfloat covariance[kCoreMatrixValues];
    float mic1Power[kBins];
    float levelDb[kBins];      // per-bin SNR, later the output level
    float frameSnrDb;
    float auxiliary[kBins];    // weighted power, new canceller power, post-filter gain
    float postWork[kBins];     // old canceller power, then post-filter level copy
    float relativeGain[kBins];
    float outputPower[kBins];
    cfloat beam[kFrames * kBins];
    uint8_t targetMask[kBins];
    uint8_t adaptMask[kBins];
};

struct VOXDSP_API FlexBfEngine {
    int32_t initialised = 0;
    StftAnalysisState analysis{};
    StftSynthesisState synthesis{};
    SpatialCovarianceEstimator covariance;
    LevelTracker inputLevel;
    LevelTracker outputLevel;
    FlexBfSpatialCore core;
    SpectralPostFilter postFilter;
    int32_t referencePassInitialised = 0;
    ReferenceDelayAligner delayAligner;
    EchoCouplingEstimator echoCoupling;
    ResidualEchoGate echoGate;
    EngineWork work{};

    // The process-wide engine, built in static storage on first use.
    static FlexBfEngine &instance();

    // Every sub-block back to its start state.
    void construct();
    // Only the reference delay aligner restarts, once it has run.
    void reset();
    // mics: 4 × 512 samples; ref: 512; out: 512; echoGainMask: 128.
    void processBlock(const float *mics, const float *ref, float *out, float *echoGainMask);

private:
    void step(float *out, float *echoGainMask);
};

}  // namespace flexbf

#endif
