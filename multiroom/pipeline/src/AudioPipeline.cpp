/*
 * Runs one audio stream from its fetchers, through per-fork elements (cache entry, transcoder,
 * throttles, jitter buffer), to the receivers. A pipeline is constructed, then initialize()
 * creates the forks and fulfils the promise that waitForInitialization() waits on; activate(),
 * pause() and resume() drive the elements, and the destructor drops them. Worker callbacks such as
 * onFetchComplete() set flags in mForkStates, and when the last fork reports, the distribution
 * manager is told. Fork state is guarded by mMutex and keys by mCryptoMutex, which is taken first
 * where both are needed. Elements are copied out under the lock and called after it is released.
 */
#include "oxad/AudioPipeline.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <thread>

#include "oxad/AdaptiveQualityManager.h"
#include "oxad/AudioFetcher.h"
#include "oxad/BitrateExtractorDataSink.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/CommonUtil.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CacheEntry.h"
#include "oxad/Device.h"
#include "oxad/EngineConstants.h"
#include "oxad/GaplessMux.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/OxadLib.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/Vp.h"
#include "PipelineContext.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000ULL;
// Key indexes run 0, 1, 2, 3 and then start again at 0; see rotateCryptoKeyData().
constexpr uint32_t kKeyIndexCycle = 4;
// The smallest int64_t, so no computed time to expiry can be lower than it.
constexpr int64_t kNoExpiry = std::numeric_limits<int64_t>::min();

constexpr uint32_t kOpusBitrate = 96000;
constexpr uint32_t kPlaybackRate = 48000;
// A hundred years is about 3.15e18 ns, which still fits in a signed 64-bit nanosecond count (limit
// about 9.22e18). A longer wait added to a steady clock time point could overflow it;
// outputMimeType() caps its wait here.
constexpr std::chrono::hours kLongestWait{24 * 365 * 100};
constexpr const char *kInvalidSourceType = "Invalid Audio SourceType.";
constexpr const char *kWavSuffix = "/WAV";
constexpr const char *kProgram = "oxad";
constexpr const char *kTrackDownload = "ClusterTrackDownload";
constexpr const char *kSingletonSuffix = "_MC";
// The OXASP play counter shares its identifiers with the play latency.
const metrics::TaviraIDs &kOxaspPlayIds = metrics::kPipelinePlayLatencyId;
const metrics::TaviraIDs &kPlayIds = metrics::kPipelinePlayInitiatedId;
const metrics::TaviraIDs &kNoIds = metrics::kEmptyTaviraMetricId;
constexpr int kLogPacing = 14;
constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kNsPerUs = 1000;
// The demuxed source may run this far ahead of playback.
constexpr int64_t kDemuxedLeadUs = 5000000;
// However far ahead the demuxed source is, throttleDemuxedDataSource() lets a chunk go once this
// interval has passed since the last one it let through this way.
constexpr std::chrono::seconds kDemuxedTrickleInterval{20};
const metrics::TaviraIDs kDownloadFailureIds("4ytnujy4", "e54w/4/60059821");

std::string flag(bool value) { return value ? "1" : "0"; }

// Whole seconds, rounded down: 2.9 s gives 2. Uses the boot time clock, so t must come from that
// clock as well.
int64_t secondsSince(BootTimeClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(BootTimeClock::now() - t).count();
}

// Sent on a thread of its own: the caller never waits for the network.
void sendToSource(std::shared_ptr<Device> source, std::map<std::string, std::string> metrics, bool fatal) {
    // The lambda copies the device pointer and the map, so the detached thread owns what it uses
    // and may outlive both the caller and the pipeline.
    std::thread([source, metrics, fatal] { source->reportMetricToSource(metrics, fatal); }).detach();
}

std::string remoteBaseUrl() {
    std::string url = "http://";
    if (std::shared_ptr<Device> local = localDevice()) {
        url += addressText(local->address());
    } else {
        OXAD_LOG(kLogError, "AudioPipeline:AudioPipeline:No local device to build URL prefix.");
    }
    return url + ":" + std::to_string(dataPlanePort());
}

}  // namespace

// Shared by all pipelines of the process. The atomic fetch_add in the constructor returns the
// value before the increment, so the first new pipeline gets id 0 and two threads constructing at
// once get different ids.
std::atomic<uint32_t> AudioPipeline::sPipelineSequenceNum{0};

std::string AudioPipeline::toString(NewReceiverResult result) {
    switch (result) {
        case NewReceiverResult::Success: return "Success";
        case NewReceiverResult::KeyAlreadyClaimed: return "KeyAlreadyClaimed";
        case NewReceiverResult::NoReceiversForKey: return "NoReceiversForKey";
        case NewReceiverResult::NullCacheEntry: return "NullCacheEntry";
        case NewReceiverResult::NullReceiver: return "NullReceiver";
        case NewReceiverResult::SegmentCreateFailure: return "SegmentCreateFailure";
    }
    // Reached for a value outside the listed enumerators. The switch has no default, so a compiler
    // can warn when an enumerator is added without its text.
    return "Unknown";
}

// An identity carrying kNewId draws the next sequence number; another id is taken over as it is.
// The URL paths are built from mId, so mId has to be declared before them in the class: members
// are initialised in declaration order, not in the order of this list. The two keys are only
// stored here, since makeForks() hands them to each fork later. No fork exists yet, because Fork
// needs shared_from_this(), which does not work inside a constructor.
AudioPipeline::AudioPipeline(const Identity &identity, const CryptoKeyData &current, const CryptoKeyData &next,
                             std::shared_ptr<GaplessMux> gaplessMux)
    : mIdentity(identity),
      mGaplessMux(std::move(gaplessMux)),
      mId(identity.id == kNewId ? sPipelineSequenceNum.fetch_add(1) : identity.id),
      mInitialCurrent(current),
      mInitialNext(next),
      mRemoteBaseUrl(remoteBaseUrl()),
      mRemoteUrlPath("/audio/" + std::to_string(mId)),
      mLocalBaseUrl("http://127.0.0.1:" + std::to_string(dataPlanePort())),
      mLocalUrlPath("/audiolocal/" + std::to_string(mId) + "/" + CommonUtil::newUUID()),
      mOwnLocalUrlPath(mLocalUrlPath),
      mUsingOxaspUdpTransport(identity.usingOxaspUdpTransport),
      mOxaspStreamId(identity.oxaspStreamId) {
    // A promise gives out its future once, so it is taken here and kept for later waiters.
    mCalibrationReferenceAudioFuture = mCalibrationReferenceAudioPromise.get_future();
    mMessageId = identity.messageId;
    mAtomicPlayBehavior = identity.playBehavior;
    mSetUp.info.messageId = identity.messageId;
    mSetUp.info.contentId = identity.contentId;
    mSetUp.info.clientId = identity.clientId;
    mSetUp.info.additionalData = identity.additionalData;
    // The request time is taken only for an AudioPlayer stream that replaces the previous one; for
    // other streams mPlayRequestTime keeps its initial value.
    if (identity.clientId == ClientId::AudioPlayer && identity.playBehavior == PlayBehavior::ReplacePrevious) {
        mPlayRequestTime = BootTimeClock::now();
    }
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    if (manager) manager->onPipelineConstructionStarted(mId);
    OXAD_LOG(kLogInfo, "AudioPipeline:Constructor:audioPipelineCreated,id=%u", mId);
    if (manager) manager->onPipelineConstructionFinished(mId);
}

// The order matters: the receivers are told of the stream's end while devices and cluster can
// still be looked up, then the worker threads are joined, and only then does onDelete() release
// the elements those threads may use. The postmortem comes last and still works because
// dropElements() leaves the failure records alone. weak_from_this() has expired by now, so
// callbacks that lock it, such as onDistributionComplete(), return without posting anything to the
// distribution manager.
AudioPipeline::~AudioPipeline() {
    OXAD_LOG(kLogInfo, "AudioPipeline:Destructor:audioPipelineDestructionInitiated,id=%u", mId);
    if (isLocalDeviceSource() && usingOxaspUdpTransport()) {
        // Receivers learn where the stream ends even when it is torn down
        // before its last chunk went out.
        for (unsigned i = 0; i < unsigned(mForkStates.size()); ++i) {
            // Forks that already announced their end are skipped, so their receivers keep the real
            // sequence number and timestamp instead of getting zeros.
            if (!mForkStates[i].terminationInfoSent) oxaspStreamTerminationInfo(i, 0, oxaspStreamId(), 0);
        }
    }
    breakJoinPromises();
    // The threads are swapped out under the mutex and joined without it, so a thread that needs
    // mOxaspThreadsMutex to finish cannot block the join.
    std::vector<std::thread> oxaspThreads;
    {
        std::lock_guard<std::mutex> lock(mOxaspThreadsMutex);
        oxaspThreads.swap(mOxaspThreads);
    }
    for (std::thread &thread : oxaspThreads) {
        if (!thread.joinable()) continue;
        // The last holder may be a receiver thread itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // ends the process, so this one is detached.
            thread.detach();
        } else {
            thread.join();
        }
    }
    onDelete();
    if (isAudioSourceDevice()) {
        if (!usingOxaspUdpTransport() && hasEverPlayed()) postmortem();
        std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
        if (usingOxaspUdpTransport() && distribution) {
            // Which devices joined is known once format selection records
            // them; none are counted yet.
            distribution->onOxaspStreamEndOrDestruct(std::to_string(oxaspStreamId()), 0, hasEverPlayed());
        }
    }
    if (std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm)) manager->onPipelineDestructionFinished(mId);
    OXAD_LOG(kLogInfo, "AudioPipeline:Destructor:audioPipelineDeleted,id=%u", mId);
}

