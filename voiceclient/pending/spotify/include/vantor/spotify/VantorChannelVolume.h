/* Placeholder: the factory of channel volumes over the audio manager; each
 * channel volume it makes is the voice client's channel volume manager on
 * that audio manager. */
#ifndef VANTOR_SPOTIFY_VANTOR_CHANNEL_VOLUME_H
#define VANTOR_SPOTIFY_VANTOR_CHANNEL_VOLUME_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "audiomgr/AudioManager.h"
#include "clientsdk/core/Media.h"
#include "vantor/interaction/VantorChannelVolumeManager.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class VantorChannelVolumeFactory : public orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeFactoryInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the audio manager.
    static std::shared_ptr<VantorChannelVolumeFactory> create(calvex::audio::framework::AudioManager* audioManager);
    // Empty without a speaker, or when the test switched it to fail
    // ("createChannelVolume" is recorded either way).
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface> createChannelVolumeInterface(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface> speaker,
        orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType type,
        std::function<float(float)> volumeCurve) override;
    static void setChannelVolumeFails(bool fails);

    explicit VantorChannelVolumeFactory(calvex::audio::framework::AudioManager* audioManager)
        : m_audioManager(audioManager) {}

private:
    calvex::audio::framework::AudioManager* const m_audioManager;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
