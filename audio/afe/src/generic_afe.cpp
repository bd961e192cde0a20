/*
 * Sets up the front end from the device configuration and its file, and answers simple control
 * calls and queries. configure copies the device parameters, parses the file and passes the tree
 * to applyConfigure, which reads the global definitions and then builds the processing blocks row
 * by row from the module catalogue. The order matters: the global step uses the copied rates and
 * frame length, and a catalogue row is tried after its parent. ProductAFE adds rules of its own
 * for speaker volume, call mode and the reported beam. CreateAFE hands out that product class.
 */
#include "generic_afe.h"

#include "afe_control.h"
#include "afe_detectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "downlink_path.h"
#include "mic_path.h"
#include "room_adaptation.h"
#include "module_catalogue.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t kChannelModeMono = 1;
constexpr int32_t kResultFirst = 5;
constexpr const char *kBuildDate = "Dec 22 2022";
constexpr const char *kBuildTime = "09:30:55";
constexpr int kStarLineLength = 53;
// The vendor map's components, in the order the manufacturer is looked up.
constexpr const char *kVendorComponents[] = {"Woofer", "Tweeter", "FullRange"};

// Frames a muted output stays silent after an unmute.
int32_t framesToMute(float ms, int32_t micRate, int32_t frameLength) {
    if (frameLength <= 0) return 0;
    double perSecond = static_cast<double>(static_cast<float>(micRate) / static_cast<float>(frameLength));
    // Rounds up, so the mute lasts at least the time asked for. 100 ms at 16000 Hz with frames of
    // 128 is 125 frames per second, so 12.5 becomes 13.
    return static_cast<int32_t>(std::ceil(static_cast<double>(ms) / 1000.0 * perSecond));
}

}  // namespace

GenericAFE::GenericAFE() {
    vizivOraLog("GenericAFE::GenericAFE\n");
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) vizivOraLog("Failed to get monotonic time");
}

GenericAFE::~GenericAFE() { vizivOraLog("~GenericAFE::GenericAFE\n"); }

// Returns 0 when the configuration file cannot be parsed. By then the device parameters and the
// result values have already been written. A null result is allowed.
int GenericAFE::configure(const AfeConfiguration &config, AfeConfigResult *result) {
    for (const auto &entry : config.speakerVendorMap)
        vizivOraLog("SpeakerManufacturer: The speaker vendor map %s : %s \n", entry.first.c_str(), entry.second.c_str());
    // Cleared first so that a repeated configure without a matching component leaves no earlier
    // name behind.
    speakerManufacturer.clear();
    for (const char *component : kVendorComponents) {
        auto it = config.speakerVendorMap.find(component);
        if (it == config.speakerVendorMap.end()) continue;
        // The first component found wins, so a map with both Tweeter and FullRange yields the
        // Tweeter entry.
        speakerManufacturer = it->second;
        break;
    }
    m_frameLen = config.asrFrameLength;
    numMics = config.numMics;
    numRefs = config.numRefs;
    workingRefs = config.numRefs;
    numSpeakers = config.numSpeakers;
    playbackFrameLength = config.playbackFrameLength;
    playbackInChannels = config.playbackInChannels;
    playbackOutChannels = config.playbackOutChannels;
    processingRate = config.processingRate;
    // A processing rate of 16000 gives 48000 here.
    fullRate = 3 * config.processingRate;
    micRate = config.micRate;
    refRate = config.refRate;
    loopbackRate = config.refRate;
    speakerRate = config.speakerRate;
    selectedBeam = 0;
    vizivOraLog("GenericAFE::%s\nConfig : %s\n", "configure", config.configFileName.c_str());
    if (result) {
        result->values[0] = kResultFirst;
        result->values[1] = 0;
        // Provisional: applyGlobalDefinitions replaces this entry with the file's reference count
        // when the file has global definitions.
        result->values[2] = config.numRefs;
    }
    configDirectory = config.configDirectory;
    configFileName = config.configFileName;
    // The names are read from the object's own copies, which outlive the caller's config.
    JsonNode *tree = parser.parse(configDirectory.c_str(), configFileName.c_str());
    if (!tree) {
        vizivOraLog("parse CFG error\n");
        return 0;
    }
    applyConfigure(tree, result);
    std::string stars(kStarLineLength, '*');
    vizivOraLog("%s\n", stars.c_str());
    vizivOraLog("Finished GenericAFE:configure() %s %s\n", kBuildDate, kBuildTime);
    vizivOraLog("%s\n", stars.c_str());
    return 1;
}

