/*
 * Creates pipelines, keeps the registry that finds them by id, content, message, stream or URL,
 * and decides which one is active. A new pipeline enters the registry before it is initialised and
 * the content and stream indexes after, so lookups by id can meet one that is not ready. When the
 * active pipeline's fetch completes, a later one on the same cluster takes its place. Playback
 * history, download counts and packet statistics are kept alongside, with the registry under
 * mMutex and the statistics under mutexes of their own. The track download report starts with run
 * and ends with stop.
 */
#include "oxad/AudioPipelineManager.h"

#include <stdexcept>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/SplitbenchManager.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr uint32_t kBytesPerKiB = 1024;
constexpr uint32_t kDefaultLowWatermark = 524288;
constexpr uint32_t kDefaultMediumWatermark = 1048576;
constexpr uint32_t kDefaultHighWatermark = 2097152;
// Distance kept between the medium and the high watermark once medium is above this same size.
constexpr uint32_t kHighAboveMedium = 1048576;
constexpr const char *kWakeLockName = "AudioDistribution";
// Largest 32-bit value, used as the bound when stop addresses all pipelines.
constexpr uint32_t kEveryPipelineId = 4294967295u;
constexpr std::chrono::seconds kTrackDownloadReportPeriod{1800};
constexpr std::chrono::seconds kEncryptedSegmentsReportPeriod{3600};
constexpr const char *kTimeseriesExperiment = "OXA_PACKET_STATS_359177";
// Added to a playing state 1 to 5 to give its counterpart 6 to 10 for after playback.
constexpr int kHistoryAge = 5;

// The system clock's count, its low 32 bits, in the engine's range (0 is
// no seed for it).
uint32_t randomSeed() {
    const uint32_t low = uint32_t(std::chrono::system_clock::now().time_since_epoch().count());
    const uint32_t seed = low % 2147483647u;
    return seed == 0 ? 1 : seed;
}

// A size of 0 selects the default. Medium 2048 KiB gives 2097152 bytes and a high mark of 3145728,
// while medium 512 KiB leaves high at its default of 2097152. Sizes are multiplied in 32 bits, so
// they must stay below 4194304 KiB. Low and medium are not compared, so keeping low beneath medium
// is up to the caller.
AudioPipelineManager::WatermarkThresholds watermarks(uint32_t mediumKiB, uint32_t lowKiB) {
    AudioPipelineManager::WatermarkThresholds w;
    w.low = lowKiB == 0 ? kDefaultLowWatermark : lowKiB * kBytesPerKiB;
    w.medium = mediumKiB == 0 ? kDefaultMediumWatermark : mediumKiB * kBytesPerKiB;
    w.high = w.medium > kHighAboveMedium ? w.medium + kHighAboveMedium : kDefaultHighWatermark;
    return w;
}
}  // namespace

AudioPipelineManager::WatermarkThresholds AudioPipelineManager::watermarkThresholdsFor(uint32_t mediumWatermarkKiB,
                                                                                   uint32_t lowWatermarkKiB) {
    return watermarks(mediumWatermarkKiB, lowWatermarkKiB);
}

AudioPipelineManager::AudioPipelineManager(uint32_t mediumWatermarkKiB, uint32_t lowWatermarkKiB)
    : mWatermarks(watermarkThresholdsFor(mediumWatermarkKiB, lowWatermarkKiB)),
      mLastEncryptedSegmentsReportTime(BootTimeClock::now() - kEncryptedSegmentsReportPeriod),
      mRandomEngine(randomSeed()) {
    OSInterface *osi = Vp::mosi;
    // The mode is read again for each new pipeline; once seen as 1, nothing here switches it off.
    if (osi && osi->getHybridPipelineMode() == 1) mShouldUseHybridPipelineMode = true;
}

AudioPipelineManager::~AudioPipelineManager() {
    // Its callback refers to this manager.
    if (mTrackDownloadMetricTimer) mTrackDownloadMetricTimer->invalidate();
    stopAudioDataTracker();
}

