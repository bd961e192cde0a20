// Free-form parameters, the usage statistics and the playback formats.
#include "AudioManagerMipc.h"
#include "Log.h"
#include "UsageAnswer.h"
#include "audiofw/Parameter.h"
#include "audiofw/StringPacket.h"

#include <cstring>
#include <string>
#include <vector>

namespace calvex {
namespace audio {
namespace framework {

namespace {
constexpr const char *kAudiod = "com.zephan.audiod";
const char *const kIntParameterProps[] = {"AuxPluggedState", "SilenceMic",      "DumpPlayback", "MixerInfo",
                                          "DisableDolbyDAP", "playLatency",     "CustomSignal", "MusicAVLState"};
const char *const kStringParameterProps[] = {"PassThrough",        "BTUnpair",          "UserEffect",
                                             "SetAudioHALParam",   "CaptureRecordStart", "CaptureRecordStop",
                                             "MZSP_CMD_SET_OXA_LOCAL_REQUEST"};
constexpr size_t kUsageRequestSize = 32;
constexpr int kValidEffectType = 1;
constexpr size_t kConfigFields = 4;

const char *statusText(int status) {
    const char *text = MipcGetErrorString(status);
    return text != nullptr ? text : "unknown";
}

// Copies at most kMaxFormats integers of a packet text into `out`.
template <typename T>
uint32_t unpack(const std::string &text, T *out) {
    const std::vector<int32_t> values = StringPacket(text).readInt32Vector();
    uint32_t count = 0;
    for (int32_t v : values) {
        if (count == kMaxFormats) break;
        out[count++] = static_cast<T>(v);
    }
    return count;
}
}  // namespace

int32_t AudioManagerMipc::setParameters(const std::string &text) {
    const utils::Parameter record(text);
    AM_LOG(1, __func__, "%s(): %s", text.c_str());
    if (mipcHandle == nullptr) return kAudioNoDevice;
    std::string operation;
    if (record.peek("compat-operation", &operation) == 0 && operation == "stream-playback-effect") {
        std::string stream;
        int32_t type = 0, op = 0;
        if (record.peek("stream-name", &stream) != 0 || record.peekInt("effect-type", &type) != 0 ||
            record.peekInt("effect-operation", &op) != 0) {
            return kAudioInvalid;
        }
        if (type != kValidEffectType) {
            AM_LOG(4, __func__, "%s(): invalid effect %d", type);
            return kAudioInvalid;
        }
        if (op != 1 && op != 2) {
            AM_LOG(4, __func__, "%s(): invalid effect op %d", op);
            return kAudioInvalid;
        }
        const std::string value = std::to_string(op) + "," + std::to_string(type) + "," + stream;
        AM_LOG(2, __func__, "%s(): set effect to stream %s", stream.c_str());
        const int status = setText("UserEffect", value);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): mipc rc %d", status);
            return kAudioIpcFailure;
        }
        return 0;
    }
    int32_t result = 0;
    for (const char *key : kIntParameterProps) {
        if (record.check(key) != 0) continue;
        int32_t value = 0;
        if (record.peekInt(key, &value) != 0) value = 0;
        const int status = setInt(key, value);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): failed to set prop=%s, value=%d error=%s", key, value, statusText(status));
            result = kAudioIpcFailure;
        }
    }
    for (const char *key : kStringParameterProps) {
        std::string value;
        if (record.peek(key, &value) != 0) continue;
        const int status = setText(key, value);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): failed to set prop=%s, value=%s error=%s", key, value.c_str(), statusText(status));
            result = kAudioIpcFailure;
        }
    }
    return result;
}

std::string AudioManagerMipc::getParameters(const std::string &keys) {
    const utils::Parameter request(keys);
    utils::Parameter answer;
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): no valid MIPC handle");
        return std::string();
    }
    struct Key {
        const char *name;
        bool text;
    };
    static const Key kAnswerable[] = {{"MusicAudible", false}, {"AuxPluggedState", false}, {"PassThrough", true},
                                      {"LPMState", false}};
    for (const Key &key : kAnswerable) {
        if (request.check(key.name) != 0) continue;
        int status;
        std::string value;
        if (key.text) {
            char *read = nullptr;
            status = MipcGetStringProperty(mipcHandle, kAudiod, key.name, &read);
            if (status == 0 && read != nullptr) value = read;
            if (read != nullptr) MipcFreeString(read);
        } else {
            int number = 0;
            status = getInt(key.name, &number);
            value = std::to_string(number);
        }
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): failed to get prop=%s, reason=%s", key.name, statusText(status));
            continue;
        }
        answer.emplace(key.name, value);
    }
    const std::string text = answer.serialize();
    AM_LOG(1, __func__, "%s(): Returning: %s", text.c_str());
    return text;
}