int GenericAFE::configureIgnoringVendorMap(const AfeConfiguration &config, AfeConfigResult *result) {
    vizivOraLog("Warning: Ignoring Speaker Vendor Map!");
    return configure(config, result);
}

void *GenericAFE::checkReferenceSamplingRate() {
    vizivOraLog("Check with reference sampling rate setting!");
    return nullptr;
}

int GenericAFE::isValidManufacturerName() {
    // -1 means that the last configure found no known component in the vendor map, or that none
    // has run.
    int code = speakerManufacturer.empty() ? -1 : driverEqValidity;
    vizivOraLog("isValidManufacturerName returning %d\n", code);
    return code;
}

bool GenericAFE::applyConfigure(const void *tree, AfeConfigResult *result) {
    // These defaults stay in force when the file has no readable global definitions; otherwise
    // applyGlobalDefinitions overwrites all three.
    automaticAECABFSelection = true;
    enableAEC = true;
    enableABF = true;
    if (parser.readGlobalDefinition(static_cast<const JsonNode *>(tree), &globals)) applyGlobalDefinitions(result);
    vizivOraLog("Automatic AEC/ABF Selection according to reference power : %d\n", automaticAECABFSelection ? 1 : 0);
    vizivOraLog("Enable AEC : %d\n", enableAEC ? 1 : 0);
    vizivOraLog("Enable ABF : %d\n", enableABF ? 1 : 0);
    parser.locateDefinitionNodes();
    return buildCatalogue();
}

// Takes over the limits and switches read from the file. It runs after configure has copied
// numSpeakers, micRate and m_frameLen, which the steps below use.
void GenericAFE::applyGlobalDefinitions(AfeConfigResult *result) {
    const GlobalDefinitions &g = globals;
    vizivOraLog("GlobalDefinitions:\n");
    vizivOraLog("m_nMaxSpeakers          = %d\n", g.numMaxSpeakers);
    vizivOraLog("m_nMaxRefs              = %d\n", g.numMaxRefs);
    vizivOraLog("m_nInternalSpeakers     = %d\n", g.numInternalSpeakers);
    vizivOraLog("m_automaticAECABFSelection      = %d\n", g.enableAecAbfByRefLevel ? 1 : 0);
    vizivOraLog("m_enableAEC                     = %d\n", g.enableAec ? 1 : 0);
    vizivOraLog("m_enableABF                     = %d\n", g.enableAbf ? 1 : 0);
    vizivOraLog("m_aecUploadDelaySamples         = %d\n", g.aecUploadSamplesDelay);
    vizivOraLog("m_time2MuteASRAfterUnmuteMs     = %f\n", static_cast<double>(g.muteAfterUnmuteAsrMs));
    vizivOraLog("m_time2MuteVOIPAfterUnmuteMs    = %f\n", static_cast<double>(g.muteAfterUnmuteVoipMs));
    vizivOraLog("RAD m_NoRADMics %d m_NoRADRefs %d m_RADFrameMicLen %d m_RADMicChannel %d\n", g.radNumSendIn,
                g.radNumRef, g.radInputMicFrameLength, g.radMicChannel);
    automaticAECABFSelection = g.enableAecAbfByRefLevel;
    enableAEC = g.enableAec;
    enableABF = g.enableAbf;
    // The file can lower the device's speaker count but not raise it: 8 speakers with a maximum of
    // 4 gives 4, while 2 stays 2.
    numSpeakers = std::min(numSpeakers, g.numMaxSpeakers);
    workingRefs = g.numMaxRefs;
    if (result) result->values[2] = g.numMaxRefs;
    // Exactly one internal speaker selects mono; any other count, zero included, selects the mode
    // for all channels.
    channelMode = g.numInternalSpeakers == 1 ? kChannelModeMono : kChannelModeAll;
    defaultChannelMode = channelMode;
    // Both mute times are counted in ASR frames at the microphone rate.
    m_frames2MuteASRAfterUnmute = framesToMute(g.muteAfterUnmuteAsrMs, micRate, m_frameLen);
    m_frames2MuteVoIPAfterUnmute = framesToMute(g.muteAfterUnmuteVoipMs, micRate, m_frameLen);
    vizivOraLog("m_frames2MuteASRAfterUnmute %d m_frames2MuteVoIPAfterUnmute %d\n", m_frames2MuteASRAfterUnmute,
                m_frames2MuteVoIPAfterUnmute);
}