// Counts one download under three keys: for client 3 on cluster type "A" made by "B" these are
// "3", "A_3" and "B_3". They share one map, so summing all of its values would count a download
// three times.
void AudioPipelineManager::trackSuccessfullyDownload(ClientId client, const std::string &clusterType,
                                                     const std::string &clusterCreator) {
    const std::string key = std::to_string(int(client));
    auto lock = TrackedLock(mTrackDownloadMetricMutex, "AudioPipelineManager", "trackSuccessfullyDownload",
                            "mTrackDownloadMetricMutex");
    ++mTrackDownloadCounts[key];
    ++mTrackDownloadCounts[clusterType + "_" + key];
    ++mTrackDownloadCounts[clusterCreator + "_" + key];
}

void AudioPipelineManager::sendTrackDownloadMetric(TimerCallbackCode code) {
    // Cancelled ends the cycle: returning before the timer is armed again is what lets invalidate
    // stop the reports.
    if (code == TimerCallbackCode::Cancelled) return;
    {
        auto lock = TrackedLock(mTrackDownloadMetricMutex, "AudioPipelineManager", "sendTrackDownloadMetric",
                                "mTrackDownloadMetricMutex");
        if (!mTrackDownloadCounts.empty()) {
            std::map<std::string, std::string> metadata;
            std::string text;
            for (const auto &entry : mTrackDownloadCounts) {
                metadata[entry.first] = std::to_string(entry.second);
                text += "ClientId:" + entry.first + "=" + std::to_string(entry.second) + ";";
            }
            OXAD_LOG(kLogInfo,
                     "AudioPipelineManager:sendTrackDownloadMetric:reason=sendingMetric, Track successfully "
                     "downloaded-%s",
                     text.c_str());
            if (OSInterface *osi = Vp::mosi) {
                // The metric's own value is 1 per report; the counts travel in the metadata.
                osi->recordCounterMetric("oxad", "ClusterTrackDownload", "ClusterTrackDownloadSuccess", 1, metadata,
                                         metrics::kEmptyTaviraMetricId);
            }
            // Cleared even when no OS interface took the report, so each period starts from
            // nothing.
            mTrackDownloadCounts.clear();
        }
    }
    // One wait yields one callback, so it is armed again even when there was nothing to send.
    armTrackDownloadMetricTimer();
}

void AudioPipelineManager::armTrackDownloadMetricTimer() {
    std::shared_ptr<Timer<BootTimeClock>> timer = mTrackDownloadMetricTimer;
    // There is no timer before run, after stop, or if run found no timer manager; no report is
    // scheduled then.
    if (!timer) return;
    timer->expiresAt(BootTimeClock::now() + kTrackDownloadReportPeriod);
    // The timer is the manager's own and is invalidated by stop before the
    // manager goes.
    timer->asyncWait([this](TimerCallbackCode code) { sendTrackDownloadMetric(code); });
}

// The id stays in the set until destruction finishes, not just until construction does, which is
// why existingPipelines can return this set as the pipelines in existence.
void AudioPipelineManager::onPipelineConstructionStarted(unsigned pipelineId) {
    auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "onPipelineConstructionStarted",
                            "mPipelineStatMutex");
    mPipelinesUnderConstruction.insert(pipelineId);
    // Released first, so the tracker is interrupted without this mutex held.
    lock.unlock();
    interruptAudioDataTracker();
}

// Only the count changes; the id stays listed because the pipeline still exists.
void AudioPipelineManager::onPipelineConstructionFinished(unsigned) {
    auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "onPipelineConstructionFinished",
                            "mPipelineStatMutex");
    ++mPipelineConstructionsFinished;
}

void AudioPipelineManager::onPipelineDestructionFinished(unsigned pipelineId) {
    auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "onPipelineDestructionFinished",
                            "mPipelineStatMutex");
    mPipelinesUnderConstruction.erase(pipelineId);
    ++mPipelineDestructionsFinished;
    lock.unlock();
    interruptAudioDataTracker();
}

