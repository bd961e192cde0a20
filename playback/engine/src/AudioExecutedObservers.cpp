/*
 * Moves fetcher and track events from the thread that raises them onto an executor, where the real
 * observer is called. Each event method packs its arguments into a closure and gives it to post,
 * which enqueues a task holding a raw pointer to the target and a weak reference to a shared
 * lifetime object. That object decides at run time whether the target may still be called. Ending
 * it, by detach or by destruction, blocks later calls and waits for one already running on another
 * thread, so the target must stay valid until then.
 */
#include "lyrant/AudioExecutedObservers.h"

#include "lyrant/Log.h"

namespace lyrant {

namespace {
const char *const kFetcherComponent = "AudioFetcherExecutedObserver";
const char *const kTrackComponent = "AudioTrackExecutedObserver";
const char *const kFetcherMutex = "mCurrentFetcherAccessMutex";
const char *const kTrackMutex = "mCurrentTrackAccessMutex";
}  // namespace

ExecutedObserverLifetime::ExecutedObserverLifetime() : mCallingThread(std::thread::id()) {}

// Holds the mutex for the whole call, which is what lets end() on another thread wait until the
// target is no longer in use. The thread id is recorded so that end() can recognise a call made
// from inside the callback, where locking the same mutex again would deadlock. The caller must
// keep its own shared_ptr to this object, because the callback may destroy the observer that owns
// it and the id is still written afterwards.
void ExecutedObserverLifetime::runIfAlive(const std::function<void()> &call) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mAlive) return;
    mCallingThread = std::this_thread::get_id();
    call();
    mCallingThread = std::thread::id();
}

