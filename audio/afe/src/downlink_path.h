// The call downlink of the front end: the blocks the build creates from the
// "Playback VOIP" rows of "AFE.cfg", the flags telling which of them run in
// the reduced-rate loop, and the frames the downlink chain works in. Every
// frame is sized by the build, so the speaker thread never allocates.
#ifndef VOXDSP_DOWNLINK_PATH_H
#define VOXDSP_DOWNLINK_PATH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/call_blocks.h"
#include "voxdsp/config_file.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/generic_mbc.h"
#include "voxdsp/limiters.h"
#include "voxdsp/matrix_mixers.h"
#include "voxdsp/mbcl.h"
#include "voxdsp/noise_reduction.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp/resampler.h"
#include "voxdsp/voip_agc.h"

namespace voxdsp {

struct DownlinkPath {
    static constexpr int32_t kResampleFactor = 3;
    static constexpr int32_t kDriverMbls = 4;  // LR, tweeter, woofer, top

    // Geometry: playback channels, frame length and rate (L, R), the
    // processing rate and the call's sub-block length (P, V).
    int32_t inChannels = 0, outChannels = 0, frameLength = 0, rate = 0;
    int32_t processingRate = 0, voipFrameLength = 0;
    int32_t bands = 0;

    // Which blocks run inside the reduced-rate loop, and whether the loop
    // exists at all (its resamplers were configured).
    bool reducedRateRfr = false;
    bool reducedRateAdla = false;
    bool reducedRateMbcl = false;
    bool downlinkResampling = false;
    // The downlink noise reduction's configured bypass (the control side
    // starts from it) and the Rx AGC's.
    bool nrBypass = false;
    bool configuredRxAgcBypass = false;
    // The far-end values of the NDVC freeze (the NDVC block's own when it
    // exists) and the frames the far end has stayed below the threshold.
    float farEndSnrThreshold = 0.0f;
    int32_t farEndPauseFrames = 0;
    int32_t ndvcFreezeCounter = 0;
    int32_t mbclCount = 0;

    // Records the blocks point into.
    AlignedBuffer resamplerCoefficients;
    ConfDFTFilterBank filterBank, synthesisBank;
    AlignedBuffer filterCoefficients;
    NoiseReductorConfig nrRecord;
    RxFullbandNrConfig fullbandNrRecord;
    VoipAgcConfig agcRecord;
    AdlaConfig adlaRecord;
    std::vector<ConfMBCL> mbclConfigs;
    std::vector<int32_t> powerModes;
    ConfGenericMBC rxMbcRecord;
    ConfGenericMBC driverMblRecords[kDriverMbls];
    ConfLimiter limiterRecord;

    // Blocks (null when "AFE.cfg" leaves them out).
    std::unique_ptr<AfeBlock> eq;            // "EQ": one channel, V samples
    std::unique_ptr<AfeBlock> rfrFilter;     // "RFRCompensationFilter"
    std::unique_ptr<GainStage> preProcessGain;
    std::unique_ptr<AdaptiveDLattenuator> attenuator;
    std::unique_ptr<Resampler> downsampler, upsampler;
    std::unique_ptr<AnalysisBank> analysis;
    std::unique_ptr<SynthesisFront> synthesis;
    std::unique_ptr<NoiseReductor> nr;
    std::unique_ptr<RxFullbandNR> fullbandNr;
    std::unique_ptr<GainStage> outputTrim;
    float outputTrimDb = 0.0f;
    std::unique_ptr<SmoothedGain> ndvcGain;
    std::unique_ptr<VoipAgc> agc;
    std::unique_ptr<GenericMBC> rxMbc;
    std::unique_ptr<MultiBandCompLimiter> mbcl;
    std::unique_ptr<MchLimiter> limiter;       // "VIOPRxLimiter": built, not in the chain
    std::unique_ptr<GenericMBC> driverMbl[kDriverMbls];
    std::unique_ptr<MatrixMixer> matrixMixer;  // built, not in the chain
    std::unique_ptr<ParametricEQ> driverEq;    // built, not in the chain

    // Work frames: the reduced-rate frame (1 × L/3) and its sub-band frame.
    Frame<float> work;
    SBFrame workSB;
    // The last finished downlink block (outChannels × L).
    Frame<float> lastOutput;
    // Values of the last sub-block, for the call diagnostics.
    float farEndSnr = 0.0f, rxAgcGain = 1.0f;
    int32_t volumeIndex = 0;

    // The blocks a new call (or a new playback device) starts from.
    void resetBlocks();
    // The volume-dependent downlink blocks follow the speaker volume.
    void applyVolume(int32_t volume);
};

// The compensation filter a role names: a FIR or parametric equaliser by the
// definition's name, or none (logged) for an unknown name. `reducedRate` is
// set when a received-signal parametric filter is tuned for `processingRate`:
// it is then built for one channel and `reducedLength` samples instead.
struct CompensationGeometry {
    int32_t channels = 0, rate = 0, frameLength = 0;
    int32_t processingRate = 0, reducedLength = 0;
};
std::unique_ptr<AfeBlock> makeCompensationFilter(const AfeConfigFile &config, const JsonNode *node,
                                                 const CompensationGeometry &geometry, bool *reducedRate);

}  // namespace voxdsp

#endif
