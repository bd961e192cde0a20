// The hop from a fetcher's or a track's threads to the pipeline's task
// thread: every callback becomes a task of the executor, named after the
// callback, that calls the same callback of the target there. Events of a
// fetcher that no longer exists are dropped silently, events of a track
// that is no longer current at once, with a warning. A task still queued
// when its executed observer is destroyed does nothing; the destructor
// waits for one that is calling the target (unless it runs inside it).
#ifndef LYRANT_AUDIO_EXECUTED_OBSERVERS_H
#define LYRANT_AUDIO_EXECUTED_OBSERVERS_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lyrant/AudioFetcher.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/LyrantExecutor.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

// What a queued task checks before it reaches the target.
class LYRANT_EXPORT ExecutedObserverLifetime {
public:
    ExecutedObserverLifetime();
    // Runs `call` unless the owner went; the owner's end waits for it.
    void runIfAlive(const std::function<void()> &call);
    // No call starts from now on; one under way ends first (unless this
    // thread is making it).
    void end();

private:
    std::mutex mMutex;
    bool mAlive = true;
    std::atomic<std::thread::id> mCallingThread;
};

class LYRANT_EXPORT AudioFetcherExecutedObserver : public AudioFetcher::AudioFetcherObserver {
public:
    // `target` and `executor` are not owned; they outlive this object.
    AudioFetcherExecutedObserver(const std::string &name, AudioFetcher::AudioFetcherObserver &target,
                                 LyrantExecutor &executor);
    ~AudioFetcherExecutedObserver() override;
    AudioFetcherExecutedObserver(const AudioFetcherExecutedObserver &) = delete;
    AudioFetcherExecutedObserver &operator=(const AudioFetcherExecutedObserver &) = delete;

    void setCurrentAudioFetcher(std::weak_ptr<AudioFetcher> fetcher);
    // Nothing is posted or run after this returns: a fetcher may outlive
    // the executor its events went to.
    void detach();
    std::weak_ptr<AudioFetcher> getCurrentFetcherThreadSafe();

    void onFetchStarted() override;
    void onFetchComplete() override;
    void onFetchError(const std::string &message, utils::LyrantError::MediaError error) override;
    void onNewBitrateAdded() override;
    void onDiscontinuity() override;
    void onFetcherSeek(uint32_t offsetMs, bool flag) override;
    void onFetcherPlayDuration(uint32_t durationMs) override;
    void onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) override;
    // Not forwarded.
    void onFetcherBlocked(int64_t blockedMs) override;
    void onMetadata(const std::map<std::string, std::string> &metadata) override;

private:
    // Posts `call` bound to the fetcher current now.
    void post(const char *name, std::function<void(AudioFetcher::AudioFetcherObserver &)> call);

    TracedTimedMutex mCurrentFetcherAccessMutex;
    const std::string mName;
    std::weak_ptr<AudioFetcher> mCurrentFetcher;
    AudioFetcher::AudioFetcherObserver &mTarget;
    LyrantExecutor &mExecutor;
    const std::shared_ptr<ExecutedObserverLifetime> mLifetime;
    std::mutex mPostMutex;
    bool mDetached = false;
};

class LYRANT_EXPORT AudioTrackExecutedObserver : public AudioTrack::Observer {
public:
    AudioTrackExecutedObserver(const std::string &name, AudioTrack::Observer &target, LyrantExecutor &executor);
    ~AudioTrackExecutedObserver() override;
    AudioTrackExecutedObserver(const AudioTrackExecutedObserver &) = delete;
    AudioTrackExecutedObserver &operator=(const AudioTrackExecutedObserver &) = delete;

    void setCurrentAudioTrack(std::shared_ptr<AudioTrack> track);
    // Nothing is posted or run after this returns: a track finishing on its
    // own thread may outlive the executor its events went to.
    void detach();
    std::weak_ptr<AudioTrack> getCurrentTrackThreadSafe();
    // true (with a warning) when the event's track is not the current one.
    bool checkAndLogObsoleteEvent(const std::shared_ptr<AudioTrack> &eventTrack,
                                  const std::shared_ptr<AudioTrack> &currentTrack, const char *callback);

    void onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState, AudioTrack::State newState,
                            uint32_t positionMs) override;
    void onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t positionMs) override;
    void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                      const std::string &message, uint32_t positionMs) override;
    void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                    uint32_t positionMs) override;
    void onFirstAudioRendered(std::shared_ptr<AudioTrack> track, AudioTrack::TimePoint time) override;

private:
    // Posts `call` with the track unless the event is obsolete.
    void post(const std::shared_ptr<AudioTrack> &track, const char *name,
              std::function<void(AudioTrack::Observer &, const std::shared_ptr<AudioTrack> &)> call);

    const std::string mName;
    TracedTimedMutex mCurrentTrackAccessMutex;
    std::weak_ptr<AudioTrack> mCurrentTrack;
    AudioTrack::Observer &mTarget;
    LyrantExecutor &mExecutor;
    const std::shared_ptr<ExecutedObserverLifetime> mLifetime;
    std::mutex mPostMutex;
    bool mDetached = false;
};

}  // namespace lyrant

#endif
