// The acoustic front end object and its product class. Callers reach it
// only through AudioFrontEndBase; CreateAFE builds the product class.
#ifndef VOXDSP_GENERIC_AFE_H
#define VOXDSP_GENERIC_AFE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "voxdsp/audio_front_end.h"
#include "voxdsp/config_file.h"
#include "voxdsp/false_wake_window.h"
#include "voxdsp/false_ww_prevention.h"
#include "voxdsp/output_metadata.h"

namespace voxdsp {

// Declarations are enough here because the class refers to these types through pointers and
// references. A unique_ptr needs the complete type where it is destroyed, so the constructor and
// destructor are defined in generic_afe.cpp, which includes the path headers.
struct MicPath;
struct MicPathExtras;
class VSB_AEC_ARA;
struct ConfSB_AEC_ARA;
struct AdaptedInputInfo;
struct ConfDFTFilterBank;
class RoomPositionDetector;
struct AfeDetectors;
struct AfeControl;
class TapPath;
struct RoomAdaptationPath;
struct PlaybackPath;
struct VoicePath;
struct DownlinkPath;
struct MultiMicChain;
class Ndvc;
namespace AutomaticVolumeLeveling {
class Leveller;
}

// Owns the configuration values and, through unique pointers, the blocks of the microphone,
// playback and call paths. configure has to run before the paths exist, and a second configure
// replaces the microphone and voice path objects. The unique pointers and the atomic member mean
// that the object cannot be copied.
class GenericAFE : public AudioFrontEndBase {
public:
    static constexpr const char *kVersion = "VIZIVORA-QPAF-TROBBLE_VANTOR-3";
    static constexpr int32_t kProductCode = 3;
    // The starting value of highRate. Unlike the other rates, it is not set by configure.
    static constexpr int32_t kHighRate = 96000;
    // The mode in force until configure reads global definitions with exactly one internal
    // speaker, which selects mode 1 instead.
    static constexpr int32_t kChannelModeAll = 6;

    // Logs and probes the monotonic clock. No path is built here, so the path pointers stay null
    // until configure.
    GenericAFE();
    ~GenericAFE() override;

