// The removal side of the pipeline manager: deletion, zombie clean-up, the
// excess limit, forced deletion and the bulk operations on a cluster's
// pipelines. Walks that call into pipelines work on a snapshot without the
// registry lock, so that pipelines may call back into the manager.
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr size_t kMaxPipelines = 10;
constexpr uint32_t kEveryPipeline = 4294967295u;
constexpr const char *kPlayerWriteFailure = "FailWriteOnPlayer";

void logComposed(int level, const char *label, const std::string &text) {
    OXAD_LOG(level, "%s", (std::string("AudioPipelineManager:") + label + ":" + text).c_str());
}

void invalidate(const std::shared_ptr<AudioPipeline> &pipeline) {
    if (std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm)) {
        distribution->invalidatePipeline(pipeline);
    }
}

bool inCluster(const std::shared_ptr<AudioPipeline> &pipeline, const std::shared_ptr<DeviceCluster> &cluster) {
    return pipeline->cluster() == cluster;
}
}  // namespace

void AudioPipelineManager::deleteAudioPipeline(const std::shared_ptr<AudioPipeline> &pipeline) {
    if (!pipeline) return;
    unlinkAudioPipelineFromContentAndStreamId(pipeline);
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "deleteAudioPipeline");
    mPipelines.erase(pipeline);
    mPipelinesChanged.notify_all();
    if (!mPipelines.empty()) return;
    OXAD_LOG(kLogInfo, "AudioPipelineManager:deleteAudioPipeline:no more pipelines");
    if (mWakeLock) mWakeLock->unlock();
}

void AudioPipelineManager::unlinkAudioPipelineFromContentAndStreamId(const std::shared_ptr<AudioPipeline> &pipeline) {
    if (!pipeline) return;
    pipeline->downloadAudioCallback(nullptr);
    const std::string contentId = pipeline->contentId();
    for (const auto &entry : audioPipelineForContentId(contentId)) {
        if (entry != pipeline) continue;
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "unlinkAudioPipelineFromContentAndStreamId");
        std::list<std::shared_ptr<AudioPipeline>> &list = mContentIdPipelines[contentId];
        list.remove(pipeline);
        OXAD_LOG(kLogInfo, "AudioPipelineManager:unlinkAudioPipelineFromContentAndStreamId:Id=%u", pipeline->id());
        if (list.empty()) mContentIdPipelines.erase(contentId);
    }
    if (audioPipelineForStreamId(pipeline->oxaspStreamId()) != pipeline) return;
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "unlinkAudioPipelineFromContentAndStreamId");
    mStreamIdPipelines.erase(pipeline->oxaspStreamId());
}

void AudioPipelineManager::deleteAudioPipelinesBefore(uint32_t bound, const std::shared_ptr<DeviceCluster> &cluster,
                                                      bool defer, const std::set<uint32_t> &keep) {
    std::vector<std::shared_ptr<AudioPipeline>> collected;
    for (const auto &p : audioPipelines()) {
        if ((cluster && !inCluster(p, cluster)) || p->id() >= bound || keep.count(p->id())) continue;
        // Asked before the unlink, which clears the held-back download too.
        const bool hadDelayedDownload = p->deleteDownloadAudioCallback();
        unlinkAudioPipelineFromContentAndStreamId(p);
        invalidate(p);
        p->stop(hadDelayedDownload || bound == kEveryPipeline);
        if ((hadDelayedDownload || !defer) && !p->isZombie()) collected.push_back(p);
    }
    for (const auto &p : collected) deleteAudioPipeline(p);
}

void AudioPipelineManager::reportTearDownForPipelineBefore(uint32_t bound,
                                                           const std::shared_ptr<DeviceCluster> &cluster,
                                                           const std::set<uint32_t> &keep) {
    for (const auto &p : audioPipelines()) {
        if ((cluster && !inCluster(p, cluster)) || p->id() >= bound || keep.count(p->id())) continue;
        p->onTearDownExpected("");
    }
}

void AudioPipelineManager::reportLocalClearCluster(const std::shared_ptr<DeviceCluster> &cluster) {
    for (const auto &p : audioPipelines()) {
        if (!cluster || inCluster(p, cluster)) p->onTearDownExpected(kPlayerWriteFailure);
    }
}

