#include "vantor/playback/Lyrant.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace lyrant {

void FailingNames::add(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.insert(name);
}

bool FailingNames::contains(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names.count(name) != 0;
}

void FailingNames::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.clear();
}

::vantor::pending::PlaceholderControl& LyrantSpeakerMipc::placeholder() {
    return ::vantor::pending::control<LyrantSpeakerMipc>();
}

FailingNames& LyrantSpeakerMipc::failingNames() {
    static FailingNames names;
    return names;
}

namespace {
std::mutex& madeMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<std::weak_ptr<LyrantSpeakerMipc>>& madeSpeakers() {
    static std::vector<std::weak_ptr<LyrantSpeakerMipc>> speakers;
    return speakers;
}
}  // namespace

std::shared_ptr<LyrantSpeakerMipc> LyrantSpeakerMipc::create(const std::string& playerName, const std::string&) {
    placeholder().record("create:" + playerName);
    if (::vantor::pending::refuses("LyrantSpeakerMipc", "createFailed", {{!playerName.empty(), "emptyPlayerName"}})) {
        return nullptr;
    }
    if (placeholder().createFails() || failingNames().contains(playerName)) return nullptr;
    auto speaker = std::make_shared<LyrantSpeakerMipc>(playerName);
    std::lock_guard<std::mutex> lock(madeMutex());
    madeSpeakers().push_back(speaker);
    return speaker;
}

std::vector<std::shared_ptr<LyrantSpeakerMipc>> LyrantSpeakerMipc::made() {
    std::lock_guard<std::mutex> lock(madeMutex());
    std::vector<std::shared_ptr<LyrantSpeakerMipc>> live;
    for (const auto& weak : madeSpeakers())
        if (auto speaker = weak.lock()) live.push_back(speaker);
    return live;
}

bool LyrantSpeakerMipc::setVolume(int8_t volume) {
    if (volume < MIN_VOLUME || volume > MAX_VOLUME) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.volume = volume;
    return true;
}

bool LyrantSpeakerMipc::setMute(bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.mute = mute;
    return true;
}

bool LyrantSpeakerMipc::getSpeakerSettings(SpeakerSettings* settings) {
    if (!settings) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    *settings = m_settings;
    return true;
}

::vantor::pending::PlaceholderControl& LyrantFactory::placeholder() {
    return ::vantor::pending::control<LyrantFactory>();
}

FailingNames& LyrantFactory::failingNames() {
    static FailingNames names;
    return names;
}

LyrantFactory::MediaPlayer LyrantFactory::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface>, const std::string& name,
    std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface>,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>) {
    placeholder().record("create:" + name);
    if (::vantor::pending::refuses("LyrantFactory", "createFailed", {{!name.empty(), "emptyPlayerName"}})) {
        return nullptr;
    }
    if (placeholder().createFails() || failingNames().contains(name)) return nullptr;
    return std::make_shared<::vantor::pending::PlaceholderMediaPlayer>(name, placeholder());
}

void LyrantFactory::shutdown() { placeholder().record("shutdown"); }

}  // namespace lyrant
}  // namespace corvane
