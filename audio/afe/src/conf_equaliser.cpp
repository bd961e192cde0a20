/*
 * Turns equaliser settings from JSON into filter definitions or ready coefficient buffers.
 * Parametric and user EQs yield lists of type, Fc, Q and gain, while the volume, IIR, spatial and
 * room EQs copy coefficients. A module node often names further files under "External Config";
 * these are parsed from the configuration directory one at a time and their results packed back to
 * back, one block per channel or volume level. Count mismatches are mostly just logged and the
 * output sized by a fixed rule. Only the two IIR readers return 0, and they may have changed some
 * outputs by then.
 */
#include "voxdsp/conf_equaliser.h"

#include <algorithm>
#include <string>

#include "voxdsp/afe_log.h"
#include "voxdsp/json_mode_config.h"

namespace voxdsp {
namespace {

constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kCoefficientAlignment = 16;
constexpr uint32_t kBiquadsPerSet = 4;
// Largest byte count that fits 32 bits. If a definition takes 16 bytes, 268435455 of them still
// pass and one more does not.
constexpr int64_t kMaxBytes = 0xFFFFFFFFLL;
// Padding for slots that no configuration entry fills. BYPASS makes the slot leave the signal
// alone; the other values are only there to be plausible.
const BiquadDefinition kFillerBiquad{BYPASS, 1000.0f, 0.707f, 0.0f};

// Definition counts whose storage does not fit 32 bits are an impossible
// allocation, which ends the process like every other.
void checkDefinitionCount(uint32_t count) {
    // Widening both factors first keeps the product exact; in 32 bits a huge count could wrap to a
    // small size and slip past the test.
    int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(BiquadDefinition));
    if (bytes > kMaxBytes) afeAlignedAlloc(bytes, sizeof(void *));
}

}  // namespace

// Fills both directions of the name and number lookup from one list. A name's position in kNames
// is its type number, so the order must follow the enum, and a type added up to ALL_PASS needs its
// name at the same index or the loop reads the wrong entry.
BiquadTypeMaps::BiquadTypeMaps() {
    static const char *const kNames[] = {"LOW_PASS", "HIGH_PASS", "BAND_PASS", "NOTCH", "PEAK", "LOW_SHELF",
                                         "HIGH_SHELF", "BYPASS", "PEAK_CB", "LOW_SHELF_CB", "HIGH_SHELF_CB",
                                         "ALL_PASS"};
    for (int32_t type = 0; type <= ALL_PASS; ++type) {
        byName[kNames[type]] = type;
        byType[type] = kNames[type];
    }
}

// The subscript adds a name it does not find, with the number 0, so a lookup can change byName.
// That is why this method is not const and why callers need a writable BiquadTypeMaps.
int32_t BiquadTypeMaps::typeOf(const std::string &name) { return byName[name]; }

// Uses find so that an unknown number adds nothing and gives an empty string. The returned pointer
// belongs to the string held in byType, so it must not outlive this object.
const char *BiquadTypeMaps::nameOf(int32_t type) const {
    auto it = byType.find(type);
    return it == byType.end() ? "" : it->second.c_str();
}

