/* Placeholders: the process-wide table naming each speaker's channel, and
 * the factory of channel volumes over the audio manager. A channel volume
 * sets its speaker's volume and mute; ducking is taken and changes
 * nothing. */
#ifndef VANTOR_SPOTIFY_VANTOR_CHANNEL_VOLUME_H
#define VANTOR_SPOTIFY_VANTOR_CHANNEL_VOLUME_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "clientsdk/core/Media.h"
#include "vantor/audioclient/AudioManager.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class VantorChannelVolumeManager {
public:
    using Speaker = std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface>;
    using SpeakerTable = std::map<Speaker, std::string>;
    static void setSpeakerTable(SpeakerTable table);
    static SpeakerTable speakerTable();
    static void clearSpeakerTable();
};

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
};

}  // namespace vantorApp
}  // namespace corvane

#endif
