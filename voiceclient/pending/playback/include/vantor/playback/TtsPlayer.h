/* Placeholder: the speech player other processes speak through. It
 * observes its media player and acquires no channel yet: speak and stop
 * are refused. */
#ifndef VANTOR_PLAYBACK_TTS_PLAYER_H
#define VANTOR_PLAYBACK_TTS_PLAYER_H

#include <memory>
#include <string>

#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/ttsplayer/TtsPlayerInterface.h"

namespace vantor {
namespace ttsplayer {

class TtsPlayer : public TtsPlayerInterface,
                  public orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface,
                  public std::enable_shared_from_this<TtsPlayer> {
public:
    static pending::PlaceholderControl& placeholder();
    // Empty without the media player or the focus manager; the new player
    // observes the media player.
    static std::shared_ptr<TtsPlayer> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> mediaPlayer,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager);

    bool speak(const std::string&, const std::string&, const std::string&, int,
               std::shared_ptr<TtsPlayerObserverInterface>) override;
    bool stop() override;
    using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
    using ErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;

    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId, const MediaPlayerState&) override { placeholder().record("onPlaybackStarted"); }
    void onPlaybackFinished(SourceId, const MediaPlayerState&) override { placeholder().record("onPlaybackFinished"); }
    void onPlaybackError(SourceId, const ErrorType&, std::string, const MediaPlayerState&) override {}
};

}  // namespace ttsplayer
}  // namespace vantor

#endif
