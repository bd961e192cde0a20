// The microphone path of the front end: the blocks the build creates from
// the "ASR" path of "AFE.cfg" and the frames processASR works in. Every
// frame is sized by the build, so the audio thread never allocates.
#ifndef VOXDSP_MIC_PATH_H
#define VOXDSP_MIC_PATH_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aec_ara_utils.h"
#include "voxdsp/aec_v2.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/ara_v2.h"
#include "voxdsp/beam_mergers.h"
#include "voxdsp/beam_selectors.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_canceller.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/fixed_beamformer.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/interference_canceller.h"
#include "voxdsp/lcb_filter_state.h"
#include "mic_path_extras.h"
#include "voxdsp/ndvc.h"
#include "voxdsp/output_controllers.h"
#include "voxdsp/output_metadata.h"
#include "voxdsp/ref_delay.h"
#include "voxdsp/resampler.h"
#include "voxdsp/sb_aec.h"
#include "voxdsp/serial_aec.h"

namespace voxdsp {

// Float samples to 16 bits: value × 32768 limited to [-32768, 32767] and
// truncated toward zero; true when any value lies beyond ±0.99.
VOXDSP_API bool floatToPcm16(const Frame<float> &in, Frame<int16_t> &out, int32_t length);
// A filter bank the banks can run: whole band groups, a prototype of whole
// transforms and every one of its coefficients.
VOXDSP_API bool filterBankUsable(const ConfDFTFilterBank &bank, const AlignedBuffer &coefficients);
// True when any of the first `length` samples of a channel lies beyond ±0.99.
VOXDSP_API bool inputClipped(const Frame<float> &mic, int32_t length);

namespace micpath {

// Helpers of the frame processing shared by its files.
// One channel of `work` into `target` at sample `offset` (when it fits).
void copyOut(const Frame<float> &work, int32_t channel, Frame<float> &target, int32_t targetChannel, int32_t offset);
float sumEnergy(const std::vector<float> &energies);
// Σ |x|² over every band of every channel.
float subbandEnergy(const SBFrame &frame);
// 10·log10(in / out), 0 when either is 0 or the ratio is not a number.
float erleOf(float in, float out);
void copySubbandChannel(const SBFrame &from, int32_t fromChannel, SBFrame &to, int32_t toChannel);
// The playback devices on which arbitration listens to one microphone.
bool isArbitrationDevice(uint32_t deviceFlags);

}  // namespace micpath

struct MicPath {
    static constexpr int32_t kDownsampleFactor = 3;
    static constexpr float kEnergyStart = 1e-5f;
    static constexpr int32_t kAraReferenceSlots = 2;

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
    ConfSerialAEC serialAecRecord;
    ConfRRCAEC rrcRecord, tupleRrcRecord;
    ConfSBAIC aicRecord;
    AlignedBuffer aicCoefficients;
    ConfSBAEC daAecRecord;
    ConfInterferenceLocalizer localizerRecord;
    ConfGroupBeamMerger groupMergerRecord;
    ConfAllBandSNRBeamMetric metricRecord;
    TimeDelayConfig micDelayRecord;
    ConfNDVC ndvcRecord;
    ConfSBBeamFormerLCB lcbRecord;
    AlignedBuffer lcbCoefficients;
    ConfMicEnergy micEnergyRecord;
    ConfSBAEC araRecord;
    ConfReferenceBeamSelector refSelectorRecord;
    ConfAlignedBeamMerger alignedRecord;
    ConfAecV2 aecV2Record;
    ConfSBBeamFormerV2 fbfV2Record;
    AlignedBuffer fbfNormal, fbfDiffused;
    ConfAraV2 araV2Record;
    ConfAECARAUtilsV2 utilsRecord;
    ConfBeamGroupSelection groupsV2Record;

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
    std::unique_ptr<DelayLine> micDelay;
    // The LCB: a beam of the microphones that becomes one echo reference,
    // and the rings that delay the microphones and the other references.
    std::unique_ptr<LcbFilterState> lcb;
    bool lcbEnabled = false;  // set by the speaker volume against its threshold
    int32_t lcbMicHistory = 1, lcbRefHistory = 1, lcbRefChannel = 0;
    int32_t lcbFirstGroup = 0, lcbLastGroup = -1, lcbUtteranceLimit = 0, lcbCounter = 0, lcbPosition = 0;
    std::vector<SBFrame> lcbMicRing, lcbRefRing;
    SBFrame lcbOut;
    std::unique_ptr<NormalizedLevelReporter> levelReporter;  // the output's level for the reports
    std::unique_ptr<Ndvc> ndvc;  // proposes speaker volumes from the microphones' noise
    int32_t ndvcMinVolume = 0, ndvcMaxVolume = 0;  // its table limits, for the NDVC gain modules
    std::unique_ptr<SerialAEC> serialAec;
    std::unique_ptr<ResidualReferenceCanceller> rrc, tupleRrc;
    std::unique_ptr<SBAIC> aic;
    std::unique_ptr<SBAEC> daAec;  // the device-arbitration canceller beside the AIC
    std::unique_ptr<InterferenceLocalizer> localizer;
    std::unique_ptr<GroupBeamMerger> groupMerger;
    std::unique_ptr<AllBandSNRBeamMetric> beamMetric;
    std::unique_ptr<SBAEC> ara;  // the adaptive reference canceller over the ABF's beams
    std::unique_ptr<RefBeamSelector> refBeamSelector;
    std::unique_ptr<AlignedBeamMerger> alignedMerger;
    std::unique_ptr<AEC_V2> aecV2;
    std::unique_ptr<FBF_V2> fbfV2;
    std::unique_ptr<AraV2> araV2;
    std::unique_ptr<AecAraUtilsV2> utilsV2;
    std::unique_ptr<GroupBeamMergerV2> mergerV2;
    std::unique_ptr<VSBABF> abf;
    std::unique_ptr<BeamSelector> beamSelector;
    std::unique_ptr<Resampler> micDownsampler, refDownsampler;
    std::unique_ptr<AnalysisBank> micAnalysis, refAnalysis;
    std::unique_ptr<SynthesisFront> beamSynthesis, aecSynthesis, mergeSynthesis;
    MetadataEmbedder embedder;
    // The further blocks (null until a row of theirs is built).
    std::unique_ptr<MicPathExtras> extras;
    bool outputGainEnabled = false;
    float outputGain = 1.0f;
    bool postAecGainEnabled = false;
    float postAecGain = 1.0f;
    int32_t aecUploadDelay = 0;
    // The microphone level gate ("MicEnergy"): per-microphone smoothed power
    // and whether every microphone is at or below the silence threshold.
    bool micGateEnabled = false;
    std::vector<float> micEnergy;
    bool micSilent = false;
    // The SPL meter: the first microphone's smoothed mean square in dB.
    bool splEnabled = false;
    float splFactor = 0.0f;     // dB added to the measured level
    float splSmoothing = 0.0f;  // a of m = a·m + (1 - a)·energy
    int32_t splReportFrames = 0;
    float splEnergy = 0.0f;
    float splLevelDb = 0.0f;