// Constructions come first and destructions second, read under one lock so that the two numbers
// belong together.
std::pair<unsigned, unsigned> AudioPipelineManager::getPipelineStat() const {
    auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "getPipelineStat", "mPipelineStatMutex");
    return {mPipelineConstructionsFinished, mPipelineDestructionsFinished};
}

std::set<unsigned> AudioPipelineManager::existingPipelines() const {
    auto lock = TrackedLock(mPipelineStatMutex, "AudioPipelineManager", "existingPipelines", "mPipelineStatMutex");
    return mPipelinesUnderConstruction;
}

// Adds each fetch to running totals and sends them as one metric once more than an hour has passed
// since the last report. There is no timer behind it, so totals wait for the next fetch to be
// sent.
void AudioPipelineManager::onEncryptedFetchComplete(int segments, int decryptFailures) {
    std::lock_guard<std::mutex> lock(mStatisticsMutex);
    ++mEncryptedFetchCount;
    mEncryptedSegmentCount += segments;
    mDecryptFailureCount += decryptFailures;
    const BootTimeClock::time_point now = BootTimeClock::now();
    if (now - mLastEncryptedSegmentsReportTime <= kEncryptedSegmentsReportPeriod) return;
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric("oxad", "AudioPipeline", "EncryptedSegments", mEncryptedFetchCount,
                                 {{"Segments", std::to_string(mEncryptedSegmentCount)},
                                  {"DecryptFailures", std::to_string(mDecryptFailureCount)}},
                                 metrics::kEmptyTaviraMetricId);
    }
    // Time and totals are reset together, also without an OS interface, so a later report covers
    // its own period alone.
    mLastEncryptedSegmentsReportTime = now;
    mEncryptedFetchCount = mEncryptedSegmentCount = mDecryptFailureCount = 0;
}

// Without an experiment manager nothing is emitted. The treatment is fetched before the overload
// takes mStatisticsMutex.
bool AudioPipelineManager::decideToEmitTimeseriesMetrics() {
    std::shared_ptr<SplitbenchManager> splitbench = Vp::get(Vp::mwlbm);
    if (!splitbench) return false;
    return decideToEmitTimeseriesMetrics(splitbench->treatmentForSplitbench(kTimeseriesExperiment));
}

