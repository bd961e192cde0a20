// The base command table.
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "voxdsp/asp/afe_diagnostics.h"
#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/audio_metrics.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/fd_storage.h"
#include "voxdsp/audio_front_end.h"

#define MB_TAG "ASP/AspManagerBase"
#define MB_ERR(...) __android_log_print(ANDROID_LOG_ERROR, MB_TAG, __VA_ARGS__)
#define MB_WARN(...) __android_log_print(ANDROID_LOG_WARN, MB_TAG, __VA_ARGS__)
#define MB_INFO(...) __android_log_print(ANDROID_LOG_INFO, MB_TAG, __VA_ARGS__)
#define MB_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, MB_TAG, __VA_ARGS__)

namespace asp {
namespace {

constexpr uint32_t kTextMax = 4096;
constexpr uint32_t kMotionBytes = 28;
constexpr int32_t kModeIndexMin = 0;
constexpr int32_t kModeIndexMax = 3;

bool word(uint32_t size, const void *data, int32_t *value) {
    if (size != 4 || !data) return false;
    std::memcpy(value, data, 4);
    return true;
}

int32_t words(uint32_t size, const void *data, int32_t *values, uint32_t count) {
    if (size != 4 * count || !data) return false;
    std::memcpy(values, data, 4 * count);
    return true;
}

// A text command's data as a terminated string (1 to 4096 bytes).
std::string text(uint32_t size, const void *data) {
    const char *chars = static_cast<const char *>(data);
    return std::string(chars, strnlen(chars, size));
}

// The utterance's diagnostics, read once its stream stopped, to the metrics.
// Values the front end leaves unwritten stay "not available".
void reportAsrDiagnostics(voxdsp::AudioFrontEndBase &afe) {
    voxdsp::tAFEDiagData data = notAvailableAfeDiagData();
    afe.getAFEDiagnosticsData(&data);
    const AsrDiagnosticsRecord record = asrRecordOf(data);
    AudioMetrics::instance().recordAsrDiagnosticsMetrics(&record);
}

}  // namespace

int32_t AspManagerBase::executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                             void *reply) {
    if (code != 75) MB_INFO("%s() cmdCode = %d", "executeCommandLocked", code);
    voxdsp::AudioFrontEndBase &afe = *mAfe;
    int32_t v = 0;
    auto needWord = [&]() { return word(size, data, &v); };
    auto stream = [&](int32_t type, const char *name) {
        if (mAc->updateStreamType(type, v != 0) != 0) return ASP_STATUS_OK;
        MB_ERR("Fail to update stream type for audio control: %s", name);
        return ASP_STATUS_INVALID;
    };
    switch (code) {
        case 0:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Playback status %d", v);
            afe.setInPlayback(v != 0);
            return toEveryPipeline(code, size, data);
        case 1:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("TTS status %d", v);
            afe.setInTTS(v != 0);
            return stream(STREAM_TTS, "TTS");
        case 3:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("VoIP mode %d", v);
            afe.setInVOIPMode(v != 0);
            return stream(STREAM_VOIP, "VOIP");
        case 4:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("MIC muted %d", v);
            afe.setMicMuted(v != 0);
            return 0;
        case 5:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Current volume %d", v);
            afe.setSpeakerVolumeIndex(v);
            return 0;
        case 7: {
            if (!needWord()) {
                MB_ERR("Invalid reply arguments");
                return ASP_STATUS_INVALID;
            }
            if (!reply) {
                MB_ERR("Invalid ASP_CMD_REQUEST_PROCESSING_DELAY reply data. It must not be null.");
                return ASP_STATUS_INVALID;
            }
            if (!replySize || *replySize < 4) {
                MB_ERR("Invalid reply size %d", replySize ? static_cast<int>(*replySize) : -1);
                return ASP_STATUS_INVALID;
            }
            if (static_cast<uint32_t>(v) >= ASP_PIPELINE_TABLE_SIZE) {
                MB_ERR("Invalid pipeline type %d", v);
                return ASP_STATUS_INVALID;
            }
            if (!mPipelines[v]) {
                MB_ERR("Pipeline doesn't exist. Type %d.", v);
                return ASP_STATUS_INVALID;
            }
            const int32_t delay = mPipelines[v]->processingDelay();
            std::memcpy(reply, &delay, 4);
            *replySize = 4;
            return 0;
        }
        case 9:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Alarm status %d", v);
            afe.setInAlarm(v);
            return stream(STREAM_ALARM, "ALARM");
        case 10:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Actual volume_dB %d", v);
            afe.setSpeakerActualVolume_dB(v);
            return 0;
        case 11:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("SPEAKER POWER MODE %d", v);
            afe.setSpeakerPowerMode(v);
            return 0;
        case 12:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("VoiceMessagingOn/Off=%d", v);
            afe.inVoiceMessaging(v != 0);
            return 0;
        case 13:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Music status %d", v);
            afe.setInMusic(v);
            return stream(STREAM_MUSIC, "MUSIC");
        case 14:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_DEBUG("Stop AFE Diag and report metrics");
            afe.stopAFEDiagnostics();
            reportAsrDiagnostics(afe);
            return 0;
        case 15:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_WARN("ASR Stream Error: Stop AFE Diag");
            afe.stopAFEDiagnostics();
            return 0;
        case 18:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Earcon status %d", v);
            return 0;
        case 20:
            return needWord() ? 0 : ASP_STATUS_INVALID;  // the front end's data capture does nothing
        case 36:
            MB_INFO("Start Earcon detector");
            afe.startEarconDetector();
            return 0;
        case 49: {
            if (!data || size == 0 || size > kTextMax) return ASP_STATUS_INVALID;
            const std::string profile = text(size, data);
            MB_INFO("ASP_CMD_SET_DOLBY_PROFILE: %s", profile.c_str());
            int32_t content = 0;
            const int32_t status = convertDolbyProfileToAVLContent(profile.c_str(), &content);
            afe.setAVLContentType(content);
            if (status == 0) {
                MB_INFO("Set AVL content type: %d", content);
                return 0;
            }
            MB_ERR("Invalid dolby setting: %s, Turning Audio Normalization Off", profile.c_str());
            return ASP_STATUS_INVALID;
        }
        case 50: {
            if (!needWord()) return ASP_STATUS_INVALID;
            const uint32_t flags = toAfeDeviceId(static_cast<uint32_t>(v));
            MB_INFO("setPlaybackDevices %d, AFE deviceID %d", v, flags);
            afe.setPlaybackDevices(static_cast<int32_t>(flags));
            return toEveryPipeline(code, size, data);
        }
        case 51:
            if (!data || size == 0) return ASP_STATUS_INVALID;
            MB_INFO("AA_EARCON: ASP set UUID ");
            afe.setEarconId();
            return 0;
        case 52: {
            if (!needWord()) return ASP_STATUS_INVALID;
            const float volts = static_cast<float>(v) / 100.0f;
            MB_INFO("SetBatteryVoltage : %0.2f", volts);
            afe.setBatteryVoltage(volts);
            return 0;
        }
        case 58: {
            int32_t w[5];
            if (!words(size, data, w, 5)) return ASP_STATUS_INVALID;
            MB_INFO("startCapture pipeline %d", w[0]);
            MB_INFO("ASP is starting capturing");
            return FileDescriptorStorage::instance().startCapture(w[0], w[1], w[3], w[2], w[4]);
        }
        case 59:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("stopCapture pipeline %d", v);
            return FileDescriptorStorage::instance().startCapture(v, -1, -1, -1, -1);
        case 70:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Flash briefing status %d", v);
            return stream(STREAM_FLASH, "flash briefing");
        case 74: {
            if (!data || size == 0 || size > kTextMax || size < 2) {
                MB_ERR("Invalid ASP_CMD_SET_VOIP_CONFIG data/size");
                return ASP_STATUS_INVALID;
            }
            const uint8_t *bytes = static_cast<const uint8_t *>(data);
            const int32_t id = bytes[0];
            if (id != 1 && id != 2 && id != 4 && id != 8 && id != 16 && id != 32) {
                MB_ERR("Fail to set VOIP config. Invalid VOIP paramId = %d", id);
                return ASP_STATUS_INVALID;
            }
            const uint8_t on = bytes[1] != 0;
            // The front end answers 1 when one of its blocks took the value.
            if (afe.setVOIPParam(id, &on) == 0) {
                MB_ERR("Fail to set VOIP config. setVOIPParam call failed");
                return ASP_STATUS_INVALID;
            }
            return 0;
        }
        case 75:
            if (!data || size != kMotionBytes) {
                MB_ERR("Invalid ASP_CMD_SET_MOTION_INFO data/size %zu, expected %zu", static_cast<size_t>(size),
                       static_cast<size_t>(kMotionBytes));
                return ASP_STATUS_INVALID;
            }
            afe.setMotionInfo(static_cast<const uint8_t *>(data));
            return 0;
        case 79: {
            constexpr const char *fn = "executeCommandLocked";
            if (!reply || !replySize) {
                MB_ERR("%s() Invalid ASP_CMD_GET_AFE_VERSION pReplyData. It must not be nullptr", fn);
                return ASP_STATUS_INVALID;
            }
            if (*replySize > kTextMax) {
                MB_ERR("%s() Invalid ASP_CMD_GET_AFE_VERSION pReplySize %u. It needs to be no bigger then %u", fn,
                       *replySize, kTextMax);
                return ASP_STATUS_INVALID;
            }
            const char *version = afe.getVersionString();
            if (!version) {
                MB_ERR("%s() Failed to AFE::getVersionString. No version string returned.", fn);
                return ASP_STATUS_NO_DATA;
            }
            const size_t length = std::strlen(version);
            if (length + 1 > *replySize || length >= kTextMax) {
                MB_ERR("%s() Failed to AFE::getVersionString. Version string too long.", fn);
                return ASP_STATUS_TOO_LONG;
            }
            std::memcpy(reply, version, length + 1);
            *replySize = static_cast<uint32_t>(length);
            return 0;
        }
        case 88: {
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Set audio content type: %d", v);
            const int err = afe.setAudioContentType(v);
            if (err != 0) {
                MB_ERR("Couldn't set audio content type: %d, err %d", v, err);
                return ASP_STATUS_INVALID;
            }
            return 0;
        }
        case 91: {
            if (!needWord()) {
                MB_ERR("Invalid ASP_CMD_GET_AUDIO_FORMAT command data/size");
                return ASP_STATUS_INVALID;
            }
            if (replySize && *replySize > kTextMax) {
                MB_ERR("Invalid ASP_CMD_GET_AUDIO_FORMAT reply size: %d", static_cast<int>(*replySize));
                return ASP_STATUS_INVALID;
            }
            if (!reply || !replySize) {
                MB_ERR("Invalid ASP_CMD_GET_AUDIO_FORMAT reply data. It must not be null.");
                return ASP_STATUS_INVALID;
            }
            if (!mAspConfig || !mAspConfig->hasPipeline(v)) {
                MB_ERR("Invalid ASP_CMD_GET_AUDIO_FORMAT pipelineID. Pipeline doesn't exist for device");
                return ASP_STATUS_NO_DATA;
            }
            MB_INFO("Get Audio Format for pipeline ID %d", v);
            cJSON *json = pipelineAudioFormatJson(mAspConfig->pipeline(v), v, mAspConfig->hwDef().mics().num());
            std::memset(reply, 0, *replySize);
            const int32_t status = getCJsonChars(json, static_cast<char *>(reply), static_cast<int32_t>(*replySize));
            cJSON_Delete(json);
            if (status != 0) return ASP_STATUS_INVALID;
            const char *chars = static_cast<const char *>(reply);
            return reportEvent(kEventAudioFormat, static_cast<int32_t>(std::strlen(chars)), chars);
        }
        case 102:
            if (!needWord() || v < kModeIndexMin || v > kModeIndexMax) return ASP_STATUS_INVALID;
            // The front end's mode index does nothing; the metrics report it
            // as the device's orientation.
            AudioMetrics::instance().recordOrientationDiagnosticsMetrics(v);
            return 0;
        case 105: {
            if (!reply) {
                MB_ERR("Invalid ASP_CMD_GET_AFE_PLAYBACK_LATENCY reply data. It must not be null.");
                return ASP_STATUS_INVALID;
            }
            if (!replySize || *replySize != 4) {
                MB_ERR("Invalid ASP_CMD_GET_AFE_PLAYBACK_LATENCY size");
                return ASP_STATUS_INVALID;
            }
            const float latency = afe.getPlaybackLatencyMs();
            std::memcpy(reply, &latency, 4);
            MB_INFO("Get ASP_CMD_GET_AFE_PLAYBACK_LATENCY: %f", latency);
            return 0;
        }
        case 106: {
            int32_t w[6];
            if (!words(size, data, w, 6)) {
                MB_ERR("Invalid ASP_CMD_SET_START_INJECTION command data/size");
                return ASP_STATUS_INVALID;
            }
            MB_INFO("startInjection: pipeline=%d, bypass=%d, fd=%d,%d,%d,%d", w[0], w[1], w[2], w[3], w[4], w[5]);
            MB_INFO("ASP is starting injection");
            return FileDescriptorStorage::instance().startInjection(w[0], w[1], w[2], w[4], w[3], w[5]);
        }
        case 107:
            if (!needWord()) {
                MB_ERR("Invalid ASP_CMD_SET_STOP_INJECTION command data/size");
                return ASP_STATUS_INVALID;
            }
            MB_INFO("stopInjection pipeline %d", v);
            return FileDescriptorStorage::instance().startInjection(v, 0, -1, -1, -1, -1);
        case 108:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("SetRoomEQ: %d", v);
            afe.setRoomEQ(v);
            return 0;
        case 109: {
            if (!reply || !replySize) {
                MB_ERR("%s() Invalid ASP_CMD_GET_AFE_DEBUG_INFO pReplyData. It must not be nullptr", "executeCommandLocked");
                return ASP_STATUS_INVALID;
            }
            if (*replySize > kTextMax) {
                MB_ERR("%s() Invalid ASP_CMD_GET_AFE_DEBUG_INFO pReplySize %u. It needs to be no bigger than %u",
                       "executeCommandLocked", *replySize, kTextMax);
                return ASP_STATUS_INVALID;
            }
            const char *info = afe.getDebugInfo();
            if (!info) {
                MB_ERR("ASP_CMD_GET_AFE_DEBUG_INFO: Failed to get AFE debug info");
                return ASP_STATUS_NO_DATA;
            }
            const size_t length = std::strlen(info);
            if (length >= *replySize) {
                MB_ERR("ASP_CMD_GET_AFE_DEBUG_INFO: AFE debug info is too long");
                return ASP_STATUS_TOO_LONG;
            }
            std::memset(reply, 0, *replySize);
            std::memcpy(reply, info, length + 1);
            return 0;
        }
        case 111: {
            char level[64];
            const int length = std::snprintf(level, sizeof(level), "%f", static_cast<double>(afe.getMicRMSLevel()));
            if (!reply || !replySize || *replySize > kTextMax || *replySize <= static_cast<uint32_t>(length)) {
                MB_ERR("Invalid ASP_CMD_GET_MIC_RMS_LEVEL data/size");
                return ASP_STATUS_INVALID;
            }
            std::memset(reply, 0, *replySize);
            std::memcpy(reply, level, static_cast<size_t>(length));
            *replySize = static_cast<uint32_t>(length);
            return 0;
        }
        case 113:
            if (!needWord()) {
                MB_ERR("Invalid ASP_CMD_SET_MUSIC_AVL_ON_OFF size");
                return ASP_STATUS_INVALID;
            }
            MB_INFO("musicAVL ON/OFF state: %d", v);
            afe.setMusicAVLOnOff(v);
            return 0;
        case 114: {
            if (!data || size == 0 || size >= kTextMax) {
                MB_ERR("Invalid ASP_CMD_SET_WAKEWORD_METADATA data/size");
                return ASP_STATUS_INVALID;
            }
            const std::string metadata = text(size, data);
            MB_INFO("Set wakeword metadata, %s", metadata.c_str());
            afe.setWakewordMetadata(metadata.c_str());
            return 0;
        }
        case 117: {
            if (!reply || !replySize || *replySize > kTextMax) {
                MB_ERR("Invalid ASP_CMD_GET_PLAYBACK_POWER_INFO reply data/size");
                return ASP_STATUS_INVALID;
            }
            const int32_t speakers = mAspConfig ? static_cast<int32_t>(mAspConfig->hwDef().speakers().num()) : 0;
            std::vector<float> power(static_cast<size_t>(speakers), 0.0f);
            afe.getPlaybackPowerInfo(power.data(), speakers);
            return parsePowerDataToStr(power.data(), speakers, static_cast<char *>(reply),
                                       static_cast<int32_t>(*replySize));
        }
        case 118:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Set Spatial Audio Processing in bypass mode : %d", v != 0);
            afe.setSpatialAudioEffectBypass(v != 0);
            return 0;
        case 119: {
            if (!needWord()) return ASP_STATUS_INVALID;
            float gain;
            std::memcpy(&gain, data, 4);
            MB_INFO("Set Spatial Audio Processing Side Content Gain : %f", gain);
            afe.setSideContentGainInDB(gain);
            return 0;
        }
        case 120:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Set Spatial Audio Processing Enable mode : %d", v != 0);
            afe.setSpatialAudioEffectEnable(v != 0);
            return 0;
        case 122:
            if (!needWord()) {
                MB_ERR("Invalid ASP_CMD_FORCE_AVL_CONTENT_TYPE size");
                return ASP_STATUS_INVALID;
            }
            MB_INFO("AVL content type: %d", v);
            afe.forceAVLcontentType(v);
            return 0;
        case 140:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("Set AED State : %d", v != 0);
            afe.setAcousticEventDetectorState(v != 0);
            return 0;
        case 146:
            if (!needWord()) return ASP_STATUS_INVALID;
            MB_INFO("set listening mode %d", v);
            if (v != 0)
                afe.setUtteranceStart();
            else
                afe.setUtteranceEnd();
            return 0;
        case 147:
            if (!needWord()) {
                MB_ERR("Invalid ASP_CMD_SET_NDVC_BYPASS size");
                return ASP_STATUS_INVALID;
            }
            MB_INFO("NDVC bypass state (1: bypassed, 0: enabled): %d", v);
            afe.setNDVCMode(v != 0);
            return 0;
        default: return ASP_STATUS_NOT_HANDLED;
    }
}

}  // namespace asp