// Sums up how the download went, once per pipeline, from the destructor. It counts as failed if a
// failure event was not taken back, a failure was reported, or a receiver stayed unclaimed.
// Failures kept by reportTrackLocalFailures() do not count. Success goes to the pipeline manager;
// failure becomes one counter metric with all the metadata attached.
void AudioPipeline::postmortem() {
    // Decided in a block of its own so that mMutex is free again before pipelineFailureMetadata()
    // and pipelineMetricMetadata() take it.
    bool failed;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "postmortem");
        failed = !mFailureEvents.empty() || !mReportedFailures.empty() || mUnclaimedReceiverCount != 0;
    }
    std::shared_ptr<DeviceCluster> c = cluster();
    if (!failed) {
        if (std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm)) {
            manager->trackSuccessfullyDownload(clientId(), c ? CommonUtil::toString(c->clusterType()) : "unknown",
                                               c ? CommonUtil::toString(c->clusterCreator()) : "unknown");
        }
        return;
    }
    std::map<std::string, std::string> m = pipelineFailureMetadata();
    m["PipelineId"] = std::to_string(mId);
    m["ClientId"] = std::to_string(int(clientId()));
    // insert() leaves existing keys alone, so where both maps hold the same key the failure
    // metadata wins over the general metadata.
    for (const auto &entry : pipelineMetricMetadata()) m.insert(entry);
    OXAD_LOG(kLogInfo, "AudioPipeline:postmortem:Failure summary: %s", CommonUtil::toString(m).c_str());
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    const std::string suffix = isPlayingSingleton() ? kSingletonSuffix : "";
    osi->recordCounterMetric(kProgram, kTrackDownload, "clusterTrackDownloadFailure" + suffix, 1, m,
                             kDownloadFailureIds);
}

// A URL or UDP source feeds one fork, a puller source one fork per puller. A puller source with an
// empty list gives 0, which makeForks() rejects with an exception.
unsigned AudioPipeline::forkCountOf(const AudioSource &source) {
    switch (source.kind) {
        case AudioSource::Url:
        case AudioSource::Udp: return 1;
        case AudioSource::Puller: return unsigned(source.pullers.size());
    }
    return 0;
}

void AudioPipeline::initialize(const AudioSource &source) { initialize(forkCountOf(source)); }

// To be called once. The promise is fulfilled as the last step, so whoever waitForInitialization()
// releases finds the forks, the timestamp flag and the final local path in place. A second call
// would throw at set_value(). If makeForks() throws, the promise stays open and waiters run into
// their deadline.
void AudioPipeline::initialize(unsigned forks) {
    makeForks(forks, nullptr);
    const std::shared_ptr<DeviceCluster> c = cluster();
    mEmbeddedBasePTSEnabled = c && c->doesClusterSupport("EmbeddedBasePTS");
    appendWavToLocalUrl();
    mInitializedPromise.set_value(true);
}

// Needs a pipeline already owned by a shared_ptr, because each Fork receives shared_from_this().
// Throws when asked for zero forks, before anything has been changed.
void AudioPipeline::makeForks(unsigned forks, const AudioSource *source) {
    if (forks == 0) {
        OXAD_LOG(kLogError, "AudioPipeline:initialize:%s", kInvalidSourceType);
        throw std::runtime_error(kInvalidSourceType);
    }
    // The forks are built before a lock is taken, so the Fork constructor runs without pipeline
    // locks held.
    std::vector<std::shared_ptr<Fork>> made;
    for (unsigned i = 0; i < forks; ++i) made.push_back(std::make_shared<Fork>(shared_from_this(), i));
    {
        // Both locks are held because the key lists belong to mCryptoMutex and the rest of the
        // fork state to mMutex. mCryptoMutex goes first, the same order as in
        // rotateCryptoKeyData(), which calls devices() while holding it; the reverse order here
        // could deadlock the two.
        auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "initialize", "mCryptoMutex");
        auto stateLock = TrackedLock(mMutex, "AudioPipeline", "initialize");
        mForkStates.resize(forks);
        for (ForkState &state : mForkStates) {
            // The front of the list is the key in use and the one behind it is the next.
            // currentCryptoData(), nextCryptoData() and rotateCryptoKeyData() all rely on this
            // order.
            state.keys = {mInitialCurrent, mInitialNext};
            if (source) state.inputFormat = source->inputFormat;
        }
    }
    auto lock = TrackedLock(mMutex, "AudioPipeline", "initialize");
    // Published after the states exist, so a fork id below forkCount() already has its entry in
    // mForkStates.
    mForks = std::move(made);
}

// The local player asks for WAV where it cannot take the stream's own
// encoding: decoded OXASP music and calibration tones.
void AudioPipeline::appendWavToLocalUrl() {
    // The conditions are evaluated once, at this moment; a later change of the gapless decision
    // does not alter the path. Each run appends the suffix again, so this must run once per
    // pipeline, as it does from initialize().
    if (!((usingOxaspUdpTransport() && CommonUtil::isMusicClient(clientId())) || isGaplessEnabled() ||
          mIdentity.calibrationTone)) {
        return;
    }
    auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "initialize", "mLocalUrlMutex");
    mLocalUrlPath += kWavSuffix;
    // Both copies of the path get the suffix, so mOwnLocalUrlPath still matches the path that
    // localUrl() hands out.
    mOwnLocalUrlPath = mLocalUrlPath;
}

// Yes and No from the caller are final. Undecided asks the cluster, which judges by client,
// transport and the input type of fork 0, so that type should be known by then: without forks or
// before onInputMimeType() an empty string is passed. Without a cluster the answer is no.
void AudioPipeline::decideGapless(Tristate gapless) {
    bool enabled = gapless == Tristate::Yes;
    if (gapless == Tristate::Undecided) {
        const std::shared_ptr<DeviceCluster> c = cluster();
        const std::string mime = forkCount() > 0 ? inputMimeType(0) : std::string();
        enabled = c && c->isGaplessPlaybackSupported(clientId(), usingOxaspUdpTransport(), mime);
    }
    mGaplessEnabled = enabled;
    // The cluster is fetched afresh because the first lookup is skipped for a decided value. The
    // embedded timestamp flag set by initialize() is recomputed here, so it follows the cluster as
    // it is now.
    const std::shared_ptr<DeviceCluster> c = cluster();
    const bool embeddedBasePts = c && c->doesClusterSupport("EmbeddedBasePTS");
    mEmbeddedBasePTSEnabled = embeddedBasePts;
    OXAD_LOG(kLogInfo, "AudioPipeline:initialize:id=%d,GaplessEnabled=%d, embeddedBasePTSEnabled=%d", int(mId),
             int(enabled), int(embeddedBasePts));
}

bool AudioPipeline::waitForInitialization(std::chrono::steady_clock::time_point deadline) {
    auto lock = TrackedLock(mPipelineInitializationMutex, "AudioPipeline", "waitForInitialization",
                            "mPipelineInitializationMutex");
    // get_future() may be called once per promise and throws the second time. The first caller
    // therefore turns it into a shared future, which later callers reuse; valid() tells the two
    // cases apart.
    const bool first = !mInitializedFuture.valid();
    if (first) mInitializedFuture = mInitializedPromise.get_future().share();
    const std::string prefix = "AudioPipeline:waitForInitialization:id=" + std::to_string(mId);
    const auto start = std::chrono::steady_clock::now();
    if (first) {
        OXAD_LOG(kLogInfo, "%s", (prefix + ", should wait " + std::to_string((deadline - start).count())).c_str());
    }
    // A pipeline whose initialisation failed never becomes ready; later
    // callers keep their own deadline instead of waiting for ever.
    const bool ready = mInitializedFuture.wait_until(deadline) == std::future_status::ready;
    // Later callers get the same answer without the log lines. get() does not block here, because
    // it is evaluated only once the future is ready.
    if (!first) return ready && mInitializedFuture.get();
    const auto waited = std::chrono::steady_clock::now() - start;
    OXAD_LOG(kLogInfo, "%s",
             (prefix + ", waited " + std::to_string(std::chrono::nanoseconds(waited).count())).c_str());
    if (!ready) {
        OXAD_LOG(kLogWarning, "%s", (prefix + ", timeout").c_str());
        return false;
    }
    OXAD_LOG(kLogInfo, "%s", (prefix + ", ready!").c_str());
    return mInitializedFuture.get();
}

void AudioPipeline::releaseForkWaiters(unsigned forks) { releaseForkWaiters(0, forks); }

// Covers the half-open range from first up to but not including end; a failed fork 2 is released
// with (2, 3). Threads blocked in httpStatusCode() wake with 0 and those in outputMimeType() with
// an empty type. A status or output type promise that was already fulfilled keeps its first value,
// as both handlers check before setting it.
void AudioPipeline::releaseForkWaiters(unsigned first, unsigned end) {
    for (unsigned i = first; i < end; ++i) {
        onHttpResponseHeaders(i, nullptr);
        onHttpStatusCode(i, 0);
        onInputMimeType(i, "");
    }
}

void AudioPipeline::onDelete() {
    // The exchange lets a single caller through, so an explicit onDelete() followed by the
    // destructor tears the elements down once.
    if (mDeleted.exchange(true)) return;
    dropElements(forkCount());
}

