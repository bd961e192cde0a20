/*
 * Scales 16-bit PCM by volume times fade gain in a copy, so the caller's buffer stays untouched,
 * and hands that copy to the wrapped output. start records the format, channel count and rate that
 * write relies on. The settings sit behind mMutex, which is released before the output is started
 * or written to, so a slow output does not hold up the setters. Equaliser levels are kept and
 * returned but do not alter the samples.
 */
#include "lyrant/FilteringPlaybackDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lyrant {

std::shared_ptr<FilteringPlaybackDelegate> FilteringPlaybackDelegate::create(std::shared_ptr<PlaybackDelegate> output) {
    if (!output) return nullptr;
    return std::shared_ptr<FilteringPlaybackDelegate>(new FilteringPlaybackDelegate(std::move(output)));
}

void FilteringPlaybackDelegate::setVolume(int volume) {
    std::lock_guard<std::mutex> guard(mMutex);
    mVolume = std::max(0, std::min(100, volume));
}

int FilteringPlaybackDelegate::getVolume() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mVolume;
}

void FilteringPlaybackDelegate::applyFadeIn(int startGain, int endGain, int64_t durationMs) {
    std::lock_guard<std::mutex> guard(mMutex);
    mFadeStart = std::max(0, std::min(100, startGain));
    mFadeEnd = std::max(0, std::min(100, endGain));
    mFadeDurationMs = std::max<int64_t>(0, durationMs);
    // Before the first start the rate is 0 and the length in frames is unknown; start works it out
    // from mFadeDurationMs. At 48000 Hz, 500 ms gives 24000 frames.
    mFadeFrames = mRate > 0 ? mFadeDurationMs * mRate / 1000 : 0;
    mFadePosition = 0;
    mFadePending = true;
}

void FilteringPlaybackDelegate::setEqualizerBandLevels(int bass, int midrange, int treble) {
    std::lock_guard<std::mutex> guard(mMutex);
    auto clamp = [](int v) { return std::max(kMinimumBandLevel, std::min(kMaximumBandLevel, v)); };
    mBands = {{clamp(bass), clamp(midrange), clamp(treble)}};
}

std::array<int, 3> FilteringPlaybackDelegate::getEqualizerBandLevels() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mBands;
}

int32_t FilteringPlaybackDelegate::getPlaybackRate() { return mOutput->getPlaybackRate(); }

int32_t FilteringPlaybackDelegate::start(AudioFormat format, int32_t channels, int32_t sampleRateHz,
                                         SpeakerLayout layout) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mFormat = format;
        mChannels = channels;
        mRate = sampleRateHz;
        if (mFadePending) mFadeFrames = mFadeDurationMs * sampleRateHz / 1000;
    }
    return mOutput->start(format, channels, sampleRateHz, layout);
}

void FilteringPlaybackDelegate::stop(StopBehavior behavior) { mOutput->stop(behavior); }

// Called with mMutex held. Volume 50 with a fade from 0 to 100 over 24000 frames gives 0.5 * 0.5 =
// 0.25 at frame 12000. A fade of no length goes straight to its end gain.
double FilteringPlaybackDelegate::gainAt(int64_t frame) const {
    double gain = mVolume / 100.0;
    if (mFadePending && mFadeFrames > 0 && frame < mFadeFrames) {
        gain *= (mFadeStart + (mFadeEnd - mFadeStart) * static_cast<double>(frame) / mFadeFrames) / 100.0;
    } else if (mFadePending) {
        gain *= mFadeEnd / 100.0;
    }
    return gain;
}

int32_t FilteringPlaybackDelegate::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Only 16-bit interleaved PCM is filtered; an underrun signal has no data.
    if (!data || !frames || *frames == 0 || mFormat != AUDIO_FORMAT_S16 || mChannels <= 0) {
        lock.unlock();
        return mOutput->write(ptsNs, data, frames);
    }
    const size_t samples = static_cast<size_t>(*frames) * mChannels;
    mScratch.resize(samples);
    std::memcpy(mScratch.data(), data, samples * sizeof(int16_t));
    for (uint32_t f = 0; f < *frames; ++f) {
        const double gain = gainAt(mFadePosition + f);
        if (gain == 1.0) continue;
        for (int32_t c = 0; c < mChannels; ++c) {
            int16_t &s = mScratch[static_cast<size_t>(f) * mChannels + c];
            // Volume and fade are both clamped to 100 percent, so the gain never exceeds 1 and the
            // product fits 16 bits without saturation.
            s = static_cast<int16_t>(std::lround(s * gain));
        }
    }
    // The samples move to a local buffer so that they stay valid while the lock is off; swapping
    // back afterwards keeps the allocation for the next write.
    std::vector<int16_t> filtered;
    filtered.swap(mScratch);
    lock.unlock();
    const uint32_t offered = *frames;
    const int32_t status = mOutput->write(ptsNs, filtered.data(), frames);
    lock.lock();
    // The fade advances only by frames the output took, so a remainder offered again gets the same
    // gains as before.
    mFadePosition += std::min(*frames, offered);
    // A finished fade stays in force while its end gain is below 100, since gainAt would otherwise
    // jump back to the plain volume.
    if (mFadePending && mFadePosition >= mFadeFrames) mFadePending = mFadeEnd != 100;
    mScratch.swap(filtered);
    return status;
}

PlaybackConfig FilteringPlaybackDelegate::getPlaybackConfiguration() const { return mOutput->getPlaybackConfiguration(); }

}  // namespace lyrant
