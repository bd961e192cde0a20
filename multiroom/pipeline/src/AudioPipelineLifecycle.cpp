// The run-time life of a pipeline beyond activation: stop and the zombie
// that keeps feeding the local player, local distribution, reuse for a new
// play request, the gapless local URL, channel isolation and the playlist
// type.
#include <cjson/cJSON.h>

#include <memory>
#include <sstream>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipeline.h"
#include "oxad/CacheEntry.h"
#include "oxad/CommonUtil.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/GaplessMux.h"
#include "oxad/LocalSink.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"
#include "PipelineContext.h"

namespace Oxad {
namespace {
// A zombie keeps unclaimed receivers this long before it drops them.
constexpr int64_t kUnclaimedReceiverGraceSeconds = 6;

// Empty when there is no cluster manager. It is resolved before mMutex is taken by the callers
// that look the key up in pipeline state.
std::string localReceiverKey() {
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    return clusters ? clusters->localReceiverKey() : std::string();
}

}  // namespace

bool AudioPipeline::usingLocalSink() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "usingLocalSink");
    return bool(mLocalAudioResource.sink);
}

// Decides fork by fork. The fork that still feeds the local player may stay on as a zombie, while
// the others have their demuxed source disabled or their fetcher stopped. With force no fork is
// kept.
void AudioPipeline::stop(bool force) {
    const std::string localKey = localReceiverKey();
    for (unsigned i = 0; i < unsigned(mForkStates.size()); ++i) {
        std::shared_ptr<AudioFetcher> f = fetcher(i);
        bool feedsLocalPlayer = false;
        std::shared_ptr<LocalSink> localSink;
        bool localDeviceInDevices = false;
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "stop");
            // If the local key is assigned to fork 1, feedsLocalPlayer is true for i == 1 alone,
            // so fork 0 takes the plain stop path.
            const auto assigned = mKeyToForkId.find(localKey);
            feedsLocalPlayer = assigned != mKeyToForkId.end() && assigned->second == i;
            localSink = mLocalAudioResource.sink;
            localDeviceInDevices = mLocalDeviceInDevices;
        }
        // Evaluated after mMutex is released, because localDistributionStarted and
        // localDistributionActive take it themselves. A missing sink counts like one that is not
        // yet ready to stop. Music clients on the UDP transport are never kept.
        const bool keepAsZombie = feedsLocalPlayer && (!localSink || !localSink->isSafeToStop()) &&
                                  !(mUsingOxaspUdpTransport && CommonUtil::isMusicClient(clientId())) &&
                                  localDistributionStarted() && localDistributionActive(i) && localDeviceInDevices &&
                                  !force;
        std::shared_ptr<DemuxedDataSourceImpl> demuxed = demuxedDataSource(i);
        if (keepAsZombie) {
            isZombie(true);
            if (demuxed) {
                OXAD_LOG(kLogInfo, "%s", ("AudioPipeline:stop:stop DDS,pipeline id=" + std::to_string(mId)).c_str());
                demuxed->enable(true, false, false);
            }
            // The fork leaves the loop here without its stopping flag set, so a later forced stop
            // can still act on it.
            if (f) f->trickle();
            continue;
        }
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "stop");
            // Test and set happen under one lock, so repeated or concurrent stop calls get past
            // this point once per fork.
            if (mForkStates[i].stopping) continue;
            mForkStates[i].stopping = true;
        }
        if (f && !f->finished()) {
            // On the demuxed path the data source is disabled instead of the fetcher being stopped
            // directly.
            if (mSetUp.demuxedPath && demuxed) {
                OXAD_LOG(kLogInfo, "AudioPipeline:stop:stopDemuxedDataSource,id=%u,fork=%u", mId, i);
                demuxed->enable(true, false, false);
            } else {
                OXAD_LOG(kLogInfo, "AudioPipeline:stop:stopFetcher,id=%u,fork=%u", mId, i);
                f->stop();
            }
            continue;
        }
        std::ostringstream text;
        text << "AudioPipeline:stop:not stopping,f=" << static_cast<const void *>(f.get())
             << ",finished=" << (f ? int(f->finished()) : -1);
        OXAD_LOG(kLogInfo, "%s", text.str().c_str());
    }
}

// The fork id is not used: the cleanup covers the forks of the whole pipeline.
void AudioPipeline::onFetcherTrickle(unsigned) {
    if (isZombie()) onZombieTrickle();
}

