// Configuration records of the filter bank, input gains, delay line, beam
// formers, beam selectors and beam mergers, each filled by one read
// operation from its algorithm definition node of "AFE.cfg".
//
// Conventions of every record reader: required keys that are missing are
// logged with the missing-tag line and keep the field's prior value;
// optional keys keep it silently; every reader prints its record and
// returns 1.
#ifndef VOXDSP_CONF_FILTERBANK_BEAM_H
#define VOXDSP_CONF_FILTERBANK_BEAM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Describes the filter bank, input gains, delay and the stages that form, select and merge beams,
// and declares the readers that fill these records from JSON nodes. The filter bank comes first,
// because the sub-band beam former readers take its record as input. Several later readers also
// take the number of beams, microphones or bands from the caller, so those counts must be settled
// beforehand. Coefficients travel beside the records: the reader is given an AlignedBuffer, while
// the record holds a bare pointer and sizes.
struct ConfDFTFilterBank {
    int32_t m_fftLen = 0;
    // Zero until a reader fills it, so do not divide a frame length by it in a default record.
    int32_t m_deciRate = 0;
    int32_t m_filterLen = 0;
    // The record does not own this memory and never frees it, and copies of the record share the
    // address. Keep the AlignedBuffer given to the reader alive and unchanged for as long as a
    // record is in use.
    const float *m_filterPtr = nullptr;
};

// Analysis and synthesis share one coefficient buffer here. Releasing or refilling it therefore
// affects both records.
VOXDSP_API int readDftFilterBank(const AfeConfigFile &config, const JsonNode *node, ConfDFTFilterBank *analysis,
                                 ConfDFTFilterBank *synthesis, AlignedBuffer *coefficients);
// Takes a buffer for each direction, for banks whose analysis and synthesis prototypes differ.
// Both buffers must outlive the two records.
VOXDSP_API int readFilterBankPair(const AfeConfigFile &config, const JsonNode *node, ConfDFTFilterBank *analysis,
                                  ConfDFTFilterBank *synthesis, AlignedBuffer *analysisCoefficients,
                                  AlignedBuffer *synthesisCoefficients);
// The signal blocks' name for the filter bank reader.
inline int readFilterBankConfig(const AfeConfigFile &config, const JsonNode *node, ConfDFTFilterBank *analysis,
                                ConfDFTFilterBank *synthesis, AlignedBuffer *coefficients) {
    return readDftFilterBank(config, node, analysis, synthesis, coefficients);
}
VOXDSP_API void printDftFilterBank(const ConfDFTFilterBank &record);
// The bank's transform and prototype for `channels` channels within what
// one block may take (afeRequireBlockBytes): called when it is read.
VOXDSP_API void requireFilterBankStorage(const ConfDFTFilterBank &record, int32_t channels);

// Input gains and channel choices.
VOXDSP_API int readBoostDb(const JsonNode *node, float *linearGain);
// Hands out a linear factor, so the caller multiplies by it and must not convert from decibels
// again. Give the variable a starting value first, since a missing key leaves it as it was.
VOXDSP_API int readMicBoostDb(const JsonNode *node, float *linearGain);
// Set the channel to a sensible default before the call; a missing key would otherwise leave an
// uninitialised variable unset.
VOXDSP_API int readVoipMicChannel(const JsonNode *node, int32_t *channel);
// Both outputs are in milliseconds and have the same type, forward before backward. At 16000 Hz,
// an offset of 20 ms comes to 320 samples.
VOXDSP_API int readRefDelayOffsets(const JsonNode *node, int32_t *forwardMs, int32_t *backwardMs);
inline int readBoostConfig(const JsonNode *node, float *linearGain) { return readBoostDb(node, linearGain); }
inline int readMicInputChannelIndex(const JsonNode *node, int32_t *channel) { return readVoipMicChannel(node, channel); }
inline int parseRefDelayEstimatorConfig(const JsonNode *node, int32_t *forwardMs, int32_t *backwardMs) {
    return readRefDelayOffsets(node, forwardMs, backwardMs);
}

struct TimeDelayConfig {
    int32_t m_numChannels = 0;
    // Counted in samples, and the record has no sampling rate. The same 160 samples last 10 ms at
    // 16000 Hz but 20 ms at 8000 Hz.
    int32_t m_nSamplesToDelay = 0;
    int32_t m_frameLen = 0;
};
VOXDSP_API int readTimeDelay(const JsonNode *node, TimeDelayConfig *record);
VOXDSP_API void printTimeDelay(const TimeDelayConfig &record);

