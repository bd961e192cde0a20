// The cache entry of a pipeline fork, right behind its fetcher: it pushes
// the fork's chunks on to the receivers' sink chains and
// - replays the stream to receivers that connect late: while an expected
//   receiver has not connected, every chunk pushed is kept, and a receiver
//   that connects gets the kept chunks first;
// - counts the bytes on hand (pushed and still held downstream; each chunk's
//   release callback gives its bytes back);
// - drives the fetch rate: above the medium watermark the fetcher trickles,
//   below the low one it fetches at full rate again (the watermarks scale
//   with the fork's bitrate);
// - tells the fork when the data threshold is reached and when the stream
//   has been distributed (ended and every byte given back).
// The flow-control entry queues the chunks instead and lets a throttle
// release them by their play-at times.
#ifndef OXAD_CACHEENTRY_H
#define OXAD_CACHEENTRY_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/FetcherRateMode.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/TrackedLock.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT CacheEntry : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // Reference bitrate of the watermarks, bits per second.
    static constexpr uint32_t kReferenceBitrate = 262144;
    static constexpr uint32_t kLowCap = 2097152;
    static constexpr uint32_t kMediumCap = 3145728;
    static constexpr uint32_t kHighCap = 4194304;

    CacheEntry(std::shared_ptr<AudioPipeline::Fork> fork, const std::list<std::string> &receiverKeys,
               ClientId clientId);
    ~CacheEntry() override;

    const void *typeId() const override;
    unsigned id() const;
    // The entry's own weak pointer, which the release callbacks hold; set
    // right after creation.
    void weakPtr(std::weak_ptr<CacheEntry> self);

    void onPush(const Chunk &chunk) override;
    void onConnect(ReceiverPtr receiver, bool eosSent) override;

    // Claims a key for a receiver about to connect: false when it was
    // unclaimed (it is now claimed), true when it was not.
    bool newReceiver(const std::string &key);
    void onLocalSinkCompletion(const std::string &key);
    void deleteReceiver(const std::string &key);
    std::set<std::string> unclaimedReceivers() const;

    virtual bool isOverThreshold() const;
    // A chunk made further down the chain is counted as on hand.
    void onNewDownstreamChunk(Chunk *chunk);
    // The release of a chunk's bytes.
    void chunkProcessed(unsigned size, uint64_t timestamp, unsigned sampleRate);

    unsigned lowWatermark() const;
    unsigned mediumWatermark() const;
    unsigned highWatermark() const;
    void setShouldUpdateFetchRateMode(bool update);
    bool isForwardingComplete() const;
    virtual void pushChunk(const Chunk &chunk);

    uint32_t bytesOnHand() const;
    uint32_t bytesProcessed() const;
    size_t cachedChunks() const;

protected:
    void process(Chunk chunk) override;
    void eos() override;
    // The bytes of `chunk` come back to this entry when its last copy goes.
    void attachReleaseCallback(Chunk &chunk);
    // Trickle above the medium watermark; under the lock.
    void slowDownCheck();
    unsigned watermark(uint32_t value, uint32_t cap) const;

    std::shared_ptr<AudioPipeline::Fork> mFork;
    mutable RecursiveTrackedMutex mMutex;
    std::list<Chunk> mCachedChunks;
    std::set<std::string> mUnclaimedReceivers;
    int mPendingConnections = 0;
    const ClientId mClientId;
    uint32_t mBytesOnHand = 0;
    uint32_t mBytesProcessed = 0;
    bool mClosed = false;
    bool mThresholdReported = false;
    int64_t mHighestProcessedTimestamp = 0;
    FetcherRateMode mFetchRateMode = FetcherRateMode::Full;
    bool mShouldUpdateFetchRateMode = true;
    std::weak_ptr<CacheEntry> mWeakSelf;
};

class OXA_EXPORT FlowControlCacheEntry : public CacheEntry, public ThrottleBase {
public:
    static constexpr std::chrono::seconds kBufferDuration{10};

    FlowControlCacheEntry(std::shared_ptr<AudioPipeline::Fork> fork, const std::list<std::string> &receiverKeys,
                          ClientId clientId, const qzf::ProgressFunction &progress);
    ~FlowControlCacheEntry() override;

    const void *typeId() const override;
    void pushChunk(const Chunk &chunk) override;
    // Audio up to the fork's buffering time has been consumed downstream.
    bool isOverThreshold() const override;

    uint64_t firstChunkTimestamp() override;
    uint64_t lastChunkTimestamp() override;
    void pushQueuedChunk() override;
    void maybeCloseDownstream() override;
    uint32_t sampleRateFrontEnqueuedChunk() const override;

    size_t queued() const;

protected:
    void eos() override;

private:
    std::list<Chunk> mQueue;
    bool mDownstreamClosed = false;
};

}  // namespace Oxad

#endif
