/*
 * Fills settings records for filter banks, delays, beam selectors, beam mergers and beamformers
 * from JSON nodes, and loads the coefficient files some of them name. Scalars are copied into the
 * record, while coefficients go into an AlignedBuffer supplied by the caller and the record keeps
 * just a raw pointer into it, so that buffer must outlive the record and must not be reloaded
 * behind its back. Counts such as microphones or beams often come in as arguments, and the subband
 * beamformers take their band count from a filter bank record that has to be filled first. Sizes
 * are read before the tables that depend on them. The int results are 1 throughout and say nothing
 * about absent keys.
 */
#include "voxdsp/conf_filterbank_beam.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "record_print.h"

namespace voxdsp {
namespace {

// Passed to the tag readers to mark a key as required or optional. Where a kOpt read has no
// assignment to the field before it, the value the caller left in the record is what remains when
// the key is absent.
constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kTableAlignment = 8;

// Uses 20 dB per factor of ten, the amplitude rule rather than the power rule: 0 dB gives 1, 20 dB
// gives 10 and -20 dB gives 0.1.
float dbToAmplitude(float db) { return std::pow(10.0f, db / 20.0f); }

// Loads the coefficient file a string key names, from the directory of "AFE.cfg".
void loadNamedCoefficients(const AfeConfigFile &config, const JsonNode *node, const char *key, int required,
                           AlignedBuffer *buffer) {
    // When the key is not found the function leaves early and the buffer keeps whatever it held
    // before. Callers take their pointer from the buffer afterwards in either case.
    const char *fileName = "";
    if (!readTagString(&fileName, node, key, required)) return;
    loadCoefficientFile(config.directory, fileName, buffer);
}

// Appends to out instead of logging, so that a caller can build one line from several lists. The
// closing bracket is left to the caller: prefix "[" with the values 1, 2, 3 adds "[1, 2, 3". An
// empty list adds the prefix alone.
void printIntList(const char *prefix, const std::vector<int32_t> &values, std::string *out) {
    *out += prefix;
    for (size_t i = 0; i < values.size(); ++i) *out += (i ? ", " : "") + std::to_string(values[i]);
}

}  // namespace

void printDftFilterBank(const ConfDFTFilterBank &r) {
    print::header("ConfDFTFilterBank\n");
    print::field("m_fftLen", r.m_fftLen);
    print::field("m_deciRate", r.m_deciRate);
    print::field("m_filterLen", r.m_filterLen);
    print::pointer("m_filterPtr", r.m_filterPtr);
}

// Works out the storage a filter bank needs and passes the byte count to afeRequireBlockBytes. For
// an FFT length of 512, a filter length of 1024 and 2 channels that is 2 * 512 + 1024 = 2048
// floats per channel, times 4 bytes, times 2, so 16384 bytes.
void requireFilterBankStorage(const ConfDFTFilterBank &r, int32_t channels) {
    // Per channel: the complex spectrum of one transform and the history of
    // the prototype, in floats.
    constexpr double kFloatBytes = 4.0;
    // Calculated in double so that very large lengths from a config cannot overflow an int on the
    // way. Negative lengths count as 0, and fewer than one channel counts as one.
    const double perChannel = 2.0 * std::max(r.m_fftLen, 0) + std::max(r.m_filterLen, 0);
    afeRequireBlockBytes(kFloatBytes * perChannel * std::max(channels, 1));
}

// Reads one description and uses it for both directions. Afterwards analysis and synthesis hold
// the same lengths and point at the same coefficients, so reloading that one buffer affects both
// records.
int readDftFilterBank(const AfeConfigFile &config, const JsonNode *node, ConfDFTFilterBank *analysis,
                      ConfDFTFilterBank *synthesis, AlignedBuffer *coefficients) {
    readTagInt(&analysis->m_fftLen, node, "FFT Len", kReq);
    readTagInt(&analysis->m_deciRate, node, "Decimation Rate", kReq);
    readTagInt(&analysis->m_filterLen, node, "FilterLen", kReq);
    loadNamedCoefficients(config, node, "AnaSynFilterCoefs", kReq, coefficients);
    // Taken only after the load, since loading may give the buffer new storage. The copy to
    // synthesis comes later still, so that it carries this pointer along.
    analysis->m_filterPtr = coefficients->floats();
    *synthesis = *analysis;
    printDftFilterBank(*analysis);
    printDftFilterBank(*synthesis);
    return 1;
}

// Starts from the shared setup of readDftFilterBank and gives synthesis its own prototype filter
// if the config names one. Only the coefficients can differ: transform length, decimation rate and
// filter length remain those read for analysis, so the second file has to suit the same filter
// length.
int readFilterBankPair(const AfeConfigFile &config, const JsonNode *node, ConfDFTFilterBank *analysis,
                       ConfDFTFilterBank *synthesis, AlignedBuffer *analysisCoefficients,
                       AlignedBuffer *synthesisCoefficients) {
    readDftFilterBank(config, node, analysis, synthesis, analysisCoefficients);
    bool found = false;
    const char *fileName = getMemberString(node, "SynFilterCoefs", &found);
    // Without the key, synthesis goes on sharing the analysis coefficients and
    // synthesisCoefficients is not touched.
    if (!found) return 1;
    loadCoefficientFile(config.directory, fileName, synthesisCoefficients);
    // Replaces the pointer copied from analysis. The records were logged before this point, so the
    // synthesis entry in the log shows the shared pointer, not this one.
    synthesis->m_filterPtr = synthesisCoefficients->floats();
    return 1;
}

// The config gives decibels, the caller gets a linear factor. An absent key leaves 0 dB, which
// becomes a gain of 1 and so changes nothing; 6 dB becomes about 1.995.
int readBoostDb(const JsonNode *node, float *linearGain) {
    float db = 0.0f;
    readTagFloat(&db, node, "BoostdB", kOpt);
    *linearGain = dbToAmplitude(db);
    vizivOraLog("BoostdB: %f\tBoostLin:%f\n ", static_cast<double>(db), static_cast<double>(*linearGain));
    return 1;
}

// Same conversion as readBoostDb but under its own key, so the two gains can be set independently
// in one node.
int readMicBoostDb(const JsonNode *node, float *linearGain) {
    float db = 0.0f;
    readTagFloat(&db, node, "MicBoostdB", kOpt);
    *linearGain = dbToAmplitude(db);
    vizivOraLog("MicBoostdB: %f\tMicBoostLin:%f\n ", static_cast<double>(db), static_cast<double>(*linearGain));
    return 1;
}

// Falls back to index 0 when the key is absent. The preset overwrites what the caller had in
// *channel, so a different default cannot be passed in that way.
int readVoipMicChannel(const JsonNode *node, int32_t *channel) {
    *channel = 0;
    readTagInt(channel, node, "VoIP MicInputChannelIndex", kOpt);
    vizivOraLog("indxMicCh4Voip: %d\n ", *channel);
    return 1;
}

// Neither offset gets a default here. Both variables have to be set by the caller first, because
// an absent key leaves them as they are.
int readRefDelayOffsets(const JsonNode *node, int32_t *forwardMs, int32_t *backwardMs) {
    readTagInt(forwardMs, node, "MaxRefDlyForwardOffsetMs", kOpt);
    readTagInt(backwardMs, node, "MaxRefDlyBackwardOffsetMs", kOpt);
    return 1;
}

void printTimeDelay(const TimeDelayConfig &r) {
    print::header("\nTimeDelay Config:\n");
    vizivOraLog("m_numChannels             = %d\n", r.m_numChannels);
    vizivOraLog("m_nSamplesToDelay         = %d\n", r.m_nSamplesToDelay);
    vizivOraLog("m_frameLen                = %d\n", r.m_frameLen);
}

// Takes only the delay from the config. The channel count and frame length belong to the caller
// and should be in the record before the call, as they are logged together with the delay right
// away.
int readTimeDelay(const JsonNode *node, TimeDelayConfig *r) {
    readTagInt(&r->m_nSamplesToDelay, node, "Mic Input delay", kReq);
    printTimeDelay(*r);
    return 1;
}

// The number of beams comes from the caller, not from the node, so that it agrees with the stage
// feeding the selector. The remaining fields are required keys without presets, and the log
// repeats them as stored.
int readSnrBeamSelector(const JsonNode *node, ConfSNRBeamSelector *r, int32_t numBeams) {
    r->m_numBeams = numBeams;
    readTagFloat(&r->m_energyAdaptationFactorFast, node, "energyAdaptationFactorFast", kReq);
    readTagFloat(&r->m_energyAdaptationFactorSlow, node, "energyAdaptationFactorSlow", kReq);
    readTagFloat(&r->m_energyRatio, node, "energyRatio", kReq);
    readTagFloat(&r->m_noiseAdaptationFactor, node, "noiseAdaptationFactor", kReq);
    readTagInt(&r->m_bufferSize, node, "bufferSize", kReq);
    readTagInt(&r->m_hangoverPeriod, node, "hangoverPeriod", kReq);
    readTagFloat(&r->m_SNRThreshold, node, "SNRThreshold", kReq);
    print::header("ConfSNRBeamSelector:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_energyAdaptationFactorFast", r->m_energyAdaptationFactorFast, print::kFine);
    print::field("m_energyAdaptationFactorSlow", r->m_energyAdaptationFactorSlow, print::kFine);
    print::field("m_energyRatio", r->m_energyRatio, print::kFine);
    print::field("m_noiseAdaptationFactor", r->m_noiseAdaptationFactor, print::kFine);
    print::field("m_bufferSize", r->m_bufferSize);
    print::field("m_hangoverPeriod", r->m_hangoverPeriod);
    print::field("m_SNRThreshold", r->m_SNRThreshold, print::kFine);
    return 1;
}

// Also takes its beam count from the caller. The key "noiseAdaptationFactor" is spelled as in
// readSnrBeamSelector, so if both readers were given the same node they would end up with the same
// factor; separate values need separate nodes.
int readInterferenceLocalizer(const JsonNode *node, ConfInterferenceLocalizer *r, int32_t numBeams) {
    r->m_numBeams = numBeams;
    readTagFloat(&r->m_noiseAdaptationFactor, node, "noiseAdaptationFactor", kReq);
    readTagFloat(&r->m_noiseThreshold, node, "noiseThreshold", kReq);
    readTagFloat(&r->m_noiseFloor, node, "noiseFloor", kReq);
    readTagFloat(&r->m_diffThreshold, node, "DiffThreshold", kReq);
    readTagInt(&r->m_accumulatePeriod, node, "accumulatePeriod", kReq);
    readTagInt(&r->m_subsetBeamNum, node, "subsetBeamNum", kReq);
    print::header("ConfSNRBeamSelector:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_noiseAdaptationFactor", r->m_noiseAdaptationFactor, print::kFine);
    print::field("m_noiseThreshold", r->m_noiseThreshold, print::kFine);
    print::field("m_noiseFloor", r->m_noiseFloor, print::kFine);
    print::field("m_diffThreshold", r->m_diffThreshold, print::kFine);
    print::field("m_accumulatePeriod", r->m_accumulatePeriod);
    print::field("m_subsetBeamNum", r->m_subsetBeamNum);
    return 1;
}

// Beam count, sampling rate and context come from the caller; the thresholds, frequency limits and
// smoothing factors come from the node. The four beam biases are optional and have presets.
int readSnrBeamMerger(const JsonNode *node, ConfSNRBeamMerger *r, int32_t numBeams, int32_t samplingRate,
                      int32_t context) {
    r->m_numBeams = numBeams;
    r->m_samplingRate = samplingRate;
    r->m_context = context;
    // In both speech states the preset for the best beam lies 0.5 above the one for the other
    // beams: 1.0 against 0.5 with speech on, 0.5 against 0 with speech off. Changing one of a pair
    // in the config shifts that distance. The assignments must stay ahead of the optional reads.
    r->m_delta_speechOn = 0.5f;
    r->m_delta_bestBeam_speechOn = 1.0f;
    r->m_delta_speechOff = 0.0f;
    r->m_delta_bestBeam_speechOff = 0.5f;
    readTagFloat(&r->m_SNRThreshold, node, "SNRThreshold", kReq);
    readTagInt(&r->m_energyStartFreqHz, node, "EnergyStartFreqHz", kReq);
    readTagInt(&r->m_energyEndFreqHz, node, "EnergyEndFreqHz", kReq);
    // The output limits are optional but have no preset, unlike the biases. Whatever the caller
    // stored in the two fields stays when the keys are absent.
    readTagInt(&r->m_outputStartFreqHz, node, "OutputStartFreqHz", kOpt);
    readTagInt(&r->m_outputEndFreqHz, node, "OutputEndFreqHz", kOpt);
    // The field names spell this word differently from the keys. Only the key text has to match
    // the config, so renaming a field does not affect existing configs, while altering the key
    // does.
    readTagFloat(&r->m_FDaplhaNoise, node, "FDAlphaNoise", kReq);
    readTagFloat(&r->m_FDaplhaSpeech, node, "FDAlphaSpeech", kReq);
    readTagFloat(&r->m_K_N_ALPHA, node, "KNoiseAlpha", kReq);
    readTagFloat(&r->m_K_ERG_ALPHA, node, "KEnergyAlpha", kReq);
    readTagFloat(&r->m_K_VSS_SCALE_FACTOR, node, "KVssScaleFactor", kReq);
    readTagInt(&r->m_InitialFastConvTimeSec, node, "InitialFastConvergenceTimeSec", kReq);
    readTagFloat(&r->m_delta_speechOn, node, "BeamMerger beam bias speechOn", kOpt);
    readTagFloat(&r->m_delta_bestBeam_speechOn, node, "BeamMerger best beam bias speechOn", kOpt);
    readTagFloat(&r->m_delta_speechOff, node, "BeamMerger beam bias speechOff", kOpt);
    readTagFloat(&r->m_delta_bestBeam_speechOff, node, "BeamMerger best beam bias speechOff", kOpt);
    print::header("ConfSNRBeamMerger:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_samplingRate", r->m_samplingRate);
    print::field("m_SNRThreshold", r->m_SNRThreshold, print::kFine);
    print::field("m_energyStartFreqHz", r->m_energyStartFreqHz);
    print::field("m_energyEndFreqHz", r->m_energyEndFreqHz);
    print::field("m_outputStartFreqHz", r->m_outputStartFreqHz);
    print::field("m_outputEndFreqHz", r->m_outputEndFreqHz);
    print::field("m_FDaplhaNoise", r->m_FDaplhaNoise, print::kFine);
    print::field("m_FDaplhaSpeech", r->m_FDaplhaSpeech, print::kFine);
    print::field("m_K_N_ALPHA", r->m_K_N_ALPHA, print::kFine);
    print::field("m_K_ERG_ALPHA", r->m_K_ERG_ALPHA, print::kFine);
    print::field("m_K_VSS_SCALE_FACTOR", r->m_K_VSS_SCALE_FACTOR, print::kFine);
    print::field("m_InitialFastConvTimeSec", r->m_InitialFastConvTimeSec);
    print::field("m_delta_speechOn", r->m_delta_speechOn, print::kFine);
    print::field("m_delta_bestBeam_speechOn", r->m_delta_bestBeam_speechOn, print::kFine);
    print::field("m_delta_speechOff", r->m_delta_speechOff, print::kFine);
    print::field("m_delta_bestBeam_speechOff", r->m_delta_bestBeam_speechOff, print::kFine);
    return 1;
}

// Combines sizes given by the caller with thresholds and a coefficient file from the node. The
// keys ending in _P differ from the ones used by readSbBeamFormerBase, so one node can describe
// both beamformers without a clash.
int readAraWngReduction(const AfeConfigFile &config, const JsonNode *node, ConfARAWNGReduction *r, int32_t numMics,
                        int32_t numBands, AlignedBuffer *coefficients) {
    r->m_nMics = numMics;
    r->m_nBands = numBands;
    readTagFloat(&r->m_micOutPwrSt, node, "MicPowerStartfrq", kReq);
    readTagFloat(&r->m_micOutPwrStop, node, "MicPowerStopfrq", kReq);
    readTagFloat(&r->m_micPwr_VSS_THR, node, "MicPowerVssThr", kReq);
    readTagFloat(&r->m_micPwr_THR_high, node, "MicPowerVssThrHigh", kReq);
    readTagFloat(&r->m_micPwr_THR_low, node, "MicPowerVssThrLow", kReq);
    readTagFloat(&r->m_FbFSwitchThr, node, "FbfSwitchThr", kReq);
    readTagFloat(&r->m_micAlpha, node, "MicAlpha", kReq);
    readTagFloat(&r->m_araProbmargin, node, "AraProbmargin", kReq);
    readTagFloat(&r->m_sectionProbThr, node, "SectionProbThr", kReq);
    // Optional and without a preset, so parallelBF should be set before the call. It is not part
    // of the log output below.
    readTagBool(&r->parallelBF, node, "ParallelBF", kOpt);
    readTagInt(&r->m_nSourceBeamsP, node, "Num Source Beams_P", kReq);
    readTagInt(&r->m_nCoefs, node, "Num Coefficients_P", kReq);
    loadNamedCoefficients(config, node, "BeamFormingCoefs_P", kReq, coefficients);
    // Borrowed from the caller's buffer and fetched after the load for the same reason as the
    // filter bank pointer. The record does not own the coefficients.
    r->coefficients = coefficients->floats();
    print::header("ConfARAWNGReduction:\n");
    print::field("m_micOutPwrSt", r->m_micOutPwrSt, print::kPlain);
    print::field("m_micOutPwrStop", r->m_micOutPwrStop, print::kPlain);
    print::field("m_micPwr_VSS_THR", r->m_micPwr_VSS_THR, print::kPlain);
    print::field("m_micPwr_THR_high", r->m_micPwr_THR_high, print::kPlain);
    print::field("m_micPwr_THR_low", r->m_micPwr_THR_low, print::kPlain);
    print::field("m_FbFSwitchThr", r->m_FbFSwitchThr, print::kPlain);
    print::field("m_micAlpha", r->m_micAlpha, print::kPlain);
    print::field("m_araProbmargin", r->m_araProbmargin, print::kPlain);
    print::field("m_sectionProbThr", r->m_sectionProbThr, print::kPlain);
    print::field("m_nMics", r->m_nMics);
    print::field("m_nCoefs", r->m_nCoefs);
    print::field("m_nBands", r->m_nBands);
    print::field("m_nSourceBeamsP", r->m_nSourceBeamsP);
    return 1;
}

// The three beam indexes are stored just as the config gives them, next to a beam count that comes
// from the caller. Whoever edits the config has to keep them in line with that count.
int readReferenceBeamSelector(const JsonNode *node, ConfReferenceBeamSelector *r, int32_t numBeams) {
    r->m_numBeams = numBeams;
    readTagInt(&r->m_secondBeamIndex, node, "Second Beam Index", kReq);
    readTagInt(&r->m_ratioBeamIndex, node, "Ratio Beam Index", kReq);
    readTagInt(&r->m_thresholdBeamIndex, node, "Threshold Beam Index", kReq);
    readTagFloat(&r->m_pwrRatioThreshold, node, "Ratio Threshold", kReq);
    readTagFloat(&r->m_smoothFactBeamFast, node, "Smooth Fact Fast", kReq);
    readTagFloat(&r->m_smoothFactBeamSlow, node, "Smooth Fact Slow", kReq);
    readTagInt(&r->m_numFramesForTransition, node, "Num Frames For Transition", kReq);
    print::header("ConfReferenceBeamSelector:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_secondBeamIndex", r->m_secondBeamIndex);
    print::field("m_ratioBeamIndex", r->m_ratioBeamIndex);
    print::field("m_thresholdBeamIndex", r->m_thresholdBeamIndex);
    print::field("m_pwrRatioThreshold", r->m_pwrRatioThreshold, print::kFive);
    print::field("m_smoothFactBeamFast", r->m_smoothFactBeamFast, print::kFive);
    print::field("m_smoothFactBeamSlow", r->m_smoothFactBeamSlow, print::kFive);
    print::field("m_numFramesForTransition", r->m_numFramesForTransition);
    return 1;
}

// Here the beam counts may come from the config instead of an argument. They are optional and have
// no presets, so the caller can fill them in first and let the config override single values.
int readRefTarBeamSelector(const JsonNode *node, ConfRefTarBeamSelector *r) {
    readTagInt(&r->m_numBeams, node, "Total num beams", kOpt);
    readTagInt(&r->m_numRefBeams, node, "Num Ref beams", kOpt);
    readTagInt(&r->m_numTarBeams, node, "Num Tar beams", kOpt);
    readTagInt(&r->m_numFramesForTransition, node, "Num Frames For Transition", kReq);
    readTagFloat(&r->m_powerThresholdForRefBeamTransition, node, "Power threshold for ref", kReq);
    readTagFloat(&r->m_powerThresholdForTarBeamTransition, node, "Power threshold for tar", kReq);
    readTagFloat(&r->m_smoothingFactorAlpha, node, "Smoothing factor alpha", kReq);
    print::header("ConfReferenceBeamSelector:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_numRefBeams", r->m_numRefBeams);
    print::field("m_numTarBeams", r->m_numTarBeams);
    print::field("m_numFramesForTransition", r->m_numFramesForTransition);
    print::field("m_powerThresholdForRefBeamTransition", r->m_powerThresholdForRefBeamTransition, print::kFive);
    print::field("m_powerThresholdForTarBeamTransition", r->m_powerThresholdForTarBeamTransition, print::kFive);
    print::field("m_smoothingFactorAlpha", r->m_smoothingFactorAlpha, print::kFive);
    return 1;
}

int readSirBeamSelector(const JsonNode *node, ConfSIRBeamSelector *r, int32_t numBeams) {
    r->m_numBeams = numBeams;
    // The selector is on unless the config turns it off: an absent "Enable" key leaves true. The
    // line has to come before the optional read, or it would undo an explicit false.
    r->m_enableSIR = true;
    readTagInt(&r->m_nRefsPerInput, node, "Num Nulls Per Beam", kReq);
    readTagInt(&r->m_nSelectedBeams, node, "Num of Selected Beams", kReq);
    readTagInt(&r->beamHistory, node, "Num of Beam History", kReq);
    readTagBool(&r->m_enableSIR, node, "Enable", kOpt);
    print::header("Input Infos in SIRBeamSelector:\n");
    print::field("m_numBeams", r->m_numBeams);
    print::field("m_nRefsPerInput", r->m_nRefsPerInput);
    print::field("m_nSelectedBeams", r->m_nSelectedBeams);
    print::field("m_enableSIR", r->m_enableSIR);
    return 1;
}

namespace {

// Stores the positions in one flat array, input after input. With three coordinates per input, the
// y value of input 2 goes to index 1 + 3 * 2 = 7. Array entries beyond numInputs are ignored.
void readMicPositions(const JsonNode *node, ConfAlignedBeamMerger *r) {
    const int32_t per = ConfAlignedBeamMerger::kCoordinates;
    // Sized before the config is looked at, so the buffer has room for numInputs positions even if
    // the key is absent. numInputs must not be negative at this point, which readAlignedBeamMerger
    // sees to.
    r->positions.resize(r->numInputs * per, kTableAlignment);
    const JsonNode *array = readTagNode(node, "Mic (x,y,z) (m)", kOpt);
    if (!cJSON_IsArray(array)) {
        vizivOraLog("no input ref info array (AEC)\n");
        return;
    }
    vizivOraLog("input ref info ArraySize = %d\n", countJsonChildren(array));
    for (int32_t i = 0; i < r->numInputs; ++i) {
        const JsonNode *item = getJsonChildAt(array, i);
        std::string line;
        // An input without an entry skips the loop and logs a blank line. A short entry ends it
        // early, leaving the coordinates not supplied as they were after the resize.
        for (int32_t j = 0; j < per && item; ++j) {
            const JsonNode *coordinate = getJsonChildAt(item, j);
            if (!coordinate) break;
            float value = static_cast<float>(jsonDoubleValue(coordinate));
            r->positions[j + per * i] = value;
            char text[32];
            // The text is for the log only. snprintf cuts it at 31 characters, so a huge number
            // shortens the log line while the value stored above stays whole.
            std::snprintf(text, sizeof text, "%f ", static_cast<double>(value));
            line += text;
        }
        vizivOraLog("%s\n", line.c_str());
    }
}

}  // namespace

// Collects the limits and penalties for choosing beams and has readMicPositions fill in the
// geometry. Fields named as adaptation factors are read from keys called time constants; the
// number is stored without any conversion.
int readAlignedBeamMerger(const JsonNode *node, ConfAlignedBeamMerger *r, int32_t numInputs) {
    // A negative count becomes 0. This has to happen before readMicPositions, which uses the
    // stored value both to size its buffer and to bound its loop.
    r->numInputs = numInputs < 0 ? 0 : numInputs;
    r->coordinatesPerInput = ConfAlignedBeamMerger::kCoordinates;
    readTagInt(&r->m_numBestBeams, node, "Best Beams", kReq);
    readTagFloat(&r->m_energyAdaptationFactor, node, "Energy Time Constant", kReq);
    readTagInt(&r->m_bandLoHz, node, "Process Min Freq (Hz)", kReq);
    readTagInt(&r->m_bandHiHz, node, "Process Max Freq (Hz)", kReq);
    readTagInt(&r->m_beamDecisionMinHz, node, "Beam Decision Min Freq (Hz)", kReq);
    readTagInt(&r->m_beamDecisionMaxHz, node, "Beam Decision Max Freq (Hz)", kReq);
    readTagFloat(&r->m_snrThresholdIndB, node, "SNR Threshold (dB)", kReq);
    readTagFloat(&r->m_slowEnergyAdaptationFactor, node, "Slow Energy Time Constant", kReq);
    readTagFloat(&r->m_minViableSNR, node, "Min Viable SNR (dB)", kReq);
    readTagFloat(&r->m_maxViableSNR, node, "Max Viable SNR (dB)", kReq);
    readMicPositions(node, r);
    readTagInt(&r->incumbentBeamsPenalty, node, "Incumbent Beams Penalty", kReq);
    readTagInt(&r->bestBeamPenalty, node, "Best Beam Penalty", kReq);
    readTagInt(&r->minViableCount, node, "Min Viable Count", kReq);
    vizivOraLog("ConfAlignedBeamMerger m_numBestBeams: %.d\n", r->m_numBestBeams);
    vizivOraLog("ConfAlignedBeamMerger m_energyAdaptationFactor: %.4f\n", static_cast<double>(r->m_energyAdaptationFactor));
    vizivOraLog("ConfAlignedBeamMerger m_slowEnergyAdaptationFactor: %.4f\n", static_cast<double>(r->m_slowEnergyAdaptationFactor));
    vizivOraLog("ConfAlignedBeamMerger m_bandLoHz: %d\n", r->m_bandLoHz);
    vizivOraLog("ConfAlignedBeamMerger m_bandHiHz: %d\n", r->m_bandHiHz);
    vizivOraLog("ConfAlignedBeamMerger m_beamDecisionMinHz: %d\n", r->m_beamDecisionMinHz);
    vizivOraLog("ConfAlignedBeamMerger m_beamDecisionMaxHz: %d\n", r->m_beamDecisionMaxHz);
    vizivOraLog("ConfAlignedBeamMerger m_snrThresholdIndB: %.4f\n", static_cast<double>(r->m_snrThresholdIndB));
    vizivOraLog("ConfAlignedBeamMerger m_minViableSNR: %.4f\n", static_cast<double>(r->m_minViableSNR));
    vizivOraLog("ConfAlignedBeamMerger m_maxViableSNR: %.4f\n", static_cast<double>(r->m_maxViableSNR));
    vizivOraLog("ConfAlignedBeamMerger numInputs: %d\n", r->numInputs);
    vizivOraLog("ConfAlignedBeamMerger bestBeamPenalty: %d\n", r->bestBeamPenalty);
    vizivOraLog("ConfAlignedBeamMerger incumbentBeamsPenalty: %d\n", r->incumbentBeamsPenalty);
    vizivOraLog("ConfAlignedBeamMerger minViableCount: %d\n", r->minViableCount);
    return 1;
}

// Reads the scale factors, a list of gain biases and the groups themselves, which are lists of
// beam indexes. The groups are kept as separate vectors and may differ in length; m_beamsPerGroup
// is stored beside them and plays no part in how many indexes are read.
int readGroupBeamMerger(const JsonNode *node, ConfGroupBeamMerger *r) {
    readTagInt(&r->m_beamsPerGroup, node, "Beams Per Group", kReq);
    readTagFloat(&r->m_beamGroupSwitchBiasScaleFactor, node, "Beam Group Switch Bias Scale Factor", kReq);
    readTagFloat(&r->m_beamCoefficientScaleFactor, node, "Beam Coefficient Scale Factor", kReq);
    readFloatArray(&r->m_beamGroupGainBias, node, "Beam Group Gain Bias", 1, kReq);
    const JsonNode *groups = readTagNode(node, "Beam Groups", kReq);
    // A missing or non-array value gives no groups at all. New groups are appended to those
    // already in the record, so m_beamGroups should be empty when the call begins.
    for (const JsonNode *group = cJSON_IsArray(groups) ? groups->child : nullptr; group; group = group->next) {
        std::vector<int32_t> indexes;
        for (const JsonNode *index = group->child; index; index = index->next) indexes.push_back(jsonIntValue(index));
        r->m_beamGroups.push_back(std::move(indexes));
    }
    print::header("ConfGroupBeamMerger:\n");
    print::field("m_beamsPerGroup", r->m_beamsPerGroup);
    print::field("m_beamGroupSwitchBiasScaleFactor", r->m_beamGroupSwitchBiasScaleFactor, print::kTwo);
    print::field("m_beamCoefficientScaleFactor", r->m_beamCoefficientScaleFactor, print::kTwo);
    std::string line = "m_beamGroups                     = {";
    for (size_t g = 0; g < r->m_beamGroups.size(); ++g) {
        // The first group opens with a bracket alone and later ones with a comma in front, while
        // the closing bracket is added on the next line. Groups {0, 1} and {2, 3} come out as [0,
        // 1], [2, 3] inside the outer braces.
        printIntList(g ? ", [" : "[", r->m_beamGroups[g], &line);
        line += "]";
    }
    vizivOraLog("%s}\n", line.c_str());
    line = "m_beamGroupGainBias                   = {";
    for (int32_t i = 0; i < r->m_beamGroupGainBias.count; ++i) {
        // Large enough for any finite float: 39 digits before the point, three characters for
        // point and decimals, a sign, the two-character separator and the terminator make 46
        // bytes.
        char text[48];
        std::snprintf(text, sizeof text, "%s%.2f", i ? ", " : "", static_cast<double>(r->m_beamGroupGainBias[i]));
        line += text;
    }
    vizivOraLog("%s}\n", line.c_str());
    return 1;
}

// Reads an array of arrays into one block, row by row. The caller sets the shape; the config only
// supplies values. With 4 columns, row 2, column 1 lands at index 1 + 2 * 4 = 9.
int readIntMatrix(const JsonNode *node, const char *key, IntMatrix *table, int32_t rows, int32_t columns) {
    const JsonNode *matrix = readTagNode(node, key, kReq);
    // Negative sizes become 0 before they are multiplied or stored, otherwise two negative values
    // would give a positive product.
    if (rows < 0) rows = 0;
    if (columns < 0) columns = 0;
    // The product is formed in 64 bits because it may not fit an int32_t: 50000 * 50000 is
    // 2500000000, above the limit of 2147483647. It is capped at that limit before being narrowed
    // for resize.
    table->values.resize(static_cast<int32_t>(std::min<int64_t>(int64_t(rows) * columns, INT32_MAX)), kTableAlignment);
    table->rows = rows;
    table->columns = columns;
    for (int32_t i = 0; i < rows; ++i) {
        const JsonNode *row = getJsonChildAt(matrix, i);
        // Reading stops at the first row that is not there. Later rows keep what resize left in
        // them, while rows and columns still describe the full shape asked for.
        if (!row) break;
        for (int32_t j = 0; j < columns; ++j) table->values.ints()[j + i * columns] = jsonIntValue(getJsonChildAt(row, j));
    }
    return 1;
}

// Reads the general beam group settings and then, for each playback route in the table, a list of
// gains and a matrix of beam indexes.
int readBeamGroupSelection(const JsonNode *node, ConfBeamGroupSelection *r) {
    // Ties a route to its two config keys. The route value itself selects the slot in perRoute, so
    // the order of the entries does not matter. A new route needs an entry here and a matching
    // slot there, or its gains and indexes are never read.
    static const struct {
        PlaybackRoute route;
        const char *gains;
        const char *indexes;
    } kRoutes[] = {
        {kRouteNoPlayback, "No Playback Beam Group Gains", "No Playback Beam Group Indices"},
        {kRouteInternalSpeaker, "Internal Speaker Beam Group Gains", "Internal Speaker Beam Group Indices"},
        {kRouteLineOut, "Lineout Beam Group Gains", "Lineout Beam Group Indices"},
        {kRouteWholeHome, "OXA Beam Group Gains", "OXA Beam Group Indices"},
        {kRouteBluetooth, "Bluetooth Beam Group Gains", "Bluetooth Beam Group Indices"},
    };
    readTagFloat(&r->beamGroupMargin, node, "Beam Group Margin", kReq);
    // This count and "Num Beams In Group" have to be read before the loop, which uses them as rows
    // and columns of each index matrix.
    readTagInt(&r->numBeamGroups, node, "Num Beam Groups", kReq);
    readTagInt(&r->numBeamsInGroup, node, "Num Beams In Group", kReq);
    readTagInt(&r->numBeams, node, "Num Beams", kReq);
    readTagInt(&r->framesToHoldBeamGroup, node, "Num Frames To Hold Beam Group", kReq);
    for (const auto &route : kRoutes) {
        BeamGroupRoute &entry = r->perRoute[route.route];
        readFloatArray(&entry.gains, node, route.gains, 1, kReq);
        readIntMatrix(node, route.indexes, &entry.indexes, r->numBeamGroups, r->numBeamsInGroup);
    }
    return 1;
}

// Its keys are written as separate words, whereas readSnrBeamSelector uses joined names for its
// similarly named factors. A node written for one is therefore not readable by the other.
int readAllBandSnrBeamMetric(const JsonNode *node, ConfAllBandSNRBeamMetric *r) {
    readTagFloat(&r->m_energyAdaptationFactorFast, node, "Energy Adaptation Factor Fast", kReq);
    readTagFloat(&r->m_energyAdaptationFactorSlow, node, "Energy Adaptation Factor Slow", kReq);
    readTagFloat(&r->m_noiseAdaptationFactor, node, "Noise Adaptation Factor", kReq);
    readTagFloat(&r->m_energyRatio, node, "Energy Ratio", kReq);
    print::header("ConfAllBandSNRBeamMetric:\n");
    print::field("m_energyAdaptationFactorFast", r->m_energyAdaptationFactorFast, print::kFour);
    print::field("m_energyAdaptationFactorSlow", r->m_energyAdaptationFactorSlow, print::kFour);
    print::field("m_noiseAdaptationFactor", r->m_noiseAdaptationFactor, print::kFour);
    print::field("m_energyRatio", r->m_energyRatio, print::kFour);
    return 1;
}

namespace {

// Shared by both subband beamformers; the LCB record derives from ConfSBBeamFormer, and its reader
// adds its own fields to the log afterwards.
void printSbBeamFormer(const ConfSBBeamFormer &r) {
    print::header("ConfSBBeamFormer:\n");
    print::field("m_nBands", r.m_nBands);
    print::field("m_nMics", r.m_nMics);
    print::field("m_nSourceBeams", r.m_nSourceBeams);
    // The address goes through uintptr_t to unsigned long because %lx expects exactly that type.
    vizivOraLog("%-22s = %lx\n", "m_coefs", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r.m_coefs)));
    print::field("m_nCoefs", r.m_nCoefs);
}

