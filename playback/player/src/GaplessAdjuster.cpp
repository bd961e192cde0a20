/*
 * Stands in front of a gapless output and passes calls through to it, adding one step: before a
 * start it tells the output the codec and sampling rate that the player reports for its track. The
 * player is given separately through setMediaPlayer(), after construction. While there is no
 * player, or it has no attributes yet, start() is plain forwarding.
 */
#include "lyrantplayer/GaplessAdjuster.h"

namespace lyrant {

// The logger is checked first because the second check reports through it; without a logger the
// failure is silent.
std::shared_ptr<GaplessAdjuster> GaplessAdjuster::create(
    std::shared_ptr<GaplessPlaybackDelegate> gaplessDelegate,
    std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> loggingDelegate) {
    if (!loggingDelegate) return nullptr;
    if (!gaplessDelegate) {
        loggingDelegate->log(LogLevel::ERROR, "GaplessAdjuster", "nullptr primary delegate is not allowed");
        return nullptr;
    }
    return std::shared_ptr<GaplessAdjuster>(new GaplessAdjuster(std::move(gaplessDelegate), std::move(loggingDelegate)));
}

GaplessAdjuster::GaplessAdjuster(std::shared_ptr<GaplessPlaybackDelegate> gaplessDelegate,
                                 std::shared_ptr<orlinClientSDK::mediaPlayer::QvxLoggingDelegate> loggingDelegate)
    : mGaplessDelegate(std::move(gaplessDelegate)), mLoggingDelegate(std::move(loggingDelegate)) {}

GaplessAdjuster::~GaplessAdjuster() = default;

// start() has to lock this reference before use, so the adjuster does not keep the player alive,
// and a player that owns its output through it can still be destroyed.
void GaplessAdjuster::setMediaPlayer(std::shared_ptr<orlinClientSDK::mediaPlayer::MediaPlayer> player) {
    mPlayer = player;
}

int32_t GaplessAdjuster::getPlaybackRate() { return mGaplessDelegate->getPlaybackRate(); }

int32_t GaplessAdjuster::start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) {
    // Held until the start returns: the player cannot go in between.
    const auto player = mPlayer.lock();
    if (player) {
        const auto attributes = player->getPlaybackAttributes();
        if (attributes.hasValue()) {
            const auto values = attributes.value();
            mLoggingDelegate->log(LogLevel::INFO, "GaplessAdjuster.trackCodec", values.codec.c_str());
            // Comes before the delegate's start, so the output knows the track when it starts. The
            // rate is the one the player reports, not the sampleRateHz argument.
            mGaplessDelegate->setNextTrackPlaybackAttributes(values.codec,
                                                             static_cast<int32_t>(values.samplingRateInHertz));
        }
    }
    return mGaplessDelegate->start(format, channels, sampleRateHz, layout);
}

void GaplessAdjuster::stop(StopBehavior behavior) { mGaplessDelegate->stop(behavior); }

int32_t GaplessAdjuster::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    return mGaplessDelegate->write(ptsNs, data, frames);
}

PlaybackConfig GaplessAdjuster::getPlaybackConfiguration() const {
    return mGaplessDelegate->getPlaybackConfiguration();
}

}  // namespace lyrant
