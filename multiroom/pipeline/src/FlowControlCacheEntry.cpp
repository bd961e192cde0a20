/*
 * Queues audio chunks for one receiver and passes them on one at a time, oldest first, paced by a
 * timer. An end of stream is only noted while chunks are left, and goes downstream once the queue
 * is empty. The queue and both closed flags are shared under mMutex, which is released before a
 * chunk or the end of stream is pushed on.
 */
#include <sstream>

#include "oxad/CacheEntry.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "FlowControlCacheEntry";
constexpr int64_t kNsPerMs = 1000000;
}  // namespace

FlowControlCacheEntry::FlowControlCacheEntry(std::shared_ptr<AudioPipeline::Fork> fork,
                                             const std::list<std::string> &receiverKeys, ClientId clientId,
                                             const qzf::ProgressFunction &progress)
    : CacheEntry(fork, receiverKeys, clientId), ThrottleBase(fork, kBufferDuration, kClass) {
    setProgress(progress);
}

FlowControlCacheEntry::~FlowControlCacheEntry() {
    // Both calls belong in this destructor: once a base class destructor runs, virtual calls no
    // longer reach the overrides in this class.
    disconnectAll();
    join();
    OXAD_LOG(kLogInfo, "FlowControlCacheEntry:Destructor:FlowControlCacheEntryDeleted,id=%u,fork=%u", id(),
             mFork ? mFork->forkId() : 0u);
}

const void *FlowControlCacheEntry::typeId() const { return &constants::kKindFlowControlCacheEntry; }

void FlowControlCacheEntry::pushChunk(const Chunk &chunk) {
    {
        auto lock = TrackedLock(mMutex, kClass, "pushChunk");
        mQueue.push_back(chunk);
    }
    // Runs with mMutex released, which firstChunkTimestamp() and lastChunkTimestamp() take
    // themselves.
    updateLeadTimeRange();
    auto lock = TrackedLock(mMutex, kClass, "pushChunk");
    // The queue was empty, so the timer has to be armed again.
    if (mQueue.size() == 1) resetTimer();
}

void FlowControlCacheEntry::pushQueuedChunk() {
    Chunk chunk;
    {
        auto lock = TrackedLock(mMutex, kClass, "pushQueuedChunk");
        // The queue may well be empty here, since eos() arms the timer whether or not chunks are
        // left.
        if (mQueue.empty()) return;
        chunk = mQueue.front();
        mQueue.pop_front();
    }
    pushNonblocking(std::move(chunk));
}

uint64_t FlowControlCacheEntry::firstChunkTimestamp() {
    auto lock = TrackedLock(mMutex, kClass, "firstChunkTimestamp");
    return mQueue.empty() ? kNoTimestamp : uint64_t(mQueue.front().timestamp);
}

uint64_t FlowControlCacheEntry::lastChunkTimestamp() {
    auto lock = TrackedLock(mMutex, kClass, "lastChunkTimestamp");
    return mQueue.empty() ? kNoTimestamp : uint64_t(mQueue.back().timestamp);
}

uint32_t FlowControlCacheEntry::sampleRateFrontEnqueuedChunk() const {
    auto lock = TrackedLock(mMutex, kClass, "sampleRateFrontEnqueuedChunk");
    return queuedSampleRate(mQueue.empty() ? nullptr : &mQueue.front());
}

void FlowControlCacheEntry::eos() {
    {
        auto lock = TrackedLock(mMutex, kClass, "eos");
        mClosed = true;
        // Queued chunks stay; the zero delay only makes the timer due at once.
        resetTimer(std::chrono::milliseconds(0));
    }
    if (!leadTimeRangeSet()) return;
    std::ostringstream text;
    text << kClass << ":" << "eos" << ":" << "id=" << id() << ",fork=" << (mFork ? mFork->forkId() : 0u)
         << ",lead time range = " << minLeadTimeMs() << "-" << maxLeadTimeMs() << "ms";
    OXAD_LOG(kLogInfo, "%s", text.str().c_str());
}

void FlowControlCacheEntry::maybeCloseDownstream() {
    {
        auto lock = TrackedLock(mMutex, kClass, "maybeCloseDownstream");
        // Test and set share one lock, so a second caller stops here and the end of stream goes
        // out once.
        if (mDownstreamClosed || !mClosed || !mQueue.empty()) return;
        mDownstreamClosed = true;
    }
    OXAD_LOG(kLogInfo, "FlowControlCacheEntry:close:Closing downstream ,id=%u,fork=%u", id(),
             mFork ? mFork->forkId() : 0u);
    pushEosNonblocking();
    stopTimer(false);
    if (mFork) mFork->onDistributionComplete();
}

bool FlowControlCacheEntry::isOverThreshold() const {
    const int64_t msToBuffer = mFork ? mFork->msToBuffer() : 0;
    auto lock = TrackedLock(mMutex, kClass, "isOverThreshold");
    // Compared in nanoseconds: 500 ms to buffer means a threshold of 500000000, and no fork means
    // 0.
    return mHighestProcessedTimestamp >= msToBuffer * kNsPerMs;
}

size_t FlowControlCacheEntry::queued() const {
    auto lock = TrackedLock(mMutex, kClass, "queued");
    return mQueue.size();
}

}  // namespace Oxad
