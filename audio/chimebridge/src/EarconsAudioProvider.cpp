#include "chimebridge/EarconsAudioProvider.h"

#include "clientsdk/Logger.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/FileUtil.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include <rapidjson/document.h>
#include <rapidjson/istreamwrapper.h>

#include <algorithm>
#include <cctype>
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

constexpr const char* kAgentConfigFile = "agent_earcon_config.json";
constexpr const char* kArtifactConfigFile = "earcon_config.json";
constexpr const char* kArtifactType = "earcon";
constexpr const char* kArtifactKey = "agent_earcon";
constexpr int kArtifactRegion = 0;
// What the artifact service is told about each artifact this provider wants.
constexpr int kArtifactPriority = 2;
constexpr const char* kSpeechStart = "SPEECH_START";
constexpr const char* kSpeechEnd = "SPEECH_END";

LogEntry entry(const char* event) { return LogEntry(kTag, event); }

// The whole file as one document; a file that cannot be read is a parse
// error. Parsed iteratively: nesting depth does not grow the stack.
rapidjson::Document loadJsonFromFile(const std::string& path) {
    rapidjson::Document document;
    std::ifstream file(path);
    if (!file.is_open()) {
        document.Parse("");
        return document;
    }
    rapidjson::IStreamWrapper stream(file);
    document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    return document;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The string elements of an array (others are skipped), lower-cased when asked.
std::vector<std::string> strings(const rapidjson::Value& array, bool lower) {
    std::vector<std::string> out;
    for (const auto& element : array.GetArray()) {
        if (!element.IsString()) continue;
        out.push_back(lower ? lowerCase(element.GetString()) : element.GetString());
    }
    return out;
}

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
        ocsdkError(entry("initializeVipcFailed")
                       .d("reason", "Failed to subscribe to event")
                       .d("event", EARCON_DIRECTORY_CHANGED));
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
        ocsdkError(entry("setEarconDirectory")
                       .d("reason", "Directory does not exists on the system")
                       .d("directory", directory));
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
audioIf::AudioFactory EarconsAudioProvider::callDisconnectedRingtone() const { return fileFactory(kCallDisconnected); }
audioIf::AudioFactory EarconsAudioProvider::outboundRingtone() const { return fileFactory(kOutboundRingtone); }
audioIf::AudioFactory EarconsAudioProvider::dropInIncoming() const { return fileFactory(kDropInIncoming); }
audioIf::AudioFactory EarconsAudioProvider::callIncomingRingtone() const { return fileFactory(kCallIncoming); }
audioIf::AudioFactory EarconsAudioProvider::notificationDefault() const { return fileFactory(kNotificationDefault); }

audioIf::AudioFactory EarconsAudioProvider::systemSoundFactory(const std::string& wakeWord, const char* earconName,
                                                               const char* defaultFile) const {
    std::weak_ptr<EarconsAudioProvider> weak = m_self;
    const std::string name = earconName;
    const std::string file = defaultFile;
    return [weak, wakeWord, name, file] {
        auto self = weak.lock();
        return self ? self->customEarconFactory(wakeWord, name, file) : noSound();
    };
}

audioIf::AudioFactory EarconsAudioProvider::endSpeechTone(const std::string& wakeWord) const {
    return systemSoundFactory(wakeWord, kSpeechEnd, kEndSpeechDefault);
}
audioIf::AudioFactory EarconsAudioProvider::wakeWordNotificationTone(const std::string& wakeWord) const {
    return systemSoundFactory(wakeWord, kSpeechStart, kWakeSoundDefault);
}

audioIf::AudioStream EarconsAudioProvider::customEarconFactory(const std::string& wakeWord,
                                                               const std::string& earconName,
                                                               const std::string& defaultFile) const {
    std::shared_ptr<const EarconPaths> paths;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_customEarcons.find(lowerCase(wakeWord));
        if (found != m_customEarcons.end()) paths = found->second;
    }
    if (paths) {
        const auto path = paths->find(earconName);
        if (path != paths->end()) {
            auto sound = earconFromPathFileFactory(path->second);
            if (sound.first) return sound;
        }
    }
    return earconFromFileFactory(defaultFile);
}

void EarconsAudioProvider::onI18NConfigChanged(const std::string& directory) {
    const rapidjson::Document config = loadJsonFromFile(directory + "/" + kAgentConfigFile);
    if (config.HasParseError() || !config.IsObject()) {
        ocsdkError(entry("onI18NConfigChanged").d("reason", "Malformed earcon JSON"));
        return;
    }
    const auto agents = config.FindMember("agents");
    if (agents == config.MemberEnd() || !agents->value.IsArray()) return;
    for (const auto& agent : agents->value.GetArray()) {
        if (!agent.IsObject()) continue;
        const auto support = agent.FindMember("supportCustomizedEarcon");
        if (support == agent.MemberEnd() || !support->value.IsBool() || !support->value.GetBool()) continue;
        const auto id = agent.FindMember("id");
        const auto locales = agent.FindMember("locales");
        const auto wakeWords = agent.FindMember("wakeWords");
        if (id == agent.MemberEnd() || !id->value.IsString() || locales == agent.MemberEnd() ||
            !locales->value.IsArray() || wakeWords == agent.MemberEnd() || !wakeWords->value.IsArray()) {
            ocsdkError(entry("onI18NConfigChanged").d("reason", "Malformed earcon JSON"));
            return;
        }
        const auto words = strings(wakeWords->value, true);
        const std::set<std::string> wordSet(words.begin(), words.end());
        for (const std::string& locale : strings(locales->value, false)) {
            const Filters filters = {{"agentId", {id->value.GetString()}}, {"locale", {locale}}};
            if (!requestAgentArtifact(filters, wordSet)) return;
        }
    }
}

