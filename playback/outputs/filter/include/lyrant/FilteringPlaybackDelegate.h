// An output that applies a player's volume and fade-in to its 16-bit PCM
// as gains before passing it on, and keeps the equaliser's band levels.
#ifndef LYRANT_FILTERING_PLAYBACK_DELEGATE_H
#define LYRANT_FILTERING_PLAYBACK_DELEGATE_H

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "filterdelegate_export.h"
#include "lyrant/PlaybackDelegate.h"

namespace lyrant {

class FILTERDELEGATE_EXPORT FilteringPlaybackDelegate : public PlaybackDelegate {
public:
    static constexpr int kMinimumBandLevel = -6;
    static constexpr int kMaximumBandLevel = 6;

    // Empty without an output.
    static std::shared_ptr<FilteringPlaybackDelegate> create(std::shared_ptr<PlaybackDelegate> output);

    // 0 to 100 (clamped).
    void setVolume(int volume);
    int getVolume() const;
    // Gains in percent, ramped over `durationMs` of PCM from the next write.
    void applyFadeIn(int startGain, int endGain, int64_t durationMs);
    // Each clamped to the band range.
    void setEqualizerBandLevels(int bass, int midrange, int treble);
    std::array<int, 3> getEqualizerBandLevels() const;
    int getMinimumBandLevel() const { return kMinimumBandLevel; }
    int getMaximumBandLevel() const { return kMaximumBandLevel; }

    int32_t getPlaybackRate() override;
    int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) override;
    void stop(StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    PlaybackConfig getPlaybackConfiguration() const override;

private:
    explicit FilteringPlaybackDelegate(std::shared_ptr<PlaybackDelegate> output) : mOutput(std::move(output)) {}
    // The gain of the frame `index` frames into the fade.
    double gainAt(int64_t frame) const;

    const std::shared_ptr<PlaybackDelegate> mOutput;
    mutable std::mutex mMutex;
    int mVolume = 100;
    int mFadeStart = 100;
    int mFadeEnd = 100;
    int64_t mFadeFrames = 0;
    int64_t mFadePosition = 0;
    int64_t mFadeDurationMs = 0;
    bool mFadePending = false;
    std::array<int, 3> mBands{{0, 0, 0}};
    AudioFormat mFormat = AUDIO_FORMAT_NONE;
    int32_t mChannels = 0;
    int32_t mRate = 0;
    std::vector<int16_t> mScratch;
};

}  // namespace lyrant

#endif
