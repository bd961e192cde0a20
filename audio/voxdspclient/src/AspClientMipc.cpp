#include "AspClientMipc.h"

#include "audiofw/aud_log.h"
#include "mipc.h"
#include "sharedmem/sharedmem.h"

#include <json/json.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace aspclient {

namespace {

constexpr const char *kTag = "AspClientMipc";
constexpr const char *kService = "com.zephan.mzsp";
constexpr int kTrace = 1, kInfo = 2, kWarning = 3, kError = 4;
constexpr const char *kNoStimulus = "UNSET_SHARED_MEMORY";
constexpr const char *kStimulusPrefix = "/TQX_reference_audio_";
constexpr int kStimulusFlags = 0x2C2;  // read-write, create, exclusive, truncate
constexpr asp_cmd_type_t kArbitrationCommand = 23;

#define ASP_LOG(level, ...) _aud_log_to_backend((level), kTag, __VA_ARGS__)

const std::unordered_map<asp_cmd_type_t, const char *> &commandNames() {
    static const auto *const names = new std::unordered_map<asp_cmd_type_t, const char *>{
        {1, "MZSP_CMD_NOTIFY_TTS_STATUS"},
        {2, "MZSP_CMD_NOTIFY_VOLUME_ATTENUATED"},
        {3, "MZSP_CMD_NOTIFY_VOIP_MODE"},
        {4, "MZSP_CMD_NOTIFY_MIC_MUTED"},
        {5, "MZSP_CMD_NOTIFY_CURRENT_VOLUME"},
        {8, "MZSP_CMD_NOTIFY_OXA_MODE"},
        {9, "MZSP_CMD_NOTIFY_ALARM_STATUS"},
        {12, "MZSP_CMD_NOTIFY_VOICE_MESSAGING_MODE"},
        {13, "MZSP_CMD_NOTIFY_MUSIC_STATUS"},
        {14, "MZSP_CMD_NOTIFY_ASR_STREAM_STOPPED"},
        {15, "MZSP_CMD_NOTIFY_ASR_STREAM_ERROR"},
        {18, "MZSP_CMD_NOTIFY_EARCON_STATUS"},
        {20, "MZSP_CMD_AFE_DATA_CAPTURE"},
        {21, "MZSP_CMD_SET_USER_EQ_INFO"},
        {23, "MZSP_CMD_REQUEST_ARBITRATION_JSON"},
        {24, "MZSP_CMD_NOTIFY_OXA_CLUSTER_INFO"},
        {25, "MZSP_CMD_SET_OXA_LOCAL_REQUEST"},
        {26, "MZSP_CMD_GET_OXA_LOCAL_INFO"},
        {28, "MZSP_CMD_ADJUST_USER_EQ_INFO"},
        {29, "MZSP_CMD_GET_USER_EQ_INFO"},
        {30, "MZSP_CMD_RESET_USER_EQ"},
        {37, "MZSP_CMD_SET_CROSSOVER_CONFIG"},
        {38, "MZSP_CMD_SET_VOLUME_CURVE"},
        {53, "MZSP_CMD_SET_ALARM_STATUS_WITH_TIMESTAMP"},
        {54, "MZSP_CMD_SET_MUSIC_ALARM_STATUS_WITH_TIMESTAMP"},
        {69, "MZSP_CMD_SET_TAP_DETECTOR_STATE"},
        {70, "MZSP_CMD_NOTIFY_FLASH_BRIEFING_STATUS"},
        {74, "MZSP_CMD_SET_VOIP_CONFIG"},
        {76, "MZSP_CMD_SET_ULTRASOUND"},
        {78, "MZSP_CMD_SET_LOW_POWER_MODE_STATUS"},
        {79, "MZSP_CMD_GET_AFE_VERSION"},
        {81, "MZSP_CMD_REQUEST_ULTRASOUND_METADATA"},
        {86, "MZSP_CMD_FORCE_LOW_POWER_MODE"},
        {89, "MZSP_CMD_SET_ULTRASOUND_PARAMETER"},
        {90, "MZSP_CMD_GET_ULTRASOUND_PARAMETER"},
        {91, "MZSP_CMD_GET_ASR_AUDIO_FORMAT"},
        {92, "MZSP_CMD_SET_ULTRASOUND_RANGE"},
        {94, "MZSP_CMD_SET_ULTRASOUND_SENSITIVITY"},
        {109, "MZSP_CMD_GET_AFE_DEBUG_INFO"},
        {110, "MZSP_CMD_REQUEST_AUDIO_FEATURES"},
        {111, "MZSP_CMD_GET_MIC_RMS_LEVEL"},
        {112, "MZSP_CMD_SET_EC_REF_DELAY"},
        {114, "MZSP_CMD_SET_WAKEWORD_METADATA"},
        {117, "MZSP_CMD_GET_PLAYBACK_POWER_INFO"},
        {137, "MZSP_CMD_SET_START_TQX_CALIBRATION_PHASE"},
        {138, "MZSP_CMD_SET_STOP_TQX_CALIBRATION_PHASE"},
        {139, "MZSP_CMD_SET_LOCALIZATION_STIMULUS"},
    };
    return *names;
}

constexpr const char *kStartCapture = "MZSP_START_CAPTURE";
constexpr const char *kStopCapture = "MZSP_STOP_CAPTURE";
constexpr const char *kVoipConfig = "MZSP_CMD_SET_VOIP_CONFIG";
constexpr const char *kUltrasoundMetadata = "MZSP_CMD_REQUEST_ULTRASOUND_METADATA";
constexpr const char *kUltrasoundPreroll = "MZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLL";
constexpr const char *kStimulusProperty = "MZSP_CMD_SET_LOCALIZATION_STIMULUS";

// jsoncpp's compact form: members by name, no blanks, one line feed.
std::string compactJson(const Json::Value &value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

const char *errorText(int status) {
    const char *text = MipcGetErrorString(status);
    return text != nullptr ? text : "";
}

}  // namespace

const char *const kAspEventNames[] = {
    "beam_direction",          "signal_discontinuity",       "beam_index",
    "ir_code_match",           "active_input_source",        "active_erle_flag_source",
    "active_erle_raw_metric_source", "earcon_result",        "lineinput_activity_state",
    "TAP_DETECTED",            "notify_ultrasound_event",    "notify_ultrasound_metadata",
    "notify_lpmsd_event",      "notify_pipeline_status",     "notify_ultrasound_ramp_down_end",
    "notify_dsp_asr_status",   "pipeline_audio_format",      "tqx_calibration_result",
};
const int kAspEventCount = static_cast<int>(sizeof kAspEventNames / sizeof kAspEventNames[0]);

const char *aspCommandName(asp_cmd_type_t command) {
    const auto it = commandNames().find(command);
    return it == commandNames().end() ? nullptr : it->second;
}

AspClientMipc::AspClientMipc() : stimulusShmName(kNoStimulus) {
    mipcHandle = MipcOpenNoName();
    if (mipcHandle == nullptr) ASP_LOG(kError, "%s(): InitMipcFailed, reason=mipcOpenFailed", "AspClientMipc");
}

AspClientMipc::~AspClientMipc() {
    if (mipcHandle != nullptr) {
        MipcClose(mipcHandle);
        mipcHandle = nullptr;
    }
    if (stimulusMapping != nullptr) unSetTqxLocalizationStimulus();
}

int32_t AspClientMipc::notCarried(const char *operation) {
    ASP_LOG(kError, "%s(): command not supported in mipc", operation);
    return kAspNotCarried;
}

int32_t AspClientMipc::notifyStatusWithTimestamp(asp_cmd_type_t, int32_t, const timespec &) {
    return notCarried("notifyStatusWithTimestamp");
}
int32_t AspClientMipc::notifyArbitrationCalculate(const void *, uint32_t) {
    return notCarried("notifyArbitrationCalculate");
}
int32_t AspClientMipc::requestErleWwSuppression(uint64_t, uint64_t, int32_t &) {
    return notCarried("requestErleWwSuppression");
}
int32_t AspClientMipc::requestSyncFrame(uint64_t &, std::vector<int8_t> &) { return notCarried("requestSyncFrame"); }
int32_t AspClientMipc::requestQuandelLatency(int32_t &, int32_t &) { return notCarried("requestQuandelLatency"); }
int32_t AspClientMipc::setAecOutConfig(bool, bool, int32_t, int32_t, const std::vector<int32_t> &) {
    return notCarried("setAecOutConfig");
}
int32_t AspClientMipc::notifyLineInStatus(int32_t, int32_t, int32_t) { return notCarried("notifyLineInStatus"); }
int32_t AspClientMipc::setMotionInfo(asp_motion_info_t &) { return notCarried("setMotionInfo"); }
int32_t AspClientMipc::setOrlinLedBrightness(int32_t, int32_t, int32_t) { return notCarried("setOrlinLedBrightness"); }
int32_t AspClientMipc::getDspTimestamp(int64_t, int64_t &, int64_t &) { return notCarried("getDspTimestamp"); }
int32_t AspClientMipc::getAfePlaybackLatency(float &) { return notCarried("getAfePlaybackLatency"); }

int32_t AspClientMipc::setInt(const char *operation, const char *property, int32_t value) {
    const int status = MipcSetIntProperty(mipcHandle, kService, property, value);
    if (status == 0) return kAspOk;
    ASP_LOG(kError, "%s(): mipc command %s failed, reason=%s", operation, property, errorText(status));
    return kAspFailed;
}

int32_t AspClientMipc::setString(const char *operation, const char *property, const std::string &value) {
    const int status = MipcSetStringProperty(mipcHandle, kService, property, value.c_str());
    if (status == 0) return kAspOk;
    ASP_LOG(kError, "%s(): mipc command %s failed, reason=%s", operation, property, errorText(status));
    return kAspFailed;
}

int32_t AspClientMipc::executeCommand(Parameter &parameter) {
    static const char *const kOp = "executeCommand";
    if (mipcHandle == nullptr) return kAspNoTransport;
    const asp_cmd_type_t command = parameter.command();
    if (command >= ASP_CMD_COUNT) {
        ASP_LOG(kError, "%s(): ASP command %d exceeds ASP_CMD_COUNT", kOp, command);
        return kAspInvalid;
    }
    const char *property = aspCommandName(command);
    if (property == nullptr) {
        ASP_LOG(kError, "%s(): ASP command %d not supported in MIPC", kOp, command);
        return kAspInvalid;
    }
    int status = 0;
    int32_t number = 0;
    std::string text;
    switch (parameter.requestType()) {
    case 1:
        status = MipcSetIntProperty(mipcHandle, kService, property, 1);
        break;
    case 2:
        if (parameter.getInputInt(number) != kAspOk) return kAspInvalid;
        status = MipcSetIntProperty(mipcHandle, kService, property, number);
        break;
    case 3:
    case 6:
        if (parameter.getInputString(text) != kAspOk) return kAspInvalid;
        status = MipcSetStringProperty(mipcHandle, kService, property, text.c_str());
        if (status == 0 && parameter.requestType() == 6) parameter.setReplyInt(0);
        break;
    case 4:
        status = MipcGetIntProperty(mipcHandle, kService, property, &number);
        if (status == 0) parameter.setReplyInt(number);
        break;
    case 5:
        ASP_LOG(kError, "%s(): mipc command %s with int input, int reply not supported", kOp, property);
        return kAspFailed;
    case 8:
        if (command != kArbitrationCommand) {
            ASP_LOG(kError, "%s(): mipc command %s with int input, string reply not supported", kOp, property);
            return kAspFailed;
        }
        // The integer input is not sent: the arbitration answer is read.
        // fall through
    case 7: {
        char *reply = nullptr;
        status = MipcGetStringProperty(mipcHandle, kService, property, &reply);
        if (status == 0) parameter.setReplyString(reply != nullptr ? reply : "");
        if (reply != nullptr) MipcFreeString(reply);
        break;
    }
    case 9:
        ASP_LOG(kError, "%s(): mipc command %s with string input, string reply not supported", kOp, property);
        return kAspFailed;
    default:
        return kAspFailed;
    }
    if (status != 0) {
        ASP_LOG(kError, "%s(): mipc command %s failed, reason=%s", kOp, property, errorText(status));
        return kAspFailed;
    }
    return kAspOk;
}

int32_t AspClientMipc::startCapture(int32_t value, const char *) {
    if (mipcHandle == nullptr) return kAspNoTransport;
    return setInt("startCapture", kStartCapture, value);
}

int32_t AspClientMipc::stopCapture(int32_t value) {
    if (mipcHandle == nullptr) return kAspNoTransport;
    return setInt("stopCapture", kStopCapture, value);
}

int32_t AspClientMipc::setVoipConfig(const std::vector<uint8_t> &bytes) {
    if (mipcHandle == nullptr) return kAspNoTransport;
    // Four bytes are packed; fewer would be read beyond the data.
    if (bytes.size() < 4) return kAspInvalid;
    const uint32_t packed = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return setInt("setVoipConfig", kVoipConfig, static_cast<int32_t>(packed));
}

int32_t AspClientMipc::getUltrasoundMetadata(int32_t seqId, int32_t prerollSamples) {
    if (mipcHandle == nullptr) return kAspNoTransport;
    if (prerollSamples < 0) return setInt("getUltrasoundMetadata", kUltrasoundMetadata, seqId);
    Json::Value request(Json::objectValue);
    request["preroll_samples"] = prerollSamples;
    request["seq_id"] = seqId;
    return setString("getUltrasoundMetadata", kUltrasoundPreroll, compactJson(request));
}

void AspClientMipc::eraseStimulus() {
    SharedMem::shm_unlink(stimulusShmName.c_str());
    stimulusShmName = kNoStimulus;
}

int32_t AspClientMipc::setTqxLocalizationStimulus(const std::vector<int16_t> &samples) {
    static const char *const kOp = "setTqxLocalizationStimulus";
    ASP_LOG(kTrace, "%s():", kOp);
    if (stimulusMapping != nullptr) {
        ASP_LOG(kError, "%s(): Shared memory already exists, unset first", kOp);
        return kAspNotCarried;
    }
    if (samples.empty()) {
        ASP_LOG(kError, "%s(): referenceAudio size is 0", kOp);
        return kAspInvalid;
    }
    stimulusShmName = kStimulusPrefix + std::to_string(::getpid());
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    const int fd = SharedMem::shm_open(stimulusShmName.c_str(), kStimulusFlags, 0666);
    if (fd < 0) {
        ASP_LOG(kError, "%s(): Open shared memory with name %s failed", kOp, stimulusShmName.c_str());
        eraseStimulus();
        return kAspFailed;
    }
    const int sized = SharedMem::shm_set_size(fd, static_cast<int>(bytes));
    if (sized < 0) {
        ASP_LOG(kError, "%s(): setting shm to size %u failed with code %d", kOp, bytes, sized);
        ::close(fd);
        eraseStimulus();
        return kAspFailed;
    }
    void *mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        ASP_LOG(kError, "%s(): Mapping to shared memory failed", kOp);
        stimulusMapping = nullptr;
        eraseStimulus();
        return kAspFailed;
    }
    stimulusMapping = mapping;
    stimulusSize = bytes;
    std::memcpy(stimulusMapping, samples.data(), bytes);
    Json::Value announcement(Json::objectValue);
    announcement["shm_name"] = stimulusShmName;
    announcement["shm_size"] = Json::UInt(bytes);
    const int status = mipcHandle != nullptr
                           ? MipcSetStringProperty(mipcHandle, kService, kStimulusProperty, compactJson(announcement).c_str())
                           : -1;
    if (status != 0) {
        ASP_LOG(kError, "%s(): mipc command %s failed, reason=%s, erasing shared memory", kOp, kStimulusProperty,
                mipcHandle != nullptr ? errorText(status) : "no handle");
        ::munmap(stimulusMapping, stimulusSize);
        stimulusMapping = nullptr;
        stimulusSize = 0;
        eraseStimulus();
        return kAspFailed;
    }
    return kAspOk;
}