bool EarconsAudioProvider::requestAgentArtifact(const Filters& filters, const std::set<std::string>& wakeWords) {
    {
        // A pair already known takes the new wake words; its artifact is
        // not asked for again, and the next pair follows.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_artifacts.find(filters);
        if (known != m_artifacts.end()) {
            known->second.wakeWords = wakeWords;
            return true;
        }
    }
    auto request = orlinClientSDK::ocsdkAssets::commonInterfaces::KivsRequest::create(kArtifactType, kArtifactKey,
                                                                                      filters, kArtifactRegion, true);
    if (!request) {
        ocsdkError(entry("onI18NConfigChanged").d("reason", "Creating request to download KIVS asset failed"));
        return false;
    }
    auto wrapper = m_artifactWrapperFactory->createArtifactWrapper(request);
    if (!wrapper) {
        ocsdkError(entry("onI18NConfigChanged").d("reason", "Creating artifact to download KIVS asset failed"));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_artifacts[filters] = ArtifactWakewordStruct{wakeWords, wrapper};
    }
    wrapper->addStateObserver(m_self);
    if (wrapper->isAvailable()) {
        stateChanged(request, orlinClientSDK::ocsdkAssets::commonInterfaces::State::LOADED);
    } else {
        wrapper->request();
    }
    wrapper->setPriority(kArtifactPriority);
    return true;
}

void EarconsAudioProvider::stateChanged(
    std::shared_ptr<orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest> request,
    orlinClientSDK::ocsdkAssets::commonInterfaces::State state) {
    namespace common = orlinClientSDK::ocsdkAssets::commonInterfaces;
    if (state != common::State::LOADED || !request || request->getArtifactType() != common::ArtifactType::KIVS) return;
    const auto kivs = std::dynamic_pointer_cast<common::KivsRequest>(request);
    if (!kivs) return;
    ArtifactWakewordStruct artifact;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_artifacts.find(kivs->getFilters());
        if (found != m_artifacts.end()) artifact = found->second;
    }
    if (!artifact.wrapper) {
        ocsdkError(entry("stateChanged").d("reason", "KIVS artifact was not found"));
        return;
    }
    const std::string root = artifact.wrapper->getPath();
    const rapidjson::Document config = loadJsonFromFile(root + "/" + kArtifactConfigFile);
    if (config.HasParseError() || !config.IsObject()) {
        ocsdkError(entry("stateChanged").d("reason", "Malformed earcon JSON").d("path", root));
        return;
    }
    auto paths = std::make_shared<EarconPaths>();
    const auto earcons = config.FindMember("earcons");
    if (earcons != config.MemberEnd() && earcons->value.IsArray()) {
        for (const auto& earcon : earcons->value.GetArray()) {
            if (!earcon.IsObject()) continue;
            const auto name = earcon.FindMember("earconName");
            const auto path = earcon.FindMember("earconPath");
            if (name == earcon.MemberEnd() || !name->value.IsString() || path == earcon.MemberEnd() ||
                !path->value.IsString())
                continue;
            paths->emplace(name->value.GetString(), root + "/" + path->value.GetString());
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& wakeWord : artifact.wakeWords) m_customEarcons.emplace(wakeWord, paths);
}

std::shared_ptr<assetsIf::ArtifactWrapperInterface> EarconsAudioProvider::urlArtifact(const std::string& url,
                                                                                      const std::string& name,
                                                                                      const char* event,
                                                                                      const char* requestFailed,
                                                                                      const char* wrapperFailed) const {
    auto request = orlinClientSDK::ocsdkAssets::commonInterfaces::UrlRequest::create(url, name, false, "");
    if (!request) {
        if (requestFailed) ocsdkError(entry(event).d("reason", requestFailed));
        return nullptr;
    }
    auto wrapper = m_artifactWrapperFactory->createArtifactWrapper(request);
    if (!wrapper && wrapperFailed) ocsdkError(entry(event).d("reason", wrapperFailed));
    return wrapper;
}

bool EarconsAudioProvider::downloadAsset(const std::string& url, const std::string& name) {
    auto wrapper = urlArtifact(url, name, "downloadAsset", "Creating request to download URL failed",
                               "Creating artifact to download URL failed");
    if (!wrapper) return false;
    wrapper->request();
    return wrapper->setPriority(kArtifactPriority);
}

bool EarconsAudioProvider::isAssetAvailable(const std::string& url, const std::string& name) {
    auto wrapper = urlArtifact(url, name, "isAssetAvailable", "creating request failed", nullptr);
    return wrapper && wrapper->isAvailable();
}

audioIf::AudioStream EarconsAudioProvider::getAsset(const std::string& url, const std::string& name) {
    auto wrapper = urlArtifact(url, name, "getAsset", nullptr, "Artifact not found");
    if (!wrapper) return noSound();
    if (wrapper->isAvailable()) return streamFromFile(wrapper->getPath());
    ocsdkInfo(entry("getAsset").d("reason", "Artifact not available, but will download for future usage"));
    wrapper->request();
    return noSound();
}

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