// Works in stages: stop the fetchers, wake the waiters, move everything out under the locks, then
// destroy it without them. The fork states themselves stay in place, with empty pointers, so late
// callers still find a valid entry and get null back.
void AudioPipeline::dropElements(unsigned forks) {
    for (unsigned i = 0; i < forks; ++i) {
        std::shared_ptr<AudioFetcher> f = fetcher(i);
        if (!f) continue;
        f->stop();
        // Nothing will take its chunks any more: a push waiting for a
        // receiver ends (else its thread, which holds the fetcher, waits for
        // ever).
        f->cancelPush();
    }
    // Must come while threads may still be blocked on the fork's values: nothing will deliver them
    // once the fetchers have stopped.
    releaseForkWaiters(forks);
    // These hold the last references the pipeline gives up. Running the destructors inside the
    // locked block could call back into the pipeline and block on mMutex.
    std::vector<std::shared_ptr<Fork>> released;
    std::vector<std::shared_ptr<void>> elements;
    std::map<std::string, ReceiverPtr> receivers;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onDelete");
        for (ForkState &s : mForkStates) {
            elements.push_back(std::move(s.fetcher));
            elements.push_back(std::move(s.transcoder));
            elements.push_back(std::move(s.demuxedDataSource));
            elements.push_back(std::move(s.rtpSerializer));
            elements.push_back(std::move(s.cacheEntry));
            elements.push_back(std::move(s.secondaryCacheEntry));
        }
        elements.push_back(std::move(mBitrateExtractor));
        elements.push_back(std::move(mJitterBuffer));
        elements.push_back(std::move(mLocalAudioResource.sink));
        receivers.swap(mReceivers);
        released = std::move(mForks);
        // A moved-from vector is valid but its content is unspecified; clear() makes sure that
        // forkCount() returns 0 from here on.
        mForks.clear();
    }
    {
        // Whoever waits for a key's fork learns that there is none.
        auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "onDelete", "mKeyAssignmentMutex");
        mPendingReceiverKeys.clear();
        // The condition is signalled after the keys are gone, so a woken waiter that checks the
        // set again finds its key missing.
        mPendingReceiverKeysCondition.notify_all();
    }
    // The moved-out members go here, outside every pipeline lock: the
    // receivers' terminal sinks first, then the elements, then the forks,
    // last to first.
    // A multiplexer's sink holds the player's chain behind it, which holds
    // the sink: only its end or its close lets the two go.
    for (const auto &entry : receivers) {
        // The cast yields null for receivers that are not multiplexer sinks, and those are simply
        // released by the clear() below.
        if (auto mux = std::dynamic_pointer_cast<GaplessMuxDataSink>(entry.second)) mux->close();
    }
    receivers.clear();
    elements.clear();
    while (!released.empty()) released.pop_back();
}

// Returns the text "null", not an empty string, when there is no cluster, so callers must not take
// a non-empty result as proof of one.
std::string AudioPipeline::clusterId() const {
    std::shared_ptr<DeviceCluster> c = cluster();
    return c ? c->clusterId() : "null";
}

// Takes the lock because appendWavToLocalUrl() changes the path after construction; without it a
// reader could see the string half written.
std::string AudioPipeline::localUrlPath() const {
    auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "localUrlPath", "mLocalUrlMutex");
    return mLocalUrlPath;
}

std::string AudioPipeline::localUrl() const {
    auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "localUrl", "mLocalUrlMutex");
    return mLocalBaseUrl + mLocalUrlPath;
}

void AudioPipeline::transcoder(unsigned forkId, std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> transcoder) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "transcoder");
    if (ForkState *s = state(forkId, "transcoder")) s->transcoder = std::move(transcoder);
}

std::shared_ptr<DemuxedDataSourceImpl> AudioPipeline::demuxedDataSource(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "demuxedDataSource");
    const ForkState *s = state(forkId, "demuxedDataSource");
    return s ? s->demuxedDataSource : nullptr;
}

std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> AudioPipeline::transcoder(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "transcoder");
    const ForkState *s = state(forkId, "transcoder");
    return s ? s->transcoder : nullptr;
}

std::string AudioPipeline::playlistType() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playlistType");
    return mPlaylistType;
}

// An id past the end gives null without a log line, unlike the state() lookups. After
// dropElements() the list is empty and each id gives null.
std::shared_ptr<AudioPipeline::Fork> AudioPipeline::fork(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "fork");
    return forkId < mForks.size() ? mForks[forkId] : nullptr;
}

unsigned AudioPipeline::forkCount() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "forkCount");
    return unsigned(mForks.size());
}

std::string AudioPipeline::contentId() const { return mIdentity.contentId; }
// Reads mMessageId under its own mutex instead of mIdentity, which merely supplied the value in
// the constructor.
std::string AudioPipeline::getMessageId() const {
    std::lock_guard<std::mutex> lock(mRequestIdMutex);
    return mMessageId;
}

std::string AudioPipeline::segmentId() const {
    std::lock_guard<std::mutex> lock(mRequestIdMutex);
    return mSegmentId;
}

DownloadAudioInfo AudioPipeline::downloadAudioInfo() const {
    std::lock_guard<std::mutex> lock(mRequestIdMutex);
    return mSetUp.info;
}
std::string AudioPipeline::audioSourceHint() const { return mIdentity.audioSourceHint; }

bool AudioPipeline::isDropoutForced() const {
    OSInterface *osi = Vp::mosi;
    return osi && osi->isDropoutForced();
}

bool AudioPipeline::isPlayingSingleton() const {
    std::shared_ptr<DeviceCluster> c = cluster();
    return c && c->clusterType() == ClusterType::Singleton;
}

// The caller must hold the lock that guards the fields it is going to use, and keep it while it
// uses the pointer: the pointer refers into mForkStates, and a resize of that vector would leave
// it dangling. An unknown fork id is logged under the given operation name and yields null, which
// callers turn into a default value.
AudioPipeline::ForkState *AudioPipeline::state(unsigned forkId, const char *operation) {
    if (forkId < mForkStates.size()) return &mForkStates[forkId];
    OXAD_LOG(kLogWarning, "AudioPipeline:%s:invalid fork,id=%u,forkId=%u", operation, id(), forkId);
    return nullptr;
}

const AudioPipeline::ForkState *AudioPipeline::state(unsigned forkId, const char *operation) const {
    // Casting const away is harmless here: the other overload changes nothing, and the result is
    // handed back as a pointer to const.
    return const_cast<AudioPipeline *>(this)->state(forkId, operation);
}

// An explicitly set rate comes first, even if it is 0; sampleRateSet, not the number, marks it as
// set. Then FLAC takes the upstream rate, and everything else gets 48000. FLAC whose upstream rate
// is still unknown also ends at 48000, with a warning.
uint32_t AudioPipeline::sampleRateHz(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "sampleRateHz");
    const ForkState *s = state(forkId, "sampleRateHz");
    if (!s) return 0;
    if (s->sampleRateSet) return s->sampleRate;
    // Opus and Dolby always play at 48 kHz; FLAC at the upstream rate once
    // it is known.
    if (s->outputEncoding == Output::Flac && mUpstreamSampleRate > 0) return uint32_t(mUpstreamSampleRate.load());
    if (s->outputEncoding != Output::Opus && s->outputEncoding != Output::Dolby) {
        OXAD_LOG(kLogWarning, "AudioPipeline:sampleRate:Could not get sample rate for encoding forkId=%u", forkId);
    }
    return kPlaybackRate;
}

void AudioPipeline::sampleRateHz(unsigned forkId, uint32_t rate) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "sampleRateHz");
    ForkState *s = state(forkId, "sampleRateHz");
    if (!s) return;
    s->sampleRate = rate;
    s->sampleRateSet = true;
}

// Tries the sources in order: a value that was set, the fixed Opus rate when the fork passes Opus
// through without a transcoder, the transcoder's own figure, the bitrate extractor, and finally 0
// for unknown. Setting 0 therefore does not mean zero bits per second; it brings back the derived
// value.
uint32_t AudioPipeline::bitrate(unsigned forkId) const {
    std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> transcoder;
    std::shared_ptr<BitrateExtractorDataSink> extractor;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "bitrate");
        const ForkState *s = state(forkId, "bitrate");
        if (!s) return 0;
        if (s->bitrate != 0) return s->bitrate;
        if (!s->transcoder && s->outputMime == "audio/opus") return kOpusBitrate;
        transcoder = s->transcoder;
        extractor = mBitrateExtractor;
    }
    // transcoder and extractor are asked after mMutex is released; the copied shared pointers keep
    // them alive meanwhile, even if dropElements() runs in parallel.
    if (transcoder) return uint32_t(transcoder->bitrate());
    return extractor ? uint32_t(extractor->bitrate()) : 0;
}

void AudioPipeline::bitrate(unsigned forkId, uint32_t bitsPerSecond) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "bitrate");
    if (ForkState *s = state(forkId, "bitrate")) s->bitrate = bitsPerSecond;
}

unsigned AudioPipeline::MTU(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "MTU");
    const ForkState *s = state(forkId, "MTU");
    return s ? s->mtu : kDefaultMTU;
}

void AudioPipeline::MTU(unsigned forkId, unsigned bytes) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "MTU");
    if (ForkState *s = state(forkId, "MTU")) s->mtu = bytes;
}

int64_t AudioPipeline::lastPlayAtTime() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "lastPlayAtTime");
    return mLastPlayAtTime;
}

// Stores the moment, in nanoseconds of the common clock, at which playback starts, and passes it
// on to everything that paces by it. The throttles come first, then the threads in
// waitForPlayAtTime() are released, and last the request latency is measured.
void AudioPipeline::lastPlayAtTime(std::chrono::nanoseconds playAt) {
    // Computed before the lock below, since offsetFromStartOfTrack() takes mMutex itself.
    const std::chrono::milliseconds offset(offsetFromStartOfTrack());
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "lastPlayAtTime");
        mLastPlayAtTime = playAt.count();
    }
    // The throttles pace by the new time, called outside the lock.
    for (const std::shared_ptr<ThrottleBase> &throttle : throttles()) {
        if (!throttle) {
            OXAD_LOG(kLogError, "AudioPipeline:lastPlayAtTime:null throttler");
            continue;
        }
        throttle->lastPlayAtTimeWithOffset(playAt, offset);
    }
    // Once the pipeline has played, the promise is of no further interest and repeated play-at
    // times pass silently. Before that, the exchange makes sure set_value() runs once; a second
    // call on the same promise would throw.
    if (!hasEverPlayed()) {
        if (mPlayAtTimeKnown.exchange(true)) {
            // A second play-at time before playing: the waiters are gone.
            OXAD_LOG(kLogError, "AudioPipeline:lastPlayAtTime:pipelineId=%u, exception while setting playAt promise, "
                                "code=future:%d, reason=%s",
                     mId, int(std::future_errc::promise_already_satisfied), "Promise already satisfied");
        } else {
            mPlayAtTimePromise.set_value(true);
        }
    }
    recordPlayRequestLatencyMetric();
}