struct ConfSNRBeamSelector {
    int32_t m_numBeams = 0;
    float m_energyAdaptationFactorFast = 0;
    float m_energyAdaptationFactorSlow = 0;
    float m_energyRatio = 0;
    float m_noiseAdaptationFactor = 0;
    int32_t m_bufferSize = 0;
    int32_t m_hangoverPeriod = 0;
    float m_SNRThreshold = 0;
};
// numBeams comes from the caller and has to match the beams that are really fed to the selector,
// as it is the count the record describes.
VOXDSP_API int readSnrBeamSelector(const JsonNode *node, ConfSNRBeamSelector *record, int32_t numBeams);

struct ConfInterferenceLocalizer {
    int32_t m_numBeams = 0;
    float m_noiseAdaptationFactor = 0;
    float m_noiseThreshold = 0;
    float m_noiseFloor = 0;
    float m_diffThreshold = 0;
    int32_t m_accumulatePeriod = 0;
    int32_t m_subsetBeamNum = 0;
};
VOXDSP_API int readInterferenceLocalizer(const JsonNode *node, ConfInterferenceLocalizer *record, int32_t numBeams);

struct ConfSNRBeamMerger {
    int32_t m_numBeams = 0;
    int32_t m_samplingRate = 0;
    int32_t m_context = 0;  // the front end's third value, kept for the block
    float m_SNRThreshold = 0;
    // The band used for measuring energy and the band of the output are set separately, both in
    // Hz. Turning them into bins needs the sampling rate and transform length: 1000 Hz at 16000 Hz
    // with 256 points is bin 16.
    int32_t m_energyStartFreqHz = 0;
    int32_t m_energyEndFreqHz = 0;
    int32_t m_outputStartFreqHz = 0;
    int32_t m_outputEndFreqHz = 0;
    float m_FDaplhaNoise = 0;
    float m_FDaplhaSpeech = 0;
    float m_K_N_ALPHA = 0;
    float m_K_ERG_ALPHA = 0;
    float m_K_VSS_SCALE_FACTOR = 0;
    int32_t m_InitialFastConvTimeSec = 0;
    float m_delta_speechOn = 0;
    float m_delta_bestBeam_speechOn = 0;
    float m_delta_speechOff = 0;
    float m_delta_bestBeam_speechOff = 0;
};
// Three int32_t arguments follow one another, so the compiler cannot catch a wrong order. They are
// the beam count, the rate in Hz and the context value.
VOXDSP_API int readSnrBeamMerger(const JsonNode *node, ConfSNRBeamMerger *record, int32_t numBeams,
                                 int32_t samplingRate, int32_t context);

struct ConfARAWNGReduction {
    float m_micOutPwrSt = 0;
    float m_micOutPwrStop = 0;
    float m_micPwr_VSS_THR = 0;
    float m_micPwr_THR_high = 0;
    float m_micPwr_THR_low = 0;
    float m_FbFSwitchThr = 0;
    float m_micAlpha = 0;
    float m_araProbmargin = 0;
    float m_sectionProbThr = 0;
    bool parallelBF = false;
    int32_t m_nMics = 0;
    // Borrowed memory, as with m_filterPtr above: the buffer passed to readAraWngReduction must
    // stay alive. Use m_nCoefs as the limit when reading through it.
    const float *coefficients = nullptr;
    int32_t m_nCoefs = 0;
    int32_t m_nBands = 0;
    int32_t m_nSourceBeamsP = 0;
};
VOXDSP_API int readAraWngReduction(const AfeConfigFile &config, const JsonNode *node, ConfARAWNGReduction *record,
                                   int32_t numMics, int32_t numBands, AlignedBuffer *coefficients);

struct ConfReferenceBeamSelector {
    int32_t m_numBeams = 0;
    // The three indexes default to 0, so an unread record points them all at the first beam. Each
    // must lie between 0 and m_numBeams - 1 before it is used to pick a beam.
    int32_t m_secondBeamIndex = 0;
    int32_t m_ratioBeamIndex = 0;
    int32_t m_thresholdBeamIndex = 0;
    float m_pwrRatioThreshold = 0;
    float m_smoothFactBeamFast = 0;
    float m_smoothFactBeamSlow = 0;
    int32_t m_numFramesForTransition = 0;
};
VOXDSP_API int readReferenceBeamSelector(const JsonNode *node, ConfReferenceBeamSelector *record, int32_t numBeams);

