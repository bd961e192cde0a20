// The music output that hands one track over to the next without a gap:
// the end of a track (a DRAIN stop) leaves the output beneath it open, and
// a start of the same format carries on in it; another format, or an
// IMMEDIATE stop, ends it first.
#ifndef LYRANT_GAPLESS_PLAYBACK_DELEGATE_H
#define LYRANT_GAPLESS_PLAYBACK_DELEGATE_H

#include <memory>
#include <mutex>
#include <string>

#include "gaplessdelegate_export.h"
#include "lyrant/Log.h"
#include "lyrant/PlaybackDelegate.h"

namespace lyrant {

class GAPLESSDELEGATE_EXPORT GaplessPlaybackDelegate : public PlaybackDelegate {
public:
    // Empty (logged) without an output.
    static std::shared_ptr<GaplessPlaybackDelegate> create(std::shared_ptr<PlaybackDelegate> output,
                                                           std::shared_ptr<LoggingDelegate> logger);
    ~GaplessPlaybackDelegate() override;

    // What the next start is for (the track's codec and sampling rate).
    void setNextTrackPlaybackAttributes(const std::string &codec, int32_t sampleRateHz);
    std::string nextTrackCodec() const;
    const std::shared_ptr<PlaybackDelegate> &output() const { return mOutput; }
    int32_t nextTrackSampleRate() const;

    int32_t getPlaybackRate() override;
    int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) override;
    void stop(StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    PlaybackConfig getPlaybackConfiguration() const override;
    int64_t getLatencyNs() override;
    uint32_t getPendingFrames() override;
    bool getFirstRenderedTime(TimePoint &time) override;

private:
    struct Format {
        AudioFormat format;
        int32_t channels;
        int32_t rate;
        SpeakerLayout layout;
        bool operator==(const Format &o) const {
            return format == o.format && channels == o.channels && rate == o.rate && layout == o.layout;
        }
    };
    GaplessPlaybackDelegate(std::shared_ptr<PlaybackDelegate> output, std::shared_ptr<LoggingDelegate> logger);

    const std::shared_ptr<PlaybackDelegate> mOutput;
    const std::shared_ptr<LoggingDelegate> mLogger;
    mutable std::mutex mMutex;
    std::string mNextCodec;
    int32_t mNextRate = 0;
    bool mOpen = false;      // the output is started
    bool mDrained = false;   // ... and its track ended, kept open for the next
    Format mFormat{AUDIO_FORMAT_NONE, 0, 0, LAYOUT_UNSPECIFIED};
};

}  // namespace lyrant

#endif