// Common part of the two readers below. The filter bank must already be filled, since its FFT
// length sets the number of bands: 512 gives 256. An odd length is rounded down by the integer
// division.
void readSbBeamFormerBase(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank, const JsonNode *node,
                          ConfSBBeamFormer *r, AlignedBuffer *coefficients, int32_t numMics) {
    r->m_nBands = filterBank.m_fftLen / 2;
    r->m_nMics = numMics;
    readTagInt(&r->m_nSourceBeams, node, "Num Source Beams", kReq);
    readTagInt(&r->m_nCoefs, node, "Num Coefficients", kReq);
    loadNamedCoefficients(config, node, "BeamFormingCoefs", kReq, coefficients);
    // A pointer into the caller's buffer, not a copy, so the buffer has to live as long as the
    // record is used.
    r->m_coefs = coefficients->floats();
}

}  // namespace

// Nothing beyond the common settings is needed here, so it reads the shared part and logs it.
int readSbBeamFormer(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank, const JsonNode *node,
                     ConfSBBeamFormer *r, AlignedBuffer *coefficients, int32_t numMics) {
    readSbBeamFormerBase(config, filterBank, node, r, coefficients, numMics);
    printSbBeamFormer(*r);
    return 1;
}

// Reads the common beamformer settings first, then the history sizes, reference channel and band
// limits specific to this variant.
int readSbBeamFormerLcb(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank, const JsonNode *node,
                        ConfSBBeamFormerLCB *r, AlignedBuffer *coefficients, int32_t numMics) {
    readSbBeamFormerBase(config, filterBank, node, r, coefficients, numMics);
    // Presets for the two optional keys: a volume threshold of 0 and an utterance count of 50.
    // They stand in when "Enable Above Volume" or "inUtteranceCntTh" is absent, so they belong
    // before those reads.
    r->m_processVolumeThresh = 0;
    r->m_inUtteranceCntTh = 50;
    readTagInt(&r->m_micHistSize, node, "Mic Delay", kReq);
    readTagInt(&r->m_refHistSize, node, "Reference Delay", kReq);
    readTagInt(&r->m_refChannel, node, "LCB Ref Channel", kReq);
    readTagInt(&r->filtBandLoHz, node, "filtBandLoHz", kReq);
    // The key is written with a capital HI, unlike filtBandLoHz above and unlike the field. A
    // config has to use exactly this spelling.
    readTagInt(&r->filtBandHiHz, node, "filtBandHIHz", kReq);
    readTagInt(&r->m_processVolumeThresh, node, "Enable Above Volume", kOpt);
    readTagInt(&r->m_inUtteranceCntTh, node, "inUtteranceCntTh", kOpt);
    printSbBeamFormer(*r);
    print::field("m_refHistSize", r->m_refHistSize);
    print::field("m_micHistSize", r->m_micHistSize);
    print::field("m_refChannel", r->m_refChannel);
    print::field("m_processVolumeThresh", r->m_processVolumeThresh);
    print::field("m_inUtteranceCntTh", r->m_inUtteranceCntTh);
    return 1;
}