int32_t AspClientMipc::unSetTqxLocalizationStimulus() {
    static const char *const kOp = "unSetTqxLocalizationStimulus";
    ASP_LOG(kTrace, "%s():", kOp);
    if (stimulusMapping == nullptr) {
        ASP_LOG(kError, "%s(): Shared memory does not exist", kOp);
        return kAspNotCarried;
    }
    ::munmap(stimulusMapping, stimulusSize);
    stimulusMapping = nullptr;
    stimulusSize = 0;
    eraseStimulus();
    return kAspOk;
}

// ---- events ----

int32_t AspClientMipc::addAspEventHandler(AspEventHandler *handler) {
    static const char *const kOp = "addAspEventHandler";
    ASP_LOG(kTrace, "%s():", kOp);
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        wasEmpty = handlers.empty();
        handlers.insert(handler);
    }
    if (!wasEmpty) return kAspOk;
    if (mipcHandle == nullptr) return kAspNoTransport;
    for (int i = 0; i < kAspEventCount; ++i) {
        ASP_LOG(kTrace, "%s(): Subscribe for MIPC message: %s", kOp, kAspEventNames[i]);
        const int status = MipcSubscribeExt(mipcHandle, kService, kAspEventNames[i], dispatchAspEventCallback, this);
        if (status != 0) {
            ASP_LOG(kError, "%s(): Failed to subscribe for the event: %s, Error: %s", kOp, kAspEventNames[i],
                    errorText(status));
            return kAspFailed;
        }
    }
    return kAspOk;
}