struct ConfRefTarBeamSelector {
    // The total, the reference count and the target count are three separate settings, and the
    // record does not make the last two add up to the first.
    int32_t m_numBeams = 0;
    int32_t m_numRefBeams = 0;
    int32_t m_numTarBeams = 0;
    int32_t m_numFramesForTransition = 0;
    float m_powerThresholdForRefBeamTransition = 0;
    float m_powerThresholdForTarBeamTransition = 0;
    float m_smoothingFactorAlpha = 0;
};
// Takes no beam count, unlike the neighbouring selector readers, so the caller has no argument
// with which to impose its own number.
VOXDSP_API int readRefTarBeamSelector(const JsonNode *node, ConfRefTarBeamSelector *record);
inline int readBeamSelectorConfig(const JsonNode *node, ConfRefTarBeamSelector *record) {
    return readRefTarBeamSelector(node, record);
}

struct ConfSIRBeamSelector {
    int32_t m_numBeams = 0;
    int32_t m_nRefsPerInput = 0;
    int32_t m_nSelectedBeams = 0;
    int32_t beamHistory = 0;
    bool m_enableSIR = false;
};
VOXDSP_API int readSirBeamSelector(const JsonNode *node, ConfSIRBeamSelector *record, int32_t numBeams);

struct ConfAlignedBeamMerger {
    // Shared by all objects of the type and takes no space in them. It also supplies the default
    // of coordinatesPerInput, so changing it changes both.
    static constexpr int32_t kCoordinates = 3;
    int32_t m_numBestBeams = 0;
    float m_energyAdaptationFactor = 0;
    float m_slowEnergyAdaptationFactor = 0;
    int32_t m_bandLoHz = 0;
    int32_t m_bandHiHz = 0;
    int32_t m_beamDecisionMinHz = 0;
    int32_t m_beamDecisionMaxHz = 0;
    float m_snrThresholdIndB = 0;
    float m_minViableSNR = 0;
    float m_maxViableSNR = 0;
    AlignedBuffer positions;
    // Multiply by numInputs to get the length of a full position table: 3 coordinates for 4 inputs
    // make 12 values.
    int32_t coordinatesPerInput = kCoordinates;
    int32_t numInputs = 0;
    int32_t bestBeamPenalty = 0;
    int32_t incumbentBeamsPenalty = 0;
    int32_t minViableCount = 0;
};
VOXDSP_API int readAlignedBeamMerger(const JsonNode *node, ConfAlignedBeamMerger *record, int32_t numInputs);

struct ConfGroupBeamMerger {
    int32_t m_beamsPerGroup = 0;
    // The inner vectors can differ in length, so loop over each group's own size and do not rely
    // on m_beamsPerGroup.
    std::vector<std::vector<int32_t>> m_beamGroups;
    AlignedBuffer m_beamGroupGainBias;
    float m_beamGroupSwitchBiasScaleFactor = 0;
    float m_beamCoefficientScaleFactor = 0;
};
VOXDSP_API int readGroupBeamMerger(const JsonNode *node, ConfGroupBeamMerger *record);

// A rows × columns table of ints, row-major.
struct IntMatrix {
    // The buffer does not know its shape. rows and columns must describe it exactly, since at()
    // uses columns as the stride.
    AlignedBuffer values;
    int32_t rows = 0;
    int32_t columns = 0;
    // Skips row full rows and then column entries. With 4 columns, row 2 and column 1 give 1 + 2 *
    // 4 = 9. The caller must keep both indexes in range: column 4 of row 1 gives 8, which is
    // really column 0 of row 2.
    int32_t at(int32_t row, int32_t column) const { return values.ints()[column + row * columns]; }
};
// The caller sets the shape, rows before columns. A 3 by 4 and a 4 by 3 table both hold 12 values,
// so a swap would not show in the total but would make at() return other entries.
VOXDSP_API int readIntMatrix(const JsonNode *node, const char *key, IntMatrix *table, int32_t rows, int32_t columns);

