#include <atomic>

#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/spotify/VantorChannelVolume.h"

namespace corvane {
namespace vantorApp {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

namespace {

std::atomic<bool>& channelVolumeFails() {
    static std::atomic<bool> fails{false};
    return fails;
}

}  // namespace

::vantor::pending::PlaceholderControl& VantorChannelVolumeFactory::placeholder() {
    return ::vantor::pending::control<VantorChannelVolumeFactory>();
}

std::shared_ptr<VantorChannelVolumeFactory> VantorChannelVolumeFactory::create(
    calvex::audio::framework::AudioManager* audioManager) {
    return ::vantor::pending::createPlaceholder<VantorChannelVolumeFactory>(
        "VantorChannelVolumeFactory", "createFailed", {{audioManager != nullptr, "nullAudioManager"}}, audioManager);
}

std::shared_ptr<sdk::ChannelVolumeInterface> VantorChannelVolumeFactory::createChannelVolumeInterface(
    std::shared_ptr<sdk::SpeakerInterface> speaker, sdk::ChannelVolumeType type, std::function<float(float)>) {
    placeholder().record("createChannelVolume");
    if (channelVolumeFails()) return nullptr;
    return VantorChannelVolumeManager::create(m_audioManager, std::move(speaker), type);
}

void VantorChannelVolumeFactory::setChannelVolumeFails(bool fails) { channelVolumeFails() = fails; }

}  // namespace vantorApp
}  // namespace corvane