    // Work frames.
    Frame<float> micIn, refIn, refClean, micFirst, micWork, refWork, refDelayed, beamOut, aecTime, refKept, pcmScratch;
    SBFrame micSB, refSB, aicRefSB, beamSB, araSB, araRefSB, mergedSB, daIn, daSB;
    std::vector<float> beamLevels;
    std::vector<float> abfLevels;  // the ABF's per-beam levels of its last sub-block
    // The echo canceller's output power per bin (first microphone), for the
    // false-wake prevention's double-talk detector; set when an AEC ran.
    std::vector<float> binPowers;
    bool binPowersReady = false;
    std::vector<float> beamMetrics;  // the all-band SNR metric per beam
    std::vector<float> mergeWeights;  // the merged group's member weights
    Frame<float> oneMic;  // the arbitration microphone's AEC output
    std::vector<float> referenceEnergy;
    std::vector<std::vector<float>> aecOutDelay;

    // State.
    int32_t refDelayMs = 0;
    bool referencePresent = false;
    bool arbitrationValid = false;
    bool aecDiverged = false;
    bool echoStageRan = false;
    bool oneMicMode = false;
    int32_t oneMicChannel = 0;
    int32_t daChannel = 0;  // the microphone the device-arbitration canceller hears
    int32_t aicReferences = 0;
    int32_t araReferences = 0;  // reference beams the ARA cancels: 1 with one active reference, else 2
    int32_t sourceBeams = 1;  // reference channels the AIC's record names
    bool tuplePlaying = false;
    bool aecV2PermitA = false;
    bool araOutput = false;  // this sub-block's beams are the ARA's outputs  // the first adaptation permission AEC_V2 last received  // playing as a pair: the tuple canceller replaces the RRC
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
    // The cancellers a move of the reference delay line resets.
    void resetCancellers();
    // The microphone-path reset (device change, stay-muted release).
    void resetBlocks();
    // A device change asks for that reset from the command thread.
    std::atomic<bool> resetPending{false};
};

}  // namespace voxdsp

#endif
