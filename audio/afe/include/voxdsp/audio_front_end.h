// The acoustic front end as the service sees it: one interface of 191
// operations in a fixed order (the order is the contract between the
// service and the front end), the configuration record handed to
// `configure`, and the creation entry.
#ifndef VOXDSP_AUDIO_FRONT_END_H
#define VOXDSP_AUDIO_FRONT_END_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "voxdsp/afe_diagnostics_records.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Slots run from 0 to 190. The virtual destructor takes two of them, as in the Itanium C++ ABI,
// which makes `configure` slot 2. Since a call is made by position, inserting, removing or moving
// a virtual function shifts those after it, and a caller built with the older order would reach
// the wrong operation. Both sides must be built from the same declaration order.
constexpr int32_t kAfeSlotCount = 191;

// What the service hands to `configure`.
struct AfeConfiguration {
    // The lengths and counts start at zero, so a default-constructed record describes no usable
    // stream; fill them in before calling `configure`.
    int32_t asrFrameLength = 0;       // samples per channel of one ASR frame
    int32_t processingLength = 0;     // samples per processing sub-block
    int32_t numMics = 0;
    int32_t numRefs = 0;              // echo-reference channels
    int32_t numSpeakers = 0;
    int32_t playbackFrameLength = 0;
    int32_t playbackInChannels = 0;
    int32_t playbackOutChannels = 0;
    int32_t processingRate = 0;       // rate of the ASR path
    int32_t micRate = 0;
    int32_t refRate = 0;
    int32_t speakerRate = 0;
    // As the two examples show, the trailing slash belongs to the directory and the file name has
    // none.
    std::string configDirectory;      // "/vendor/etc/audio-algorithms/"
    std::string configFileName;       // "AFE.cfg"
    float scale = 1.0f;
    // A map holds one vendor per component, and `insert` with a component already present keeps
    // the old vendor. `configureIgnoringVendorMap` takes the same record, so the map may stay
    // filled for that call.
    std::map<std::string, std::string> speakerVendorMap;  // component -> vendor
};

// What `configure` answers besides its result: 5, 0, then the working
// reference count.
struct AfeConfigResult {
    // With two working references the answer is {5, 0, 2}. The zeros are just the state before
    // `configure` has filled it in.
    int32_t values[3] = {0, 0, 0};
};

// The processing context: device flags and four further bytes.
struct ProcessingContext {
    // A 32-bit word followed by four single bytes makes 8 bytes without padding. Keep the order if
    // the record is passed on as raw memory.
    uint32_t deviceFlags = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
};

// Describes the bands and the level range that the user EQ operations below work with. Bands and
// levels there are plain integers, so the types do not enforce the range.
struct UserEqInfo {
    int32_t numBands = 0;
    int32_t rangeMin = 0;
    int32_t rangeMax = 0;
    int32_t defaultStep = 0;
};
using UserEqBandLevels = std::vector<std::pair<int32_t, int32_t>>;  // (band, level)

// Records filled by the report operations; their layouts belong to those operations.
struct ArbitrationData;
// A forward declaration is enough here because the interface takes these records by pointer. Code
// that creates one or reads its fields must include the header that defines it.
struct ArbitrationFeatures;
// Defined in afe_detection.h as three words, the first being the tap kind or -1. The struct
// keyword and namespace must match there, or this names a different type.
struct TapDetectionResult;
struct VadInfo;
struct NdvcDiagnostics;

using AfeCallback = std::function<void(int32_t)>;
// Called after the noise-dependent volume control copied its metrics into
// the record registered with it.
using NdvcMetricsCallback = std::function<void()>;