void printParametricEQ(const ConfParametricEQ &r) {
    vizivOraLog("Conf Parametric EQ:\n");
    vizivOraLog("Frame Length    = %d\n", r.frameLength);
    vizivOraLog("Num Channels    = %d\n", r.numChannels);
    vizivOraLog("sampling Rate   = %d\n", r.samplingRate);
    vizivOraLog("bypass          = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("numBiquads      = %d\n", static_cast<int>(r.numBiquads));
    // Runs over the stored definitions and not up to numBiquads, because parseExternalParametricEQ
    // stores numBiquads per channel. With 4 biquads and 2 channels it prints 1 to 8, and number 5
    // is the second channel's first filter.
    for (size_t i = 0; i < r.definitions.size(); ++i) {
        const BiquadDefinition &d = r.definitions[i];
        vizivOraLog("Biquad #: %d\n", static_cast<int>(i + 1));
        vizivOraLog("type#   : %s\n", r.types.nameOf(d.type));
        vizivOraLog("Fc      : %f\n", static_cast<double>(d.fc));
        vizivOraLog("Q       : %f\n", static_cast<double>(d.q));
        vizivOraLog("Gain    : %f dB\n", static_cast<double>(d.gain));
    }
}

// Fills r from one parametric EQ document. "NumBiquads" decides how many slots exist, whatever the
// length of the definition array. A null root leaves r as it was and still returns 1.
int parseParametricEQ(const JsonNode *root, ConfParametricEQ *r) {
    if (!root) return 1;
    readTagBool(&r->bypass, root, "Bypass", kReq);
    vizivOraLog("Parametric EQ Bypass = %d\n\n", r->bypass ? 1 : 0);
    // The reader works on a signed int, so the unsigned field goes through this local, which
    // starts from the value r already has.
    int32_t numBiquads = static_cast<int32_t>(r->numBiquads);
    readTagInt(&numBiquads, root, "NumBiquads", kReq);
    const JsonNode *definitions = readTagNode(root, "Biquad Definitions", kReq);
    int32_t count = cJSON_IsArray(definitions) ? countJsonChildren(definitions) : 0;
    // A mismatch is not an error. NumBiquads 8 with 6 definitions gives 8 slots, the last two
    // pass-through; NumBiquads 4 with 6 definitions uses the first four.
    if (count != numBiquads)
        vizivOraLog("Number of Biquad-Definitions %d does not match Number of Biquads %d\n", count, numBiquads);
    if (numBiquads % static_cast<int32_t>(kBiquadsPerSet) != 0) vizivOraLog("Number of Biquads is not a multiple of 4\n\n");
    // Slots without a definition in the file hold pass-through filters.
    r->numBiquads = static_cast<uint32_t>(std::max(0, numBiquads));
    // Has to run before the assign below, which would otherwise try to get the storage itself.
    checkDefinitionCount(r->numBiquads);
    r->definitions.assign(r->numBiquads, kFillerBiquad);
    const JsonNode *item = definitions ? definitions->child : nullptr;
    // Stops at whichever ends first, the slots or the items, so surplus items are never written
    // past the vector.
    for (uint32_t i = 0; i < r->numBiquads && item; ++i, item = item->next) {
        BiquadDefinition &d = r->definitions[i];
        std::string type;
        // The type changes only when the name was read; otherwise the slot keeps BYPASS from the
        // filler.
        if (readTagStdString(&type, item, "FilterType", kReq)) d.type = r->types.typeOf(type);
        readTagFloat(&d.fc, item, "Fc", kReq);
        readTagFloat(&d.q, item, "Q", kReq);
        readTagFloat(&d.gain, item, "GaindB", kReq);
    }
    printParametricEQ(*r);
    return 1;
}

// Reads one set of kBiquadSetFloats coefficients. The buffer gets that size whatever the array
// holds: surplus values are dropped, and entries the array does not reach stay as resize left
// them. A wrong length is logged and 1 is returned all the same.
int readBiquad1x4Coefficients(const JsonNode *node, AlignedBuffer *buffer, bool *bypass, const char *arrayName) {
    buffer->resize(kBiquadSetFloats, kCoefficientAlignment);
    // Callers with no use for the flag may pass null. It is cleared first because the key is
    // optional.
    if (bypass) {
        *bypass = false;
        readTagBool(bypass, node, "Bypass", kOpt);
    }
    const JsonNode *array = readTagNode(node, arrayName, kReq);
    int32_t length = cJSON_IsArray(array) ? countJsonChildren(array) : 0;
    vizivOraLog("ArraySize = %d\n", length);
    if (length != kBiquadSetFloats)
        vizivOraLog("biquad1x4: We need %d coefficients but config has %d\n", kBiquadSetFloats, length);
    const JsonNode *item = array ? array->child : nullptr;
    for (int32_t i = 0; i < kBiquadSetFloats && item; ++i, item = item->next)
        (*buffer)[i] = static_cast<float>(jsonDoubleValue(item));
    return 1;
}

// Loads FIR coefficients from a file and can turn their order round in place. Only the value 1
// asks for reversal; other nonzero values do not.
int readFirCoefficients(const char *path, AlignedBuffer *coefficients, int reverse) {
    loadCoefficientFile("", path, coefficients);
    if (reverse != 1) return 1;
    vizivOraLog("Reversing order of FIR coefficients\n");
    // Coefficients 1, 2, 3 become 3, 2, 1. With fewer than two there is nothing to swap.
    if (coefficients->count >= 2) std::reverse(coefficients->floats(), coefficients->floats() + coefficients->count);
    return 1;
}

}  // namespace voxdsp

