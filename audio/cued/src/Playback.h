// The one seam between the daemon and the media playback engine: the
// speaker control object of a player and the player built over it. Until
// the engine is bound here, both come from the platform's silent player.
#ifndef CUED_PLAYBACK_H
#define CUED_PLAYBACK_H

#include "port/silentplayer/SilentPlayer.h"

namespace cued {
namespace playback {

using Speaker = port::silentplayer::Speaker;
using MetricRecorder = port::silentplayer::MetricRecorder;
using PowerResourceManager = port::silentplayer::PowerResourceManager;
using MediaPlayer = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface;

// The speaker (volume, mute, fades) of the player `playerName`; empty when
// it cannot be set up. An empty id means the engine's default speaker.
inline std::shared_ptr<Speaker> createSpeaker(const std::string& playerName, const std::string& speakerId) {
    return port::silentplayer::createSpeaker(playerName, speakerId);
}

// A media player fading through `speaker`; empty on failure.
inline std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                 const std::string& playerName, std::shared_ptr<Speaker> speaker,
                                                 std::shared_ptr<PowerResourceManager> powerResourceManager) {
    return port::silentplayer::createPlayer(std::move(recorder), playerName, std::move(speaker),
                                            std::move(powerResourceManager));
}

}  // namespace playback
}  // namespace cued

#endif
