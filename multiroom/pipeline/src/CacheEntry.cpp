/*
 * Passes fetched audio on to receivers and steers the fetch rate by counting the bytes still in
 * use. process() counts a chunk, gives it a release callback and pushes it; once the last copy is
 * dropped, that callback runs chunkProcessed(), which takes the bytes off again. Rising counts
 * lead to Trickle in slowDownCheck(), and falling ones let chunkProcessed() ask for Full. Chunks
 * are also cached while expected receivers have yet to connect, so that onConnect() can replay
 * them. mMutex guards the counts, the cache and the closed flag, and is let go before chunks are
 * pushed or dropped.
 */
#include "oxad/CacheEntry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "oxad/AudioPipelineManager.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "CacheEntry";
constexpr uint32_t kDefaultSampleRate = 48000;
constexpr uint64_t kNsPerSecond = 1000000000ULL;
constexpr float kReferenceScale = 1.0f / float(CacheEntry::kReferenceBitrate);

AudioPipelineManager::WatermarkThresholds thresholds() {
    if (std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm)) return manager->watermarkThresholds();
    // Without a manager, a default one's (making one would start its threads).
    return AudioPipelineManager::watermarkThresholdsFor(0, 0);
}

std::shared_ptr<Device> localDevice() {
    std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm);
    return clusters ? clusters->localDevice() : nullptr;
}

std::string reasonOf(uint32_t bytesOnHand) { return "bytesOnHand=" + std::to_string(bytesOnHand); }

// The entries processing a chunk on this thread (a chain of entries nests).
thread_local std::vector<const CacheEntry *> tProcessing;

bool processingHere(const CacheEntry *entry) {
    return std::find(tProcessing.begin(), tProcessing.end(), entry) != tProcessing.end();
}

// Marks the entry as processing on this thread for the scope.
class ProcessingHere {
public:
    explicit ProcessingHere(const CacheEntry *entry) { tProcessing.push_back(entry); }
    // Scopes on one thread end in reverse order, so the last element is the one this object added.
    ~ProcessingHere() { tProcessing.pop_back(); }
    ProcessingHere(const ProcessingHere &) = delete;
    ProcessingHere &operator=(const ProcessingHere &) = delete;
};
}  // namespace

// The list goes into a set, so a key given twice counts as one expected receiver and can be
// claimed once.
CacheEntry::CacheEntry(std::shared_ptr<AudioPipeline::Fork> fork, const std::list<std::string> &receiverKeys,
                       ClientId clientId)
    : mFork(std::move(fork)), mUnclaimedReceivers(receiverKeys.begin(), receiverKeys.end()), mClientId(clientId) {
    OXAD_LOG(kLogInfo, "CacheEntry:Constructor:cacheEntryCreated,id=%u,fork=%u", id(), mFork ? mFork->forkId() : 0u);
}

// disconnectAll() has to run here, while the members and overrides of this class still exist; in a
// base destructor they would be gone.
CacheEntry::~CacheEntry() {
    disconnectAll();
    OXAD_LOG(kLogInfo, "CacheEntry:Destructor:cacheEntryDeleted,id=%u,fork=%u", id(), mFork ? mFork->forkId() : 0u);
}

// The address serves as the identity of this kind of element, not the value stored there.
const void *CacheEntry::typeId() const { return &constants::kKindCacheEntry; }

unsigned CacheEntry::id() const { return mFork ? mFork->id() : 0u; }

// Must be set before the first chunk arrives: release callbacks copy mWeakSelf when they are
// attached, and with an empty one they do nothing, so the bytes on hand would never go down.
void CacheEntry::weakPtr(std::weak_ptr<CacheEntry> self) { mWeakSelf = std::move(self); }

// Scales a threshold by the stream's bitrate relative to kReferenceBitrate and then caps it. At
// twice the reference bitrate a value of 1000 becomes 2000, or cap if that is lower. An unknown
// bitrate (0) leaves the factor at 1, and for Spotify the value is returned with neither scaling
// nor cap.
unsigned CacheEntry::watermark(uint32_t value, uint32_t cap) const {
    if (mClientId == ClientId::Spotify) return value;
    const uint32_t bitrate = mFork ? mFork->bitrate() : 0;
    const float factor = bitrate != 0 ? float(bitrate) * kReferenceScale : 1.0f;
    return std::min(unsigned(float(value) * factor), unsigned(cap));
}

