// The one seam between the reset user experience and the media playback
// engine: the two factory calls it makes (the speaker control object and
// the media player built over it) and the SDK's media-player and observer
// interfaces it uses. defaultPlaybackEngine() is the media playback
// engine's.
#ifndef RESETTERD_PLAYBACK_H
#define RESETTERD_PLAYBACK_H

#include <clientsdk/Metrics.h>
#include <clientsdk/core/Media.h>

#include <memory>
#include <string>

namespace resetterd {

using MediaPlayer = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface;
using MediaPlayerObserverInterface = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface;
using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
using MediaErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;
using MetricRecorder = orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface;
// The speaker control object; the player fades through it.
using Speaker = orlinClientSDK::mediaPlayer::FadingInterface;

class PlaybackEngine {
public:
    virtual ~PlaybackEngine() = default;
    // The speaker control object of a player (name, D-Bus service name);
    // empty when it cannot be initialised.
    virtual std::shared_ptr<Speaker> createSpeaker(const std::string &name, const std::string &busName) = 0;
    // A media player wired to the device's playback path, reporting its
    // metrics to `recorder`; empty on failure.
    virtual std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                      const std::string &playerName,
                                                      std::shared_ptr<Speaker> speaker) = 0;
};

std::shared_ptr<PlaybackEngine> defaultPlaybackEngine();

}  // namespace resetterd

#endif
