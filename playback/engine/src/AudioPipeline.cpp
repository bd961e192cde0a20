/*
 * Drives playback of one audio item at a time by pairing a fetcher, which supplies data, with a
 * track, which decodes and renders it. State-changing public calls are queued as tasks on a single
 * executor thread and the caller waits for the result, so the execute methods read members without
 * further locking. Track and fetcher events are handled by the callbacks near the end, which
 * filter them and forward them to the observer. A stop may keep the item for a while; a detached
 * thread then waits on a wake-up counter, and a later play, pause, resume, stop or teardown raises
 * that counter to cancel the shutdown.
 */
#include "lyrant/AudioPipeline.h"

#include <future>
#include <limits>
#include <system_error>
#include <thread>

#include "lyrant/EngineClock.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/Log.h"
#include "lyrant/MetricNames.h"
#include "lyrant/SharedFunction.h"
#include "lyrant/utils/LyrantError.h"

namespace lyrant {

namespace {
const char *const kComponent = "AudioPipeline";
const char *const kShutdownThreadName = "PipelineShutD";
const char *const kCallbackRefusal = "state changing call is not allowed in callback thread";
const char *const kNoTrack = "mAudioTrackIsNULL";
const char *const kNoTrackOrFetcher = "mAudioTrackORmAudioFetcherIsNULL";
// Longest time stop() blocks its caller. It limits the wait, not the work: the queued task still
// runs after the caller has been told false.
constexpr std::chrono::milliseconds kStopWait{520};
// Bound for differenceWithinThreshold, which compares strictly: a gap of 999 ms passes and one of
// 1000 ms does not.
constexpr std::chrono::milliseconds kResumeThreshold{1000};
constexpr unsigned int kProgressIntervalMs = 10000;
// The lowest long long, which executePlay hands to the track in place of a start time, so that
// zero and ordinary negative times stay usable as real values.
constexpr long long kNoCommonTime = std::numeric_limits<long long>::min();

// What a stop's caller waits for on the engine clock.
struct StopCompletion {
    std::mutex mutex;
    std::condition_variable_any condition;
    bool done = false;
};
}  // namespace

AudioPipeline::AudioPipeline(const std::string &name, MetricsDelegate &metrics,
                             std::shared_ptr<PlaybackDelegate> playbackDelegate, CommonTimeDelegate &timeDelegate,
                             std::shared_ptr<TagStripDelegate> tagStripDelegate, Observer &observer,
                             std::shared_ptr<ClientConfigDelegate> clientConfig,
                             std::shared_ptr<AudioRenderer> renderer, std::shared_ptr<AudioTrackFactory> trackFactory,
                             std::shared_ptr<MediaFramePoolInterface> framePool)
    : mMetricsDelegate(metrics),
      mAudioRenderer(std::move(renderer)),
      mObserver(observer),
      mTagStripDelegate(std::move(tagStripDelegate)),
      mName(name),
      mAudioTrackFactory(std::move(trackFactory)),
      mClientConfigDelegate(std::move(clientConfig)),
      mFramePool(std::move(framePool)),
      mExecutor(name) {
    // A renderer passed in by the caller is kept; the default is built only when none was given.
    // The elementary stream renderer below has no such override and is built here in either case.
    if (!mAudioRenderer) mAudioRenderer = std::make_shared<AudioRenderer>(metrics, playbackDelegate, timeDelegate);
    auto adapter = std::make_shared<PlaybackDelegateAdapter>(playbackDelegate);
    mElementaryStreamRenderer = std::make_shared<ElementaryStreamRenderer>(metrics, adapter, timeDelegate);
    // Both observers receive the executor along with this pipeline, so that events raised on track
    // or fetcher threads can be handled in line with the queued operations. They hold a reference
    // to the pipeline, which is why the destructor detaches them.
    mTrackExecutedObserver = std::make_shared<AudioTrackExecutedObserver>(name, *this, mExecutor);
    mFetcherExecutedObserver = std::make_shared<AudioFetcherExecutedObserver>(name, *this, mExecutor);
}

AudioPipeline::~AudioPipeline() {
    LogEntry::log(LogLevel::DEBUG, entry("~AudioPipeline").kv("id", getTrackId()));
    {
        // A deferred shutdown still waiting is cancelled; one whose task is
        // queued finishes it (the executor still runs) before this goes on.
        std::unique_lock<std::mutex> lock(mShutdownMutex);
        // The flag and the counter both satisfy the wait condition in waitAndShutdown, so a
        // sleeping thread leaves without shutting anything down. The enclosing block must end
        // before teardown(), because wakeShutdown() locks the same mutex again.
        mShuttingDown = true;
        ++mShutdownWakeups;
        mShutdownCondition.notify_all();
        mShutdownCondition.wait(lock, [this] { return mShutdownThreads == 0; });
    }
    // The executor can stop only after the shutdown threads are gone, since one of them may be
    // blocked on a task it has queued. With the executor stopped, teardown() can run on the
    // destroying thread without a task changing the same members.
    mExecutor.waitAndStop();
    teardown();
    // A track finishing on its own thread, or a fetcher its owner keeps,
    // may call after this: nothing reaches the stopped executor.
    mTrackExecutedObserver->detach();
    mFetcherExecutedObserver->detach();
}

LogEntry AudioPipeline::entry(const char *event) const {
    LogEntry made(kComponent, event);
    made.kv("name", mName);
    return made;
}

// Atomic read for callers outside the executor thread, such as setMaxDownloadSpeed and
// onFetcherBlocked. The returned pointer keeps the fetcher alive while they use it, even if it is
// replaced meanwhile.
std::shared_ptr<AudioFetcher> AudioPipeline::fetcher() const { return std::atomic_load(&mAudioFetcher); }

// Writes of mAudioFetcher go through here so that they pair with the atomic load in fetcher().
// Code on the executor thread reads the member plainly, because the writes happen on that thread
// too, or in the destructor once the executor has stopped.
void AudioPipeline::installFetcher(std::shared_ptr<AudioFetcher> fetcher) {
    std::atomic_store(&mAudioFetcher, std::move(fetcher));
}

std::string AudioPipeline::metricName(const std::string &metric) const { return composeMetricName(mName, metric); }

// Gives metric names a per-type ending: a type "X" yields "_X", while a missing fetcher or an
// empty type yields nothing, so the name has no dangling underscore. Reads the fetcher plainly and
// so belongs on the executor thread.
std::string AudioPipeline::playlistSuffix() const {
    if (!mAudioFetcher) return "";
    const std::string type = mAudioFetcher->getPlaylistType();
    return type.empty() ? "" : "_" + type;
}

// Returns true when the caller is already on the executor thread. A blocking call from there would
// wait for a task queued behind the one now running, which could not start until the wait ended.
bool AudioPipeline::refusedInCallback(const char *event) const {
    if (!mExecutor.callerIsInExecutorThread()) return false;
    LogEntry::log(LogLevel::ERROR, entry(event).kv("reason", kCallbackRefusal));
    return true;
}

// Queues the work and blocks until it has produced a value. The lambda may capture locals by
// reference because this frame stays in place until future.get() returns. Must not be reached from
// the executor thread, which would then wait for itself.
template <typename R, typename F>
R AudioPipeline::runAndWait(const char *task, F work) {
    std::promise<R> result;
    auto future = result.get_future();
    mExecutor.enqueue([&result, &work] { result.set_value(work()); }, task);
    return future.get();
}

// Same hand-over as runAndWait, but through executeImmediatelyOrEnqueue, so the work need not take
// a place in the queue. The getters use it and therefore carry no refusedInCallback check.
template <typename R, typename F>
R AudioPipeline::inlineAndWait(const char *task, F work) {
    std::promise<R> result;
    auto future = result.get_future();
    mExecutor.executeImmediatelyOrEnqueue([&result, &work] { result.set_value(work()); }, task);
    return future.get();
}

// Cancels pending deferred shutdowns by moving the counter on. A waiting thread compares it with
// the value it was given: one started at 4 sees 5 and gives up. A counter, unlike a flag, needs no
// reset and lets a newer stop start its own wait. The mutex is released before notifying so that
// woken threads can take it at once.
void AudioPipeline::wakeShutdown() {
    {
        std::lock_guard<std::mutex> guard(mShutdownMutex);
        ++mShutdownWakeups;
    }
    mShutdownCondition.notify_all();
}

uint32_t AudioPipeline::currentOffset() { return static_cast<uint32_t>(executeGetOffsetInMs().count()); }

// ---- public operations ----

bool AudioPipeline::setAudioFetcher(std::shared_ptr<AudioFetcher> fetcher, std::shared_ptr<Token> token) {
    if (refusedInCallback("setAudioFetcher")) return false;
    if (!fetcher || !token) {
        LogEntry::log(LogLevel::ERROR, entry("setAudioFetcher").kv("reason", "nullFetcherOrToken"));
        return false;
    }
    return runAndWait<bool>("setAudioFetcher", [&] {
        // The filter is used on this thread only: reset as the task's first step.
        mRepeatStateFilter.newTrack(fetcher->shouldRepeat(), fetcher->getRepeatStrategy());
        return executeSetAudioFetcher(fetcher, token);
    });
}

// Unlike setAudioFetcher, this leaves mRepeatStateFilter as it is, so the repeat sequence in
// progress goes on, and it takes no token because the task clones the current track's.
bool AudioPipeline::setRepeatAudioFetcher(std::shared_ptr<AudioFetcher> fetcher) {
    if (refusedInCallback("setRepeatAudioFetcher")) return false;
    if (!fetcher) return false;
    return runAndWait<bool>("setRepeatAudioFetcher", [&] { return executeSetRepeatAudioFetcher(fetcher); });
}

bool AudioPipeline::play() {
    if (refusedInCallback("play")) return false;
    return runAndWait<bool>("play", [this] { return executePlay(); });
}

bool AudioPipeline::pause() {
    if (refusedInCallback("pause")) return false;
    return runAndWait<bool>("pause", [this] { return executePause(); });
}

bool AudioPipeline::resume(const std::chrono::milliseconds &offset) {
    if (refusedInCallback("resume")) return false;
    // A zero offset is answered here without queuing a task, so it does not wake a pending
    // shutdown either.
    if (offset.count() == 0) {
        LogEntry::log(LogLevel::INFO, entry("notResuming").kv("reason", "offsetIsZero"));
        return false;
    }
    return runAndWait<bool>("resume", [this, offset] { return executeResume(offset); });
}

// Waits at most kStopWait, so false can mean either that the stop failed or that it has not
// finished yet. In the second case the task stays queued and still takes effect.
bool AudioPipeline::stop(std::chrono::seconds keep) {
    // Shared with the task rather than kept on the stack: after a time-out this function returns
    // while the task may still be waiting or running, and it must find the mutex and condition
    // alive.
    auto completion = std::make_shared<StopCompletion>();
    // The packaged task carries an exception from executeStop, such as a failed thread start, into
    // the future, where result.get() rethrows it to the caller. Being move-only, it is wrapped
    // before being captured by the queued lambda.
    std::packaged_task<bool()> task([this, keep] { return executeStop(keep); });
    auto result = task.get_future();
    auto shared = make_shared_fn(std::move(task));
    mExecutor.enqueue(
        [shared, completion] {
            // The work runs before done is set, so a caller that sees done finds the result ready
            // and get() does not block past the time limit.
            shared();
            {
                std::lock_guard<std::mutex> guard(completion->mutex);
                completion->done = true;
            }
            completion->condition.notify_all();
        },
        "stop");
    std::unique_lock<std::mutex> lock(completion->mutex);
    if (!EngineClock::get()->waitFor(completion->condition, lock, kStopWait, [&] { return completion->done; })) {
        LogEntry::log(LogLevel::WARNING, entry("stopFailed").kv("reason", "timed out"));
        return false;
    }
    return result.get();
}

bool AudioPipeline::seek(const std::chrono::milliseconds &offset) {
    if (refusedInCallback("seekFailed")) return false;
    return runAndWait<bool>("seek", [this, offset] { return executeSeek(offset); });
}

bool AudioPipeline::hardSeek(const std::chrono::milliseconds &offset, std::shared_ptr<Token> token) {
    if (refusedInCallback("hardSeekFailed")) return false;
    return runAndWait<bool>("hardSeek", [&] { return executeHardSeek(offset, token); });
}

bool AudioPipeline::setDurationToPlay(unsigned int ms) {
    return runAndWait<bool>("setDurationToPlay", [this, ms] { return executeSetDurationToPlay(ms); });
}

std::chrono::milliseconds AudioPipeline::getOffsetInMs() {
    return inlineAndWait<std::chrono::milliseconds>("getOffsetInMs", [this] { return executeGetOffsetInMs(); });
}

std::chrono::milliseconds AudioPipeline::getDurationInMs() {
    return inlineAndWait<std::chrono::milliseconds>("getDurationInMs", [this] { return executeGetDurationInMs(); });
}

uint64_t AudioPipeline::getNumBytesBuffered() {
    return inlineAndWait<uint64_t>("getNumBytesBuffered", [this] { return executeGetNumBytesBuffered(); });
}

bool AudioPipeline::getPlaybackAttributes(PlaybackAttributes &attributes) {
    return inlineAndWait<bool>("getPlaybackAttributes",
                               [this, &attributes] { return executeGetPlaybackAttributes(attributes); });
}

PlaybackReports AudioPipeline::getPlaybackReports() {
    return inlineAndWait<PlaybackReports>("getPlaybackReports", [this] { return executeGetPlaybackReports(); });
}

std::string AudioPipeline::getPlaylistType() {
    return inlineAndWait<std::string>("getPlaylistType", [this] { return executeGetPlaylistType(); });
}

bool AudioPipeline::isSeekable() {
    return inlineAndWait<bool>("isSeekable", [this] { return executeIsSeekable(); });
}

bool AudioPipeline::isSeekableMidPlayback() {
    return inlineAndWait<bool>("isSeekableMidPlayback", [this] { return executeIsSeekableMidPlayback(); });
}

bool AudioPipeline::executeIsSeekable() const { return mAudioFetcher ? mAudioFetcher->isSeekable() : false; }

bool AudioPipeline::executeIsSeekableMidPlayback() const {
    return mAudioFetcher ? mAudioFetcher->isSeekableMidPlayback() : false;
}

// Runs on the caller's thread without queuing. Negative limits are refused and leave the stored
// one unchanged. The value is stored first and then offered to the current fetcher, so that
// createTrackAndStart can apply it to later fetchers; there a stored 0 counts as no limit and is
// not passed on.
void AudioPipeline::setMaxDownloadSpeed(long limit) {
    if (limit < 0) {
        LogEntry::log(LogLevel::WARNING,
                      entry("setMaxDownloadSpeed").kv("reason", "maxSpeedNotAllowed").kv("maxSpeed", limit));
        return;
    }
    mMaxDownloadSpeed.store(limit);
    auto current = fetcher();
    if (current && current->supportsMaxDownloadSpeed(static_cast<int32_t>(limit))) {
        LogEntry::log(LogLevel::INFO, entry("setMaxDownloadSpeed").kv("reason", "set").kv("maxSpeed", limit));
    }
}

void AudioPipeline::setToken(std::shared_ptr<Token> token) {
    // Loaded atomically because this runs on the caller's thread while the executor may be
    // replacing the track. The local pointer keeps the track alive for the call.
    auto track = std::atomic_load(&mAudioTrack);
    if (!track) {
        LogEntry::log(LogLevel::ERROR, entry("setTokenFailed").kv("reason", kNoTrack));
        return;
    }
    track->setToken(std::move(token));
}

// Goes to a static setter of LogEntry, so the logger is not tied to this pipeline instance.
void AudioPipeline::setLogger(std::shared_ptr<LoggingDelegate> logger) { LogEntry::setLogger(std::move(logger)); }

// Handed out as a weak pointer, so a fetcher that outlives the pipeline does not extend the
// observer's life.
std::weak_ptr<AudioFetcher::AudioFetcherObserver> AudioPipeline::getExecutedAudioFetcherObserver() const {
    return mFetcherExecutedObserver;
}

std::string AudioPipeline::getTrackId() const { return getTrackId(std::atomic_load(&mAudioTrack)); }

std::string AudioPipeline::getTrackId(std::shared_ptr<AudioTrack> track) const {
    if (!track) return "NONE";
    const auto token = track->getToken();
    return token ? token->toString() : "NONE";
}

// Subtracts the smaller from the larger, so the order of the arguments does not matter: 31500 and
// 32000 differ by 500 ms either way and pass.
bool AudioPipeline::differenceWithinThreshold(std::chrono::milliseconds a, std::chrono::milliseconds b) {
    const auto difference = a > b ? a - b : b - a;
    return difference < kResumeThreshold;
}

// ---- tasks on the executor thread ----

bool AudioPipeline::executeSetAudioFetcher(std::shared_ptr<AudioFetcher> fetcher, std::shared_ptr<Token> token) {
    // Flushes the renderers and tears the old item down before the error and buffering marks are
    // reset, so the new item starts with clean marks. The fetcher must be installed before
    // createTrackAndStart, which uses mAudioFetcher without a null check.
    mAudioRenderer->flush();
    mElementaryStreamRenderer->flush();
    teardown();
    mFirstError.store(-1);
    mBufferingComplete.store(false);
    installFetcher(fetcher);
    mFetcherExecutedObserver->setCurrentAudioFetcher(fetcher);
    createTrackAndStart(std::move(token));
    mMetricsDelegate.recordCount(metricName(TRACK_PLAYED_COUNT), 1, {});
    return true;
}

bool AudioPipeline::executeSetRepeatAudioFetcher(std::shared_ptr<AudioFetcher> fetcher) {
    const auto currentToken = mAudioTrack ? mAudioTrack->getToken() : nullptr;
    if (!currentToken) {
        LogEntry::log(LogLevel::ERROR, entry("setRepeatAudioFetcherFailed").kv("reason", kNoTrack));
        return false;
    }
    // The token is cloned before executeSetAudioFetcher runs, since its teardown drops the track
    // the token came from. The repeat gets a token object of its own.
    std::shared_ptr<Token> token(currentToken->clone());
    return executeSetAudioFetcher(std::move(fetcher), std::move(token));
}

// Builds a track for the installed fetcher, publishes it, then starts the fetch. Used for a new
// item and again by executeHardSeek with the same fetcher. It does not begin playback; that takes
// a separate executePlay.
void AudioPipeline::createTrackAndStart(std::shared_ptr<Token> token) {
    LogEntry::log(LogLevel::DEBUG, entry("createTrackAndStart"));
    const bool elementary = mAudioFetcher->isElementaryStreamFetcher();
    // The FFmpeg track's resource: it measures the reads it passes on.
    auto fetcherResource = std::make_shared<FetcherResource>(mAudioFetcher);
    auto resourceMetrics = std::make_shared<ResourceMetrics>(fetcherResource, mName, mMetricsDelegate);
    // Kept for onTrackStateChange, which locks it as a weak pointer to emit the read duration on
    // entering PLAYING. On the elementary stream path below the track is given another resource,
    // so this function holds the last strong reference and the later lock finds nothing.
    mResourceMetrics = resourceMetrics;
    // The cast can yield null even if the fetcher calls itself elementary. The choice of track
    // below tests the cast result, so such a fetcher takes the ordinary path.
    auto esFetcher = elementary ? std::dynamic_pointer_cast<ElementaryStreamFetcher>(mAudioFetcher) : nullptr;
    if (esFetcher) esFetcher->setTagStripDelegate(mTagStripDelegate);
    const int32_t rate = mAudioFetcher->getSampleRateHz();
    // Zero means the rate is unknown. A fetcher reporting 48000 keeps that value and is treated as
    // raw PCM below; one reporting 0 or -1 ends up as 0 and goes through the demuxer.
    mSampleRateHz = rate >= 1 ? rate : 0;

    std::shared_ptr<AudioTrack> track;
    if (mAudioTrackFactory) {
        track = mAudioTrackFactory->createAudioTrack(mName, std::move(token), resourceMetrics, mSampleRateHz,
                                                     mAudioRenderer, mTrackExecutedObserver, mSampleRateHz > 0);
    } else {
        AudioTrack::ResourceType type = AudioTrack::RESOURCE_TYPE_DEMUXED;
        if (mSampleRateHz >= 1) {
            // A known sample rate takes precedence, so prepareFetch() is not called for raw PCM.
            // It is asked only when the rate is unknown, and its answer picks between the two
            // demuxed types.
            type = AudioTrack::RESOURCE_TYPE_RAW_PCM;
        } else if (mAudioFetcher->prepareFetch()) {
            type = AudioTrack::RESOURCE_TYPE_DEMUXED_FIRST;
        }
        if (esFetcher) {
            track = AudioTrack::create(mName, mMetricsDelegate, std::move(token),
                                       std::make_shared<ElementaryStreamFetcherResource>(esFetcher), mSampleRateHz,
                                       mElementaryStreamRenderer, mTrackExecutedObserver, mTagStripDelegate,
                                       mClientConfigDelegate, mFramePool, type);
        } else {
            track = AudioTrack::create(mName, mMetricsDelegate, std::move(token), resourceMetrics, mSampleRateHz,
                                       mAudioRenderer, mTrackExecutedObserver, mTagStripDelegate,
                                       mClientConfigDelegate, mFramePool, type);
        }
    }
    // Published, and made known to the observer, before initialize(), so that events raised during
    // initialization already find the current track.
    std::atomic_store(&mAudioTrack, track);
    mTrackExecutedObserver->setCurrentAudioTrack(track);
    if (track) {
        track->initialize();
        track->setProgressReportInterval(kProgressIntervalMs);
    }
    // Started after the track has been set up, so that something is there to take the data and
    // events. This also happens when track creation gave null.
    mAudioFetcher->startFetch();
    // A limit set before this fetcher was installed has not reached it yet, so the stored one is
    // applied here. Values below 1 are skipped.
    const long limit = mMaxDownloadSpeed.load();
    if (limit >= 1 && mAudioFetcher->supportsMaxDownloadSpeed(static_cast<int32_t>(limit))) {
        LogEntry::log(LogLevel::INFO,
                      entry("createTrackAndStart").kv("reason", "setMaxDownloadSpeed").kv("maxSpeed", limit));
    }
}

bool AudioPipeline::executePlay() {
    LogEntry::log(LogLevel::DEBUG, entry("executePlay").kv("id", getTrackId(mAudioTrack)));
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("playFailed").kv("reason", kNoTrack));
        return false;
    }
    wakeShutdown();
    // Sampled before play() so that the metric tells whether enough data was decoded at the moment
    // of the request. It is recorded as 1 or 0, so its average is the share of primed starts.
    const bool primed = mAudioTrack->isDecodeBufferPrimed();
    mMetricsDelegate.recordCount(metricName(PLAYER_PRIMED_WHEN_PLAY_CALLED + playlistSuffix()), primed ? 1 : 0, {});
    return mAudioTrack->play(kNoCommonTime);
}

