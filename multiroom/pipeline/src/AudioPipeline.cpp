#include "oxad/AudioPipeline.h"

#include <limits>

#include "oxad/AudioFetcher.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/RTPJitterBuffer.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000ULL;
constexpr uint32_t kKeyIndexCycle = 4;
constexpr int64_t kNoExpiry = std::numeric_limits<int64_t>::min();

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}
}  // namespace

AudioPipeline::AudioPipeline(const Identity &identity, const CryptoKeyData &current, const CryptoKeyData &next)
    : mIdentity(identity), mInitialCurrent(current), mInitialNext(next) {}

AudioPipeline::~AudioPipeline() = default;

void AudioPipeline::initialize(unsigned forks) {
    std::vector<std::shared_ptr<Fork>> made;
    for (unsigned i = 0; i < forks; ++i) made.push_back(std::make_shared<Fork>(shared_from_this(), i));
    {
        auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "initialize", "mCryptoMutex");
        auto stateLock = TrackedLock(mMutex, "AudioPipeline", "initialize");
        mForkStates.resize(forks);
        for (ForkState &state : mForkStates) state.keys = {mInitialCurrent, mInitialNext};
    }
    auto lock = TrackedLock(mMutex, "AudioPipeline", "initialize");
    mForks = std::move(made);
}

std::shared_ptr<AudioPipeline::Fork> AudioPipeline::fork(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "fork");
    return forkId < mForks.size() ? mForks[forkId] : nullptr;
}

unsigned AudioPipeline::forkCount() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "forkCount");
    return unsigned(mForks.size());
}

std::string AudioPipeline::contentId() const { return mIdentity.contentId; }
std::string AudioPipeline::getMessageId() const { return mIdentity.messageId; }
std::string AudioPipeline::audioSourceHint() const { return mIdentity.audioSourceHint; }

bool AudioPipeline::isDropoutForced() const {
    OSInterface *osi = Vp::mosi;
    return osi && osi->isDropoutForced();
}

bool AudioPipeline::isPlayingSingleton() const {
    std::shared_ptr<DeviceCluster> c = cluster();
    return c && c->clusterType() == ClusterType::Singleton;
}

AudioPipeline::ForkState *AudioPipeline::state(unsigned forkId, const char *operation) {
    if (forkId < mForkStates.size()) return &mForkStates[forkId];
    OXAD_LOG(kLogWarning, "AudioPipeline:%s:invalid fork,id=%u,forkId=%u", operation, id(), forkId);
    return nullptr;
}

const AudioPipeline::ForkState *AudioPipeline::state(unsigned forkId, const char *operation) const {
    return const_cast<AudioPipeline *>(this)->state(forkId, operation);
}

uint32_t AudioPipeline::sampleRateHz(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "sampleRateHz");
    const ForkState *s = state(forkId, "sampleRateHz");
    return s ? s->sampleRate : 0;
}

void AudioPipeline::sampleRateHz(unsigned forkId, uint32_t rate) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "sampleRateHz");
    if (ForkState *s = state(forkId, "sampleRateHz")) s->sampleRate = rate;
}

uint32_t AudioPipeline::bitrate(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "bitrate");
    const ForkState *s = state(forkId, "bitrate");
    return s ? s->bitrate : 0;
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

void AudioPipeline::lastPlayAtTime(std::chrono::nanoseconds playAt) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "lastPlayAtTime");
    mLastPlayAtTime = playAt.count();
}

bool AudioPipeline::isPlaying() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
    return mPlaying;
}

void AudioPipeline::isPlaying(bool playing) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
    mPlaying = playing;
}

int64_t AudioPipeline::playerOffset() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playerOffset");
    return mPlayerOffset;
}

int64_t AudioPipeline::offsetAdjustment() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustment");
    return mOffsetAdjustment;
}

void AudioPipeline::offsetAdjustment(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustment");
    mOffsetAdjustment = ms;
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

int64_t AudioPipeline::offsetFromStartOfTrack() const {
    const int64_t adjustment = offsetAdjustment();
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetFromStartOfTrack");
    return adjustment + mLogicalOffset + mDynJoinOffset;
}

int64_t AudioPipeline::timeToExpiry(uint64_t samples, unsigned forkId) const {
    const uint32_t rate = sampleRateHz(forkId);
    if (samples == 0 || rate == 0) return kNoExpiry;
    const int64_t playAt = lastPlayAtTime();
    if (playAt == kNoPlayAt || !isPlaying()) return kExpiryUnknownNs;
    const uint64_t intoTrack = samples * kNsPerSecond / rate;
    // Wrapped sums (timestamps far out) are still a defined answer.
    return int64_t(uint64_t(playAt) + intoTrack - uint64_t(offsetFromStartOfTrack()) * uint64_t(kNsPerMs) -
                   uint64_t(commonNowNs()));
}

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
    return keys.size() < 2 ? CryptoKeyData() : *std::next(keys.begin());
}

bool AudioPipeline::rotateCryptoKeyData(unsigned forkId, bool generateNext) {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "rotateCryptoKeyData", "mCryptoMutex");
    if (forkId >= mForkStates.size() || mForkStates[forkId].keys.size() <= 1) {
        OXAD_LOG(generateNext ? kLogError : kLogInfo, "AudioPipeline:rotateCryptoKeyData:Could not rotate crypto key.");
        return false;
    }
    std::list<CryptoKeyData> &keys = mForkStates[forkId].keys;
    keys.pop_front();
    if (generateNext) {
        // The receivers get the new key from the distribution, a cycle
        // ahead of its use.
        keys.push_back(CryptoKeyUtil::newCryptoKeyData((keys.back().index() + 1) % kKeyIndexCycle));
    }
    return true;
}