// Drops receivers that never claimed their data, so that a zombie does not go on holding cache
// entries for them. Below 6 seconds it returns untouched; at 6 the cleanup goes ahead.
void AudioPipeline::onZombieTrickle() {
    if (timeSinceZombification() < kUnclaimedReceiverGraceSeconds || forkCount() == 0) return;
    std::shared_ptr<DeviceClusterManager> clusters = clusterManager();
    for (unsigned i = 0; i < forkCount(); ++i) {
        std::shared_ptr<CacheEntry> entry = cacheEntry(i, false);
        if (!entry) continue;
        // Receivers are deleted inside the loop, which needs unclaimedReceivers to hand back a
        // snapshot and not the entry's live set.
        for (const std::string &key : entry->unclaimedReceivers()) {
            // The device is looked up for the log alone; the receiver is deleted even if no device
            // is known for its key.
            std::shared_ptr<Device> device = clusters ? clusters->deviceFromReceiverKey(key) : nullptr;
            OXAD_LOG(kLogInfo, "AudioPipeline:onZombieTrickle:id=%u, deleting unclaimed receiver: %s", mId,
                     device ? device->loggableId().c_str() : "unknown device");
            entry->deleteReceiver(key);
            releasePendingKey(key);
        }
    }
}

void AudioPipeline::onLocalDistributionStarted() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onLocalDistributionStarted");
    mLocalDistributionStarted = true;
}

bool AudioPipeline::localDistributionStarted() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "localDistributionStarted");
    return mLocalDistributionStarted;
}

// The fork id is ignored, so the result is the same for each fork: whether the local device is
// among the pipeline's receivers.
bool AudioPipeline::localDistributionActive(unsigned) const {
    const std::string key = localReceiverKey();
    auto lock = TrackedLock(mMutex, "AudioPipeline", "localDistributionActive");
    return mReceivers.count(key) > 0;
}

void AudioPipeline::onPlayerInitialBufferFilled() {
    const std::shared_ptr<DeviceCluster> c = cluster();
    // Groups and the UDP transport do not take this shortcut; for a single device, a filled player
    // buffer counts as the data threshold of fork 0.
    if (!c || c->clusterType() != ClusterType::Singleton || mUsingOxaspUdpTransport) return;
    OXAD_LOG(kLogInfo, "AudioPipeline:onPlayerInitialBufferFilled:id=%u", mId);
    onDataThresholdReached(0);
}

// Hands a running pipeline to a new play request. The pipeline's own ids change first, then the
// forks' copies, then the fetchers are told, and last the local URL is evaluated, so the later
// steps see the new request.
void AudioPipeline::onPipelineReuse(const std::string &messageId, const std::string &cookie, PlayBehavior behavior,
                                    uint64_t offsetNs, const std::map<std::string, std::string> &additionalData,
                                    const std::string &segmentId, bool forceUrlUpdate) {
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "onPipelineReuse");
        mPipelineReused = true;
        {
            // This scope must close before playBehavior runs, because playBehavior locks the same
            // non-recursive mutex. The new additionalData is already in place by then, so its
            // playBehavior entry is the one updated.
            std::lock_guard<std::mutex> ids(mRequestIdMutex);
            mMessageId = messageId;
            mSegmentId = segmentId;
            mSetUp.info.messageId = messageId;
            mSetUp.info.cookie = cookie;
            mSetUp.info.offsetNs = offsetNs;
            mSetUp.info.additionalData = additionalData;
            mSetUp.info.segmentId = segmentId;
        }
        playBehavior(behavior);
    }
    for (unsigned i = 0; i < forkCount(); ++i) {
        if (std::shared_ptr<Fork> f = fork(i)) f->messageId(messageId);
        if (std::shared_ptr<AudioFetcher> f = fetcher(i)) f->onPipelineInfoChanged();
    }
    updateLocalURL(forceUrlUpdate);
}

bool AudioPipeline::isPipelineReused() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPipelineReused");
    return mPipelineReused;
}

void AudioPipeline::playBehavior(PlayBehavior behavior) {
    OXAD_LOG(kLogInfo, "%s",
             ("AudioPipeline:playBehavior:pipelineId=" + std::to_string(mId) + ", playBehavior changed from " +
              std::to_string(int(mAtomicPlayBehavior.load())) + " to " + std::to_string(int(behavior)))
                 .c_str());
    mAtomicPlayBehavior = behavior;
    std::lock_guard<std::mutex> lock(mRequestIdMutex);
    // An existing entry is rewritten to match the new behavior; a request that came without one
    // does not gain it.
    auto found = mSetUp.info.additionalData.find("playBehavior");
    if (found != mSetUp.info.additionalData.end()) found->second = CommonUtil::toPublicApiString(behavior);
}