bool AudioPipeline::executePause() {
    LogEntry::log(LogLevel::DEBUG, entry("executePause").kv("id", getTrackId(mAudioTrack)));
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("pauseFailed").kv("reason", kNoTrack));
        return false;
    }
    wakeShutdown();
    return mAudioTrack->pause();
}

// Starts nothing itself: it cancels a pending shutdown and tells the caller whether the kept item
// matches. Live streams are refused. With mLastOffset at 31500, an offset of 32000 is accepted and
// 33000 is refused. The shutdown is cancelled even when the answer is false.
bool AudioPipeline::executeResume(std::chrono::milliseconds offset) {
    if (!mAudioFetcher || !mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("resumeFailed").kv("reason", kNoTrackOrFetcher));
        return false;
    }
    wakeShutdown();
    if (mAudioFetcher->isLiveStream()) return false;
    if (!differenceWithinThreshold(offset, std::chrono::milliseconds(mLastOffset))) return false;
    LogEntry::log(LogLevel::INFO, entry("executeResume").kv("id", getTrackId(mAudioTrack)));
    return true;
}

bool AudioPipeline::executeStop(std::chrono::seconds keep) {
    LogEntry::log(LogLevel::DEBUG,
                  entry("executeStop").kv("id", getTrackId(mAudioTrack)).kv("pipelineTime", keep.count()));
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::INFO, entry("stopIgnored").kv("reason", kNoTrack));
        return false;
    }
    // Called for its side effect: it refreshes mLastOffset while the track still exists, which
    // executeResume and executeGetPlaybackReports rely on later.
    executeGetOffsetInMs();
    // Must come before the counter is sampled below. Earlier waiters give up because of this
    // increase, while the thread started here takes the raised value as its baseline and does not
    // cancel itself.
    wakeShutdown();
    if (!mAudioTrack->stop()) return false;
    // Weak pointers keep the waiting thread from prolonging the life of an item that is replaced
    // before the deadline.
    std::weak_ptr<AudioFetcher> weakFetcher = mAudioFetcher;
    std::weak_ptr<AudioTrack> weakTrack = mAudioTrack;
    // Live streams are shut down at once whatever the requested time, in keeping with
    // executeResume, which refuses them.
    if (keep.count() == 0 || (mAudioFetcher && mAudioFetcher->isLiveStream())) {
        executeShutdown(weakFetcher, weakTrack);
        return true;
    }
    uint64_t wakeups = 0;
    {
        std::lock_guard<std::mutex> guard(mShutdownMutex);
        // Counted before the thread exists, so the destructor cannot miss a thread that has been
        // created but has not run yet.
        ++mShutdownThreads;
        wakeups = mShutdownWakeups;
    }
    try {
        // The item is kept from now, not from when the thread gets to run.
        const auto deadline = EngineClock::get()->steadyNow() + keep;
        std::thread waiter(&AudioPipeline::waitAndShutdown, this, weakFetcher, weakTrack,
                           std::chrono::duration_cast<std::chrono::milliseconds>(keep), deadline, wakeups);
        utils::ThreadUtil::setThreadName(waiter, kShutdownThreadName);
        waiter.detach();
    } catch (const std::system_error &) {
        {
            std::lock_guard<std::mutex> guard(mShutdownMutex);
            // No thread will lower the count in this case, so it is taken back here; otherwise the
            // destructor would wait forever. The rethrown exception reaches the caller of stop()
            // through the future.
            --mShutdownThreads;
        }
        mShutdownCondition.notify_all();
        throw;
    }
    return true;
}

