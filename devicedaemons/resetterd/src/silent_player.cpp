#include "resetterd/silent_player.h"

#include "port/silentplayer/SilentPlayer.h"

namespace resetterd {

std::shared_ptr<Speaker> SilentPlaybackEngine::createSpeaker(const std::string &name, const std::string &busName) {
    return port::silentplayer::createSpeaker(name, busName);
}

std::shared_ptr<MediaPlayer> SilentPlaybackEngine::createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                                const std::string &playerName,
                                                                std::shared_ptr<Speaker> speaker) {
    return port::silentplayer::createPlayer(std::move(recorder), playerName, std::move(speaker), nullptr);
}

}  // namespace resetterd