// The flag can be raised but not lowered: false is ignored, with a warning if the flag was up. The
// exchange lets the first true through, so the discontinuity metric is counted once per pipeline
// however many gaps are found.
void AudioPipeline::setDiscontFlag(bool value) {
    if (!value) {
        if (mDiscontFlag) OXAD_LOG(kLogWarning, "AudioPipeline:setDiscontFlag:value not expected: current=1 new=0");
        return;
    }
    if (mDiscontFlag.exchange(true)) return;
    std::map<std::string, std::string> m = pipelineMetricMetadata();
    m["PipelineId"] = std::to_string(mId);
    m["ClientId"] = std::to_string(int(clientId()));
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric(kProgram, kTrackDownload, "DiscontinuityDetected", 1, m, kNoIds);
    OXAD_LOG(kLogInfo, "AudioPipeline:setDiscontFlag:Metrics summary:%s", CommonUtil::toString(m).c_str());
}

// Returns true at once if a play-at time is already known, otherwise blocks for up to the timeout.
// No lock is held during the wait, which leaves lastPlayAtTime() free to fulfil the promise.
bool AudioPipeline::waitForPlayAtTime(std::chrono::seconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    OXAD_LOG(kLogInfo, "AudioPipeline:waitForPlayAtTime:id=%u, should wait %lldns", mId, (long long)wait.count());
    if (mPlayAtTimeFuture.wait_until(start + wait) != std::future_status::ready) {
        OXAD_LOG(kLogWarning, "AudioPipeline:waitForPlayAtTime:id=%u, timeout", mId);
        return false;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    OXAD_LOG(kLogInfo, "AudioPipeline:waitForPlayAtTime:id=%u, ready! Waited %lldns", mId, (long long)waited.count());
    return true;
}


// A start time that differs from the default-constructed one is the mark of having played; it
// stays set after playback stops, so this answers differently from isPlaying().
bool AudioPipeline::hasEverPlayed() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "hasEverPlayed");
    return mStartedPlayingTime != BootTimeClock::time_point();
}


void AudioPipeline::playDirectiveReceivedTime(BootTimeClock::time_point t) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playDirectiveReceivedTime");
    mPlayDirectiveReceivedTime = t;
}

// In milliseconds. While playing, the stored offset is advanced by the time since the play-at
// moment: offset 5000 with a play-at 2 s ago gives 5000 + 2000000000 / 1000000 = 7000. In other
// states the stored offset stands still.
int64_t AudioPipeline::playerOffset() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playerOffset");
    if (mPlayerState != PlayerState::Playing) return mPlayerOffset;
    return mPlayerOffset + (commonNowNs() - mLastPlayAtTime) / kNsPerMs;
}

void AudioPipeline::playerOffset(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playerOffset");
    mPlayerOffset = ms;
    // A new offset makes the position remembered at the last stop obsolete. Left in place, a
    // larger old value would win the maximum in getEstimatedPosition() after a seek backwards.
    mEstimatedPositionAtStop = 0;
}

// In microseconds, unlike playerOffset(). With a logical offset of 10000 ms and a play-at 3 s ago,
// the sum is 13000000000 ns and the result 13000000. When not playing, the furthest of the three
// known positions is returned, so the estimate does not fall behind what any of them has reached.
int64_t AudioPipeline::getEstimatedPosition() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "getEstimatedPosition");
    if (mPlaying) return (commonNowNs() + mLogicalOffset * kNsPerMs - mLastPlayAtTime) / kNsPerUs;
    return std::max({mPlayerOffset * kUsPerMs, mLogicalOffset * kUsPerMs, mEstimatedPositionAtStop});
}

void AudioPipeline::cacheEntry(unsigned forkId, std::shared_ptr<CacheEntry> entry) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "cacheEntry");
    if (ForkState *s = state(forkId, "cacheEntry")) s->cacheEntry = std::move(entry);
}

std::shared_ptr<CacheEntry> AudioPipeline::cacheEntry(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "cacheEntry");
    const ForkState *s = state(forkId, "cacheEntry");
    return s ? s->cacheEntry : nullptr;
}

// A fork holds playback back only if it has a cache entry that is still being forwarded, is not
// over its threshold, and has not reported enough data through onDataThresholdReached(). Forks
// without a cache entry do not count, and with no forks at all the answer is true.
bool AudioPipeline::isReadyToPlay() const {
    for (unsigned i = 0; i < unsigned(mForkStates.size()); ++i) {
        std::shared_ptr<CacheEntry> entry = cacheEntry(i);
        if (entry && !entry->isForwardingComplete() && !entry->isOverThreshold() && !dataThresholdReached(i)) {
            return false;
        }
    }
    return true;
}

// Tells the demuxed source how long to hold its next chunk, given the timestamp of the last one
// sent. Example: last sent 12000000 us, no adjustment, position 4000000 us; 8000000 us are
// buffered, 3000000 more than the permitted lead, so the answer is 3000000 us unless one of the
// exceptions below applies.
std::chrono::microseconds AudioPipeline::throttleDemuxedDataSource(std::chrono::microseconds lastSentPts) {
    const int64_t adjustment = offsetAdjustment();
    const int64_t estimated = getEstimatedPosition();
    // Removes the offset adjustment, converted from milliseconds to microseconds, so that the sent
    // timestamp and the estimated position are on the same scale before they are subtracted.
    const int64_t logical = lastSentPts.count() - adjustment * kUsPerMs;
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    std::shared_ptr<AudioPipeline> active = manager ? manager->activePipeline() : nullptr;
    // Signed and wider than a pipeline id, so -1 can stand for "none" without colliding with a
    // real id.
    int64_t playingBefore = -1;
    // Walks back through the earlier pipelines until one is found playing. While an earlier one
    // still plays, this pipeline has no claim to be filled at full speed.
    for (std::shared_ptr<AudioPipeline> p = manager ? manager->audioPipelineBefore(mId) : nullptr; p;
         p = manager->audioPipelineBefore(p->id())) {
        if (p->isPlaying()) {
            playingBefore = p->id();
            break;
        }
    }
    const int64_t buffered = logical - estimated;
    const std::string position = "thisPipeline=" + std::to_string(mId) +
                                 ", lastSentPts=" + std::to_string(lastSentPts.count()) +
                                 ", offsetAdjustment=" + std::to_string(-adjustment) +
                                 ", logicalLastSentPts=" + std::to_string(logical) +
                                 ", thisPipelinePts=" + std::to_string(estimated);
    // The active pipeline, with nothing earlier still playing, gets its data without delay until
    // it is ready. Holding chunks back here would keep isReadyToPlay() false and playback could
    // not start.
    if (active && active->id() == mId && playingBefore == -1 && !isReadyToPlay()) {
        OXAD_LOG(kLogPacing, "AudioPipeline:throttleDemuxedDataSource:%s", (position + ", isReadyToPlay=0, buffered=" +
                                                                             std::to_string(buffered) +
                                                                             ", playing pipeline=-1")
                                                                                .c_str());
        return std::chrono::microseconds(0);
    }
    OXAD_LOG(kLogPacing, "AudioPipeline:throttleDemuxedDataSource:%s",
             (position + ", buffered=" + std::to_string(buffered)).c_str());
    const int64_t wait = buffered - kDemuxedLeadUs;
    if (wait == 0) return std::chrono::microseconds(0);
    const BootTimeClock::time_point now = BootTimeClock::now();
    // Even a source far ahead gets a chunk through now and then, so it does not stand still for
    // the whole of a long wait. Passing here moves the deadline 20 s on, and calls within that
    // time get the computed wait.
    if (now > mDemuxedTrickleDeadline) {
        OXAD_LOG(kLogInfo, "AudioPipeline:throttleDemuxedDataSource:lettingAChunkThrough,id=%u, lastSentPts=%lld, "
                           "logicalLastSentPts=%lld, pipelinePts=%lld, buffered=%lld",
                 mId, (long long)lastSentPts.count(), (long long)logical, (long long)estimated, (long long)buffered);
        mDemuxedTrickleDeadline = now + kDemuxedTrickleInterval;
        return std::chrono::microseconds(0);
    }
    return std::chrono::microseconds(wait);
}

int64_t AudioPipeline::logicalOffset() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "logicalOffset");
    return mLogicalOffset;
}

void AudioPipeline::logicalOffset(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "logicalOffset");
    mLogicalOffset = ms;
}

int64_t AudioPipeline::dynJoinOffsetMs() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "dynJoinOffsetMs");
    return mDynJoinOffset;
}

void AudioPipeline::dynJoinOffsetMs(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "dynJoinOffsetMs");
    mDynJoinOffset = ms;
}

// In milliseconds, the sum of the adjustment, the logical offset and the dynamic join offset.
// offsetAdjustment() is called before the lock is taken, so it is not run with mMutex held.
int64_t AudioPipeline::offsetFromStartOfTrack() const {
    const int64_t adjustment = offsetAdjustment();
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetFromStartOfTrack");
    return adjustment + mLogicalOffset + mDynJoinOffset;
}

// Nanoseconds until the sample at this position is due; negative once its time has passed.
// Example: 96000 samples at 48000 Hz lie 2 s into the stream. With a play-at 1 s ago and an offset
// of 500 ms, the result is -1 + 2 - 0.5 s = 500000000 ns. Zero samples or an unknown fork give
// kNoExpiry, and a pipeline that has no play-at time or is not playing gives kExpiryUnknownNs.
int64_t AudioPipeline::timeToExpiry(uint64_t samples, unsigned forkId) const {
    const uint32_t rate = sampleRateHz(forkId);
    if (samples == 0 || rate == 0) return kNoExpiry;
    const int64_t playAt = lastPlayAtTime();
    if (playAt == kNoPlayAt || !isPlaying()) return kExpiryUnknownNs;
    // Multiplied before dividing, so fractions of a second are kept; dividing first would round
    // the position down to whole seconds.
    const uint64_t intoTrack = samples * kNsPerSecond / rate;
    // Wrapped sums (timestamps far out) are still a defined answer.
    return int64_t(uint64_t(playAt) + intoTrack - uint64_t(offsetFromStartOfTrack()) * uint64_t(kNsPerMs) -
                   uint64_t(commonNowNs()));
}

// Returns a default-constructed key for an unknown fork or an empty list, so callers have to be
// able to tell such a key from a real one. The result is a copy and stays valid after a rotation.
CryptoKeyData AudioPipeline::currentCryptoData(unsigned forkId) const {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "currentCryptoData", "mCryptoMutex");
    if (forkId >= mForkStates.size()) {
        OXAD_LOG(kLogWarning, "AudioPipeline:currentCryptoData:no crypto data for invalid fork for forkId = %u", forkId);
        return CryptoKeyData();
    }
    const std::list<CryptoKeyData> &keys = mForkStates[forkId].keys;
    return keys.empty() ? CryptoKeyData() : keys.front();
}

