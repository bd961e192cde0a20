// The playback seam bound to the media playback engine: the speaker over
// the audio manager and the player from the engine's factory.
#include "lyrantdevice/LyrantFactory.h"
#include "lyrantdevice/LyrantSpeakerMipc.h"
#include "resetterd/playback.h"

namespace resetterd {

namespace {

class LyrantPlaybackEngine : public PlaybackEngine {
public:
    std::shared_ptr<Speaker> createSpeaker(const std::string &name, const std::string &busName) override {
        return lyrant::LyrantSpeakerMipc::create(name, busName);
    }
    std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder, const std::string &playerName,
                                              std::shared_ptr<Speaker> speaker) override {
        if (!speaker) return nullptr;
        return lyrant::LyrantFactory::create(std::move(recorder), playerName, std::move(speaker), nullptr);
    }
};

}  // namespace

std::shared_ptr<PlaybackEngine> defaultPlaybackEngine() { return std::make_shared<LyrantPlaybackEngine>(); }

}  // namespace resetterd
