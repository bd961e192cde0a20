#include "vantor/playback/TtsPlayer.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace vantor {
namespace ttsplayer {

pending::PlaceholderControl& TtsPlayer::placeholder() { return pending::control<TtsPlayer>(); }

std::shared_ptr<TtsPlayer> TtsPlayer::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> mediaPlayer,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager) {
    auto player = pending::createPlaceholder<TtsPlayer>(
        "TtsPlayer", "createFailed",
        {{mediaPlayer != nullptr, "nullMediaPlayer"}, {focusManager != nullptr, "nullFocusManager"}});
    if (player) mediaPlayer->addObserver(player);
    return player;
}

bool TtsPlayer::speak(const std::string&, const std::string&, const std::string&, int,
                      std::shared_ptr<TtsPlayerObserverInterface>) {
    placeholder().record("speak");
    return false;
}

bool TtsPlayer::stop() {
    placeholder().record("stop");
    return false;
}

}  // namespace ttsplayer
}  // namespace vantor
