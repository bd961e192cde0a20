#include <sstream>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/ThrottleDataSink.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "ThrottleDataSink";
constexpr uint64_t kSamplesPerLogUnit = 960;
constexpr uint64_t kLogEvery = 1000;
}  // namespace

ThrottleDataSink::ThrottleDataSink(std::shared_ptr<AudioPipeline::Fork> fork, std::chrono::seconds leadTime,
                                   bool localSource)
    : ThrottleBase(fork, leadTime, kClass), mPipelineFork(std::move(fork)), mLocalSource(localSource) {}

ThrottleDataSink::~ThrottleDataSink() {
    disconnectAll();
    join();
    OXAD_LOG(kLogInfo, "ThrottleDataSink:Destructor:ThrottleDataSinkDeleted,id=%u,fork=%u",
             mPipelineFork ? mPipelineFork->id() : 0u, mPipelineFork ? mPipelineFork->forkId() : 0u);
}

const void *ThrottleDataSink::typeId() const { return &constants::kKindThrottle; }

void ThrottleDataSink::process(Chunk chunk) {
    {
        auto lock = TrackedLock(mMutex, kClass, "process");
        const uint64_t timestamp = uint64_t(chunk.timestamp);
        if ((timestamp / kSamplesPerLogUnit) % kLogEvery == 0) {
            OXAD_LOG(kLogInfo,
                     "ThrottleDataSink:process:received packet timestamp = %llu, chunks on hand = %zu, id=%u, fork=%u",
                     (unsigned long long)timestamp, mQueue.size(), mPipelineFork ? mPipelineFork->id() : 0u,
                     mPipelineFork ? mPipelineFork->forkId() : 0u);
        }
        mQueue.push_back(std::move(chunk));
    }
    if (!mLocalSource) updateLeadTimeRange();
    auto lock = TrackedLock(mMutex, kClass, "process");
    // A queue that ran empty restarts the pacing.
    if (mQueue.size() == 1) resetTimer();
}

void ThrottleDataSink::eos() {
    {
        auto lock = TrackedLock(mMutex, kClass, "eos");
        mEosReceived = true;
        resetTimer(std::chrono::milliseconds(0));
    }
    if (!leadTimeRangeSet()) return;
    std::ostringstream text;
    text << kClass << ":" << "eos" << ":" << "id=" << cid() << ",fork=" << (mPipelineFork ? mPipelineFork->forkId() : 0u)
         << ",lead time range = " << minLeadTimeMs() << "-" << maxLeadTimeMs() << "ms";
    OXAD_LOG(kLogInfo, "%s", text.str().c_str());
}

void ThrottleDataSink::maybeCloseDownstream() {
    {
        auto lock = TrackedLock(mMutex, kClass, "maybeCloseDownstream");
        if (mDownstreamClosed || !mEosReceived || !mQueue.empty()) return;
        OXAD_LOG(kLogInfo, "ThrottleDataSink:close:closing downstream,id=%u,fork=%u",
                 mPipelineFork ? mPipelineFork->id() : 0u, mPipelineFork ? mPipelineFork->forkId() : 0u);
        mDownstreamClosed = true;
    }
    pushEos();
    stopTimer(false);
}

uint64_t ThrottleDataSink::firstChunkTimestamp() {
    auto lock = TrackedLock(mMutex, kClass, "firstChunkTimestamp");
    return mQueue.empty() ? kNoTimestamp : uint64_t(mQueue.front().timestamp);
}

uint64_t ThrottleDataSink::lastChunkTimestamp() {
    auto lock = TrackedLock(mMutex, kClass, "lastChunkTimestamp");
    return mQueue.empty() ? kNoTimestamp : uint64_t(mQueue.back().timestamp);
}

uint32_t ThrottleDataSink::sampleRateFrontEnqueuedChunk() const {
    auto lock = TrackedLock(mMutex, kClass, "sampleRateFrontEnqueuedChunk");
    return queuedSampleRate(mQueue.empty() ? nullptr : &mQueue.front());
}

void ThrottleDataSink::pushQueuedChunk() {
    Chunk chunk;
    {
        auto lock = TrackedLock(mMutex, kClass, "pushQueuedChunk");
        if (mQueue.empty()) return;
        chunk = std::move(mQueue.front());
        mQueue.pop_front();
    }
    push(std::move(chunk));
}

size_t ThrottleDataSink::queued() const {
    auto lock = TrackedLock(mMutex, kClass, "queued");
    return mQueue.size();
}

}  // namespace Oxad
