/*
 * Fills configuration records from JSON nodes and logs what was loaded. Each parser reads its keys
 * through the readTag helpers, adds values the caller passes in or that are derived from other
 * records, and returns 1. That result does not report missing keys: a failed read is not passed
 * on, and parsing carries on with the next key. Some settings are reached indirectly, through a
 * name that selects another node or a file of coefficients.
 */
#include "voxdsp/conf_arbitration.h"

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// Values for the last argument of the readTag helpers, marking a key as required or optional.
constexpr int kReq = 1;
constexpr int kOpt = 0;

double d(float value) { return static_cast<double>(value); }

// Reads through a signed temporary, since the helper used delivers int32_t, and writes dest only
// on success. A missing key therefore leaves the earlier value, which the caller has to have set.
// A negative number wraps: -1 is stored as 4294967295.
void readUnsigned(const JsonNode *node, const char *key, uint32_t *dest) {
    int32_t value = 0;
    if (readTagInt(&value, node, key, kReq)) *dest = static_cast<uint32_t>(value);
}

}  // namespace

int parseSB_AEC_ARA(const AfeConfigFile &config, int32_t numBeams, int32_t samplingRate, int32_t sbFrameLength,
                    const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSB_AEC_ARA *r) {
    readAdaptedInputs(node, r);
    // The list needs its entry before the next line takes the address of element 0.
    resizeCancellerList(&r->cancellers, 1);
    readGenericCancellerSettings(node, &r->cancellers[0]);
    readTagFloat(&r->m_stepSizeErrorScale, node, "stepSizeErrorScale", kReq);
    readTagFloat(&r->refSigEnThresh, node, "RefSigEnThresh", kReq);
    readTagBool(&r->m_enableVSS, node, "Enable VSS", kReq);
    readUnsigned(node, "Ord2 to Ord1 ratio Percent", &r->m_ord2toOrd1RatioPercent);
    readUnsigned(node, "EnergyStartFreqHz", &r->energyStartFreqHz);
    readUnsigned(node, "EnergyEndFreqHz", &r->energyEndFreqHz);
    readTagFloat(&r->vssFreezeThreshold, node, "VSS freeze threshold", kReq);
    readTagFloat(&r->kNoiseAlpha, node, "KNoiseAlpha", kReq);
    readTagFloat(&r->kEnergyAlpha, node, "KEnergyAlpha", kReq);
    readTagFloat(&r->kVssScaleFactorNr, node, "KVssScaleFactorNr", kReq);
    readTagFloat(&r->kVssScaleFactorDr, node, "KVssScaleFactorDr", kReq);
    readTagBool(&r->useXCorrForVss, node, "Use XCorr for VSS", kReq);
    readUnsigned(node, "InitialFastConvergenceTimeSec", &r->initialFastConvergenceTimeSec);
    readUnsigned(node, "Reset time in sec on silence", &r->resetTimeOnSilenceSec);
    readTagFloat(&r->gainStep, node, "Gain step", kReq);
    readTagFloat(&r->maxGainWithPlayback, node, "Max gain ARA With Playback", kReq);
    readTagFloat(&r->maxGainNoPlayback, node, "Max gain ARA No Playback", kReq);
    // From here on the values come from the caller and the filter bank, not from this node.
    // numBeams and settingsCount must be set before the selector block below, which copies both.
    r->numBeams = numBeams;
    r->settingsCount = static_cast<int32_t>(r->cancellers.size());
    r->samplingRate = samplingRate;
    // Half the transform length by integer division, so a length of 256 gives 128 bands.
    r->numBands = filterBank.m_fftLen / 2;
    r->deciRate = filterBank.m_deciRate;
    r->sbFrameLength = sbFrameLength;
    const char *selector = nullptr;
    // The node holds only the name of a selector; its settings sit under that name in
    // config.algorithmDefinitions. Without the key the record is still valid, and
    // refTarSelectorPresent tells later code whether refTarSelector was filled.
    if (readTagString(&selector, node, "ReferenceTargetBeamSelector", kOpt)) {
        readBeamSelectorConfig(readTagNode(config.algorithmDefinitions, selector, kReq), &r->refTarSelector);
        // Written after the selector is read, so these counts win over anything loaded for them
        // and agree with the enclosing record.
        r->refTarSelector.m_numBeams = r->numBeams;
        r->refTarSelector.m_numRefBeams = r->settingsCount;
        r->refTarSelectorPresent = true;
    } else {
        vizivOraLog("Couldn't find RefTarBS file. Using fixed ref & tar beams\n");
        r->refTarSelectorPresent = false;
    }
    vizivOraLog("ConfSB_AEC_ARA:\n");
    vizivOraLog("m_stepSizeErrorScale     = %0.15f\n", d(r->m_stepSizeErrorScale));
    vizivOraLog("m_enableVSS              = %d\n", r->m_enableVSS ? 1 : 0);
    vizivOraLog("m_ord2toOrd1RatioPercent = %d\n", static_cast<int>(r->m_ord2toOrd1RatioPercent));
    vizivOraLog("m_enableRoundRobin     = %d\n", r->m_enableRoundRobin);
    return 1;
}

