// The base of every fetcher: what delivers the bytes of one media source to
// a pipeline and tells it, through an observer, how the fetch goes.
#ifndef LYRANT_AUDIO_FETCHER_H
#define LYRANT_AUDIO_FETCHER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lyrant/MediaFrame.h"
#include "lyrant/PlaybackAttributes.h"
#include "lyrant/TagStripDelegate.h"
#include "lyrant/utils/LyrantError.h"
#include "lyrant_export.h"

namespace lyrant {

// A fetcher's download rate; a change from full to trickle means the
// source is buffered.
enum FetcherRateMode : int32_t {
    FETCHER_RATE_HALT = 0,
    FETCHER_RATE_TRICKLE = 1,
    FETCHER_RATE_FULL = 2,
    FETCHER_RATE_UNCHANGED = 3,
};

// How a repeating source is repeated; under the seamless strategy the
// repeated passes' state changes are hidden from the owner.
enum RepeatStrategy : int32_t {
    REPEAT_STRATEGY_DEFAULT = 0,
    REPEAT_STRATEGY_SEAMLESS = 1,
    REPEAT_STRATEGY_RELOAD = 2,
};

class LYRANT_EXPORT AudioFetcher {
public:
    class AudioFetcherObserver {
    public:
        virtual ~AudioFetcherObserver() = default;
        virtual void onFetchStarted() = 0;
        virtual void onFetchComplete() = 0;
        virtual void onFetchError(const std::string &message, utils::LyrantError::MediaError error) = 0;
        virtual void onNewBitrateAdded() = 0;
        virtual void onDiscontinuity() = 0;
        virtual void onFetcherSeek(uint32_t offsetMs, bool flag) = 0;
        virtual void onFetcherPlayDuration(uint32_t durationMs) = 0;
        virtual void onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) = 0;
        virtual void onFetcherBlocked(int64_t blockedMs) = 0;
        virtual void onMetadata(const std::map<std::string, std::string> &metadata) = 0;
    };

    // `durationMs` is the concrete fetcher's business; it is not kept.
    AudioFetcher(std::weak_ptr<AudioFetcherObserver> observer, std::string first, std::string second,
                 RepeatStrategy repeatStrategy, bool shouldRepeat, int32_t sampleRateHz, int64_t startOffsetMs,
                 int64_t durationMs);
    virtual ~AudioFetcher();
    AudioFetcher(const AudioFetcher &) = delete;
    AudioFetcher &operator=(const AudioFetcher &) = delete;

    // A fresh fetcher for the same source.
    virtual std::shared_ptr<AudioFetcher> clone() = 0;
    virtual void startFetch();
    virtual void stopFetch();
    virtual bool isLiveStream();
    virtual bool prepareFetch();
    virtual int32_t readData(uint8_t *buffer, int32_t capacity) = 0;
    virtual int64_t seekTo(int64_t offset, int32_t whence) = 0;
    virtual bool setFetchOffset(int64_t offsetMs);
    virtual bool isSeekable() = 0;
    virtual bool isSeekableMidPlayback() = 0;
    virtual int32_t getSampleRateHz();
    virtual int64_t getStartOffsetInMs();
    virtual bool shouldRepeat();
    virtual RepeatStrategy getRepeatStrategy();
    // false: nothing was filled.
    virtual bool getPlaybackAttributes(PlaybackAttributes &attributes);
    virtual PlaybackReports getPlaybackReports(int64_t offsetMs);
    virtual void updatePlaybackOffset(int64_t offsetMs);
    virtual std::string getPlaylistType();
    virtual bool supportsMaxDownloadSpeed(int32_t limit);
    virtual void setSourceBitrate(uint32_t bitsPerSecond);
    virtual void setForeground(bool foreground);
    virtual bool isElementaryStreamFetcher();
    virtual uint32_t getNumBytesBuffered();
    // Report the fetch's start and its end to the observer, once each in
    // the fetcher's life (the second and later calls do nothing).
    virtual void maybeFetchStarted();
    virtual void maybeFetchComplete();

protected:
    const std::string &firstText() const { return mFirst; }
    const std::string &secondText() const { return mSecond; }
    int64_t mFetchOffsetMs;

private:
    std::weak_ptr<AudioFetcherObserver> mObserver;
    std::string mFirst;
    std::string mSecond;
    int32_t mSampleRateHz;
    int64_t mStartOffsetMs;
    bool mShouldRepeat;
    RepeatStrategy mRepeatStrategy;
    std::atomic<bool> mFetchStarted{false};
    std::atomic<bool> mFetchComplete{false};
};

// A fetcher that delivers ready media frames.
class LYRANT_EXPORT ElementaryStreamFetcher : public AudioFetcher {
public:
    using AudioFetcher::AudioFetcher;
    ~ElementaryStreamFetcher() override;

    bool isElementaryStreamFetcher() override;
    virtual std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() = 0;
    virtual void setTagStripDelegate(std::shared_ptr<TagStripDelegate> delegate) = 0;
};

}  // namespace lyrant

#endif