int32_t AspClientMipc::removeAspEventHandler(AspEventHandler *handler) {
    static const char *const kOp = "removeAspEventHandler";
    ASP_LOG(kTrace, "%s():", kOp);
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        handlers.erase(handler);
        empty = handlers.empty();
    }
    if (!empty) return kAspOk;
    if (mipcHandle == nullptr) return kAspNoTransport;
    for (int i = 0; i < kAspEventCount; ++i) {
        ASP_LOG(kTrace, "%s(): Unsubscribe for MIPC message: %s", kOp, kAspEventNames[i]);
        const int status = MipcUnsubscribeExt(mipcHandle, kService, kAspEventNames[i], nullptr);
        if (status != 0) {
            ASP_LOG(kError, "%s(): Failed to unsubscribe for the event: %s, Error: %s", kOp, kAspEventNames[i],
                    errorText(status));
            return kAspFailed;
        }
    }
    return kAspOk;
}

void AspClientMipc::dispatchAspEventCallback(MipcHandleStruct *, const char *eventName, MipcEventHandleStruct *event,
                                             void *context) {
    if (context != nullptr) static_cast<AspClientMipc *>(context)->dispatchAspEvent(eventName, event);
}

namespace {

// Three numbers separated by single blanks, each read as the longest
// number at its start; false when the text does not hold three.
bool beamVector(const char *text, float out[3]) {
    const std::string all(text);
    const size_t first = all.find(' ');
    if (first == std::string::npos) return false;
    const size_t second = all.find(' ', first + 1);
    if (second == std::string::npos) return false;
    const std::string pieces[3] = {all.substr(0, first), all.substr(first + 1, second - first - 1),
                                   all.substr(second + 1)};
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        out[i] = std::strtof(pieces[i].c_str(), &end);
        if (end == pieces[i].c_str()) return false;
    }
    return true;
}

}  // namespace

