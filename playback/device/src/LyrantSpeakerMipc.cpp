#include "lyrantdevice/LyrantSpeakerMipc.h"

#include "clientsdk/Logger.h"
#include "mipc.h"

namespace lyrant {

namespace sdklog = orlinClientSDK::qvxCommon::utils::logger;
using calvex::audio::framework::AudioManager;

namespace {

constexpr uint32_t kRequestFlags = LyrantSpeakerMipc::LyrantSpeakerIdentifier | 1;
constexpr int kMaxGain = 100;
constexpr int8_t kAlarmDefaultVolume = 60;
constexpr int8_t kDefaultVolume = 40;
// The handle all speakers of the process share, and how many speakers
// live on it: only the last one to go closes it.
MipcHandleStruct *gLyrantMipcHandle = nullptr;
int gLyrantSpeakers = 0;
std::mutex gLyrantHandleMutex;

sdklog::LogEntry entry(const char *event) { return sdklog::LogEntry("LyrantSpeaker", event); }
void info(const sdklog::LogEntry &e) { sdklog::Logger::log(sdklog::Level::INFO, e); }
void warn(const sdklog::LogEntry &e) { sdklog::Logger::log(sdklog::Level::WARN, e); }
void error(const sdklog::LogEntry &e) { sdklog::Logger::log(sdklog::Level::ERROR, e); }

const char *typeText(int type) {
    static const char *const texts[] = {"volume type none",         "volume type default",
                                        "volume type music",        "volume type tts",
                                        "volume type voice call",   "volume type ring",
                                        "volume type alarm",        "volume type notification",
                                        "volume type accessibility", "volume type speaker enforced",
                                        "volume type aux",          "volume type system",
                                        "volume type navigation"};
    return type >= 0 && type <= 12 ? texts[type] : "volume type unknown";
}

constexpr int kTypeDefault = 1;
constexpr int kTypeMusic = 2;
constexpr int kTypeTts = 3;
constexpr int kTypeAlarm = 6;

}  // namespace

corvane_audio_volume_type_e LyrantSpeakerMipc::findAudioType(const std::string &playerName) {
    if (playerName == "SpeakMediaPlayer") return static_cast<corvane_audio_volume_type_e>(kTypeTts);
    if (playerName == "AlertsMediaPlayer" || playerName == "NotificationsMediaPlayer") {
        return static_cast<corvane_audio_volume_type_e>(kTypeAlarm);
    }
    return static_cast<corvane_audio_volume_type_e>(kTypeDefault);
}

std::shared_ptr<LyrantSpeakerMipc> LyrantSpeakerMipc::create(const std::string &playerName,
                                                             const std::string &serviceName) {
    auto speaker = std::make_shared<LyrantSpeakerMipc>(playerName, serviceName.empty() ? kDefaultServiceName : serviceName);
    if (!speaker->initialize()) {
        error(entry("create").m("Failed to initialize!"));
        return nullptr;
    }
    return speaker;
}

void LyrantSpeakerMipc::Init(const std::string &serviceName) {
    std::lock_guard<std::mutex> guard(gLyrantHandleMutex);
    ++gLyrantSpeakers;
    if (gLyrantMipcHandle) return;
    int status = 0;
    gLyrantMipcHandle = MipcOpenEx(serviceName.c_str(), &status);
    if (status != 0) {
        error(entry("Init").d("MipcOpenEx error", status));
        if (gLyrantMipcHandle) MipcClose(gLyrantMipcHandle);
        gLyrantMipcHandle = nullptr;
    }
}

LyrantSpeakerMipc::LyrantSpeakerMipc(const std::string &playerName, const std::string &serviceName)
    : mType(findAudioType(playerName)), mVolume(mType == kTypeAlarm ? kAlarmDefaultVolume : kDefaultVolume) {
    Init(serviceName);
    auto *manager = AudioManager::getInstance();
    int32_t stored = 0;
    const int32_t status = manager->getVolume(mType, &stored);
    if (status != 0) {
        warn(entry("LyrantSpeakerMipc").m("Failed to retrieve stored volume").d("status", status));
    } else if (stored < 0 || stored > kMaxGain) {
        error(entry("LyrantSpeakerMipc")
                  .m("constructionFailed")
                  .d("reason", "volumeProperty not in bounds")
                  .d("type", typeText(mType))
                  .d("currentVolume", stored));
    } else {
        mVolume = static_cast<int8_t>(stored);
    }
    bool mute = false;
    const int32_t muteStatus = manager->getGlobalMute(&mute);
    if (muteStatus == 0) {
        mMute = mute;
    } else {
        warn(entry("LyrantSpeakerMipc").m("Failed to retrieve mute state").d("status", muteStatus));
    }
}

LyrantSpeakerMipc::~LyrantSpeakerMipc() {
    if (mRegistered) AudioManager::getInstance()->removeAudioEventHandler(this);
    std::lock_guard<std::mutex> guard(gLyrantHandleMutex);
    if (--gLyrantSpeakers == 0 && gLyrantMipcHandle) {
        MipcClose(gLyrantMipcHandle);
        gLyrantMipcHandle = nullptr;
    }
}

bool LyrantSpeakerMipc::initialize() {
    // A subscription is taken even while the audio daemon is absent; a
    // speaker without it could do nothing, so that counts as a failure too.
    auto *manager = AudioManager::getInstance();
    if (manager->isServerReady() && manager->addAudioEventHandler(this) == 0) {
        mRegistered = true;
        return true;
    }
    error(entry("initialize").m("Failed to subscribe to audiomanager"));
    return false;
}

bool LyrantSpeakerMipc::setVolume(int8_t volume) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mipcSetVolume(volume, kRequestFlags)) {
        error(entry("setVolume").m("setVolumeFailed"));
        return false;
    }
    mVolume = volume;
    return true;
}