// The mutex also guards the random engine, whose state changes with each draw. A treatment other
// than T1, T2 or T3 gives false.
bool AudioPipelineManager::decideToEmitTimeseriesMetrics(const std::string &treatment) {
    std::lock_guard<std::mutex> lock(mStatisticsMutex);
    const int r = std::uniform_int_distribution<int>(0, 4)(mRandomEngine);
    // r is 0 to 4, so with a loss above 2 four draws in five pass, otherwise one in five. T1 uses
    // that directly, T2 keeps one in 100 of those and T3 one in 10000: under high loss that makes
    // 80%, 0.8% and 0.008%.
    const bool base = mPacketLoss > 2 ? r != 0 : r == 0;
    if (treatment == "T1") return base;
    if (treatment == "T2") return base && std::uniform_int_distribution<int>(0, 99)(mRandomEngine) == 0;
    if (treatment == "T3") return base && std::uniform_int_distribution<int>(0, 9999)(mRandomEngine) == 0;
    return false;
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::newAudioPipeline(const AudioSource &source,
                                                                      const AudioPipeline::Identity &identity,
                                                                      const CryptoKeyData &current,
                                                                      const CryptoKeyData &next) {
    // Capturing by reference is valid because registerNew calls the function before it returns and
    // does not store it.
    return registerNew(identity, current, next, [&source](AudioPipeline &p) { p.initialize(source); });
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::newAudioPipeline(const AudioSource &source,
                                                                      const AudioPipeline::Identity &identity,
                                                                      const CryptoKeyData &current,
                                                                      const CryptoKeyData &next,
                                                                      const AudioPipeline::SetUp &setUp) {
    AudioPipeline::SetUp adjusted = setUp;
    // Spotify's downloads are always fetched the plain way.
    if (identity.clientId == ClientId::Spotify) adjusted.fetchOption = 0;
    return registerNew(identity, current, next, [&](AudioPipeline &p) { p.initialize(source, adjusted); });
}

// Builds, registers and initialises a pipeline, and returns null if initialisation throws
// std::runtime_error. The sequence is registry, initialise, indexes, wake lock, and a failure
// undoes the registry entry.
std::shared_ptr<AudioPipeline> AudioPipelineManager::registerNew(
    const AudioPipeline::Identity &identity, const CryptoKeyData &current, const CryptoKeyData &next,
    const std::function<void(AudioPipeline &)> &initialize) {
    OSInterface *osi = Vp::mosi;
    if (osi && osi->getHybridPipelineMode() == 1) mShouldUseHybridPipelineMode = true;
    std::shared_ptr<AudioPipeline> pipeline(new AudioPipeline(identity, current, next, mGaplessMux),
                                            destructionDeleter());
    pipeline->setHybridPipelineMode(mShouldUseHybridPipelineMode);
    // For a local source the decision is drawn here; otherwise it comes with the download
    // information, so this device follows what it was told.
    pipeline->shouldEmitTimeseriesMetrics(identity.localDeviceSource ? decideToEmitTimeseriesMetrics()
                                                                      : pipeline->downloadAudioInfo().emitTimeseriesMetrics);
    try {
        {
            auto lock = TrackedLock(mMutex, "AudioPipelineManager", "newAudioPipeline");
            mPipelines.insert(pipeline);
        }
        // Runs without mMutex, so lookups by other threads go on during initialisation and can
        // already find this pipeline in mPipelines.
        initialize(*pipeline);
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "newAudioPipeline");
        // Reached after a successful initialisation only. Pipelines with the same content id line
        // up in order of registration.
        mContentIdPipelines[identity.contentId].push_back(pipeline);
        // A newer pipeline with the same stream id replaces the older one in this index.
        if (pipeline->usingOxaspUdpTransport()) mStreamIdPipelines[pipeline->oxaspStreamId()] = pipeline;
        if (pipeline->usingLocalSink()) {
            if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
                distribution->postLocalDistributionStarted(pipeline, ZombieCleanupReason::Default);
            }
        }
        // Released in onDistributionComplete once no registered pipeline is still distributing. It
        // is null until onInitializationComplete has run.
        if (mWakeLock) mWakeLock->lock();
    } catch (const std::runtime_error &e) {
        OXAD_LOG(kLogError, "AudioPipelineManager:initialize:failedToInitialize,contentId=%s,reason=%s",
                 identity.contentId.c_str(), e.what());
        {
            auto lock = TrackedLock(mMutex, "AudioPipelineManager", "newAudioPipeline");
            mPipelines.erase(pipeline);
        }
        // Runs after the registry lock is released. If this was the last reference, the deleter
        // takes over from here.
        pipeline.reset();
    }
    // Done after success and failure alike, with mMutex free.
    deleteExcessAudioPipelines();
    notifyPipelinesChanged();
    return pipeline;
}

// Moves destruction to the pool, so whichever thread drops the last reference, perhaps while
// holding a lock, does not run the pipeline's destructor itself. The queued task owns the raw
// pointer, so the pool has to run what it accepted.
std::function<void(AudioPipeline *)> AudioPipelineManager::destructionDeleter() const {
    // Weak: a pipeline that outlives the manager is destroyed where it goes.
    std::weak_ptr<ThreadPool> weakPool = mPipelineDestructionPool;
    return [weakPool](AudioPipeline *pipeline) {
        std::shared_ptr<ThreadPool> pool = weakPool.lock();
        if (!pool) {
            delete pipeline;
            return;
        }
        OXAD_LOG(kLogInfo, "AudioPipelineManager:pipelineQueuedForDestruction:id=%u", pipeline->id());
        pool->submit([pipeline] { delete pipeline; });
    };
}