// Operations whose slots are kept only for the order take any arguments
// (C variadic) and answer their constant without effect.
class AudioFrontEndBase {
public:
    // Construction and configuration (0-6).
    virtual ~AudioFrontEndBase() = default;  // slots 0 and 1
    // The answer comes back in two ways: the returned int, and the three words written through
    // `result`.
    virtual int configure(const AfeConfiguration &config, AfeConfigResult *result) = 0;
    virtual void *checkReferenceSamplingRate() = 0;
    // The tree is an untyped pointer, so the compiler cannot catch a wrong argument. Caller and
    // implementation must agree on the type behind it; the same goes for `applyConfigure`.
    virtual int roomAdaptationSetup(const void *tree) = 0;
    virtual int configureIgnoringVendorMap(const AfeConfiguration &config, AfeConfigResult *result) = 0;
    virtual int isValidManufacturerName() = 0;
    // Frame processing (7-18).
    virtual void processASR(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, Frame<float> &aecOut) = 0;
    // The 16-bit counterpart of `processASR`: `out` holds int16_t samples here, while `aecOut`
    // stays in float. The two frame types are not interchangeable.
    virtual void processASRToPCM16(Frame<float> &mic, Frame<float> &ref, Frame<int16_t> &out,
                                   Frame<float> &aecOut, int flag) = 0;
    // `micOffsets` carries no length of its own, so it must hold at least `numMics` entries.
    virtual int selectAECOutChannels(const int32_t *micOffsets, int32_t numMics, int32_t offset,
                                     int32_t numRefs) = 0;
    virtual int32_t processBypass(const Frame<float> &in, Frame<float> &out) = 0;
    virtual void processVoice(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int flag) = 0;
    // With no named parameter before the ellipsis, portable code has no way to read the arguments.
    // An operation that needs its arguments must have a typed signature in the same position.
    virtual void processVoiceWithDNNSE(...) = 0;
    virtual void processPlayback(Frame<float> &in, Frame<float> &out, int32_t extra) = 0;
    virtual void processSpeaker(Frame<float> &in, Frame<float> &out, Frame<float> &scratch) = 0;
    virtual void emptySlot15(...) = 0;
    virtual void emptySlot16(...) = 0;
    virtual void processInt32(Frame<int32_t> &in, Frame<int32_t> &out) = 0;
    virtual void processInt32ToFloat(const Frame<float> &in, Frame<int32_t> &in32, Frame<float> &out) = 0;
    virtual int emptySlot19(...) = 0;
    virtual int emptySlot20(...) = 0;
    virtual int emptySlot21(...) = 0;
    // Volume, modes, content state and devices (22-56).
    virtual void setWakewordMetadata(const char *metadata) = 0;
    // `TapPath::processMicOnly`, the form made for this operation, returns the frame length and
    // not the tap kind. The tap itself is read with `getTapDetectionResult` or delivered through
    // the callback.
    virtual int32_t processTapDetection(Frame<float> &mic) = 0;
    virtual int setPlaybackDevices(int32_t deviceType) = 0;
    // Takes a volume index, whereas `setSpeakerActualVolume_dB` takes decibels. Both are int32_t,
    // so mixing them up compiles without a warning.
    virtual void setSpeakerVolumeIndex(int32_t volume) = 0;
    virtual void emptySlot26(...) = 0;
    virtual void setSpeakerActualVolume_dB(int32_t volumeDb) = 0;
    virtual int32_t getNDVCFreezeStatus() = 0;
    virtual int registerNDVCFreezeCallback(const AfeCallback &callback, int32_t *result) = 0;
    virtual int unregisterNDVCFreezeCallback() = 0;
    virtual int setNDVCGain(float gain, int32_t volume) = 0;
    virtual void setNDVCMode(int32_t mode) = 0;
    virtual int32_t setNDVCMaxVolume(int32_t requestedMax, int32_t volumeRange) = 0;
    // The metrics are copied into `record` before the callback runs, so the record must outlive
    // the registration. Call `unregisterNDVCCallback` before releasing it.
    virtual int registerNDVCCallback(const NdvcMetricsCallback &callback, NdvcDiagnostics *record) = 0;
    virtual int unregisterNDVCCallback() = 0;
    virtual void setInPlayback(int32_t state) = 0;
    virtual void setMonoGenMixerGain(int32_t channelContent, float gain) = 0;
    virtual void calculateMeanSquared(Frame<float> &in, Frame<float> &out) = 0;
    // Despite the "get", nothing is returned: the result goes into `out`, which the caller
    // supplies.
    virtual void getPlaybackPowerMeanSquared(float value, Frame<float> &out) = 0;
    virtual void setCrossoverConfig(const int32_t *crossoverRecord) = 0;
    // The 97-word volume-curve record: a count, then three curves of a
    // stream type and 31 gains in dB (float bits).
    virtual void setTupleVolumeCurve(const int32_t *volumeCurveRecord) = 0;
    virtual void setInAlarm(int32_t state) = 0;
    virtual void setInAlarmForward(int32_t state) = 0;
    virtual void setInMusicAlarm(int32_t state) = 0;
    virtual void setTapDetectionState(int32_t state, int32_t detectorType) = 0;
    virtual void setInMusic(int32_t state) = 0;
    virtual void setUtteranceStart() = 0;
    virtual void setUtteranceEnd() = 0;
    virtual void setInTTS(int32_t state) = 0;
    virtual void setAVLContentType(int32_t contentType) = 0;
    virtual void forceAVLcontentType(int32_t contentType) = 0;
    virtual int setAudioContentType(int32_t contentType) = 0;
    virtual void setMusicAVLOnOff(int32_t on) = 0;
    virtual void setInVOIPMode(int32_t state) = 0;
    virtual void setInAVLMode(int32_t mode) = 0;
    virtual void setAcousticEventDetectorState(int32_t state) = 0;
    // Reports (57-67).
    virtual int32_t getAVLLatencySamples() = 0;
    virtual float getFalseWakeLevel() = 0;
    virtual int32_t getSBDTDFlag() = 0;
    virtual int32_t getFalseWakeDecision() = 0;
    virtual int32_t getLPMSDDetection() = 0;
    virtual int32_t getNumBeams() = 0;
    virtual int32_t getReportedBeamIndex() = 0;
    virtual int32_t getNumBeams2() = 0;
    // The caller supplies the array, and `count` must not be larger than the room in it.
    // `getPlaybackPowerInfo` takes the same pair of arguments.
    virtual void getBeamSelectorLevels(float *levels, int32_t count) = 0;
    virtual void getPlaybackPowerInfo(float *values, int32_t count) = 0;
    virtual int32_t getNumSourceBeams() = 0;
    // This operation and `setProcessingContext` fill slots 68 and 69, between the two numbered
    // groups. They are setters, but cannot move up to the other setters without shifting the
    // table.
    virtual void setMicMuted(int32_t state) = 0;
    virtual int setProcessingContext(const ProcessingContext &context) = 0;
    // Arbitration and diagnostics (70-82).
    virtual void getAudioFeaturesJSON(char *buffer, int32_t size) = 0;
    virtual void getArbitrationDataJSON(char *buffer, int32_t size) = 0;
    virtual void getArbitrationFeatures(ArbitrationFeatures *out) = 0;
    virtual void setMetadataEmbedding(int32_t enable, int32_t mode) = 0;
    // This and the next two operations fill the same record type, so a caller can switch between
    // them without changing its storage.
    virtual void getArbitrationDataChecked(ArbitrationData *out) = 0;
    virtual void getArbitrationDataBestToAnswer(ArbitrationData *out) = 0;
    virtual void getArbitrationData(ArbitrationData *out) = 0;
    virtual int32_t getBestToListenSequence() = 0;
    virtual int32_t getBestToAnswerSequence() = 0;
    virtual void resetArbitration() = 0;
    virtual void processArbitration(Frame<float> &mic) = 0;
    virtual void setSystemPGAGain(float gainDb) = 0;
    virtual void setSystemADCGain(float gainDb) = 0;
    // Whole-home audio, power, user EQ and latency (83-96).
    virtual void setOXAMode(int32_t mode) = 0;
    virtual void setOXAClusterConfig(int32_t cluster) = 0;
    virtual void setOXALocalConfigReq(int32_t request) = 0;
    virtual void getOXALocalConfigInfo(int32_t *channelMode) = 0;
    virtual void setSpeakerPowerMode(int32_t mode) = 0;
    // Differs from the next operation by the case of one letter. This one takes a single band and
    // level; `setUserEq` takes a list of (band, level) pairs and can hand a list back. The list is
    // a vector, so its type does not rule out the same band appearing twice.
    virtual int setUserEQ(int32_t band, int32_t level) = 0;
    virtual int setUserEq(const UserEqBandLevels &levels, UserEqBandLevels *out) = 0;
    virtual int resetUserEq(const std::vector<int32_t> &bands, UserEqBandLevels *out) = 0;
    virtual int getUserEqInfo(UserEqInfo *info) = 0;
    virtual const char *getVersionString() = 0;
    virtual void setBatteryVoltage(float volts) = 0;
    virtual void setPlaybackLowLatencyMode(int32_t on) = 0;
    virtual float getPlaybackLatencyMs() = 0;
    virtual float getASRPathLatencyMs() = 0;
    // Slots 97 to 101 hold the distance between `getASRPathLatencyMs` at 96 and `setForcedBeam` at
    // 102. Dropping one of them would move `setForcedBeam` and the operations after it.
    virtual void emptySlot97(...) = 0;
    virtual void emptySlot98(...) = 0;
    virtual void emptySlot99(...) = 0;
    virtual void emptySlot100(...) = 0;
    virtual void emptySlot101(...) = 0;
    virtual void setForcedBeam(int32_t beam) = 0;
    virtual void setAraReferenceBeam(const int32_t *beams, int32_t count) = 0;
    virtual void emptySlot104(...) = 0;
    virtual void setSpatialAudioEffectBypass(int32_t mode) = 0;
    virtual void setSideContentGainInDB(float gainDb) = 0;
    virtual void setSpatialAudioEffectEnable(int32_t state) = 0;
    virtual void inVoiceMessaging(int32_t state) = 0;
    virtual void emptySlot109(...) = 0;  // one service command lands here
    virtual int emptySlot110(...) = 0;
    virtual void setActiveInputSource(int32_t source) = 0;
    virtual void emptySlot112(...) = 0;
    virtual void startAFEDiagnostics() = 0;
    virtual void stopAFEDiagnostics() = 0;
    // The record adds no fields to `AfeDiagValues`, so a change to the collector's struct changes
    // what the service reads here.
    virtual void getAFEDiagnosticsData(tAFEDiagData *out) = 0;
    virtual void startVoIPDiagnostics() = 0;
    virtual void stopVoIPDiagnostics() = 0;
    // The record is a fixed array of 15 words in report order, so a reader finds a value by its
    // index. New values may not be put between existing ones.
    virtual void getVoIPDiagnosticsData(VoipDiagnosticsData *out) = 0;
    virtual int32_t getProductCode() = 0;
    virtual void emptySlot120(...) = 0;
    virtual void startEarconDetector(...) = 0;  // empty
    virtual void setEarconId(...) = 0;          // empty
    virtual int emptySlot123(...) = 0;
    virtual int emptySlot124(...) = 0;
    virtual int emptySlot125(...) = 0;
    // An override here is reached on device changes, so this slot is more than a placeholder in
    // the order.
    virtual void emptySlot126(...) = 0;  // called by setPlaybackDevices
    // No length is passed, so `paramId` alone tells how many bytes stand behind `value`. For
    // `getVOIPParam` the caller must provide a buffer large enough for the parameter it asks for.
    virtual int setVOIPParam(int32_t paramId, const uint8_t *value) = 0;
    virtual int getVOIPParam(int32_t paramId, uint8_t *out) = 0;
    // Tap, room, USPD and low-power detection (129-155).
    virtual void getTapDetectionResult(TapDetectionResult *out) = 0;
    virtual int processRoomDetection(int32_t value, Frame<float> &mic) = 0;
    // `TapPath` holds a callback and an int32_t pointer as members between calls. Keep the word
    // behind `result` alive until `unregisterTapDetectionCallback` has run.
    virtual int registerTapDetectionCallback(const AfeCallback &callback, int32_t *result) = 0;
    virtual int unregisterTapDetectionCallback() = 0;
    virtual int uspdRegisterCallback(const AfeCallback &callback) = 0;
    virtual int emptySlot134(...) = 0;
    virtual int uspdRegisterCallback2(const AfeCallback &callback) = 0;
    virtual int emptySlot136(...) = 0;
    virtual int uspdQuery() = 0;
    virtual int uspdSetParameter(int32_t kind, int32_t value) = 0;
    virtual int uspdSetParameter2(int32_t kind, int32_t value) = 0;
    virtual int emptySlot140(...) = 0;
    virtual int emptySlot141(...) = 0;
    virtual int getBasebandFrame(...) = 0;
    virtual void emptySlot143(...) = 0;
    virtual int registerLPMSDCallback(const AfeCallback &callback, int32_t value) = 0;
    virtual int unregisterLPMSDCallback() = 0;
    virtual int registerLPMSDCallback2(const AfeCallback &callback, int32_t value) = 0;
    virtual int unregisterLPMSDCallback2() = 0;
    virtual void setTapDetectorHold(int32_t flag) = 0;
    virtual void setTapDetectorHold2(int32_t flag) = 0;
    virtual int callTapDetector(int32_t first, int32_t second) = 0;
    virtual void setUpmixingState(int32_t state) = 0;
    virtual int setSpeechEnhancement(...) = 0;  // empty, answers 0
    virtual void emptySlot153(...) = 0;         // one four-valued service command lands here
    virtual int registerRoomDetectionCallback(const AfeCallback &callback, int32_t *result) = 0;
    virtual int unregisterRoomDetectionCallback() = 0;
    // Slots 156 to 168 follow here, after the range in the group heading above.
    virtual void setRoomEQ(int32_t index) = 0;
    virtual void setSpatialAudioEQ(int32_t index) = 0;
    virtual const char *getDebugInfo() = 0;
    virtual void emptySlot159(...) = 0;
    virtual void emptySlot160(...) = 0;
    virtual void emptySlot161(...) = 0;
    virtual void emptySlot162(...) = 0;
    virtual void emptySlot163(...) = 0;
    virtual void emptySlot164(...) = 0;
    virtual void emptySlot165(...) = 0;
    // The pointer carries no length, so at least 28 readable bytes must stand behind it.
    virtual void setMotionInfo(const uint8_t *motion) = 0;  // 28 bytes
    virtual float getMicRMSLevel() = 0;
    virtual int emptySlot168(...) = 0;
    // Internal operations, kept in the table so a product class can replace them (169-188).
    virtual bool applyConfigure(const void *tree, AfeConfigResult *result) = 0;
    virtual int processVoiceMultiMic(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int32_t value) = 0;
    virtual void getVADInfo(VadInfo *out) = 0;
    virtual void processPlaybackMain(Frame<float> &in, Frame<float> &out) = 0;
    virtual void processPlaybackVoIP(Frame<float> &in, Frame<float> &out) = 0;
    virtual int applySpeakerVolume(int32_t volume) = 0;
    virtual void setNDVCFreezeState(int32_t state) = 0;
    virtual int notifyNDVCFreeze() = 0;
    virtual void updateNDVCFreeze() = 0;
    // The value arrives as 32 bits but the destination is a single byte, so a number outside 0 to
    // 255 cannot be stored whole.
    virtual void setFlagValue(int32_t value, uint8_t *destination) = 0;
    virtual void setVoIPStayMuted2Unmute() = 0;
    virtual void setASRStayMuted2Unmute() = 0;
    virtual void wakewordStartDetected() = 0;
    virtual void wakewordEndDetected() = 0;
    virtual void selectRoomEQ(int32_t index) = 0;
    virtual int notifyRoomMode(int32_t mode) = 0;
    // The active beam selector's per-beam SNRs in dB (null without one).
    virtual const float *getBeamSelectorState() = 0;
    virtual void setSpatialAudioProcessingEQ(int32_t index, int32_t first, int32_t second) = 0;
    virtual void resetVoIPPlayback() = 0;
    virtual void resetMainPlayback() = 0;
    virtual void emptySlot189(...) = 0;
    // This is slot 190, the last one. A new operation can go after it without moving the others,
    // and `kAfeSlotCount` must then grow with it.
    virtual void emptySlot190(...) = 0;
};

// Logs "CreateAFE\n" and returns a new front end of this product; the
// caller owns it and destroys it through the interface.
VOXDSP_API AudioFrontEndBase *CreateAFE(const char *name = nullptr);

}  // namespace voxdsp

#endif
