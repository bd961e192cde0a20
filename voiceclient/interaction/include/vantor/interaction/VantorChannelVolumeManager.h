/* The volume of one speaker's channel: volume and mute go to the speaker,
 * ducking to the audio manager by the channel's volume type, which comes
 * from the process-wide table naming each speaker's channel ("Music",
 * "Earcon", "LineIn" duck; any other name or none does not). */
#ifndef VANTOR_INTERACTION_VANTOR_CHANNEL_VOLUME_MANAGER_H
#define VANTOR_INTERACTION_VANTOR_CHANNEL_VOLUME_MANAGER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audiomgr/AudioManager.h"
#include "clientsdk/core/Media.h"

namespace corvane {
namespace vantorApp {

class VantorChannelVolumeManager : public orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface {
public:
    using SpeakerInterface = orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface;
    using ChannelVolumeType = orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType;
    using Speaker = std::shared_ptr<SpeakerInterface>;
    using SpeakerTable = std::map<Speaker, std::string>;

    using VolumeType = calvex::audio::framework::corvane_audio_volume_type_e;

    static constexpr VolumeType MUSIC_VOLUME_TYPE = calvex::audio::framework::CORVANE_AUDIO_VOLUME_TYPE_MUSIC;
    static constexpr VolumeType NOTIFICATION_VOLUME_TYPE =
        calvex::audio::framework::CORVANE_AUDIO_VOLUME_TYPE_NOTIFICATION;
    static constexpr VolumeType AUX_VOLUME_TYPE = calvex::audio::framework::CORVANE_AUDIO_VOLUME_TYPE_AUX;
    static constexpr int DUCK_STEP = 20;

    // Adds the table's entries; a speaker already named keeps its name.
    // Written at start-up before any channel volume exists.
    static void registerSpeakers(const SpeakerTable& table);
    static void clearSpeakers();
    static std::string channelNameOf(const Speaker& speaker);

    // Empty (logged) without a speaker.
    static std::shared_ptr<VantorChannelVolumeManager> create(calvex::audio::framework::AudioManager* audioManager,
                                                              Speaker speaker, ChannelVolumeType speakerType);

    bool startDucking() override;
    bool stopDucking() override;
    bool setUnduckedVolume(int8_t volume) override;
    bool adjustUnduckedVolume(int8_t delta) override;
    bool setMute(bool mute) override;
    bool getSpeakerSettings(SpeakerInterface::SpeakerSettings* settings) const override;
    ChannelVolumeType getSpeakerType() const override { return m_speakerType; }
    size_t getId() const override { return reinterpret_cast<size_t>(m_speaker.get()); }

private:
    VantorChannelVolumeManager(calvex::audio::framework::AudioManager* audioManager, Speaker speaker,
                               ChannelVolumeType speakerType);

    mutable std::mutex m_mutex;
    bool m_duckingEnabled = false;
    VolumeType m_volumeType = calvex::audio::framework::CORVANE_AUDIO_VOLUME_TYPE_NONE;
    const Speaker m_speaker;
    const ChannelVolumeType m_speakerType;
    calvex::audio::framework::AudioManager* const m_audioManager;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