namespace voxdsp {
namespace {

// This unnamed namespace is the same one as at the top of the file, so kFillerBiquad and
// checkDefinitionCount are in reach here, and names declared here must differ from those above.
constexpr int kRequired = 1;
constexpr int kOptional = 0;
constexpr size_t kAligned16 = 16;

// Reads one filter into d for the user EQ. types is writable because typeOf may add to its map,
// and d->type is left alone when no name was read.
void readDefinition(const JsonNode *item, BiquadTypeMaps *types, BiquadDefinition *d) {
    std::string type;
    if (readTagStdString(&type, item, "FilterType", kRequired)) d->type = types->typeOf(type);
    readTagFloat(&d->fc, item, "Fc", kRequired);
    readTagFloat(&d->q, item, "Q", kRequired);
    readTagFloat(&d->gain, item, "GaindB", kRequired);
}

void printDefinitions(const BiquadTypeMaps &types, const std::vector<BiquadDefinition> &definitions) {
    for (size_t i = 0; i < definitions.size(); ++i) {
        const BiquadDefinition &d = definitions[i];
        vizivOraLog("Biquad #: %d\n", static_cast<int>(i + 1));
        vizivOraLog("type#   : %s\n", types.nameOf(d.type));
        vizivOraLog("Fc      : %f\n", static_cast<double>(d.fc));
        vizivOraLog("Q       : %f\n", static_cast<double>(d.q));
        vizivOraLog("Gain    : %f dB\n", static_cast<double>(d.gain));
    }
}

// Reads a count through a signed int and returns fallback if the read fails. A negative value
// wraps: -1 becomes 4294967295, which as a band count is caught by checkDefinitionCount in
// parseUserEQ.
uint32_t readUnsigned(const JsonNode *node, const char *key, uint32_t fallback) {
    int32_t value = 0;
    return readTagInt(&value, node, key, kRequired) ? static_cast<uint32_t>(value) : fallback;
}

// The "Coefficients" array of a document in the configuration directory.
void readCoefficientDocument(const AfeConfigFile &config, const char *fileName, AlignedBuffer *buffer) {
    JsonConfigFile file;
    const JsonNode *root = file.parse(config.directory, fileName);
    readFloatArray(buffer, root, "Coefficients", 1, kRequired);
}

// Loads each listed file into the buffer at the same index, so the order of the list is the order
// of the sets. An entry that is not a string still takes up its index, with an empty file name.
// logLine is used as a format and must take exactly one string.
int parseCoefficientSets(const AfeConfigFile &config, const JsonNode *module, AlignedBufferArray *sets,
                         const char *logLine) {
    const JsonNode *files = readTagNode(module, "External Config", kRequired);
    int32_t count = cJSON_IsArray(files) ? countJsonChildren(files) : 0;
    sets->resize(count, kAligned16);
    for (int32_t i = 0; i < count; ++i) {
        const JsonNode *name = getJsonChildAt(files, i);
        const char *fileName = cJSON_IsString(name) ? name->valuestring : "";
        vizivOraLog(logLine, fileName);
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName);
        readFloatArray(&(*sets)[i], root, "Coefficients", 1, kRequired);
    }
    return 1;
}

}  // namespace