void AudioPipelineManager::notifyPipelinesChanged() const {
    // Taking the registry lock orders the wake-up after a waiter's check.
    { auto lock = TrackedLock(mMutex, "AudioPipelineManager", "notifyPipelinesChanged"); }
    mPipelinesChanged.notify_all();
}

// Returns a copy, so callers can go through it without mMutex, and the pipelines in it stay alive
// meanwhile.
AudioPipelineManager::PipelineSet AudioPipelineManager::audioPipelines() const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelines");
    return mPipelines;
}

std::set<std::shared_ptr<AudioPipeline>> AudioPipelineManager::audioPipelines(const Filter &filter) const {
    std::set<std::shared_ptr<AudioPipeline>> out;
    for (const auto &p : audioPipelines()) {
        // The filter runs on the copy with mMutex free, so it may use the manager's own lookups.
        if (filter(p)) out.insert(p);
    }
    return out;
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineForId(unsigned id) const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelineForId");
    for (const auto &p : mPipelines) {
        if (p->id() == id) return p;
    }
    return nullptr;
}

// Relies on the registry being ordered by rising id. With ids 3, 5 and 8, the one before 5 is 3;
// before 3 there is none, and an unregistered id such as 6 also gives null.
std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineBefore(unsigned id) const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelineBefore");
    std::shared_ptr<AudioPipeline> previous;
    for (const auto &p : mPipelines) {
        if (p->id() == id) return previous;
        previous = p;
    }
    return nullptr;
}

// Here the id need not be registered: with 3, 5 and 8, both 5 and 6 lead to 8, and 8 leads to
// null. The first hit is the nearest one because of the id order.
std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineAfter(unsigned id) const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelineAfter");
    for (const auto &p : mPipelines) {
        if (p->id() > id) return p;
    }
    return nullptr;
}

// Tries the exact id first, then the first indexed key that ends in it, so "t9" finds a key "x:t9"
// if "t9" itself has no entry. An empty id ends every key and so yields the first entry when it
// has none of its own.
std::list<std::shared_ptr<AudioPipeline>> AudioPipelineManager::audioPipelineForContentId(
    const std::string &contentId) const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelineForContentId");
    const auto exact = mContentIdPipelines.find(contentId);
    if (exact != mContentIdPipelines.end()) return exact->second;
    for (const auto &entry : mContentIdPipelines) {
        const std::string &key = entry.first;
        // The size test comes first because the subtraction is unsigned and would wrap for a key
        // shorter than the id.
        if (key.size() >= contentId.size() &&
            key.compare(key.size() - contentId.size(), contentId.size(), contentId) == 0) {
            return entry.second;
        }
    }
    return {};
}

// The message id only chooses among several matches. A lone match is returned whatever its message
// id, and if none of several fits, the earliest registered one is; callers that need both ids to
// agree use audioPipelineForContentAndMessageId.
std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineForContentOrMessageId(
    const std::string &contentId, const std::string &messageId) const {
    const std::list<std::shared_ptr<AudioPipeline>> found = audioPipelineForContentId(contentId);
    if (found.empty()) return nullptr;
    if (found.size() == 1) return found.front();
    for (const auto &p : found) {
        if (p->getMessageId() != messageId) continue;
        OXAD_LOG(kLogInfo,
                 "AudioPipelineManager:audioPipelineForContentOrMessageId:mutiple pipelines found. returning "
                 "pipeline =%u",
                 p->id());
        return p;
    }
    return found.front();
}