unsigned CacheEntry::lowWatermark() const { return watermark(thresholds().low, kLowCap); }
unsigned CacheEntry::mediumWatermark() const { return watermark(thresholds().medium, kMediumCap); }
unsigned CacheEntry::highWatermark() const { return watermark(thresholds().high, kHighCap); }

// Switches only the requests to the fork on or off; mFetchRateMode keeps following the byte count
// either way.
void CacheEntry::setShouldUpdateFetchRateMode(bool update) {
    auto lock = TrackedLock(mMutex, kClass, "setShouldUpdateFetchRateMode");
    mShouldUpdateFetchRateMode = update;
}

// Size, timestamp and rate are captured by value, because the chunk is gone when the callback
// runs. The bytes taken off therefore match those added, even if the data is shrunk in between.
// The weak reference keeps chunks in flight from prolonging the entry's life.
void CacheEntry::attachReleaseCallback(Chunk &chunk) {
    const unsigned size = chunk.data ? chunk.data->size : 0;
    const uint64_t timestamp = uint64_t(chunk.timestamp);
    const unsigned rate = chunk.hasFormat ? chunk.format.sampleRate : kDefaultSampleRate;
    std::weak_ptr<CacheEntry> weak = mWeakSelf;
    CacheEntry *const entry = this;
    chunk.releaseCallback = makeReleaseCallback([weak, entry, size, timestamp, rate] {
        // Released while the entry processes (nothing downstream kept the
        // chunk): the entry lasts until its delivery ends, as an owner letting
        // go of it elsewhere waits in its destructor for that; a reference
        // taken here could be the last one and destroy the entry inside its
        // own processing, where its leaving the sender would wait for ever.
        if (processingHere(entry)) {
            if (!weak.expired()) entry->chunkProcessed(size, timestamp, rate);
            return;
        }
        if (std::shared_ptr<CacheEntry> self = weak.lock()) self->chunkProcessed(size, timestamp, rate);
    });
}

// Both callers hold mMutex. A count exactly at the medium watermark changes nothing here, nor in
// chunkProcessed(), which acts only below it.
void CacheEntry::slowDownCheck() {
    if (mBytesOnHand <= mediumWatermark()) return;
    if (mShouldUpdateFetchRateMode && mFork) {
        mFork->fetchRateMode(FetcherRateMode::Trickle, reasonOf(mBytesOnHand), FetcherRateSource::CacheEntry);
    }
    mFetchRateMode = FetcherRateMode::Trickle;
}

void CacheEntry::process(Chunk given) {
    // Declaration order matters: on return the lock goes first, then the chunk, then this mark. A
    // release callback run by the chunk's end thus finds mMutex free and the entry still marked.
    const ProcessingHere here(this);
    // Its last copy may go with this call: here, while the entry is marked.
    Chunk chunk = std::move(given);
    auto lock = TrackedLock(mMutex, kClass, "process");
    // eos() has closed the entry. The exception reaches whoever pushed the chunk.
    if (mClosed) throw std::runtime_error("dataAfterClose");
    if (chunk.data && !chunk.data->owned) {
        // The producer reuses its buffer: the entry keeps a copy of its own.
        std::shared_ptr<Chunk::Data> copy = Chunk::copyOf(chunk.data->buffer, chunk.data->size);
        qzf::tagData(copy, cid(), typeId());
        // The copy keeps the timestamp but no format, so its release callback converts the
        // position with kDefaultSampleRate.
        chunk = Chunk(std::move(copy), chunk.timestamp, false, OutputAudioFormat(), false, nullptr);
    }
    attachReleaseCallback(chunk);
    mBytesOnHand += chunk.data ? chunk.data->size : 0;
    // Receivers run without mMutex, so a slow one does not hold up chunkProcessed() on other
    // threads.
    lock.unlock();
    pushChunk(chunk);
    lock.lock();
    // The local chunk still holds its release callback, so its own bytes are included in this
    // check.
    slowDownCheck();
}