// Body of the detached thread. It sleeps until the deadline or a wake-up and does the shutdown
// only after a full time-out, as a task on the executor. The counter value passed in, not one read
// here, is the baseline, so a play that ran before this thread got going is still noticed.
void AudioPipeline::waitAndShutdown(std::weak_ptr<AudioFetcher> fetcher, std::weak_ptr<AudioTrack> track,
                                    std::chrono::milliseconds wait, EngineClock::SteadyTime deadline,
                                    uint64_t wakeups) {
    LogEntry::log(LogLevel::DEBUG, entry("waitAndShutdown").kv("waitTime", wait.count()));
    std::unique_lock<std::mutex> lock(mShutdownMutex);
    const bool woken = EngineClock::get()->waitUntilTime(
        mShutdownCondition, lock, deadline, [&] { return mShutdownWakeups != wakeups || mShuttingDown; });
    if (!woken) {
        // The lock is let go while the task waits its turn: the tasks ahead
        // of it (a play, say) wake shutdowns under it.
        lock.unlock();
        runAndWait<bool>("waitAndShutdown", [&] {
            bool wokenSince = false;
            {
                std::lock_guard<std::mutex> guard(mShutdownMutex);
                wokenSince = mShutdownWakeups != wakeups;
            }
            // A play, pause, resume or stop that ran after the time-out, ahead
            // of this task, keeps the item: its state change is still queued.
            if (!wokenSince && mTrackState == AudioTrack::STATE_STOPPED) executeShutdown(fetcher, track);
            return true;
        });
        LogEntry::log(LogLevel::DEBUG_4, entry("waitAndShutdown").m("shutdownCalled"));
        lock.lock();
    }
    // Nothing of the pipeline is touched once the count says this thread is gone.
    --mShutdownThreads;
    // Notified with the lock still held: the destructor cannot leave its wait, and so cannot
    // destroy the condition, until this thread lets go of the mutex.
    mShutdownCondition.notify_all();
}