// Registers the one known algorithm in both directions, name to number and number to name. A
// further algorithm has to be added to both maps with the same number, as readFlexBf looks names
// up in the first.
FlexBFConfig::FlexBFConfig() {
    algorithmNames["FlexBeamFormer_4Mic_1Ref"] = 0;
    algorithmByNumber[0] = "FlexBeamFormer_4Mic_1Ref";
}

// Reads the switches, then the microphone and reference counts, the order of the microphones and
// the algorithm name, and logs the outcome.
int readFlexBf(const JsonNode *node, FlexBFConfig *r) {
    // Preset to false, so ASR output from this beamformer has to be asked for in the config.
    r->m_useAsrFromFlex = false;
    readTagBool(&r->m_enableGainRamp, node, "Enable Gain Ramp", kReq);
    readTagBool(&r->m_enableAGC, node, "Enable FBAGC", kReq);
    readTagBool(&r->m_useAsrFromFlex, node, "Use FlexBF For ASR", kOpt);
    readTagInt(&r->m_numMics, node, "NMics", kReq);
    readTagInt(&r->m_numRefs, node, "NRefs", kReq);
    // The index table is sized from the count read just above, so that read must stay in front. A
    // negative count gives an empty table. The size is in place before readIntArray fills in the
    // order.
    r->m_micIndex.resize(r->m_numMics < 0 ? 0 : r->m_numMics, kTableAlignment);
    readIntArray(&r->m_micIndex, node, "Mic Order", 0, kReq);
    std::string name;
    // The config gives the algorithm by name and the record stores its number. If no name is
    // found, algorithm keeps its earlier value.
    if (readTagStdString(&name, node, "Algorithm", kReq)) r->algorithm = r->algorithmNames[name];
    print::header("\nFlexBFConfig:\n");
    print::field("m_enableGainRamp", r->m_enableGainRamp);
    print::field("m_enableAGC", r->m_enableAGC);
    print::field("m_useAsrFromFlex", r->m_useAsrFromFlex);
    print::field("m_numMics", r->m_numMics);
    print::field("m_numRefs", r->m_numRefs);
    std::string line = "m_micIndex               -> ";
    for (int32_t i = 0; i < r->m_micIndex.count; ++i) line += std::to_string(r->m_micIndex.ints()[i]) + " ";
    vizivOraLog("%s\n", line.c_str());
    return 1;
}

}  // namespace voxdsp