void AudioPipeline::nextCryptoKeyData(const CryptoKeyData &key) {
    auto lock = TrackedLock(mCryptoMutex, "AudioPipeline", "nextCryptoKeyData", "mCryptoMutex");
    if (mForkStates.size() >= 2) {
        OXAD_LOG(kLogError, "AudioPipeline:nextCryptoKeyData:receiver device pipeline with multiple forks,id=%u", id());
    }
    if (mForkStates.empty()) mForkStates.resize(1);
    mForkStates[0].keys.push_back(key);
}

void AudioPipeline::oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                               uint16_t sequenceNumber) {
    onTearDownExpected(forkId, "");
    auto lock = TrackedLock(mMutex, "AudioPipeline", "oxaspStreamTerminationInfo");
    if (ForkState *s = state(forkId, "oxaspStreamTerminationInfo")) s->terminationInfoSent = true;
}

void AudioPipeline::onFetchComplete(unsigned forkId, bool success) {
    OXAD_LOG(kLogInfo, "AudioPipeline:onFetchComplete:id=%u,fork=%u,success=%d", id(), forkId, int(success));
}

void AudioPipeline::onHttpStatusCode(unsigned forkId, long code) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onHttpStatusCode");
    ForkState *s = state(forkId, "onHttpStatusCode");
    if (!s || s->statusSet) return;
    s->statusSet = true;
    s->statusPromise->set_value(code);
}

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

void AudioPipeline::onInputMimeType(unsigned forkId, const std::string &mime) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onInputMimeType");
    if (ForkState *s = state(forkId, "onInputMimeType")) s->inputMime = mime;
}

std::string AudioPipeline::inputMimeType(unsigned forkId) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "inputMimeType");
    const ForkState *s = state(forkId, "inputMimeType");
    return s ? s->inputMime : std::string();
}

void AudioPipeline::onOutputMimeType(unsigned forkId, const std::string &mime) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onOutputMimeType");
    if (ForkState *s = state(forkId, "onOutputMimeType")) s->outputMime = mime;
}

std::string AudioPipeline::outputMimeType(unsigned forkId, std::chrono::milliseconds wait) const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "outputMimeType");
    const ForkState *s = state(forkId, "outputMimeType");
    return s ? s->outputMime : std::string();
}

void AudioPipeline::reportDownloadTrackFailureWithMetadata(unsigned forkId, const std::string &type,
                                                           const std::string &reason, bool reportToCloud, int level,
                                                           std::shared_ptr<Device> device) {
    OXAD_LOG(kLogInfo, "AudioPipeline:reportDownloadTrackFailureWithMetadata:id=%u, type=%s, reason=%s", id(),
             type.c_str(), reason.c_str());
}

void AudioPipeline::reportTrackLocalFailures(unsigned forkId, const std::string &type, const std::string &reason) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "reportTrackLocalFailures");
    mLocalFailures[type] = reason;
}

std::map<std::string, std::string> AudioPipeline::getLocalFailures() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "getLocalFailures");
    return mLocalFailures;
}

void AudioPipeline::onTearDownExpected(unsigned forkId, const std::string &reason) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "onTearDownExpected");
    for (ForkState &s : mForkStates) s.tearDownExpected = true;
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

void AudioPipeline::fetchRateMode(unsigned forkId, FetcherRateMode mode, const std::string &reason,
                                  FetcherRateSource source) {
    std::shared_ptr<AudioFetcher> target;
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

void AudioPipeline::onDataThresholdReached(unsigned forkId) {
    OXAD_LOG(kLogInfo, "AudioPipeline:onDataThresholdReached:id=%u,fork=%u", id(), forkId);
}

void AudioPipeline::onDistributionComplete(unsigned forkId) {
    OXAD_LOG(kLogInfo, "AudioPipeline:onDistributionComplete:id=%u,fork=%u", id(), forkId);
}

void AudioPipeline::buildHttpFetcherDownstreamSink(unsigned forkId, bool flag, const std::string &mimeType,
                                                   std::chrono::milliseconds start, std::chrono::milliseconds end) {
    OXAD_LOG(kLogInfo, "AudioPipeline:buildHttpFetcherDownstreamSink:id=%u,fork=%u,mimeType=%s", id(), forkId,
             mimeType.c_str());
}

void AudioPipeline::updateDropoutTracker(uint64_t sampleRate, bool concealed, uint64_t samples) {
    if (clientId() != ClientId::ZELT) return;
    std::shared_ptr<DeviceCluster> c = cluster();
    const int devices = c ? int(c->devices().size()) : 1;
    bool notify;
    {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "updateDropoutTracker");
        notify = concealed ? mDropoutTracker.notifyDropout(sampleRate, devices, samples)
                           : mDropoutTracker.notifySound(sampleRate, devices, samples);
    }
    if (notify) OXAD_LOG(kLogInfo, "AudioPipeline:updateDropoutTracker:id=%u, Notifing source device", id());
}

void AudioPipeline::reportSystemMetricToSource(std::map<std::string, std::string> &metrics, bool flag) {
    OXAD_LOG(kLogInfo, "AudioPipeline:reportSystemMetricToSource:id=%u,metrics=%s", id(),
             CommonUtil::toString(metrics).c_str());
}

}  // namespace Oxad