int32_t AudioManagerMipc::getAudioUsageStatistics(corvane_audio_usage_e usage, bool *active, uint64_t *durationMs) {
    if (mipcHandle == nullptr) return kAudioNoDevice;
    char request[kUsageRequestSize] = {};
    const std::string number = std::to_string(static_cast<int32_t>(usage));
    std::memcpy(request, number.data(), std::min(number.size(), sizeof request - 1));
    char *answer = nullptr;
    unsigned int length = 0;
    const int status =
        MipcSetThenGetCharArrayProperty(mipcHandle, kAudiod, "AUDIO_USAGE_DURATION", request, sizeof request, &answer, &length);
    if (status != 0 || answer == nullptr || length < 1) {
        AM_LOG(4, __func__, "%s(): Failed to get audio usage duration, err = %s, outLen = %d", statusText(status),
               static_cast<int>(length));
        if (answer != nullptr) MipcFreeCharArray(answer);
        return kAudioInvalid;
    }
    const std::string text(answer, strnlen(answer, length));
    MipcFreeCharArray(answer);
    return parseUsageAnswer(text, active, durationMs);
}

namespace {
template <typename T>
int32_t supportedList(MipcHandleStruct *handle, const char *operation, const char *property, const char *failure,
                      T *out, uint32_t *count) {
    if (count == nullptr) {
        AM_LOG(4, operation, "%s(): null input");
        return kAudioInvalid;
    }
    if (handle == nullptr) return kAudioNoDevice;
    char *text = nullptr;
    const int status = MipcGetStringProperty(handle, kAudiod, property, &text);
    if (status != 0 || text == nullptr) {
        AM_LOG(4, operation, failure, statusText(status));
        if (text != nullptr) MipcFreeString(text);
        return kAudioUnsupported;
    }
    *count = unpack(text, out);
    MipcFreeString(text);
    return 0;
}
}  // namespace

int32_t AudioManagerMipc::getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e rates[kMaxFormats],
                                                          uint32_t *count) const {
    return supportedList(mipcHandle, __func__, "SupportedPlaybackSampleRates",
                         "%s(): failed to get supported sample rates, err = %s", rates, count);
}

int32_t AudioManagerMipc::getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e masks[kMaxFormats],
                                                           uint32_t *count) const {
    return supportedList(mipcHandle, __func__, "SupportedPlaybackChannelMasks",
                         "%s(): failed to get supported channel masks, err = %s", masks, count);
}

int32_t AudioManagerMipc::getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e formats[kMaxFormats],
                                                            uint32_t *count) const {
    return supportedList(mipcHandle, __func__, "SupportedPlaybackSampleFormats",
                         "%s(): failed to get supported sample formats, err = %s", formats, count);
}

int32_t AudioManagerMipc::getNativePlaybackFormats(const corvane_audio_attributes_s &attributes,
                                                   corvane_audio_devices_e device,
                                                   corvane_audio_config_s configs[kMaxFormats], uint32_t *count) const {
    if (count == nullptr) {
        AM_LOG(4, __func__, "%s(): null input");
        return kAudioInvalid;
    }
    if (mipcHandle == nullptr) return kAudioNoDevice;
    StringPacket packet;
    packet.writeInt32(attributes.field0);
    packet.writeInt32(attributes.field1);
    packet.writeInt32(attributes.field2);
    packet.writeInt32(device);
    const std::string request = packet.text();
    char *answer = nullptr;
    unsigned int length = 0;
    const int status = MipcSetThenGetCharArrayProperty(mipcHandle, kAudiod, "NativePlaybackFormats", request.data(),
                                                       static_cast<unsigned int>(request.size()), &answer, &length);
    if (status != 0 || answer == nullptr || length < 1) {
        AM_LOG(4, __func__, "%s(): Failed to get native audio playback format, err=%s, outputBytes=%d",
               statusText(status), static_cast<int>(length));
        if (answer != nullptr) MipcFreeCharArray(answer);
        return kAudioInvalid;
    }
    const std::vector<int32_t> values = StringPacket(std::string(answer, strnlen(answer, length))).readInt32Vector();
    MipcFreeCharArray(answer);
    uint32_t n = 0;
    for (size_t i = 0; i + kConfigFields <= values.size() && n < kMaxFormats; i += kConfigFields) {
        configs[n++] = corvane_audio_config_s{values[i], values[i + 1], values[i + 2], values[i + 3]};
    }
    *count = n;
    return 0;
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