// With exact, the whole registry is searched for both ids in full, which includes pipelines not
// yet indexed. Otherwise the content id may match as a suffix, but the message id must still be
// equal.
std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineForContentAndMessageId(
    const std::string &contentId, const std::string &messageId, bool exact) const {
    if (exact) {
        for (const auto &p : audioPipelines()) {
            if (p->getMessageId() == messageId && p->contentId() == contentId) return p;
        }
        return nullptr;
    }
    std::shared_ptr<AudioPipeline> p = audioPipelineForContentOrMessageId(contentId, messageId);
    return p && p->getMessageId() == messageId ? p : nullptr;
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineForStreamId(uint32_t streamId) const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "audioPipelineForStreamId");
    const auto found = mStreamIdPipelines.find(streamId);
    return found == mStreamIdPipelines.end() ? nullptr : found->second;
}

// Pipelines in a gapless run can share a local path; the first one in registry order is then
// returned.
std::shared_ptr<AudioPipeline> AudioPipelineManager::audioPipelineForUrl(const std::string &url) const {
    for (const auto &p : audioPipelines()) {
        if (p->remoteUrlPath() == url || p->localUrlPath() == url) return p;
    }
    return nullptr;
}

namespace {
// The closing slash matters: it keeps "/audiolocal/x" from passing as a remote path.
const std::string kRemoteUrlPrefix = "/audio/";
const std::string kLocalUrlPrefix = "/audiolocal/";
// compare stops at the end of a shorter text, which then simply does not match.
bool startsWith(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

bool AudioPipelineManager::isValidUrl(const std::string &uri) {
    return startsWith(uri, kRemoteUrlPrefix) || startsWith(uri, kLocalUrlPrefix);
}

bool AudioPipelineManager::isLocalUrl(const std::string &uri) { return startsWith(uri, kLocalUrlPrefix); }

// Returns the next pipeline after the id, waiting until the deadline for one to be registered. The
// same deadline covers the wait for initialisation, whose outcome is not checked here, so the
// pipeline returned may still be unready.
std::shared_ptr<AudioPipeline> AudioPipelineManager::waitForAudioPipelineToExistAfter(
    unsigned id, std::chrono::steady_clock::time_point deadline) const {
    const std::string prefix = "AudioPipelineManager:waitForAudioPipelineToExistAfter:id=" + std::to_string(id);
    std::shared_ptr<AudioPipeline> p = audioPipelineAfter(id);
    while (!p) {
        {
            auto lock = TrackedLock(mMutex, "AudioPipelineManager", "waitForAudioPipelineToExistAfter");
            OXAD_LOG(kLogInfo, "%s", (prefix + ", wait for pipeline").c_str());
            // A registration between the lookup and this wait is seen here.
            bool registered = false;
            for (const auto &q : mPipelines) registered = registered || q->id() > id;
            // Waits only if nothing newer is registered, since the notification for it may already
            // have passed. A wake-up without a matching pipeline leads to another round of the
            // loop.
            if (!registered && mPipelinesChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
                OXAD_LOG(kLogInfo, "%s", (prefix + ", timeout").c_str());
                return nullptr;
            }
        }
        p = audioPipelineAfter(id);
    }
    p->waitForInitialization(deadline);
    return p;
}

void AudioPipelineManager::run() {
    OXAD_LOG(kLogInfo, "AudioPipelineManager:run:");
    if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) {
        // The timer has to exist before it is armed below; without a timer manager the tracker
        // still starts.
        mTrackDownloadMetricTimer = timers->newSteadyTimer(TimerType::LowPrio);
    }
    armTrackDownloadMetricTimer();
    startAudioDataTracker();
}

void AudioPipelineManager::stop() {
    // The tracker and the timer end first, so neither works on the pipelines while they are being
    // torn down.
    stopAudioDataTracker();
    if (mTrackDownloadMetricTimer) {
        mTrackDownloadMetricTimer->invalidate();
        mTrackDownloadMetricTimer.reset();
    }
    // Every pipeline stops with force; those that were zombies stay.
    reportTearDownForPipelineBefore(kEveryPipelineId, nullptr, {});
    deleteAudioPipelinesBefore(kEveryPipelineId, nullptr, false, {});
}

// Without force the pipeline becomes active only if the place is free; with force it displaces the
// present one. A null pipeline is ignored, which onFetchComplete relies on when it finds no
// successor.
void AudioPipelineManager::maybeActivatePipeline(std::shared_ptr<AudioPipeline> pipeline, bool force) {
    if (!pipeline) return;
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "maybeActivatePipeline");
    std::shared_ptr<AudioPipeline> active = mActivePipeline;
    if ((!force && active) || active == pipeline) return;
    if (active) {
        if (pipeline->id() < active->id()) {
            OXAD_LOG(kLogWarning, "%s",
                     ("AudioPipelineManager:maybeActivatePipeline:Deactivating newer active pipelineId=" +
                      std::to_string(active->id()) + " in favor of older pipelineId=" + std::to_string(pipeline->id()))
                         .c_str());
        }
        // The old pipeline is deactivated before the new one is activated, so two are not active
        // at once. Both calls run under mMutex and hold up the registry lookups of other threads
        // meanwhile.
        active->deactivate();
    }
    mActivePipeline = pipeline;
    pipeline->activate();
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::activePipeline() const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "activePipeline");
    return mActivePipeline;
}