// Builds a multi-channel EQ from a list of files, file i serving channel i. Channels get blocks of
// equal size, so filter b of channel c sits at c * numBiquads + b. Files with 4 and 8 biquads for
// two channels give numBiquads 8 and 16 definitions: the first channel has its 4 filters and 4
// fillers, the second starts at index 8. r->numChannels must be set beforehand.
int parseExternalParametricEQ(const AfeConfigFile &config, const JsonNode *module, ConfParametricEQ *r,
                              const std::string &prefix) {
    const JsonNode *files = readTagNode(module, "External Config", kRequired);
    // Files are parsed into temporary entries first, since the block size is known only after the
    // last one. Only the biquad counts and definitions go on to r.
    std::vector<ConfParametricEQ> perChannel(static_cast<size_t>(cJSON_IsArray(files) ? countJsonChildren(files) : 0));
    uint32_t maximum = 0;
    for (size_t i = 0; i < perChannel.size(); ++i) {
        const JsonNode *name = getJsonChildAt(files, static_cast<int>(i));
        std::string fileName = prefixedFileName(prefix, cJSON_IsString(name) ? name->valuestring : "");
        vizivOraLog("PEQ External Config Name = %s\n", fileName.c_str());
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName.c_str());
        // A file that does not parse leaves its entry as constructed, so later files keep their
        // channels.
        if (root) parseParametricEQ(root, &perChannel[i]);
        maximum = std::max(maximum, perChannel[i].numBiquads);
    }
    vizivOraLog("Maximum Number of Biquads: %d\n", static_cast<int>(maximum));
    r->numBiquads = maximum;
    int32_t channels = std::max(0, r->numChannels);
    // The product is held at UINT32_MAX before narrowing. 100000000 biquads for 50 channels make
    // 5000000000, which a plain cast would turn into 705032704.
    checkDefinitionCount(static_cast<uint32_t>(std::min<int64_t>(int64_t(maximum) * channels, UINT32_MAX)));
    r->definitions.assign(static_cast<size_t>(maximum) * static_cast<size_t>(channels), kFillerBiquad);
    vizivOraLog("Total Number of Biquads: %d\n", static_cast<int>(r->definitions.size()));
    // Files beyond the channel count are ignored here, though they did count towards the maximum.
    // Channels without a file keep their fillers.
    for (int32_t c = 0; c < channels && static_cast<size_t>(c) < perChannel.size(); ++c) {
        const std::vector<BiquadDefinition> &source = perChannel[static_cast<size_t>(c)].definitions;
        // A parsed source has numBiquads entries, at most maximum, so the copy stays inside its
        // own channel's block.
        std::copy(source.begin(), source.end(), r->definitions.begin() + static_cast<ptrdiff_t>(c) * maximum);
    }
    printParametricEQ(*r);
    return 1;
}

// Fills r from a user EQ document. Unlike parseParametricEQ it takes the number of biquads from
// the length of the definition array. Bands and gain scaling come on top: a biquad count for each
// band and a factor for each biquad, both with neutral defaults.
int parseUserEQ(const JsonNode *root, ConfUserEQ *r) {
    r->performGainAdjustment = false;
    readTagBool(&r->bypass, root, "Bypass", kRequired);
    readTagBool(&r->performGainAdjustment, root, "Gain Adjustment Flag", kOptional);
    vizivOraLog("User EQ Gain Adj Flag= %d\n", r->performGainAdjustment ? 1 : 0);
    vizivOraLog("User EQ Bypass = %d\n\n", r->bypass ? 1 : 0);
    // Cleared first, so that a document without a curve does not leave values from an earlier
    // parse.
    std::fill(std::begin(r->headroomCurve), std::end(r->headroomCurve), 0.0f);
    const JsonNode *curve = readTagNode(root, "Headroom Curve", kOptional);
    if (cJSON_IsArray(curve)) {
        int32_t length = countJsonChildren(curve);
        if (length != kHeadroomPoints)
            vizivOraLog("User EQ volume curve has %d data points instead of %d!\n", length, kHeadroomPoints);
        for (int32_t i = 0; i < kHeadroomPoints; ++i)
            r->headroomCurve[i] = static_cast<float>(jsonDoubleValue(getJsonChildAt(curve, i)));
    } else if (r->performGainAdjustment) {
        // Just a warning: the adjustment flag stays set and the curve stays at zero.
        vizivOraLog("Missing headroom volume curve in UserEQ.cfg while it is enabled !\n\n");
    }
    const JsonNode *definitions = readTagNode(root, "Biquad Definitions", kRequired);
    int32_t count = cJSON_IsArray(definitions) ? countJsonChildren(definitions) : 0;
    if (count % static_cast<int32_t>(kBiquadsPerSet) != 0) vizivOraLog("Number of Biquads is not a multiple of 4\n\n");
    r->numBiquads = static_cast<uint32_t>(count);
    // Slots start from the struct's own initial values here, not from kFillerBiquad.
    r->definitions.assign(static_cast<size_t>(count), BiquadDefinition{});
    int32_t index = 0;
    for (const JsonNode *item = definitions ? definitions->child : nullptr; item; item = item->next)
        readDefinition(item, &r->types, &r->definitions[static_cast<size_t>(index++)]);
    // These four numbers keep what r already holds when the read fails.
    r->numBands = readUnsigned(root, "NumBands", r->numBands);
    r->levelRangeMin = readUnsigned(root, "LevelRangeMin", r->levelRangeMin);
    r->levelRangeMax = readUnsigned(root, "LevelRangeMax", r->levelRangeMax);
    r->levelDefaultStep = readUnsigned(root, "LevelDefaultStep", r->levelDefaultStep);
    const JsonNode *perBand = readTagNode(root, "NumBiquadsPerBand", kOptional);
    const JsonNode *scaling = readTagNode(root, "BiquadGainScaling", kOptional);
    const uint32_t bands = r->numBands;
    checkDefinitionCount(bands);  // an impossible band count ends the process like any allocation
    // A band has one biquad unless the document says otherwise. With 5 bands and the list 2, 1 the
    // result is 2, 1, 1, 1, 1.
    r->numBiquadsPerBand.assign(bands, 1);
    for (uint32_t b = 0; b < bands && perBand; ++b)
        if (const JsonNode *item = getJsonChildAt(perBand, static_cast<int>(b))) r->numBiquadsPerBand[b] = jsonIntValue(item);
    // Indexed by biquad, not by band. Factors missing from the document stay at 1.0, and surplus
    // ones are ignored.
    r->biquadGainScaling.assign(r->numBiquads, 1.0f);
    for (uint32_t q = 0; q < r->numBiquads && scaling; ++q)
        if (const JsonNode *item = getJsonChildAt(scaling, static_cast<int>(q)))
            r->biquadGainScaling[q] = static_cast<float>(jsonDoubleValue(item));
    vizivOraLog("Conf Parametric EQ:\n");
    vizivOraLog("bypass          = %d\n", r->bypass ? 1 : 0);
    vizivOraLog("Perform Gain Adj= %d\n", r->performGainAdjustment ? 1 : 0);
    vizivOraLog("Frame Length    = %d\n", r->frameLength);
    vizivOraLog("Num Channels    = %d\n", r->numChannels);
    vizivOraLog("sampling Rate   = %d\n", r->samplingRate);
    vizivOraLog("numBiquads      = %d\n", static_cast<int>(r->numBiquads));
    printDefinitions(r->types, r->definitions);
    // Bands and scaling factors are logged from 0, while printDefinitions numbers the biquads from
    // 1.
    for (size_t b = 0; b < r->numBiquadsPerBand.size(); ++b)
        vizivOraLog("Band:%d\tNumber of Biquads:%d\n", static_cast<int>(b), r->numBiquadsPerBand[b]);
    for (size_t q = 0; q < r->biquadGainScaling.size(); ++q)
        vizivOraLog("Biquad:%d\tBiquadScaling:%f\n", static_cast<int>(q), static_cast<double>(r->biquadGainScaling[q]));
    vizivOraLog("Level Range Min = %d\n", static_cast<int>(r->levelRangeMin));
    vizivOraLog("Level Range Max = %d\n", static_cast<int>(r->levelRangeMax));
    vizivOraLog("Level Default Step = %d\n", static_cast<int>(r->levelDefaultStep));
    return 1;
}