// Playback routes of the beam group selection, in reading order.
enum PlaybackRoute : int32_t {
    // The numbers are written out because they serve as keys of perRoute. Give a new route a fresh
    // number and leave the existing ones alone.
    kRouteNoPlayback = 0,
    kRouteInternalSpeaker = 1,
    kRouteLineOut = 2,
    kRouteWholeHome = 3,
    kRouteBluetooth = 4,
};
struct BeamGroupRoute {
    AlignedBuffer gains;
    IntMatrix indexes;
};
struct ConfBeamGroupSelection {
    float beamGroupMargin = 0;
    int32_t numBeamGroups = 0;
    int32_t numBeamsInGroup = 0;
    int32_t numBeams = 0;
    int32_t framesToHoldBeamGroup = 0;
    // Keyed by PlaybackRoute and walked in ascending order, from no playback to Bluetooth. Use
    // find for a lookup, because the index operator would add an empty route for a missing key.
    std::map<int32_t, BeamGroupRoute> perRoute;
};
VOXDSP_API int readBeamGroupSelection(const JsonNode *node, ConfBeamGroupSelection *record);

struct ConfAllBandSNRBeamMetric {
    float m_energyAdaptationFactorFast = 0;
    float m_energyAdaptationFactorSlow = 0;
    float m_noiseAdaptationFactor = 0;
    float m_energyRatio = 0;
};
VOXDSP_API int readAllBandSnrBeamMetric(const JsonNode *node, ConfAllBandSNRBeamMetric *record);

struct ConfSBBeamFormer {
    int32_t m_nBands = 0;
    int32_t m_nMics = 0;
    int32_t m_nSourceBeams = 0;
    // Not owned by the record. It relies on the AlignedBuffer passed to the reader, and copies of
    // the record share it.
    const float *m_coefs = nullptr;
    int32_t m_nCoefs = 0;
};
// The filter bank is read-only input here, so it must already have been filled by one of the
// filter bank readers.
VOXDSP_API int readSbBeamFormer(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank,
                                const JsonNode *node, ConfSBBeamFormer *record, AlignedBuffer *coefficients,
                                int32_t numMics);

// Adds the history and volume settings to the plain beam former and can be passed wherever that
// record is expected by pointer or reference. Copying it into a ConfSBBeamFormer drops the added
// fields, and it must not be deleted through a base pointer, as there is no virtual destructor.
struct ConfSBBeamFormerLCB : ConfSBBeamFormer {
    int32_t m_refHistSize = 0;
    int32_t m_micHistSize = 0;
    int32_t m_refChannel = 0;
    int32_t filtBandLoHz = 0;
    int32_t filtBandHiHz = 0;
    int32_t m_processVolumeThresh = 0;
    int32_t m_inUtteranceCntTh = 0;
};
VOXDSP_API int readSbBeamFormerLcb(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank,
                                   const JsonNode *node, ConfSBBeamFormerLCB *record, AlignedBuffer *coefficients,
                                   int32_t numMics);
inline int readLCBConfig(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank, const JsonNode *node,
                         ConfSBBeamFormerLCB *record, AlignedBuffer *coefficients, int32_t numMics) {
    return readSbBeamFormerLcb(config, filterBank, node, record, coefficients, numMics);
}

struct VOXDSP_API FlexBFConfig {
    FlexBFConfig();
    // The two maps are inverses of each other, from name to number and from number to name. Keep
    // them in step when adding an algorithm.
    std::map<std::string, int32_t> algorithmNames;
    std::map<int32_t, std::string> algorithmByNumber;
    bool m_enableGainRamp = false;
    bool m_enableAGC = false;
    bool m_useAsrFromFlex = false;
    int32_t m_numMics = 0;
    int32_t m_numRefs = 0;
    AlignedBuffer m_micIndex;
    // A number as used by the two maps, not a position in a list. Look it up in algorithmByNumber
    // with find to get its name.
    int32_t algorithm = 0;
};
VOXDSP_API int readFlexBf(const JsonNode *node, FlexBFConfig *record);
// The multi-microphone record of the voice path is the FlexBF record.
using MultiMicConfig = FlexBFConfig;
inline int readMultiMicConfig(const JsonNode *node, FlexBFConfig *record) { return readFlexBf(node, record); }

}  // namespace voxdsp

#endif
