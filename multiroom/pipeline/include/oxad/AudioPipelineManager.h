// The audio pipeline manager: the one registry of the device's pipelines
// (by id, content id and OXASP stream id), their creation, the cache
// watermarks, the packet loss of the last cluster report and the hook of
// the audio accounting.
#ifndef OXAD_AUDIOPIPELINEMANAGER_H
#define OXAD_AUDIOPIPELINEMANAGER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <random>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <CivetServer.h>

#include "oxad/AudioDataEventQueue.h"
#include "oxad/AudioPipeline.h"
#include "oxad/GaplessMux.h"
#include "oxad/Chunk.h"
#include "oxad/OSInterface.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/ThreadPool.h"
#include "oxad/Timer.h"
#include "oxad/TrackedLock.h"
#include "oxad/WakeLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioPipelineManager : public Chunk::Data::Observer, public CivetHandler {
public:
    // Who sent an audio request: the receiver key its sink chain gets, and
    // its device (empty when unknown).
    struct RemoteInfo {
        std::string key;
        std::shared_ptr<Device> device;
    };
    // A pipeline's audio over HTTP: GET streams it through a session sink
    // until the stream ends, HEAD answers with the stream's headers only.
    // Both always handle the request.
    bool handleGet(CivetServer *server, mg_connection *connection) override;
    bool handleHead(CivetServer *server, mg_connection *connection) override;
    // The upstream response headers of the stream the local player is about
    // to play from `url`; empty when not available.
    AudioPipeline::HttpHeadersPtr getAudioStreamHeaders(const std::string &url) const;

    // Byte counts of the cache entries' flow control.
    struct WatermarkThresholds {
        uint32_t low;
        uint32_t medium;
        uint32_t high;
    };

    // The medium and the low watermark in KiB; 0 takes 1 MiB and 512 KiB.
    // The high watermark is 1 MiB above a medium one larger than 1 MiB,
    // else 2 MiB. The engine passes 1024 and 0.
    explicit AudioPipelineManager(uint32_t mediumWatermarkKiB = 0, uint32_t lowWatermarkKiB = 0);
    virtual ~AudioPipelineManager();

    WatermarkThresholds watermarkThresholds() const { return mWatermarks; }
    // The thresholds a manager made with these arguments has.
    static WatermarkThresholds watermarkThresholdsFor(uint32_t mediumWatermarkKiB, uint32_t lowWatermarkKiB);

    // Orders pipelines by id, so by creation.
    struct CompareAudioPipelinePtr {
        bool operator()(const std::shared_ptr<AudioPipeline> &a, const std::shared_ptr<AudioPipeline> &b) const {
            return a->id() < b->id();
        }
    };
    using PipelineSet = std::set<std::shared_ptr<AudioPipeline>, CompareAudioPipelinePtr>;
    using Filter = std::function<bool(const std::shared_ptr<AudioPipeline> &)>;

    // Started and stopped with the engine. Stopping stops every pipeline
    // with force and drops from the registry all that are not zombies.
    void run();
    void stop();
    // The distribution manager is ready: the "AudioDistribution" wake lock
    // is made, taken by every registration and let go once nothing
    // distributes.
    void onInitializationComplete();
    // Handed to every new pipeline (the OS interface's setting wins at
    // each creation).
    void setShouldUseHybridPipelineMode(bool hybrid) { mShouldUseHybridPipelineMode = hybrid; }
    bool shouldUseHybridPipelineMode() const { return mShouldUseHybridPipelineMode; }
    // The best output format of the local player, asked once.
    OutputAudioFormat localDeviceBestOutputFormat();
    // Local audio fetches being served.
    uint8_t activeLocalFetches() const;

    // Creates a pipeline, registers it, initialises it outside the lock
    // and indexes it by content id (and by stream id for OXASP); a failed
    // initialisation leaves nothing registered and returns empty. Waiters
    // for a new pipeline are woken either way.
    std::shared_ptr<AudioPipeline> newAudioPipeline(const AudioSource &source, const AudioPipeline::Identity &identity,
                                                    const CryptoKeyData &current, const CryptoKeyData &next);
    // The same with the whole initialisation: transport, forks with their
    // fetchers and chains, the local player's sink.
    std::shared_ptr<AudioPipeline> newAudioPipeline(const AudioSource &source, const AudioPipeline::Identity &identity,
                                                    const CryptoKeyData &current, const CryptoKeyData &next,
                                                    const AudioPipeline::SetUp &setUp);

    PipelineSet audioPipelines() const;
    // Those the filter accepts (in no particular order).
    virtual std::set<std::shared_ptr<AudioPipeline>> audioPipelines(const Filter &filter) const;
    virtual std::shared_ptr<AudioPipeline> audioPipelineForId(unsigned id) const;
    // The engine's gapless multiplexer, shared by the pipelines it makes.
    std::shared_ptr<GaplessMux> gaplessMux() const { return mGaplessMux; }
    // The next older registered pipeline than `id` (itself registered).
    virtual std::shared_ptr<AudioPipeline> audioPipelineBefore(unsigned id) const;
    // The oldest pipeline newer than `id`.
    virtual std::shared_ptr<AudioPipeline> audioPipelineAfter(unsigned id) const;
    // The pipelines of that content id, else of the first content id that
    // ends with it.
    std::list<std::shared_ptr<AudioPipeline>> audioPipelineForContentId(const std::string &contentId) const;
    // Of several for the content, the one of that message, else the first.
    virtual std::shared_ptr<AudioPipeline> audioPipelineForContentOrMessageId(const std::string &contentId,
                                                                              const std::string &messageId) const;
    std::shared_ptr<AudioPipeline> audioPipelineForContentAndMessageId(const std::string &contentId,
                                                                       const std::string &messageId, bool exact) const;
    std::shared_ptr<AudioPipeline> audioPipelineForStreamId(uint32_t streamId) const;
    // The pipeline served under that remote or local URL path.
    std::shared_ptr<AudioPipeline> audioPipelineForUrl(const std::string &url) const;
    // Whether a request URI names a pipeline's remote ("/audio/") or local
    // ("/audiolocal/") audio, and whether it names the local one.
    static bool isValidUrl(const std::string &uri);
    static bool isLocalUrl(const std::string &uri);
    // Waits until a pipeline newer than `id` exists and is initialised, at
    // most until the deadline; empty when none appeared.
    virtual std::shared_ptr<AudioPipeline> waitForAudioPipelineToExistAfter(
        unsigned id, std::chrono::steady_clock::time_point deadline) const;

    // The one active pipeline of the device: `pipeline` becomes it when
    // none is active or `force` is set, the former one deactivated.
    void maybeActivatePipeline(std::shared_ptr<AudioPipeline> pipeline, bool force);
    std::shared_ptr<AudioPipeline> activePipeline() const;
    // The active pipeline's fetch ended: the oldest newer live pipeline of
    // the same cluster that the content lookups still find becomes active.
    void onFetchComplete(std::shared_ptr<AudioPipeline> pipeline);
    // A pipeline delivered its whole stream: the wake lock goes once no
    // registered pipeline still distributes.
    void onDistributionComplete(std::shared_ptr<AudioPipeline> pipeline);
    // A pipeline started playing: what kind of playback this speaker does.
    void onPipelinePlaying(std::shared_ptr<AudioPipeline> pipeline);
    // Aged to "has played" once nothing plays.
    PlaybackHistory playbackHistory();
    // The pipeline continues its predecessor's gapless stream and already
    // feeds the local player.
    bool hasPipelineStartedGaplessDistribution(const std::shared_ptr<AudioPipeline> &pipeline) const;

    // Removal. A pipeline leaves the content and stream indexes when it is
    // unlinked and the registry when it is deleted; the active pipeline is
    // cleared only by a forced deletion.
    void deleteAudioPipeline(const std::shared_ptr<AudioPipeline> &pipeline);
    void unlinkAudioPipelineFromContentAndStreamId(const std::shared_ptr<AudioPipeline> &pipeline);
    // Stops the pipelines older than `bound` of the cluster (any with an
    // empty one) but those kept, and deletes those that are no zombies;
    // with `defer` only those whose delayed download was discarded.
    void deleteAudioPipelinesBefore(uint32_t bound, const std::shared_ptr<DeviceCluster> &cluster, bool defer,
                                    const std::set<uint32_t> &keep);
    void reportTearDownForPipelineBefore(uint32_t bound, const std::shared_ptr<DeviceCluster> &cluster,
                                         const std::set<uint32_t> &keep);
    // Only a failed write to the local player is expected of the cluster's
    // pipelines (every pipeline's with an empty cluster).
    void reportLocalClearCluster(const std::shared_ptr<DeviceCluster> &cluster);
    // More than ten pipelines: the oldest are force-deleted through the
    // distribution manager's queue.
    void deleteExcessAudioPipelines();
    // Zombies older than `reference` (of its client, of every client for
    // CivetPoolExhaust) but those kept are stopped and deleted.
    void deleteZombiePipelinesBefore(const std::shared_ptr<AudioPipeline> &reference, ZombieCleanupReason reason,
                                     const std::set<uint32_t> &keep);
    // The newest zombie that has played.
    std::shared_ptr<AudioPipeline> findZombiePipelineToKeepAlive() const;
    void onLocalDistributionStarted(const std::shared_ptr<AudioPipeline> &pipeline, ZombieCleanupReason reason);
    // The next pipeline's held-back download goes out; a zombie is deleted.
    void onLocalDistributionComplete(const std::shared_ptr<AudioPipeline> &pipeline);
    void forceDeleteAudioPipeline(const std::shared_ptr<AudioPipeline> &pipeline);
    void forceDeleteAllAudioPipelines();
    void forceDeleteAllStrevoPipelines();
    // Bulk operations on the pipelines of a cluster (an empty cluster:
    // those without one).
    void pausePipelines(const std::shared_ptr<DeviceCluster> &cluster, const std::set<ClientId> &clients);
    void pauseAllPipelines(const std::shared_ptr<DeviceCluster> &cluster);
    // Only on pipelines this speaker distributes.
    void dropReceiversForCluster(const std::shared_ptr<DeviceCluster> &cluster,
                                 const std::set<std::shared_ptr<Device>> &devices);
    void stopReceiverOnAllPipelines(const std::string &key);
    void clearDelayedDownloadAudioCallbacks(const std::shared_ptr<DeviceCluster> &cluster);
    // A received stream ends at the peer's command; every received stream
    // ends (those this speaker distributes are left).
    void closeOXASPStreamAt(uint32_t streamId, uint16_t sequenceNumber, uint64_t timestamp);
    void closeAllOXASPReceiverStreams();

    // The worst packet loss of the last cluster report, in whole percent.
    virtual void reportPacketLoss(int percent);
    int lastPacketLoss() const { return mPacketLoss; }
    // A payload block now sits in stage `typeId` of pipeline `cid`; the
    // accounting of audio in memory listens here (nothing is kept yet).
    // A pipeline's construction began and ended, and its destruction
    // ended; the registry and the accounting listen here.
    virtual void onPipelineConstructionStarted(unsigned pipelineId);
    virtual void onPipelineConstructionFinished(unsigned pipelineId);
    virtual void onPipelineDestructionFinished(unsigned pipelineId);
    // Constructions finished and destructions finished so far.
    std::pair<unsigned, unsigned> getPipelineStat() const;
    // The ids of every pipeline object that exists.
    std::set<unsigned> existingPipelines() const;
    // Every 30 minutes the tracks downloaded without failure are reported
    // per client, cluster type and creator (a cancelled timer stops it).
    void sendTrackDownloadMetric(TimerCallbackCode code);
    // An encrypted fetch ended: reported at most once an hour.
    void onEncryptedFetchComplete(int segments, int decryptFailures);
    // A stream this speaker distributed was downloaded without failure.
    virtual void trackSuccessfullyDownload(ClientId client, const std::string &clusterType,
                                           const std::string &clusterCreator);

    // Accounting of audio in memory. Payload blocks report their creation
    // and deletion (from run until stop) and stages tag the blocks they hold
    // with their pipeline id and type id; each report is one event, queued
    // without blocking (a full queue drops it) and turned into records on
    // the tracker thread, which reports every 10 seconds and kills the
    // pipelines holding too much audio.
    void onAudioDataCreate(Chunk::Data *data) override;
    void onAudioDataDelete(Chunk::Data *data) override;
    virtual void onAudioDataTag(const std::shared_ptr<Chunk::Data> &data, int cid, const void *typeId);
    // The tracker's work, callable on their own where no tracker runs:
    // the queued events become records (how many were taken); the report
    // and kill decision.
    size_t drainAudioDataEvents();
    void logAudioData();
    size_t queuedAudioDataEvents() const { return mAudioDataEvents.size(); }
    // The tagged bytes a pipeline holds, as the records say.
    uint64_t accountedAudioBytes(int cid) const;
    static constexpr uint64_t kPipelineKillThreshold = 10485760;
    static constexpr uint64_t kTotalKillThreshold = 20971520;

