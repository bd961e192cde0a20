/* The application audio pipeline factory of the client: the application
 * makes the named media players at start-up and registers them here; the
 * agents ask for them by name, each one once, and get it with a fresh
 * channel volume that the speaker manager learns about. */
#ifndef VANTOR_CORE_APPLICATION_AUDIO_PIPELINE_H
#define VANTOR_CORE_APPLICATION_AUDIO_PIPELINE_H

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

// One hand-out: its fields are empty where absent.
struct ApplicationMediaInterfaces {
    ApplicationMediaInterfaces(std::shared_ptr<utils::mediaPlayer::MediaPlayerInterface> mediaPlayer = nullptr,
                               std::shared_ptr<SpeakerInterface> speaker = nullptr,
                               std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerInterface> equalizer = nullptr,
                               std::shared_ptr<utils::RequiresShutdown> requiresShutdown = nullptr,
                               std::shared_ptr<ChannelVolumeInterface> channelVolume = nullptr)
        : mediaPlayer(std::move(mediaPlayer)),
          speaker(std::move(speaker)),
          equalizer(std::move(equalizer)),
          requiresShutdown(std::move(requiresShutdown)),
          channelVolume(std::move(channelVolume)) {}
    std::shared_ptr<utils::mediaPlayer::MediaPlayerInterface> mediaPlayer;
    std::shared_ptr<SpeakerInterface> speaker;
    std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerInterface> equalizer;
    std::shared_ptr<utils::RequiresShutdown> requiresShutdown;
    std::shared_ptr<ChannelVolumeInterface> channelVolume;
};

// The hand-outs of a pooled request.
struct PooledApplicationMediaInterfaces {
    PooledApplicationMediaInterfaces() {
        mediaPlayers.max_load_factor(1.0);
        speakers.max_load_factor(1.0);
        equalizers.max_load_factor(1.0);
        requiresShutdownList.max_load_factor(1.0);
        channelVolumes.max_load_factor(1.0);
    }
    std::unordered_set<std::shared_ptr<utils::mediaPlayer::MediaPlayerInterface>> mediaPlayers;
    std::unordered_set<std::shared_ptr<SpeakerInterface>> speakers;
    std::unordered_set<std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerInterface>> equalizers;
    std::unordered_set<std::shared_ptr<utils::RequiresShutdown>> requiresShutdownList;
    std::unordered_set<std::shared_ptr<ChannelVolumeInterface>> channelVolumes;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace defaultClient {

class StubApplicationAudioPipelineFactory : public qvxCommon::sdkInterfaces::ApplicationAudioPipelineFactoryInterface {
public:
    using ApplicationMediaInterfaces = qvxCommon::sdkInterfaces::ApplicationMediaInterfaces;
    using PooledApplicationMediaInterfaces = qvxCommon::sdkInterfaces::PooledApplicationMediaInterfaces;
    using ChannelVolumeType = qvxCommon::sdkInterfaces::ChannelVolumeType;

    // Empty (logged) without a channel volume factory.
    static std::shared_ptr<StubApplicationAudioPipelineFactory> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeFactoryInterface> channelVolumeFactory);

    // False (logged) for a name registered before.
    bool addApplicationMediaInterfaces(const std::string& name,
                                       std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> mediaPlayer,
                                       std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerInterface> speaker);
    // An empty one is refused and the stored one stays.
    void addSpeakerManager(std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager);
    void setCaptionManager(std::shared_ptr<captions::CaptionManagerInterface> captionManager);

    // The entry registered under the name, once; the two flags after the
    // name are not used.
    std::shared_ptr<ApplicationMediaInterfaces> createApplicationMediaInterfaces(
        const std::string& name, bool equalizerAvailable = false, bool enableLiveMode = false,
        bool isCaptionable = false, ChannelVolumeType channelVolumeType = ChannelVolumeType::QVX_SPEAKER_VOLUME,
        std::function<float(float)> volumeCurve = nullptr) override;
    std::shared_ptr<PooledApplicationMediaInterfaces> createPooledApplicationMediaInterfaces(
        const std::string& name, int numMediaPlayers, bool equalizerAvailable = false, bool enableLiveMode = false,
        bool isCaptionable = false, ChannelVolumeType channelVolumeType = ChannelVolumeType::QVX_SPEAKER_VOLUME,
        std::function<float(float)> volumeCurve = nullptr) override;

private:
    explicit StubApplicationAudioPipelineFactory(
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeFactoryInterface> channelVolumeFactory);

    std::mutex m_mutex;
    std::unordered_map<std::string, std::list<std::shared_ptr<ApplicationMediaInterfaces>>> m_table;
    std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> m_speakerManager;
    std::shared_ptr<captions::CaptionManagerInterface> m_captionManager;
    const std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeFactoryInterface> m_channelVolumeFactory;
};

}  // namespace defaultClient
}  // namespace orlinClientSDK

#endif