void AudioPipelineManager::deleteExcessAudioPipelines() {
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "deleteExcessAudioPipelines");
    if (mPipelines.size() <= kMaxPipelines) return;
    size_t excess = mPipelines.size() - kMaxPipelines;
    for (auto it = mPipelines.begin(); it != mPipelines.end() && excess > 0; ++it, --excess) {
        logComposed(kLogWarning, "initialize", "too many pipelines, deleting id=" + std::to_string((*it)->id()));
        // Queued ahead of ordinary work; creation never waits for it.
        if (distribution) distribution->postForceDeletePipeline(*it, false, true);
    }
}

void AudioPipelineManager::deleteZombiePipelinesBefore(const std::shared_ptr<AudioPipeline> &reference,
                                                       ZombieCleanupReason reason, const std::set<uint32_t> &keep) {
    if (!reference) return;
    const PipelineSet snapshot = audioPipelines();
    size_t zombiesBefore = 0;
    for (const auto &p : snapshot) zombiesBefore += p->isZombie() ? 1 : 0;
    std::vector<std::shared_ptr<AudioPipeline>> collected;
    for (const auto &p : snapshot) {
        if (p->id() >= reference->id() || !p->isZombie() || keep.count(p->id())) continue;
        if (reason != ZombieCleanupReason::CivetPoolExhaust && p->clientId() != reference->clientId()) continue;
        p->stop(true);
        unlinkAudioPipelineFromContentAndStreamId(p);
        invalidate(p);
        collected.push_back(p);
    }
    const std::string why = CommonUtil::toString(reason);
    for (const auto &p : collected) {
        logComposed(kLogInfo, "deleteZombiePipelinesBefore",
                    "Deleting Zombie pipeline id=" + std::to_string(p->id()) + " reason=" + why);
        p->onTearDownExpected("");
        deleteAudioPipeline(p);
    }
    logComposed(kLogInfo, "deleteZombiePipelinesBefore",
                "Deleted pipelines count=" + std::to_string(collected.size()) +
                    " Zombie pipeline count(before) =" + std::to_string(zombiesBefore) + " reason =" + why);
    if (reason != ZombieCleanupReason::CivetPoolExhaust) return;
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    std::map<std::string, std::string> metadata{{"TotalPipelineCount", std::to_string(snapshot.size())},
                                                {"ZombiePipelineCount", std::to_string(zombiesBefore)},
                                                {"ZombiePipelineKillCount", std::to_string(collected.size())},
                                                {"ZombiePiepelineKillReason", why}};
    for (const auto &entry : reference->pipelineMetricMetadata()) metadata.insert(entry);
    osi->recordCounterMetric("oxad", "AudioPipeline", "ZombiePipelineKill", int(collected.size()), metadata,
                             metrics::kEmptyTaviraMetricId);
}

std::shared_ptr<AudioPipeline> AudioPipelineManager::findZombiePipelineToKeepAlive() const {
    std::shared_ptr<AudioPipeline> newest;
    for (const auto &p : audioPipelines()) {
        if (p->isZombie() && p->hasEverPlayed()) newest = p;
    }
    return newest;
}

void AudioPipelineManager::onLocalDistributionStarted(const std::shared_ptr<AudioPipeline> &pipeline,
                                                      ZombieCleanupReason reason) {
    if (!pipeline) return;
    pipeline->onLocalDistributionStarted();
    const std::shared_ptr<AudioPipeline> kept = findZombiePipelineToKeepAlive();
    if (!kept) return;
    logComposed(kLogInfo, "onLocalDistributionStarted", "Keeping zombie alive with id=" + std::to_string(kept->id()));
    deleteZombiePipelinesBefore(pipeline, reason, {kept->id()});
}

void AudioPipelineManager::onLocalDistributionComplete(const std::shared_ptr<AudioPipeline> &pipeline) {
    if (!pipeline) return;
    for (const auto &next : audioPipelines()) {
        if (next->id() <= pipeline->id()) continue;
        if (next->hasDownloadAudioCallback()) {
            OXAD_LOG(kLogInfo, "AudioPipelineManager:onLocalDistributionComplete:reason=sendingDelayedDownloadAudio,id=%u",
                     next->id());
            next->invokeDownloadAudioCallback();
        }
        break;
    }
    if (!pipeline->isZombie()) return;
    OXAD_LOG(kLogInfo, "AudioPipelineManager:onLocalDistributionComplete:deletingZombiePipeline,id=%u", pipeline->id());
    pipeline->onTearDownExpected("");
    deleteAudioPipeline(pipeline);
}