void AspClientMipc::dispatchAspEvent(const char *eventName, MipcEventHandleStruct *event) {
    static const char *const kOp = "dispatchAspEvent";
    const std::string name = eventName != nullptr ? eventName : "";
    ASP_LOG(kInfo, "%s(): eventName %s", kOp, name.c_str());
    int index = -1;
    for (int i = 0; i < kAspEventCount && index < 0; ++i) {
        if (name == kAspEventNames[i]) index = i;
    }
    if (index < 0) {
        ASP_LOG(kWarning, "%s(): Unknown event: %s", kOp, name.c_str());
        return;
    }
    int status = 0;
    int32_t a = 0, b = 0;
    const char *text = nullptr;
    bool vector = false;
    float v[3] = {};
    switch (index) {
    case 0:  // beam_direction: a text of three numbers, or an integer
        if (MipcGetStringParam(event, &text) == 0 && text != nullptr) {
            vector = true;
            if (!beamVector(text, v)) {
                ASP_LOG(kError, "%s():: Error = %s, Failed to decode the IPC message for: %s, Skipping notification to the clients",
                        kOp, "not three numbers", name.c_str());
                return;
            }
        } else {
            status = MipcGetIntParam(event, &a);
        }
        break;
    case 4:  // active_input_source: the second of two integers
        status = MipcGetIntParam(event, &a);
        if (status == 0) status = MipcGetIntParam(event, &b);
        break;
    case 9: case 11: case 13: case 16: case 17:
        status = MipcGetStringParam(event, &text);
        if (status == 0 && text == nullptr) text = "";
        break;
    case 14:  // notify_ultrasound_ramp_down_end: no parameter
        break;
    default:
        status = MipcGetIntParam(event, &a);
        break;
    }
    if (status != 0) {
        ASP_LOG(kError, "%s():: Error = %s, Failed to decode the IPC message for: %s, Skipping notification to the clients",
                kOp, errorText(status), name.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(handlerLock);
    for (AspEventHandler *h : handlers) {
        switch (index) {
        case 0: vector ? h->onBeamDirectionVector(v[0], v[1], v[2]) : h->onBeamDirection(a); break;
        case 1: h->onSignalDiscontinuity(a); break;
        case 2: h->onBeamIndex(a); break;
        case 3: h->onIrCodeMatch(a); break;
        case 4: h->onActiveInputSource(static_cast<float>(b)); break;
        case 5: h->onActiveErleFlagSource(a); break;
        case 6: h->onActiveErleRawMetricSource(static_cast<float>(a)); break;
        case 7: h->onEarconResult(a); break;
        case 8: h->onLineInputActivityState(a); break;
        case 9: h->onTapDetected(text); break;
        case 10: h->onUltrasoundEvent(a); break;
        case 11: h->onUltrasoundMetadata(text); break;
        case 12: h->onLpmsdEvent(a); break;
        case 13: h->onPipelineStatus(text); break;
        case 14: h->onUltrasoundRampDownEnd(); break;
        case 15: h->onDspAsrStatus(a); break;
        case 16: h->onPipelineAudioFormat(text); break;
        case 17: h->onTqxCalibrationResult(text); break;
        default: break;
        }
    }
}

}  // namespace aspclient
