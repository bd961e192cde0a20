#ifndef LYRANT_AUDIO_PIPELINE_H
#define LYRANT_AUDIO_PIPELINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AudioExecutedObservers.h"
#include "lyrant/AudioFetcher.h"
#include "lyrant/AudioRenderer.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/AudioTrackFactory.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/ElementaryStreamRenderer.h"
#include "lyrant/EngineClock.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/LyrantExecutor.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/Metrics.h"
#include "lyrant/PlaybackAttributes.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrant/RepeatStateFilter.h"
#include "lyrant/TagStripDelegate.h"
#include "lyrant/Token.h"
#include "lyrant_export.h"

namespace lyrant {

// One player's spine: it installs a fetcher, makes its track, drives play,
// pause, stop and seeks as named tasks on its own executor thread, and tells
// its owner what the fetcher and the track did (on that thread too).
class LYRANT_EXPORT AudioPipeline : public std::enable_shared_from_this<AudioPipeline>,
                                    public AudioFetcher::AudioFetcherObserver,
                                    public AudioTrack::Observer {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState,
                                        AudioTrack::State newState, uint32_t offsetMs) = 0;
        virtual void onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) = 0;
        virtual void onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) = 0;
        virtual void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                                  const std::string &message, uint32_t offsetMs) = 0;
        virtual void onMetadata(std::shared_ptr<AudioTrack> track,
                                const std::map<std::string, std::string> &metadata, uint32_t offsetMs) = 0;
        virtual void onFirstAudioRendered(std::shared_ptr<AudioTrack> track,
                                          std::chrono::steady_clock::time_point time) = 0;
        virtual void onFirstByteRead(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) = 0;
        virtual void onBufferingComplete(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) = 0;
    };

    // The references must outlive the pipeline. Without a renderer the
    // pipeline makes its own PCM renderer.
    AudioPipeline(const std::string &name, MetricsDelegate &metrics, std::shared_ptr<PlaybackDelegate> playbackDelegate,
                  CommonTimeDelegate &timeDelegate, std::shared_ptr<TagStripDelegate> tagStripDelegate,
                  Observer &observer, std::shared_ptr<ClientConfigDelegate> clientConfig,
                  std::shared_ptr<AudioRenderer> renderer, std::shared_ptr<AudioTrackFactory> trackFactory,
                  std::shared_ptr<MediaFramePoolInterface> framePool);
    // Runs what is queued, then stops the item on the destroying thread; a
    // deferred shutdown still waiting is cancelled and waited for.
    virtual ~AudioPipeline();
    AudioPipeline(const AudioPipeline &) = delete;
    AudioPipeline &operator=(const AudioPipeline &) = delete;

    // Fetcher callbacks (on the executor thread, through the executed observer).
    void onFetchStarted() override;
    void onFetchComplete() override;
    void onFetchError(const std::string &message, utils::LyrantError::MediaError error) override;
    void onNewBitrateAdded() override;
    void onDiscontinuity() override;
    void onFetcherSeek(uint32_t offsetMs, bool flag) override;
    void onFetcherPlayDuration(uint32_t durationMs) override;
    void onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) override;
    void onFetcherBlocked(int64_t blockedMs) override;
    void onMetadata(const std::map<std::string, std::string> &metadata) override;

    // Track callbacks (on the executor thread, through the executed observer).
    void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState, AudioTrack::State newState,
                            uint32_t positionMs) override;
    void onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                      const std::string &message, uint32_t positionMs) override;
    void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                    uint32_t positionMs) override;
    void onFirstAudioRendered(std::shared_ptr<AudioTrack> track, AudioTrack::TimePoint time) override;

    virtual bool isSeekable();
    virtual bool isSeekableMidPlayback();
    virtual bool executeIsSeekable() const;
    virtual bool executeIsSeekableMidPlayback() const;

    // State-changing calls: refused (false) on the executor thread, that is
    // from inside an owner callback; otherwise they wait for their task.
    bool setAudioFetcher(std::shared_ptr<AudioFetcher> fetcher, std::shared_ptr<Token> token);
    // false without a loaded item (the token to continue is the track's).
    bool setRepeatAudioFetcher(std::shared_ptr<AudioFetcher> fetcher);
    bool play();
    bool pause();
    // Whether the loaded item can go on at `offset` without a new fetch.
    bool resume(const std::chrono::milliseconds &offset);
    // Waits at most 520 ms of the engine clock; a stop that took longer is
    // still carried out. The item is kept `keep` long for a resume.
    bool stop(std::chrono::seconds keep);
    bool seek(const std::chrono::milliseconds &offset);
    bool hardSeek(const std::chrono::milliseconds &offset, std::shared_ptr<Token> token);
    // Not guarded: never call it on the executor thread (it waits for itself).
    bool setDurationToPlay(unsigned int ms);

    // Getters: inline on the executor thread, else behind the queued tasks.
    std::chrono::milliseconds getOffsetInMs();
    std::chrono::milliseconds getDurationInMs();
    uint64_t getNumBytesBuffered();
    bool getPlaybackAttributes(PlaybackAttributes &attributes);
    PlaybackReports getPlaybackReports();
    std::string getPlaylistType();

    // On the caller's thread.
    void setMaxDownloadSpeed(long limit);
    void setToken(std::shared_ptr<Token> token);
    void setLogger(std::shared_ptr<LoggingDelegate> logger);
    std::weak_ptr<AudioFetcher::AudioFetcherObserver> getExecutedAudioFetcherObserver() const;
    std::string getTrackId() const;
    std::string getTrackId(std::shared_ptr<AudioTrack> track) const;
    // Below 1000 ms apart.
    static bool differenceWithinThreshold(std::chrono::milliseconds a, std::chrono::milliseconds b);

