#include <atomic>
#include <mutex>

#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/spotify/VantorChannelVolume.h"

namespace corvane {
namespace vantorApp {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

VantorChannelVolumeManager::SpeakerTable& table() {
    static VantorChannelVolumeManager::SpeakerTable speakers;
    return speakers;
}

std::atomic<bool>& channelVolumeFails() {
    static std::atomic<bool> fails{false};
    return fails;
}

class ChannelVolume : public sdk::ChannelVolumeInterface {
public:
    ChannelVolume(std::shared_ptr<sdk::SpeakerInterface> speaker, sdk::ChannelVolumeType type)
        : m_speaker(std::move(speaker)), m_type(type) {}
    bool startDucking() override { return true; }
    bool stopDucking() override { return true; }
    bool setUnduckedVolume(int8_t volume) override { return m_speaker->setVolume(volume); }
    bool changeUnduckedVolume(int8_t delta) override {
        sdk::SpeakerInterface::SpeakerSettings settings;
        if (!m_speaker->getSpeakerSettings(&settings)) return false;
        return m_speaker->setVolume(static_cast<int8_t>(settings.volume + delta));
    }
    bool setChannelMute(bool mute) override { return m_speaker->setMute(mute); }
    bool getSpeakerSettings(sdk::SpeakerInterface::SpeakerSettings* settings) const override {
        return m_speaker->getSpeakerSettings(settings);
    }
    sdk::ChannelVolumeType channelType() const override { return m_type; }
    size_t channelId() const override { return reinterpret_cast<size_t>(this); }

private:
    const std::shared_ptr<sdk::SpeakerInterface> m_speaker;
    const sdk::ChannelVolumeType m_type;
};

}  // namespace

void VantorChannelVolumeManager::setSpeakerTable(SpeakerTable speakers) {
    std::lock_guard<std::mutex> lock(tableMutex());
    table() = std::move(speakers);
}

VantorChannelVolumeManager::SpeakerTable VantorChannelVolumeManager::speakerTable() {
    std::lock_guard<std::mutex> lock(tableMutex());
    return table();
}

void VantorChannelVolumeManager::clearSpeakerTable() {
    std::lock_guard<std::mutex> lock(tableMutex());
    table().clear();
}

::vantor::pending::PlaceholderControl& VantorChannelVolumeFactory::placeholder() {
    return ::vantor::pending::control<VantorChannelVolumeFactory>();
}

std::shared_ptr<VantorChannelVolumeFactory> VantorChannelVolumeFactory::create(
    calvex::audio::framework::AudioManager* audioManager) {
    return ::vantor::pending::createPlaceholder<VantorChannelVolumeFactory>(
        "VantorChannelVolumeFactory", "createFailed", {{audioManager != nullptr, "nullAudioManager"}});
}

std::shared_ptr<sdk::ChannelVolumeInterface> VantorChannelVolumeFactory::createChannelVolumeInterface(
    std::shared_ptr<sdk::SpeakerInterface> speaker, sdk::ChannelVolumeType type, std::function<float(float)>) {
    placeholder().record("createChannelVolume");
    if (!speaker || channelVolumeFails()) return nullptr;
    return std::make_shared<ChannelVolume>(std::move(speaker), type);
}

void VantorChannelVolumeFactory::setChannelVolumeFails(bool fails) { channelVolumeFails() = fails; }

}  // namespace vantorApp
}  // namespace corvane