// Here "External Config" is a single file name, not a list. Without a name or a parsable file r is
// left untouched, and the result is 1 in each case.
int parseUserEQConfigFile(const AfeConfigFile &config, const JsonNode *module, ConfUserEQ *r) {
    const char *fileName = nullptr;
    if (!readTagString(&fileName, module, "External Config", kRequired)) return 1;
    vizivOraLog("User EQ Config File Name = %s\n", fileName);
    JsonConfigFile file;
    const JsonNode *root = file.parse(config.directory, fileName);
    if (root) parseUserEQ(root, r);
    return 1;
}

// Pairs each volume level with one coefficient set: the set for levels[i] starts at i *
// kBiquadSetFloats in coefficients. The number of levels sizes both buffers, so file names beyond
// it are not read.
int parseVolumeEQ(const AfeConfigFile &config, const JsonNode *module, AlignedBuffer *levels,
                  AlignedBuffer *coefficients, bool *bypass) {
    readTagBool(bypass, module, "Bypass", kRequired);
    const JsonNode *levelArray = readTagNode(module, "Volume Levels", kRequired);
    int32_t count = cJSON_IsArray(levelArray) ? countJsonChildren(levelArray) : 0;
    levels->resize(count, kAligned16);
    for (int32_t i = 0; i < count; ++i) levels->ints()[i] = jsonIntValue(getJsonChildAt(levelArray, i));
    // Multiplied in 64 bits and held at INT32_MAX, so the size passed on cannot turn negative.
    coefficients->resize(static_cast<int32_t>(std::min<int64_t>(int64_t(count) * kBiquadSetFloats, INT32_MAX)), kAligned16);
    const JsonNode *files = readTagNode(module, "External Config", kRequired);
    for (int32_t i = 0; i < count; ++i) {
        const JsonNode *name = getJsonChildAt(files, i);
        const char *fileName = cJSON_IsString(name) ? name->valuestring : "";
        vizivOraLog("Volume Dependent EQ External Config Name = %s\n", fileName);
        AlignedBuffer set;
        readCoefficientDocument(config, fileName, &set);
        if (set.count != kBiquadSetFloats)
            vizivOraLog("biquad1x4: We need %d coefficients but config has %d\n", kBiquadSetFloats, set.count);
        // A short set fills only the front of its block and a long one is cut, so neither spills
        // into the next level's block.
        for (int32_t k = 0; k < std::min(set.count, kBiquadSetFloats); ++k) (*coefficients)[i * kBiquadSetFloats + k] = set[k];
    }
    return 1;
}