bool GenericAFE::buildCatalogue() {
    // Rows whose blocks this front end cannot build yet are skipped as if
    // "AFE.cfg" left them out; rows that need a parent's block are looked up
    // only when the parent was built.
    std::vector<bool> built(kModuleCatalogueSize + 1, false);
    // New path objects replace those of an earlier configure, so pointers into the old ones must
    // not be kept.
    micPath.reset(new MicPath());
    voicePath.reset(new VoicePath());
    startPlaybackPath();
    startDownlinkPath();
    for (size_t i = 0; i < kModuleCatalogueSize; ++i) {
        const CatalogueRow &row = kModuleCatalogue[i];
        // A parent has to come before its children in the catalogue. A skipped row stays marked as
        // not built, so its own children are skipped as well.
        if (row.parent != 0 && !built[row.parent]) continue;
        JsonNode *node = parser.findModule(row.path, row.module, row.logMissingPath);
        bool rowBuilt = false;
        // Two results are kept apart: a false return ends the whole build, while rowBuilt left
        // false just means that no block was made for this row.
        if (!buildMicRow(row.number, node, &rowBuilt)) return false;
        if (!buildPlaybackRow(row.number, node, &rowBuilt)) return false;
        if (!buildVoiceRow(row.number, node, &rowBuilt)) return false;
        if (!buildDownlinkRow(row.number, node, &rowBuilt)) return false;
        // The report and extra microphone builders are fallbacks, tried in this order when no
        // earlier builder has claimed the row.
        if (!rowBuilt && !buildReportRow(row.number, node, &rowBuilt)) return false;
        if (!rowBuilt && !buildMicExtraRow(row.number, node, &rowBuilt)) return false;
        built[row.number] = rowBuilt;
    }
    // The finishing steps wait until all rows have been tried, and they are not reached when a
    // builder stops the build.
    finishMicPath();
    finishReports();
    applyStartContext();
    return true;
}

int32_t GenericAFE::processBypass(const Frame<float> &in, Frame<float> &out) {
    // Counts samples over all channels and stops at the smaller frame, so neither buffer is
    // overrun.
    int32_t count = std::min(in.total, out.total);
    if (count > 0 && in.data && out.data && in.data != out.data)
        std::memmove(out.data, in.data, static_cast<size_t>(count) * sizeof(float));
    out.length = in.length;
    return in.length;
}

void GenericAFE::processVoiceWithDNNSE(...) {
    vizivOraLog("Error - Wrong API. processVoiceWithDNNSE is not implemented for this device");
}

void GenericAFE::processInt32(Frame<int32_t> &, Frame<int32_t> &) {}

void GenericAFE::processInt32ToFloat(const Frame<float> &in, Frame<int32_t> &, Frame<float> &out) {
    processBypass(in, out);
}

int32_t GenericAFE::getNumBeams() { return m_nBeams; }
int32_t GenericAFE::getNumBeams2() { return m_nBeams; }
int32_t GenericAFE::getNumSourceBeams() { return m_nSourceBeams; }
// The selected beam counted the other way round the device: the last beam
// is reported as 0.
int32_t GenericAFE::getReportedBeamIndex() {
    const int32_t beams = m_nBeams;
    if (beams <= 0) return 0;
    // The second remainder keeps an out-of-range selection in range. With 6 beams, beam 0 gives 5
    // and beam 5 gives 0; for beam 7 the first remainder is -2, which becomes 4.
    return ((beams - selectedBeam - 1) % beams + beams) % beams;
}
const char *GenericAFE::getVersionString() { return kVersion; }
int32_t GenericAFE::getProductCode() { return kProductCode; }

