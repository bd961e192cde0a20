// In front of the music player's gapless output: before each start it tells
// the gapless output the codec and rate of the track about to play, read
// from the player it is registered with.
#ifndef LYRANTPLAYER_GAPLESS_ADJUSTER_H
#define LYRANTPLAYER_GAPLESS_ADJUSTER_H

#include <memory>

#include "lyrant/GaplessPlaybackDelegate.h"
#include "lyrantplayer/MediaPlayer.h"
#include "lyrantplayer/QvxLoggingDelegate.h"
#include "lyrantplayer_export.h"

namespace lyrant {

class LYRANTPLAYER_EXPORT GaplessAdjuster : public PlaybackDelegate {
public:
    // Empty without a logging delegate; without a gapless delegate empty
    // and logged.
    static std::shared_ptr<GaplessAdjuster> create(
        std::shared_ptr<GaplessPlaybackDelegate> gaplessDelegate,
        std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> loggingDelegate);
    ~GaplessAdjuster() override;

    // Kept weakly, replacing the one before.
    void setMediaPlayer(std::shared_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> player);

    int32_t getPlaybackRate() override;
    int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) override;
    void stop(StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    PlaybackConfig getPlaybackConfiguration() const override;

private:
    GaplessAdjuster(std::shared_ptr<GaplessPlaybackDelegate> gaplessDelegate,
                    std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> loggingDelegate);

    const std::shared_ptr<GaplessPlaybackDelegate> mGaplessDelegate;
    const std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> mLoggingDelegate;
    std::weak_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> mPlayer;
};

}  // namespace lyrant

#endif