CryptoKeyData AudioPipeline::nextCryptoData(unsigned forkId) const {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "nextCryptoData", "mCryptoMutex");
    if (forkId >= mForkStates.size()) {
        OXAD_LOG(kLogWarning, "AudioPipeline:nextCryptoData:no crypto data for invalid fork for forkId = %u", forkId);
        return CryptoKeyData();
    }
    const std::list<CryptoKeyData> &keys = mForkStates[forkId].keys;
    // The next key is the second in the list. With a single key left there is none yet, and a
    // default-constructed one is returned.
    return keys.size() < 2 ? CryptoKeyData() : *std::next(keys.begin());
}

// Drops the current key so that the next one takes its place. It refuses when no next key is
// waiting, since that would leave the fork without a key. With generateNext it also refills the
// list, so two keys remain two; without it the list shrinks by one and new keys must come in
// through nextCryptoKeyData().
bool AudioPipeline::rotateCryptoKeyData(unsigned forkId, bool generateNext) {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "rotateCryptoKeyData", "mCryptoMutex");
    if (forkId >= mForkStates.size() || mForkStates[forkId].keys.size() <= 1) {
        // For the side that makes the keys a missing successor is an error; for the other it may
        // just not have arrived, so the message is informational.
        OXAD_LOG(generateNext ? kLogError : kLogInfo, "AudioPipeline:rotateCryptoKeyData:Could not rotate crypto key.");
        return false;
    }
    std::list<CryptoKeyData> &keys = mForkStates[forkId].keys;
    keys.pop_front();
    if (!generateNext) return true;
    // The receivers get the new key from the distribution manager's queue,
    // a cycle ahead of its use; the packet path never waits for them.
    const CryptoKeyData next = CryptoKeyUtil::newCryptoKeyData((keys.back().index() + 1) % kKeyIndexCycle);
    keys.push_back(next);
    std::shared_ptr<DeviceCluster> c = cluster();
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    // mCryptoMutex is still held while devices() takes mMutex. Code that holds mMutex must
    // therefore not go on to take mCryptoMutex.
    if (c && distribution) distribution->postNextCryptoKeyData(c, contentId(), devices(forkId), next, oxaspStreamId());
    return true;
}

// Hands out a copy, so callers can walk the set without the lock while other devices are being
// added.
std::set<std::shared_ptr<Device>> AudioPipeline::devices(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "devices");
    const ForkState *s = state(forkId, "devices");
    return s ? s->devices : std::set<std::shared_ptr<Device>>();
}

void AudioPipeline::addForkDevice(unsigned forkId, std::shared_ptr<Device> device) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "addForkDevice");
    // The set compares shared pointers, so adding the same object twice has no effect, while two
    // objects standing for one device would both be kept.
    if (ForkState *s = state(forkId, "addForkDevice")) s->devices.insert(std::move(device));
}

// Queues a key behind those already held, to be used after the next rotation. It goes to fork 0,
// since a receiving pipeline is expected to have one fork; with more, an error is logged and the
// other forks get nothing.
void AudioPipeline::nextCryptoKeyData(const CryptoKeyData &key) {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "nextCryptoKeyData", "mCryptoMutex");
    if (mForkStates.size() >= 2) {
        OXAD_LOG(kLogError, "AudioPipeline:nextCryptoKeyData:receiver device pipeline with multiple forks,id=%u", id());
    }
    // A key may come in before any fork state exists; one state is made so that the key has
    // somewhere to go.
    if (mForkStates.empty()) mForkStates.resize(1);
    mForkStates[0].keys.push_back(key);
}

// Ends one fork's stream at the given sequence number and timestamp. The destructor passes zeros
// for both when a fork was torn down before its real end was known.
void AudioPipeline::oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                               uint16_t sequenceNumber) {
    // Done first, so that failures which follow from the end itself are no longer reported for
    // this fork. The empty reason means that no recorded failure event is taken back.
    onTearDownExpected(forkId, "");
    std::shared_ptr<DeviceCluster> c = cluster();
    if (!c) {
        OXAD_LOG(kLogError, "AudioPipeline:shareOXASPStreamTerminationInfo:No reference to cluster");
        return;
    }
    if (clientId() == ClientId::ZELT) {
        // The source hears of the stream's quality at its end, and the
        // fork's distribution is over.
        std::shared_ptr<AdaptiveQualityManager> quality = Vp::get(Vp::maqm);
        char text[32];
        std::snprintf(text, sizeof text, "%f", double(quality ? quality->getTargetQuality() : 0.0f));
        // A named variable is needed because reportSystemMetricToSource() takes the map by
        // reference and adds its own entries to it.
        std::map<std::string, std::string> metrics = {
            {"audioQuality", text}, {"streamId", std::to_string(oxaspStreamId())}, {"messageType", "SystemMetrics"}};
        reportSystemMetricToSource(metrics, false);
        onDistributionComplete(forkId);
    }
    c->terminateOXASPTransfer(devices(forkId), streamId, sequenceNumber, timestamp);
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "oxaspStreamTerminationInfo");
        // Set after the receivers were told; the destructor reads this flag to decide which forks
        // still need an announcement. With no cluster the method has returned before this, and the
        // flag stays false.
        if (ForkState *s = state(forkId, "oxaspStreamTerminationInfo")) s->terminationInfoSent = true;
        for (const ForkState &f : mForkStates) {
            if (!f.terminationInfoSent) return;
        }
    }
    // Every fork has ended: devices still joining learn it too.
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    if (!clusters) return;
    std::set<std::string> pending;
    {
        auto lock = TrackedLock(mKeyAssignmentMutex, "AudioPipeline", "oxaspStreamTerminationInfo", "mKeyAssignmentMutex");
        // Copied so that the device lookups and the transfer call below run without
        // mKeyAssignmentMutex.
        pending = mPendingReceiverKeys;
    }
    DeviceSet joining;
    for (const std::string &key : pending) {
        if (std::shared_ptr<Device> d = clusters->deviceFromReceiverKey(key)) joining.insert(std::move(d));
    }
    // Devices that have not yet been given a fork did not play any of the stream, so they get
    // sequence number and timestamp 0 with this pipeline's stream id.
    if (!joining.empty()) c->terminateOXASPTransfer(joining, oxaspStreamId(), 0, 0);
}

// Collects the result of each fork and posts one message when the last has finished. Example with
// two forks: fork 0 succeeds and nothing is posted; fork 1 then fails, and the post goes out with
// ok false, because a single failed fork makes the whole fetch a failure.
void AudioPipeline::onFetchComplete(unsigned forkId, bool success) {
    OXAD_LOG(kLogInfo, "AudioPipeline:onFetchComplete:id=%u,fork=%u,success=%d", id(), forkId, int(success));
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    // The post needs a shared pointer to the pipeline. If the last owner is already gone, there is
    // nobody left to tell and the result is dropped.
    if (!self) return;
    bool post = false;
    bool ok = true;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onFetchComplete");
        ForkState *s = state(forkId, "onFetchComplete");
        if (!s) return;
        s->fetchComplete = true;
        s->fetchSucceeded = success;
        bool all = true;
        for (const ForkState &f : mForkStates) {
            all = all && f.fetchComplete;
            ok = ok && f.fetchSucceeded;
        }
        // mFetchComplete stays true once set, so a fork that reports a second time does not cause
        // a second post.
        post = all && !mFetchComplete;
        mFetchComplete = mFetchComplete || all;
    }
    // Nobody waits for values a failed fetch will never bring.
    if (!success) releaseForkWaiters(forkId, forkId + 1);
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    if (post && distribution) distribution->postPipelineFetchComplete(self, ok);
}

bool AudioPipeline::isFetchComplete() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isFetchComplete");
    return mFetchComplete;
}

bool AudioPipeline::dataThresholdReached(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "dataThresholdReached");
    const ForkState *s = state(forkId, "dataThresholdReached");
    return s && s->dataThresholdReached;
}

// With no forks the loop finds nothing unfinished and the answer is true.
bool AudioPipeline::isDistributionComplete() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isDistributionComplete");
    for (const ForkState &f : mForkStates) {
        if (!f.distributionComplete) return false;
    }
    return true;
}

bool AudioPipeline::isZombie() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isZombie");
    return mIsZombie;
}

// Marking is final: a false afterwards is refused with a warning, and a repeated true keeps the
// first time stamp. A zombie no longer plays, so the playing flag is cleared and the stop time
// taken in the same locked step; no reader sees a zombie that still counts as playing here.
void AudioPipeline::isZombie(bool mark) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isZombie");
    if (!mark) {
        if (mIsZombie) OXAD_LOG(kLogWarning, "AudioPipeline:isZombie:not allowed to resurrect a zombie,id=%u", mId);
        return;
    }
    if (mIsZombie) return;
    OXAD_LOG(kLogInfo, "AudioPipeline:isZombie:markAsZombie,id=%u", mId);
    mZombificationTime = BootTimeClock::now();
    mIsZombie = true;
    if (mPlaying) {
        mPlaying = false;
        mStoppedPlayingTime = BootTimeClock::now();
    }
}

// Whole seconds, rounded down, or -1 for a pipeline that is not a zombie. 0 is a real answer and
// means less than a second ago.
int64_t AudioPipeline::timeSinceZombification() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "timeSinceZombification");
    if (!mIsZombie) return -1;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BootTimeClock::now() - mZombificationTime).count() /
           int64_t(kNsPerSecond);
}

void AudioPipeline::addThrottle(unsigned forkId, std::shared_ptr<ThrottleBase> throttle) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "addThrottle");
    if (ForkState *s = state(forkId, "addThrottle")) s->throttles.push_back(std::move(throttle));
}