// Releases a stopped item. The fetcher is stopped but stays installed, so type, attribute and
// report queries can still be answered from it. Either weak pointer may have expired, in which
// case that half is skipped.
void AudioPipeline::executeShutdown(std::weak_ptr<AudioFetcher> fetcher, std::weak_ptr<AudioTrack> track) {
    LogEntry::log(LogLevel::DEBUG, entry("executeShutdown"));
    auto stoppedTrack = track.lock();
    // Drops the member only if it still refers to the track that was stopped, so a track installed
    // since then is left alone.
    if (stoppedTrack && stoppedTrack == mAudioTrack) {
        std::atomic_store(&mAudioTrack, std::shared_ptr<AudioTrack>());
        LogEntry::log(LogLevel::DEBUG_7, entry("executeShutdown").m("track reset"));
    }
    // The local reference goes before stopFetch(), so it does not keep the track alive during that
    // call.
    stoppedTrack.reset();
    if (auto stoppedFetcher = fetcher.lock()) {
        stoppedFetcher->stopFetch();
        LogEntry::log(LogLevel::DEBUG_7, entry("executeShutdown").m("fetcher stopped"));
    }
}

// Unlike executeShutdown, this also uninstalls the fetcher and tells it the final position. It
// works with no track or no fetcher, and a second call finds nothing left to release.
void AudioPipeline::teardown() {
    LogEntry::log(LogLevel::INFO, entry("teardown").kv("id", getTrackId(mAudioTrack)));
    wakeShutdown();
    int64_t last = -1;
    if (mAudioTrack) {
        mAudioTrack->stop();
        // The position is taken after the stop but before the track is dropped, since the
        // calculation needs both objects. With either missing, last stays -1 and the fetcher is
        // not updated.
        if (mAudioFetcher) last = executeGetOffsetInMs().count();
    }
    std::atomic_store(&mAudioTrack, std::shared_ptr<AudioTrack>());
    LogEntry::log(LogLevel::DEBUG_7, entry("teardown").m("track reset"));
    if (mAudioFetcher) {
        if (last != -1) mAudioFetcher->updatePlaybackOffset(last);
        mAudioFetcher->stopFetch();
        installFetcher(nullptr);
        LogEntry::log(LogLevel::DEBUG_7, entry("teardown").m("fetcher reset"));
    }
}