// Driven by a table that ties each key to a word number and to the member that receives it. Words
// 3, 5, 9 and 11 have no entry and keep whatever the caller left in them. A new key needs only a
// new row, plus a matching line in printAECARAUtilsV2 if it should be logged.
int parseAECARAUtilsV2(const JsonNode *node, ConfAECARAUtilsV2 *r) {
    static const struct {
        int word;
        const char *key;
        bool isUnsigned;
    } kWords[] = {
        {0, "UtilsV2 Time domain Ref power threshold", false},
        {1, "UtilsV2 Time domain Ref avg power threshold", false},
        {2, "UtilsV2 Time domain Ref alpha fast", false},
        {4, "UtilsV2 Time domain Ref alpha slow", false},
        {6, "UtilsV2 Time domain Mic power threshold", false},
        {7, "UtilsV2 Time domain Mic avg power threshold", false},
        {8, "UtilsV2 Time domain Mic alpha fast", false},
        {10, "UtilsV2 Time domain Mic alpha slow", false},
        {12, "UtilsV2 Time domain Playback Signal power threshold", false},
        {13, "Mic Alpha", false},
        {14, "Mic Beta", false},
        {15, "Mic Power High Threshold", false},
        {16, "Mic Power Low Threshold", false},
        {17, "Mic Power Start Band", false},
        {18, "Mic Power End Band", false},
        {19, "Training Duration Seconds", true},
        {20, "Section Probability Threshold", false},
        {21, "ARA Probability Margin", false},
        {22, "Total Num Levels", true},
        {23, "Frames In One Second", true},
        {24, "Mic Power Scale Factor", false},
    };
    for (const auto &entry : kWords) {
        // The flag picks the member as well as the conversion: word 19 is stored through u, word
        // 20 through f. Readers of the record must use the same member.
        if (entry.isUnsigned) readUnsigned(node, entry.key, &r->words[entry.word].u);
        else readTagFloat(&r->words[entry.word].f, node, entry.key, kReq);
    }
    return 1;
}

// The record only borrows the coefficients: normalNoise and diffusedNoise point into buffers owned
// by the caller, which must stay alive and unresized for as long as the record is used. The
// microphone count comes from the caller, while taps and beams come from the node.
int parseSBBeamFormerV2(const AfeConfigFile &config, const JsonNode *node, int32_t numMics, AlignedBuffer *normalNoise,
                        AlignedBuffer *diffusedNoise, ConfSBBeamFormerV2 *r) {
    r->m_numMics = numMics;
    readUnsigned(node, "Num Taps", &r->m_numTaps);
    readUnsigned(node, "Num Beams", &r->m_numBeams);
    const char *file = nullptr;
    if (readTagString(&file, node, "NormalNoise Coefficients File Name", kReq))
        readCoefficientFile(config.directory, file, normalNoise);
    // Taken after loading, because filling the buffer may move its storage. When no file name is
    // found, this points at whatever the buffer already held.
    r->normalNoise = normalNoise->floats();
    if (readTagString(&file, node, "DiffusedNoise Coefficients File Name", kReq))
        readCoefficientFile(config.directory, file, diffusedNoise);
    r->diffusedNoise = diffusedNoise->floats();
    return 1;
}