private:
    bool executeSetAudioFetcher(std::shared_ptr<AudioFetcher> fetcher, std::shared_ptr<Token> token);
    bool executeSetRepeatAudioFetcher(std::shared_ptr<AudioFetcher> fetcher);
    bool executeRepeatAudioFetcher();
    void createTrackAndStart(std::shared_ptr<Token> token);
    bool executePlay();
    bool executePause();
    bool executeResume(std::chrono::milliseconds offset);
    bool executeStop(std::chrono::seconds keep);
    bool executeSeek(std::chrono::milliseconds offset);
    bool executeHardSeek(std::chrono::milliseconds offset, std::shared_ptr<Token> token);
    bool executeSetDurationToPlay(unsigned int ms);
    std::chrono::milliseconds executeGetOffsetInMs();
    std::chrono::milliseconds executeGetDurationInMs();
    uint64_t executeGetNumBytesBuffered();
    bool executeGetPlaybackAttributes(PlaybackAttributes &attributes);
    PlaybackReports executeGetPlaybackReports();
    std::string executeGetPlaylistType();
    void executeShutdown(std::weak_ptr<AudioFetcher> fetcher, std::weak_ptr<AudioTrack> track);
    // Waits until `deadline` unless a wake-up after the `wakeups`-th one
    // cancels the shutdown.
    void waitAndShutdown(std::weak_ptr<AudioFetcher> fetcher, std::weak_ptr<AudioTrack> track,
                         std::chrono::milliseconds wait, EngineClock::SteadyTime deadline, uint64_t wakeups);
    void teardown();
    void signalBufferingCompleteWhenPossible();

    // A posted task the caller waits for; false when refused on the executor thread.
    template <typename R, typename F>
    R runAndWait(const char *task, F work);
    template <typename R, typename F>
    R inlineAndWait(const char *task, F work);
    bool refusedInCallback(const char *event) const;
    void wakeShutdown();
    uint32_t currentOffset();
    std::string metricName(const std::string &metric) const;
    std::string playlistSuffix() const;
    std::shared_ptr<AudioFetcher> fetcher() const;
    void installFetcher(std::shared_ptr<AudioFetcher> fetcher);
    LogEntry entry(const char *event) const;

    std::shared_ptr<AudioTrack> mAudioTrack;
    MetricsDelegate &mMetricsDelegate;
    // Replaced on the executor thread, read by setMaxDownloadSpeed on any.
    std::shared_ptr<AudioFetcher> mAudioFetcher;
    std::shared_ptr<AudioRenderer> mAudioRenderer;
    std::shared_ptr<ElementaryStreamRenderer> mElementaryStreamRenderer;
    Observer &mObserver;
    int32_t mSampleRateHz = 0;
    std::shared_ptr<TagStripDelegate> mTagStripDelegate;
    int64_t mLastOffset = 0;
    const std::string mName;
    RepeatStateFilter mRepeatStateFilter;
    std::atomic<int32_t> mFirstError{-1};
    std::shared_ptr<AudioTrackFactory> mAudioTrackFactory;
    // Read by onFetcherBlocked, which comes on the fetcher's reading thread.
    std::atomic<AudioTrack::State> mTrackState{AudioTrack::STATE_BUFFERING};
    // Guard the deferred shutdown: its wake-ups (counted, so that one is
    // never lost), the pipeline's end and the threads still waiting.
    std::mutex mShutdownMutex;
    std::condition_variable_any mShutdownCondition;
    uint64_t mShutdownWakeups = 0;
    bool mShuttingDown = false;
    int mShutdownThreads = 0;
    std::shared_ptr<ClientConfigDelegate> mClientConfigDelegate;
    std::shared_ptr<AudioTrackExecutedObserver> mTrackExecutedObserver;
    std::shared_ptr<AudioFetcherExecutedObserver> mFetcherExecutedObserver;
    bool mHardSeekInProgress = false;
    std::weak_ptr<ResourceMetrics> mResourceMetrics;
    std::shared_ptr<MediaFramePoolInterface> mFramePool;
    LyrantExecutor mExecutor;
    std::atomic<long> mMaxDownloadSpeed{0};
    std::atomic<bool> mBufferingComplete{false};
};

}  // namespace lyrant

#endif