// ---- seeking, positions and reports ----

std::chrono::milliseconds AudioPipeline::executeGetOffsetInMs() {
    LogEntry::log(LogLevel::DEBUG, entry("executeGetOffsetInMs").kv("id", getTrackId(mAudioTrack)));
    if (!mAudioTrack || !mAudioFetcher) {
        LogEntry::log(LogLevel::ERROR, entry("getOffsetInMsFailed").kv("reason", kNoTrackOrFetcher));
        return std::chrono::milliseconds(-1);
    }
    const int64_t start = mAudioFetcher->getStartOffsetInMs();
    const uint32_t position = mAudioTrack->getPositionMs();
    LogEntry::log(LogLevel::DEBUG,
                  entry("executeGetOffsetInMs").kv("FetcherStartOffset", start).kv("trackPosition", position));
    mLastOffset = start + static_cast<int64_t>(position);
    return std::chrono::milliseconds(mLastOffset);
}

// Moves within the existing track. Contrast executeHardSeek, which discards the track and restarts
// the fetcher at the new offset.
bool AudioPipeline::executeSeek(std::chrono::milliseconds offset) {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("seekFailed").kv("reason", kNoTrack));
        return false;
    }
    LogEntry::log(LogLevel::DEBUG,
                  entry("executeSeek").kv("id", getTrackId(mAudioTrack)).kv("requestedOffset", offset.count()));
    return mAudioTrack->seek(static_cast<uint32_t>(offset.count()), true, false);
}

