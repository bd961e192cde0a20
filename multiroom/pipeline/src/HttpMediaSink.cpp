#include "oxad/HttpMediaSink.h"

#include <algorithm>
#include <stdexcept>

#include "oxad/AudioDistributionManager.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "HttpMediaSink";
// A paused writer looks at the clock at least this often: the boot-time
// clock may be moved (a suspend) without anyone waking the gate.
constexpr std::chrono::milliseconds kLongestWait{100};

void countTransferHealth(const char *metric) {
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric("oxad", "TransferHealth", metric, 1, {}, metrics::kEmptyTaviraMetricId);
}
}  // namespace

constexpr std::chrono::seconds HttpMediaSink::kTrickleInterval;
constexpr std::chrono::seconds HttpMediaSink::kZombieTrickleInterval;
constexpr std::chrono::seconds HttpMediaSink::kCloudTrickleLimit;
constexpr std::chrono::seconds HttpMediaSink::kPeerTrickleLimit;

HttpMediaSink::HttpMediaSink(const Media::Common::MediaConfig &config, std::shared_ptr<AudioPipeline::Fork> fork,
                             HttpAudioFetcher *fetcher)
    : mConfig(config),
      mFork(std::move(fork)),
      mFetcher(fetcher),
      mNextTrickleTime(BootTimeClock::now()),
      mLastProgressTime(BootTimeClock::now()) {}

HttpMediaSink::~HttpMediaSink() { stop(); }

HttpMediaSink::Lock HttpMediaSink::lock(const char *function) {
    return TrackedLock(mRateModeMutex, kClass, function, "mRateModeMutex");
}

bool HttpMediaSink::writingAllowed() const {
    return mRateMode == FetcherRateMode::Full && (mActive || mBytesWritten <= kPrefetchBytes);
}

void HttpMediaSink::wake() { mCondition.notify_all(); }

void HttpMediaSink::stop() {
    if (mStopped.exchange(true)) return;
    // Taken and let go so that a writer between its check and its wait
    // cannot miss the wake-up.
    { auto held = lock("stop"); }
    wake();
}

void HttpMediaSink::resetSink() {
    auto held = lock("resetSink");
    mRateMode = FetcherRateMode::Full;
    mNextTrickleTime = BootTimeClock::now();
    mRateModeReason = "unactivated";
    mTrickleStartTime = BootTimeClock::time_point();
    mBytesWritten = 0;
}

void HttpMediaSink::setActive(bool active) {
    auto held = lock("setActive");
    if (active == mActive) return;
    mActive = active;
    wake();
}

void HttpMediaSink::trickle() {
    auto held = lock("trickle");
    mNextTrickleTime = BootTimeClock::now();
    wake();
}

void HttpMediaSink::rateMode(FetcherRateMode mode, const std::string &reason) {
    auto held = lock("rateMode");
    if (mode != mRateMode) {
        mTrickleStartTime = mode == FetcherRateMode::Trickle ? BootTimeClock::now() : BootTimeClock::time_point();
        mRateMode = mode;
        wake();
    }
    mRateModeReason = reason;
}

bool HttpMediaSink::isTrickleNeeded() {
    auto held = lock("isTrickleNeeded");
    if (mRateMode == FetcherRateMode::Paused) return false;
    if (BootTimeClock::now() > mNextTrickleTime) return true;
    if (mRateMode != FetcherRateMode::Trickle) return false;
    if (mPending.empty()) return false;
    OXAD_LOG(kLogInfo, "HttpMediaSink:isTrickleNeeded:trickling again due to coalesced data,id=%s,size=%zu",
             mConfig.id.c_str(), mPending.size());
    return true;
}

bool HttpMediaSink::isReadyToWrite(bool force) {
    bool letThrough = false;
    {
        auto held = lock("isReadyToWrite");
        const bool ready = writingAllowed() || force;
        const bool trickleNeeded = isTrickleNeeded();
        if (!ready) {
            if (!trickleNeeded) return false;
            OXAD_LOG(kLogInfo, "HttpMediaSink:newCurlData:pausedButLettingAChunkThrough,id=%s,reason=%s",
                     mConfig.id.c_str(), mRateModeReason.c_str());
            letThrough = true;
        }
        const bool zombie = mFork && mFork->isZombie();
        mNextTrickleTime = BootTimeClock::now() + (zombie ? kZombieTrickleInterval : kTrickleInterval);
    }
    if (letThrough && mFork) mFork->onFetcherTrickle();
    return true;
}