    // Returns 1 when the file was parsed and 0 when it was not. The result pointer may be null;
    // when given, its third value is the number of references in use.
    int configure(const AfeConfiguration &config, AfeConfigResult *result) override;
    // Logs a message and returns null, so callers must not dereference the result.
    void * checkReferenceSamplingRate() override;
    int roomAdaptationSetup(const void *tree) override;
    int configureIgnoringVendorMap(const AfeConfiguration &config, AfeConfigResult *result) override;
    // Returns -1 while no manufacturer name is known, and driverEqValidity otherwise. The answer
    // depends on the last configure.
    int isValidManufacturerName() override;
    void processASR(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, Frame<float> &aecOut) override;
    void processASRToPCM16(Frame<float> &mic, Frame<float> &ref, Frame<int16_t> &out,
                                   Frame<float> &aecOut, int flag) override;
    int selectAECOutChannels(const int32_t *micOffsets, int32_t numMics, int32_t offset,
                                     int32_t numRefs) override;
    // Copies the input to the output and returns the input's length. Input and output may be the
    // same buffer, in which case no samples move.
    int32_t processBypass(const Frame<float> &in, Frame<float> &out) override;
    void processVoice(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int flag) override;
    // Logs an error and processes nothing, so output frames passed to it are left as they were.
    void processVoiceWithDNNSE(...) override;
    void processPlayback(Frame<float> &in, Frame<float> &out, int32_t extra) override;
    void processSpeaker(Frame<float> &in, Frame<float> &out, Frame<float> &scratch) override;
    // A parameter list of just an ellipsis accepts any arguments, but without a named parameter
    // the body has no portable way to read them.
    void emptySlot15(...) override;
    void emptySlot16(...) override;
    // Has an empty body: neither frame is read or written, and the output length is not set.
    void processInt32(Frame<int32_t> &in, Frame<int32_t> &out) override;
    // Copies the float input to the float output by way of processBypass. The 32-bit frame in the
    // middle is left untouched.
    void processInt32ToFloat(const Frame<float> &in, Frame<int32_t> &in32, Frame<float> &out) override;
    int emptySlot19(...) override;
    int emptySlot20(...) override;
    int emptySlot21(...) override;
    void setWakewordMetadata(const char *metadata) override;
    int32_t processTapDetection(Frame<float> &mic) override;
    int setPlaybackDevices(int32_t deviceType) override;
    // ProductAFE overrides this and calls this version first, then decides whether ARA is on. Code
    // that needs both effects must go through the virtual call.
    void setSpeakerVolumeIndex(int32_t volume) override;
    void emptySlot26(...) override;
    void setSpeakerActualVolume_dB(int32_t volumeDb) override;
    int32_t getNDVCFreezeStatus() override;
    int registerNDVCFreezeCallback(const AfeCallback &callback, int32_t *result) override;
    int unregisterNDVCFreezeCallback() override;
    int setNDVCGain(float gain, int32_t volume) override;
    void setNDVCMode(int32_t mode) override;
    int32_t setNDVCMaxVolume(int32_t requestedMax, int32_t volumeRange) override;
    int registerNDVCCallback(const NdvcMetricsCallback &callback, NdvcDiagnostics *record) override;
    int unregisterNDVCCallback() override;
    void setInPlayback(int32_t state) override;
    void setMonoGenMixerGain(int32_t channelContent, float gain) override;
    void calculateMeanSquared(Frame<float> &in, Frame<float> &out) override;
    void getPlaybackPowerMeanSquared(float value, Frame<float> &out) override;
    void setCrossoverConfig(const int32_t *crossoverRecord) override;
    void setTupleVolumeCurve(const int32_t *volumeCurveRecord) override;
    void setInAlarm(int32_t state) override;
    void setInAlarmForward(int32_t state) override;
    void setInMusicAlarm(int32_t state) override;
    void setTapDetectionState(int32_t state, int32_t detectorType) override;
    void setInMusic(int32_t state) override;
    void setUtteranceStart() override;
    void setUtteranceEnd() override;
    void setInTTS(int32_t state) override;
    void setAVLContentType(int32_t contentType) override;
    void forceAVLcontentType(int32_t contentType) override;
    int setAudioContentType(int32_t contentType) override;
    void setMusicAVLOnOff(int32_t on) override;
    // ProductAFE extends this one as well: after this version has run, it passes the state on to
    // the false-wake prevention block.
    void setInVOIPMode(int32_t state) override;
    void setInAVLMode(int32_t mode) override;
    void setAcousticEventDetectorState(int32_t state) override;
    int32_t getAVLLatencySamples() override;
    // The mean of the levels in the false-wake window. Calling this and getFalseWakeDecision makes
    // two separate summaries, so a caller that needs matching values should use getVADInfo once.
    float getFalseWakeLevel() override;
    // Asks the prevention block directly, without the window, and returns 0 when that block is not
    // configured.
    int32_t getSBDTDFlag() override;
    // Returns 1 when at least half of the window's entries are flagged, and 0 otherwise.
    int32_t getFalseWakeDecision() override;
    int32_t getLPMSDDetection() override;
    // Gives the same value as getNumBeams2: both read m_nBeams, so a change to one should be
    // weighed against the other.
    int32_t getNumBeams() override;
    // The scale depends on the class. This version counts beams from the last one, so the result
    // lies below the beam count, while ProductAFE returns steps from 0 to 11.
    int32_t getReportedBeamIndex() override;
    int32_t getNumBeams2() override;
    void getBeamSelectorLevels(float *levels, int32_t count) override;
    void getPlaybackPowerInfo(float *values, int32_t count) override;
    int32_t getNumSourceBeams() override;
    void setMicMuted(int32_t state) override;
    int setProcessingContext(const ProcessingContext &context) override;
    void getAudioFeaturesJSON(char *buffer, int32_t size) override;
    void getArbitrationDataJSON(char *buffer, int32_t size) override;
    void getArbitrationFeatures(ArbitrationFeatures *out) override;
    // Stores both values and does nothing else at the time of the call; neither value is range
    // checked.
    void setMetadataEmbedding(int32_t enable, int32_t mode) override;
    void getArbitrationDataChecked(ArbitrationData *out) override;
    void getArbitrationDataBestToAnswer(ArbitrationData *out) override;
    void getArbitrationData(ArbitrationData *out) override;
    int32_t getBestToListenSequence() override;
    int32_t getBestToAnswerSequence() override;
    void resetArbitration() override;
    void processArbitration(Frame<float> &mic) override;
    void setSystemPGAGain(float gainDb) override;
    void setSystemADCGain(float gainDb) override;
    void setOXAMode(int32_t mode) override;
    void setOXAClusterConfig(int32_t cluster) override;
    void setOXALocalConfigReq(int32_t request) override;
    void getOXALocalConfigInfo(int32_t *channelMode) override;
    void setSpeakerPowerMode(int32_t mode) override;
    int setUserEQ(int32_t band, int32_t level) override;
    int setUserEq(const UserEqBandLevels &levels, UserEqBandLevels *out) override;
    int resetUserEq(const std::vector<int32_t> &bands, UserEqBandLevels *out) override;
    int getUserEqInfo(UserEqInfo *info) override;
    // Points to a constant string with static lifetime, so callers must not free it and may keep
    // the pointer.
    const char * getVersionString() override;
    void setBatteryVoltage(float volts) override;
    void setPlaybackLowLatencyMode(int32_t on) override;
    float getPlaybackLatencyMs() override;
    float getASRPathLatencyMs() override;
    void emptySlot97(...) override;
    void emptySlot98(...) override;
    void emptySlot99(...) override;
    void emptySlot100(...) override;
    void emptySlot101(...) override;
    // Stores the number without checking it against the beam count, so code that uses forcedBeam
    // has to do its own range check.
    void setForcedBeam(int32_t beam) override;
    // Takes a pointer and a count; ProductAFE passes its array of two beams when ARA goes from off
    // to on.
    void setAraReferenceBeam(const int32_t *beams, int32_t count) override;
    void emptySlot104(...) override;
    void setSpatialAudioEffectBypass(int32_t mode) override;
    void setSideContentGainInDB(float gainDb) override;
    void setSpatialAudioEffectEnable(int32_t state) override;
    void inVoiceMessaging(int32_t state) override;
    void emptySlot109(...) override;
    int emptySlot110(...) override;
    void setActiveInputSource(int32_t source) override;
    void emptySlot112(...) override;
    void startAFEDiagnostics() override;
    void stopAFEDiagnostics() override;
    void getAFEDiagnosticsData(tAFEDiagData *out) override;
    void startVoIPDiagnostics() override;
    void stopVoIPDiagnostics() override;
    void getVoIPDiagnosticsData(VoipDiagnosticsData *out) override;
    int32_t getProductCode() override;
    void emptySlot120(...) override;
    // Does nothing and ignores its arguments, as does setEarconId.
    void startEarconDetector(...) override;
    void setEarconId(...) override;
    int emptySlot123(...) override;
    int emptySlot124(...) override;
    int emptySlot125(...) override;
    void emptySlot126(...) override;
    int setVOIPParam(int32_t paramId, const uint8_t *value) override;
    int getVOIPParam(int32_t paramId, uint8_t *out) override;
    void getTapDetectionResult(TapDetectionResult *out) override;
    int processRoomDetection(int32_t value, Frame<float> &mic) override;
    int registerTapDetectionCallback(const AfeCallback &callback, int32_t *result) override;
    int unregisterTapDetectionCallback() override;
    int uspdRegisterCallback(const AfeCallback &callback) override;
    int emptySlot134(...) override;
    int uspdRegisterCallback2(const AfeCallback &callback) override;
    int emptySlot136(...) override;
    int uspdQuery() override;
    int uspdSetParameter(int32_t kind, int32_t value) override;
    int uspdSetParameter2(int32_t kind, int32_t value) override;
    int emptySlot140(...) override;
    int emptySlot141(...) override;
    int getBasebandFrame(...) override;
    void emptySlot143(...) override;
    int registerLPMSDCallback(const AfeCallback &callback, int32_t value) override;
    int unregisterLPMSDCallback() override;
    int registerLPMSDCallback2(const AfeCallback &callback, int32_t value) override;
    int unregisterLPMSDCallback2() override;
    void setTapDetectorHold(int32_t flag) override;
    void setTapDetectorHold2(int32_t flag) override;
    int callTapDetector(int32_t first, int32_t second) override;
    // Stores the state and logs it, without a range check.
    void setUpmixingState(int32_t state) override;
    // Ignores its arguments and returns 0.
    int setSpeechEnhancement(...) override;
    void emptySlot153(...) override;
    int registerRoomDetectionCallback(const AfeCallback &callback, int32_t *result) override;
    int unregisterRoomDetectionCallback() override;
    void setRoomEQ(int32_t index) override;
    void setSpatialAudioEQ(int32_t index) override;
    const char * getDebugInfo() override;
    void emptySlot159(...) override;
    void emptySlot160(...) override;
    void emptySlot161(...) override;
    void emptySlot162(...) override;
    void emptySlot163(...) override;
    void emptySlot164(...) override;
    void emptySlot165(...) override;
    void setMotionInfo(const uint8_t *motion) override;
    float getMicRMSLevel() override;
    int emptySlot168(...) override;
    // Second half of configure. The tree must point to a JsonNode, since it is cast back to that
    // type without a check. Returns false when a catalogue builder stops the build.
    bool applyConfigure(const void *tree, AfeConfigResult *result) override;
    int processVoiceMultiMic(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int32_t value) override;
    // Summarises the false-wake window. A null pointer is accepted: the summary is still made and
    // remembered by the window, but not copied out.
    void getVADInfo(VadInfo *out) override;
    void processPlaybackMain(Frame<float> &in, Frame<float> &out) override;
    void processPlaybackVoIP(Frame<float> &in, Frame<float> &out) override;
    int applySpeakerVolume(int32_t volume) override;
    void setNDVCFreezeState(int32_t state) override;
    int notifyNDVCFreeze() override;
    void updateNDVCFreeze() override;
    // Writes the low 8 bits of the value and ignores a null destination. The caller must keep the
    // destination valid for the duration of the call.
    void setFlagValue(int32_t value, uint8_t *destination) override;
    void setVoIPStayMuted2Unmute() override;
    void setASRStayMuted2Unmute() override;
    void wakewordStartDetected() override;
    void wakewordEndDetected() override;
    void selectRoomEQ(int32_t index) override;
    int notifyRoomMode(int32_t mode) override;
    const float *getBeamSelectorState() override;
    void setSpatialAudioProcessingEQ(int32_t index, int32_t first, int32_t second) override;
    void resetVoIPPlayback() override;
    void resetMainPlayback() override;
    void emptySlot189(...) override;
    void emptySlot190(...) override;

protected:
    // Device parameters copied by configure.
    int32_t m_frameLen = 0;
    int32_t numMics = 0;
    // The count given by the device configuration. It stays as configured, while workingRefs can
    // be replaced by the file's value.
    int32_t numRefs = 0;
    // Starts as the configured count and is then limited by the file's maximum, so it can be
    // smaller than what the caller passed in.
    int32_t numSpeakers = 0;
    int32_t playbackFrameLength = 0;
    int32_t playbackInChannels = 0;
    int32_t playbackOutChannels = 0;
    int32_t processingRate = 0;
    // Three times processingRate, worked out once in configure. Code that changes processingRate
    // later has to update this too.
    int32_t fullRate = 0;
    // Keeps its constant start value through configure, whatever the configured rates are.
    int32_t highRate = kHighRate;
    // Together with m_frameLen this gives the frames per second from which the mute counts are
    // derived, so both must be set before the global definitions are applied.
    int32_t micRate = 0;
    int32_t refRate = 0;
    // Copied from the configured reference rate, so after configure it equals refRate.
    int32_t loopbackRate = 0;
    int32_t speakerRate = 0;
    // Own copies of the directory and file name; the parser is given pointers into these strings.
    std::string configDirectory;
    std::string configFileName;
    // Empty when the vendor map has none of the known components, which isValidManufacturerName
    // reports as -1.
    std::string speakerManufacturer;
    // Values derived by the build.
    int32_t m_deciRate = 0;
    int32_t m_framesPerCall = 0;
    int32_t numBands = 0;
    // One beam by default, so before the build the general reported beam index is 0, from (1 - 0 -
    // 1) % 1.
    int32_t m_nBeams = 1;
    int32_t m_nSourceBeams = 1;
    // The number of references in use: first the configured count, then the file's numMaxRefs when
    // global definitions are present. That value is taken as it is and can be larger than numRefs.
    int32_t workingRefs = 0;
    // Counted in ASR frames and rounded up, so a short mute time above zero still gives at least
    // one frame. A frame length of zero or less gives 0.
    int32_t m_frames2MuteASRAfterUnmute = 0;
    int32_t m_frames2MuteVoIPAfterUnmute = 0;
    // Written by the command thread, read once per block by the speaker thread.
    std::atomic<int32_t> channelMode{kChannelModeAll};
    // Plain copy of the mode chosen during configuration. It is not atomic, unlike channelMode, so
    // it should not be changed while another thread may read it.
    int32_t defaultChannelMode = kChannelModeAll;
    // The value isValidManufacturerName returns once a manufacturer name is known; it starts at 0.
    int32_t driverEqValidity = 0;
    // The global definitions and the AFE's own copies of the enable flags.
    GlobalDefinitions globals;
    // False until applyConfigure runs. That sets this flag and the two below to true, and the
    // file's definitions may then switch them off again.
    bool automaticAECABFSelection = false;
    bool enableAEC = false;
    bool enableABF = false;
    // Microphone path state used by the control operations.
    int32_t selectedBeam = 0;
    // The start value -1 is outside the range of beam numbers, which begin at 0.
    int32_t forcedBeam = -1;
    // Written together with metadataMode by setMetadataEmbedding. They are two plain integers, so
    // a reader on another thread could see one changed before the other.
    int32_t metadataEnable = 0;
    int32_t metadataMode = 0;
    int32_t upmixingState = 0;
    // ProductAFE reads deviceFlags from here on each volume change; with a value above 1 it leaves
    // the ARA switch alone.
    ProcessingContext context;
    // The parser of "AFE.cfg" and the tree it holds.
    AfeConfigParser parser;
    // False-wake prevention ("FalseWWPrevention", null when not configured)
    // and the window of its decisions over the current ASR frame.
    std::unique_ptr<FalseWWPrevention> falseWWPrevention;
    // Has to be resized to the number of sub-blocks before it can take decisions, since entries
    // outside its length are dropped. With no entries, a summary takes neither the vote nor the
    // mean.
    FalseWakeWindow falseWakeWindow;
    // The microphone path's blocks and frames.
    std::unique_ptr<MicPath> micPath;
    // Members are destroyed in reverse order of declaration, so the path objects declared below go
    // first, and the false-wake block and the parser with its tree go after the detectors.
    std::unique_ptr<AfeDetectors> detectors;
    // The control state and the report-side blocks.
    std::unique_ptr<AfeControl> control;
    // The room adaptation front end (roomAdaptationSetup).
    std::unique_ptr<RoomAdaptationPath> roomPath;
    // The main playback path's blocks, chain state and frames.
    std::unique_ptr<PlaybackPath> playbackPath;
    // The call uplink's blocks, state and frames.
    std::unique_ptr<VoicePath> voicePath;
    // The call downlink's blocks, flags and frames.
    std::unique_ptr<DownlinkPath> downlinkPath;

private:
    // Global definitions, mute frames and the enable flags (applyConfigure steps 2-4).
    void applyGlobalDefinitions(AfeConfigResult *result);
    // Looks every catalogue row up in order; false when a build step failed.
    bool buildCatalogue();
    // The microphone path: one catalogue row's block (false when a rate
    // check fails), the frames and banks after the last row, and the steps
    // of one ASR frame.
    bool buildMicRow(int32_t row, JsonNode *node, bool *built);
    AfeDetectors &detectorState();
    bool buildTapRow(JsonNode *node, bool *built);
    bool buildLowPowerRow(JsonNode *node, bool *built);
    // Control operations and reports.
    AfeControl &controlState();
    AutomaticVolumeLeveling::Leveller *avlBlock();
    void updateAvl();
    void applyAvlContentType(int32_t contentType);
    Ndvc *ndvcBlock();
    int32_t contentActive();
    int32_t idleNdvcMode();
    TapPath *freeTapPath();
    void holdVoipLearning(bool hold);
    // Reached when none of the microphone, playback, voice and downlink builders has built the
    // row. It follows the same convention: false stops the build, and built tells whether a block
    // was made.
    bool buildReportRow(int32_t row, JsonNode *node, bool *built);
    // Runs after finishMicPath and before applyStartContext, once all catalogue rows have been
    // tried.
    void finishReports();
    void buildArbitrationStage();
    void logAfeDiagnostics(const tAFEDiagData &data);
    void tellMergerDiagnostics();
    void readVoipDiagnostics();
    void logVoipDiagnostics();
    void runDetectorsBeforePath(const Frame<float> &mic, const Frame<float> &ref);
    void runDetectorsOnAecOutput(const Frame<float> &aecOut);
    bool buildMicDelay(JsonNode *node, bool *built);
    bool buildAra(JsonNode *node, bool *built);
    bool buildSplMeter(JsonNode *node, bool *built);
    bool buildLcb(JsonNode *node, bool *built);
    bool buildSecondGeneration(int32_t row, JsonNode *node, bool *built);
    bool buildMergerV2(JsonNode *node, bool *built);
    bool buildAic(JsonNode *node, bool *built);
    // The first step after the last catalogue row, so it may count on each row having been built
    // or skipped by then.
    void finishMicPath();
    // The microphone path's further rows and steps (motion, RES, room
    // detection, second and third ABF, SIR selector, serial ARA, decay and
    // occlusion detectors).
    MicPathExtras &micExtrasState();
    MicPathExtras *micExtrasIfAny() const;
    // The last builder in the chain, called when the report builder has not claimed the row
    // either. If it leaves built false, the row counts as absent and its children are skipped.
    bool buildMicExtraRow(int32_t row, JsonNode *node, bool *built);
    bool buildAbsentExtraRow(int32_t row);
    bool buildRoomDetectorRow(JsonNode *node, bool *built);
    bool buildExtraBeamFormer(bool evd, JsonNode *node, bool *built);
    bool buildSerialAra(bool ext, JsonNode *node, bool *built);
    bool buildAraMerger(JsonNode *node, bool *built);
    void finishMicExtras();
    // The playback device handling once, from the internal speaker.
    void applyStartContext();
    bool buildSirTable();
    void compensateMicDecay();
    void copyToRes();
    bool callActive() const;
    bool diagnosticsRunning() const;
    void detectRoomInPath();
    void reportRoomMode(const RoomPositionDetector &room, int32_t &lastMode);
    bool formNonPlaybackBeams();
    bool serialAraUsable() const;
    bool formSerialAraBeams();
    void mixParallelBeams(const VSB_AEC_ARA &ara);
    void selectSerialAraBeam(const std::vector<AdaptedInputInfo> &targets);
    bool mergeSerialAraBeams();
    void sizeSerialAra(const ConfDFTFilterBank &synthesis);
    void setSerialAraContext(ConfSB_AEC_ARA *record) const;
    void runArbitrationBlocks(const Frame<float> &out);
    bool micFramesFit(const Frame<float> &mic, const Frame<float> &ref, const Frame<float> &out) const;
    void processMicSubBlock(const Frame<float> &mic, Frame<float> &out, Frame<float> &aecOut, int32_t subBlock,
                            int32_t offset, int32_t refStep);
    void cancelEcho();
    void cancelEchoV2();
    void measureNoise();
    void meterLevel();
    void gateMicrophones();
    bool araInUse() const;
    void cancelReferenceBeams();
    const int32_t *araReferenceBeams();
    void keepBinPowers();
    void cancelSerialEcho();
    void runLcb();
    void filterLcb();
    void synthesiseAecOutput(Frame<float> &aecOut, int32_t offset);
    void cancelInterference();
    void formBeams();
    void formBeamsV2();
    void measureBeams();
    void measureAbfBeams();
    void mergeBeams();
    void recordUtteranceDiagnostics();
    float referenceLevelDb() const;
    void delayAecOutput(Frame<float> &aecOut);
    void sendOut(const Frame<float> &aecOut, Frame<float> &out);
    bool fillMetadata(const Frame<int16_t> &out, MetadataRecord *record);
    uint32_t contentStateBits() const;
    // The control state the microphone path reads once per sub-block.
    bool utteranceRunning() const;
    bool ttsPlaying() const;
    bool alarmSounding() const;
    bool voiceMessagingOn() const;
    // The main playback path: its state before the rows, one row's block
    // (false when the build must stop), spatial audio, and the blocks left
    // out in low-latency mode.
    void startPlaybackPath();
    // Called for each catalogue row whose parent is available, right after buildMicRow and whether
    // or not that one built the row. It must therefore leave built alone for rows that are not its
    // own.
    bool buildPlaybackRow(int32_t row, JsonNode *node, bool *built);
    bool buildSpatialAudio(JsonNode *node);
    void finishLowLatencyBuild();
    // The call uplink: one "Voice" row's block, its gain control, the frames
    // and banks after the last row, and the steps of one sub-block.
    bool buildVoiceRow(int32_t row, JsonNode *node, bool *built);
    bool buildVoiceAgc(JsonNode *node, bool *built);
    bool buildLineInFilter(JsonNode *node, bool *built);
    void finishVoiceBuffers(JsonNode *hpfNode);
    bool processVoiceSubBlock(const Frame<float> &mic, const Frame<float> &ref, Frame<float> &out, int32_t offset);
    void cancelVoiceEcho(bool twoMics);
    void sendVoice(Frame<float> &out, int32_t offset);
    void recordVoiceDiagnostics();
    // The call downlink: its state before the rows, one "Playback VOIP" row's
    // block (and the uplink's compensation filter), and one sub-block of its
    // reduced-rate loop.
    void startDownlinkPath();
    // The last of the four builders that are called without looking at built. After it, a row that
    // is still unbuilt goes on to the fallback builders.
    bool buildDownlinkRow(int32_t row, JsonNode *node, bool *built);
    bool buildDownlinkMbcl(JsonNode *node, bool *built);
    void processDownlinkSubBlock(Frame<float> &block);
    // The call's input downsamplers and the multi-microphone chain.
    bool buildVoiceInputDownsampler(bool microphones, JsonNode *node, bool *built);
    const float *voiceDownsamplerCoefficients(bool microphones) const;
    bool buildMultiMic(JsonNode *node, bool *built);
    void readMicOrder(MultiMicChain &chain);
    void sendMultiMic(Frame<float> &out, int32_t offset);
    // The uplink's bypass parameters and their configured values.
    int setTxBypass(int32_t paramId, bool bypass);
    int getTxBypass(int32_t paramId, uint8_t *out);
    void restoreTxBypasses();
    // The downlink's bypass parameters: 8 the Rx AGC, 32 the Rx noise reduction.
    int setRxAgcBypass(bool bypass);
    int getRxAgcBypass(uint8_t *out);
    void restoreRxBypasses();
    bool hasNdvcGainModule() const;
    // Returns the lock by value, so whatever it holds is released when the returned object ends.
    // Callers must keep it in a named variable for the whole guarded section; a discarded result
    // is released at once.
    std::unique_lock<std::mutex> downlinkLock();
};

// The class CreateAFE builds. It changes three operations: the volume index also switches ARA, the
// call mode also reaches the false-wake prevention, and the selected beam is reported in twelve
// steps. The first two call the GenericAFE version before their own work.
class ProductAFE : public GenericAFE {
public:
    // The lowest volume index with ARA on: 59 switches it off and 60 switches it on.
    static constexpr int32_t kAraVolumeThreshold = 60;

    ProductAFE();
    ~ProductAFE() override;
    void setSpeakerVolumeIndex(int32_t volume) override;
    void setInVOIPMode(int32_t state) override;
    // Replaces the general version completely. It asks getBeamSelectorLevels for six levels on
    // each call and assumes six beams whatever m_nBeams says.
    int32_t getReportedBeamIndex() override;

private:
    // Hides the GenericAFE method of the same name, so within this class the plain name means this
    // array. Its length must match the count of 2 passed to setAraReferenceBeam.
    int32_t araReferenceBeams[2] = {2, 3};
    // Holds 0 or 1. It starts at 0, so the first volume at or above the threshold also sets the
    // reference beams.
    int32_t useAra = 0;
};

}  // namespace voxdsp

#endif
