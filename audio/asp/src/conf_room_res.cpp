#include "voxdsp/conf_room_res.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "record_print.h"

namespace voxdsp {
namespace {

constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kTableAlignment = 8;
constexpr int32_t kDtdParameterCount = 3;

bool nameIs(const char *name, const char *expected) { return name && std::strcmp(name, expected) == 0; }

[[noreturn]] void endProcess() { std::exit(0); }

}  // namespace

RadDnnConfig::RadDnnConfig() { activationNames = {{"Linear", 0}, {"Sigmoid", 1}, {"SoftMax", 2}, {"Relu", 3}}; }

int readRadDnn(const JsonNode *root, RadDnnConfig *r) {
    readTagStdString(&r->modelName, root, "ModelName", kReq);
    readTagInt(&r->inputSize, root, "InputSize", kReq);
    readTagInt(&r->outputSize, root, "OutputSize", kReq);
    readTagInt(&r->width, root, "Width", kReq);
    readFloatList(&r->scalingVector, root, "ScalingVector", 1, kReq);
    readFloatList(&r->meanVector, root, "MeanVector", 1, kReq);
    const JsonNode *defs = readTagNode(root, "LayerDefs", kReq);
    r->layers.clear();
    for (const JsonNode *item = cJSON_IsArray(defs) ? defs->child : nullptr; item; item = item->next) {
        RadDnnLayer layer;
        readTagInt(&layer.inSize, item, "InputSize", kReq);
        readTagInt(&layer.outSize, item, "OutputSize", kReq);
        std::string activation;
        if (readTagStdString(&activation, item, "ActivationType", kReq)) layer.activation = r->activationNames[activation];
        readFloatList(&layer.weights, item, "Weights", 1, kReq);
        readFloatList(&layer.bias, item, "bias", 1, kReq);
        r->layers.push_back(std::move(layer));
    }
    r->numLayers = static_cast<int32_t>(r->layers.size());
    vizivOraLog("Input Size: %d\n", r->inputSize);
    vizivOraLog("Output Size: %d\n", r->outputSize);
    vizivOraLog("Max Width: %d\n", r->width);
    vizivOraLog("Num Layers: %d\n", r->numLayers);
    for (int32_t i = 0; i < r->numLayers; ++i) {
        const RadDnnLayer &layer = r->layers[static_cast<size_t>(i)];
        vizivOraLog("RAD DNN Layer Definitions%d: \n", i);
        vizivOraLog("InSize: %d, OutSize: %d, ActType:%d\n", layer.inSize, layer.outSize, layer.activation);
    }
    return 1;
}

namespace {

void readIndexList(const JsonNode *node, const char *key, AlignedBuffer *indexes) {
    readIntArray(indexes, node, key, 1, kReq);
}

void readRadDnnFile(const AfeConfigFile &config, const JsonNode *rad, RadDnnConfig *dnn) {
    const char *fileName = nullptr;
    if (!readTagString(&fileName, rad, "DNN Config", kReq)) return;
    vizivOraLog("RAD DNN Config File: %s\n", fileName);
    JsonConfigFile file;  // freed at the end of the read; the record keeps copies
    const JsonNode *root = file.parse(config.directory, fileName);
    if (root) readRadDnn(root, dnn);
}

void printRad(const RadConfig &r) {
    print::header("RAD Configuration: \n");
    for (int32_t i = 0; i < r.micIndexes.count; ++i) vizivOraLog("Mic: %d\n", r.micIndexes.ints()[i]);
    for (int32_t i = 0; i < r.spkIndexes.count; ++i) vizivOraLog("Spk: %d\n", r.spkIndexes.ints()[i]);
    vizivOraLog("m_erleThreshold: %f\n", static_cast<double>(r.m_erleThreshold));
    vizivOraLog("m_impRespSelLength: %d\n", r.m_impRespSelLength);
    vizivOraLog("m_impRespPreRoll: %d\n", r.m_impRespPreRoll);
    vizivOraLog("m_impRespMaxPeakIdx: %d\n", r.m_impRespMaxPeakIdx);
    vizivOraLog("m_dnnConfidenceTh: %f\n", static_cast<double>(r.m_dnnConfidenceTh));
    vizivOraLog("m_dnnConfidenceTh_Wall: %f\n", static_cast<double>(r.m_dnnConfidenceTh_Wall));
    vizivOraLog("m_roomDetLogEnable: %d\n", r.m_roomDetLogEnable ? 1 : 0);
    vizivOraLog("m_roomDetSmoothFactor: %f\n", static_cast<double>(r.m_roomDetSmoothFactor));
    vizivOraLog("m_roomDetHistoryBufferSize: %d\n", r.m_roomDetHistoryBufferSize);
    vizivOraLog("m_separateRadAecDefined: %d\n", r.m_separateRadAecDefined ? 1 : 0);
    vizivOraLog("m_erleComputeLowBand: %d\n", r.m_erleComputeLowBand);
    vizivOraLog("m_erleComputeHighBand: %d\n", r.m_erleComputeHighBand);
}

}  // namespace

int readAutoRad(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                const ConfDFTFilterBank &filterBank, const JsonNode *node, RadConfig *r) {
    const JsonNode *rad = readTagNode(node, "AutoRAD", kReq);
    readIndexList(rad, "MicIndices", &r->micIndexes);
    vizivOraLog("RAD: Num Mics = %d, Total Mics: %d\n", r->micIndexes.count, numMics);
    for (int32_t i = 0; i < r->micIndexes.count; ++i) vizivOraLog("MicIndex:%d", r->micIndexes.ints()[i]);
    readIndexList(rad, "SpkIndices", &r->spkIndexes);
    vizivOraLog("RAD: Num Spks = %d, Total Refs: %d\n", r->spkIndexes.count, numRefs);
    for (int32_t i = 0; i < r->spkIndexes.count; ++i) vizivOraLog("SpkIndex:%d", r->spkIndexes.ints()[i]);
    readTagFloat(&r->m_erleThreshold, rad, "ERLEThresholddB", kReq);
    readTagInt(&r->m_impRespSelLength, rad, "ImpulseRespSelLength", kReq);
    readTagInt(&r->m_impRespPreRoll, rad, "ImpulseRespSelPreRoll", kReq);
    readTagInt(&r->m_impRespMaxPeakIdx, rad, "ImpulseRespMaxPeakIdx", kReq);
    readTagFloat(&r->m_dnnConfidenceTh, rad, "DNNConfidenceTh", kReq);
    readTagFloat(&r->m_dnnConfidenceTh_Wall, rad, "DNNConfidenceThWall", kReq);
    readTagBool(&r->m_roomDetLogEnable, rad, "RoomDetLogEnable", kReq);
    readTagFloat(&r->m_roomDetSmoothFactor, rad, "RoomDetSmoothFactor", kReq);
    readTagFloat(&r->roomDetHysteresis, rad, "RoomDetHysteresis", kReq);
    readTagInt(&r->m_roomDetHistoryBufferSize, rad, "RoomDetHistorySize", kReq);
    const JsonNode *rrc = readTagNode(rad, "AutoRAD RRC", kOpt);
    r->m_separateRadAecDefined = rrc != nullptr;
    if (rrc) readRrcAec(config, numMics, numRefs, samplingRate, filterBank, rrc, &r->rrc);
    readRadDnnFile(config, rad, &r->dnn);
    readTagInt(&r->m_erleComputeLowBand, rad, "ERLEComputeLowBand", kReq);
    readTagInt(&r->m_erleComputeHighBand, rad, "ERLEComputeHighBand", kReq);
    printRad(*r);
    return 1;
}

namespace {

void readTable(const JsonNode *node, const char *key, AlignedBuffer *table) { readFloatArray(table, node, key, 1, kReq); }

void readCommonRes(const JsonNode *node, ResConfig *r) {
    readTagBool(&r->bypass, node, "bypass", kOpt);
    readTagInt(&r->numVolume, node, "numVolume", kReq);
    readTagFloat(&r->aecVssSumTh, node, "aecVssSumTh", kReq);
}

void readMaskAndBins(const JsonNode *node, ResConfig *r) {
    readTagFloat(&r->maskFreqSmoothTc, node, "maskFreqSmoothTc", kOpt);
    readTagFloat(&r->maskTimeSmoothTc, node, "maskTimeSmoothTc", kOpt);
    readTagFloat(&r->erleUpTh, node, "erleUpTh", kOpt);
    readTagFloat(&r->attnFactorScale, node, "attnFactorScale", kOpt);
    readTagInt(&r->initAggressiveCounterFrames, node, "initAggressiveCounterFrames", kOpt);
    readTagInt(&r->attenuateLowerBinIdx, node, "attenuateLowerBinIdx", kOpt);
    readTagFloat(&r->attenuationToLowerBinsLinear, node, "attenuationToLowerBinsLinear", kOpt);
}

void readSslDefaults(const JsonNode *node, ResConfig *r) {
    r->sslPlaybackRampUp = 32;
    r->sslPlaybackRampDown = 32;
    r->sslRefSmoothingConst = 0.998f;
    readTagInt(&r->sslPlaybackRampUp, node, "sslPlaybackRampUp", kOpt);
    readTagInt(&r->sslPlaybackRampDown, node, "sslPlaybackRampDown", kOpt);
    readTagFloat(&r->sslRefSmoothingConst, node, "sslRefSmoothingConst", kOpt);
}

void readDtdTables(const JsonNode *node, ResConfig *r) {
    readTable(node, "smoothFactorPower", &r->smoothFactorPower);
    readTable(node, "statHigh", &r->statHigh);
    readTable(node, "dtdSmoothUp", &r->dtdSmoothUp);
    readTable(node, "dtdSmoothDown", &r->dtdSmoothDown);
    readTable(node, "dtdDecisionTh", &r->dtdDecisionTh);
}

void readEesTables(const JsonNode *node, ResConfig *r) {
    vizivOraLog("RES: Parsing EES parameters from AFE.cfg\n");
    readTable(node, "eesEnergyThresh", &r->eesEnergyThresh);
    readTable(node, "eesMaskGainThresh", &r->eesMaskGainThresh);
    readTable(node, "eesGainFactor", &r->eesGainFactor);
}

void readKkt(const JsonNode *node, ResConfig *r) {
    readTagFloat(&r->attenuationFactor, node, "attenuationFactor", kReq);
    readTable(node, "attenuationPerBand", &r->attenuationPerBand);
    readTagBool(&r->enableDtd, node, "enable DTD", kReq);
    if (!r->enableDtd) return;
    readTable(node, "attenuationPerBandEchoOnly", &r->attenuationPerBandEchoOnly);
    readTagInt(&r->numLowBands, node, "numLowBands", kReq);
}

void readFrequencyMasking(const JsonNode *node, ResConfig *r) {
    readCommonRes(node, r);
    const struct {
        const char *key;
        AlignedBuffer ResConfig::*table;
    } kTables[] = {
        {"smoothFactorPower", &ResConfig::smoothFactorPower}, {"farTh", &ResConfig::farTh},
        {"avgGainLowTh", &ResConfig::avgGainLowTh}, {"avgAttX", &ResConfig::avgAttX},
        {"avgGainHighTh", &ResConfig::avgGainHighTh}, {"statHigh", &ResConfig::statHigh},
        {"statWidth", &ResConfig::statWidth}, {"gainInc", &ResConfig::gainInc},
        {"smoothFactorGainRise", &ResConfig::smoothFactorGainRise},
        {"smoothFactorGainFall", &ResConfig::smoothFactorGainFall}, {"erleAecFactor", &ResConfig::erleAecFactor},
        {"erleAecAttX", &ResConfig::erleAecAttX}, {"dtdSmoothUp", &ResConfig::dtdSmoothUp},
        {"dtdSmoothDown", &ResConfig::dtdSmoothDown}, {"dtdDecisionTh", &ResConfig::dtdDecisionTh},
    };
    for (const auto &entry : kTables) readTable(node, entry.key, &(r->*entry.table));
    readEesTables(node, r);
}

void readLite(const JsonNode *node, ResConfig *r) {
    readCommonRes(node, r);
    readMaskAndBins(node, r);
    readTagInt(&r->attenuateUpperBinCount, node, "attenuateUpperBinCount", kOpt);
    readTagFloat(&r->attenuationToUpperBinsLinear, node, "attenuationToUpperBinsLinear", kOpt);
    readTagFloat(&r->largeAttenuationFactor, node, "largeAttenuationFactor", kOpt);
    readSslDefaults(node, r);
    readDtdTables(node, r);
    readEesTables(node, r);
}

void readVires(const JsonNode *node, ResConfig *r) {
    readCommonRes(node, r);
    readMaskAndBins(node, r);
    readTagFloat(&r->largeAttenuationFactor, node, "largeAttenuationFactor", kOpt);
    r->sslPlaybackPwrMax = 94.0f;
    r->sslPlaybackPwrMin = 40.0f;
    r->sslMicPwrSmoother = 0.99f;
    r->statHighQuiet = 0.1f;
    r->statHighLoud = 0.52f;
    r->sharedResMasks = false;
    readSslDefaults(node, r);
    readTagFloat(&r->sslMicPwrSmoother, node, "sslMicPwrSmoother", kOpt);
    readTagFloat(&r->sslPlaybackPwrMax, node, "sslPlaybackPwrMax", kOpt);
    readTagFloat(&r->sslPlaybackPwrMin, node, "sslPlaybackPwrMin", kOpt);
    readTagFloat(&r->statHighQuiet, node, "statHighQuiet", kOpt);
    readTagFloat(&r->statHighLoud, node, "statHighLoud", kOpt);
    readTagBool(&r->sharedResMasks, node, "sharedResMasks", kOpt);
    readDtdTables(node, r);
}

}  // namespace

int readResidualEchoSuppressor(const JsonNode *node, ResConfig *r, const char **typeName) {
    const char *name = node ? node->string : nullptr;
    if (typeName) *typeName = name;
    vizivOraLog("res type = %s\n", name ? name : "(null)");
    if (nameIs(name, kResKkt)) readKkt(node, r);
    else if (nameIs(name, kResFrequencyMasking)) readFrequencyMasking(node, r);
    else if (nameIs(name, kResFrequencyMaskingLite) || nameIs(name, kResSsl)) readLite(node, r);
    else if (nameIs(name, kResVires)) readVires(node, r);
    else {
        vizivOraLog("Error: Unknown RES Type / RES Type not supported\n");
        endProcess();
    }
    return 1;
}

int readSbWwRes(const AfeConfigFile &, int32_t numMics, const JsonNode *node, ConfSBWWRES *r) {
    if (readTagNode(node, "MicIndices", kOpt)) {
        readIntArray(&r->micIndexes, node, "MicIndices", 1, kOpt);
        vizivOraLog("RES: Num Mics = %d, Total Mics: %d\n", r->micIndexes.count, numMics);
        for (int32_t i = 0; i < r->micIndexes.count; ++i)
            vizivOraLog("RES: Mic Channel%d, Mic Index:%d\n", i, r->micIndexes.ints()[i]);
    }
    readTagFloat(&r->m_maskRatio, node, "MaskRatio", kReq);
    readTagFloat(&r->m_serThreshold, node, "ThresholdSER_dB", kReq);
    readTagBool(&r->m_enableBinaryMask, node, "BinaryMaskEnable", kReq);
    readTagInt(&r->m_resBandLoHz, node, "resBandLoHz", kReq);
    readTagInt(&r->m_resBandHiHz, node, "resBandHiHz", kReq);
    readTagInt(&r->m_bndGrpBW, node, "resBandGrpHz", kReq);
    readTagFloat(&r->m_erleHistTail, node, "HistTail_seconds", kReq);
    readTagInt(&r->enableAboveVolume, node, "Enable Above Volume", kReq);
    vizivOraLog("ConfSBWWRES m_serThreshold: %.4f\n", static_cast<double>(r->m_serThreshold));
    vizivOraLog("ConfSBWWRES m_maskRatio: %.4f\n", static_cast<double>(r->m_maskRatio));
    vizivOraLog("ConfSBWWRES m_enableBinaryMask: %d\n", r->m_enableBinaryMask ? 1 : 0);
    vizivOraLog("ConfSBWWRES m_resBandLoHz: %d\n", r->m_resBandLoHz);
    vizivOraLog("ConfSBWWRES m_resBandHiHz: %d\n", r->m_resBandHiHz);
    vizivOraLog("ConfSBWWRES m_bndGrpBW: %d\n", r->m_bndGrpBW);
    vizivOraLog("ConfSBWWRES m_erleHistTail: %.2f\n", static_cast<double>(r->m_erleHistTail));
    return 1;
}

namespace {

void readDtd(const JsonNode *dtd, FalseWWPreventionConfig *r) {
    readTagBool(&r->m_enableDTD, dtd, "enable", kReq);
    readTagInt(&r->dtdHangoverFrames, dtd, "Decision Hangover Frames", kReq);
    if (r->dtdHangoverFrames < 1) {
        vizivOraLog("Error: Decision Hangover Frames for SB-DTD should be at least 1.\n");
        endProcess();
    }
    const JsonNode *sets = readTagNode(dtd, "Parameters", kReq);
    for (const JsonNode *set = cJSON_IsArray(sets) ? sets->child : nullptr; set; set = set->next) {
        int32_t count = countJsonChildren(set);
        if (count != kDtdParameterCount) {
            vizivOraLog("Error: While parsing False WW Prevention block, expected 3 parameters for SB-DTD, "
                        "received %d\n",
                        count);
            endProcess();
        }
        AlignedBuffer values;
        values.resize(kDtdParameterCount, kTableAlignment);
        for (int32_t i = 0; i < kDtdParameterCount; ++i) values[i] = static_cast<float>(jsonDoubleValue(getJsonChildAt(set, i)));
        r->dtdParameters.push_back(std::move(values));
    }
}

}  // namespace

int readFalseWwPrevention(const JsonNode *node, FalseWWPreventionConfig *r) {
    r->m_enableDTD = false;
    r->dtdHangoverFrames = 0;
    r->defaultEncodingState = true;
    r->dtdParameters.clear();
    const JsonNode *dtd = readTagNode(node, "SB-DTD Algorithm", kOpt);
    if (dtd) readDtd(dtd, r);
    readTagBool(&r->m_enable, node, "enable", kReq);
    readTagBool(&r->defaultEncodingState, node, "defaultEncodingState", kOpt);
    readTagFloat(&r->m_alphaFast, node, "Fast smoothing constant", kReq);
    readTagFloat(&r->m_alphaSlow, node, "Slow smoothing constant", kReq);
    readTagFloat(&r->m_clipThresHigh, node, "Clipping Threshold high", kReq);
    readTagFloat(&r->m_clipThresLow, node, "Clipping Threshold low", kReq);
    readTagFloat(&r->m_varianceThres, node, "Variance Threshold", kReq);
    readTagFloat(&r->m_timeConst, node, "Time constant", kReq);
    readTagFloat(&r->m_holdThres, node, "Hold threshold", kReq);
    for (int step = 0; step < FalseWWPreventionConfig::kVolumeSteps; ++step) {
        std::string key = "Single talk threshold volume " + std::to_string(10 * (step + 1));
        readTagFloat(&r->talkThresholds[2 * step + 1], node, key.c_str(), kReq);
    }
    for (int step = 0; step < FalseWWPreventionConfig::kVolumeSteps; ++step) {
        std::string key = "Double talk threshold volume " + std::to_string(10 * (step + 1));
        readTagFloat(&r->talkThresholds[2 * step], node, key.c_str(), kReq);
    }
    print::header("FalseWWPreventionConfig:\n");
    vizivOraLog("m_enable          = %d\n", r->m_enable ? 1 : 0);
    vizivOraLog("m_enableDTD       = %d\n", r->m_enableDTD ? 1 : 0);
    print::field("m_alphaFast", r->m_alphaFast, print::kFine);
    print::field("m_alphaSlow", r->m_alphaSlow, print::kFine);
    print::field("m_clipThresHigh", r->m_clipThresHigh, print::kFine);
    print::field("m_clipThresLow", r->m_clipThresLow, print::kFine);
    print::field("m_varianceThres", r->m_varianceThres, print::kFine);
    print::field("m_timeConst", r->m_timeConst, print::kFine);
    print::field("m_holdThres", r->m_holdThres, print::kFine);
    return 1;
}

}  // namespace voxdsp