// Gathers the throttles of all forks into a copy, so that pause(), resume() and lastPlayAtTime()
// can call them without holding mMutex. The list may contain null pointers, because addThrottle()
// does not check; callers have to.
std::vector<std::shared_ptr<ThrottleBase>> AudioPipeline::throttles() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "throttles");
    std::vector<std::shared_ptr<ThrottleBase>> all;
    for (const ForkState &f : mForkStates) all.insert(all.end(), f.throttles.begin(), f.throttles.end());
    return all;
}

// Starts the fetchers, then the demuxed sources, and lets the data flow last with resume(). It
// calls methods that take mMutex themselves, so it must be entered without that lock.
void AudioPipeline::activate() {
    OXAD_LOG(kLogInfo, "%s", ("AudioPipeline:activate:id=" + std::to_string(mId)).c_str());
    const bool fetched = isFetchComplete();
    for (unsigned i = 0; i < unsigned(mForkStates.size()); ++i) {
        std::shared_ptr<AudioFetcher> f = fetcher(i);
        // Once all forks have fetched everything there is nothing left to start, so the fetchers
        // stay idle and only playback is resumed.
        if (f && !fetched) f->activate();
        if (std::shared_ptr<DemuxedDataSourceImpl> demuxed = demuxedDataSource(i)) {
            demuxed->enable(true, true, true);
            OXAD_LOG(kLogInfo, "AudioPipeline:%s:mDemuxedDataSource thread launched, pipelineId=%d, forkId=%d",
                     "virtual void Oxad::AudioPipeline::activate()", int(mId), int(i));
        }
    }
    resume();
}

void AudioPipeline::deactivate() {
    for (unsigned i = 0; i < unsigned(mForkStates.size()); ++i) {
        if (std::shared_ptr<AudioFetcher> f = fetcher(i)) f->deactivate();
    }
    pause();
}

// Holds back the throttles and the jitter buffer; the fetchers go on, and deactivate() is the call
// that stops those too. The jitter buffer exists only where one was set, hence the null check.
void AudioPipeline::pause() {
    OXAD_LOG(kLogInfo, "AudioPipeline:pausing pipeline:id=%u", mId);
    std::shared_ptr<RTPJitterBuffer> jitter;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "pause");
        jitter = mJitterBuffer;
    }
    for (const std::shared_ptr<ThrottleBase> &t : throttles()) {
        if (t) {
            t->pause(true);
        } else {
            OXAD_LOG(kLogError, "AudioPipeline:pause:null throttler");
        }
    }
    if (jitter) jitter->pause();
}

void AudioPipeline::resume() {
    OXAD_LOG(kLogInfo, "AudioPipeline:resuming pipeline:id=%u", mId);
    // The throttles restart from the current offset in the track, not the one they were paused
    // with, since the offsets may have changed in between.
    const std::chrono::milliseconds offset(offsetFromStartOfTrack());
    std::shared_ptr<RTPJitterBuffer> jitter;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "resume");
        jitter = mJitterBuffer;
    }
    for (const std::shared_ptr<ThrottleBase> &t : throttles()) {
        if (t) {
            t->resume(offset);
        } else {
            OXAD_LOG(kLogError, "AudioPipeline:resume:null throttler");
        }
    }
    if (jitter) jitter->resume();
}

bool AudioPipeline::isStopping() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isStopping");
    for (const ForkState &f : mForkStates) {
        if (f.stopping) return true;
    }
    return false;
}

void AudioPipeline::downloadAudioCallback(const std::function<void()> &callback) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "downloadAudioCallback");
    mDownloadAudioCallback = callback;
}

bool AudioPipeline::hasDownloadAudioCallback() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "hasDownloadAudioCallback");
    return bool(mDownloadAudioCallback);
}

// Returns false when no callback is waiting, which includes one that was already invoked; in that
// case the invoked flag stays true. The flag is reset only when a waiting callback is really
// removed.
bool AudioPipeline::deleteDownloadAudioCallback() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "deleteDownloadAudioCallback");
    if (!mDownloadAudioCallback) return false;
    mDownloadAudioCallback = nullptr;
    mDownloadAudioCallbackInvoked = false;
    return true;
}

// Runs the stored callback at most once per registration. It is moved out under the lock and
// called after it, so the callback may use the pipeline, even register a successor, without
// blocking on mMutex.
void AudioPipeline::invokeDownloadAudioCallback() {
    std::function<void()> callback;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "invokeDownloadAudioCallback");
        if (!mDownloadAudioCallback) return;
        callback = std::move(mDownloadAudioCallback);
        // A moved-from std::function is left in an unspecified state; the explicit null makes
        // hasDownloadAudioCallback() reliable.
        mDownloadAudioCallback = nullptr;
        // Set before the callback runs, so the flag means that the call was started, not that it
        // has finished.
        mDownloadAudioCallbackInvoked = true;
    }
    callback();
}

bool AudioPipeline::downloadAudioCallbackInvoked() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "downloadAudioCallbackInvoked");
    return mDownloadAudioCallbackInvoked;
}

// The first code counts and later ones are ignored, since a promise can be fulfilled once. This
// also lets releaseForkWaiters() send its 0 without checking whether a real status has come.
void AudioPipeline::onHttpStatusCode(unsigned forkId, long code) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onHttpStatusCode");
    ForkState *s = state(forkId, "onHttpStatusCode");
    if (!s || s->statusSet) return;
    s->statusSet = true;
    s->statusPromise->set_value(code);
}

// Blocks without a time limit until a code arrives. It returns 0 for an unknown fork and also when
// the waiters were released without an answer. The future is copied under the lock and waited on
// outside it; waiting with mMutex held would stop onHttpStatusCode() from delivering the code.
long AudioPipeline::httpStatusCode(unsigned forkId) const {
    std::shared_future<long> status;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "httpStatusCode");
        const ForkState *s = state(forkId, "httpStatusCode");
        if (!s) return 0;
        status = s->status;
    }
    return status.get();
}

void AudioPipeline::onHttpResponseHeaders(unsigned forkId, HttpHeadersPtr headers) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onHttpResponseHeaders");
    if (ForkState *s = state(forkId, "onHttpResponseHeaders")) s->headers = std::move(headers);
}

AudioPipeline::HttpHeadersPtr AudioPipeline::httpResponseHeaders(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "httpResponseHeaders");
    const ForkState *s = state(forkId, "httpResponseHeaders");
    return s ? s->headers : nullptr;
}

// Until an output type has been decided, the input type also serves as the output type, as for a
// stream passed on unchanged. If the output type is already known, only the input type is stored.
// An empty type, as sent by releaseForkWaiters(), still fulfils the promise and so wakes the
// waiters.
void AudioPipeline::onInputMimeType(unsigned forkId, const std::string &mime) {
    std::shared_ptr<std::promise<std::string>> fulfil;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onInputMimeType");
        ForkState *s = state(forkId, "onInputMimeType");
        if (!s) return;
        s->inputMime = mime;
        if (!s->outputMime.empty()) return;
        s->outputMime = mime;
        // The text and the outputMimeSet flag are separate: after an empty type the text can still
        // be replaced, but the promise has been used and must not be set again.
        if (!s->outputMimeSet) fulfil = s->outputMimePromise;
        s->outputMimeSet = true;
    }
    if (fulfil) fulfil->set_value(mime);
    OXAD_LOG(kLogInfo, "AudioPipeline:onInputMimeType:onInputMimeType:%s pipelineid=%ufork:%u", mime.c_str(), mId,
             forkId);
}

std::string AudioPipeline::inputMimeType(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "inputMimeType");
    const ForkState *s = state(forkId, "inputMimeType");
    return s ? s->inputMime : std::string();
}

// Replaces the output type each time, for instance when a transcoder changes what the input type
// suggested. The promise is fulfilled the first time only, and after the lock is released, so
// woken threads do not run straight into it.
void AudioPipeline::onOutputMimeType(unsigned forkId, const std::string &mime) {
    std::shared_ptr<std::promise<std::string>> fulfil;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onOutputMimeType");
        ForkState *s = state(forkId, "onOutputMimeType");
        if (!s) return;
        s->outputMime = mime;
        if (!s->outputMimeSet) fulfil = s->outputMimePromise;
        s->outputMimeSet = true;
    }
    if (fulfil) fulfil->set_value(mime);
}

// Waits until a type has been given or the time is up, then returns the type as it stands now and
// not the value the promise was given. A type changed later by onOutputMimeType() is thus seen.
// After a timeout the result may be empty.
std::string AudioPipeline::outputMimeType(unsigned forkId, std::chrono::milliseconds wait) const {
    std::shared_future<std::string> future;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "outputMimeType");
        const ForkState *s = state(forkId, "outputMimeType");
        if (!s) return std::string();
        future = s->outputMimeFuture;
    }
    // A wait "for ever" (the fork's) must not overflow the deadline.
    const auto bounded = std::min<std::chrono::milliseconds>(wait, kLongestWait);
    if (future.wait_until(std::chrono::steady_clock::now() + bounded) != std::future_status::ready) {
        OXAD_LOG(kLogError,
                 "AudioPipeline:outputMimeType:Output Mime type is not retrieved in %lld ms, returning default mimetype",
                 (long long)wait.count());
    }
    auto lock = TrackedLock(mMutex, "AudioPipeline", "outputMimeType");
    const ForkState *s = state(forkId, "outputMimeType");
    return s ? s->outputMime : std::string();
}