void AudioPipelineManager::forceDeleteAudioPipeline(const std::shared_ptr<AudioPipeline> &pipeline) {
    if (!pipeline) return;
    OXAD_LOG(kLogInfo, "AudioPipelineManager:forceDeleteAudioPipeline:id=%u", pipeline->id());
    pipeline->onTearDownExpected("");
    pipeline->stop(true);
    unlinkAudioPipelineFromContentAndStreamId(pipeline);
    invalidate(pipeline);
    deleteAudioPipeline(pipeline);
    auto lock = TrackedLock(mMutex, "AudioPipelineManager", "forceDeleteAudioPipeline");
    if (mActivePipeline == pipeline) mActivePipeline.reset();
}

void AudioPipelineManager::forceDeleteAllAudioPipelines() {
    for (const auto &p : audioPipelines()) forceDeleteAudioPipeline(p);
}

void AudioPipelineManager::forceDeleteAllStrevoPipelines() {
    for (const auto &p : audioPipelines()) {
        if (p->oxaspVersion() == 1) forceDeleteAudioPipeline(p);
    }
}

void AudioPipelineManager::pausePipelines(const std::shared_ptr<DeviceCluster> &cluster,
                                          const std::set<ClientId> &clients) {
    for (const auto &p : audioPipelines()) {
        if (inCluster(p, cluster) && clients.count(p->clientId())) p->pause();
    }
}

void AudioPipelineManager::pauseAllPipelines(const std::shared_ptr<DeviceCluster> &cluster) {
    for (const auto &p : audioPipelines()) {
        if (inCluster(p, cluster)) p->pause();
    }
}

void AudioPipelineManager::dropReceiversForCluster(const std::shared_ptr<DeviceCluster> &cluster,
                                                   const std::set<std::shared_ptr<Device>> &devices) {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    std::shared_ptr<Device> local = clusters ? clusters->localDevice() : nullptr;
    if (!local) return;
    for (const auto &p : audioPipelines()) {
        if (inCluster(p, cluster) && p->audioSourceId() == local->uniqueId()) p->dropReceivers(devices);
    }
}

void AudioPipelineManager::stopReceiverOnAllPipelines(const std::string &key) {
    for (const auto &p : audioPipelines()) p->deleteSink(key);
}

void AudioPipelineManager::clearDelayedDownloadAudioCallbacks(const std::shared_ptr<DeviceCluster> &cluster) {
    OXAD_LOG(kLogInfo, "AudioPipelineManager:clearDelayedDownloadAudioCallbacks:duh");
    for (const auto &p : audioPipelines()) {
        if (inCluster(p, cluster)) p->downloadAudioCallback(nullptr);
    }
}

void AudioPipelineManager::closeOXASPStreamAt(uint32_t streamId, uint16_t sequenceNumber, uint64_t timestamp) {
    std::shared_ptr<AudioPipeline> carrying;
    {
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "closeOXASPStreamAt");
        for (const auto &p : mPipelines) {
            if (p->oxaspStreamId() != streamId) continue;
            carrying = p;
            break;
        }
        mStreamIdPipelines.erase(streamId);
    }
    if (carrying) carrying->closeOXASPStreamAt(sequenceNumber, timestamp);
}

void AudioPipelineManager::closeAllOXASPReceiverStreams() {
    std::map<uint32_t, std::shared_ptr<AudioPipeline>> streams;
    {
        auto lock = TrackedLock(mMutex, "AudioPipelineManager", "closeAllOXASPReceiverStreams");
        streams = mStreamIdPipelines;
    }
    for (const auto &entry : streams) {
        const std::shared_ptr<AudioPipeline> &p = entry.second;
        if (p->isLocalDeviceSource()) continue;
        p->closeOXASPStreamAt(0, 0);
        unlinkAudioPipelineFromContentAndStreamId(p);
        invalidate(p);
    }
}

}  // namespace Oxad
