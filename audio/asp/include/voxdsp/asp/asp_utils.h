// Helpers shared by the service's manager, IPC service, audio control and
// capture storage: time, names, the JSON texts of commands and events,
// rate-limited logging, the audio-control settings file, the build-type gate
// and the descriptor hand-over of the external capture server.
#ifndef VOXDSP_ASP_ASP_UTILS_H
#define VOXDSP_ASP_ASP_UTILS_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

namespace asp {

class PipelineConfig;

constexpr int32_t kJsonTextMax = 4096;

// Output device bits of the platform.
constexpr uint32_t kDeviceOutSpeaker = 0x2;
constexpr uint32_t kDeviceOutA2dp = 0x80;
constexpr uint32_t kDeviceOutA2dpHeadphones = 0x100;
constexpr uint32_t kDeviceOutA2dpSpeaker = 0x200;
constexpr uint32_t kDeviceOutHdmi = 0x400;

// Time.
VOXDSP_API int64_t monotonicTimeUs();
VOXDSP_API int64_t samplesToUs(int64_t samples, uint32_t sampleRate);

// Names and mappings.
VOXDSP_API const char *pipelineTypeName(asp_pipeline_type_t type);
VOXDSP_API asp_pipeline_type_t outputDeviceToPipelineType(uint32_t deviceMask);
VOXDSP_API bool isSpeakerOnly(uint32_t deviceMask);
VOXDSP_API bool pathExists(const std::string &path);

// Records of the crossover and volume-curve commands.
constexpr int32_t kCrossoverMaxSets = 8;
constexpr int32_t kCrossoverWords = 1 + 4 * kCrossoverMaxSets;  // 33
constexpr int32_t kVolumeCurveMax = 3;
constexpr int32_t kVolumeCurveGains = 31;
constexpr int32_t kVolumeCurveStride = 1 + kVolumeCurveGains;        // 32
constexpr int32_t kVolumeCurveWords = 1 + kVolumeCurveStride * kVolumeCurveMax;  // 97
struct CrossoverRecord {
    int32_t words[kCrossoverWords] = {};
};
// Gains are 32-bit floats held bit for bit in their words.
struct VOXDSP_API VolumeCurveRecord {
    int32_t words[kVolumeCurveWords] = {};
    float gain(int32_t curve, int32_t index) const;
    void setGain(int32_t curve, int32_t index, float gain);
};

// JSON conversions; results as the commands answer them.
VOXDSP_API int32_t convertOXALocalConfigReq(const char *text);
VOXDSP_API int32_t convertOXAGetLocalInfo(int32_t config, char *reply, size_t replySize);
VOXDSP_API int32_t convertOXAClusterConfigInfo(const char *text);
VOXDSP_API int32_t convertCrossOverConfig(const char *text, CrossoverRecord *record);
VOXDSP_API int32_t convertVolumeCurveConfig(const char *text, VolumeCurveRecord *record);
VOXDSP_API int32_t convertDolbyProfileToAVLContent(const char *text, int32_t *contentType);
VOXDSP_API int32_t convertAudioNormalizationLevel(const char *text, int32_t *level);
VOXDSP_API std::string createAspTimeStampConfig(int32_t state, int64_t seconds, int64_t nanoseconds);
VOXDSP_API bool convertOxaClusterInfo(const char *text);
// The audio format object of one pipeline; the caller deletes it.
VOXDSP_API cJSON *pipelineAudioFormatJson(const PipelineConfig &pipeline, asp_pipeline_type_t type,
                                          uint32_t micCount);
VOXDSP_API int32_t parsePowerDataToStr(const float *values, int32_t count, char *out, int32_t size);
VOXDSP_API int32_t convertUspdMetadataInputJson(const char *text, int32_t *seqId, int32_t *prerollSamples);

// JSON accessors.
VOXDSP_API int32_t getCJsonKeyNumArrayItems(const cJSON *object, const char *key);
VOXDSP_API int32_t getCJsonBoolVal(const cJSON *object, const char *key);
VOXDSP_API int32_t getCJsonChars(const cJSON *object, char *out, int32_t size);

// Rate-limited logging of repeating conditions.
enum LogKind : int32_t {
    LOG_KIND_NOT_ENOUGH_DATA = 0,
    LOG_KIND_NO_MATCH = 1,
    LOG_KIND_LOOPBACK_ZERO = 2,
    LOG_KIND_SIZE_TOO_LARGE = 3,
    LOG_KIND_END = 4,
};
constexpr int32_t kSuppressWindowMs = 60000;
constexpr uint32_t kSuppressMaxLines = 1;

class VOXDSP_API LogSuppressor {
public:
    static LogSuppressor &instance();
    // Whether the caller may log its line now.
    bool shouldLog(uintptr_t source, int32_t kind, int32_t windowMs, uint32_t maxLines);
    // For tests: the clock in microseconds (monotonic by default).
    void setClock(int64_t (*clock)()) { clock_ = clock; }

private:
    struct Entry {
        int64_t windowUs;
        uint32_t maxLines;
        uint32_t logged;
        uint32_t suppressed;
        int64_t startUs;
        int32_t kind;
    };
    std::mutex mutex_;
    std::map<uintptr_t, Entry> entries_;
    int64_t (*clock_)() = monotonicTimeUs;
};
VOXDSP_API const char *logKindName(int32_t kind);

// The settings file of audio control.
class VOXDSP_API ConfigFileIO {
public:
    static ConfigFileIO &instance();
    ConfigFileIO();  // loads the first existing settings file
    ~ConfigFileIO();
    ConfigFileIO(const ConfigFileIO &) = delete;
    ConfigFileIO &operator=(const ConfigFileIO &) = delete;

    int32_t saveToFileLocked();
    int32_t updateFromJson(const char *text);
    int32_t readAsText(std::string *out) const;

    cJSON *mRoot = nullptr;
};
VOXDSP_API extern const char *const kAudioCtrlPrimary;  // "/data/cvzn_audio/audioCtrl.cfg"
VOXDSP_API extern const char *const kAudioCtrlMisc;     // "/data/misc/audio/audioCtrl.cfg"
VOXDSP_API extern const char *const kAudioCtrlVendor;   // "/data/vendor/cvzn_audio/audioCtrl.cfg"

// Whether this build allows injection and external capture (cached).
VOXDSP_API bool isDebugBuildAllowed();
// Recomputes on the next call (tests change the properties).
VOXDSP_API void resetBuildTypeGateForTest();

// Connects to the external capture server and receives the input, output,
// reference and AEC-output descriptors (each -1 when not received).
VOXDSP_API void initiateDfdCapture(asp_pipeline_type_t type, int fds[4]);
VOXDSP_API extern const char *const kDfdServerPath;  // "/data/dfd/domain_server"

}  // namespace asp

#endif
