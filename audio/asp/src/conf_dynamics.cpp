/*
 * Turns JSON nodes into settings records for the audio stages that shape level and noise,
 * dereverberation, noise reduction and gain control among them. A reader takes a node and a record
 * owned by the caller, copies values key by key into typed fields, and returns 1 whenever it
 * returns, so the result does not tell which keys were found. Most optional settings get a default
 * in the record first and then a read that may replace it, which fixes the order of those lines.
 * Some steps also depend on fields filled just before: readFullbandAgc chooses its key group and
 * its volume table that way. Several readers finish by logging the filled record, so the log shows
 * the values in use rather than the JSON text.
 */
#include "voxdsp/conf_dynamics.h"

#include <cstdlib>
#include <cstring>

#include "record_print.h"

namespace voxdsp {
namespace {

// These two go in as the last argument of the tag readers. A key read with kOpt may be absent, so
// its field needs a usable value before the call; kReq marks a key the config is expected to
// carry.
constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kTableAlignment = 8;
// Compared with the key the node sits under, case and space included, so this text and the config
// have to change together.
constexpr const char *kCdrDereverberator = "CDR Dereverberator";

// Tests the node's own key (cJSON keeps it in string), not a value held by the node. The two
// checks in front matter because strcmp must not get a null pointer: a null node or a node without
// a key, such as an array element, simply gives false.
bool nameIs(const JsonNode *node, const char *name) { return node && node->string && std::strcmp(node->string, name) == 0; }

// The name is padded to 25 columns so that the equals signs line up. The longest label in use,
// overSubtractionFactorLow, has 24 characters and still fits; a label of more than 25 would push
// its own value to the right.
void cdrFloat(const char *label, float value) { vizivOraLog("%-25s= %f\n", label, static_cast<double>(value)); }
void cdrInt(const char *label, int32_t value) { vizivOraLog("%-25s= %d\n", label, value); }

// Labels here are field names, not config keys, and the two differ in places: the value shown as
// regularizer was read from "cdrWet", and mic0 from "firstMicIndex". To get from a log line back
// to the config, go through the read calls in readCdrDereverberator.
void printCdr(const CdrDereverberatorConfig &r) {
    print::header("CDR dereverberator struct content:\n");
    cdrFloat("forgettingFactor", r.forgettingFactor);
    cdrFloat("forgettingFactorLow", r.forgettingFactorLow);
    cdrFloat("forgettingFactorInc", r.forgettingFactorInc);
    cdrFloat("overSubtractionFactor", r.overSubtractionFactor);
    cdrFloat("overSubtractionFactorLow", r.overSubtractionFactorLow);
    cdrFloat("gMin", r.gMin);
    cdrFloat("distance", r.distance);
    cdrFloat("snrThresholdDER", r.snrThresholdDER);
    cdrFloat("cdrMax", r.cdrMax);
    cdrFloat("cdrDryStart", r.cdrDryStart);
    cdrFloat("resNestThreshold", r.resNestThreshold);
    cdrFloat("resMaskMin", r.resMaskMin);
    cdrFloat("resMaskAdapt", r.resMaskAdapt);
    cdrFloat("cdrAdapt", r.cdrAdapt);
    cdrFloat("minCDRDB", r.minCDRDB);
    cdrFloat("gainLowCDR", r.gainLowCDR);
    cdrFloat("regularizer", r.regularizer);
    cdrFloat("alpha", r.alpha);
    cdrFloat("beta", r.beta);
    cdrInt("transBandOffset", r.transBandOffset);
    cdrInt("mic0", r.mic0);
    cdrInt("mic1", r.mic1);
    cdrInt("numBand", r.numBand);
    cdrInt("sampleRate", r.sampleRate);
    cdrInt("sigmoidWidth", r.sigmoidWidth);
    cdrInt("maxFramesDerSwitch", r.maxFramesDerSwitch);
    cdrInt("spectralSmooth", r.spectralSmooth);
    cdrInt("regularize", r.regularize);
    cdrInt("disableDerFE", r.disableDerFE);
}

}  // namespace

// Fills the record only from a node whose key is the expected type name. The keys are all read as
// required and no defaults are written, so a field added here has no fallback value unless one is
// assigned before its read.
int readCdrDereverberator(const JsonNode *node, CdrDereverberatorConfig *r) {
    // Logged ahead of the check so that a name about to be refused still shows up in the log.
    vizivOraLog("DER type = %s\n", jsonNodeName(node));
    // A null node or another key ends the whole process here. The reads below can therefore count
    // on a non-null node with the right name, and a caller never gets an error value back for an
    // unknown type.
    if (!nameIs(node, kCdrDereverberator)) {
        vizivOraLog("Error: Unknown Dereverberator Type \n");
        std::exit(0);
    }
    readTagFloat(&r->forgettingFactor, node, "forgettingFactor", kReq);
    readTagFloat(&r->forgettingFactorLow, node, "forgettingFactorLow", kReq);
    readTagFloat(&r->forgettingFactorInc, node, "forgettingFactorInc", kReq);
    readTagFloat(&r->overSubtractionFactor, node, "overSubtractionFactor", kReq);
    readTagFloat(&r->overSubtractionFactorLow, node, "overSubtractionFactorLow", kReq);
    readTagFloat(&r->gMin, node, "gMin", kReq);
    readTagFloat(&r->distance, node, "distance", kReq);
    readTagFloat(&r->snrThresholdDER, node, "snrThresholdDER", kReq);
    readTagFloat(&r->cdrMax, node, "cdrMax", kReq);
    readTagFloat(&r->cdrDryStart, node, "cdrDryStart", kReq);
    readTagFloat(&r->cdrAdapt, node, "cdrAdapt", kReq);
    readTagFloat(&r->resMaskMin, node, "resMaskMin", kReq);
    readTagFloat(&r->resMaskAdapt, node, "resMaskAdapt", kReq);
    readTagFloat(&r->resNestThreshold, node, "resNestThreshold", kReq);
    // From here on several keys and fields carry different names: "cdrWet" fills regularizer,
    // "cdrWetGain" fills gainLowCDR, "gainAlpha" and "gainBeta" fill alpha and beta. Do not
    // confuse regularizer with regularize further down, which is a separate flag with a key of its
    // own name.
    readTagFloat(&r->regularizer, node, "cdrWet", kReq);
    readTagFloat(&r->gainLowCDR, node, "cdrWetGain", kReq);
    readTagFloat(&r->alpha, node, "gainAlpha", kReq);
    readTagFloat(&r->beta, node, "gainBeta", kReq);
    readTagBool(&r->disableDerFE, node, "disableDuringFE", kReq);
    readTagBool(&r->spectralSmooth, node, "cdrSpectralSmooth", kReq);
    readTagBool(&r->regularize, node, "regularize", kReq);
    readTagFloat(&r->minCDRDB, node, "cdrMinCDRdB", kReq);
    readTagInt(&r->transBandOffset, node, "transBandOffset", kReq);
    readTagInt(&r->mic0, node, "firstMicIndex", kReq);
    readTagInt(&r->mic1, node, "secondMicIndex", kReq);
    readTagInt(&r->numBand, node, "numBands", kReq);
    readTagInt(&r->sampleRate, node, "sampleRate", kReq);
    readTagInt(&r->sigmoidWidth, node, "sigmoidWidth", kReq);
    readTagInt(&r->maxFramesDerSwitch, node, "maxFramesDerSwitch", kReq);
    printCdr(*r);
    return 1;
}

// Reads the required keys first, then the optional ones with their defaults. The caller may pass
// null for typeName; otherwise it receives the node's key, or null for a null node. That pointer
// is borrowed from the JSON tree and is good only while the tree exists.
int readNoiseReductor(const JsonNode *node, NoiseReductorConfig *r, const char **typeName) {
    if (typeName) *typeName = node ? node->string : nullptr;
    readTagBool(&r->bypass, node, "bypass", kReq);
    readTagInt(&r->numBands, node, "numBands", kReq);
    readTagInt(&r->numChannels, node, "numChannels", kReq);
    readTagInt(&r->filterWidth, node, "filterWidth", kReq);
    readTagFloat(&r->inputAdaptationFactor, node, "inputAdaptationFactor", kReq);
    readTagFloat(&r->noiseAdaptationFactor, node, "noiseAdaptationFactor", kReq);
    readTagFloat(&r->noiseIncMin, node, "noiseIncMin", kReq);
    readTagFloat(&r->noiseAmpFactor, node, "noiseAmpFactor", kReq);
    readTagFloat(&r->gainExponent, node, "gainExponent", kReq);
    readTagFloat(&r->peakAdaptationFactor, node, "peakAdaptationFactor", kReq);
    readTagFloat(&r->noiseInputRatio, node, "noiseInputRatio", kReq);
    readTagFloat(&r->initMag, node, "initMag", kReq);
    // The default goes in before the read, so an absent key leaves 0 in place. A zero result from
    // the reader is taken as "key not found" and leads to the warning; the same pattern follows
    // for the ERLE threshold.
    r->noiseMagnPedestal = 0.0f;
    if (!readTagFloat(&r->noiseMagnPedestal, node, "noiseMagnPedestal", kOpt))
        vizivOraLog("WARNING: Using Default Noise Floor Pedestal. Update AFE.cfg\n");
    r->erleThreshold = 15.85f;
    if (!readTagFloat(&r->erleThreshold, node, "ERLEthreshold", kOpt))
        vizivOraLog("WARNING: Using Default ERLE threshold. Must update AFE.cfg \n");
    // These five defaults have to stay above the five optional reads below them, or they would
    // overwrite what the config supplied. Unlike the two settings before, falling back to them is
    // not logged.
    r->derNoiseAdapt = 0.999f;
    r->derSnrAdapt = 0.999f;
    r->derNoiseEstimateMin = 1e-6f;
    r->snrCalibFactor = 4.0f;
    r->derInitFrame = 1000;
    readTagFloat(&r->derNoiseAdapt, node, "derNoiseAdapt", kOpt);
    readTagFloat(&r->derSnrAdapt, node, "derSNRAdapt", kOpt);
    readTagFloat(&r->derNoiseEstimateMin, node, "derNoiseEstimateMin", kOpt);
    readTagFloat(&r->snrCalibFactor, node, "snrCalibFactor", kOpt);
    readTagInt(&r->derInitFrame, node, "derInitFrame", kOpt);
    return 1;
}

// Each key is required, so nothing is preset and nothing is logged. The reader has to match the
// type of the field it fills: minSnr is read as a float while maxSnr is read as an integer, even
// though the two names look like a pair.
int readRxFullbandNr(const JsonNode *node, RxFullbandNrConfig *r) {
    readTagBool(&r->bypass, node, "bypass", kReq);
    readTagInt(&r->nfft, node, "nfft", kReq);
    readTagInt(&r->d, node, "D", kReq);
    readTagInt(&r->v, node, "V", kReq);
    readTagInt(&r->trainingFrames, node, "trainingFrames", kReq);
    readTagFloat(&r->alphaSmooth, node, "alphaSmooth", kReq);
    readTagFloat(&r->alphaMax, node, "alphaMax", kReq);
    readTagFloat(&r->minSearch, node, "minSearch", kReq);
    readTagFloat(&r->vadThreshold, node, "vadThreshold", kReq);
    readTagInt(&r->vadHangover, node, "vadHangover", kReq);
    readTagFloat(&r->minFactor, node, "minFactor", kReq);
    readTagFloat(&r->divFactor, node, "divFactor", kReq);
    readTagFloat(&r->noiseSmooth, node, "noiseSmooth", kReq);
    readTagFloat(&r->noiseControl, node, "noiseControl", kReq);
    readTagFloat(&r->gainSmooth, node, "gainSmooth", kReq);
    readTagFloat(&r->minSnr, node, "minSnr", kReq);
    readTagInt(&r->maxSnr, node, "maxSnr", kReq);
    readTagFloat(&r->snrSmooth, node, "snrSmooth", kReq);
    return 1;
}

// Two settings are optional and are preset at the top: noiseBias to -90 and excludeTopNBands to 0.
// The node's key is handed out through typeName when the caller wants it, again as a pointer into
// the JSON tree.
int readCng(const JsonNode *node, CngConfig *r, const char **typeName) {
    const char *name = node ? node->string : nullptr;
    if (typeName) *typeName = name;
    r->noiseBias = -90.0f;
    r->excludeTopNBands = 0;
    readTagBool(&r->bypass, node, "bypass", kReq);
    readTagInt(&r->numBands, node, "numBands", kReq);
    readTagInt(&r->numChannels, node, "numChannels", kReq);
    readTagFloat(&r->noiseBias, node, "noiseBias", kOpt);
    readTagInt(&r->excludeTopNBands, node, "excludeTopNBands", kOpt);
    // The substitute text is needed because printing a null pointer with %s is undefined, and name
    // is null when the node is null or has no key.
    vizivOraLog("cng type = %s\n", name ? name : "(null)");
    return 1;
}

int readAdla(const JsonNode *node, AdlaConfig *r) {
    // The one optional key in this reader, and no default is written for it. The caller should put
    // a usable rate into samplingRate beforehand, because that value is what remains when the key
    // is absent.
    readTagInt(&r->samplingRate, node, "AdlaSamplingRate", kOpt);
    readTagFloat(&r->attack, node, "AdlaAttackParameter", kReq);
    readTagFloat(&r->decay, node, "AdlaDecayParameter", kReq);
    readTagFloat(&r->minGain, node, "AdlaMinGain", kReq);
    readTagInt(&r->volumeIndexThreshold, node, "AdlaVolumeIndexThreshold", kReq);
    return 1;
}

// Seven fields receive starting values before the reads; bypass is the exception and gets its
// value from the config alone. The presets must stay in front, since placed after the reads they
// would replace the configured numbers.
int readAfr(const JsonNode *node, AfrConfig *r) {
    r->halfSizeSbGroups = 16;
    r->maxEnvDiff = 6.0f;
    r->minSbEnvAmpl = 0.1f;
    r->attenuationRampDown = 31;
    r->sbEnvelopeAttack = 1.0f;
    r->sbEnvelopeDecay = 0.0625f;
    r->sbAttenuation = 0.05f;
    readTagBool(&r->bypass, node, "AFRbypass", kReq);
    readTagInt(&r->halfSizeSbGroups, node, "AFRhalfSizeSBgroups", kReq);
    readTagFloat(&r->maxEnvDiff, node, "AFRmaxEnvDiff", kReq);
    readTagFloat(&r->minSbEnvAmpl, node, "AFRminSBenvAmpl", kReq);
    readTagInt(&r->attenuationRampDown, node, "AFRattenuationRampDown", kReq);
    readTagFloat(&r->sbEnvelopeAttack, node, "AFRsbenvelope_attack", kReq);
    readTagFloat(&r->sbEnvelopeDecay, node, "AFRsbenvelope_decay", kReq);
    readTagFloat(&r->sbAttenuation, node, "AFRsbattenuation", kReq);
    return 1;
}

// Maps the node's key to one of the AGC kinds. The result is 1 even for an unknown name or a null
// node, so the caller has to look at *type and handle kAgcRefused. Whole strings are compared, so
// "FB Automatic Gain Control" cannot be caught by the shorter name, whichever test comes first.
int readAgcType(const JsonNode *node, int32_t *type) {
    if (nameIs(node, "FB Automatic Gain Control")) *type = kAgcFullband;
    else if (nameIs(node, "Automatic Gain Control")) *type = kAgcSubband;
    else *type = kAgcRefused;
    return 1;
}

int readSubbandAgc(const JsonNode *node, SubbandAgcConfig *r) {
    readTagInt(&r->numBands, node, "NumBands", kReq);
    readTagInt(&r->sampleRate, node, "SampleRate", kReq);
    readTagInt(&r->numRefFrame, node, "NumRefFrame", kReq);
    readTagInt(&r->snrCountThLevel0, node, "SnrCountThLevel0", kReq);
    readTagInt(&r->snrCountThLevel1, node, "SnrCountThLevel1", kReq);
    readTagInt(&r->snrCountThLevel2, node, "SnrCountThLevel2", kReq);
    // Pairs each float key with a pointer to the member it fills, so one loop can do all these
    // reads. Only float members fit this type; integer and flag settings need their own calls, as
    // above and below the table.
    const struct {
        const char *key;
        float SubbandAgcConfig::*field;
    } kFloats[] = {
        {"InputAdaptFactor", &SubbandAgcConfig::inputAdaptFactor},
        {"NoiseAdaptFactor", &SubbandAgcConfig::noiseAdaptFactor},
        {"NoiseIncMin", &SubbandAgcConfig::noiseIncMin},
        {"NoiseMagMax", &SubbandAgcConfig::noiseMagMax},
        {"SnrMaxdB", &SubbandAgcConfig::snrMaxdB},
        {"SnrMindB", &SubbandAgcConfig::snrMindB},
        {"SnrThdB", &SubbandAgcConfig::snrThdB},
        {"VoiceSnrThLevel0dB", &SubbandAgcConfig::voiceSnrThLevel0dB},
        {"VoiceSnrThLevel1dB", &SubbandAgcConfig::voiceSnrThLevel1dB},
        {"VoiceSnrThLevel2dB", &SubbandAgcConfig::voiceSnrThLevel2dB},
        {"GainMaxdB", &SubbandAgcConfig::gainMaxdB},
        {"DesireddBFs", &SubbandAgcConfig::desireddBFs},
        {"NoiseGateThdB", &SubbandAgcConfig::noiseGateThdB},
        {"AttackTimeMs", &SubbandAgcConfig::attackTimeMs},
        {"ReleaseTimeMs", &SubbandAgcConfig::releaseTimeMs},
        {"InitGaindB", &SubbandAgcConfig::initGaindB},
        {"SlewRatedB", &SubbandAgcConfig::slewRatedB},
        {"GuardBanddB", &SubbandAgcConfig::guardBanddB},
        {"DesireddBFsDelta", &SubbandAgcConfig::desireddBFsDelta},
        {"AgcResLimitAttackFbGainTh", &SubbandAgcConfig::agcResLimitAttackFbGainTh},
        {"AgcResLimitSbGainSbGainTh", &SubbandAgcConfig::agcResLimitSbGainSbGainTh},
    };
    // The parentheses are needed: & binds tighter than ->*, so without them the address of r
    // itself would be taken instead of the address of the selected field.
    for (const auto &entry : kFloats) readTagFloat(&(r->*entry.field), node, entry.key, kReq);
    readTagBool(&r->agcResSoftThEnabled, node, "AgcResSoftThEnabled", kReq);
    // An absent "Bypass" key means the stage stays active.
    r->bypass = false;
    readTagBool(&r->bypass, node, "Bypass", kOpt);
    return 1;
}

namespace {

// Sizes the table by "lengthVolTable", not by the array found in the config; a mismatch is only
// logged. With a length of 3 and five array entries, the first three are kept and the other two
// ignored. A negative length gives an empty table.
void readVolumeTable(const JsonNode *node, AGCConfig *r) {
    readTagInt(&r->lengthVolTable, node, "lengthVolTable", kReq);
    const JsonNode *table = readTagNode(node, "voiceCallVolTable", kReq);
    // A missing key or a node that is not an array counts as zero entries, which then shows up in
    // the mismatch message unless the wanted length is zero too.
    int32_t length = cJSON_IsArray(table) ? countJsonChildren(table) : 0;
    if (length != r->lengthVolTable)
        vizivOraLog("VolTab_Voip: We need %d coefficients but config has %d\n", r->lengthVolTable, length);
    r->voiceCallVolTable.resize(r->lengthVolTable < 0 ? 0 : r->lengthVolTable, kTableAlignment);
    vizivOraLog("VOIP Volume Table: \n");
    const JsonNode *item = cJSON_IsArray(table) ? table->child : nullptr;
    // Follows the sibling links alongside the index, which avoids searching the list anew for each
    // entry. The loop is bounded by the buffer's own count; once the list runs out, item stays
    // null and is passed on as null for the remaining slots.
    for (int32_t i = 0; i < r->voiceCallVolTable.count; ++i) {
        r->voiceCallVolTable[i] = static_cast<float>(jsonDoubleValue(item));
        if (item) item = item->next;
        vizivOraLog("%d: %f\n", i, static_cast<double>(r->voiceCallVolTable[i]));
    }
}

// Logs under the field names, which often differ from the config keys: m_dBDiff, for instance,
// comes from "VADThresholddB". Some settings, such as numBands and noiseReleaseRate, are not part
// of this dump.
void printAgc(const AGCConfig &r) {
    print::header("Full AGCConfig struct content:\n");
    print::field("m_txPath", r.m_txPath);
    print::field("m_bypass", r.m_bypass);
    const struct {
        const char *name;
        float value;
    } floats1[] = {{"m_targetLevel", r.m_targetLevel}, {"m_gainSmoothingFactor", r.m_gainSmoothingFactor},
                   {"m_envAttack", r.m_envAttack}, {"m_envDecay", r.m_envDecay}, {"m_envFastDecay", r.m_envFastDecay}};
    for (const auto &f : floats1) print::field(f.name, f.value, print::kPlain);
    print::field("m_envCountLim", r.m_envCountLim);
    print::field("m_dBDiff", r.m_dBDiff, print::kPlain);
    print::field("m_flrMinFloor", r.m_flrMinFloor, print::kPlain);
    print::field("m_flrMinSignal", r.m_flrMinSignal, print::kPlain);
    print::field("m_constantGain", r.m_constantGain, print::kPlain);
    print::field("m_rmsAttack", r.m_rmsAttack, print::kPlain);
    print::field("m_rmsFastAttack", r.m_rmsFastAttack, print::kPlain);
    print::field("m_rmsAttackEventLimit", r.m_rmsAttackEventLimit);
    print::field("m_rmsDecay", r.m_rmsDecay, print::kPlain);
    print::field("m_rmsFastDecay", r.m_rmsFastDecay, print::kPlain);
    print::field("m_rmsDecayEventLimitShort", r.m_rmsDecayEventLimitShort);
    print::field("m_rmsDecayEventLimitLong", r.m_rmsDecayEventLimitLong);
    print::field("m_VAD0CountThreshold", r.m_VAD0CountThreshold);
    print::field("m_noiseGainDecayRate", r.m_noiseGainDecayRate, print::kPlain);
    print::field("m_noiseAdditionalAttenuate", r.m_noiseAdditionalAttenuate, print::kPlain);
    print::field("m_maxGainDB", r.m_maxGainDB, print::kPlain);
    print::field("m_minGainDB", r.m_minGainDB, print::kPlain);
    print::field("m_maxGainIncRate", r.m_maxGainIncRate, print::kPlain);
    print::field("m_maxGainDecRate", r.m_maxGainDecRate, print::kPlain);
    print::field("m_SNRSmoothingConstant", r.m_SNRSmoothingConstant, print::kPlain);
    print::field("m_SNRThreshold4GainAdjst", r.m_SNRThreshold4GainAdjst, print::kPlain);
    vizivOraLog("%-22s = %3.3f\n", "m_NoiseMindB", static_cast<double>(r.m_NoiseMindB));
    // Has to follow the same flag as the reads in readFullbandAgc. The group that was not selected
    // was not read either, so its fields would show values unrelated to the config.
    if (r.compressorEnabled) {
        print::field("m_compressorAttack", r.m_compressorAttack, print::kPlain);
        print::field("m_compressorDecay", r.m_compressorDecay, print::kPlain);
        print::field("m_compressorThresholdDB", r.m_compressorThresholdDB, print::kPlain);
        print::field("m_compressorRatio", r.m_compressorRatio, print::kPlain);
    } else {
        print::field("m_fblThreshdB", r.m_fblThreshdB, print::kPlain);
        print::field("m_fblInputVoldB", r.m_fblInputVoldB, print::kPlain);
        print::field("m_fblRelease", r.m_fblRelease, print::kPlain);
        print::field("m_fblLookAheadms", r.m_fblLookAheadms, print::kPlain);
    }
    print::field("m_resAveGainThresh", r.m_resAveGainThresh, print::kPlain);
}

}  // namespace

// Reads the common settings, then one of two key groups, and fetches the volume table only when
// txPath is false. "txPath" and "compressorAttack" thus decide which further keys the config
// needs.
int readFullbandAgc(const JsonNode *node, AGCConfig *r) {
    readTagBool(&r->m_txPath, node, "txPath", kReq);
    readTagInt(&r->numBands, node, "numBands", kReq);
    readTagInt(&r->frameLength, node, "frameLength", kReq);
    readTagInt(&r->sampleRate, node, "sampleRate", kReq);
    readTagInt(&r->channelCount, node, "channelCount", kReq);
    readTagBool(&r->m_bypass, node, "bypass", kReq);
    readTagFloat(&r->m_targetLevel, node, "targetLeveldB", kReq);
    readTagFloat(&r->m_gainSmoothingFactor, node, "gainSmoothingFactor", kReq);
    readTagFloat(&r->m_envAttack, node, "envAttack", kReq);
    readTagFloat(&r->m_envDecay, node, "envDecay", kReq);
    readTagFloat(&r->m_envFastDecay, node, "envFastDecay", kReq);
    readTagInt(&r->m_envCountLim, node, "envCountLim", kReq);
    readTagFloat(&r->m_dBDiff, node, "VADThresholddB", kReq);
    readTagFloat(&r->m_flrMinFloor, node, "minFloordB", kReq);
    readTagFloat(&r->m_flrMinSignal, node, "minSignaldB", kReq);
    readTagFloat(&r->noiseAttackRateSlow, node, "noiseAttackRateSlow", kReq);
    readTagFloat(&r->noiseAttackRateFast, node, "noiseAttackRateFast", kReq);
    readTagInt(&r->noiseAttackCountThrshld, node, "noiseAttackCountThrshld", kReq);
    readTagFloat(&r->noiseReleaseRate, node, "noiseReleaseRate", kReq);
    readTagFloat(&r->m_constantGain, node, "constantGaindB", kReq);
    readTagFloat(&r->m_rmsAttack, node, "rmsAttack", kReq);
    readTagFloat(&r->m_rmsFastAttack, node, "rmsFastAttack", kReq);
    readTagInt(&r->m_rmsAttackEventLimit, node, "rmsAttackEventLimit", kReq);
    readTagFloat(&r->m_rmsDecay, node, "rmsDecay", kReq);
    readTagFloat(&r->m_rmsFastDecay, node, "rmsFastDecay", kReq);
    readTagInt(&r->m_rmsDecayEventLimitShort, node, "rmsDecayEventLimitShort", kReq);
    readTagInt(&r->m_rmsDecayEventLimitLong, node, "rmsDecayEventLimitLong", kReq);
    readTagInt(&r->m_VAD0CountThreshold, node, "VAD0CountThreshold", kReq);
    readTagFloat(&r->m_noiseGainDecayRate, node, "noiseGainDecayRate", kReq);
    readTagFloat(&r->m_noiseAdditionalAttenuate, node, "noiseAdditionalAttenuatedB", kReq);
    readTagFloat(&r->m_maxGainDB, node, "maxGaindB", kReq);
    readTagFloat(&r->m_minGainDB, node, "minGaindB", kReq);
    readTagFloat(&r->m_maxGainIncRate, node, "maxGainIncRate", kReq);
    readTagFloat(&r->m_maxGainDecRate, node, "maxGainDecRate", kReq);
    readTagFloat(&r->m_SNRSmoothingConstant, node, "SNRSmoothingConstant", kReq);
    readTagFloat(&r->m_SNRThreshold4GainAdjst, node, "SNRThreshold4GainAdjstdB", kReq);
    r->m_NoiseMindB = -90.0f;
    readTagFloat(&r->m_NoiseMindB, node, "NoiseMindB", kOpt);
    // The preset of -1 makes an absent key choose the fbl group. Traced through: no key leaves -1,
    // which is not above 0, so the four fbl keys are read; an attack of 0.01 turns
    // compressorEnabled on and the three other compressor keys are read. An attack of exactly 0
    // also selects the fbl group.
    r->m_compressorAttack = -1.0f;
    readTagFloat(&r->m_compressorAttack, node, "compressorAttack", kOpt);
    r->compressorEnabled = r->m_compressorAttack > 0.0f;
    if (r->compressorEnabled) {
        readTagFloat(&r->m_compressorDecay, node, "compressorDecay", kReq);
        readTagFloat(&r->m_compressorThresholdDB, node, "compressorThresholdDB", kReq);
        readTagFloat(&r->m_compressorRatio, node, "compressorRatio", kReq);
    } else {
        readTagFloat(&r->m_fblThreshdB, node, "fblThreshdB", kReq);
        readTagFloat(&r->m_fblInputVoldB, node, "fblInputVoldB", kReq);
        readTagFloat(&r->m_fblRelease, node, "fblRelease", kReq);
        readTagFloat(&r->m_fblLookAheadms, node, "fblLookAheadms", kReq);
    }
    readTagFloat(&r->m_resAveGainThresh, node, "resAveGainThresh", kReq);
    // Preset to off, then read. The comparison with 1 remembers whether the key was there, as the
    // value alone cannot tell an explicit false from the default.
    r->enableGainDecayGateByRes = false;
    bool gateFound = readTagBool(&r->enableGainDecayGateByRes, node, "enableGainDecayGateByRES", kOpt) == 1;
    // Works only after txPath has been read at the top. With txPath false the volume table is
    // loaded and an absent gate key goes unmentioned; with txPath true the table stays untouched
    // and the absent key is logged.
    if (!r->m_txPath) readVolumeTable(node, r);
    else if (!gateFound) vizivOraLog("WARNING: Using Default Noise Gain Decay during RES. Update AFE.cfg to change this.\n");
    printAgc(*r);
    return 1;
}

// The two maps are inverses of each other: rampTypes turns config text into a mode, rampNames
// turns a mode back into text for the log. A new ramp type needs an entry in both.
GainRampUpConfig::GainRampUpConfig() {
    rampTypes = {{"EXP", 0}, {"LINEAR", 1}};
    rampNames = {{0, "EXP"}, {1, "LINEAR"}};
}

namespace {

// The format prints no decimals, so the log shows rounded values: 12.6 appears as 13. The record
// keeps the full number.
void rampField(const char *name, float value) { vizivOraLog("%-22s = %0.f\n", name, static_cast<double>(value)); }

// Uses find because the record is const and a lookup should not add entries. The result points
// into the map's string, so it must not be kept beyond changes to the map or the life of the
// record.
const char *rampName(const GainRampUpConfig &r, int32_t mode) {
    auto it = r.rampNames.find(mode);
    return it == r.rampNames.end() ? "" : it->second.c_str();
}

}  // namespace

// Fills two sets of ramp settings, the normal one and the one for the first call after a reboot.
// The keys are full phrases with units, and must match the config letter for letter.
int readGainRampUp(const JsonNode *node, GainRampUpConfig *r) {
    readTagFloat(&r->m_alphaTimeMs, node, "Ramp Up Time Constant (ms)", kReq);
    readTagFloat(&r->m_gainInitdB, node, "Initial Gain (dB)", kReq);
    readTagFloat(&r->m_delayCounter, node, "Delay Counter (ms)", kReq);
    std::string name;
    if (readTagStdString(&name, node, "Ramp Type", kReq)) r->m_rampMode = r->rampTypes[name];
    // The reboot set starts as a copy of the normal set, so this has to come after the normal
    // reads and before the optional ones. With a normal time constant of 200 and no reboot key,
    // the reboot value is 200 too; a reboot key of 50 replaces just that one field.
    r->rebootAlphaTimeMs = r->m_alphaTimeMs;
    r->m_rebootGainInitdB = r->m_gainInitdB;
    r->rebootDelayCounter = r->m_delayCounter;
    r->rebootRampMode = r->m_rampMode;
    readTagFloat(&r->rebootAlphaTimeMs, node, "Reboot Ramp Up Time Constant (ms)", kOpt);
    readTagFloat(&r->m_rebootGainInitdB, node, "Reboot Initial Gain (dB)", kOpt);
    readTagFloat(&r->rebootDelayCounter, node, "Reboot Delay Counter (ms)", kOpt);
    // name may still hold the normal ramp type from the earlier read, so the mode is changed only
    // when this read reports success. Otherwise the copied mode stays.
    if (readTagStdString(&name, node, "Reboot Ramp Type", kOpt)) r->rebootRampMode = r->rampTypes[name];
    print::header("\nGainRampUpConfig:\n");
    rampField("m_alphaTimeMs", r->m_alphaTimeMs);
    rampField("m_gainInitdB", r->m_gainInitdB);
    rampField("m_delayCounter", r->m_delayCounter);
    vizivOraLog("%-22s = %s\n", "m_rampMode", rampName(*r, r->m_rampMode));
    print::header("GainRampUpConfig for first call after reboot:\n");
    rampField("rebootAlphaTimeMs", r->rebootAlphaTimeMs);
    rampField("m_rebootGainInitdB", r->m_rebootGainInitdB);
    rampField("rebootDelayCounter", r->rebootDelayCounter);
    vizivOraLog("%-22s = %s\n", "rebootRampMode", rampName(*r, r->rebootRampMode));
    print::header("\n");
    return 1;
}

}  // namespace voxdsp