private:
    static constexpr size_t kAudioDataEventCapacity = 512;
    std::shared_ptr<AudioPipeline> registerNew(const AudioPipeline::Identity &identity, const CryptoKeyData &current,
                                               const CryptoKeyData &next,
                                               const std::function<void(AudioPipeline &)> &initialize);
    void notifyPipelinesChanged() const;
    void armTrackDownloadMetricTimer();
    void recordAudioDataEvent(const AudioDataEvent &event);
    // A full queue drops the event and logs `discardedLine`.
    void pushAudioDataEvent(const AudioDataEvent &event, const char *discardedLine);
    void audioDataTrackerThread();
    // Drains until the queue stays empty for a while.
    void drainWhileBusy();
    // False when the thread could not be reached (stop holds it).
    bool interruptAudioDataTracker();
    void startAudioDataTracker();
    void stopAudioDataTracker();
    // Queues a pipeline's destruction on the destruction thread, so that
    // joining its elements' threads never holds up whoever let it go last.
    std::function<void(AudioPipeline *)> destructionDeleter() const;

public:
    // Whether a pipeline this speaker distributes asks its receivers for
    // time-series metrics: as the packet-statistics experiment says.
    virtual bool decideToEmitTimeseriesMetrics();
    // The decision under an experiment's treatment: with packet loss above
    // 2 % four pipelines in five, else one in five, thinned by T2 and T3;
    // never under control or an unknown treatment.
    bool decideToEmitTimeseriesMetrics(const std::string &treatment);

