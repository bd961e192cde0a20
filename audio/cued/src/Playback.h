// The one seam between the daemon and the media playback engine: the
// speaker control object of a player and the player built over it.
#ifndef CUED_PLAYBACK_H
#define CUED_PLAYBACK_H

#include "lyrantdevice/LyrantFactory.h"
#include "lyrantdevice/LyrantSpeakerMipc.h"

namespace cued {
namespace playback {

using Speaker = lyrant::LyrantSpeakerMipc;
using MetricRecorder = orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface;
using PowerResourceManager = orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface;
using MediaPlayer = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface;

// The speaker (volume, mute, fades) of the player `playerName`; empty when
// it cannot be set up (without the audio daemon). An empty id means the
// engine's default speaker service.
inline std::shared_ptr<Speaker> createSpeaker(const std::string& playerName, const std::string& speakerId) {
    return lyrant::LyrantSpeakerMipc::create(playerName, speakerId);
}

// A media player fading through `speaker`; empty on failure.
inline std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                 const std::string& playerName, std::shared_ptr<Speaker> speaker,
                                                 std::shared_ptr<PowerResourceManager> powerResourceManager) {
    if (!speaker) return nullptr;
    return lyrant::LyrantFactory::create(std::move(recorder), playerName, std::move(speaker),
                                         std::move(powerResourceManager));
}

}  // namespace playback
}  // namespace cued

#endif