void AudioPipelineManager::reportPacketLoss(int percent) { mPacketLoss = percent; }

// The wake lock is created before mMutex is taken. Pipelines registered earlier found none and did
// not lock it.
void AudioPipelineManager::onInitializationComplete() {
    std::shared_ptr<WakeLockManager> wakeLocks = Vp::get(Vp::mwlkm);
    std::shared_ptr<WakeLock> lock = wakeLocks ? wakeLocks->createWakeLock(kWakeLockName) : nullptr;
    auto registry = TrackedLock(mMutex, "AudioPipelineManager", "onInitializationComplete");
    mWakeLock = lock;
}

uint8_t AudioPipelineManager::activeLocalFetches() const {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "activeLocalFetches");
    return mActiveLocalFetches;
}

// Asks the OS once and keeps the answer. Without an OS interface the member's present value is
// returned and nothing is marked as cached, so the next call asks again.
OutputAudioFormat AudioPipelineManager::localDeviceBestOutputFormat() {
    std::lock_guard<std::mutex> lock(mBestOutputFormatMutex);
    if (!mLocalDeviceBestOutputFormatCached) {
        if (OSInterface *osi = Vp::mosi) {
            mLocalDeviceBestOutputFormat = osi->getBestOutputAudioFormat();
            mLocalDeviceBestOutputFormatCached = true;
        }
    }
    OXAD_LOG(kLogInfo,
             "AudioPipelineManager:localDeviceBestOutputFormat:device support's sampleFmt = %d, sample_rate= %zu , "
             "channel_layout= %lld ",
             int(mLocalDeviceBestOutputFormat.sampleFormat), size_t(mLocalDeviceBestOutputFormat.sampleRate),
             (long long)mLocalDeviceBestOutputFormat.channelLayout);
    return mLocalDeviceBestOutputFormat;
}

// Acts only for the active pipeline; a late completion from another one changes nothing.
void AudioPipelineManager::onFetchComplete(std::shared_ptr<AudioPipeline> pipeline) {
    if (!pipeline) return;
    {
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "onFetchComplete");
        if (mActivePipeline != pipeline) return;
        mActivePipeline.reset();
    }
    std::shared_ptr<AudioPipeline> successor;
    // Works on a copy of the registry, because the lookup inside the loop takes mMutex itself. Ids
    // rise in registry order, so the first fit is the next in line.
    for (const auto &candidate : audioPipelines()) {
        if (candidate->id() <= pipeline->id() || candidate->isZombie()) continue;
        // Passes over pipelines whose content id finds nothing in the index, such as one still
        // being initialised.
        if (!audioPipelineForContentOrMessageId(candidate->contentId(), candidate->getMessageId())) continue;
        if (candidate->cluster() != pipeline->cluster()) continue;
        successor = candidate;
        break;
    }
    maybeActivatePipeline(successor, true);
}

