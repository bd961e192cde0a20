/* The voice client's speech output player as the external capability API
 * offers it to other processes: speak a URI on a named audio channel, and
 * stop; the requester's observer hears of the playback. The player itself
 * belongs to the voice client; this is only what is handed across. */
#ifndef VANTOR_TTSPLAYER_TTS_PLAYER_INTERFACE_H
#define VANTOR_TTSPLAYER_TTS_PLAYER_INTERFACE_H

#include <memory>
#include <string>

#include "clientsdk/core/Media.h"

namespace vantor {
namespace ttsplayer {

class TtsPlayerObserverInterface {
public:
    using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
    using ErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;
    using VectorOfTags = orlinClientSDK::qvxCommon::utils::mediaPlayer::VectorOfTags;

    virtual ~TtsPlayerObserverInterface() = default;
    virtual void onPlaybackStarted(const MediaPlayerState& state) = 0;
    virtual void onPlaybackFinished(const MediaPlayerState& state) = 0;
    virtual void onPlaybackError(ErrorType type, const std::string& error, const MediaPlayerState& state) = 0;
    virtual void onPlaybackStopped(const MediaPlayerState& state) = 0;
    virtual void onTags(std::unique_ptr<const VectorOfTags> tags, const MediaPlayerState& state) = 0;
};

class TtsPlayerInterface {
public:
    virtual ~TtsPlayerInterface() = default;
    // True when the channel was acquired for the speech.
    virtual bool speak(const std::string& uri, const std::string& channelName, const std::string& interfaceName,
                       int contentType, std::shared_ptr<TtsPlayerObserverInterface> observer) = 0;
    // True when a playback was asked to stop.
    virtual bool stop() = 0;
};

}  // namespace ttsplayer
}  // namespace vantor

#endif