void GenericAFE::setForcedBeam(int32_t beam) { forcedBeam = beam; }


void GenericAFE::setUpmixingState(int32_t state) {
    upmixingState = state;
    vizivOraLog("%s: set Upmixing State = %d", "setUpmixingState", state);
}

void GenericAFE::setMetadataEmbedding(int32_t enable, int32_t mode) {
    metadataEnable = enable;
    metadataMode = mode;
}

int GenericAFE::setSpeechEnhancement(...) { return 0; }
void GenericAFE::startEarconDetector(...) {}
void GenericAFE::setEarconId(...) {}

ProductAFE::ProductAFE() = default;

ProductAFE::~ProductAFE() = default;

void ProductAFE::setSpeakerVolumeIndex(int32_t volume) {
    GenericAFE::setSpeakerVolumeIndex(volume);
    // With deviceFlags above 1 the volume does not touch the ARA switch, which keeps its present
    // state.
    if (context.deviceFlags > 1) return;
    if (volume < kAraVolumeThreshold) {
        useAra = 0;
        vizivOraLog("ARA OFF, spkVolume = %d\n", volume);
        return;
    }
    // The reference beams are set on the change from off to on, not on each volume step above the
    // threshold.
    if (useAra != 1) {
        useAra = 1;
        setAraReferenceBeam(araReferenceBeams, 2);
    }
    vizivOraLog("ARA ON, spkVolume = %d\n", volume);
}

void ProductAFE::setInVOIPMode(int32_t state) {
    // The general handling runs first; the prevention block, when configured, is then told the
    // same state.
    GenericAFE::setInVOIPMode(state);
    vizivOraLog("Audio metadata encoding state : %d\n", state);
    if (falseWWPrevention) falseWWPrevention->setEncodingState(state);
}

// Turns the selected beam into one of twelve steps, two per beam, and uses the neighbouring levels
// to lean to one side. A beam outside 0 to 5 gives 0.
int32_t ProductAFE::getReportedBeamIndex() {
    static const int32_t kDial[6] = {3, 2, 1, 0, 5, 4};
    constexpr int32_t kBeams = 6;
    constexpr int32_t kSteps = 12;
    float levels[kBeams] = {};
    getBeamSelectorLevels(levels, kBeams);
    int32_t i = selectedBeam;
    if (i < 0 || i >= kBeams) return 0;
    int32_t e = static_cast<int32_t>(levels[i]);
    // The offsets 5 and 7 are one beam back and one beam on, modulo 6, so beam 0 has beams 5 and 1
    // as neighbours.
    int32_t p = static_cast<int32_t>(levels[(i + 5) % kBeams]);
    int32_t n = static_cast<int32_t>(levels[(i + 7) % kBeams]);
    int32_t base = 2 * kDial[i];
    int32_t adjustment = -1;
    // A neighbour counts as strong above two thirds of the selected level. For beam 0 with level
    // 90, neighbours 80 and 30 give 240 > 180 and 90 < 180, so the result is 6. Swapped neighbours
    // give 4; two strong or two weak ones give 5.
    if (3 * p > 2 * e && 3 * n < 2 * e) adjustment = 0;
    else if (3 * p < 2 * e && 3 * n > 2 * e) adjustment = -2;
    // Adding 12 keeps the remainder from going negative: beam 3 has base 0, and an adjustment of
    // -1 gives 11.
    return (base + adjustment + kSteps) % kSteps;
}

AudioFrontEndBase *CreateAFE(const char *) {
    vizivOraLog("CreateAFE\n");
    // The object is returned as a plain pointer from new, so the caller has to delete it. The base
    // class destructor is virtual, which makes deleting through the base pointer work.
    return new ProductAFE();
}

}  // namespace voxdsp