// Loads one coefficient file for all channels or one for each, and packs them with file i starting
// at i * length. Returns 0 on a wrong file count, a file that does not parse or a size that does
// not fit; the channel count and perhaps some coefficients have been written by then.
int parseIIREQ(const AfeConfigFile &config, const JsonNode *module, int32_t defaultChannels,
               AlignedBuffer *coefficients, bool *common, int32_t *numSets, int32_t *numChannels,
               const std::string &prefix) {
    *numChannels = defaultChannels;
    readTagInt(numChannels, module, "Num Channels", kOptional);
    const JsonNode *files = readTagNode(module, "External Config", kRequired);
    int32_t n = cJSON_IsArray(files) ? countJsonChildren(files) : 0;
    if (n == 1) {
        *common = true;
        vizivOraLog("Only one IIR EQ file found: Applying Same EQ for all Channels\n");
    } else {
        // An empty list also ends here unless the channel count is 0.
        if (n != *numChannels) {
            vizivOraLog("Error: ParseIIREQ: Number of Eqs is %d. It should be 1 or same as Number of Channels %d\n", n,
                        *numChannels);
            return 0;
        }
        *common = false;
    }
    int32_t length = 0;
    for (int32_t i = 0; i < n; ++i) {
        const JsonNode *entry = getJsonChildAt(files, i);
        const char *entryName = cJSON_IsString(entry) ? entry->valuestring : "";
        vizivOraLog("IIR EQ External Config Name = %s\n", entryName);
        std::string fileName = prefixedFileName(prefix, entryName);
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName.c_str());
        // One bad file fails the whole call, unlike parseExternalParametricEQ, which carries on.
        if (!root) {
            vizivOraLog("Error: ParseIIREQ: Failed to parse %s\n", fileName.c_str());
            return 0;
        }
        AlignedBuffer values;
        readFloatArray(&values, root, "Coefficients", 1, kRequired);
        // The first file fixes the length that later ones must match, and the buffer can be sized
        // only once it is known. An empty array passes the remainder test and gives 0 sets.
        if (i == 0) {
            if (values.count % kBiquadSetFloats != 0) {
                vizivOraLog("Error: ParseIIREQ: Unexpected filter size: %d in %s\n", values.count, fileName.c_str());
                return 0;
            }
            length = values.count;
            *numSets = length / kBiquadSetFloats;
            coefficients->resize(static_cast<int32_t>(std::min<int64_t>(int64_t(n) * length, INT32_MAX)), kAligned16);
        } else if (values.count != length) {
            vizivOraLog("Error: ParseIIREQ: Filter size mismatch between different EQs %s\n", fileName.c_str());
            return 0;
        }
        std::copy(values.floats(), values.floats() + length, coefficients->floats() + static_cast<ptrdiff_t>(i) * length);
    }
    return 1;
}

// Shares its loading with the room EQ below; only the log text differs.
int parseSpatialAudioEffectCoefficients(const AfeConfigFile &config, const JsonNode *module, AlignedBufferArray *sets) {
    return parseCoefficientSets(config, module, sets, "Spatial Audio Effect External Config Name = %s\n");
}

int parseRoomEQCoefficients(const AfeConfigFile &config, const JsonNode *module, AlignedBufferArray *sets) {
    return parseCoefficientSets(config, module, sets, "RoomEQ External Config Name = %s\n");
}