int parseDeviceArbitration(const JsonNode *node, ConfDeviceArbitration *r) {
    // Optional keys may be absent, so their fields get defaults first. The ambient and voice gains
    // have none here, being read as required.
    r->oneMicChNum = 0;
    r->setupSystemGain = false;
    r->pgaGain_dB = r->adcGain_dB = r->afeInputGain_dB = r->afeOutputGain_dB = 0.0f;
    r->referenceAudioLevelOutputInDb = r->referenceOneMicAudioLevelOutputInDb = 0.0f;
    readTagFloat(&r->ambientGain_dB, node, "Ambient Gain", kReq);
    readTagFloat(&r->voiceGain_dB, node, "Voice Gain", kReq);
    readTagInt(&r->oneMicChNum, node, "OneMicChNum", kOpt);
    readTagBool(&r->setupSystemGain, node, "System Gain Available", kOpt);
    readTagFloat(&r->referenceAudioLevelOutputInDb, node, "referenceAudioLevelOutputInDb", kOpt);
    readTagFloat(&r->referenceOneMicAudioLevelOutputInDb, node, "referenceOneMicAudioLevelOutputInDb", kOpt);
    // The four system gains count only when the node declares them available. A node with a PGA
    // Gain of 12 but no "System Gain Available" key keeps pgaGain_dB at 0.
    if (r->setupSystemGain) {
        readTagFloat(&r->pgaGain_dB, node, "PGA Gain", kReq);
        readTagFloat(&r->adcGain_dB, node, "ADC Gain", kReq);
        readTagFloat(&r->afeInputGain_dB, node, "AFE In Gain", kReq);
        readTagFloat(&r->afeOutputGain_dB, node, "AFE Out Gain", kReq);
    }
    vizivOraLog("\nDevice Arbitration Config:\n");
    vizivOraLog("ambientGain_dB     = %f\n", d(r->ambientGain_dB));
    vizivOraLog("voiceGain_dB       = %f\n", d(r->voiceGain_dB));
    vizivOraLog("oneMicChNum        = %d\n", r->oneMicChNum);
    // The two reference levels are loaded in either case, yet they are logged only in this branch.
    if (r->setupSystemGain) {
        vizivOraLog("setupSystemGain    = %s\n", "True");
        vizivOraLog("pgaGain_dB         = %f\n", d(r->pgaGain_dB));
        vizivOraLog("adcGain_dB         = %f\n", d(r->adcGain_dB));
        vizivOraLog("afeInputGain_dB    = %f\n", d(r->afeInputGain_dB));
        vizivOraLog("afeOutputGain_dB   = %f\n", d(r->afeOutputGain_dB));
        vizivOraLog("referenceAudioLevelOutputInDb = %f\n", d(r->referenceAudioLevelOutputInDb));
        vizivOraLog("referenceOneMicAudioLevelOutputInDb = %f\n", d(r->referenceOneMicAudioLevelOutputInDb));
    }
    return 1;
}

// Results go straight to the caller's variables. valuesPerSecond is logged even if its key is
// missing, so the caller should initialise it first.
int parseSplMeter(const JsonNode *node, float *factor, uint32_t *valuesPerSecond, const char **responseTime,
                  const char **readingValue) {
    readTagFloat(factor, node, "SPL Conversion Factor", kReq);
    vizivOraLog("SPL Conversion Factor = %f\n", d(*factor));
    readUnsigned(node, "Num of Energy Values Per Sec", valuesPerSecond);
    vizivOraLog("Number of reported energy values (dB SPl) per sec = %d\n", static_cast<int>(*valuesPerSecond));
    readTagString(responseTime, node, "Response Time", kReq);
    // Passing a null pointer to %s is undefined, hence the substitute text.
    vizivOraLog("Response time of SPL Meter is  %s\n", *responseTime ? *responseTime : "(null)");
    readTagString(readingValue, node, "Reading Value", kReq);
    vizivOraLog("SPL meter report   %s energy\n", *readingValue ? *readingValue : "(null)");
    return 1;
}

// Like parseEspBypass, reads a key called "bypass"; the node passed in decides which module the
// flag belongs to.
int parseNormalizedLevelReporting(const JsonNode *node, bool *bypass) {
    readTagBool(bypass, node, "bypass", kReq);
    vizivOraLog("\nNormalizedLevelReportingConfig:\n");
    vizivOraLog("m_byPass         = %d\n", *bypass ? 1 : 0);
    return 1;
}

int parseEspBypass(const JsonNode *node, bool *bypass) {
    readTagBool(bypass, node, "bypass", kReq);
    vizivOraLog("bypass          = %d\n", *bypass ? 1 : 0);
    return 1;
}

}  // namespace voxdsp