// Handles a failure according to where it happens. On the source device it is stored for the
// postmortem and passed to the cluster, and to the cloud if asked. On another device that receives
// over OXASP it is sent to the source as a fatal metric. An unknown fork does not stop the report;
// its encodings are given as Autodetect and None.
void AudioPipeline::reportDownloadTrackFailureWithMetadata(unsigned forkId, const std::string &type,
                                                           const std::string &reason, bool reportToCloud, int level,
                                                           std::shared_ptr<Device> device) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "reportDownloadTrackFailureWithMetadata");
    const ForkState *s = state(forkId, "reportDownloadTrackFailureWithMetadata");
    // A fork being torn down on purpose fails as expected.
    if (s && s->tearDownExpected) return;
    std::shared_ptr<DeviceCluster> c = cluster();
    if (isAudioSourceDevice()) {
        // One reason is kept per type, so a repeated failure of the same type replaces the older
        // reason, and the two encoding entries describe the fork that failed last.
        mReportedFailures[type] = reason;
        mReportedFailures["InputEncoding"] = CommonUtil::toString(s ? s->inputFormat.encoding : Input::Autodetect);
        mReportedFailures["OutputEncoding"] = CommonUtil::toString(s ? s->outputEncoding : Output::None);
        // A failure tied to one device affects only that device's membership; without a device it
        // is treated as a dropout of the whole cluster.
        if (c && device) c->onJoinStatusChange(device, false);
        if (c && !device) c->onFullClusterDropout();
        OSInterface *osi = Vp::mosi;
        if (reportToCloud && osi) {
            osi->onPlaybackFailed(getMessageId(), contentId(), c ? c->clusterId() : "", type + ",reason=" + reason,
                                  level, 0);
        }
        lock.unlock();
    } else if (usingOxaspUdpTransport()) {
        // Towards a remote source, which reads the fork encodings under
        // this lock.
        lock.unlock();
        std::map<std::string, std::string> failure{{type, reason}};
        reportSystemMetricToSource(failure, true);
    }
    OXAD_LOG(kLogInfo, "AudioPipeline:reportDownloadTrackFailureWithMetadata:id=%u, type=%s, reason=%s", id(),
             type.c_str(), reason.c_str());
}

// Kept apart from the reported failures: these entries do not enter pipelineFailureMetadata() and
// do not make postmortem() count the download as failed. They can be read through
// getLocalFailures().
void AudioPipeline::reportTrackLocalFailures(unsigned forkId, const std::string &type, const std::string &reason) {
    if (isTearDownExpected(forkId)) return;
    auto lock = TrackedLock(mMutex, "AudioPipeline", "reportTrackLocalFailures");
    mLocalFailures[type] = reason;
    OXAD_LOG(kLogInfo, "AudioPipeline:reportTrackLocalFailures:id=%u, type=%s, reason=%s", id(), type.c_str(),
             reason.c_str());
}

std::map<std::string, std::string> AudioPipeline::getReportedFailures() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "getReportedFailures");
    return mReportedFailures;
}

// Events may repeat and each one is kept, since pipelineFailureMetadata() counts them and
// takeBackFailureEvent() removes them one at a time.
void AudioPipeline::recordFailureEvent(const std::string &type) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "recordFailureEvent");
    mFailureEvents.push_back(type);
}

void AudioPipeline::addUnclaimedReceivers(unsigned count) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "addUnclaimedReceivers");
    mUnclaimedReceiverCount += count;
}

std::map<std::string, std::string> AudioPipeline::getLocalFailures() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "getLocalFailures");
    return mLocalFailures;
}

void AudioPipeline::onTearDownExpected(unsigned forkId, const std::string &reason) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onTearDownExpected");
    if (ForkState *s = state(forkId, "onTearDownExpected")) s->tearDownExpected = true;
    takeBackFailureEvent(reason);
}

void AudioPipeline::onTearDownExpected(const std::string &reason) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onTearDownExpected");
    for (ForkState &s : mForkStates) s.tearDownExpected = true;
    takeBackFailureEvent(reason);
}

// The caller must hold mMutex, as both onTearDownExpected() overloads do. One matching event is
// removed, so of two events with the same text one remains and still counts as a failure. An empty
// reason, or one that was not recorded, changes nothing.
void AudioPipeline::takeBackFailureEvent(const std::string &reason) {
    if (reason.empty()) return;
    const auto found = std::find(mFailureEvents.begin(), mFailureEvents.end(), reason);
    if (found == mFailureEvents.end()) return;
    OXAD_LOG(kLogInfo, "AudioPipeline:onTearDownExpected:%s not a failure, id=%u", reason.c_str(), mId);
    mFailureEvents.erase(found);
}

bool AudioPipeline::isTearDownExpected(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isTearDownExpected");
    const ForkState *s = state(forkId, "isTearDownExpected");
    return s && s->tearDownExpected;
}

void AudioPipeline::jitterBuffer(std::shared_ptr<RTPJitterBuffer> buffer) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "jitterBuffer");
    mJitterBuffer = std::move(buffer);
}

// Passes the end of the stream to the jitter buffer. Without one the information is logged and
// dropped, not kept for a buffer set later.
void AudioPipeline::closeOXASPStreamAt(uint16_t sequenceNumber, uint64_t timestamp) {
    std::shared_ptr<RTPJitterBuffer> buffer;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "closeOXASPStreamAt");
        buffer = mJitterBuffer;
    }
    if (!buffer) {
        OXAD_LOG(kLogError,
                 "AudioPipeline:closeOXASPStreamAt:Couldn't forward OXASP stream termination informtion to jitter "
                 "buffer.");
        return;
    }
    buffer->closeAt(sequenceNumber, timestamp);
}

void AudioPipeline::fetcher(unsigned forkId, std::shared_ptr<AudioFetcher> fetcher) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "fetcher");
    if (ForkState *s = state(forkId, "fetcher")) s->fetcher = std::move(fetcher);
}

std::shared_ptr<AudioFetcher> AudioPipeline::fetcher(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "fetcher");
    const ForkState *s = state(forkId, "fetcher");
    return s ? s->fetcher : nullptr;
}

// Several sources may each ask for a rate; the latest request of each is kept, and the lowest mode
// of all takes effect. One source going back to Full therefore does not speed up the fetch while
// another still asks for less.
void AudioPipeline::fetchRateMode(unsigned forkId, FetcherRateMode mode, const std::string &reason,
                                  FetcherRateSource source) {
    std::shared_ptr<AudioFetcher> target;
    // The search starts at Full, so if no request is below it the fetcher gets Full with an empty
    // reason. Modes are compared by enumerator value, and on a tie the source that comes first in
    // the map supplies the reason.
    FetcherRateMode effective = FetcherRateMode::Full;
    std::string effectiveReason;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "fetchRateMode");
        ForkState *s = state(forkId, "fetchRateMode");
        if (!s) return;
        s->rateModes[source] = std::make_pair(mode, reason);
        target = s->fetcher;
        for (const auto &entry : s->rateModes) {
            if (int(entry.second.first) < int(effective)) {
                effective = entry.second.first;
                effectiveReason = entry.second.second;
            }
        }
    }
    // Called outside the lock. With no fetcher set yet, the request is only stored and joins the
    // calculation of the next call.
    if (target) target->rateMode(effective, effectiveReason);
}

int AudioPipeline::cacheEntryMsToBuffer() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "cacheEntryMsToBuffer");
    return mCacheEntryMsToBuffer;
}

void AudioPipeline::cacheEntryMsToBuffer(int ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "cacheEntryMsToBuffer");
    mCacheEntryMsToBuffer = ms;
}

// Each fork gets past the check once, so with two forks the first report posts nothing and the
// second posts the message; repeats of either are ignored.
void AudioPipeline::onDataThresholdReached(unsigned forkId) {
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    if (!self) return;
    bool post = false;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onDataThresholdReached");
        ForkState *s = state(forkId, "onDataThresholdReached");
        if (!s || s->dataThresholdReached) return;
        s->dataThresholdReached = true;
        OXAD_LOG(kLogInfo, "AudioPipeline:onDataThresholdReached:forkId = %u, pipeline = %u", forkId, mId);
        post = std::all_of(mForkStates.begin(), mForkStates.end(),
                           [](const ForkState &f) { return f.dataThresholdReached; });
    }
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    if (post && distribution) distribution->postPipelineDataThresholdReached(self);
}

void AudioPipeline::onDistributionComplete(unsigned forkId) {
    OXAD_LOG(kLogInfo, "AudioPipeline:onDistributionComplete:id=%u,fork=%u", id(), forkId);
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    if (!self) return;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onDistributionComplete");
        ForkState *s = state(forkId, "onDistributionComplete");
        if (!s) return;
        s->distributionComplete = true;
    }
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    if (isDistributionComplete() && distribution) distribution->postPipelineDistributionComplete(self);
}

void AudioPipeline::updateDropoutTracker(uint64_t sampleRate, bool concealed, uint64_t samples) {
    if (clientId() != ClientId::ZELT) return;
    std::shared_ptr<DeviceCluster> c = cluster();
    // Without a cluster this device is counted alone, so the tracker gets 1 and not 0.
    const int devices = c ? int(c->devices().size()) : 1;
    bool notify;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "updateDropoutTracker");
        notify = concealed ? mDropoutTracker.notifyDropout(sampleRate, devices, samples)
                           : mDropoutTracker.notifySound(sampleRate, devices, samples);
    }
    if (notify) OXAD_LOG(kLogInfo, "AudioPipeline:updateDropoutTracker:id=%u, Notifing source device", id());
}

// Adds the stream id and the encodings of fork 0 to the caller's map, then either sends it to a
// remote source on a separate thread or, when this device is the source, records it locally.
// inputEncoding() and outputEncoding() take mMutex, so the caller must not hold it.
void AudioPipeline::reportSystemMetricToSource(std::map<std::string, std::string> &metrics, bool fatal) {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    if (!clusters) {
        OXAD_LOG(kLogError, "AudioPipeline:reportSystemMetricToSource:Dcm is null, returning!");
        return;
    }
    std::shared_ptr<Device> source = clusters->device(mIdentity.audioSourceId);
    metrics["messageType"] = "SystemMetrics";
    metrics["streamId"] = std::to_string(oxaspStreamId());
    metrics["InputEncoding"] = CommonUtil::toString(inputEncoding(0));
    metrics["OutputEncoding"] = CommonUtil::toString(outputEncoding(0));
    if (!source) {
        OXAD_LOG(kLogWarning, "AudioPipeline:reportSystemMetricToSource:source device is null, cannot report metric");
        return;
    }
    if (source != clusters->localDevice()) {
        sendToSource(source, metrics, fatal);
        return;
    }
    // As insert() does not replace entries, values supplied by the caller survive the general
    // metadata added here.
    for (const auto &entry : pipelineFailureMetadata()) metrics.insert(entry);
    for (const auto &entry : pipelineMetricMetadata()) metrics.insert(entry);
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
        distribution->setSourceMetricInfo(mIdentity.audioSourceId, metrics);
    }
    std::shared_ptr<DeviceCluster> c = cluster();
    // For a remote source the fatal flag travels with the message; here, on the source itself, it
    // takes effect directly as a dropout of the cluster.
    if (fatal && c) c->onFullClusterDropout();
}