// Chooses the path the local player reads from. It changes the path while the local receiver is
// still unclaimed, or when forced; later the player is already reading, and a new path would pull
// the stream from under it.
void AudioPipeline::updateLocalURL(bool force) {
    if (!isGaplessEnabled()) return;
    bool changed = false;
    {
        // Held while mMutex is taken below, so code that holds mMutex must not go on to lock
        // mLocalUrlMutex.
        auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "updateLocalURL", "mLocalUrlMutex");
        const std::string key = localReceiverKey();
        // Fork 0 is used when the local device has no fork assigned.
        unsigned forkId = 0;
        {
            auto stateLock = TrackedLock(mMutex, "AudioPipeline", "updateLocalURL");
            const auto assigned = mKeyToForkId.find(key);
            if (assigned != mKeyToForkId.end()) forkId = assigned->second;
        }
        std::shared_ptr<CacheEntry> entry = cacheEntry(forkId, false);
        // No cache entry also gives false, so without force the path then stays as it is.
        const bool unclaimed = entry && entry->unclaimedReceivers().count(key) > 0;
        if (!unclaimed && !force) {
            OXAD_LOG(kLogInfo, "AudioPipeline:updateLocalURL:We have already started distributing, not re-evaluating "
                               "gapless playback URL.");
            return;
        }
        std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
        // The pipeline's own path is used without a mux, or when no shared owner is left to pass
        // on.
        const std::string path =
            mGaplessMux && self ? mGaplessMux->localUrlPath(self, mOwnLocalUrlPath, force) : mOwnLocalUrlPath;
        OXAD_LOG(kLogInfo, "%s",
                 ("AudioPipeline:updateLocalURL:pipelineId=" + std::to_string(mId) + ", url path changed from " +
                  mLocalUrlPath + " to " + path)
                     .c_str());
        if (path != mLocalUrlPath) {
            mLocalUrlPath = path;
            changed = true;
        }
    }
    // The sink rebuild and the distribution restart run after the URL lock is released, and not at
    // all if the path came out the same.
    if (!changed) return;
    initializeLocalPlayerDataSink(clientId());
    if (!usingLocalSink()) return;
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    if (distribution && self) distribution->postLocalDistributionStarted(self, ZombieCleanupReason::URLChange);
}

// The paths differ when the mux has put this pipeline on another path than its own.
bool AudioPipeline::isFirstPipelineInGaplessStream() const {
    auto lock = TrackedLock(mLocalUrlMutex, "AudioPipeline", "isFirstPipelineInGaplessStream", "mLocalUrlMutex");
    return mLocalUrlPath == mOwnLocalUrlPath;
}

// The mapping is a JSON object from device id to channel number: with {"a":1} the device whose
// unique id is "a" gets channel 1. The channel count is stored even if the mapping cannot be read,
// and mIsolatedChannel then keeps its earlier value.
void AudioPipeline::channelIsolatorData(uint8_t numChannels, const std::string &mapping) {
    const std::shared_ptr<Device> local = localDevice();
    const std::string uniqueId = local ? local->uniqueId() : std::string();
    std::unique_ptr<cJSON, void (*)(cJSON *)> json(cJSON_Parse(mapping.c_str()), cJSON_Delete);
    auto lock = TrackedLock(mMutex, "AudioPipeline", "channelIsolatorData");
    mIsolatorNumChannels = numChannels;
    if (!json) {
        OXAD_LOG(kLogError, "AudioPipeline:channelIsolatorData:json=NULL");
    } else {
        const cJSON *channel = cJSON_GetObjectItemCaseSensitive(json.get(), uniqueId.c_str());
        // cJSON_IsNumber is false for a null item, so a missing device and a non-numeric entry
        // both end in the error branch.
        if (cJSON_IsNumber(channel)) {
            // Narrowed to 8 bits, so the mapping has to use channels from 0 to 255.
            mIsolatedChannel = uint8_t(channel->valueint);
        } else {
            OXAD_LOG(kLogError, "AudioPipeline:channelIsolatorData:unspecifiedChannel,device=%s", uniqueId.c_str());
        }
    }
    OXAD_LOG(kLogInfo, "AudioPipeline:channelIsolatorData:mIsolatorNumChannels=%d,mIsolatedChannel=%d",
             int(mIsolatorNumChannels), int(mIsolatedChannel));
}

uint8_t AudioPipeline::isolatedChannel() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isolatedChannel");
    return mIsolatedChannel;
}

void AudioPipeline::setPlaylistType(const std::string &type) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "setPlaylistType");
    OXAD_LOG(kLogInfo, "AudioPipeline:setPlaylistType:pipelineId=%u playlistType=%s", mId, type.c_str());
    mPlaylistType = type;
    // Sent under the same lock as the store, so concurrent updates go out in the order they were
    // stored.
    sendPlaylistTypeUpdateLocked();
}

void AudioPipeline::sendPlaylistTypeUpdate() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "sendPlaylistTypeUpdate");
    sendPlaylistTypeUpdateLocked();
}

// The caller must hold mMutex. Without an OS interface the update is dropped, but mPlaylistType is
// kept, so sendPlaylistTypeUpdate can deliver it later.
void AudioPipeline::sendPlaylistTypeUpdateLocked() {
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    OXAD_LOG(kLogInfo, "AudioPipeline:sendPlaylistTypeUpdate:pipelineId=%umessageId=%s,contentId=%s,playlistType=%s",
             mId, getMessageId().c_str(), mIdentity.contentId.c_str(), mPlaylistType.c_str());
    osi->setPlaylistType(getMessageId(), mIdentity.contentId, mPlaying, mPlaylistType);
}

}  // namespace Oxad
