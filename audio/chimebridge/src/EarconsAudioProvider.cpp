#include "chimebridge/EarconsAudioProvider.h"

#include "clientsdk/Logger.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/FileUtil.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include <fstream>

namespace corvane {
namespace vantorApp {

namespace {

using orlinClientSDK::qvxCommon::utils::MediaType;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig;

constexpr const char* kTag = "EarconsAudioProvider";
constexpr const char* kMetricProgram = "VantorApp";
constexpr const char* kDefaultLocale = "en-US";
// Every earcon is handed over as this media type, whatever its file.
constexpr MediaType kEarconMediaType = MediaType::MPEG;

constexpr const char* kAlarmDefault = "system_alerts_melodic_01.mp3";
constexpr const char* kAlarmShort = "system_alerts_melodic_01_short.mp3";
constexpr const char* kTimerDefault = "system_alerts_melodic_02.mp3";
constexpr const char* kTimerShort = "system_alerts_melodic_02_short.mp3";
constexpr const char* kReminder = "alerts_notification_03.mp3";
constexpr const char* kCallConnected = "comms_call_connected.mp3";
constexpr const char* kCallDisconnected = "comms_call_disconnected.mp3";
constexpr const char* kOutboundRingtone = "comms_outbound_ringtone.mp3";
constexpr const char* kDropInIncoming = "comms_drop_in_incoming.mp3";
constexpr const char* kCallIncoming = "comms_call_incoming_ringtone.mp3";
constexpr const char* kNotificationDefault = "alerts_notification_01.mp3";
constexpr const char* kEndSpeechDefault = "ui_endpointing.wav";
constexpr const char* kWakeSoundDefault = "ui_wakesound.wav";

LogEntry entry(const char* event) { return LogEntry(kTag, event); }

audioIf::AudioStream noSound() { return audioIf::AudioStream(nullptr, kEarconMediaType); }

uint64_t playFailed(const char* reason) {
    ocsdkError(entry("playEarcon Failed").d("reason", reason));
    return 0;
}

void publishMissingEarcon(const std::string& name) {
    util::MetricsWrapper metrics(kMetricProgram, kTag);
    metrics.addCounter("missingEarcon", 1);
    metrics.addString("file", name);
}

}  // namespace

EarconsAudioProvider::EarconsAudioProvider(
    std::shared_ptr<assetsIf::ArtifactWrapperFactoryInterface> artifactWrapperFactory,
    std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_artifactWrapperFactory(std::move(artifactWrapperFactory)), m_vipcWrapper(std::move(vipcWrapper)) {}

EarconsAudioProvider::~EarconsAudioProvider() {
    if (m_subscribed) m_vipcWrapper->unsubscribe(VANTOR_SERVICE, EARCON_DIRECTORY_CHANGED);
}

std::shared_ptr<EarconsAudioProvider> EarconsAudioProvider::create(
    std::shared_ptr<assetsIf::ArtifactWrapperFactoryInterface> artifactWrapperFactory,
    std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!artifactWrapperFactory) {
        ocsdkError(entry("createdFailed").d("reason", "null ArtifactWrapperFactory"));
        return nullptr;
    }
    if (!vipcWrapper) {
        ocsdkError(entry("createdFailed").d("reason", "null vipc Wrapper"));
        return nullptr;
    }
    std::shared_ptr<EarconsAudioProvider> provider(
        new EarconsAudioProvider(std::move(artifactWrapperFactory), std::move(vipcWrapper)));
    provider->m_self = provider;
    if (!provider->initialize()) {
        ocsdkError(entry("createFailed").d("reason", "initialization failed"));
        return nullptr;
    }
    return provider;
}

bool EarconsAudioProvider::initialize() {
    // The callback holds the provider weakly: an event delivered while the
    // last owner lets go finds nothing to call.
    std::weak_ptr<EarconsAudioProvider> weak = m_self;
    auto listener = [weak](std::string eventName, util::VipcPayload& payload, void*) {
        if (auto self = weak.lock()) self->vipcBroadcastEventListener(eventName, payload);
    };
    if (!m_vipcWrapper->subscribe(VANTOR_SERVICE, EARCON_DIRECTORY_CHANGED, listener)) {
        ocsdkError(entry("initializeVipcFailed").d("reason", "Failed to subscribe to event").d("event",
                                                                                                EARCON_DIRECTORY_CHANGED));
        return false;
    }
    m_subscribed = true;
    return true;
}

void EarconsAudioProvider::vipcBroadcastEventListener(const std::string& eventName, util::VipcPayload& payload) {
    if (eventName != EARCON_DIRECTORY_CHANGED) return;
    std::string path;
    if (!payload.getStringParam(path)) {
        ocsdkError(entry("vipcBroadcastEventListener").d("reason", "Unable to get payload parameter"));
        return;
    }
    ocsdkInfo(entry("vipcBroadcastEventListener").d("eventName", eventName).d("path", path));
    setEarconDirectory(path);
}

std::string EarconsAudioProvider::defaultEarconDirectory() { return util::System::shareFolder() + "earcon/"; }

bool EarconsAudioProvider::setEarconDirectory(const std::string& directory) {
    ocsdkInfo(entry("setEarconDirectory").d("directory", directory));
    if (directory.empty()) {
        ocsdkError(entry("setEarconDirectory").d("reason", "Directory is empty"));
        return false;
    }
    if (!util::FileUtil::exists(directory)) {
        ocsdkError(entry("setEarconDirectory").d("reason", "Directory does not exists on the system").d("directory",
                                                                                                       directory));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_earconDirectory = directory;
    return true;
}

std::string EarconsAudioProvider::earconDirectory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_earconDirectory;
}

audioIf::AudioFactory EarconsAudioProvider::fileFactory(const char* name) const {
    std::weak_ptr<EarconsAudioProvider> weak = m_self;
    const std::string file = name;
    return [weak, file] {
        auto self = weak.lock();
        return self ? self->earconFromFileFactory(file) : noSound();
    };
}

audioIf::AudioFactory EarconsAudioProvider::alarmDefault() const { return fileFactory(kAlarmDefault); }
audioIf::AudioFactory EarconsAudioProvider::alarmShort() const { return fileFactory(kAlarmShort); }
audioIf::AudioFactory EarconsAudioProvider::timerDefault() const { return fileFactory(kTimerDefault); }
audioIf::AudioFactory EarconsAudioProvider::timerShort() const { return fileFactory(kTimerShort); }
audioIf::AudioFactory EarconsAudioProvider::reminderDefault() const { return fileFactory(kReminder); }
audioIf::AudioFactory EarconsAudioProvider::reminderShort() const { return fileFactory(kReminder); }
audioIf::AudioFactory EarconsAudioProvider::callConnectedRingtone() const { return fileFactory(kCallConnected); }
audioIf::AudioFactory EarconsAudioProvider::callDisconnectedRingtone() const {
    return fileFactory(kCallDisconnected);
}
audioIf::AudioFactory EarconsAudioProvider::outboundRingtone() const { return fileFactory(kOutboundRingtone); }
audioIf::AudioFactory EarconsAudioProvider::dropInIncoming() const { return fileFactory(kDropInIncoming); }
audioIf::AudioFactory EarconsAudioProvider::callIncomingRingtone() const { return fileFactory(kCallIncoming); }
audioIf::AudioFactory EarconsAudioProvider::notificationDefault() const { return fileFactory(kNotificationDefault); }

// The assistant's own speech sounds come with its downloaded assets, which
// this provider does not fetch yet: the default sounds stand for them.
audioIf::AudioFactory EarconsAudioProvider::endSpeechTone(const std::string&) const {
    return fileFactory(kEndSpeechDefault);
}
audioIf::AudioFactory EarconsAudioProvider::wakeWordNotificationTone(const std::string&) const {
    return fileFactory(kWakeSoundDefault);
}
bool EarconsAudioProvider::downloadAsset(const std::string&, const std::string&) { return false; }
bool EarconsAudioProvider::isAssetAvailable(const std::string&, const std::string&) { return false; }
audioIf::AudioStream EarconsAudioProvider::getAsset(const std::string&, const std::string&) { return noSound(); }
void EarconsAudioProvider::stateChanged(std::shared_ptr<orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest>,
                                        orlinClientSDK::ocsdkAssets::commonInterfaces::State) {}

audioIf::AudioStream EarconsAudioProvider::streamFromFile(const std::string& path) {
    auto stream = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream->is_open()) {
        ocsdkError(entry("streamFromFile").d("reason", "File doesn't exist").d("filename", path));
        return noSound();
    }
    return audioIf::AudioStream(std::move(stream), kEarconMediaType);
}

audioIf::AudioStream EarconsAudioProvider::earconFromFileFactory(const std::string& name) const {
    return earconFromLocaleFileFactory(name, "");
}

audioIf::AudioStream EarconsAudioProvider::earconFromLocaleFileFactory(const std::string& name,
                                                                        const std::string& locale) const {
    const std::string base = defaultEarconDirectory();
    std::string searched = locale;
    if (searched.empty()) {
        auto found = streamFromFile(base + "base/" + name);
        if (found.first) return found;
        searched = DeviceProp::getLocale(kDefaultLocale);
    }
    const std::string directory = earconDirectory();
    if (!directory.empty()) {
        auto found = streamFromFile(directory + "/" + name);
        if (found.first) return found;
    }
    auto found = streamFromFile(base + searched + "/" + name);
    if (found.first) return found;
    const auto dash = searched.find('-');
    if (dash != std::string::npos) {
        auto language = streamFromFile(base + searched.substr(0, dash) + "/" + name);
        if (language.first) return language;
    }
    ocsdkError(entry("earconFromLocaleFileFactory")
                   .d("reason", "Could not find earcon on system")
                   .d("name", name)
                   .d("locale", locale));
    publishMissingEarcon(name);
    return noSound();
}

audioIf::AudioStream EarconsAudioProvider::earconFromPathFileFactory(const std::string& path) const {
    auto found = streamFromFile(path);
    if (!found.first)
        ocsdkError(entry("earconFromPathFileFactory").d("reason", "Could not find earcon on system").d("path", path));
    return found;
}

uint64_t EarconsAudioProvider::playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player,
                                          const std::string& name) const {
    return playEarcon(player, name, "");
}