private:

    const WatermarkThresholds mWatermarks;
    // One thread on which every pipeline the manager made is destroyed.
    const std::shared_ptr<ThreadPool> mPipelineDestructionPool = std::make_shared<ThreadPool>(1);
    // One multiplexer for every pipeline of the engine.
    const std::shared_ptr<GaplessMux> mGaplessMux = std::make_shared<GaplessMux>();
    mutable TrackedMutex mMutex;
    mutable std::condition_variable_any mPipelinesChanged;
    PipelineSet mPipelines;
    std::map<std::string, std::list<std::shared_ptr<AudioPipeline>>> mContentIdPipelines;
    std::map<uint32_t, std::shared_ptr<AudioPipeline>> mStreamIdPipelines;
    std::shared_ptr<AudioPipeline> mActivePipeline;
    std::atomic<int> mPacketLoss{0};
    mutable TrackedMutex mPipelineStatMutex;
    std::set<unsigned> mPipelinesUnderConstruction;
    unsigned mPipelineConstructionsFinished = 0;
    unsigned mPipelineDestructionsFinished = 0;
    TrackedMutex mTrackDownloadMetricMutex;
    std::map<std::string, int> mTrackDownloadCounts;
    std::shared_ptr<Timer<BootTimeClock>> mTrackDownloadMetricTimer;
    // Serialises the encrypted-segment counters and the random draws.
    std::mutex mStatisticsMutex;
    BootTimeClock::time_point mLastEncryptedSegmentsReportTime;
    int mEncryptedFetchCount = 0;
    int mEncryptedSegmentCount = 0;
    int mDecryptFailureCount = 0;
    std::minstd_rand mRandomEngine;
    std::shared_ptr<WakeLock> mWakeLock;
    // Payload-block events for the accounting, pushed from any thread.
    BoundedEventQueue<AudioDataEvent> mAudioDataEvents{kAudioDataEventCapacity};
    struct AudioDataRecord {
        int32_t cid;
        const void *typeId;
        uint32_t size;
    };
    // Only the tracker (or whoever drains in its place) touches these.
    std::map<const void *, AudioDataRecord> mAudioDataRecords;
    std::atomic<bool> mAudioDataTrackerRunning{false};
    // Set by the producer that wakes the tracker, cleared by the tracker as
    // it wakes: producers do not wake an awake tracker again.
    std::atomic<bool> mAudioDataTrackerWoken{false};
    // Guards the tracker's thread object against an interrupt from a
    // producer while stop takes it away.
    std::mutex mAudioDataTrackerMutex;
    std::unique_ptr<SuspendSafeThread> mAudioDataTrackerThread;
    uint8_t mActiveLocalFetches = 0;
    RemoteInfo getRemoteInfo(mg_connection *connection, uint32_t peer) const;
    void onNotFound(const std::string &operation, const std::string &text, mg_connection *connection) const;
    void onForbidden(const std::string &operation, const std::string &key, const char *uri,
                     mg_connection *connection) const;
    bool isValidIpForLocalUrl(uint32_t peer, std::shared_ptr<AudioPipeline> pipeline) const;
    void serveSession(mg_connection *connection, std::shared_ptr<AudioPipeline> pipeline,
                      std::shared_ptr<AudioPipeline::Fork> fork, const std::string &key, const std::string &peerName,
                      const std::string &peerId, std::shared_ptr<Device> device, const std::string &uri, bool local);
    PlaybackHistory mPlaybackHistory = PlaybackHistory::NeverPlayed;
    std::atomic<bool> mShouldUseHybridPipelineMode{false};
    std::mutex mBestOutputFormatMutex;
    bool mLocalDeviceBestOutputFormatCached = false;
    OutputAudioFormat mLocalDeviceBestOutputFormat;
};

}  // namespace Oxad

#endif
