// Building the main playback path from the "Playback" rows of "AFE.cfg".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "afe_control.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/build_records.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_driver_correction.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/resampler.h"

namespace voxdsp {
namespace {

// Turns the configuration's playback rows into the blocks of the main playback path.
// startPlaybackPath has to run first, since it creates the PlaybackPath and sets the geometry the
// blocks are sized by. buildPlaybackRow then takes one row per call, offers it to buildSpeakerRow
// and buildLevelRow, and handles what both decline in its own switch. Only a failed speaker row or
// an unreadable spatial crossover makes it return false; other rows that cannot be built are left
// out. The low-latency end row removes blocks again, so the rows that create them must come before
// it.
enum PlaybackRow {
    kRowSpatial = 68,
    kRowNdvcGain = 94,
    kRowVolumeEq = 159,
    kRowCrossover = 69,
    kRowEq = 70,
    kRowParametricEq = 72,
    kRowUserEq = 75,
    kRowAvl = 93,
    kRowMbcl = 95,
    kRowGenericMbc = 96,
    kRowGenericMbl = 97,
    kRowMbCompressor = 98,
    kRowMbLimiterLR = 101,
    kRowOutputLimiter = 106,
    kRowOutputTrim = 110,
    kRowMonoGen = 111,
    kRowRoomEq = 112,
    kRowDriverFblLR = 113,
    kRowSpeechEnhancement = 160,
    kRowLowLatencyEnd = 161,
    kRowPlaybackLatency = 164,
    kRowDriverCorrection = 165,
    kRowAsrLatency = 166,
};

constexpr int32_t kCrossoverSections = 4;
constexpr int32_t kStartingVolume = 40;
constexpr int32_t kRoomEqSets = 4;
constexpr int32_t kSetFloats = 20;
// Asking for a required member does not end the build by itself: the callers here test for a null
// node and go on without it.
constexpr int kRequired = 1;
constexpr int kOptional = 0;

// Copies each aligned set into a vector of its own, so the result stays valid after the array is
// gone. An empty set keeps its place in the list, and a negative count is treated as empty instead
// of forming a reversed range.
std::vector<std::vector<float>> setsOf(const AlignedBufferArray &array) {
    std::vector<std::vector<float>> sets;
    for (int32_t i = 0; i < array.count; ++i) {
        const AlignedBuffer &b = array[i];
        sets.emplace_back(b.floats(), b.floats() + std::max(b.count, 0));
    }
    return sets;
}

// One "Spatial ... EQ" member read as coefficient sets, logging `line` when found.
void readEqList(const AfeConfigFile &config, const JsonNode *module, const char *member, bool mandatory,
                const char *line, SpatialEqList *list) {
    const JsonNode *node = readTagNode(module, member, mandatory ? kRequired : kOptional);
    if (!node) return;
    vizivOraLog("%s", line);
    AlignedBufferArray sets;
    parseSpatialAudioEffectCoefficients(config, node, &sets);
    list->sets = setsOf(sets);
}

int32_t readDelay(const JsonNode *module, const char *member, const char *line) {
    const JsonNode *node = readTagNode(module, member, kRequired);
    // -1 stands for an absent member, which keeps it apart from a configured delay of 0.
    if (!node) return -1;
    vizivOraLog("%s", line);
    DelayInSamplesConfig delay;
    readDelayInSamples(node, &delay);
    return delay.delay;
}

// A crossover member: absent is logged and left out; present but unreadable fails.
bool readCrossover(const AfeConfigFile &config, const JsonNode *module, const char *member, const char *line,
                   int32_t channels, SpatialIirStage *stage) {
    const JsonNode *node = readTagNode(module, member, kRequired);
    if (!node) return true;
    vizivOraLog("%s", line);
    AlignedBuffer coefficients;
    int32_t numChannels = 0;
    if (!parseIIREQ(config, node, channels, &coefficients, &stage->common, &stage->numSets, &numChannels, "")) return false;
    // Set only after the whole member has been read. The coefficients are then copied into the
    // stage, because the aligned buffer they were read into ends with this function.
    stage->present = true;
    stage->coefficients.assign(coefficients.floats(), coefficients.floats() + std::max(coefficients.count, 0));
    return true;
}

void readCrossTalk(const AfeConfigFile &config, const JsonNode *module, int32_t frameLength, SpatialAudioConfig *c) {
    const JsonNode *node = readTagNode(module, "Cross Talk Canceler", kRequired);
    if (!node) return;
    vizivOraLog("Parsing Spatial Audio Processing Cross Talk Canceler\n");
    std::string type;
    readTagStdString(&type, node, "Filter type", kRequired);
    // Set before the filter type is examined, so an unsupported type still yields a canceller, one
    // without filters.
    c->hasCrossTalk = true;
    c->crossTalk.frameLength = frameLength;
    if (type == "IIR") {
        c->crossTalk.iir = true;
        // The two filter lists are read independently: if one member is missing its list stays
        // empty and the other is still read.
        for (auto member : {std::make_pair("Ipsi Filter IIR", &c->crossTalk.ipsi),
                            std::make_pair("Contra Filter IIR", &c->crossTalk.contra)}) {
            const JsonNode *filters = readTagNode(node, member.first, kRequired);
            if (!filters) continue;
            AlignedBufferArray sets;
            parseSpatialAudioEffectCoefficients(config, filters, &sets);
            *member.second = setsOf(sets);
        }
    } else if (type == "FD FIR") {
        c->crossTalk.iir = false;
        for (auto member : {std::make_pair("Ipsi Filter FIR", &c->crossTalk.ipsi),
                            std::make_pair("Contra Filter FIR", &c->crossTalk.contra)}) {
            const JsonNode *filters = readTagNode(node, member.first, kRequired);
            if (!filters) continue;
            FdFirEqConfig fir;
            parseFrequencyDomainFirEQ(config, filters, &fir);
            // Each filter of the member becomes one vector, in the order of the parsed list.
            for (const AlignedBuffer &b : fir.fir.filters)
                member.second->emplace_back(b.floats(), b.floats() + std::max(b.count, 0));
        }
    } else {
        vizivOraLog("Given filter type \"%s\" is not support", type.c_str());
        // The canceller keeps no filters: it passes its input.
        c->crossTalk.iir = true;
    }
    // This record serves the printing call alone. The block takes its settings from c->crossTalk,
    // so a change made here would not reach the audio.
    SpatialXTalkCancelerConfig dump;
    dump.m_enable = 1;
    dump.m_filterType = type;
    printSpatialXTalkCanceler(dump);
}

}  // namespace

bool GenericAFE::buildSpatialAudio(JsonNode *node) {
    PlaybackPath &p = *playbackPath;
    vizivOraLog("Getting Spatial Audio Processing configuration\n");
    // Every stage is gathered in this local record and the block is created from it at the very
    // end, so a crossover that fails to parse leaves p.spatial as it was.
    SpatialAudioConfig c;
    c.frameLength = p.frameLength;
    c.channels = p.inChannels;
    c.sampleRate = p.rate;
    if (const JsonNode *global = readTagNode(node, "Global Setting", kRequired)) {
        vizivOraLog("Parsing Spatial Audio Processing Global setting\n");
        readSpatialCenterSwitches(global, &c.enable, &c.bypass, &c.addCentre);
    }
    readEqList(parser, node, "Spatial Mono EQ", true, "Parsing Spatial Audio Processing Mono EQ Singleton\n", &c.monoEq);
    readEqList(parser, node, "Spatial Mono EQ Tuple", false, "Parsing Spatial Audio Processing Mono EQ Tuple\n",
               &c.monoEqTuple);
    if (const JsonNode *cce = readTagNode(node, "Center Channel Extractor", kRequired)) {
        vizivOraLog("Parsing Spatial Audio Processing Center Channel Extractor\n");
        CenterChannelExtractorConfig r;
        // The six tuning values are loaded with the defaults of SpatialAudioConfig before the
        // read, so whatever the reader leaves untouched comes back unchanged in the copies below.
        // The enable, downmix, low-latency and momentum members are not loaded first and start
        // from the record's own initial values.
        r.m_filterUpdateRate = c.centre.filterUpdateRateMs;
        r.m_leakageUpdateHz = c.centre.leakageHz;
        r.m_midPowerRatioThr = c.centre.midPowerRatioThreshold;
        r.m_centerMagDiffThr = c.centre.centreMagnitudeDifferenceThreshold;
        r.m_magSensitivity = c.centre.magnitudeSensitivity;
        r.m_phaseSensitivity = c.centre.phaseSensitivity;
        readCenterChannelExtractor(cce, &r);
        c.hasCentreExtractor = true;
        c.centre.enable = r.m_enable;
        c.centre.downmix = r.m_downmix;
        c.centre.lowLatency = r.m_lowLatency;
        c.centre.useMomentum = r.m_useMomentum;
        c.centre.filterUpdateRateMs = r.m_filterUpdateRate;
        c.centre.leakageHz = r.m_leakageUpdateHz;
        c.centre.midPowerRatioThreshold = r.m_midPowerRatioThr;
        c.centre.centreMagnitudeDifferenceThreshold = r.m_centerMagDiffThr;
        c.centre.magnitudeSensitivity = r.m_magSensitivity;
        c.centre.phaseSensitivity = r.m_phaseSensitivity;
    }
    // The one step that can fail the spatial build. An absent crossover counts as success and
    // leaves its stage not present; one that is there but unreadable returns false, and a failure
    // of the high one skips the low one.
    if (!readCrossover(parser, node, "Crossover High", "Parsing Spatial Audio Processing Crossover High\n",
                       p.inChannels, &c.crossoverHigh) ||
        !readCrossover(parser, node, "Crossover Low", "Parsing Spatial Audio Processing Crossover Low\n", p.inChannels,
                       &c.crossoverLow)) {
        vizivOraLog("Failed to parse SpatialAudio CrossOver \n");
        return false;
    }
    readCrossTalk(parser, node, p.frameLength, &c);
    c.crossTalkDelay =
        readDelay(node, "Cross Talk Canceler Delay", "Parsing Spatial Audio Processing Cross Talk Canceler Delay\n");
    readEqList(parser, node, "Side Content EQ High", true, "Parsing Spatial Audio Processing Side Content EQ High\n",
               &c.sideHigh);
    readEqList(parser, node, "Side Content EQ Low", true, "Parsing Spatial Audio Processing Side Content EQ Low\n",
               &c.sideLow);
    if (const JsonNode *gain = readTagNode(node, "Side Content Gain", kRequired)) {
        vizivOraLog("Parsing Spatial Audio Processing Side Content Gain\n");
        // Follows the result of reading the value, not the presence of the node around it.
        c.hasSideGain = readTagFloat(&c.sideGainDb, gain, "GaindB", kRequired) != 0;
    }
    c.centreDelay = readDelay(node, "Center Channel Delay", "Parsing Spatial Audio Processing Center Channel Delay\n");
    readEqList(parser, node, "Spectrum Matching EQ", false, "Parsing Spatial Audio Processing Spectrum Matching EQ\n",
               &c.spectrumMatching);
    c.bypassDelay = readDelay(node, "Bypass Delay", "Parsing Spatial Audio Processing Bypass Delay\n");
    readEqList(parser, node, "Bypass EQ", false, "Parsing Spatial Audio Processing Bypass EQ Singleton\n", &c.bypassEq);
    readEqList(parser, node, "Bypass EQ Tuple", false, "Parsing Spatial Audio Processing Bypass EQ Tuple\n",
               &c.bypassEqTuple);
    p.spatial.reset(new SpatialAudioProcessing(c));
    return true;
}

// Returning true means only that the build may go on; whether the row produced something is told
// through built. Skipped and unknown rows do not write to it, so the caller has to set it to false
// beforehand.
bool GenericAFE::buildPlaybackRow(int32_t row, JsonNode *node, bool *built) {
    PlaybackPath &p = *playbackPath;
    // Comes before the null test so that the low-latency clean-up runs even when the configuration
    // has no node for this row.
    if (row == kRowLowLatencyEnd) finishLowLatencyBuild();
    if (!node) return true;
    // The context carries pointers to the manufacturer name and the driver EQ validity, so a
    // speaker row can change them. A driver correction row built afterwards is parsed with the
    // changed name.
    SpeakerRowContext context{&parser, p.frameLength, p.rate, &speakerManufacturer, &driverEqValidity};
    switch (buildSpeakerRow(p, row, node, context)) {
    case kSpeakerRowBuilt:
        *built = true;
        return true;
    case kSpeakerRowSkipped:
        return true;
    case kSpeakerRowFailed:
        return false;
    case kSpeakerRowNotMine:
        break;
    }
    // Null unless the microphone path and its NDVC already exist, so that path has to be built
    // before the NDVC gain row for its record to be used. Otherwise buildNdvcGain reads the
    // thresholds from the row itself.
    const ConfNDVC *ndvc = micPath && micPath->ndvc ? &micPath->ndvcRecord : nullptr;
    const LevelRowContext levels{&parser, numRefs, speakerRate, refRate, micRate, m_deciRate, ndvc != nullptr};
    switch (buildLevelRow(p, row, node, levels)) {
    case kSpeakerRowBuilt:
        *built = true;
        if (row == kRowNdvcGain && ndvc) {
            // The NDVC's own record holds the far-end thresholds.
            p.ndvcFreezeThreshold = ndvc->voipFarEndSNRThresh;
            // The same conversion as in buildNdvcGain, so the pause is counted in the same
            // sub-band frames whichever record it came from.
            p.ndvcFreezeFrames = freezeFrames(ndvc->voipFarEndPauseMaxDuration, micRate, m_deciRate);
        } else if (row == kRowNdvcGain) {
            controlState().ndvcFreeze = false;
        }
        // The set for the starting volume; a product's own volume handling runs too.
        if (row == kRowVolumeEq) setSpeakerVolumeIndex(kStartingVolume);
        return true;
    case kSpeakerRowSkipped:
    // Unlike a failed speaker row, a level row that cannot be built does not end the build.
    case kSpeakerRowFailed:
        return true;
    case kSpeakerRowNotMine:
        break;
    }
    const int32_t inCh = p.inChannels, outCh = p.outChannels, n = p.frameLength, rate = p.rate;
    // Has to name every row that the switch below handles: a row missing from this list returns
    // before reaching its case. The NDVC gain and volume EQ rows are absent because buildLevelRow
    // has already answered for them, and the low-latency end row because it creates no block.
    const bool playbackRow = row == kRowEq || row == kRowSpatial || row == kRowCrossover || row == kRowParametricEq || row == kRowAvl ||
                             row == kRowMbcl || row == kRowOutputLimiter || row == kRowOutputTrim ||
                             row == kRowMonoGen || row == kRowRoomEq || row == kRowPlaybackLatency ||
                             row == kRowDriverCorrection || row == kRowAsrLatency ||
                             row == kRowUserEq || row == kRowGenericMbc || row == kRowGenericMbl ||
                             row == kRowMbCompressor || row == kRowMbLimiterLR || row == kRowDriverFblLR ||
                             row == kRowSpeechEnhancement;
    if (!playbackRow) return true;
    *built = true;
    // The row is already marked as built here, so a case that gives up but lets the build go on
    // has to take the mark back, as the EQ, speech enhancement and room EQ cases do.
    switch (row) {
    case kRowSpatial:
        return buildSpatialAudio(node);
    case kRowEq: {
        // The node's own name, not a member, selects the kind of filter. Both kinds go into the
        // same pointer, so the path holds one of them at a time, and the code using it sees only
        // their common base.
        const std::string type = jsonNodeName(node);
        if (type == "Equalizer FIR") {
            FirEqConfig fir;
            readFirConfiguration(parser, node, &fir, 0);
            p.firEq.reset(new FirEqualizer(n, outCh, fir));
        } else if (type == "Equalizer Freq Domain FIR") {
            FdFirEqConfig fir;
            parseFrequencyDomainFirEQ(parser, node, &fir);
            p.firEq.reset(new FPEqualizerFIR(n, outCh, fir.fir, static_cast<int32_t>(fir.fftSize),
                                             static_cast<int32_t>(fir.partitionLength)));
        } else {
            vizivOraLog("Error: EQ Type not supported!\n");
            *built = false;
        }
        return true;
    }
    case kRowCrossover: {
        float ramp = 0.0f;
        parseCrossoverRamp(node, &ramp);
        p.crossover.reset(new CrossoverGainBlock(inCh, kCrossoverSections, n, refRate));
        return true;
    }
    case kRowParametricEq: {
        ConfParametricEQ record;
        record.frameLength = n;
        record.samplingRate = rate;
        record.commonCoefficients = true;
        // Sized for the speaker channels, whereas the user EQ below is sized for the content
        // channels.
        record.numChannels = outCh;
        readParametricEQFile(parser, node, &record);
        p.parametricEq.reset(new ParametricEQ(record));
        return true;
    }
    case kRowUserEq: {
        ConfUserEQ record;
        record.frameLength = n;
        record.numChannels = inCh;
        record.samplingRate = rate;
        record.commonCoefficients = true;
        parseUserEQConfigFile(parser, node, &record);
        p.userEq.reset(new UserEQGainBlock(record));
        return true;
    }
    case kRowGenericMbc:
    case kRowGenericMbl: {
        // Both rows create the same class; they differ in its mode, in the pointer that owns it
        // and in how long the record lives.
        const bool limiter = row == kRowGenericMbl;
        ConfGenericMBC scratch;
        // The limiter's record stays: audio throttling reads its thresholds.
        ConfGenericMBC &record = limiter ? p.genericMblRecord : scratch;
        parseGenericMBC(node, &record);
        (limiter ? p.genericMbl : p.genericMbc)
            .reset(new GenericMBC(n, rate, record, limiter ? GenericMBC::kLimiter : GenericMBC::kCompressor));
        return true;
    }
    case kRowMbCompressor: {
        ConfMBCompressor record;
        parseMBCompressor(node, &record);
        p.mbCompressor.reset(new MBCompressor(n, rate, record));
        return true;
    }
    case kRowMbLimiterLR: {
        // A reference into the path, so the parsed limits remain available after this case, unlike
        // the compressor's local record above.
        ConfMBLimiter &record = p.mbLimiterLRRecord;
        parseMBLimiter(node, &record);
        p.mbLimiterLR.reset(new MBLimiter(n, rate, record));
        return true;
    }
    case kRowDriverFblLR: {
        ConfLimiterV2 record;
        parseLimiterV2(node, &record);
        // An empty channel list still gives a limiter of one channel. The settings are applied
        // after creation, because the channel count has to be known first.
        p.driverFblLR.reset(new Limiter(std::max(record.processChannels.count, 1), n, rate, 0));
        p.driverFblLR->applySettings(record);
        return true;
    }
    case kRowSpeechEnhancement: {
        SpeechEnhancementConfig record;
        // Only a result of 1 counts as success; any other leaves the block out and the build
        // continues.
        if (parseSpeechEnhancement(parser, node, &record, outCh, n, rate) != 1) {
            *built = false;
            return true;
        }
        p.speechEnhancement.reset(new SpeechEnhancement(record));
        return true;
    }
    case kRowAvl:
        parseAvlConfig(node, &p.avlConfig, &p.avlMusicTable, &p.avlTtsTable, &p.avlPercentTable);
        // The leveller is given the addresses of the configuration and tables in the path, not
        // temporaries. They are declared ahead of the blocks in PlaybackPath, so they are
        // destroyed after the leveller.
        p.avl.reset(new AutomaticVolumeLeveling::Leveller(&p.avlConfig, inCh, n, rate, &p.avlMusicTable,
                                                          &p.avlTtsTable));
        return true;
    case kRowMbcl: {
        const JsonNode *files = readTagNode(node, "External Config", kRequired);
        // Without the file list the count is 0, and the MBCL is still created below, with a null
        // record if no tuning was parsed.
        const int32_t count = files ? countJsonChildren(files) : 0;
        // The power modes switch the call downlink's MBCL too only when it
        // has a tuning for each of them.
        const int32_t downlinkCount = downlinkPath ? downlinkPath->mbclCount : 0;
        // A difference is only logged. Three tunings here and no downlink path compare as 3 and 0,
        // and the main MBCL is built all the same. The downlink path has to exist by now for its
        // count to be seen.
        if (count != downlinkCount)
            vizivOraLog("Notice!! thermal modes is running only with nonVoIP condition.VoIP will not support Thermal "
                        "throttling!!!\n ");
        parseMBCLConfigList(parser, node, &p.mbclConfigs, nullptr);
        // Starts with the last tuning. The pointer leads into the vector's storage, so adding to
        // or clearing mbclConfigs later would invalidate it.
        const ConfMBCL *last = p.mbclConfigs.empty() ? nullptr : &p.mbclConfigs.back();
        p.mbcl.reset(new MultiBandCompLimiter(last, inCh, n, rate));
        parseSpeakerPowerModes(node, &p.powerModes, count);
        // The index of the last tuning, to match the record chosen above: three files give 2, and
        // none gives 0 instead of -1. The power mode likewise starts at the last one listed, or 0
        // when the list is empty.
        p.powerModeIndex = std::max(count - 1, 0);
        p.powerMode = p.powerModes.empty() ? 0 : p.powerModes.back();
        return true;
    }
    case kRowOutputLimiter: {
        ConfLimiter record;
        parseLimiterConfig(node, &record);
        p.outputLimiter.reset(new MchLimiter(inCh, n, rate, 0));
        p.outputLimiter->applySettings(record);
        return true;
    }
    case kRowOutputTrim: {
        float gainDb = 0.0f;
        parseOutputTrim(node, &gainDb);
        p.outputTrim.reset(new GainStage(outCh, n, true));
        p.outputTrim->setGainDb(gainDb);
        // The path keeps the trim in dB beside the block that applies it.
        p.outputTrimDb = gainDb;
        return true;
    }
    case kRowMonoGen:
        p.monoGen.reset(new MonoGenerator(inCh, outCh, n));
        // One weight for each pair of content and speaker channel, so two by two gives four. The
        // product cannot be negative because startPlaybackPath clamps both counts at 0. The matrix
        // lives in the path so that the address given to the generator stays valid after this
        // case.
        p.monoMatrix.assign(static_cast<size_t>(inCh * outCh), 0.0f);
        monoMixingMatrix(p.monoMatrix.data(), outCh, inCh);
        p.monoGen->setMatrix(p.monoMatrix.data());
        return true;
    case kRowRoomEq: {
        parseRoomEQCoefficients(parser, node, &p.roomEqSets);
        // Four sets when the first coefficient set holds them; fewer are
        // used as they are rather than read past.
        const int32_t first = p.roomEqSets.count > 0 ? p.roomEqSets[0].count : 0;
        // Whole sets only, at most four: 60 floats give 3 sets, 100 give 5 and are cut to 4, and
        // 10 give 0, which leaves the block out.
        const int32_t sets = std::min(kRoomEqSets, first / kSetFloats);
        if (sets <= 0) {
            vizivOraLog("RoomEQ: no coefficient set, no room EQ\n");
            *built = false;
            return true;
        }
        // The filter works from the buffer of the first entry in roomEqSets, so that array must
        // not be parsed again or released while the filter exists.
        p.roomEq.reset(new BiquadCascadeFilter(n, inCh, sets, p.roomEqSets[0].floats(), true, false));
        vizivOraLog("RoomEQ:\n");
        for (int32_t i = 0; i < sets * kSetFloats; ++i)
            vizivOraLog("RoomEQ Coeff:%f\n", static_cast<double>(p.roomEqSets[0].floats()[i]));
        return true;
    }
    case kRowPlaybackLatency: {
        bool found = false;
        const double normal = getMemberDouble(node, "Normal Mode", &found);
        if (found) p.normalLatencyMs = static_cast<float>(normal);
        const double low = getMemberDouble(node, "Low Latency Mode", &found);
        if (found) p.lowLatencyMs = static_cast<float>(low);
        return true;
    }
    case kRowDriverCorrection: {
        vizivOraLog("[VELM] found 'VELM Driver Correction'\n");
        std::vector<ConfVELMDriverCorrectionChannel> channels;
        bool debug = false;
        parseDriverCorrection(parser, node, &channels, &debug, speakerManufacturer);
        p.driverCorrection.reset(new VELMDriverCorrection(channels));
        return true;
    }
    case kRowAsrLatency: {
        bool found = false;
        const double ms = getMemberDouble(node, "latencyMs", &found);
        // A missing member leaves the latency at the 0 ms of a fresh path.
        if (found) p.asrLatencyMs = static_cast<float>(ms);
        return true;
    }
    default:
        return true;
    }
}

// In low-latency mode the levelling, the main MBCL and spatial audio are left out.
void GenericAFE::finishLowLatencyBuild() {
    PlaybackPath &p = *playbackPath;
    if (!p.lowLatency.load()) return;
    // These blocks were created in full by their own rows and are dropped here; their records and
    // tables stay in the path. Resetting an empty pointer does nothing, so a configuration without
    // these rows needs no special case.
    p.avl.reset();
    p.mbcl.reset();
    if (p.spatial) {
        vizivOraLog("%s: deleting Spatial Audio Processing object since AFE is in low latency mode.", "applyConfigure");
        p.spatial.reset();
    }
}

void GenericAFE::startPlaybackPath() {
    // Read before the path is replaced, because the flag lives in the old path and the new one
    // starts with false. Without an earlier path the mode is off.
    const bool lowLatency = playbackPath && playbackPath->lowLatency.load();
    // Destroys the previous path with its blocks and records, so every pointer or reference into
    // it ends here.
    playbackPath.reset(new PlaybackPath());
    PlaybackPath &p = *playbackPath;
    p.lowLatency = lowLatency;
    // Negative settings become 0, so the row builders never see a negative channel count or frame
    // length.
    p.inChannels = std::max(playbackInChannels, 0);
    p.outChannels = std::max(playbackOutChannels, 0);
    p.frameLength = std::max(playbackFrameLength, 0);
    p.rate = fullRate;
    // Wide enough for whichever side has more channels: 2 in, 4 out and 480 samples give 4 by 480.
    // The lower bound of 1 keeps the frame from being empty when the geometry is 0.
    p.mixInput = Frame<float>(std::max({p.inChannels, p.outChannels, 1}), std::max(p.frameLength, 1));
}

}  // namespace voxdsp