void CacheEntry::pushChunk(const Chunk &chunk) { pushNonblocking(chunk); }

// Counts a chunk made further down the chain as on hand too, so that it also weighs on the fetch
// rate. Chunks without a timestamp are left out and get no callback.
void CacheEntry::onNewDownstreamChunk(Chunk *chunk) {
    if (!chunk || chunk->timestamp == Chunk::kNoTimestamp) return;
    attachReleaseCallback(*chunk);
    auto lock = TrackedLock(mMutex, kClass, "onNewDownstreamChunk");
    mBytesOnHand += chunk->data ? chunk->data->size : 0;
    slowDownCheck();
}

// Runs once a counted chunk is let go, on whichever thread dropped the last copy. The fork is
// called with the lock released, as it may take its time or come back to this entry.
void CacheEntry::chunkProcessed(unsigned size, uint64_t timestamp, unsigned sampleRate) {
    auto lock = TrackedLock(mMutex, kClass, "chunkProcessed");
    if (mBytesOnHand < size) {
        OXAD_LOG(kLogError, "CacheEntry:chunkProcessed:inavlidSize,id=%u,size=%zu,mBytesOnHand=%zu", id(), size_t(size),
                 size_t(mBytesOnHand));
    }
    // More given back than was on hand: the count stops at 0.
    mBytesOnHand = mBytesOnHand < size ? 0 : mBytesOnHand - size;
    mBytesProcessed += size;
    // Chunks without a position or a rate do not move the highest position.
    if (timestamp != uint64_t(Chunk::kNoTimestamp) && sampleRate != 0) {
        // The timestamp counts samples: 96000 at a rate of 48000 gives 2000000000 ns. The product
        // fits in 64 bits up to about 18.4 billion samples.
        const int64_t ns = int64_t(timestamp * kNsPerSecond / sampleRate);
        if (ns > mHighestProcessedTimestamp) mHighestProcessedTimestamp = ns;
    }
    if (!mThresholdReported && isOverThreshold()) {
        // Set before the lock is released, so that another thread giving back a chunk meanwhile
        // does not report the threshold a second time.
        mThresholdReported = true;
        lock.unlock();
        if (mFork) mFork->onDataThresholdReached();
        lock.lock();
    }
    if (!mClosed && mBytesOnHand < mediumWatermark()) {
        // The text is built under the lock, so it names the count that led to this decision.
        const std::string reason = reasonOf(mBytesOnHand);
        const FetcherRateMode wanted = mBytesOnHand < lowWatermark() ? FetcherRateMode::Full : FetcherRateMode::Trickle;
        // The higher enum value of the wanted and the current mode wins, so this path never goes
        // to a lower one; slowDownCheck() sets Trickle outright.
        const FetcherRateMode mode = FetcherRateMode(std::max(int(wanted), int(mFetchRateMode)));
        const bool update = mShouldUpdateFetchRateMode;
        lock.unlock();
        if (update && mFork) mFork->fetchRateMode(mode, reason, FetcherRateSource::CacheEntry);
        lock.lock();
        mFetchRateMode = mode;
    }
    lock.unlock();
    // Forwarding is complete once the entry is closed and nothing is on hand. Either the last
    // release or eos() may come second, so both check.
    if (isForwardingComplete() && mFork) mFork->onDistributionComplete();
}

void CacheEntry::eos() {
    {
        auto lock = TrackedLock(mMutex, kClass, "eos");
        if (mClosed) return;
        mClosed = true;
    }
    // mClosed is already set, so a chunk arriving from now on is refused by process() instead of
    // following the end of stream.
    pushEosNonblocking();
    if (isForwardingComplete() && mFork) mFork->onDistributionComplete();
}

bool CacheEntry::isForwardingComplete() const {
    auto lock = TrackedLock(mMutex, kClass, "isForwardingComplete");
    return mClosed && mBytesOnHand == 0;
}