bool AudioPipeline::executeHardSeek(std::chrono::milliseconds offset, std::shared_ptr<Token> token) {
    if (!mAudioTrack || !mAudioFetcher) {
        LogEntry::log(LogLevel::ERROR, entry("hardSeekFailed").kv("reason", "mAudioTrackOrAudioFetcherIsNULL"));
        return false;
    }
    // Tells onTrackStateChange that the old track leaving PLAYING is part of the seek, so the
    // fetcher it shares with the new track is not sent to the background. Cleared when a track
    // next enters PLAYING.
    mHardSeekInProgress = true;
    LogEntry::log(LogLevel::DEBUG,
                  entry("executeHardSeek").kv("id", getTrackId(mAudioTrack)).kv("requestedOffset", offset.count()));
    mAudioRenderer->flush();
    mElementaryStreamRenderer->flush();
    wakeShutdown();
    mAudioTrack->stop();
    // The fetcher is stopped before the decoding thread is ended, so that a read blocked in the
    // fetcher returns and the thread can finish.
    mAudioFetcher->stopFetch();
    // The old track lives on until its queued events are handled, and its
    // decoding thread would go on reading the fetcher the new track reads:
    // it ends here, once the stopped fetcher let go of any read.
    if (auto decoding = std::dynamic_pointer_cast<LibavAudioTrack>(mAudioTrack)) decoding->stopDecodingThread();
    std::atomic_store(&mAudioTrack, std::shared_ptr<AudioTrack>());
    // Set while the fetcher is stopped and before createTrackAndStart starts it again, so the next
    // fetch begins at the new offset. The fetcher stays installed; only the track is replaced.
    mAudioFetcher->setFetchOffset(offset.count());
    mFirstError.store(-1);
    createTrackAndStart(std::move(token));
    return true;
}

bool AudioPipeline::executeSetDurationToPlay(unsigned int ms) {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("durationToPlayFailed").kv("reason", kNoTrack));
        return false;
    }
    LogEntry::log(LogLevel::DEBUG,
                  entry("executeSetDurationToPlay").kv("id", getTrackId(mAudioTrack)).kv("durationToPlay", ms));
    mAudioTrack->setPlayDuration(ms);
    return true;
}

std::chrono::milliseconds AudioPipeline::executeGetDurationInMs() {
    LogEntry::log(LogLevel::DEBUG, entry("executeGetDurationInMs").kv("id", getTrackId(mAudioTrack)));
    if (!mAudioTrack || !mAudioFetcher) {
        LogEntry::log(LogLevel::ERROR, entry("getDurationInMsFailed").kv("reason", kNoTrackOrFetcher));
        return std::chrono::milliseconds(0);
    }
    const uint32_t duration = mAudioTrack->getDurationMs();
    LogEntry::log(LogLevel::DEBUG, entry("executeGetDurationInMs").kv("durationMs", duration));
    return std::chrono::milliseconds(duration);
}

