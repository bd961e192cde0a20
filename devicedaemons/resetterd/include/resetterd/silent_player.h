// The playback seam bound to the platform's silent player (see
// port/silentplayer/SilentPlayer.h for what it plays, records and how its
// outcomes are scripted): the tests' stand-in for plays the engine cannot
// be made to give (a play that never ends, scripted errors).
#ifndef RESETTERD_SILENT_PLAYER_H
#define RESETTERD_SILENT_PLAYER_H

#include "resetterd/playback.h"

namespace resetterd {

class SilentPlaybackEngine : public PlaybackEngine {
public:
    std::shared_ptr<Speaker> createSpeaker(const std::string &name, const std::string &busName) override;
    std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder, const std::string &playerName,
                                              std::shared_ptr<Speaker> speaker) override;
};

}  // namespace resetterd

#endif
