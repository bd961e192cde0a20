/*
 * Fills the records of FIR and parametric equalisers, the tap detector and several small detectors
 * and audio blocks from JSON nodes. Two readers are reused: the external FIR reader serves the
 * frequency-domain EQ and the tap detector's echo filters, and the parametric EQ reader also
 * supplies the high-pass filter of the low-power sound detector. FIR coefficients and parametric
 * EQ settings come from separate files found relative to the configuration directory. Bad values
 * are mostly logged and kept, but an unsupported tap detector type or a missing band-pass node
 * ends the process. Only readBiquadBlock can return 0.
 */
#include "voxdsp/conf_detector_eq.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "record_print.h"

namespace voxdsp {
namespace {

constexpr int kReq = 1;
constexpr int kOpt = 0;

// The null test guards strcmp, for which a null pointer is undefined. A null name therefore
// matches nothing.
bool nameIs(const char *name, const char *expected) { return name && std::strcmp(name, expected) == 0; }

// Ends the whole process with status 0, so the log line written by the caller beforehand is the
// only sign of the reason. As it never returns, code after a call may rely on the failed condition
// being ruled out.
[[noreturn]] void endProcess() { std::exit(0); }

// Reads an index array, logging a count above `maxMics` and indexes outside
// 0 ... maxMics - 1; every index is kept.
int32_t readMicIndexes(const JsonNode *node, const char *key, AlignedBuffer *indexes, int32_t maxMics,
                       const char *tooMany, const char *outOfRange) {
    // The two message texts are used as format strings: tooMany must take two ints, the count and
    // the limit, and outOfRange one, the highest valid index.
    readIntArray(indexes, node, key, 1, kReq);
    if (indexes->count > maxMics) vizivOraLog(tooMany, indexes->count, maxMics);
    for (int32_t i = 0; i < indexes->count; ++i) {
        int32_t index = indexes->ints()[i];
        // With maxMics at 4, index 3 passes without a message and index 4 is logged. The message
        // gives the limit, not the offending index.
        if (index < 0 || index > maxMics - 1) vizivOraLog(outOfRange, maxMics - 1);
    }
    // This is the full length of the list, so it can be larger than maxMics.
    return indexes->count;
}

}  // namespace

// Old entries are dropped before resizing, which matters because readExternalFirEq appends to
// whatever lists an entry already has. A negative count is treated as 0.
void resizeFirEqList(std::vector<FirEqConfig> *list, int32_t count) {
    list->clear();
    list->resize(static_cast<size_t>(count < 0 ? 0 : count));
}

// Appends one file name, one filter and one volume boundary per listed file, so the same position
// in the three lists describes the same file. Nothing is cleared first; a second call on the same
// record adds to it.
int readExternalFirEq(const AfeConfigFile &config, const JsonNode *node, FirEqConfig *r, int reverse) {
    const JsonNode *files = readTagNode(node, "External Coefficients", kReq);
    const JsonNode *boundaries = readTagNode(node, "Volume Boundary", kReq);
    int32_t firstCount = 0;
    int32_t index = 0;
    // A missing or non-array list gives no iterations. The index advances with the file pointer
    // because it selects the matching boundary: files [a, b] with boundaries [30, 60] pair a with
    // 30 and b with 60.
    for (const JsonNode *file = cJSON_IsArray(files) ? files->child : nullptr; file; file = file->next, ++index) {
        // An entry that is not a string still takes a slot, which keeps the three lists in step.
        const char *name = cJSON_IsString(file) ? file->valuestring : "";
        r->fileNames.emplace_back(name);
        // Directory and name are joined without a separator, so the directory has to end in one:
        // "cfg/" and "eq.txt" give "cfg/eq.txt". A null directory is replaced because std::string
        // can't be built from a null pointer.
        std::string path = std::string(config.directory ? config.directory : "") + name;
        r->filters.emplace_back();
        // The coefficients are read straight into the stored element. The reference is good only
        // until the next emplace_back, which may move the elements, so it is taken anew in each
        // pass.
        AlignedBuffer &filter = r->filters.back();
        readFirCoefficients(path.c_str(), &filter, reverse);
        int32_t boundary = jsonIntValue(getJsonChildAt(boundaries, index));
        r->volumeBoundaries.push_back(boundary);
        vizivOraLog("FIR EQ file = %s, size = %d   volume boundary = %d\n", path.c_str(), filter.count, boundary);
        // The first file sets the expected length. If it has 256 coefficients and a later one 128,
        // the difference is logged and the later filter is still kept.
        if (index == 0) firstCount = filter.count;
        else if (filter.count != firstCount)
            vizivOraLog("FIR Filters must all have the same number of coefficients %d != %d\n", firstCount, filter.count);
    }
    readTagBool(&r->bypass, node, "Bypass", kOpt);
    return 1;
}

// Loads the filters like the time-domain EQ, then adds the two sizes. A missing size is logged,
// its field keeps its earlier value, and the function still returns 1, so callers can't detect
// this from the result.
int parseFrequencyDomainFirEQ(const AfeConfigFile &config, const JsonNode *node, FdFirEqConfig *r) {
    readExternalFirEq(config, node, &r->fir, 0);
    int32_t fftSize = 0, partitionLength = 0;
    // The record's fields are unsigned while readTagInt writes a signed int, so the values go
    // through locals and are stored only if the read reported success.
    bool haveFft = readTagInt(&fftSize, node, "FFT Size", kReq) == 1;
    bool havePartition = readTagInt(&partitionLength, node, "Partition Length", kReq) == 1;
    if (haveFft) r->fftSize = static_cast<uint32_t>(fftSize);
    if (havePartition) r->partitionLength = static_cast<uint32_t>(partitionLength);
    if (!haveFft || !havePartition)
        vizivOraLog("Missing parameters FFT Size or Partition Length in EQ Frequency Domain FIR\n");
    return 1;
}

namespace {

void readIldKeys(const JsonNode *node, TapDetectorConfig *r) {
    readTagFloat(&r->ildThresholdDb, node, "Tap ILD Threshold In dB", kReq);
    readTagFloat(&r->micPowerThresholdDb, node, "Tap Mic Power Threshold In dB", kReq);
    readTagFloat(&r->smoothingCoefficient, node, "Tap Smoothing Coefficient", kReq);
    readTagInt(&r->coherenceStartHz, node, "Tap Coherence Start Freq Hz", kReq);
    readTagInt(&r->coherenceEndHz, node, "Tap Coherence End Freq Hz", kReq);
    readTagFloat(&r->coherenceSmoothingTc, node, "Tap Coherence Smoothing TC", kReq);
    readTagFloat(&r->coherenceThreshold, node, "Tap Coherence Threshold", kReq);
    readTagFloat(&r->ildOverallThresholdDb, node, "Tap ILD Overall Threshold In dB", kReq);
    readTagFloat(&r->ildEps, node, "Tap ILD EPS", kReq);
    readTagInt(&r->hfCoherenceStartHz, node, "Tap HF Coherence Start Freq Hz", kReq);
    readTagInt(&r->hfCoherenceEndHz, node, "Tap HF Coherence End Freq Hz", kReq);
    readTagFloat(&r->hfCoherenceThreshold, node, "Tap HF Coherence Threshold", kReq);
    readTagFloat(&r->coherenceEpsilon, node, "Tap Coherence Epsilon", kReq);
    readTagFloat(&r->hfCoherenceEpsilon, node, "Tap HF Coherence Epsilon", kReq);
    // Copies of values read earlier by readTapDetector, which is why this function has to run
    // after the frame length and the tap microphone list.
    r->ildFrameLength = r->frameLength;
    r->ildNumMics = r->numTapMics;
    r->ildInternal[0] = 1;
    r->ildInternal[1] = 1;
    // The other keys of this function are read without testing the result, but without this filter
    // node the process ends.
    const JsonNode *bandpass = readTagNode(node, "Tap Input Bandpass Filter", kReq);
    if (!bandpass) {
        vizivOraLog("Error: ILD Tap Detector BPF Coefficients not found!\n");
        endProcess();
    }
    readBiquad1x4Coefficients(bandpass, &r->bandpassCoefficients, &r->bandpassBypass, "Coefficients");
}

// Runs only for the DNN type. The fields that readIldKeys would fill are left as they were.
void readDnnKeys(const JsonNode *node, TapDetectorConfig *r) {
    readTagInt(&r->startBand, node, "Tap start band", kReq);
    readTagInt(&r->numNonAggregatedBands, node, "Tap num non aggregated bands", kReq);
    readTagInt(&r->numBandsToAggregate, node, "Tap num bands to aggregate", kReq);
    readTagFloat(&r->detectAlpha, node, "Tap detect alpha", kReq);
    readTagFloat(&r->detectedThreshold, node, "Tap detected threshold", kReq);
}

// Pairs filters with tap microphones by position, so numTapMics must be set before the call. A
// missing list or a wrong number of filters is logged but does not end the parse.
void readTapAecFilters(const AfeConfigFile &config, const JsonNode *node, TapDetectorConfig *r) {
    const char *key = "Tap AEC Filters";
    const JsonNode *filters = readTagNode(node, key, kOpt);
    if (!filters) vizivOraLog("Tap Detect AEC Filters not specified\n");
    int32_t length = cJSON_IsArray(filters) ? countJsonChildren(filters) : 0;
    if (length != r->numTapMics)
        vizivOraLog("Tap Detect: Number of filters in \"%s\" is %d, must match number of mics, %d\n", key, length,
                    r->numTapMics);
    // Sized by the microphones, not by the JSON list. Surplus filter entries are never looked at,
    // and a microphone without an entry keeps a freshly constructed configuration.
    resizeFirEqList(&r->aecFilters, r->numTapMics);
    for (int32_t i = 0; i < r->numTapMics; ++i) {
        const JsonNode *item = getJsonChildAt(filters, i);
        // Passes 1 for the reverse argument, where the frequency-domain EQ passes 0.
        if (item) readExternalFirEq(config, item, &r->aecFilters[static_cast<size_t>(i)], 1);
    }
}

}  // namespace

// The detector type is the key under which the node is stored, not a value inside it. The common
// keys are read first, then the microphone lists, and the type-specific keys last, because those
// steps use numTapMics and the frame length.
int readTapDetector(const AfeConfigFile &config, const JsonNode *node, TapDetectorConfig *r, int32_t maxMics,
                    int32_t frontEndValue0, int32_t frontEndValue1, const char **typeName) {
    const char *name = node ? node->string : nullptr;
    // Handed out before the type is checked. The pointer refers to text owned by the JSON tree, so
    // it must not be used after that tree is freed.
    if (typeName) *typeName = name;
    vizivOraLog("Tap Detector Type = %s\n", name ? name : "(null)");
    bool ild = nameIs(name, kIldTapDetector);
    // A null node gives a null name, which also ends here. Past this block a detector that is not
    // ILD must be DNN, which the choice at the end of the function depends on.
    if (!ild && !nameIs(name, kDnnTapDetector)) {
        vizivOraLog("Error: Tap Detector type not supported\n");
        endProcess();
    }
    r->frontEndValues[0] = frontEndValue0;
    r->frontEndValues[1] = frontEndValue1;
    readTagInt(&r->frameLength, node, "Frame Length", kReq);
    readTagFloat(&r->doubleTapWindowSec, node, "Double Tap Window In Seconds", kReq);
    readTagBool(&r->onlyInAlarmMode, node, "Only In Alarm Mode", kReq);
    readTagFloat(&r->pressLockoutSec, node, "Button/Screen Press Lockout In Seconds", kReq);
    readTagFloat(&r->tapHangoverSec, node, "Tap Hangover In Seconds", kReq);
    readTagInt(&r->lookbackFrames, node, "Tap num lookback frames", kReq);
    readTagInt(&r->tapAecMode, node, "Tap AEC mode", kReq);
    readTagFloat(&r->micVarianceWindowSec, node, "Tap mic variance window in seconds", kReq);
    readTagFloat(&r->micVarianceThreshold, node, "Tap mic variance threshold", kReq);
    readTagFloat(&r->detectionVersion, node, "Tap detection version", kReq);
    // Keys have to match the configuration text letter for letter, so this spelling must stay the
    // same as the one used in the JSON.
    readTagBool(&r->separateNotification, node, "Tap use seperate notifcation", kReq);
    readTagFloat(&r->coherenceAttackTcSec, node, "Tap coherence attack TC in seconds", kReq);
    // Set beforehand because the key is optional; 0 dB means a gain of 1.
    r->micGainDb = 0.0f;
    readTagFloat(&r->micGainDb, node, "Tap mic gain in dB", kOpt);
    r->numTapMics = readMicIndexes(node, "Tap Mic Indices", &r->tapMicIndexes, maxMics,
                                   "Number of Tap mic indices %d cannot be greater than max num mics %d\n",
                                   "Mic indices can only be between 0 and %d\n");
    r->numCoherenceMics = readMicIndexes(node, "Coherence Mic Indices", &r->coherenceMicIndexes, maxMics,
                                         "Number of coherence mic indices %d cannot be greater than max num mics %d\n",
                                         "Coherence mic indices can only be between 0 and %d\n");
    readTapAecFilters(config, node, r);
    if (ild) readIldKeys(node, r);
    else readDnnKeys(node, r);
    return 1;
}

// A null node is reported with 0 and leaves both outputs untouched. With a node the result is 1,
// whatever the coefficient reader finds.
int readBiquadBlock(const AfeConfigFile &, const JsonNode *node, AlignedBuffer *coefficients, bool *bypass) {
    if (!node) return 0;
    readBiquad1x4Coefficients(node, coefficients, bypass, "Coefficients");
    return 1;
}

// The sampling rate comes from the given node, while the EQ settings come from the file that
// "External Config" names. The file is parsed afterwards into the same record.
int readParametricEq(const AfeConfigFile &config, const JsonNode *node, ConfParametricEQ *r) {
    readTagInt(&r->samplingRate, node, "Voip RxEQ SamplingRate", kOpt);
    const char *fileName = nullptr;
    // Without a file name the function still returns 1, and only the sampling rate may have been
    // read. A file that yields no root ends the same way.
    if (!readTagString(&fileName, node, "External Config", kReq)) return 1;
    vizivOraLog("Parametric EQ Config File Name = %s\n", fileName);
    JsonConfigFile file;
    const JsonNode *root = file.parse(config.directory, fileName);
    if (root) parseParametricEQ(root, r);
    return 1;
}

// Fills two records: the detector's own and, if the node has a "High Pass Filter", the parametric
// EQ passed in as highPass. The log covers the detector's main fields but not the v2 ones.
int readLowPowerSoundDetector(const AfeConfigFile &config, const JsonNode *node, LowPowerModeSoundDetectorConfig *r,
                              ConfParametricEQ *highPass) {
    readTagBool(&r->m_enable, node, "enable", kReq);
    readTagBool(&r->m_enableDebug, node, "Debug enable", kReq);
    readTagFloat(&r->m_alphaFast, node, "Fast RMS smoothing constant", kReq);
    readTagFloat(&r->m_alphaSlow, node, "Slow RMS smoothing constant", kReq);
    readTagFloat(&r->m_alphaDiffRMSSmooth, node, "Diff RMS smoothing constant", kReq);
    readTagFloat(&r->m_diffRMSSmoothThres, node, "Diff RMS smooth Threshold", kReq);
    readTagFloat(&r->m_fastVarianceThres, node, "Fast Variance Threshold", kReq);
    // Cleared first so that the test below does not depend on what the record held before. The
    // other v2 keys are looked up only when this one is on, so they may be absent otherwise.
    r->enableV2 = false;
    readTagBool(&r->enableV2, node, "enable v2", kOpt);
    if (r->enableV2) {
        readTagBool(&r->shadowModeV2, node, "shadow mode v2", kReq);
        readTagFloat(&r->fastVarianceThresV2, node, "Fast Variance Threshold v2", kReq);
    }
    readTagFloat(&r->m_slowVarianceThres, node, "Slow Variance Threshold", kReq);
    readTagFloat(&r->m_hangoverTime, node, "Hangover Time", kReq);
    readTagFloat(&r->m_uploadFreq, node, "Diag Upload Frequency", kReq);
    const JsonNode *filter = readTagNode(node, "High Pass Filter", kReq);
    if (filter) readParametricEq(config, filter, highPass);
    print::header("LowPowerModeSoundDetectorConfig:\n");
    print::field("m_enable", r->m_enable);
    print::field("m_enableDebug", r->m_enableDebug);
    print::field("m_alphaFast", r->m_alphaFast, print::kPlain);
    print::field("m_alphaSlow", r->m_alphaSlow, print::kPlain);
    print::field("m_alphaDiffRMSSmooth", r->m_alphaDiffRMSSmooth, print::kPlain);
    print::field("m_diffRMSSmoothThres", r->m_diffRMSSmoothThres, print::kPlain);
    print::field("m_slowVarianceThres", r->m_slowVarianceThres, print::kPlain);
    print::field("m_fastVarianceThres", r->m_fastVarianceThres, print::kPlain);
    print::field("m_hangoverTime", r->m_hangoverTime, print::kPlain);
    print::field("m_uploadFreq", r->m_uploadFreq, print::kPlain);
    return 1;
}

// Writes through all three pointers without testing them, so each must be valid. The starting
// state is disabled and bypassed, with the centre added to left and right.
int readSpatialCenterSwitches(const JsonNode *node, bool *enable, bool *bypass, bool *addCenter) {
    *addCenter = true;
    *enable = false;
    *bypass = true;
    readTagBool(enable, node, "enable", kReq);
    readTagBool(bypass, node, "bypass", kReq);
    readTagBool(addCenter, node, "add center to left and right", kOpt);
    return 1;
}

// All fields get a value before any key is read, the required ones included, so the record never
// keeps leftovers from earlier use.
int readCenterChannelExtractor(const JsonNode *node, CenterChannelExtractorConfig *r) {
    r->m_enable = false;
    r->m_downmix = false;
    r->m_lowLatency = false;
    r->m_useMomentum = false;
    r->m_filterUpdateRate = 62.5f;
    r->m_leakageUpdateHz = 600.0f;
    r->m_midPowerRatioThr = 0.01f;
    r->m_centerMagDiffThr = 1e-6f;
    r->m_magSensitivity = 0.175f;
    r->m_phaseSensitivity = 2.0f;
    readTagBool(&r->m_enable, node, "enable", kReq);
    readTagBool(&r->m_downmix, node, "downmix", kReq);
    readTagBool(&r->m_lowLatency, node, "low latency", kOpt);
    readTagBool(&r->m_useMomentum, node, "use momentum", kOpt);
    readTagFloat(&r->m_filterUpdateRate, node, "filter update rate", kOpt);
    readTagFloat(&r->m_leakageUpdateHz, node, "leakage update Hz", kOpt);
    readTagFloat(&r->m_midPowerRatioThr, node, "mid power ratio threshold", kOpt);
    // The spelling of this key is part of the configuration format. Changing it here alone would
    // make the lookup miss the entry in existing files.
    readTagFloat(&r->m_centerMagDiffThr, node, "center magniture difference threshold", kOpt);
    readTagFloat(&r->m_magSensitivity, node, "magnitude sensitivity", kReq);
    readTagFloat(&r->m_phaseSensitivity, node, "phase sensitivity", kReq);
    print::header("CenterChannelExtractorConfig:\n");
    print::field("m_enable", r->m_enable);
    print::field("m_downmix", r->m_downmix);
    print::field("m_lowLatency", r->m_lowLatency);
    print::field("m_useMomentum", r->m_useMomentum);
    print::field("m_filterUpdateRate", r->m_filterUpdateRate, print::kPlain);
    print::field("m_leakageUpdateHz", r->m_leakageUpdateHz, print::kPlain);
    print::field("m_midPowerRatioThr", r->m_midPowerRatioThr, print::kPlain);
    print::field("m_centerMagDiffThr", r->m_centerMagDiffThr, print::kPlain);
    print::field("m_magSensitivity", r->m_magSensitivity, print::kPlain);
    print::field("m_phaseSensitivity", r->m_phaseSensitivity, print::kPlain);
    return 1;
}

// The number is stored as read, with no range check and no log line.
int readDelayInSamples(const JsonNode *node, DelayInSamplesConfig *r) {
    readTagInt(&r->delay, node, "Delay in samples", kReq);
    return 1;
}

int readPlaybackSignalPower(const JsonNode *node, PlaybackSignalPowerConfig *r) {
    readTagBool(&r->m_enable, node, "enable", kReq);
    readTagInt(&r->averagingMs, node, "Num Ms for Avg Power", kReq);
    print::header("PlaybackSignalPowerConfig:\n");
    vizivOraLog("m_enable                          = %d\n", r->m_enable ? 1 : 0);
    vizivOraLog("Num millisecs for power averaging    = %d\n", r->averagingMs);
    return 1;
}

// Sets no defaults of its own, so what a field holds without its key depends on the record passed
// in.
int readMicEnergy(const JsonNode *node, ConfMicEnergy *r) {
    readTagFloat(&r->m_MicEnergyInitValue, node, "Mic Energy Init Value", kReq);
    readTagFloat(&r->m_MicEnergySmoothingFactor, node, "Mic Energy Smoothing factor", kReq);
    readTagFloat(&r->m_MicSilenceThreshold, node, "Mic Enegry Silence Threshold", kReq);
    print::header("ConfMicEnergy:\n");
    print::field("m_MicEnergyInitValue", r->m_MicEnergyInitValue, print::kPlain);
    print::field("m_MicEnergySmoothingFactor", r->m_MicEnergySmoothingFactor, print::kPlain);
    print::field("m_MicSilenceThreshold", r->m_MicSilenceThreshold, print::kPlain);
    return 1;
}

// Channel count and frame length come from the caller, and the thresholds and periods from the
// node.
int readMicDecayDetector(const JsonNode *node, MicDecayDetectorConfig *r, int32_t numChannels, int32_t frameLength) {
    r->m_numChannels = numChannels;
    r->m_frameLen = frameLength;
    readTagFloat(&r->m_noiseAdaptationFactor, node, "noiseAdaptationFactor", kReq);
    readTagFloat(&r->m_noiseCeiling, node, "noiseCeiling", kReq);
    readTagFloat(&r->m_noiseFloor, node, "noiseFloor", kReq);
    readTagFloat(&r->m_diffThreshold, node, "diffThreshold", kReq);
    readTagInt(&r->m_accumThreshold, node, "accumThreshold", kReq);
    readTagInt(&r->m_framesPeriod, node, "framePeriod", kReq);
    readTagInt(&r->m_bufferPeriod, node, "bufferPeriod", kReq);
    vizivOraLog("Mic Decay Detector: \n");
    vizivOraLog("m_numChannels: %d\n", r->m_numChannels);
    vizivOraLog("m_frameLen: %d\n", r->m_frameLen);
    vizivOraLog("m_framesPeriod: %d\n", r->m_framesPeriod);
    vizivOraLog("m_bufferPeriod: %d\n", r->m_bufferPeriod);
    vizivOraLog("m_accumThreshold: %d\n", r->m_accumThreshold);
    // %f prints six decimals, so a very small factor such as 0.0000001 shows up as 0.000000 in the
    // log although the record holds it.
    vizivOraLog("m_noiseAdaptationFactor: %f\n", static_cast<double>(r->m_noiseAdaptationFactor));
    vizivOraLog("m_noiseCeiling: %f\n", static_cast<double>(r->m_noiseCeiling));
    vizivOraLog("m_noiseFloor: %f\n", static_cast<double>(r->m_noiseFloor));
    vizivOraLog("m_diffThreshold: %f\n", static_cast<double>(r->m_diffThreshold));
    return 1;
}

}  // namespace voxdsp
