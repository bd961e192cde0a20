/*
 * Delays the end of a track: a DRAIN stop is only noted in mDrained, and the next start decides
 * whether the wrapped output really has to stop. mOpen and mDrained together give three states:
 * closed, playing, and ended but still open. Both change under mMutex, while writes and queries go
 * straight to the output without it.
 */
#include "lyrant/GaplessPlaybackDelegate.h"

namespace lyrant {

std::shared_ptr<GaplessPlaybackDelegate> GaplessPlaybackDelegate::create(std::shared_ptr<PlaybackDelegate> output,
                                                                         std::shared_ptr<LoggingDelegate> logger) {
    if (!output) {
        if (logger) logger->log(LogLevel::ERROR, "GaplessPlaybackDelegate", "nullptr output delegate is not allowed");
        return nullptr;
    }
    return std::shared_ptr<GaplessPlaybackDelegate>(new GaplessPlaybackDelegate(std::move(output), std::move(logger)));
}

GaplessPlaybackDelegate::GaplessPlaybackDelegate(std::shared_ptr<PlaybackDelegate> output,
                                                 std::shared_ptr<LoggingDelegate> logger)
    : mOutput(std::move(output)), mLogger(std::move(logger)) {}

// Carries out the drain that stop put off, as no later start can do it.
GaplessPlaybackDelegate::~GaplessPlaybackDelegate() {
    // A track that ended last still plays out.
    if (mOpen && mDrained) mOutput->stop(DRAIN);
}

void GaplessPlaybackDelegate::setNextTrackPlaybackAttributes(const std::string &codec, int32_t sampleRateHz) {
    std::lock_guard<std::mutex> guard(mMutex);
    mNextCodec = codec;
    mNextRate = sampleRateHz;
}

std::string GaplessPlaybackDelegate::nextTrackCodec() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mNextCodec;
}

int32_t GaplessPlaybackDelegate::nextTrackSampleRate() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mNextRate;
}

int32_t GaplessPlaybackDelegate::getPlaybackRate() { return mOutput->getPlaybackRate(); }

int32_t GaplessPlaybackDelegate::start(AudioFormat format, int32_t channels, int32_t sampleRateHz,
                                       SpeakerLayout layout) {
    const Format wanted{format, channels, sampleRateHz, layout};
    std::lock_guard<std::mutex> guard(mMutex);
    // All four values must match, the layout included: 48000 Hz stereo after 44100 Hz stereo
    // reopens the output. A start while a track is still playing also reopens it, even in the same
    // format.
    if (mOpen && mDrained && mFormat == wanted) {
        mDrained = false;  // the next track carries on in the open output
        return 0;
    }
    // Waits for the old track under the lock if the output's drain blocks, so stop and the
    // next-track accessors wait as well.
    if (mOpen) mOutput->stop(DRAIN);
    mOpen = false;
    mDrained = false;
    const int32_t status = mOutput->start(format, channels, sampleRateHz, layout);
    // After a failed start the state stays closed, so a later stop does nothing and the next start
    // tries the output afresh.
    if (status == 0) {
        mOpen = true;
        mFormat = wanted;
    }
    return status;
}

void GaplessPlaybackDelegate::stop(StopBehavior behavior) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mOpen) return;
    // mOpen stays set, so an IMMEDIATE stop after the track's end still reaches the output and
    // cuts off what is left.
    if (behavior == DRAIN) {
        mDrained = true;
        return;
    }
    mOutput->stop(behavior);
    mOpen = false;
    mDrained = false;
}

// Taking no lock here lets stop get through while a write is blocked in the output.
int32_t GaplessPlaybackDelegate::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    return mOutput->write(ptsNs, data, frames);
}

PlaybackConfig GaplessPlaybackDelegate::getPlaybackConfiguration() const { return mOutput->getPlaybackConfiguration(); }
int64_t GaplessPlaybackDelegate::getLatencyNs() { return mOutput->getLatencyNs(); }
uint32_t GaplessPlaybackDelegate::getPendingFrames() { return mOutput->getPendingFrames(); }
bool GaplessPlaybackDelegate::getFirstRenderedTime(TimePoint &time) { return mOutput->getFirstRenderedTime(time); }

}  // namespace lyrant
