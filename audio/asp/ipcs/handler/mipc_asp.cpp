#include "voxdsp/asp/mipc_asp.h"

#include <android/log.h>
#include <fcntl.h>
#include <mipc.h>
#include <port/port_path.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "voxdsp/asp/asp.h"
#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/fd_storage.h"

#define MZ_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "MZSP", __VA_ARGS__)
#define MZ_WARN(...) __android_log_print(ANDROID_LOG_WARN, "MZSP", __VA_ARGS__)
#define MZ_INFO(...) __android_log_print(ANDROID_LOG_INFO, "MZSP", __VA_ARGS__)
#define MZ_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, "MZSP", __VA_ARGS__)

namespace asp {
namespace {

constexpr const char *kButtonService = "com.zephan.buttond";
constexpr const char *kButtonEvent = "button";
constexpr const char *kDetectorService = "com.corvane.vantor";
constexpr const char *kDetectorEvent = "AEDDetectorStateChanged";
constexpr int kBeamLogPeriod = 50;
constexpr unsigned kArbitrationBytes = 256;
constexpr unsigned kAudioFeaturesBytes = 1228;
constexpr uint32_t kMetadataReplyBytes = 2048;
constexpr uint32_t kAudioFormatReplyBytes = 4096;
constexpr uint32_t kUltrasoundParamReplyBytes = 12;
constexpr int32_t kCmdButtonTimestamp = 56;
constexpr int32_t kCmdDetectorState = 140;
constexpr int kCaptureMode = 0777;

// ---- command forwarding: a negative status is reported as 0 ------------

int visible(int32_t status) { return status < 0 ? 0 : status; }

int forwardIntSet(const char *fn, int32_t code, int32_t value) {
    MZ_DEBUG("%s: code=%d", fn, code);
    const int32_t ret = aspExecuteCommand(code, sizeof value, &value, nullptr, nullptr);
    MZ_DEBUG("%s: ExecuteCommand, ret=[%d]", fn, ret);
    return visible(ret);
}

int forwardStringSet(const char *fn, int32_t code, const char *text) {
    MZ_INFO("%s: [%d], value=[%s]", fn, code, text);
    uint8_t reply[4] = {};
    uint32_t replySize = sizeof reply;
    const int32_t ret =
        aspExecuteCommand(code, static_cast<uint32_t>(std::strlen(text)), text, &replySize, reply);
    MZ_INFO("%s: ExecuteCommand, ret=[%d]", fn, ret);
    return visible(ret);
}

int forwardGet(const char *fn, int32_t code, uint32_t dataSize, const void *data, uint32_t *size, void *buffer) {
    MZ_DEBUG("%s: code=%d", fn, code);
    if (data && dataSize >= sizeof(int32_t)) {
        int32_t first = 0;
        std::memcpy(&first, data, sizeof first);
        MZ_DEBUG("%s: code=%d cmdData=%d", fn, code, first);
    }
    return visible(aspExecuteCommand(code, dataSize, data, size, buffer));
}

int forwardIntGet(const char *fn, int32_t code, uint32_t replyBytes, int *value) {
    int32_t reply[2] = {};
    uint32_t replySize = replyBytes;
    const int32_t ret = aspExecuteCommand(code, 0, nullptr, &replySize, reply);
    *value = reply[0];
    MZ_DEBUG("%s: [%d], cmdCode=[%d],cmdSize=[%d],replyValue[%d], replySize[%d]", fn, ret, code, 0, reply[0],
             static_cast<int>(replySize));
    return visible(ret);
}

// A get-style command whose reply is thrown away.
int forwardDiscarded(const char *fn, int32_t code, uint32_t dataSize, const void *data, uint32_t replyBytes) {
    std::vector<uint8_t> reply(replyBytes, 0);
    uint32_t replySize = replyBytes;
    return forwardGet(fn, code, dataSize, data, &replySize, reply.data());
}

// ---- capture and injection ---------------------------------------------

const char *const kCaptureFiles[] = {"/data/mixer_meta/rawCaptureMics.pcm", "/data/mixer_meta/rawCaptureReference.pcm",
                                     "/data/mixer_meta/rawCaptureProcessed.pcm",
                                     "/data/mixer_meta/rawCaptureAecOut.pcm"};
const char *const kInjectionFiles[] = {
    "/data/mixer_meta/rawInjectionMics.pcm", "/data/mixer_meta/rawInjectionReference.pcm",
    "/data/mixer_meta/rawInjectionProcessed.pcm", "/data/mixer_meta/rawInjectioneAecOut.pcm"};

// Descriptors of the last start; the storage owns them once it took them.
struct Descriptors {
    int fds[4] = {-1, -1, -1, -1};
    bool taken = false;
    void closeUntaken() {
        for (int &fd : fds) {
            if (!taken && fd >= 0) ::close(fd);
            fd = -1;
        }
        taken = false;
    }
};
std::mutex descriptorMutex;
Descriptors captureFds, injectionFds;

int startCapture(int32_t type) {
    constexpr const char *fn = "mzspStartCapture";
    MZ_INFO("%s: property=[%s];value[%d]", fn, "MZSP_START_CAPTURE", type);
    std::lock_guard<std::mutex> lock(descriptorMutex);
    captureFds.closeUntaken();
    for (int i = 0; i < 4; ++i) {
        captureFds.fds[i] =
            ::open(port::path(kCaptureFiles[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCaptureMode);
        if (captureFds.fds[i] < 0) {
            MZ_ERR("%s: Error creating files, [%d][%d]", fn, i, errno);
            captureFds.closeUntaken();
            return -1;
        }
    }
    const int32_t status = FileDescriptorStorage::instance().startCapture(
        static_cast<asp_pipeline_type_t>(type), captureFds.fds[0], captureFds.fds[1], captureFds.fds[2],
        captureFds.fds[3]);
    captureFds.taken = status >= 0;
    return status;
}

int stopCapture(int32_t type) {
    MZ_DEBUG("%s", "mzspStopCapture");
    std::lock_guard<std::mutex> lock(descriptorMutex);
    const int32_t status =
        FileDescriptorStorage::instance().startCapture(static_cast<asp_pipeline_type_t>(type), -1, -1, -1, -1);
    captureFds.closeUntaken();
    return status;
}

int startInjection(int32_t type) {
    constexpr const char *fn = "mzspStartInjection";
    if (!isDebugBuildAllowed()) {
        MZ_ERR("%s: ASP injection is disabled for ship build, [%d][%d]", fn, type, 0);
        return -1;
    }
    std::lock_guard<std::mutex> lock(descriptorMutex);
    injectionFds.closeUntaken();
    for (int i = 0; i < 4; ++i)
        injectionFds.fds[i] = ::open(port::path(kInjectionFiles[i]).c_str(), O_RDONLY | O_CLOEXEC);
    const int32_t status = FileDescriptorStorage::instance().startInjection(
        static_cast<asp_pipeline_type_t>(type), 0, injectionFds.fds[0], injectionFds.fds[1], injectionFds.fds[2],
        injectionFds.fds[3]);
    injectionFds.taken = status >= 0;
    return status;
}

int stopInjection(int32_t type) {
    constexpr const char *fn = "mzspStopInjection";
    if (!isDebugBuildAllowed()) {
        MZ_ERR("%s: ASP injection is disabled for ship build, [%d][%d]", fn, type, 0);
        return -1;
    }
    std::lock_guard<std::mutex> lock(descriptorMutex);
    const int32_t status =
        FileDescriptorStorage::instance().startInjection(static_cast<asp_pipeline_type_t>(type), 0, -1, -1, -1, -1);
    injectionFds.closeUntaken();
    return status;
}

int startDfdCapture(int32_t type) {
    constexpr const char *fn = "mzspDfdStartCapture";
    if (!isDebugBuildAllowed()) {
        MZ_ERR("%s: ASP capture is disabled for ship build, [%d][%d]", fn, type, 0);
        return -1;
    }
    int fds[4] = {-1, -1, -1, -1};
    initiateDfdCapture(static_cast<asp_pipeline_type_t>(type), fds);
    MZ_INFO("%s: pipeline=%d, fdIn=%d, fdOut=%d, fdRef=%d, fdAec=%d", fn, type, fds[0], fds[1], fds[2], fds[3]);
    const int32_t status =
        FileDescriptorStorage::instance().startCapture(static_cast<asp_pipeline_type_t>(type), fds[0], fds[2], fds[1], fds[3]);
    if (status < 0)
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    return status;
}

// ---- integer properties --------------------------------------------------

enum class IntKind { Unknown, Command, Special };
struct IntProperty {
    IntKind kind;
    int32_t setCode;
    int32_t getCode;      // 0: no getter
    uint32_t getBytes;
};

const std::map<std::string, IntProperty> &intProperties() {
    static const std::map<std::string, IntProperty> table = {
        {"MZSP_SET_IN_VOICE_MESSAGING", {IntKind::Unknown, 0, 0, 0}},
        {"MZSP_CMD_NOTIFY_PLAYBACK_STATUS", {IntKind::Unknown, 0, 0, 0}},
        {"MZSP_CMD_NOTIFY_MUSIC_STATUS", {IntKind::Command, 13, 0, 0}},
        {"MZSP_CMD_NOTIFY_TTS_STATUS", {IntKind::Command, 1, 0, 0}},
        {"MZSP_CMD_NOTIFY_ALARM_STATUS", {IntKind::Command, 9, 0, 0}},
        {"MZSP_CMD_NOTIFY_EARCON_STATUS", {IntKind::Command, 18, 0, 0}},
        {"MZSP_CMD_SET_LISTENING_MODE", {IntKind::Command, 146, 0, 0}},
        {"MZSP_CMD_NOTIFY_MIC_MUTED", {IntKind::Command, 4, 0, 0}},
        {"MZSP_CMD_NOTIFY_VOIP_MODE", {IntKind::Command, 3, 0, 0}},
        {"MZSP_CMD_NOTIFY_CURRENT_VOLUME", {IntKind::Command, 5, 0, 0}},
        {"MZSP_CMD_AFE_DATA_CAPTURE", {IntKind::Command, 20, 0, 0}},
        {"MZSP_CMD_NOTIFY_ASR_STREAM_STOPPED", {IntKind::Command, 14, 0, 0}},
        {"MZSP_CMD_NOTIFY_ASR_STREAM_ERROR", {IntKind::Command, 15, 0, 0}},
        {"MZSP_CMD_NOTIFY_VOICE_MESSAGING_MODE", {IntKind::Command, 12, 0, 0}},
        {"MZSP_START_CAPTURE", {IntKind::Special, 0, 0, 0}},
        {"MZSP_STOP_CAPTURE", {IntKind::Special, 0, 0, 0}},
        {"MZSP_CMD_SET_VOIP_CONFIG", {IntKind::Special, 74, 0, 0}},
        {"MZSP_CMD_SET_ULTRASOUND", {IntKind::Command, 76, 80, 4}},
        {"MZSP_CMD_SET_LOW_POWER_MODE_STATUS", {IntKind::Command, 78, 0, 0}},
        {"MZSP_CMD_FORCE_LOW_POWER_MODE", {IntKind::Command, 86, 0, 0}},
        {"MZSP_CMD_REQUEST_ULTRASOUND_METADATA", {IntKind::Special, 81, 0, 0}},
        {"MZSP_CMD_GET_ULTRASOUND_PARAMETER", {IntKind::Special, 90, 0, 0}},
        {"MZSP_CMD_NOTIFY_FLASH_BRIEFING_STATUS", {IntKind::Command, 70, 0, 0}},
        {"MZSP_CMD_SET_ULTRASOUND_RANGE", {IntKind::Command, 92, 93, 8}},
        {"MZSP_CMD_SET_ULTRASOUND_SENSITIVITY", {IntKind::Command, 94, 95, 8}},
        {"MZSP_START_INJECTION", {IntKind::Special, 0, 0, 0}},
        {"MZSP_STOP_INJECTION", {IntKind::Special, 0, 0, 0}},
        {"MZSP_DFD_START_CAPTURE", {IntKind::Special, 0, 0, 0}},
        {"MZSP_DFD_STOP_CAPTURE", {IntKind::Command, 59, 0, 0}},
        {"MZSP_CMD_SET_STOP_TQX_CALIBRATION_PHASE", {IntKind::Special, 138, 0, 0}},
        {"MZSP_CMD_GET_AUDIO_FORMAT", {IntKind::Special, 91, 0, 0}},
    };
    return table;
}

int setSpecialInt(const std::string &name, int value) {
    constexpr const char *fn = "mzspCmdNotifyStatusHandler";
    if (name == "MZSP_START_CAPTURE") return startCapture(value);
    if (name == "MZSP_STOP_CAPTURE") return stopCapture(value);
    if (name == "MZSP_START_INJECTION") return startInjection(value);
    if (name == "MZSP_STOP_INJECTION") return stopInjection(value);
    if (name == "MZSP_DFD_START_CAPTURE") return startDfdCapture(value);
    if (name == "MZSP_CMD_SET_VOIP_CONFIG") {
        // Most significant byte first: parameter identifier, then the switch.
        const uint32_t v = static_cast<uint32_t>(value);
        const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        uint8_t reply[4] = {};
        uint32_t replySize = sizeof reply;
        MZ_INFO("%s: [%d], value=[%d]", fn, 74, value);
        return visible(aspExecuteCommand(74, sizeof bytes, bytes, &replySize, reply));
    }
    if (name == "MZSP_CMD_REQUEST_ULTRASOUND_METADATA") return forwardDiscarded(fn, 81, 4, &value, kMetadataReplyBytes);
    if (name == "MZSP_CMD_GET_AUDIO_FORMAT") return forwardDiscarded(fn, 91, 4, &value, kAudioFormatReplyBytes);
    if (name == "MZSP_CMD_SET_STOP_TQX_CALIBRATION_PHASE") {
        MZ_INFO("%s: value=%d", "mzspCmdSetStopTqxCalibrationPhase", value);
        return forwardIntSet(fn, 138, value);
    }
    // MZSP_CMD_GET_ULTRASOUND_PARAMETER
    int32_t reply[3] = {};
    uint32_t replySize = kUltrasoundParamReplyBytes;
    const int status = forwardGet(fn, 90, 4, &value, &replySize, reply);
    if (status == 0)
        MZ_INFO("%s: property=%s, ultrasoundParamId=%d, ultrasoundParamValue=%d", fn, name.c_str(), reply[0], reply[1]);
    return status;
}

int intSetter(MipcHandleStruct *, const char *name, int value, void *) {
    constexpr const char *fn = "mzspCmdNotifyStatusHandler";
    MZ_DEBUG("%s: property=%s", fn, name);
    const auto &table = intProperties();
    const auto it = table.find(name);
    if (it == table.end() || it->second.kind == IntKind::Unknown) {
        MZ_WARN("%s: property=%s, unknown", fn, name);
        return 0;
    }
    if (it->second.kind == IntKind::Special) return setSpecialInt(it->first, value);
    return forwardIntSet(fn, it->second.setCode, value);
}

int intGetter(MipcHandleStruct *, const char *name, int *value, void *) {
    constexpr const char *fn = "mzspIntGetHandler";
    MZ_DEBUG("%s: property=%s", fn, name);
    const auto &table = intProperties();
    const auto it = table.find(name);
    if (it == table.end() || it->second.getCode == 0) {
        MZ_WARN("%s: property=%s, unknown", fn, name);
        return 0;
    }
    const int ret = forwardIntGet(fn, it->second.getCode, it->second.getBytes, value);
    MZ_DEBUG("%s: [%d], ret=[%d]", fn, *value, ret);
    return ret;
}

// ---- string properties ---------------------------------------------------

struct StringProperty {
    int32_t setCode;  // 0: no setter
    int32_t getCode;  // 0: no getter
};

const std::map<std::string, StringProperty> &stringProperties() {
    static const std::map<std::string, StringProperty> table = {
        {"MZSP_CMD_REQUEST_ARBITRATION_JSON", {0, 23}},
        {"MZSP_CMD_SET_USER_EQ_INFO", {21, 0}},
        {"MZSP_CMD_RESET_USER_EQ", {30, 0}},
        {"MZSP_CMD_ADJUST_USER_EQ_INFO", {28, 0}},
        {"MZSP_CMD_SET_VOLUME_CURVE", {38, 0}},
        {"MZSP_CMD_SET_CROSSOVER_CONFIG", {37, 0}},
        {"MZSP_CMD_GET_USER_EQ_INFO", {0, 29}},
        {"MZSP_CMD_GET_OXA_LOCAL_INFO", {0, 26}},
        {"MZSP_CMD_SET_OXA_LOCAL_REQUEST", {25, 0}},
        {"MZSP_CMD_NOTIFY_OXA_MODE", {8, 0}},
        {"MZSP_CMD_NOTIFY_OXA_CLUSTER_INFO", {24, 0}},
        {"MZSP_CMD_SET_ALARM_STATUS_WITH_TIMESTAMP", {53, 0}},
        {"MZSP_CMD_SET_MUSIC_ALARM_STATUS_WITH_TIMESTAMP", {54, 0}},
        {"MZSP_CMD_SET_TAP_DETECTOR_STATE", {69, 0}},
        {"MZSP_CMD_GET_AFE_VERSION", {0, 79}},
        {"MZSP_CMD_SET_ULTRASOUND_PARAMETER", {89, 0}},
        {"MZSP_CMD_SET_EC_REF_DELAY", {112, 0}},
        {"MZSP_CMD_GET_AFE_DEBUG_INFO", {0, 109}},
        {"MZSP_CMD_REQUEST_AUDIO_FEATURES", {0, 110}},
        {"MZSP_CMD_GET_MIC_RMS_LEVEL", {0, 111}},
        {"MZSP_CMD_GET_ASR_AUDIO_FORMAT", {0, 91}},
        {"MZSP_CMD_SET_WAKEWORD_METADATA", {114, 0}},
        {"MZSP_CMD_GET_PLAYBACK_POWER_INFO", {0, 117}},
        {"MZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLL", {81, 0}},
        {"MZSP_CMD_SET_START_TQX_CALIBRATION_PHASE", {137, 0}},
        {"MZSP_CMD_SET_LOCALIZATION_STIMULUS", {139, 0}},
    };
    return table;
}

int stringSetter(MipcHandleStruct *, const char *name, const char *value, void *) {
    constexpr const char *fn = "mzspStringSetHandler";
    const auto &table = stringProperties();
    const auto it = table.find(name);
    if (it == table.end() || it->second.setCode == 0 || !value) return mipcErrInvalidArg;
    const std::string property = name;
    const int32_t code = it->second.setCode;
    if (property == "MZSP_CMD_NOTIFY_OXA_MODE") return forwardIntSet(fn, code, std::atoi(value));
    if (property == "MZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLL") {
        int32_t words[2] = {};
        if (convertUspdMetadataInputJson(value, &words[0], &words[1]) != 0) {
            MZ_ERR("%s: error, invalid input json", fn);
            return mipcErrInvalidArg;
        }
        return forwardDiscarded(fn, code, sizeof words, words, kMetadataReplyBytes);
    }
    if (property == "MZSP_CMD_SET_START_TQX_CALIBRATION_PHASE") MZ_INFO("%s", "mzspCmdSetStartTqxCalibrationPhase");
    if (property == "MZSP_CMD_SET_LOCALIZATION_STIMULUS") MZ_INFO("%s", "mzspCmdSetLocalizationStimulus");
    return forwardStringSet(fn, code, value);
}

int stringGetter(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *) {
    constexpr const char *fn = "mzspStringGetHandler";
    const auto &table = stringProperties();
    const auto it = table.find(name);
    if (it == table.end() || it->second.getCode == 0) return mipcErrNoSuchProperty;
    const std::string property = name;
    const unsigned length = size ? *size : 0;
    if (property == "MZSP_CMD_GET_OXA_LOCAL_INFO")
        MZ_DEBUG(":%s: property=%s;bufLen=%d", fn, name, static_cast<int>(length));
    else
        MZ_DEBUG("%s: property=%s;bufLen=%d", fn, name, static_cast<int>(length));
    if (!buffer || !size) {
        if (property == "MZSP_CMD_GET_MIC_RMS_LEVEL")
            MZ_ERR("%s: error, null param", fn);
        else
            MZ_ERR("%s: error, buffer=NULL", fn);
        return mipcErrInvalidArg;
    }
    const int32_t code = it->second.getCode;
    if (property == "MZSP_CMD_REQUEST_ARBITRATION_JSON") {
        if (length < kArbitrationBytes) {
            MZ_ERR("%s: error buffer size too small, got=%d;need=%d", fn, static_cast<int>(length),
                   static_cast<int>(kArbitrationBytes));
            *size = kArbitrationBytes;
            return mipcErrBufferTooSmall;
        }
        const int32_t appSize = static_cast<int32_t>(length);
        MZ_DEBUG("%s: buffersize=%d", fn, static_cast<int>(length));
        return forwardGet(fn, code, sizeof appSize, &appSize, size, buffer);
    }
    if (property == "MZSP_CMD_REQUEST_AUDIO_FEATURES" && length < kAudioFeaturesBytes) {
        MZ_ERR("%s: error; buffer size too small. Increasing buffer size, got=%d; need=%d", fn,
               static_cast<int>(length), static_cast<int>(kAudioFeaturesBytes));
        *size = kAudioFeaturesBytes;
        return mipcErrBufferTooSmall;
    }
    MZ_DEBUG("%s: buffersize=%d", fn, static_cast<int>(length));
    if (property == "MZSP_CMD_GET_ASR_AUDIO_FORMAT") {
        // The format text does not fit the library's first buffer, and the
        // manager cannot say what it needs: ask for its largest reply.
        if (length < kAudioFormatReplyBytes) {
            *size = kAudioFormatReplyBytes;
            return mipcErrBufferTooSmall;
        }
        const int32_t asr = ASP_PIPELINE_ASR;
        return forwardGet(fn, code, sizeof asr, &asr, size, buffer);
    }
    return forwardGet(fn, code, 0, nullptr, size, buffer);
}

// ---- events ----------------------------------------------------------------

const char *eventName(int32_t code) {
    switch (code) {
        case 1: return "beam_direction";
        case 2: return "signal_discontinuity";
        case 3: return "beam_index";
        case 4: return "ir_code_match";
        case 5: return "active_input_source";
        case 6: return "active_erle_flag_source";
        case 7: return "active_erle_raw_metric_source";
        case 8: return "earcon_result";
        case 10: return "lineinput_activity_state";
        case 11: return "TAP_DETECTED";
        case 16: return "notify_lpmsd_event";
        case 17: return "notify_ultrasound_event";
        case 18: return "notify_ultrasound_metadata";
        case 19: return "notify_pipeline_status";
        case 20: return "notify_ultrasound_ramp_down_end";
        case 21: return "notify_dsp_asr_status";
        case 22: return "pipeline_audio_format";
        case 26: return "tqx_calibration_result";
        default: return nullptr;
    }
}

int32_t wordAt(const void *data, int index) {
    int32_t word = 0;
    std::memcpy(&word, static_cast<const uint8_t *>(data) + 4 * index, sizeof word);
    return word;
}

class MipcAudioSignalProcessor {
public:
    ~MipcAudioSignalProcessor() {
        MZ_INFO("%s: Destructor", "~MipcAudioSignalProcessor");
        mipcDeInit();
    }

    int mipcInit() {
        constexpr const char *fn = "mipcInit";
        MZ_DEBUG("%s", fn);
        int status = 0;
        handle_ = MipcOpenEx(kMzspServiceName, &status);
        if (!handle_) {
            MZ_ERR("%s: error=%d", fn, status);
            return status != 0 ? status : mipcErrInternal;
        }
        MZ_INFO("%s: MZSP mipcinit, success", fn);
        for (const auto &entry : intProperties()) {
            const bool readable = entry.second.getCode != 0;
            status = MipcRegisterIntProperty(handle_, entry.first.c_str(), readable ? intGetter : nullptr, intSetter,
                                             this);
            if (status != 0) return registrationFailed(entry.first, status);
        }
        for (const auto &entry : stringProperties()) {
            status = MipcRegisterStringProperty(handle_, entry.first.c_str(),
                                                entry.second.getCode ? stringGetter : nullptr,
                                                entry.second.setCode ? stringSetter : nullptr, this);
            if (status != 0) return registrationFailed(entry.first, status);
        }
        status = MipcSubscribeExt(handle_, kButtonService, kButtonEvent, onButton, this);
        if (status != 0) {
            MZ_INFO("%s: Failed to register callback, source=%s,error=%d", fn, kButtonService, status);
            return status;
        }
        status = MipcSubscribeExt(handle_, kDetectorService, kDetectorEvent, onDetector, this);
        if (status != 0) {
            MZ_ERR("%s: Failed to register callback, source=%s,error=%d", fn, kDetectorService, status);
            return status;
        }
        MZ_INFO("%s: done", fn);
        return 0;
    }

    void onEvent(int32_t code, int32_t size, const void *data) {
        constexpr const char *fn = "mzsp_onEvent";
        const char *name = eventName(code);
        if (!name) {
            MZ_WARN("%s: No event name assigned, cannot send event", fn);
            return;
        }
        if (size < 0 || (size > 0 && !data)) size = 0;
        switch (code) {
            case 1: return beamDirection(size, data);
            case 11:
            case 19: return joinedWords(code, name, size, data);
            case 18:
            case 22:
            case 26:
                if (size > 0) return sendString(name, std::string(static_cast<const char *>(data),
                                                                  strnlen(static_cast<const char *>(data),
                                                                          static_cast<size_t>(size))));
                if (code == 18) return sendNone(name);
                return sendString(name, "");
            case 20: return sendNone(name);
            case 3:
                if (++beamEvents_ >= kBeamLogPeriod) {
                    beamEvents_ = 0;
                    MZ_INFO("%s: what=%d, event_name=%s, val=%d", fn, code, name, size >= 4 ? wordAt(data, 0) : 0);
                }
                break;
            case 10:
                if (size >= 4) MZ_INFO("%s: Line In Activity State: %d", fn, wordAt(data, 0));
                break;
            default: break;
        }
        sendInts(name, size, data);
        if (code == 2) {
            const char *type = "unknown";
            if (size >= 4)
                type = pipelineTypeName(static_cast<asp_pipeline_type_t>(wordAt(data, 0)));
            else
                MZ_DEBUG("%s: unknown pipeline type", fn);
            MZ_INFO("%s: source=%s:SignalDiscontinuity=1;CT;1:NR", fn, type);
        }
    }

private:
    int registrationFailed(const std::string &name, int status) {
        MZ_ERR("%s: Failed to register property, source=%s,error=%d", "mipcInit", name.c_str(), status);
        return status;
    }

    void mipcDeInit() {
        if (!handle_) return;
        MZ_INFO(":%s UnRegistering properties", "mipcDeInit");
        for (const auto &entry : intProperties()) MipcUnregisterProperty(handle_, entry.first.c_str(), nullptr);
        for (const auto &entry : stringProperties()) MipcUnregisterProperty(handle_, entry.first.c_str(), nullptr);
        MipcUnsubscribeExt(handle_, kDetectorService, kDetectorEvent, nullptr);
        MipcClose(handle_);
        handle_ = nullptr;
    }

    void report(const char *name, int status) {
        if (status != 0) MZ_WARN("%s: send event %s failed, status=%d", "mzsp_onEvent", name, status);
    }
    void sendNone(const char *name) { report(name, MipcCreateAndSendEventWithParameters(handle_, name, "%l", 1)); }
    void sendString(const char *name, const std::string &text) {
        report(name, MipcCreateAndSendEventWithParameters(handle_, name, "%s%l", text.c_str(), 1));
    }
    void sendInts(const char *name, int32_t size, const void *data) {
        if (size == 0) return sendNone(name);
        if (size >= 8 && size <= 11)
            return report(name, MipcCreateAndSendEventWithParameters(handle_, name, "%d%d%l", wordAt(data, 0),
                                                                     wordAt(data, 1), 1));
        if (size >= 4 && size <= 7)
            return report(name, MipcCreateAndSendEventWithParameters(handle_, name, "%d%l", wordAt(data, 0), 1));
        MZ_WARN("%s: parse input args for event %s failed. Too many input args", "sendMipcEventWithInt", name);
    }
    void beamDirection(int32_t size, const void *data) {
        constexpr const char *fn = "mzsp_onEvent";
        if (size == 12) {
            float values[3];
            std::memcpy(values, data, sizeof values);
            char text[128];
            std::snprintf(text, sizeof text, "%.6f %.6f %.6f", static_cast<double>(values[0]),
                          static_cast<double>(values[1]), static_cast<double>(values[2]));
            MZ_INFO("%s: Beam direction: %s", fn, text);
            return sendString("beam_direction", text);
        }
        if (size == 4) return sendInts("beam_direction", size, data);
        MZ_WARN("%s: invalid argument for beam direction event", fn);
        MZ_WARN("%s: No event name assigned, cannot send event", fn);
    }
    void joinedWords(int32_t code, const char *name, int32_t size, const void *data) {
        const int count = code == 11 ? 3 : 2;
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ",";
            text += std::to_string(size >= 4 * (i + 1) ? wordAt(data, i) : 0);
        }
        if (code == 11) MZ_INFO("%s: Tap Detect Status: %s", "mzsp_onEvent", text.c_str());
        sendString(name, text);
    }

    static void onButton(MipcHandleStruct *, const char *, MipcEventHandleStruct *event, void *) {
        constexpr const char *fn = "mipcButtonPressedCallback";
        const char *button = nullptr;
        int state = 0;
        int status = MipcGetStringParam(event, &button);
        if (status != 0) {
            MZ_INFO("%s: Failed to get button name, source=%s,error=%d", fn, kButtonService, status);
            return;
        }
        status = MipcGetIntParam(event, &state);
        if (status != 0) {
            MZ_INFO("%s: Failed to get button state, source=%s,error=%d", fn, kButtonService, status);
            return;
        }
        if (state != 1 && state != 2) return;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string text = createAspTimeStampConfig(state == 1 ? 1 : 0, now.tv_sec, now.tv_nsec);
        forwardStringSet(fn, kCmdButtonTimestamp, text.c_str());
    }

    static void onDetector(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event, void *) {
        constexpr const char *fn = "mzspCmdAEDStateChange";
        if (!name || std::strcmp(name, kDetectorEvent) != 0) return;
        const char *state = nullptr;
        const int status = MipcGetStringParam(event, &state);
        if (status != 0) {
            MZ_ERR("%s: Failed to get AED status, source=%s,error=%d", fn, kDetectorService, status);
            return;
        }
        forwardIntSet(fn, kCmdDetectorState, std::strcmp(state, "Running") == 0 ? 1 : 0);
    }

    MipcHandleStruct *handle_ = nullptr;
    int32_t beamEvents_ = 0;
};

void onManagerEvent(void *user, int32_t what, int32_t size, const void *data) {
    static_cast<MipcAudioSignalProcessor *>(user)->onEvent(what, size, data);
}

std::mutex instanceMutex;
MipcAudioSignalProcessor *instance = nullptr;  // lives as long as the process

}  // namespace

int32_t createMzspInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance) return 0;
    // Leave the bus cleanly when the process ends: the callback thread must
    // not outlive the rest of the process. The tables are built first so that
    // they are destroyed after this handler ran.
    intProperties();
    stringProperties();
    static const bool atExit = std::atexit(destroyMzspInstance) == 0;
    (void)atExit;
    instance = new MipcAudioSignalProcessor();
    const int res = instance->mipcInit();
    if (res != 0) {
        MZ_ERR("%s: res=%d. Error creating MZSP instance", "createInstanceLocked", res);
        return -1;
    }
    MZ_INFO("%s: Created MZSP instance", "createInstanceLocked");
    asp_set_event_callback(onManagerEvent, instance);
    return 0;
}

void destroyMzspInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance) return;
    aspUnsetEventCallbackIfCreated(onManagerEvent);
    delete instance;
    instance = nullptr;
}

}  // namespace asp
