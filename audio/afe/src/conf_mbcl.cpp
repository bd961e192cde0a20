/*
 * Loads tuning values for multiband compressors, limiters, a filter bank and a mic occlusion
 * detector from parsed JSON into records the caller owns, then logs them. The deepest path starts
 * in parseMBCLConfigList, which opens one document per listed name and passes its root to
 * parseMBCLConfig, which in turn runs the limiter and compressor parsers on each band. Counts and
 * enabling flags are read before the keys that depend on them. Results of single reads are mostly
 * ignored, so a return of 1 means the parser reached its end, not that each key was found.
 */
#include "voxdsp/conf_mbcl.h"

#include "voxdsp/afe_log.h"
#include "voxdsp/json_mode_config.h"

namespace voxdsp {
namespace {

// Last argument of the read helpers: kReq marks keys the configuration has to contain, kOpt keys
// that may be absent. Where a kOpt key has a default, the code stores that default in the
// destination before the read.
constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kTableAlignment = 8;

// Variadic log calls receive a float as a double in any case; the cast makes that promotion
// explicit for the %f formats.
double d(float value) { return static_cast<double>(value); }

// Goes through a signed temporary because readTagInt fills an int32_t. When it reports 0, *dest is
// left unwritten and keeps its earlier value, so callers that ignore the result rely on what the
// record already held.
int readUnsigned(uint32_t *dest, const JsonNode *node, const char *key) {
    int32_t value = 0;
    if (!readTagInt(&value, node, key, kReq)) return 0;
    *dest = static_cast<uint32_t>(value);
    return 1;
}

// These three wrappers fix the trailing arguments at 1 and kReq. A caller that needs another
// combination, such as the per-channel volumes in parseGenericMBC, calls readFloatArray directly.
void readFloats(std::vector<float> *dest, const JsonNode *node, const char *key) {
    readFloatList(dest, node, key, 1, kReq);
}

void readBuffer(AlignedBuffer *dest, const JsonNode *node, const char *key) { readFloatArray(dest, node, key, 1, kReq); }
void readInts(AlignedBuffer *dest, const JsonNode *node, const char *key) { readIntArray(dest, node, key, 1, kReq); }

// N bands are separated by N-1 corner frequencies, so 4 bands go with 3 values. A mismatch is only
// logged and the parse carries on with the lists as loaded. With checkBands false the bands
// argument is ignored, which lets the plain filter bank pass 0.
void checkCounts(size_t frequencies, size_t bands, uint32_t numBands, bool checkBands) {
    // Adding 1 on the left keeps the unsigned arithmetic from wrapping when numBands is 0; the
    // message then shows the expected count as -1.
    if (frequencies + 1 != numBands)
        vizivOraLog("FilterBank FC must have numBands-1 values (has %d vs %d)\n", static_cast<int>(frequencies),
                    static_cast<int>(numBands) - 1);
    if (checkBands && bands != numBands)
        vizivOraLog("bands must have numBands entries (has %d vs %d)\n", static_cast<int>(bands), static_cast<int>(numBands));
}

void dumpLimiter(const ConfLimiter &r) {
    vizivOraLog("lim bypassed= %d\n", r.bypass ? 1 : 0);
    vizivOraLog("lim inVol   = %0.2f dB\n", d(r.inVol));
    vizivOraLog("lim thresh  = %0.2f dB\n", d(r.thresh));
    vizivOraLog("lim release = %0.2f ms\n", d(r.release));
    vizivOraLog("lim lookahead time = %0.2f ms\n", d(r.lookAhead));
}

void dumpCompressor(const ConfCompressor &r) {
    vizivOraLog("comp bypass  = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("comp inVol   = %0.2f dB\n", d(r.inVol));
    vizivOraLog("comp ratio   = %0.2f\n", d(r.ratio));
    vizivOraLog("comp thresh  = %0.2f dB\n", d(r.thresh));
    vizivOraLog("comp gainMin = %0.2f dB\n", d(r.gainMin));
}

// Labels count from 1 while the array counts from 0, so values[0] appears as filterBankFC1.
void dumpFrequencies(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i) vizivOraLog("filterBankFC%d     = %0.2f Hz\n", static_cast<int>(i + 1), d(values[i]));
}

// Prints the record as it stands at the time of the call, so fields that a caller assigns after
// parseMBCLConfig do not show their final value here.
void dumpMBCL(const ConfMBCL &r) {
    vizivOraLog("ConfMBCL:\n");
    vizivOraLog("bypass          = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("bypassPreFilter = %d\n", r.bypassPreFilter ? 1 : 0);
    vizivOraLog("bypass MBC      = %d\n", r.bypassMBC ? 1 : 0);
    vizivOraLog("inVol           = %0.2f dB\n", d(r.inVol));
    vizivOraLog("numBands        = %d\n", static_cast<int>(r.numBands));
    vizivOraLog("m_samplingRate  = %d\n", r.m_samplingRate);
    // The look-ahead flag is applied by parseMBCLConfigList only to records at the default rate,
    // so it is logged only for those.
    if (r.m_samplingRate == ConfMBCL::kDefaultSamplingRate)
        vizivOraLog("bypass 4kHz MBC Look-ahead Buffer  = %d\n", r.m_bypassLkAhdBuffer48kMBC ? 1 : 0);
    dumpFrequencies(r.filterBankFC.data(), r.filterBankFC.size());
    for (size_t i = 0; i < r.bands.size(); ++i) {
        vizivOraLog("Band #%d:\n", static_cast<int>(i + 1));
        dumpCompressor(r.bands[i].compressor);
        dumpLimiter(r.bands[i].limiter);
    }
    vizivOraLog("FullBandLimiter:\n");
    dumpLimiter(r.fullBandLimiter);
}

void logModes(const std::vector<int32_t> &modes) {
    vizivOraLog("Speaker Power Modes Supported on Device...........\n");
    for (int32_t mode : modes) vizivOraLog("%d\n", mode);
}

// Follows the sibling links from the first child and keeps document order. A null node gives an
// empty vector, which is how an absent key reaches the count checks of the callers.
std::vector<int32_t> intItems(const JsonNode *array) {
    std::vector<int32_t> values;
    for (const JsonNode *item = array ? array->child : nullptr; item; item = item->next) values.push_back(jsonIntValue(item));
    return values;
}

// Works like intItems, but narrows each JSON double to float.
std::vector<float> floatItems(const JsonNode *array) {
    std::vector<float> values;
    for (const JsonNode *item = array ? array->child : nullptr; item; item = item->next)
        values.push_back(static_cast<float>(jsonDoubleValue(item)));
    return values;
}

}  // namespace

// Serves both the limiter of a single band and the full-band limiter, which use the same lim_
// keys. The two optional fields get their defaults, false and 2.0, before the reads, so a reused
// record does not carry old values over.
int parseLimiterConfig(const JsonNode *node, ConfLimiter *r) {
    r->bypass = false;
    r->lookAhead = 2.0f;
    readTagBool(&r->bypass, node, "lim_bypassed", kOpt);
    readTagFloat(&r->inVol, node, "lim_inVol", kReq);
    readTagFloat(&r->thresh, node, "lim_thresh", kReq);
    readTagFloat(&r->release, node, "lim_release", kReq);
    readTagFloat(&r->lookAhead, node, "lim_lookAhead", kOpt);
    dumpLimiter(*r);
    return 1;
}

// Reads only comp_ keys, so it can be given the same JSON object as parseLimiterConfig. Only the
// bypass flag has a default; the other four values are requested as required.
int parseCompressorConfig(const JsonNode *node, ConfCompressor *r) {
    r->bypass = false;
    readTagBool(&r->bypass, node, "comp_bypassed", kOpt);
    readTagFloat(&r->inVol, node, "comp_inVol", kReq);
    readTagFloat(&r->ratio, node, "comp_ratio", kReq);
    readTagFloat(&r->thresh, node, "comp_thresh", kReq);
    readTagFloat(&r->gainMin, node, "comp_gainmin", kReq);
    dumpCompressor(*r);
    return 1;
}

// Fills one record from the root of one external document. The sampling rate and the look-ahead
// flag are not part of that document; parseMBCLConfigList sets them around this call.
int parseMBCLConfig(const JsonNode *root, ConfMBCL *r) {
    readTagBool(&r->bypass, root, "Bypass", kReq);
    readTagBool(&r->bypassPreFilter, root, "PreFilterBypass", kReq);
    r->bypassMBC = false;
    readTagBool(&r->bypassMBC, root, "Bypass MBC", kOpt);
    readTagFloat(&r->inVol, root, "inVol", kReq);
    readUnsigned(&r->numBands, root, "numBands");
    // The full-band limiter sits in an object of its own, while the band limiters share their
    // object with the compressor.
    parseLimiterConfig(readTagNode(root, "Full-band limiter", kReq), &r->fullBandLimiter);
    readFloats(&r->filterBankFC, root, "FilterBank FC");
    const JsonNode *bands = readTagNode(root, "Bands Definition", kReq);
    // Without this a second parse into the same record would add its bands behind the old ones and
    // fail the count check below.
    r->bands.clear();
    // A node that is not an array gives no iterations and leaves the band list empty.
    for (const JsonNode *band = cJSON_IsArray(bands) ? bands->child : nullptr; band; band = band->next) {
        ConfMBCLBand entry;
        // One band object holds both halves; the lim_ and comp_ key prefixes keep them apart.
        parseLimiterConfig(band, &entry.limiter);
        parseCompressorConfig(band, &entry.compressor);
        r->bands.push_back(entry);
    }
    // Has to follow both list reads, since it compares their final lengths with numBands. Its
    // outcome does not change the return value.
    checkCounts(r->filterBankFC.size(), r->bands.size(), r->numBands, true);
    dumpMBCL(*r);
    return 1;
}

// Loads one record per entry of "External Config". Record i, name i and file i belong together,
// and names may be null when the caller does not need them. The module node supplies the rate and
// the look-ahead flag that the records share.
int parseMBCLConfigList(const AfeConfigFile &config, const JsonNode *module, std::vector<ConfMBCL> *records,
                        std::vector<std::string> *names) {
    int32_t rate = ConfMBCL::kDefaultSamplingRate;
    bool rateGiven = readTagInt(&rate, module, "mbclSamplingRate", kOpt) == 1;
    bool lookAheadBypass = false;
    readTagBool(&lookAheadBypass, module, "mbc48k Bypass LookAhead Buffer", kOpt);
    const JsonNode *files = readTagNode(module, "External Config", kReq);
    // Anything but an array counts as zero entries, which empties the outputs and also stops the
    // loop below through its i < count test.
    int32_t count = cJSON_IsArray(files) ? countJsonChildren(files) : 0;
    // assign replaces the old contents, so each record starts from a default ConfMBCL. The full
    // size is set up front, so the references taken in the loop stay valid.
    records->assign(static_cast<size_t>(count), ConfMBCL{});
    if (names) names->assign(static_cast<size_t>(count), std::string());
    // Record 0 carries the module's flag, and the loop copies it from there to the other records.
    // The test on count prevents indexing an empty vector.
    if (count > 0) (*records)[0].m_bypassLkAhdBuffer48kMBC = lookAheadBypass;
    int32_t i = 0;
    for (const JsonNode *file = files ? files->child : nullptr; file && i < count; file = file->next, ++i) {
        // An entry that is not a string is handled as an empty name and still uses up its index,
        // so later records stay lined up with their names.
        const char *name = cJSON_IsString(file) ? file->valuestring : "";
        vizivOraLog("MBCL External Config Name = %s\n", name);
        if (names) (*names)[static_cast<size_t>(i)] = name;
        ConfMBCL &record = (*records)[static_cast<size_t>(i)];
        // Declared inside the loop, so each file gets its own document object; root is used only
        // while that object is in scope.
        JsonConfigFile document;
        const JsonNode *root = document.parse(config.directory, name);
        // Must be set before parseMBCLConfig, whose dump prints the rate and uses it to decide
        // whether to print the look-ahead flag.
        record.m_samplingRate = rateGiven ? rate : ConfMBCL::kDefaultSamplingRate;
        parseMBCLConfig(root, &record);
        // Runs after the dump inside parseMBCLConfig, so the extra log line is what reports the
        // final flag for records after the first. Records at another rate keep the flag they have.
        if (record.m_samplingRate == ConfMBCL::kDefaultSamplingRate) {
            record.m_bypassLkAhdBuffer48kMBC = (*records)[0].m_bypassLkAhdBuffer48kMBC;
            vizivOraLog("confMBCL[%d].m_bypassLkAhdBuffer48kMBC set to %d\n", i, record.m_bypassLkAhdBuffer48kMBC ? 1 : 0);
        }
    }
    return 1;
}

// There are no band definitions here, so only the frequency count is compared with numBands.
int parseMultiBandFilterBankConfig(const JsonNode *node, ConfMultiBandFilterBank *r) {
    readTagBool(&r->bypass, node, "Bypass", kReq);
    readUnsigned(&r->numBands, node, "Num Bands");
    readFloats(&r->filterBankFC, node, "FilterBank FC");
    checkCounts(r->filterBankFC.size(), 0, r->numBands, false);
    vizivOraLog("ConfMultiBandFilterBank:\n");
    vizivOraLog("bypass          = %d\n", r->bypass ? 1 : 0);
    vizivOraLog("numBands        = %d\n", static_cast<int>(r->numBands));
    dumpFrequencies(r->filterBankFC.data(), r->filterBankFC.size());
    return 1;
}

// Gives one mode per MBCL configuration, matched by position. Returns 0 and leaves *modes
// untouched when the counts differ, for instance 2 modes for 3 configurations.
int parseSpeakerPowerModes(const JsonNode *node, std::vector<int32_t> *modes, int32_t numConfigs) {
    // A single configuration needs no choice, so mode 0 is assigned and the JSON key is not looked
    // at.
    if (numConfigs == 1) {
        modes->assign(1, 0);
        return 1;
    }
    const JsonNode *array = readTagNode(node, "Speaker Power Modes", kReq);
    std::vector<int32_t> values = intItems(array);
    if (static_cast<int32_t>(values.size()) != numConfigs) {
        vizivOraLog("Number of speaker power modes does not match number of MBCL configurations");
        return 0;
    }
    *modes = values;
    logModes(*modes);
    return 1;
}

// modes[i] and settings[i] form a pair. Both lists are built in local vectors and stored only once
// their lengths agree, so a mismatch returns 0 with the caller's earlier pair intact. Two empty
// lists agree and are accepted.
int parseThrottlingLimiterSettings(const JsonNode *node, std::vector<int32_t> *modes, std::vector<float> *settings) {
    std::vector<int32_t> modeValues = intItems(readTagNode(node, "Speaker Power Modes", kReq));
    std::vector<float> settingValues = floatItems(readTagNode(node, "Limiter Settings", kReq));
    if (modeValues.size() != settingValues.size()) {
        vizivOraLog("Number of speaker power modes does not match number of Limiter Settings");
        return 0;
    }
    *modes = modeValues;
    *settings = settingValues;
    logModes(*modes);
    vizivOraLog("Corresponding Limiter Settings ...........\n");
    for (float setting : *settings) vizivOraLog("%f\n", d(setting));
    return 1;
}

// There is no mode list to pair with here, so the array is taken at whatever length it has; an
// absent one replaces *settings with an empty vector.
int parseUspdFblLimiterSettings(const JsonNode *node, std::vector<float> *settings) {
    *settings = floatItems(readTagNode(node, "Limiter Settings", kReq));
    vizivOraLog("Corresponding USPD FBL Limiter Settings ...........\n");
    for (float setting : *settings) vizivOraLog("%f\n", d(setting));
    return 1;
}

int parseMicOcclusionDetectorConfig(const JsonNode *node, ConfMicOcclusionDetector *r) {
    readTagBool(&r->enableChargingState, node, "Enable Charging State", kReq);
    readTagBool(&r->enableHandheldDetect, node, "Enable Handheld Detect", kReq);
    readTagBool(&r->enableAOD, node, "Enable AOD", kReq);
    // Returns pointers to string literals, which live for the whole program, so they can be passed
    // straight to the log.
    auto state = [](bool on) { return on ? "enabled" : "disabled"; };
    vizivOraLog("Charging State is %s\n", state(r->enableChargingState));
    vizivOraLog("HandHeld Detect is %s\n", state(r->enableHandheldDetect));
    vizivOraLog("Acoustic occlusion detection is %s\n", state(r->enableAOD));
    return 0;
}

namespace {

// Lines "format" for index i below `count`, stopping at the array's end.
void dumpFloats(const char *format, const AlignedBuffer &values, uint32_t count) {
    // The format must take the index as %d first and the value as a floating-point specifier
    // second. The index is never negative, so its cast for the unsigned comparison keeps its
    // value.
    for (int32_t i = 0; i < values.count && static_cast<uint32_t>(i) < count; ++i) vizivOraLog(format, i, d(values[i]));
}
// UINT32_MAX is above any int32_t count, so the length of the array is the only limit.
void dumpFloats(const char *format, const AlignedBuffer &values) { dumpFloats(format, values, UINT32_MAX); }

// Prints the smaller of the array length and the declared count: an array of 6 channels with
// numChannels 2 gives 2 lines. ints() is used because these buffers were filled by readIntArray. A
// null bands pointer limits the output to channels.
void dumpProcess(const AlignedBuffer &channels, uint32_t numChannels, const AlignedBuffer *bands, uint32_t numBands) {
    for (int32_t i = 0; i < channels.count && static_cast<uint32_t>(i) < numChannels; ++i)
        vizivOraLog("ProcessChannels%d         = %d \n", i, channels.ints()[i]);
    if (!bands) return;
    for (int32_t i = 0; i < bands->count && static_cast<uint32_t>(i) < numBands; ++i)
        vizivOraLog("ProcessBands%d         = %d \n", i, bands->ints()[i]);
}

void dumpFcs(const AlignedBuffer &fc) {
    for (int32_t i = 0; i < fc.count; ++i) vizivOraLog("filterBankFC%d            = %0.2f Hz\n", i + 1, d(fc[i]));
}

// At most 5 entries per filter are logged. The limit concerns the log alone; the stored arrays
// keep their length.
void dumpBiquads(const AlignedBuffer &first, const AlignedBuffer &second) {
    dumpFloats("m_coeffBiQuad1[%d]        = %f \n", first, 5);
    dumpFloats("m_coeffBiQuad2[%d]        = %f \n", second, 5);
}

void dumpCommon(bool bypass, uint32_t numBands, uint32_t numChannels) {
    vizivOraLog("bypass          = %d\n", bypass ? 1 : 0);
    vizivOraLog("numBands        = %d\n", static_cast<int>(numBands));
    vizivOraLog("numChannels     = %d\n", static_cast<int>(numChannels));
}

// Channels whose input-volume array a generic MBC reads: 1 to 4 by count,
// and the fifth only for exactly five channels.
bool readsInVol(uint32_t numChannels, int channel) {
    // The channel argument counts from 0. Three channels select 0, 1 and 2; five select 0 to 4;
    // six select 0 to 3 but not 4. Channel 0 is selected whatever the count, because its array
    // sets the size of the others.
    if (channel == 0) return true;
    if (channel == 4) return numChannels == 5;
    return numChannels > static_cast<uint32_t>(channel);
}

}  // namespace

// Loads a compressor whose input volumes are separate per channel, with an optional full-band
// stage. numChannels has to be read before the volume loop, and the same readsInVol test steers
// both loading and logging.
int parseGenericMBC(const JsonNode *node, ConfGenericMBC *r) {
    readTagBool(&r->bypass, node, "Bypass", kReq);
    readTagBool(&r->m_bypassBiQuad1, node, "Bypass BiQuad1", kReq);
    readTagBool(&r->m_bypassBiQuad2, node, "Bypass BiQuad2", kReq);
    readUnsigned(&r->numBands, node, "Num Bands");
    readUnsigned(&r->numChannels, node, "Num Channels");
    readTagFloat(&r->lookAheadMs, node, "LookAhead_ms", kReq);
    // No default is stored for this optional key here, so the record should arrive with debugMode
    // already set.
    readTagBool(&r->debugMode, node, "Enable Debug", kOpt);
    readInts(&r->processChannels, node, "Process Channels");
    readInts(&r->processBands, node, "Process Bands");
    readBuffer(&r->filterBankFC, node, "FilterBank FC");
    readBuffer(&r->m_coeffBiQuad1, node, "BiQuad Coeff1");
    readBuffer(&r->m_coeffBiQuad2, node, "BiQuad Coeff2");
    // Read ahead of the loop because its count becomes the size of the other channels' arrays.
    readBuffer(&r->m_inVol[0], node, "InVol Ch1");
    for (int channel = 1; channel < ConfGenericMBC::kMaxChannels; ++channel) {
        if (!readsInVol(r->numChannels, channel)) continue;
        // Keys count from 1, so channel index 1 reads "InVol Ch2".
        std::string key = "InVol Ch" + std::to_string(channel + 1);
        // Sized in advance to the length of channel 1, after which the read passes 0 where
        // readBuffer passes 1. With 4 volumes in "InVol Ch1", each further channel read here gets
        // room for 4.
        r->m_inVol[channel].resize(r->m_inVol[0].count, kTableAlignment);
        readFloatArray(&r->m_inVol[channel], node, key.c_str(), 0, kReq);
    }
    readBuffer(&r->m_compThresh_dB, node, "CompThresh dB");
    readBuffer(&r->m_compRatio, node, "CompRatio");
    readBuffer(&r->m_levelAttack, node, "LevelAttack");
    readBuffer(&r->m_levelRelease, node, "LevelRelease");
    readBuffer(&r->m_gainSmFactorAttack, node, "GainSmoothAttack");
    readBuffer(&r->m_gainSmFactorRelease, node, "GainSmoothRelease");
    // Cleared first so that a configuration without the key has the stage off, even when the
    // record was used before.
    r->fullBandLimiterEnabled = false;
    readTagBool(&r->fullBandLimiterEnabled, node, "Enable FullBand Limiter", kOpt);
    // These six keys are required only when the stage is on; otherwise the fields keep their
    // earlier values and are not logged.
    if (r->fullBandLimiterEnabled) {
        readTagFloat(&r->m_fullBandLevelAttack, node, "FullBand LevelAttack", kReq);
        readTagFloat(&r->m_fullBandLevelRelease, node, "FullBand LevelRelease", kReq);
        readTagFloat(&r->m_fullBandGainAttack, node, "FullBand GainSmoothAttack", kReq);
        readTagFloat(&r->m_fullBandGainRelease, node, "FullBand GainSmoothRelease", kReq);
        readTagFloat(&r->m_fullBandCompRatio, node, "FullBand CompRatio", kReq);
        readTagFloat(&r->m_fullBandCompThresh_dB, node, "FullBand CompThresh dB", kReq);
    }
    vizivOraLog("bypass          = %d\n", r->bypass ? 1 : 0);
    vizivOraLog("DebugMode       = %d\n", r->debugMode ? 1 : 0);
    vizivOraLog("m_bypassBiQuad1 = %d\n", r->m_bypassBiQuad1 ? 1 : 0);
    vizivOraLog("m_bypassBiQuad2 = %d\n", r->m_bypassBiQuad2 ? 1 : 0);
    vizivOraLog("numBands        = %d\n", static_cast<int>(r->numBands));
    vizivOraLog("numChannels     = %d\n", static_cast<int>(r->numChannels));
    dumpProcess(r->processChannels, r->numChannels, &r->processBands, r->numBands);
    dumpFcs(r->filterBankFC);
    dumpBiquads(r->m_coeffBiQuad1, r->m_coeffBiQuad2);
    // Applying the test again limits the log to arrays loaded by this call.
    for (int channel = 0; channel < ConfGenericMBC::kMaxChannels; ++channel) {
        if (!readsInVol(r->numChannels, channel)) continue;
        // Only the channel number is joined in here; %d and %f stay in the string for dumpFloats
        // to fill. For channel index 2 it starts with m_inVol3[%d].
        std::string format = "m_inVol" + std::to_string(channel + 1) + "[%d]              = %f \n";
        dumpFloats(format.c_str(), r->m_inVol[channel]);
    }
    dumpFloats("m_levelAttack[%d]         = %f \n", r->m_levelAttack);
    dumpFloats("m_levelRelease[%d]        = %f \n", r->m_levelRelease);
    dumpFloats("m_compThresh_dB[%d]       = %f \n", r->m_compThresh_dB);
    dumpFloats("m_compRatio[%d]           = %f \n", r->m_compRatio);
    dumpFloats("m_gainSmFactorAttack[%d]  = %f \n", r->m_gainSmFactorAttack);
    dumpFloats("m_gainSmFactorRelease[%d] = %f \n", r->m_gainSmFactorRelease);
    if (r->fullBandLimiterEnabled) {
        vizivOraLog("m_fullBandLevelAttack        = %f \n", d(r->m_fullBandLevelAttack));
        vizivOraLog("m_fullBandLevelRelease       = %f \n", d(r->m_fullBandLevelRelease));
        vizivOraLog("m_fullBandGainAttack         = %f \n", d(r->m_fullBandGainAttack));
        vizivOraLog("m_fullBandGainRelease        = %f \n", d(r->m_fullBandGainRelease));
        vizivOraLog("m_fullBandCompRatio          = %f \n", d(r->m_fullBandCompRatio));
        vizivOraLog("m_fullBandCompThresh_dB      = %f \n", d(r->m_fullBandCompThresh_dB));
    }
    return 1;
}

// Takes each array at the length found in the JSON. numBands and numChannels bound only the
// Process lists in the log, while the gain, time, threshold and ratio arrays are printed in full.
int parseMBCompressor(const JsonNode *node, ConfMBCompressor *r) {
    readTagBool(&r->bypass, node, "Bypass", kReq);
    readUnsigned(&r->numBands, node, "Num Bands");
    readUnsigned(&r->numChannels, node, "Num Channels");
    readTagFloat(&r->m_lookAheadTime, node, "LookAhead Time", kReq);
    readInts(&r->processChannels, node, "Process Channels");
    readInts(&r->processBands, node, "Process Bands");
    readBuffer(&r->filterBankFC, node, "FilterBank FC");
    readBuffer(&r->m_inputGain, node, "Input Gain");
    readBuffer(&r->m_outputGain, node, "Output Gain");
    readBuffer(&r->m_threshold, node, "Threshold");
    readBuffer(&r->m_ratio, node, "Ratio");
    readBuffer(&r->m_attackTime, node, "Attack Time");
    readBuffer(&r->m_releaseTime, node, "Release Time");
    dumpCommon(r->bypass, r->numBands, r->numChannels);
    vizivOraLog("m_lookAheadTime = %f\n", d(r->m_lookAheadTime));
    dumpProcess(r->processChannels, r->numChannels, &r->processBands, r->numBands);
    dumpFcs(r->filterBankFC);
    dumpFloats("m_inputGain[%d]              = %f \n", r->m_inputGain);
    dumpFloats("m_outputGain[%d]              = %f \n", r->m_outputGain);
    dumpFloats("m_attackTime[%d]         = %f \n", r->m_attackTime);
    dumpFloats("m_releaseTime[%d]        = %f \n", r->m_releaseTime);
    dumpFloats("m_threshold[%d]       = %f \n", r->m_threshold);
    dumpFloats("m_ratio[%d]           = %f \n", r->m_ratio);
    return 1;
}

// Uses single values for the whole limiter rather than arrays per band. No channel count is read,
// so the length of processChannels alone says how many channels are listed.
int parseLimiterV2(const JsonNode *node, ConfLimiterV2 *r) {
    readTagBool(&r->bypass, node, "Bypass", kReq);
    readTagFloat(&r->inputVolumeDb, node, "InputVolume_dB", kReq);
    readTagFloat(&r->thresholdDb, node, "Threshold_dB", kReq);
    readTagFloat(&r->lookAheadMs, node, "LookAhead_ms", kReq);
    readTagFloat(&r->holdTimeMs, node, "HoldTime_ms", kReq);
    readTagFloat(&r->releaseTimeMs, node, "ReleaseTime_ms", kReq);
    readInts(&r->processChannels, node, "ProcessChannels");
    // Off unless the configuration turns it on. The thresholds and both coefficient arrays are
    // requested only in that case, and the log below follows the same flag.
    r->excursionLimiterEnabled = false;
    readTagBool(&r->excursionLimiterEnabled, node, "Enable Excursion Limiter", kOpt);
    if (r->excursionLimiterEnabled) {
        readTagFloat(&r->excursionThresholdMm, node, "Excursion_Threshold_mm", kReq);
        readTagFloat(&r->excursionFullscaleMm, node, "Excursion_Fullscale_mm", kReq);
        readBuffer(&r->m_coeffBiQuad1, node, "BiQuad Coeff1");
        readBuffer(&r->m_coeffBiQuad2, node, "BiQuad Coeff2");
    }
    vizivOraLog("lim bypassed   = %s\n", r->bypass ? "true" : "false");
    vizivOraLog("lim inVol      = %0.2f dB\n", d(r->inputVolumeDb));
    vizivOraLog("lim thresh     = %0.2f dB\n", d(r->thresholdDb));
    vizivOraLog("lim LookAhead  = %0.2f ms\n", d(r->lookAheadMs));
    vizivOraLog("lim hold       = %0.2f ms\n", d(r->holdTimeMs));
    vizivOraLog("lim release    = %0.2f ms\n", d(r->releaseTimeMs));
    vizivOraLog("enable excursion limiter = %d\n", r->excursionLimiterEnabled ? 1 : 0);
    vizivOraLog("lim Process Channels:\n");
    for (int32_t i = 0; i < r->processChannels.count; ++i) vizivOraLog("lim %d: Channel%d\n", i, r->processChannels.ints()[i]);
    if (r->excursionLimiterEnabled) {
        vizivOraLog("lim excursion thresh     = %0.2f mm\n", d(r->excursionThresholdMm));
        vizivOraLog("lim excursion full scale     = %0.2f mm\n", d(r->excursionFullscaleMm));
        dumpBiquads(r->m_coeffBiQuad1, r->m_coeffBiQuad2);
    }
    return 1;
}

// Follows parseGenericMBC in its bypass flags, filters and debug switch, but has hold and release
// times in place of ratios and smoothing factors.
int parseMBLimiter(const JsonNode *node, ConfMBLimiter *r) {
    readTagBool(&r->bypass, node, "Bypass", kReq);
    readTagBool(&r->m_bypassBiQuad1, node, "Bypass BiQuad1", kReq);
    readTagBool(&r->m_bypassBiQuad2, node, "Bypass BiQuad2", kReq);
    readUnsigned(&r->numBands, node, "Num Bands");
    readUnsigned(&r->numChannels, node, "Num Channels");
    readTagFloat(&r->m_lookAheadLen_ms, node, "LookAhead Time", kReq);
    readTagBool(&r->debugMode, node, "Enable Debug", kOpt);
    readInts(&r->processChannels, node, "Process Channels");
    readInts(&r->processBands, node, "Process Bands");
    readBuffer(&r->filterBankFC, node, "FilterBank FC");
    readBuffer(&r->m_coeffBiQuad1, node, "BiQuad Coeff1");
    readBuffer(&r->m_coeffBiQuad2, node, "BiQuad Coeff2");
    // One array serves here, whereas parseGenericMBC keeps an array for each channel.
    readBuffer(&r->m_inVol1, node, "Input Volume");
    readBuffer(&r->m_thresh_dB, node, "Threshold");
    readBuffer(&r->m_holdTime_ms, node, "Hold Time");
    readBuffer(&r->m_releaseTime_ms, node, "Release Time");
    dumpCommon(r->bypass, r->numBands, r->numChannels);
    vizivOraLog("DebugMode       = %d\n", r->debugMode ? 1 : 0);
    vizivOraLog("m_bypassBiQuad1 = %d\n", r->m_bypassBiQuad1 ? 1 : 0);
    vizivOraLog("m_bypassBiQuad2 = %d\n", r->m_bypassBiQuad2 ? 1 : 0);
    vizivOraLog("m_lookAheadLen_ms = %f\n", d(r->m_lookAheadLen_ms));
    dumpProcess(r->processChannels, r->numChannels, &r->processBands, r->numBands);
    dumpFcs(r->filterBankFC);
    dumpBiquads(r->m_coeffBiQuad1, r->m_coeffBiQuad2);
    dumpFloats("m_inVol1[%d]              = %f \n", r->m_inVol1);
    dumpFloats("m_holdTime_ms[%d]         = %f \n", r->m_holdTime_ms);
    dumpFloats("m_releaseTime_ms[%d]        = %f \n", r->m_releaseTime_ms);
    dumpFloats("m_thresh_dB[%d]       = %f \n", r->m_thresh_dB);
    return 1;
}

}  // namespace voxdsp