// The wake lock is let go once each registered pipeline has finished. The list for the log doubles
// as the test: if 5 and 7 are still busy it reads "5,7" and the lock stays.
void AudioPipelineManager::onDistributionComplete(std::shared_ptr<AudioPipeline> pipeline) {
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "onDistributionComplete");
    std::string distributing;
    for (const auto &p : mPipelines) {
        if (p->isDistributionComplete()) continue;
        distributing += (distributing.empty() ? "" : ",") + std::to_string(p->id());
    }
    OXAD_LOG(kLogInfo, "AudioPipelineManager:onDistributionComplete:completed:%u, still distributing:%s",
             pipeline ? pipeline->id() : 0u, distributing.c_str());
    if (distributing.empty() && mWakeLock) mWakeLock->unlock();
}

namespace {
// Maps a cluster to a playback state. Groups start at 2, or 4 for ZELT, plus 1 for a local device
// source, so a ZELT group with a local source gives 5. The result is cast straight to the enum, so
// its numeric values must not be rearranged. A dynamic cluster with a single device counts as a
// singleton.
PlaybackHistory historyOf(const AudioPipeline &pipeline, const DeviceCluster &cluster) {
    const int sourceBonus = pipeline.isLocalDeviceSource() ? 1 : 0;
    const int grouped = (pipeline.clientId() == ClientId::ZELT ? 4 : 2) + sourceBonus;
    switch (cluster.clusterType()) {
        case ClusterType::Classic:
        case ClusterType::Bonded:
        case ClusterType::HomeTheater: return PlaybackHistory(grouped);
        case ClusterType::Dynamic:
            return cluster.devices().size() == 1 ? PlaybackHistory::PlayingSingleton : PlaybackHistory(grouped);
        case ClusterType::Singleton: return PlaybackHistory::PlayingSingleton;
        default: return PlaybackHistory::NeverPlayed;
    }
}
}  // namespace

// Time domain clusters leave the history as it was, and so do types that historyOf maps to
// NeverPlayed: a known state is not overwritten by an unknown one.
void AudioPipelineManager::onPipelinePlaying(std::shared_ptr<AudioPipeline> pipeline) {
    const std::shared_ptr<DeviceCluster> c = pipeline ? pipeline->cluster() : nullptr;
    if (!c || c->clusterType() == ClusterType::TimeDomain) return;
    const PlaybackHistory history = historyOf(*pipeline, *c);
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "onPipelinePlaying");
    if (history != PlaybackHistory::NeverPlayed) mPlaybackHistory = history;
}

// Reading can change the state. If nothing plays any more, 3 becomes 8, and since 8 lies outside 1
// to 5 a second read leaves it there until onPipelinePlaying sets a new value.
PlaybackHistory AudioPipelineManager::playbackHistory() {
    bool playing = false;
    // Asked on a copy of the registry before mMutex is taken, so isPlaying is not called under
    // that lock.
    for (const auto &p : audioPipelines()) playing = playing || p->isPlaying();
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "playbackHistory");
    const int value = int(mPlaybackHistory);
    if (value >= 1 && value <= 5 && !playing) mPlaybackHistory = PlaybackHistory(value + kHistoryAge);
    return mPlaybackHistory;
}

// True if the pipeline continues on the local path of the one registered just before it and has
// begun local distribution. Once that predecessor has left the registry, the comparison is made
// with whichever pipeline then comes before, or the result is false if there is none.
bool AudioPipelineManager::hasPipelineStartedGaplessDistribution(
    const std::shared_ptr<AudioPipeline> &pipeline) const {
    if (!pipeline) return false;
    const std::shared_ptr<AudioPipeline> previous = audioPipelineBefore(pipeline->id());
    if (!previous || !pipeline->isGaplessEnabled()) return false;
    return previous->localUrlPath() == pipeline->localUrlPath() && pipeline->localDistributionStarted();
}

}  // namespace Oxad