uint64_t AudioPipeline::executeGetNumBytesBuffered() {
    if (!mAudioTrack || !mAudioFetcher) return 0;
    // Adds what the fetcher holds undelivered to what the track has taken in. The cast comes first
    // so that the addition is done in 64 bits.
    return static_cast<uint64_t>(mAudioFetcher->getNumBytesBuffered()) + mAudioTrack->bufferedData();
}

// The fetcher's own attributes win. Only when it has none are they filled from the track's decoder
// information, with a fixed placeholder for the stream name.
bool AudioPipeline::executeGetPlaybackAttributes(PlaybackAttributes &attributes) {
    if (mAudioFetcher && mAudioFetcher->getPlaybackAttributes(attributes)) return true;
    if (!mAudioTrack) return false;
    const AudioTrackInfo info = mAudioTrack->getTrackInfo();
    attributes.name = "STREAM_NAME_ABSENT";
    attributes.codec = info.codecName;
    attributes.samplingRateHz = info.sampleRate;
    attributes.dataRateBps = info.bitrate;
    return true;
}

PlaybackReports AudioPipeline::executeGetPlaybackReports() {
    if (!mAudioFetcher) return {};
    int64_t offset = executeGetOffsetInMs().count();
    // After a deferred shutdown the track is gone but the fetcher remains, so the position saved
    // by executeStop stands in for the live one.
    if (offset == -1) offset = mLastOffset;
    return mAudioFetcher->getPlaybackReports(offset);
}

std::string AudioPipeline::executeGetPlaylistType() { return mAudioFetcher ? mAudioFetcher->getPlaylistType() : ""; }

// ---- fetcher events ----

void AudioPipeline::onFetchStarted() {
    if (!mAudioTrack) return;
    // A seek during playback restarts the fetch, and its first byte is not the first byte of the
    // item.
    if (mTrackState == AudioTrack::STATE_PLAYING && mAudioTrack->isSeeking()) return;
    mObserver.onFirstByteRead(mAudioTrack, currentOffset());
}

// Passes the end of data to the track so it can finish, and counts buffering as done. Ignored
// during a seek, when the fetch that ended may not be the one that matters.
void AudioPipeline::onFetchComplete() {
    if (!mAudioTrack || mAudioTrack->isSeeking()) {
        LogEntry::log(LogLevel::WARNING, entry("onFetchCompleteFailed").kv("reason", "mAudioTrackORmAudioFetcherIsNULL"));
        return;
    }
    mAudioTrack->onFetchComplete();
    signalBufferingCompleteWhenPossible();
}

void AudioPipeline::onFetchError(const std::string &message, utils::LyrantError::MediaError error) {
    // Reported through onTrackError, so it competes with track errors for the single report per
    // item. The failure metric below is counted even if that report is rejected.
    if (mAudioTrack) onTrackError(mAudioTrack, error, "onFetchError: " + message, currentOffset());
    if (mAudioFetcher) mAudioFetcher->stopFetch();
    mMetricsDelegate.recordCount(metricName(FAILURE_WHILE_FETCHING), 1, {});
}

void AudioPipeline::onNewBitrateAdded() {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("onNewBitrateAddedFailed").kv("reason", kNoTrack));
        return;
    }
    mAudioTrack->onNewBitrateAdded();
}

void AudioPipeline::onDiscontinuity() {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("onDiscontinuityFailed").kv("reason", kNoTrack));
        return;
    }
    mAudioTrack->onDiscontinuity();
}

void AudioPipeline::onFetcherSeek(uint32_t offsetMs, bool flag) {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("onFetcherSeekFailed").kv("reason", kNoTrack));
        return;
    }
    mAudioTrack->seek(offsetMs, flag, offsetMs == 0);
}

void AudioPipeline::onFetcherPlayDuration(uint32_t durationMs) {
    if (!mAudioTrack) {
        LogEntry::log(LogLevel::ERROR, entry("onFetcherPlayDurationFailed").kv("reason", kNoTrack));
        return;
    }
    mAudioTrack->setPlayDuration(durationMs);
}

void AudioPipeline::onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) {
    // A drop from full rate to a trickle is taken to mean that enough data is buffered, so it has
    // the same effect as a completed fetch. Other rate changes are ignored.
    if (previous == FETCHER_RATE_FULL && current == FETCHER_RATE_TRICKLE && !mBufferingComplete.load() &&
        mAudioTrack) {
        signalBufferingCompleteWhenPossible();
    }
}

// The executed observer passes this report to no one: it comes from a
// fetcher that has the pipeline itself as its observer, on that fetcher's
// reading thread, so the fetcher and the state are read atomically here.
void AudioPipeline::onFetcherBlocked(int64_t blockedMs) {
    LogEntry::log(LogLevel::DEBUG_7, entry("onFetcherBlocked").kv("fetcherBlockTimeMs", blockedMs));
    const std::shared_ptr<AudioFetcher> current = fetcher();
    if (!current || mTrackState.load() != AudioTrack::STATE_BUFFERING) return;
    const std::string type = current->getPlaylistType();
    // Built from the local pointer instead of calling playlistSuffix(), which reads the member
    // plainly and is meant for the executor thread.
    const std::string suffix = type.empty() ? "" : "_" + type;
    mMetricsDelegate.recordCount(metricName(BUFFER_UNDERRUN_BEFORE_PLAYBACK + suffix), 1, {});
    mMetricsDelegate.recordTime(metricName(BUFFER_UNDERRUN_BEFORE_PLAYBACK_DURATION + suffix), blockedMs, {});
}

void AudioPipeline::onMetadata(const std::map<std::string, std::string> &metadata) {
    if (!mAudioTrack) return;
    onMetadata(mAudioTrack, metadata, currentOffset());
}