void ExecutedObserverLifetime::end() {
    // Ended from inside the call (the target destroys its observers in a
    // callback): the lock is this thread's already, and the call is over
    // before anything else can start.
    if (mCallingThread.load() == std::this_thread::get_id()) {
        mAlive = false;
        return;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    mAlive = false;
}

AudioFetcherExecutedObserver::AudioFetcherExecutedObserver(const std::string &name,
                                                           AudioFetcher::AudioFetcherObserver &target,
                                                           LyrantExecutor &executor)
    : mName(name), mTarget(target), mExecutor(executor), mLifetime(std::make_shared<ExecutedObserverLifetime>()) {}

AudioFetcherExecutedObserver::~AudioFetcherExecutedObserver() { mLifetime->end(); }

void AudioFetcherExecutedObserver::setCurrentAudioFetcher(std::weak_ptr<AudioFetcher> fetcher) {
    auto lock = lockTraced(mCurrentFetcherAccessMutex, kFetcherMutex, kFetcherComponent, "setCurrentAudioFetcher");
    mCurrentFetcher = std::move(fetcher);
}

// Once this returns, post no longer touches the executor and no queued task reaches the target.
// The exception is a detach from inside a callback, where that one call still runs to its end.
void AudioFetcherExecutedObserver::detach() {
    {
        // Waits for an enqueue in progress, then turns later posts away. The lock is dropped
        // before end(), because end() may wait for a callback that is itself posting and needs
        // this mutex; holding both would deadlock.
        std::lock_guard<std::mutex> posting(mPostMutex);
        mDetached = true;
    }
    mLifetime->end();
}

std::weak_ptr<AudioFetcher> AudioFetcherExecutedObserver::getCurrentFetcherThreadSafe() {
    auto lock = lockTraced(mCurrentFetcherAccessMutex, kFetcherMutex, kFetcherComponent, "getCurrentFetcherThreadSafe");
    return mCurrentFetcher;
}

// Remembers which fetcher was current when the event was raised, but only weakly, so a queued
// event does not keep it alive. If that fetcher is gone when the task runs, or none was ever set,
// the event is dropped silently. Replacing the current fetcher does not cancel events already
// queued for the old one while it still exists.
void AudioFetcherExecutedObserver::post(const char *name,
                                        std::function<void(AudioFetcher::AudioFetcherObserver &)> call) {
    std::weak_ptr<AudioFetcher> fetcher = getCurrentFetcherThreadSafe();
    std::weak_ptr<ExecutedObserverLifetime> lifetime = mLifetime;
    // Copied to a local so that the task captures no this pointer; the observer may be destroyed
    // while tasks wait in the queue.
    AudioFetcher::AudioFetcherObserver *target = &mTarget;
    // Held across both the check and the enqueue, so detach cannot slip in between and return
    // while the executor is still being used.
    std::lock_guard<std::mutex> posting(mPostMutex);
    if (mDetached) return;
    mExecutor.enqueue(
        [fetcher, lifetime, target, call = std::move(call)] {
            auto alive = lifetime.lock();
            if (!alive) return;
            // Held for the call: the fetcher stays while its event is handled.
            auto current = fetcher.lock();
            if (!current) return;
            alive->runIfAlive([&] { call(*target); });
        },
        name);
}

void AudioFetcherExecutedObserver::onFetchStarted() {
    post("onFetchStarted", [](AudioFetcher::AudioFetcherObserver &target) { target.onFetchStarted(); });
}

void AudioFetcherExecutedObserver::onFetchComplete() {
    post("onFetchComplete", [](AudioFetcher::AudioFetcherObserver &target) { target.onFetchComplete(); });
}

// The message is captured by value, since the caller's string may be gone by the time the task
// runs. The metadata events do the same with their map.
void AudioFetcherExecutedObserver::onFetchError(const std::string &message, utils::LyrantError::MediaError error) {
    post("onFetchError",
         [message, error](AudioFetcher::AudioFetcherObserver &target) { target.onFetchError(message, error); });
}

void AudioFetcherExecutedObserver::onNewBitrateAdded() {
    post("onNewBitrateAdded", [](AudioFetcher::AudioFetcherObserver &target) { target.onNewBitrateAdded(); });
}

void AudioFetcherExecutedObserver::onDiscontinuity() {
    post("onDiscontinuity", [](AudioFetcher::AudioFetcherObserver &target) { target.onDiscontinuity(); });
}

void AudioFetcherExecutedObserver::onFetcherSeek(uint32_t offsetMs, bool flag) {
    post("onFetcherSeek",
         [offsetMs, flag](AudioFetcher::AudioFetcherObserver &target) { target.onFetcherSeek(offsetMs, flag); });
}

void AudioFetcherExecutedObserver::onFetcherPlayDuration(uint32_t durationMs) {
    post("onFetcherPlayDuration",
         [durationMs](AudioFetcher::AudioFetcherObserver &target) { target.onFetcherPlayDuration(durationMs); });
}

void AudioFetcherExecutedObserver::onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) {
    post("onFetcherRateChange", [previous, current](AudioFetcher::AudioFetcherObserver &target) {
        target.onFetcherRateChange(previous, current);
    });
}

// Not forwarded: the target does not hear of blocking through this observer.
void AudioFetcherExecutedObserver::onFetcherBlocked(int64_t) {}

void AudioFetcherExecutedObserver::onMetadata(const std::map<std::string, std::string> &metadata) {
    post("onMetadata", [metadata](AudioFetcher::AudioFetcherObserver &target) { target.onMetadata(metadata); });
}

AudioTrackExecutedObserver::AudioTrackExecutedObserver(const std::string &name, AudioTrack::Observer &target,
                                                       LyrantExecutor &executor)
    : mName(name), mTarget(target), mExecutor(executor), mLifetime(std::make_shared<ExecutedObserverLifetime>()) {}

AudioTrackExecutedObserver::~AudioTrackExecutedObserver() { mLifetime->end(); }

void AudioTrackExecutedObserver::setCurrentAudioTrack(std::shared_ptr<AudioTrack> track) {
    auto lock = lockTraced(mCurrentTrackAccessMutex, kTrackMutex, kTrackComponent, "setCurrentAudioTrack");
    mCurrentTrack = track;
}