bool LyrantSpeakerMipc::mipcSetVolume(int8_t volume, uint32_t flags) {
    info(entry("mipcSetVolume").d("setVolume volume", static_cast<int>(volume)).d("flags", flags));
    const int32_t status =
        AudioManager::getInstance()->setVolume(mType, volume, static_cast<corvane_audio_volume_flags_e>(flags));
    if (status == 0) return true;
    error(entry("mipcSetVolume").m("mipcSetVolumeFailed").d("type", typeText(mType)).d("status", status));
    return false;
}

bool LyrantSpeakerMipc::setMute(bool mute) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mipcSetMute(mute, kRequestFlags)) {
        error(entry("setMute").m("setMuteFailed"));
        return false;
    }
    if (!mute && !mipcSetVolume(mVolume, kRequestFlags)) {
        error(entry("setMute").m("setUnMuteFailed"));
        return false;
    }
    mMute = mute;
    return true;
}

bool LyrantSpeakerMipc::mipcSetMute(bool mute, uint32_t flags) {
    info(entry("mipcSetMute").d("setMute mute", mute).d("flags", flags));
    const int32_t status =
        AudioManager::getInstance()->setGlobalMute(mute, static_cast<corvane_audio_volume_flags_e>(flags));
    if (status == 0) return true;
    error(entry("mipcSetMute").m("mipcSetMuteFailed").d("status", status));
    return false;
}

bool LyrantSpeakerMipc::getSpeakerSettings(SpeakerSettings *settings) {
    if (!settings) return false;
    std::lock_guard<std::mutex> guard(mMutex);
    settings->volume = mVolume;
    settings->mute = mMute;
    return true;
}

bool LyrantSpeakerMipc::applyFadeIn(
    const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig &config) {
    if (!config.enabled) return true;
    if (mipcSetAscendingAlarm(true, static_cast<uint16_t>(config.startGain), static_cast<uint16_t>(config.endGain),
                              static_cast<uint64_t>(config.duration.count()))) {
        return true;
    }
    error(entry("applyFadeIn").m("setAscendingAlarmFailed").d("reason", "MipcSetAscendingAlarm Failed"));
    return false;
}

bool LyrantSpeakerMipc::mipcSetAscendingAlarm(bool enable, uint16_t startGain, uint16_t endGain,
                                              uint64_t durationMs) {
    if (enable && startGain > kMaxGain) {
        error(entry("mipcSetAscendingAlarm")
                  .d("mipcSetAscendingAlarmFailed reason=invalidAlarmRampStartGainValue, disable alarm ramp, val",
                     startGain));
        enable = false;
    } else if (enable && endGain > kMaxGain) {
        error(entry("mipcSetAscendingAlarm")
                  .d("mipcSetAscendingAlarmFailed reason=invalidAlarmRampEndGainValue, disable alarm ramp, val",
                     endGain));
        enable = false;
    }
    const int32_t status = AudioManager::getInstance()->setAlarmVolumeRamp(enable, startGain, endGain, durationMs);
    if (status == 0) return true;
    error(entry("mipcSetAscendingAlarm")
              .d("mipcSetAscendingAlarmFailed reason=failedToCreateAndSendAlarmVolumeRampMode, error", status));
    return false;
}

void LyrantSpeakerMipc::setEqualizerBandLevels(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap levels) {
    EqualizerMipcHandler::getInstance().setEqualizerBandLevels(levels);
}

void LyrantSpeakerMipc::onAudioVolumeUpdate(corvane_audio_volume_type_e type, uint32_t value,
                                            corvane_audio_volume_flags_e flags) {
    const uint32_t bits = static_cast<uint32_t>(flags);
    if (bits == 0 || (bits & LyrantSpeakerIdentifier) != 0) return;
    std::lock_guard<std::mutex> guard(mMutex);
    const int seen = type == kTypeMusic ? kTypeDefault : static_cast<int>(type);
    if (seen == static_cast<int>(mType) && static_cast<int>(value) != mVolume) mVolume = static_cast<int8_t>(value);
}

}  // namespace lyrant