void dumpDelay(const ConfDelay &r) {
    vizivOraLog("Conf Delay:\n");
    vizivOraLog("bypass          = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("Frame Length    = %d\n", r.frameLength);
    vizivOraLog("Num Channels    = %d\n", r.numChannels);
    std::string line = "Delays:\t";
    // Joined into one string so that the delays appear on a single log line, separated by tabs.
    for (int32_t c = 0; c < r.delays.count; ++c) line += std::to_string(r.delays.ints()[c]) + "\t";
    vizivOraLog("%s\n", line.c_str());
}

// Works like parseIIREQ but stores its results in r and also reads an integer delay from each
// file. The differences to keep in mind are that an empty file list is accepted and that r ends up
// pointing into the caller's buffer.
int parseIIREQWithPhaseCompensation(const AfeConfigFile &config, const JsonNode *module, ConfBiquad *r,
                                    AlignedBuffer *coefficients, const std::string &prefix) {
    int32_t channels = r->numChannels;
    readTagInt(&channels, module, "Num Channels", kOptional);
    // A negative count is raised to 0 because it sizes the delay buffer just below.
    r->numChannels = std::max(0, channels);
    r->delay.numChannels = r->numChannels;
    r->delay.delays.resize(r->numChannels, kAligned16);
    const JsonNode *files = readTagNode(module, "External Config", kRequired);
    int32_t n = cJSON_IsArray(files) ? countJsonChildren(files) : 0;
    // With no files neither branch applies: commonCoefficients, nSets and the buffer keep their
    // contents, and the call succeeds.
    if (n == 1) {
        r->commonCoefficients = true;
        vizivOraLog("Only one IIR EQ file found: Applying Same EQ for all Channels\n");
    } else if (n > 0) {
        if (n != r->numChannels) {
            vizivOraLog("Error: ParseIIREQ: Number of Eqs is %d. It should be 1 or same as Number of Channels %d\n", n,
                        r->numChannels);
            return 0;
        }
        r->commonCoefficients = false;
    }
    int32_t length = 0;
    for (int32_t i = 0; i < n; ++i) {
        const JsonNode *entry = getJsonChildAt(files, i);
        const char *entryName = cJSON_IsString(entry) ? entry->valuestring : "";
        vizivOraLog("IIR EQ External Config Name = %s\n", entryName);
        std::string fileName = prefixedFileName(prefix, entryName);
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName.c_str());
        if (!root) {
            vizivOraLog("Error: ParseIIREQ: Failed to parse %s\n", fileName.c_str());
            return 0;
        }
        AlignedBuffer values;
        readFloatArray(&values, root, "Coefficients", 1, kRequired);
        if (i == 0) {
            if (values.count % kBiquadSetFloats != 0) {
                vizivOraLog("Error: ParseIIREQ: Unexpected filter size: %d in %s\n", values.count, fileName.c_str());
                return 0;
            }
            length = values.count;
            r->nSets = length / kBiquadSetFloats;
            coefficients->resize(static_cast<int32_t>(std::min<int64_t>(int64_t(n) * length, INT32_MAX)), kAligned16);
        } else if (values.count != length) {
            vizivOraLog("Error: ParseIIREQ: Filter size mismatch between different EQs %s\n", fileName.c_str());
            return 0;
        }
        std::copy(values.floats(), values.floats() + length, coefficients->floats() + static_cast<ptrdiff_t>(i) * length);
        int32_t delay = 0;
        // The bound matters when one common file is used with 0 channels, as there is then no
        // delay entry to write.
        if (readTagInt(&delay, root, "Phase Compensation Integer Delay", kOptional) && i < r->delay.delays.count)
            r->delay.delays.ints()[i] = delay;
    }
    // Taken after the loop because the resize inside it may move the storage. r does not own this
    // memory, so the caller must keep the buffer alive and not resize it while r is in use. The
    // early returns above leave the pointer as it was.
    r->coefficients = coefficients->floats();
    vizivOraLog("ConfBiquad:\n");
    vizivOraLog("Bypass: %d\n", r->bypass ? 1 : 0);
    vizivOraLog("frameLength: %d\n", r->frameLength);
    vizivOraLog("num channels: %d\n", r->numChannels);
    vizivOraLog("nSets: %d\n", r->nSets);
    vizivOraLog("coeffs: %f\n", coefficients->count > 0 ? static_cast<double>((*coefficients)[0]) : 0.0);
    vizivOraLog("CoefsAreCommonToAllChannels: %d\n", r->commonCoefficients ? 1 : 0);
    dumpDelay(r->delay);
    return 1;
}

}  // namespace voxdsp