void HttpMediaSink::waitIfPaused() {
    auto held = lock("waitIfPaused");
    for (;;) {
        if (writingAllowed() || mStopped) return;
        const BootTimeClock::time_point now = BootTimeClock::now();
        if (now >= mNextTrickleTime) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mNextTrickleTime - now);
        mCondition.wait_for(held, std::min(left + std::chrono::milliseconds(1), kLongestWait));
    }
}

bool HttpMediaSink::shouldUnpauseWrite() {
    auto held = lock("shouldUnpauseWrite");
    if ((mRateMode == FetcherRateMode::Full && mActive) || isTrickleNeeded()) return true;
    if (mTrickleStartTime == BootTimeClock::time_point()) return false;
    const bool cloud = !mFetcher || mFetcher->isFetchingFromCloud();
    const std::chrono::nanoseconds limit = cloud ? kCloudTrickleLimit : kPeerTrickleLimit;
    const std::chrono::nanoseconds trickling = BootTimeClock::now() - mTrickleStartTime;
    if (trickling <= limit) return false;
    OXAD_LOG(kLogWarning, "HttpMediaSink:curlProgress:reason=trickledForTooLong, stopping, trickleDurationNs=%llu",
             static_cast<unsigned long long>(trickling.count()));
    countTransferHealth("TransferAbortedForPausedFetcher");
    mTrickleStartTime = BootTimeClock::time_point();
    std::shared_ptr<AudioPipeline> pipeline = mFork ? mFork->pipeline().lock() : nullptr;
    std::shared_ptr<AudioDistributionManager> distribution = Vp::madm;
    if (pipeline && distribution) distribution->postForceDeletePipeline(pipeline, true, false);
    return false;
}

bool HttpMediaSink::handOn(const char *bytes, size_t size) {
    auto data = std::make_shared<Chunk::Data>(reinterpret_cast<uint8_t *>(const_cast<char *>(bytes)),
                                              uint32_t(size), false);
    mFetcher->onData(Chunk(std::move(data), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
    mBytesWritten += uint32_t(size);
    return true;
}

bool HttpMediaSink::writeChunk(const std::vector<char> &data) {
    const bool gathering = !mPending.empty() || data.size() < kCoalesceBytes;
    if (gathering) {
        mPending.insert(mPending.end(), data.begin(), data.end());
        if (mPending.size() < kCoalesceBytes) return true;
    }
    const std::vector<char> &bytes = gathering ? mPending : data;
    try {
        if (!mFetcher) {
            OXAD_LOG(kLogError, "HttpMediaSink:writeChunk:write chunk sink unavailable");
            countTransferHealth("TransferAbortedForNoSink");
            return false;
        }
        handOn(bytes.data(), bytes.size());
        const uint32_t sinceProgress = mBytesWritten - mBytesAtLastProgress;
        if (sinceProgress > kProgressBytes) {
            const BootTimeClock::time_point now = BootTimeClock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastProgressTime).count();
            const double mbps = elapsed > 0 ? double(sinceProgress) * 8 / double(elapsed) / 1000 : 0.0;
            OXAD_LOG(kLogInfo, "HttpMediaSink:writeChunk:transferProgress,id=%u,fork=%u,bytes=%u,throughputMbps=%f",
                     mFork ? mFork->id() : 0u, mFork ? mFork->forkId() : 0u, mBytesWritten.load(), mbps);
            mBytesAtLastProgress = mBytesWritten;
            mLastProgressTime = now;
        }
    } catch (const std::runtime_error &e) {
        OXAD_LOG(kLogError, "HttpMediaSink:writeChunkFailed:exception:%s", e.what());
        return false;
    }
    mPending.clear();
    return true;
}

void HttpMediaSink::onWriteComplete() {
    if (mPending.empty()) return;
    try {
        if (mFetcher) {
            handOn(mPending.data(), mPending.size());
        } else {
            mBytesWritten += uint32_t(mPending.size());
        }
    } catch (const std::runtime_error &e) {
        OXAD_LOG(kLogError, "HttpMediaSink:writeChunkFailed:exception:%s", e.what());
    }
    mPending.clear();
}

}  // namespace Oxad