// Meant for a source on another device. If this device is the source, or either device is unknown,
// the notification is dropped without a log line.
void AudioPipeline::reportNotificationToSource(const std::map<std::string, std::string> &notification) {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    if (!clusters) return;
    std::shared_ptr<Device> source = clusters->device(mIdentity.audioSourceId);
    std::shared_ptr<Device> local = clusters->localDevice();
    if (source && local && source != local) sendToSource(source, notification, false);
}

bool AudioPipeline::isAudioSourceDevice() const {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    return local && local->uniqueId() == mIdentity.audioSourceId;
}

std::map<std::string, std::string> AudioPipeline::clusterMetadata() const {
    std::map<std::string, std::string> m;
    std::shared_ptr<DeviceCluster> c = cluster();
    if (!c) return m;
    m["ClusterType"] = CommonUtil::toString(c->clusterType());
    m["ClusterCreator"] = CommonUtil::toString(c->clusterCreator());
    m["ClusterSize"] = std::to_string(c->devices().size());
    return m;
}

// The cluster manager hears of each call, while the counter metric is sent at most once. The
// recorded flag is set at the very end, so a call that came before the OS interface was available
// does not use up the one metric.
void AudioPipeline::recordPlayMetric() {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    if (!clusters) return;
    std::shared_ptr<DeviceCluster> c = cluster();
    clusters->onPlayingTrack(clientId(), usingOxaspUdpTransport(), std::to_string(mId), isLocalDeviceSource(),
                             c ? c->clusterType() : ClusterType::Classic,
                             c ? c->clusterCreator() : CreatorType::Oxacs);
    OSInterface *osi = Vp::mosi;
    if (mPlayMetricRecorded || !isAudioSourceDevice() || !osi) return;
    std::map<std::string, std::string> m = clusterMetadata();
    m["ClientId"] = std::to_string(int(clientId()));
    m["DemuxedSourceEnabled"] = flag(mIdentity.demuxedDataSource);
    const ForkState *first = mForkStates.empty() ? nullptr : &mForkStates[0];
    const std::string spotify = getSpotifyOriginalEncoding(first ? first->inputFormat.encoding : Input::Autodetect, true);
    if (!spotify.empty()) m["SpotifyOriginalEncoding"] = spotify;
    const std::string suffix = isPlayingSingleton() ? kSingletonSuffix : "";
    if (usingOxaspUdpTransport()) {
        m["streamId"] = std::to_string(oxaspStreamId());
        osi->recordCounterMetric(kProgram, kTrackDownload, "OxaspPlayInitiated" + suffix, 1, m, kOxaspPlayIds);
    } else {
        osi->recordCounterMetric(kProgram, kTrackDownload, "PlayInitiated" + suffix, 1, m, kPlayIds);
    }
    mPlayMetricRecorded = true;
}

// Measures from the play directive to the moment the play-at time was computed, which is why
// lastPlayAtTime() calls it. Streams from other devices, other play behaviours and streams without
// a directive time are left out. mMutex is held throughout, so helpers that take it, such as
// pipelineMetricMetadata(), must not be called here.
void AudioPipeline::recordPlayRequestLatencyMetric() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "recordPlayRequestLatencyMetric");
    OSInterface *osi = Vp::mosi;
    if (!osi || !isLocalDeviceSource() || mAtomicPlayBehavior != PlayBehavior::ReplacePrevious ||
        mPlayDirectiveReceivedTime == BootTimeClock::time_point()) {
        return;
    }
    std::shared_ptr<DeviceCluster> c = cluster();
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> source = clusters ? clusters->device(mIdentity.audioSourceId) : nullptr;
    const bool sourceWakes = source && source->supportsNetworkEventWake();
    unsigned receiversWake = 0;
    if (c) {
        for (const std::shared_ptr<Device> &d : c->devices()) receiversWake += d && d->supportsNetworkEventWake();
    }
    // The source is taken as one of the cluster's devices and is reported separately, so it is
    // subtracted: three devices that support waking, the source among them, give 2 receivers. The
    // check for more than 0 keeps the unsigned count from wrapping round.
    if (sourceWakes && receiversWake > 0) --receiversWake;
    std::map<std::string, std::string> m = clusterMetadata();
    m["ClientId"] = CommonUtil::toString(clientId());
    m["AudioStartupDelayMs"] = std::to_string(c ? c->bestAudioStartupDelayMS() : 0);
    m["ClusterSize"] = std::to_string(c ? c->devices().size() : 0);
    m["IsOXASP"] = flag(usingOxaspUdpTransport());
    m["LPMSource"] = flag(sourceWakes);
    m["LPMReceivers"] = std::to_string(receiversWake);
    // Reuse of a pipeline comes with activation; so far each is new.
    const std::string name = "PlayDirectiveToPlayAtComputedNewPipeline";
    const int64_t latencyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(BootTimeClock::now() - mPlayDirectiveReceivedTime)
            .count();
    OXAD_LOG(kLogInfo, "AudioPipeline:recordPlayRequestLatencyMetric:%s, latencyMs:%d", name.c_str(),
             int(latencyMs));
    osi->recordTimerMetric(kProgram, kTrackDownload, name, latencyMs, m, kNoIds);
    // Clearing the time makes this one metric per directive; later play-at times return early
    // until playDirectiveReceivedTime() is called again.
    mPlayDirectiveReceivedTime = BootTimeClock::time_point();
}

void AudioPipeline::recordEmbeddedPTSIncompatibilityMetric() {
    OSInterface *osi = Vp::mosi;
    // The recorded flag is set only after the metric was sent, so a call that returns here leaves
    // the chance to a later one.
    if (!osi || !Vp::get(Vp::mdcm) || mEmbeddedPtsMetricRecorded || !isAudioSourceDevice()) return;
    std::map<std::string, std::string> m = clusterMetadata();
    m["ClientId"] = std::to_string(int(clientId()));
    osi->recordCounterMetric(kProgram, "embeddedBasePTS", "kMetricEmbeddedBasePTSIncompatibility", 1, m, kNoIds);
    mEmbeddedPtsMetricRecorded = true;
}

// Merges the reported failures with the recorded events, which are turned into counts: events A, A
// and B become A=2 and B=1. If an event has the same name as a reported failure type, the count
// replaces the reason.
std::map<std::string, std::string> AudioPipeline::pipelineFailureMetadata() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "pipelineFailureMetadata");
    std::map<std::string, std::string> m = mReportedFailures;
    std::map<std::string, unsigned> counts;
    for (const std::string &event : mFailureEvents) ++counts[event];
    for (const auto &count : counts) m[count.first] = std::to_string(count.second);
    if (mUnclaimedReceiverCount != 0) m["UnclaimedReceivers"] = std::to_string(mUnclaimedReceiverCount);
    const Input::Encoding first = mForkStates.empty() ? Input::Autodetect : mForkStates[0].inputFormat.encoding;
    const std::string spotify = getSpotifyOriginalEncoding(first, true);
    if (!spotify.empty()) m["SpotifyOriginalEncoding"] = spotify;
    return m;
}

std::map<std::string, std::string> AudioPipeline::pipelineMetricMetadata() const {
    std::map<std::string, std::string> m = clusterMetadata();
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    m["HasEverPlayed"] = flag(hasEverPlayed());
    m["TimeSinceOxaRunningSec"] = std::to_string(secondsSince(OxadLib::readyTime()));
    m["isInTimeDomain"] = flag(clusters && clusters->isInTimeDomain());
    m["DemuxedSourceEnabled"] = flag(mIdentity.demuxedDataSource);
    m["IsDiscontinuityFound"] = flag(mDiscontFlag);
    // The two times are copied under the lock, and the lock is released before playerState() and
    // isPlaying() are asked below.
    BootTimeClock::time_point paused;
    BootTimeClock::time_point stopped;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "pipelineMetricMetadata");
        paused = mPlayerPausedTime;
        stopped = mStoppedPlayingTime;
    }
    if (playerState() == PlayerState::Paused) m["PausedForSec"] = std::to_string(secondsSince(paused));
    if (!isPlaying()) m["StoppedPlayingSec"] = std::to_string(secondsSince(stopped));
    // Gapless playback does not combine pipelines yet.
    m["IsGapless"] = flag(isGaplessEnabled());
    return m;
}

// Returns a value only for a PCM stream of the Spotify client whose additional data names the
// encoding; otherwise an empty string, which callers take as a sign to leave the entry out. PCM by
// itself says nothing about the encoding the audio had before.
std::string AudioPipeline::getSpotifyOriginalEncoding(Input::Encoding encoding, bool enabled) const {
    if (!enabled || encoding != Input::PCM || clientId() != ClientId::Spotify) return "";
    const auto found = mIdentity.additionalData.find("SpotifyOriginalEncoding");
    if (found == mIdentity.additionalData.end()) return "";
    OXAD_LOG(kLogDetail, "AudioPipeline:getSpotifyOriginalEncoding:spotify original encoding = %s", found->second.c_str());
    return found->second;
}

Input::Encoding AudioPipeline::inputEncoding(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "inputEncoding");
    const ForkState *s = state(forkId, "inputEncoding");
    return s ? s->inputFormat.encoding : Input::Autodetect;
}

void AudioPipeline::inputEncoding(unsigned forkId, Input::Encoding encoding) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "inputEncoding");
    if (ForkState *s = state(forkId, "inputEncoding")) s->inputFormat.encoding = encoding;
}

Output::Encoding AudioPipeline::outputEncoding(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "outputEncoding");
    const ForkState *s = state(forkId, "outputEncoding");
    return s ? s->outputEncoding : Output::None;
}

void AudioPipeline::outputEncoding(unsigned forkId, Output::Encoding encoding) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "outputEncoding");
    if (ForkState *s = state(forkId, "outputEncoding")) s->outputEncoding = encoding;
}

}  // namespace Oxad