void AudioTrackExecutedObserver::detach() {
    {
        std::lock_guard<std::mutex> posting(mPostMutex);
        mDetached = true;
    }
    mLifetime->end();
}

std::weak_ptr<AudioTrack> AudioTrackExecutedObserver::getCurrentTrackThreadSafe() {
    auto lock = lockTraced(mCurrentTrackAccessMutex, kTrackMutex, kTrackComponent, "getCurrentTrackThreadSafe");
    return mCurrentTrack;
}

// Returns true when the event must be dropped because it comes from a track other than the current
// one. Two null pointers compare equal, so a null event track passes when there is no current
// track.
bool AudioTrackExecutedObserver::checkAndLogObsoleteEvent(const std::shared_ptr<AudioTrack> &eventTrack,
                                                          const std::shared_ptr<AudioTrack> &currentTrack,
                                                          const char *callback) {
    if (eventTrack == currentTrack) return false;
    LogEntry::log(LogLevel::WARNING, LogEntry(kTrackComponent, "checkAndLogObsoleteEvent")
                                         .kv("name", mName)
                                         .kv("reason", "obsoleteEvent")
                                         .kv("name", callback));
    return true;
}

// Compares tracks when the event is raised, not when the task runs. If track A posts an event and
// B becomes current before it runs, the target still receives it, with A as the argument. Unlike
// the fetcher version, the task holds a strong reference, so the track lives at least until its
// event has been handled or discarded.
void AudioTrackExecutedObserver::post(
    const std::shared_ptr<AudioTrack> &track, const char *name,
    std::function<void(AudioTrack::Observer &, const std::shared_ptr<AudioTrack> &)> call) {
    auto current = getCurrentTrackThreadSafe().lock();
    if (checkAndLogObsoleteEvent(track, current, name)) return;
    std::weak_ptr<ExecutedObserverLifetime> lifetime = mLifetime;
    AudioTrack::Observer *target = &mTarget;
    std::lock_guard<std::mutex> posting(mPostMutex);
    if (mDetached) return;
    mExecutor.enqueue(
        [current, lifetime, target, call = std::move(call)] {
            // The strong reference keeps the lifetime object, and the mutex locked inside it, in
            // existence even if the callback destroys this observer.
            auto alive = lifetime.lock();
            if (!alive) return;
            alive->runIfAlive([&] { call(*target, current); });
        },
        name);
}

void AudioTrackExecutedObserver::onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState,
                                                    AudioTrack::State newState, uint32_t positionMs) {
    post(track, "onTrackStateChange",
         [oldState, newState, positionMs](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
             target.onTrackStateChange(t, oldState, newState, positionMs);
         });
}

void AudioTrackExecutedObserver::onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t positionMs) {
    post(track, "onProgressReportDelay",
         [positionMs](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
             target.onProgressReportDelay(t, positionMs);
         });
}

void AudioTrackExecutedObserver::onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t positionMs) {
    post(track, "onProgressReportInterval",
         [positionMs](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
             target.onProgressReportInterval(t, positionMs);
         });
}

void AudioTrackExecutedObserver::onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                                              const std::string &message, uint32_t positionMs) {
    post(track, "onTrackError",
         [error, message, positionMs](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
             target.onTrackError(t, error, message, positionMs);
         });
}

void AudioTrackExecutedObserver::onMetadata(std::shared_ptr<AudioTrack> track,
                                            const std::map<std::string, std::string> &metadata, uint32_t positionMs) {
    post(track, "onMetadata",
         [metadata, positionMs](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
             target.onMetadata(t, metadata, positionMs);
         });
}

void AudioTrackExecutedObserver::onFirstAudioRendered(std::shared_ptr<AudioTrack> track, AudioTrack::TimePoint time) {
    post(track, "onFirstAudioRendered", [time](AudioTrack::Observer &target, const std::shared_ptr<AudioTrack> &t) {
        target.onFirstAudioRendered(t, time);
    });
}

}  // namespace lyrant