uint64_t EarconsAudioProvider::playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, const std::string& name,
                                          const std::string& locale) const {
    return playEarcon(player, name, locale, "", std::chrono::milliseconds(0));
}

uint64_t EarconsAudioProvider::playEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, const std::string& name,
                                          const std::string& locale, const std::string& fullPath,
                                          std::chrono::milliseconds offset) const {
    if (!player) return playFailed("null earconsMediaPlayer");
    if (name.empty()) return playFailed("empty earconName");
    std::shared_ptr<std::istream> stream;
    if (!fullPath.empty()) {
        stream = earconFromPathFileFactory(fullPath).first;
        if (!stream) return playFailed("earconFromPathFileFactory == nullptr");
    } else {
        stream = earconFromLocaleFileFactory(name, locale).first;
        if (!stream) return playFailed("earconFromLocaleFileFactory == nullptr");
    }
    const uint64_t sourceId = player->setSource(stream, false, SourceConfig(), kEarconMediaType);
    if (sourceId != EarconsMediaPlayer::ERROR_SOURCE_ID && offset.count() > 0) player->seekTo(sourceId, offset, true);
    if (sourceId == EarconsMediaPlayer::ERROR_SOURCE_ID) return playFailed("ERROR_SOURCE_ID returned");
    if (!player->play(sourceId)) return playFailed("earconsMediaPlayer");
    return sourceId;
}

bool EarconsAudioProvider::stopEarcon(const std::shared_ptr<EarconsMediaPlayer>& player, uint64_t sourceId) const {
    if (!player) {
        ocsdkError(entry("stopEarcon Failed").d("reason", "null earconsMediaPlayer"));
        return false;
    }
    if (sourceId == EarconsMediaPlayer::ERROR_SOURCE_ID) {
        ocsdkError(entry("stopEarcon Failed").d("reason", "invalid sourceId"));
        return false;
    }
    return player->stop(sourceId);
}

}  // namespace vantorApp
}  // namespace corvane