// One half of a two-part signal. If the track is already PLAYING the observer is told now;
// otherwise only the flag is set, and onTrackStateChange reports it when PLAYING is entered. The
// early return keeps a completed fetch that follows a rate drop from reporting twice.
void AudioPipeline::signalBufferingCompleteWhenPossible() {
    if (mBufferingComplete.load()) return;
    LogEntry::log(LogLevel::DEBUG, entry("signalBufferingCompleteWhenPossible").m("settingCompleteFlag"));
    mBufferingComplete.store(true);
    if (mTrackState != AudioTrack::STATE_PLAYING) return;
    LogEntry::log(LogLevel::DEBUG, entry("signalBufferingCompleteWhenPossible").m("callingBufferComplete"));
    mObserver.onBufferingComplete(mAudioTrack, currentOffset());
}

// ---- track events ----

void AudioPipeline::onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState,
                                       AudioTrack::State newState, uint32_t positionMs) {
    LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange")
                                       .kv("id", getTrackId(track))
                                       .kv("oldState", AudioTrack::stateToString(oldState))
                                       .kv("newState", AudioTrack::stateToString(newState)));
    // Transitions the filter rejects are hidden from the observer and also leave mTrackState
    // unchanged. A rejected FINISHED marks the end of one repetition and starts the next, so the
    // client sees continuous playback.
    if (!mRepeatStateFilter.allow(newState)) {
        if (newState == AudioTrack::STATE_FINISHED) {
            LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange").m("repeating"));
            mRepeatStateFilter.nextIteration();
            executeRepeatAudioFetcher();
        } else {
            LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange").m("notForwardingStateChange"));
        }
        return;
    }
    if (!mAudioFetcher) {
        LogEntry::log(LogLevel::ERROR, entry("onTrackStateChange").kv("AudioFetcher", "null"));
        return;
    }
    bool enteredForeground = false;
    bool completeOnEntry = false;
    if (oldState != AudioTrack::STATE_PLAYING && newState == AudioTrack::STATE_PLAYING) {
        if (auto metrics = mResourceMetrics.lock()) metrics->emitReadDataDurationMetricOnce();
        LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange").kv("settingForeground", getTrackId(track)));
        mAudioFetcher->setForeground(true);
        mHardSeekInProgress = false;
        enteredForeground = true;
        // Read before the observer is called below. If the flag were set during that call,
        // signalBufferingCompleteWhenPossible would see PLAYING and report by itself, and a later
        // read here would make it a second report.
        completeOnEntry = mBufferingComplete.load();
    } else if (oldState == AudioTrack::STATE_PLAYING && newState != AudioTrack::STATE_BUFFERING &&
               newState != AudioTrack::STATE_PLAYING && newState != AudioTrack::STATE_UNDERRUN &&
               !mHardSeekInProgress) {
        LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange").kv("settingBackground", getTrackId(track)));
        mAudioFetcher->setForeground(false);
    }
    // Updated before the observer is told. waitAndShutdown depends on this value being
    // STATE_STOPPED, so a deferred shutdown goes ahead only if the stop event has been handled
    // here.
    mTrackState = newState;
    LogEntry::log(LogLevel::INFO, entry("onTrackStateChange")
                                      .m("forwardingStateChange")
                                      .kv("id", getTrackId(track))
                                      .kv("oldState", AudioTrack::stateToString(oldState))
                                      .kv("newState", AudioTrack::stateToString(newState)));
    const uint32_t offset = positionMs + static_cast<uint32_t>(mAudioFetcher->getStartOffsetInMs());
    mObserver.onTrackStateChange(track, oldState, newState, offset);
    if (enteredForeground && completeOnEntry) {
        LogEntry::log(LogLevel::DEBUG, entry("onTrackStateChange").m("callingBufferComplete"));
        mObserver.onBufferingComplete(track, currentOffset());
    }
}

void AudioPipeline::onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t) {}

void AudioPipeline::onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t) {
    // Uses the offset within the whole item rather than the position passed in, which does not
    // include the fetcher's start offset.
    if (mAudioFetcher) mAudioFetcher->updatePlaybackOffset(executeGetOffsetInMs().count());
}

void AudioPipeline::onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                                 const std::string &message, uint32_t positionMs) {
    LogEntry::log(LogLevel::INFO, entry("onTrackError").kv("id", getTrackId(track)).kv("msg", message));
    int32_t none = -1;
    // Only the first error of an item reaches the observer; follow-up errors find the value no
    // longer -1 and are dropped. executeSetAudioFetcher and executeHardSeek put -1 back.
    if (!mFirstError.compare_exchange_strong(none, static_cast<int32_t>(error))) {
        LogEntry::log(LogLevel::DEBUG, entry("onTrackErrorRejected"));
        return;
    }
    mObserver.onTrackError(track, error, message, positionMs);
}

void AudioPipeline::onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                               uint32_t positionMs) {
    mObserver.onMetadata(track, metadata, positionMs);
}

void AudioPipeline::onFirstAudioRendered(std::shared_ptr<AudioTrack> track, AudioTrack::TimePoint time) {
    mObserver.onFirstAudioRendered(track, time);
}

// ---- repeat ----

bool AudioPipeline::executeRepeatAudioFetcher() {
    // A clone is needed because installing the next fetcher tears down the current one. A null
    // clone counts as a failed repeat and is reported as a playback error.
    std::shared_ptr<AudioFetcher> next = mAudioFetcher ? mAudioFetcher->clone() : nullptr;
    if (!next || !executeSetRepeatAudioFetcher(next) || !executePlay()) {
        LogEntry::log(LogLevel::ERROR, entry("repeatAudioFetcherFailed").kv("reason", "playRepeatFailed"));
        onTrackError(mAudioTrack, utils::LyrantError::MEDIA_ERROR_PLAYBACK_FAILED, "failedPlayingRepeatTrack",
                     currentOffset());
        return false;
    }
    return true;
}

}  // namespace lyrant
