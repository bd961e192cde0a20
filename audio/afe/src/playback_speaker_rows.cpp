// The speaker-dependent and content equalisers, the per-driver and
// per-content dynamics, audio throttling and the low-latency dynamics of the
// main playback path.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "playback_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/json_tree.h"

namespace voxdsp {
namespace {

// Row numbers that buildSpeakerRow dispatches on. Where a First and Last pair bounds a group, the
// builder subtracts First to get an array slot, so a group has to stay contiguous and in slot
// order: row 103 gives 103 − 102 = slot 1, the tweeter limiter.
enum SpeakerRow {
    kRowChannelMapper = 50,
    kRowSignalPower = 54,
    kRowGlobalEq = 73,
    kRowGlobalEqTuple = 74,
    kRowMbcDriver = 99,
    kRowSbCompressor = 100,
    kRowMbLimiterFirst = 102,  // woofer, tweeter, top
    kRowMbLimiterLast = 104,
    kRowMblFilterBank = 105,
    kRowBatteryLevelHandler = 107,
    kRowDriverFblFirst = 114,  // woofer, tweeter, top
    kRowDriverFblLast = 116,
    kRowMatrixMixerFirst = 122,
    kRowMatrixMixerLast = 124,
    kRowMatrixMixerV2First = 125,
    kRowMatrixMixerV2Last = 128,
    kRowDriverEq = 129,
    kRowDriverIirEq = 130,
    kRowDriverIirEqTuple = 131,
    kRowDriverMbcl = 132,
    kRowContentMbcl = 133,
    kRowContentEqSingleton = 134,
    kRowContentEqTupleLeft = 135,
    kRowContentEqTupleRight = 136,
    kRowContentIirTupleLeft = 137,
    kRowContentIirTupleRight = 138,
    kRowContentIirSingleton = 139,
    // The base for the delay-compensated EQ slots: pcdEq subtracts this value from the row, so
    // rows 140 to 144 land in slots 0 to 4, and a renumbering has to move the five together.
    kRowContentPcdSingleton = 140,
    kRowContentPcdTupleLeft = 141,
    kRowContentPcdTupleRight = 142,
    kRowDriverPcdSingleton = 143,
    kRowDriverPcdTuple = 144,
    kRowUspdFblThrottling = 146,
    kRowChannelRemapper = 147,
    kRowContentMbcFirst = 148,
    kRowContentMbcLast = 152,
    kRowDriverMblFirst = 153,
    kRowDriverMblWoofer = 155,
    kRowDriverMblLast = 156,
    kRowWooferThrottling = 157,
    kRowMblThrottling = 158,
    kRowMbcLowLatency = 161,
    kRowMblLowLatency = 162,
    kRowFblLowLatency = 163,
};

constexpr int32_t kWoofer = 0;  // the first of the woofer, tweeter, top slots
constexpr int kRequired = 1;
constexpr int kSilent = 0;
constexpr const char *kDefaultVendor = "TYM";

// Validity of the vendor name against a driver EQ's list.
constexpr int32_t kNameUnknown = 0;
constexpr int32_t kNameFound = 1;
// An empty name and an unknown one both end in the default files; the separate value lets the
// caller tell a missing name from one that is not on the list.
constexpr int32_t kNameEmpty = 2;

// Upper-cases the vendor name and checks it against the module's list;
// an unknown or empty name is cleared so that the default files are read.
// False when the list's declared and actual lengths differ.
bool checkManufacturer(PlaybackPath &p, const JsonNode *module, bool clearWhenIndependent, SpeakerRowContext &c) {
    // The name is a reference into the context, so the upper-casing and the clearing below outlast
    // this call. The driver tuple rows 131 and 144 do not run this check and take their file
    // prefix from the name as it stands then.
    std::string &name = *c.manufacturer;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have. The list's entries are not upper-cased, so "abc" becomes
    // "ABC" and matches an entry written "ABC" but not one written "abc".
    for (char &ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bool dependent = false;
    readTagBool(&dependent, module, "Driver Dependent EQ", kSilent);
    p.driverDependentEq = dependent;
    if (!dependent) {
        // The two callers differ here: row 130 asks for the name to be cleared and so reads the
        // default files, while row 143 keeps the upper-cased name as its file prefix. The validity
        // value is left untouched on this path.
        if (clearWhenIndependent) {
            vizivOraLog("Driver Dependent EQ is disabled: use default driver EQ\n");
            name.clear();
        }
        return true;
    }
    *c.driverEqValidity = kNameUnknown;
    int32_t declared = 0;
    readTagInt(&declared, module, "Num Manufacturer", kRequired);
    const JsonNode *list = readTagNode(module, "ManufacturerName", kRequired);
    // A missing list, or a node that is not an array, counts as 0 entries and so passes the
    // comparison below only when 0 was declared.
    const int32_t count = cJSON_IsArray(list) ? countJsonChildren(list) : 0;
    if (count != declared) {
        vizivOraLog("ERROR: 'Num Manufacturer' : %d field in Driver IIR EQ config do no match with number of elements "
                    "in 'ManufacturerName' field : %d",
                    count, declared);
        return false;
    }
    std::vector<std::string> names;
    // An entry that is not a string is kept as an empty name. It cannot produce a match, because
    // an empty manufacturer name is sorted out before the search.
    for (const JsonNode *entry = list ? list->child : nullptr; entry; entry = entry->next)
        names.emplace_back(cJSON_IsString(entry) ? entry->valuestring : "");
    if (name.empty())
        *c.driverEqValidity = kNameEmpty;
    else if (std::find(names.begin(), names.end(), name) != names.end())
        *c.driverEqValidity = kNameFound;
    if (*c.driverEqValidity == kNameFound) return true;
    vizivOraLog("ERROR: Speaker manufacturer name provided \"%s\". Known manufacturer names are :", name.c_str());
    for (const std::string &known : names) vizivOraLog(" %s", known.c_str());
    vizivOraLog("\n");
    vizivOraLog("ERROR: Applying default EQ\n");
    name.clear();
    return true;
}

// Builds an EQ whose channels do not share coefficients. Frame length, channels and rate go into
// the record before the parse, which gets the record by pointer and so can read or change them.
// Driver rows pass the manufacturer name as the prefix, content rows an empty one.
std::unique_ptr<ParametricEQ> externalParametricEq(const SpeakerRowContext &c, const JsonNode *node, int32_t channels,
                                                   const std::string &prefix) {
    ConfParametricEQ record;
    record.frameLength = c.frameLength;
    record.numChannels = channels;
    record.samplingRate = c.rate;
    record.commonCoefficients = false;
    parseExternalParametricEQ(*c.config, node, &record, prefix);
    return std::unique_ptr<ParametricEQ>(new ParametricEQ(record));
}

// A fixed-coefficient IIR EQ; false (after `failure` is logged) when its
// files cannot be read. A cascade is never given more channels than the
// frame it runs on, nor a file without coefficient sets.
bool iirEq(const SpeakerRowContext &c, const JsonNode *node, int32_t channels, const std::string &prefix,
           const char *failure, AlignedBuffer *coefficients, std::unique_ptr<BiquadCascadeFilter> *block) {
    bool common = false;
    int32_t sets = 0, fileChannels = 0;
    if (!parseIIREQ(*c.config, node, channels, coefficients, &common, &sets, &fileChannels, prefix)) {
        vizivOraLog("%s", failure);
        return false;
    }
    // The buffer must hold sets × kBiquadSetFloats floats, or the filter would be given more sets
    // than were read. Too few is not a failure: the result is true, the row counts as built, and
    // the block pointer keeps what it held before.
    if (sets <= 0 || coefficients->count < sets * kBiquadSetFloats) {
        vizivOraLog("IIR EQ without coefficient sets: not built\n");
        return true;
    }
    // The smaller of the two counts wins, and the constructor call raises it to at least 1: a file
    // of 4 channels on a 2-channel frame gives 2, a file that reports 0 gives 1.
    const int32_t used = std::min(fileChannels, channels);
    // The coefficients lie in a buffer that the path owns, not in a local, so the pointer handed
    // to the filter stays valid after this function returns.
    block->reset(new BiquadCascadeFilter(c.frameLength, std::max(used, 1), sets, coefficients->floats(), common));
    return true;
}

// An IIR EQ with per-channel phase-compensation delays, in slot row − 140.
bool pcdEq(PlaybackPath &p, int32_t row, const SpeakerRowContext &c, const JsonNode *node, int32_t channels,
           const std::string &prefix, const char *failure) {
    const int32_t slot = row - kRowContentPcdSingleton;
    ConfBiquad record;
    record.numChannels = channels;
    record.frameLength = c.frameLength;
    if (!parseIIREQWithPhaseCompensation(*c.config, node, &record, &p.pcdCoefficients[slot], prefix)) {
        vizivOraLog("%s", failure);
        return false;
    }
    // Taken after the parse, since the parse is what fills the buffer; a pointer read earlier
    // could refer to storage that has been replaced.
    record.coefficients = p.pcdCoefficients[slot].floats();
    if (record.nSets <= 0 || p.pcdCoefficients[slot].count < record.nSets * kBiquadSetFloats) {
        vizivOraLog("IIR EQ without coefficient sets: not built\n");
        return true;
    }
    // Never more channels than the frame it runs on.
    record.numChannels = std::min(record.numChannels, channels);
    // The delay part carries its own channel count and has to follow the reduced one. Copied
    // before the line above, it could still hold more channels than the frame has.
    record.delay.numChannels = record.numChannels;
    record.delay.frameLength = c.frameLength;
    p.pcdEq[slot].reset(new EqWithChannelDelay(record));
    return true;
}

std::vector<ConfMBCL> mbclList(const SpeakerRowContext &c, const JsonNode *node) {
    std::vector<ConfMBCL> records;
    parseMBCLConfigList(*c.config, node, &records, nullptr);
    return records;
}

// The limiter of a generic multi-band block counts as active when the block
// runs and its full-band limiter is on.
bool limiterActive(const GenericMBC *block, const ConfGenericMBC &record) {
    // The block is tested first, so a slot whose row was not built counts as inactive whatever its
    // record holds.
    return block && !record.bypass && record.fullBandLimiterEnabled;
}

void takeGenericThresholds(PlaybackPath &p, const ConfGenericMBC &record) {
    // These thresholds are already in dB and are copied as they are, unlike the full-band value in
    // takeLimiterThresholds, which is converted from linear.
    p.throttlingThresholdDb = record.m_fullBandCompThresh_dB;
    // Copies no more values than the buffer holds and no more than there are bands: 5 stored
    // thresholds with 3 bands give 3, and 2 stored with 3 bands give 2.
    p.throttlingBandThresholdsDb.assign(record.m_compThresh_dB.floats(),
                                        record.m_compThresh_dB.floats() +
                                            std::min<int32_t>(record.m_compThresh_dB.count,
                                                              static_cast<int32_t>(record.numBands)));
    p.throttlingEnabled = true;
}

void takeLimiterThresholds(PlaybackPath &p, const ConfMBLimiter &bands, float fullBandLinear) {
    // Linear amplitude to dB: 0.5 becomes about −6.02 dB. The floor of 1e-9, which is −180 dB,
    // keeps a zero or negative threshold out of the logarithm.
    p.throttlingThresholdDb = 20.0f * std::log10(std::max(fullBandLinear, 1e-9f));
    p.throttlingBandThresholdsDb.assign(bands.m_thresh_dB.floats(),
                                        bands.m_thresh_dB.floats() +
                                            std::min<int32_t>(bands.m_thresh_dB.count,
                                                              static_cast<int32_t>(bands.numBands)));
    p.throttlingEnabled = true;
}

// Throttling works through a limiter that already exists: the woofer's
// driver limiter, or the main path's generic limiter; otherwise it stays off.
void buildThrottling(PlaybackPath &p, int32_t row, const JsonNode *node) {
    // The modes, the limits and the power mode below are taken before the search for a limiter, so
    // they change even when no limiter is found and throttling is not switched on.
    parseThrottlingLimiterSettings(node, &p.throttlingModes, &p.throttlingLimits);
    // The current speaker power mode and MBCL index are the ones the MBCL
    // rows set: throttling starts them at its first mode.
    p.powerMode = p.throttlingModes.empty() ? 0 : p.throttlingModes.front();
    p.powerModeIndex = 0;
    const bool woofer = row == kRowWooferThrottling;
    // The woofer sits at slot 155 − 153 = 2 among the driver MBLs, but at slot kWoofer = 0 among
    // the multi-band and full-band limiters used further down. The two indexes must not be
    // swapped.
    const int32_t wooferSlot = kRowDriverMblWoofer - kRowDriverMblFirst;
    // Block and record have to come from the same place, because the block shows that the limiter
    // exists and the record supplies its thresholds. The search sees what is built at this moment,
    // so the limiter's row has to come before the throttling row.
    const GenericMBC *generic = woofer ? p.driverMbl[wooferSlot].get() : p.genericMbl.get();
    const ConfGenericMBC &record = woofer ? p.driverMblRecords[wooferSlot] : p.genericMblRecord;
    if (limiterActive(generic, record)) {
        takeGenericThresholds(p, record);
        vizivOraLog(woofer ? "Audio Throttling: Generic Driver MBL Woofer is inititalized"
                           : "Audio Throttling: Generic Driver MBL is inititalized");
        return;
    }
    const MBLimiter *bands = woofer ? p.mbLimiter[kWoofer].get() : p.mbLimiterLR.get();
    const Limiter *fullBand = woofer ? p.driverFbl[kWoofer].get() : p.driverFblLR.get();
    // The fallback when the generic limiter is absent, bypassed or has its full-band part off.
    // Both blocks are required: the multi-band record supplies the band thresholds and the
    // full-band limiter the overall one.
    if (bands && fullBand) {
        takeLimiterThresholds(p, woofer ? p.mbLimiterRecords[kWoofer] : p.mbLimiterLRRecord, fullBand->threshold());
        vizivOraLog("Audio Throttling: Generic Driver MBL & FBL is inititalized");
        return;
    }
    vizivOraLog(woofer ? "Audio Throttling: Generic Driver MBL and FBL Woofer must be enabled to use Audio Throttling "
                         "feature!"
                       : "Audio Throttling: Generic Driver MBL must be enabled to use Audio Throttling feature!");
}

std::unique_ptr<Limiter> limiterV2(const JsonNode *node, const SpeakerRowContext &c) {
    ConfLimiterV2 record;
    parseLimiterV2(node, &record);
    // The channel count is the length of the record's channel list, not the path's speaker count;
    // an empty list still gives a limiter of one channel.
    std::unique_ptr<Limiter> block(new Limiter(std::max(record.processChannels.count, 1), c.frameLength, c.rate, 0));
    block->applySettings(record);
    return block;
}

// The counterpart of externalParametricEq for the global EQs: one set of coefficients is shared by
// the channels, and no manufacturer prefix takes part in finding the file.
std::unique_ptr<ParametricEQ> commonParametricEq(const SpeakerRowContext &c, const JsonNode *node, int32_t channels) {
    ConfParametricEQ record;
    record.frameLength = c.frameLength;
    record.samplingRate = c.rate;
    record.commonCoefficients = true;
    record.numChannels = channels;
    readParametricEQFile(*c.config, node, &record);
    return std::unique_ptr<ParametricEQ>(new ParametricEQ(record));
}

// The multi-band limiters' own filter bank: "Num Bands" channels, crossovers
// at the listed frequencies unless bypassed.
std::unique_ptr<FilterBank> mblFilterBank(const JsonNode *node, const SpeakerRowContext &c) {
    ConfMultiBandFilterBank record;
    parseMultiBandFilterBankConfig(node, &record);
    std::unique_ptr<FilterBank> bank(new FilterBank(record.numBands, c.frameLength, c.rate));
    // A bypassed bank is still created, so its pointer is set, but it returns before the listed
    // frequencies are applied.
    if (record.bypass) {
        bank->setBypass(true);
        return bank;
    }
    // N bands need N − 1 crossovers: 3 bands with 5 listed frequencies use the first 2, and 3
    // bands with 1 frequency set just that one. The test for zero bands keeps −1 from turning into
    // a huge unsigned count.
    const size_t crossovers = std::min<size_t>(record.numBands > 0 ? record.numBands - 1 : 0, record.filterBankFC.size());
    // Each frequency is raised to at least 0 before the unsigned cast, which is undefined for
    // values of −1 and below. The cast then drops the fraction, so 2500.7 becomes 2500.
    for (size_t i = 0; i < crossovers; ++i)
        bank->setCrossover(static_cast<float>(static_cast<uint32_t>(std::max(record.filterBankFC[i], 0.0f))),
                           static_cast<int32_t>(i));
    return bank;
}

// A template because the two mixer record types are distinct but share these field names. It runs
// before the parse, so these are starting values. A mixer takes content channels in and gives
// speaker channels out.
template <typename Record>
void mixerRecord(Record *record, const PlaybackPath &p, const SpeakerRowContext &c) {
    record->bypass = false;
    record->frameLength = c.frameLength;
    record->samplingRate = c.rate;
    record->numInputChannels = p.inChannels;
    record->numOutputChannels = p.outChannels;
    record->numBiquads = 4;
}

// Rows of the other speaker roles, the global EQs and the speaker mixers.
SpeakerRowResult buildRoleRow(PlaybackPath &p, int32_t row, const JsonNode *node, const SpeakerRowContext &c) {
    if (row >= kRowMbLimiterFirst && row <= kRowMbLimiterLast) {
        // A reference to the record stored in the path, not a local copy: buildThrottling later
        // reads the woofer's band thresholds from it.
        ConfMBLimiter &record = p.mbLimiterRecords[row - kRowMbLimiterFirst];
        parseMBLimiter(node, &record);
        p.mbLimiter[row - kRowMbLimiterFirst].reset(new MBLimiter(c.frameLength, c.rate, record));
        return kSpeakerRowBuilt;
    }
    if (row >= kRowDriverFblFirst && row <= kRowDriverFblLast) {
        p.driverFbl[row - kRowDriverFblFirst] = limiterV2(node, c);
        return kSpeakerRowBuilt;
    }
    // The slots match what speakerMixer reads: row 122 fills slot 0 for a single speaker, rows 123
    // and 124 fill slots 1 and 2 for the two sides of a pair. Once slot 0 is filled, speakerMixer
    // no longer looks at the other two.
    if (row >= kRowMatrixMixerFirst && row <= kRowMatrixMixerLast) {
        ConfMatrixMixer record;
        mixerRecord(&record, p, c);
        parseMatrixMixer(*c.config, node, &record);
        p.matrixMixer[row - kRowMatrixMixerFirst].reset(new MatrixMixer(record));
        return kSpeakerRowBuilt;
    }
    if (row >= kRowMatrixMixerV2First && row <= kRowMatrixMixerV2Last) {
        ConfMatrixMixerV2 record;
        mixerRecord(&record, p, c);
        parseMatrixMixerV2(*c.config, node, &record);
        p.matrixMixerV2[row - kRowMatrixMixerV2First].reset(new MatrixMixerV2(record));
        return kSpeakerRowBuilt;
    }
    switch (row) {
    case kRowChannelMapper: {
        ConfChannelMapper record;
        record.bypass = false;
        record.frameLength = c.frameLength;
        parseChannelMapper(node, &record);
        p.channelMapper.reset(new ChannelMapper(record));
        p.channelMapper->SetMapper(0);
        return kSpeakerRowBuilt;
    }
    case kRowSignalPower: {
        PlaybackSignalPowerConfig record;
        readPlaybackSignalPower(node, &record);
        p.signalPower.reset(new PlaybackSignalPower(record, p.outChannels));
        return kSpeakerRowBuilt;
    }
    case kRowGlobalEq:
        p.globalEq = commonParametricEq(c, node, p.inChannels);
        return kSpeakerRowBuilt;
    case kRowGlobalEqTuple:
        p.globalEqTuple = commonParametricEq(c, node, p.inChannels);
        return kSpeakerRowBuilt;
    case kRowMbcDriver:
    case kRowSbCompressor: {
        if (row == kRowSbCompressor) vizivOraLog("Single Band Compressor\n");
        ConfMBCompressor record;
        parseMBCompressor(node, &record);
        (row == kRowMbcDriver ? p.mbcDriver : p.sbCompressor).reset(new MBCompressor(c.frameLength, c.rate, record));
        return kSpeakerRowBuilt;
    }
    case kRowMblFilterBank:
        p.mblFilterBank = mblFilterBank(node, c);
        return kSpeakerRowBuilt;
    case kRowBatteryLevelHandler: {
        ConfBatteryLevelHandler record;
        parseBatteryLevelHandler(node, &record);
        // The handler receives the raw pointer that the output limiter has at this moment, while
        // the path keeps ownership. A limiter built or replaced after this row is not the one
        // handed over, so the limiter has to come first.
        p.batteryLevelHandler.reset(new BatteryLevelHandler(record, p.outputLimiter.get()));
        return kSpeakerRowBuilt;
    }
    default:
        // Not a failure: the distinct result lets the caller tell a row that has no builder here
        // from one that was skipped or could not be read.
        return kSpeakerRowNotMine;
    }
}

// processPlaybackMain runs these blocks whenever their pointers are set and does not look at the
// low-latency flag, so leaving them unbuilt is what keeps them out of the chain. The flag is read
// when the row is built; setting it later does not create them.
SpeakerRowResult buildLowLatencyRow(PlaybackPath &p, int32_t row, const JsonNode *node, const SpeakerRowContext &c) {
    // These replace the levelling and the MBCL only while low latency is chosen.
    if (!p.lowLatency.load()) return kSpeakerRowSkipped;
    switch (row) {
    case kRowMbcLowLatency: {
        ConfMBCompressor record;
        parseMBCompressor(node, &record);
        p.mbcLowLatency.reset(new MBCompressor(c.frameLength, c.rate, record));
        return kSpeakerRowBuilt;
    }
    case kRowMblLowLatency: {
        ConfMBLimiter record;
        parseMBLimiter(node, &record);
        p.mblLowLatency.reset(new MBLimiter(c.frameLength, c.rate, record));
        return kSpeakerRowBuilt;
    }
    default:
        // The default case is row 163, as buildSpeakerRow forwards just the three low-latency
        // rows.
        p.fblLowLatency = limiterV2(node, c);
        return kSpeakerRowBuilt;
    }
}

}  // namespace

// Handles the slot groups first, then the single rows, and passes what is left to buildRoleRow. A
// row built again replaces its earlier block. No lock is taken here, so keeping the playback chain
// off these blocks meanwhile is up to the caller.
SpeakerRowResult buildSpeakerRow(PlaybackPath &p, int32_t row, const JsonNode *node, SpeakerRowContext &c) {
    // Content blocks are sized by the input channels and driver blocks by the output channels,
    // because in the main chain the speaker mixer stands between them.
    const int32_t inCh = p.inChannels, outCh = p.outChannels;
    if (row >= kRowContentMbcFirst && row <= kRowContentMbcLast) {
        ConfGenericMBC record;
        parseGenericMBC(node, &record);
        p.contentMbc[row - kRowContentMbcFirst].reset(
            new GenericMBC(c.frameLength, c.rate, record, GenericMBC::kCompressor));
        return kSpeakerRowBuilt;
    }
    if (row >= kRowDriverMblFirst && row <= kRowDriverMblLast) {
        // The record stays in the path, unlike the local one of the content rows above, because
        // buildThrottling checks the woofer's record and copies its thresholds.
        ConfGenericMBC &record = p.driverMblRecords[row - kRowDriverMblFirst];
        parseGenericMBC(node, &record);
        p.driverMbl[row - kRowDriverMblFirst].reset(new GenericMBC(c.frameLength, c.rate, record, GenericMBC::kLimiter));
        return kSpeakerRowBuilt;
    }
    switch (row) {
    case kRowDriverEq:
        // The default is written into the context's own string, so rows built later with the same
        // context see it as the manufacturer too, both as a file prefix and in checkManufacturer.
        if (c.manufacturer->empty()) {
            vizivOraLog("SpeakerManufacturer: Manufacturer not found. Using defualt vendor TYM!\n");
            *c.manufacturer = kDefaultVendor;
        }
        p.driverEq = externalParametricEq(c, node, outCh, *c.manufacturer);
        return kSpeakerRowBuilt;
    case kRowDriverIirEq:
        // This fails only when the declared and actual list lengths differ; an unknown
        // manufacturer still goes on to iirEq, with an empty prefix.
        if (!checkManufacturer(p, node, true, c)) return kSpeakerRowFailed;
        return iirEq(c, node, outCh, *c.manufacturer, "Failed to parse Driver IIR EQ\n", &p.driverIirCoefficients,
                     &p.driverIir)
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowDriverIirEqTuple:
        return iirEq(c, node, outCh, *c.manufacturer, "Failed to parse Driver IIR TUPLE EQ Left\n",
                     &p.driverIirTupleCoefficients, &p.driverIirTuple)
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowDriverMbcl:
        p.driverMbclConfigs = mbclList(c, node);
        p.driverMbcl.reset(new MultiChannelMBCL(p.driverMbclConfigs, c.frameLength, c.rate));
        return kSpeakerRowBuilt;
    case kRowContentMbcl:
        // The list is stored in the path before a pointer to its last record is passed on, so that
        // record does not vanish with this call. Of 3 records the third is used; an empty list
        // passes null, since back() on an empty vector is undefined.
        p.contentMbclConfigs = mbclList(c, node);
        p.contentMbcl.reset(new MultiBandCompLimiter(
            p.contentMbclConfigs.empty() ? nullptr : &p.contentMbclConfigs.back(), inCh, c.frameLength, c.rate));
        return kSpeakerRowBuilt;
    case kRowContentEqSingleton:
        p.contentEqSingleton = externalParametricEq(c, node, inCh, "");
        return kSpeakerRowBuilt;
    case kRowContentEqTupleLeft:
        p.contentEqLeft = externalParametricEq(c, node, inCh, "");
        return kSpeakerRowBuilt;
    case kRowContentEqTupleRight:
        p.contentEqRight = externalParametricEq(c, node, inCh, "");
        return kSpeakerRowBuilt;
    case kRowContentIirTupleLeft:
        return iirEq(c, node, inCh, "", "Failed to parse Content left tuple IIR EQ Singleton\n",
                     &p.contentIirLeftCoefficients, &p.contentIirLeft)
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowContentIirTupleRight:
        return iirEq(c, node, inCh, "", "Failed to parse Content right tuple IIR EQ Singleton\n",
                     &p.contentIirRightCoefficients, &p.contentIirRight)
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowContentIirSingleton:
        return iirEq(c, node, inCh, "", "Failed to parse Content IIR EQ Singleton\n",
                     &p.contentIirSingletonCoefficients, &p.contentIirSingleton)
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowContentPcdSingleton:
        return pcdEq(p, row, c, node, inCh, "", "Failed to parse Content IIR EQ Singleton\n") ? kSpeakerRowBuilt
                                                                                                 : kSpeakerRowFailed;
    case kRowContentPcdTupleLeft:
        return pcdEq(p, row, c, node, inCh, "", "Failed to parse Content IIR EQ Tuple Left \n") ? kSpeakerRowBuilt
                                                                                                   : kSpeakerRowFailed;
    case kRowContentPcdTupleRight:
        return pcdEq(p, row, c, node, inCh, "", "Failed to parse Content IIR EQ Tuple Right\n") ? kSpeakerRowBuilt
                                                                                                   : kSpeakerRowFailed;
    case kRowDriverPcdSingleton:
        if (!checkManufacturer(p, node, false, c)) return kSpeakerRowFailed;
        return pcdEq(p, row, c, node, outCh, *c.manufacturer, "Failed to parse Driver IIR EQ Singleton\n")
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowDriverPcdTuple:
        return pcdEq(p, row, c, node, outCh, *c.manufacturer, "Failed to parse Driver IIR EQ Tuple\n")
                   ? kSpeakerRowBuilt
                   : kSpeakerRowFailed;
    case kRowChannelRemapper: {
        ChannelRemapperConfig record;
        parseChannelRemapper(node, &record);
        // Built with the content's channel count as both its output and input.
        p.channelRemapper.reset(new ChannelReMapper(inCh, inCh, record));
        return kSpeakerRowBuilt;
    }
    case kRowUspdFblThrottling:
        // The thresholds are parsed before the flag is raised, so the flag does not announce
        // throttling whose thresholds have yet to be read.
        parseUspdFblLimiterSettings(node, &p.uspdFblThresholds);
        p.uspdFblThrottling = true;
        return kSpeakerRowBuilt;
    case kRowWooferThrottling:
    case kRowMblThrottling:
        buildThrottling(p, row, node);
        return kSpeakerRowBuilt;
    case kRowMbcLowLatency:
    case kRowMblLowLatency:
    case kRowFblLowLatency:
        return buildLowLatencyRow(p, row, node, c);
    default:
        return buildRoleRow(p, row, node, c);
    }
}

}  // namespace voxdsp
