// The microphone path of the front end: the blocks the build creates from
// the "ASR" path of "AFE.cfg" and the frames processASR works in. Every
// frame is sized by the build, so the audio thread never allocates.
#ifndef VOXDSP_MIC_PATH_H
#define VOXDSP_MIC_PATH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/beam_selectors.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_canceller.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/interference_canceller.h"
#include "voxdsp/output_metadata.h"
#include "voxdsp/ref_delay.h"
#include "voxdsp/resampler.h"
#include "voxdsp/sb_aec.h"

namespace voxdsp {

// Float samples to 16 bits: value × 32768 limited to [-32768, 32767] and
// truncated toward zero; true when any value lies beyond ±0.99.
VOXDSP_API bool floatToPcm16(const Frame<float> &in, Frame<int16_t> &out, int32_t length);
// True when any of the first `length` samples of a channel lies beyond ±0.99.
VOXDSP_API bool inputClipped(const Frame<float> &mic, int32_t length);

struct MicPath {
    static constexpr int32_t kDownsampleFactor = 3;
    static constexpr float kEnergyStart = 1e-5f;

    // Geometry.
    int32_t frameLength = 0;
    int32_t deciRate = 0;
    int32_t numBands = 0;
    int32_t framesPerCall = 0;
    int32_t numMics = 0;
    int32_t numRefs = 0;
    int32_t numBeams = 1;
    int32_t micInputLength = 0;
    int32_t refFrameLength = 0;  // reference samples per ASR frame, at the reference rate
    int32_t refRate = 0;
    int32_t delayRate = 0;  // the rate of the delay estimator's lags (the processing rate)
    bool micDownsample = false;
    bool refDownsample = false;

    // Records the blocks point into.
    ConfDFTFilterBank filterBank;
    ConfDFTFilterBank synthesisBank;
    AlignedBuffer filterCoefficients;
    AlignedBuffer hpfCoefficients;
    AlignedBuffer downsamplerCoefficients;
    ConfSBAEC aecRecord;
    ConfSBABF abfRecord;
    AlignedBuffer abfCoefficients;
    ConfSNRBeamSelector selectorRecord;
    FalseWWPreventionConfig falseWakeRecord;

    // Blocks (null when "AFE.cfg" leaves them out).
    float micBoost = 1.0f;
    bool micBoostEnabled = false;
    bool trackDelay = false;
    int32_t forwardMarginMs = 0;
    int32_t backwardMarginMs = 0;
    std::unique_ptr<RefDelayEstimator> delayEstimator;
    std::unique_ptr<RefDelayLine> delayLine;
    std::unique_ptr<BiquadCascadeFilter> micHpf, refHpf;
    std::unique_ptr<SBAEC> aec;
    std::unique_ptr<VSBABF> abf;
    std::unique_ptr<BeamSelector> beamSelector;
    std::unique_ptr<Resampler> micDownsampler, refDownsampler;
    std::unique_ptr<AnalysisBank> micAnalysis, refAnalysis;
    std::unique_ptr<SynthesisFront> beamSynthesis, aecSynthesis;
    MetadataEmbedder embedder;
    bool outputGainEnabled = false;
    float outputGain = 1.0f;
    bool postAecGainEnabled = false;
    float postAecGain = 1.0f;
    int32_t aecUploadDelay = 0;

    // Work frames.
    Frame<float> micIn, refIn, refClean, micFirst, micWork, refWork, refDelayed, beamOut, aecTime, refKept, pcmScratch;
    SBFrame micSB, refSB, beamSB;
    std::vector<float> beamLevels;
    std::vector<float> referenceEnergy;
    std::vector<std::vector<float>> aecOutDelay;

    // State.
    int32_t refDelayMs = 0;
    bool referencePresent = false;
    bool arbitrationValid = false;
    bool aecDiverged = false;
    float erleDb = 0.0f;
    float echoMeasure = 0.0f;
    int64_t frameCounter = 0;
    int64_t subBlockCounter = 0;
    int32_t muted = 0;
    int32_t asrStayMuted = 0;
    int32_t voipStayMuted = 0;
    int32_t volume = 0;
    bool inputClip = false;
    bool outputClip = false;
    std::vector<int32_t> sendOutMics;
    int32_t sendOutCount = 0;
    int32_t sendOutOffset = 1;
    int32_t sendOutRefs = 0;
    bool built = false;
    MetadataRecord lastMetadata;  // the words of the last embedded frame
    int32_t frameTag = 0;      // 10-bit tag of the last embedded frame
    bool silentFrame = false;  // the last processASR output was cleared by the mute

    // Sizes every work frame once the blocks exist.
    void sizeFrames();
    // The reference activity detector over one sub-block of references.
    bool detectReference(const Frame<float> &refs);
    // The reference delay line over one ASR frame of references.
    void delayReference(const Frame<float> &ref);
    // The delay estimator over the frame's references and the first
    // microphone at the processing rate; moves the line for the next frame.
    void estimateDelay();
    void resetBlocks();
};

}  // namespace voxdsp

#endif