bool CacheEntry::isOverThreshold() const {
    uint32_t processed;
    {
        auto lock = TrackedLock(mMutex, kClass, "isOverThreshold");
        processed = mBytesProcessed;
    }
    return mFork && mFork->isOverThreshold(processed);
}

void CacheEntry::onPush(const Chunk &chunk) {
    {
        auto lock = TrackedLock(mMutex, kClass, "onPush");
        // A cached copy shares the release callback, so its bytes stay on hand until the cache is
        // dropped.
        if (!mUnclaimedReceivers.empty() || mPendingConnections > 0) mCachedChunks.push_back(chunk);
    }
    reportProgress(qzf::kPush, chunk);
}

void CacheEntry::onConnect(ReceiverPtr receiver, bool eosSent) {
    std::list<Chunk> replay;
    {
        auto lock = TrackedLock(mMutex, kClass, "onConnect");
        replay = mCachedChunks;
    }
    // The sender's lock is held: no push comes between the replay and the
    // receiver joining the sender's list.
    for (const Chunk &chunk : replay) receiver->onData(chunk);
    replay.clear();
    if (eosSent) receiver->onEos();
    std::list<Chunk> dropped;
    auto lock = TrackedLock(mMutex, kClass, "onConnect");
    // The count before the decrement decides: with two connections pending, the first sees 2 and
    // keeps the cache for the other, the second sees 1 and may drop it.
    const int before = mPendingConnections--;
    if (before <= 1 && mUnclaimedReceivers.empty()) dropped.swap(mCachedChunks);
    lock.unlock();
    // Dropped outside the lock: their release callbacks take it.
}

// Returns true if the key was not awaited, and false if this call claimed it. A claimed receiver
// counts as pending until onConnect(), which keeps the cache alive for its replay even when no key
// is left unclaimed.
bool CacheEntry::newReceiver(const std::string &key) {
    auto lock = TrackedLock(mMutex, kClass, "newReceiver");
    if (mUnclaimedReceivers.erase(key) == 0) return true;
    ++mPendingConnections;
    return false;
}

// Gives up waiting for a receiver. If it was the last one awaited and none is pending, the cached
// chunks have no further use.
void CacheEntry::deleteReceiver(const std::string &key) {
    std::list<Chunk> dropped;
    {
        auto lock = TrackedLock(mMutex, kClass, "deleteReceiver");
        mUnclaimedReceivers.erase(key);
        if (mUnclaimedReceivers.empty() && mPendingConnections < 1) dropped.swap(mCachedChunks);
    }
    // Dropped outside the lock: their release callbacks take it.
}

void CacheEntry::onLocalSinkCompletion(const std::string &key) {
    {
        auto lock = TrackedLock(mMutex, kClass, "onLocalSinkCompletion");
        // A sink that is no longer awaited but completes before eos() did not get the whole track,
        // which is reported as a failure for client ids below LineIn.
        if (mUnclaimedReceivers.count(key) == 0 && !mClosed && int(mClientId) < int(ClientId::LineIn) && mFork) {
            mFork->reportDownloadTrackFailureWithMetadata(constants::kLocalSinkIncompleteTransfer, "1", false,
                                                          localDevice());
        }
    }
    deleteReceiver(key);
}

std::set<std::string> CacheEntry::unclaimedReceivers() const {
    auto lock = TrackedLock(mMutex, kClass, "unclaimedReceivers");
    return mUnclaimedReceivers;
}

uint32_t CacheEntry::bytesOnHand() const {
    auto lock = TrackedLock(mMutex, kClass, "bytesOnHand");
    return mBytesOnHand;
}

uint32_t CacheEntry::bytesProcessed() const {
    auto lock = TrackedLock(mMutex, kClass, "bytesProcessed");
    return mBytesProcessed;
}

size_t CacheEntry::cachedChunks() const {
    auto lock = TrackedLock(mMutex, kClass, "cachedChunks");
    return mCachedChunks.size();
}

}  // namespace Oxad
