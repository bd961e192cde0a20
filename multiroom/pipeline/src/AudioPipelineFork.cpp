/*
 * Gives code that works on one fork of an audio pipeline a handle that does not keep the pipeline
 * alive. Calls lock the weak pointer, run on the pipeline with the fork's id and let go of the
 * strong reference on return. Once the pipeline is gone, notifications are dropped, and getters
 * answer with an identity value copied at construction, the last value read, or a fixed fallback.
 * Calls meant for the fetcher or transcoder look it up through the pipeline at call time.
 */
#include <limits>

#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipeline.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/TranscoderDataSink.h"

namespace Oxad {
namespace {
// Level used by the reporting overload that takes none.
constexpr int kDefaultFailureLevel = 5;
// Lowest int64 value, so a fork whose pipeline is gone sorts below any other time to expiry.
constexpr int64_t kNoExpiry = std::numeric_limits<int64_t>::min();
}  // namespace

// The pipeline must not be null, since the initialisers read from it. Identity values are copied
// so that they can still be logged and returned after the pipeline has gone.
AudioPipeline::Fork::Fork(std::shared_ptr<AudioPipeline> pipeline, uint32_t forkId)
    : mPipeline(pipeline),
      mPipelineId(pipeline->id()),
      mForkId(forkId),
      mMessageId(pipeline->getMessageId()),
      mContentId(pipeline->contentId()),
      mAudioSourceHint(pipeline->audioSourceHint()),
      mClientId(pipeline->clientId()),
      mCluster(pipeline->cluster()) {
    OXAD_LOG(kLogInfo, "AudioPipeline:Constructor:audioPipelineForkCreated,pipelineId=%u,forkId=%u", mPipelineId,
             mForkId);
}

AudioPipeline::Fork::~Fork() {
    OXAD_LOG(kLogInfo, "AudioPipeline:Destructor:audioPipelineForkDeleted,pipelineId=%u,forkId=%u", mPipelineId,
             mForkId);
}

// Refreshes mBitrate while the pipeline lives; afterwards the value from the last such read is
// returned.
uint32_t AudioPipeline::Fork::bitrate() {
    if (auto p = mPipeline.lock()) mBitrate = p->bitrate(mForkId);
    return mBitrate;
}

// Writes to the pipeline alone and leaves mBitrate as it is; the next read through the getter
// picks the new value up.
void AudioPipeline::Fork::bitrate(uint32_t bitsPerSecond) {
    if (auto p = mPipeline.lock()) p->bitrate(mForkId, bitsPerSecond);
}

uint32_t AudioPipeline::Fork::sampleRateHz() {
    if (auto p = mPipeline.lock()) return p->sampleRateHz(mForkId);
    OXAD_LOG(kLogError, "AudioPipeline:sampleRateHz:pipeline already destroyed,id=%u", mPipelineId);
    return 0;
}

void AudioPipeline::Fork::fetchRateMode(FetcherRateMode mode, const std::string &reason, FetcherRateSource source) {
    if (auto p = mPipeline.lock()) p->fetchRateMode(mForkId, mode, reason, source);
}

// A fork whose pipeline is gone reports the threshold as reached, whatever the byte count.
bool AudioPipeline::Fork::isOverThreshold(uint32_t bytes) {
    auto p = mPipeline.lock();
    if (!p) {
        OXAD_LOG(kLogError, "AudioPipeline:isOverThreshold:pipeline already destroyed,id=%u", mPipelineId);
        return true;
    }
    const uint32_t bitrate = p->bitrate(mForkId);
    // Turns the buffer time into bytes: at 320000 bit/s and 500 ms, 40000 * 500 / 1000 gives 20000
    // bytes, and exactly 20000 already counts as over. A bitrate of 0 gives false, as no threshold
    // can be derived. The product is formed before the division, so it has to fit in 32 bits; at
    // 40000 bytes per second that allows about 107 seconds.
    return bitrate != 0 && (bitrate / 8) * uint32_t(p->cacheEntryMsToBuffer()) / 1000 <= bytes;
}

// Falls back on the last value read, like bitrate().
int AudioPipeline::Fork::msToBuffer() {
    if (auto p = mPipeline.lock()) mMsToBuffer = p->cacheEntryMsToBuffer();
    return mMsToBuffer;
}

void AudioPipeline::Fork::onFetcherTrickle() {
    if (auto p = mPipeline.lock()) p->onFetcherTrickle(mForkId);
}

void AudioPipeline::Fork::buildHttpFetcherDownstreamSink(bool flag, const std::string &mimeType,
                                                         std::chrono::milliseconds start,
                                                         std::chrono::milliseconds end) {
    if (auto p = mPipeline.lock()) p->buildHttpFetcherDownstreamSink(mForkId, flag, mimeType, start, end);
}

void AudioPipeline::Fork::onDataThresholdReached() {
    if (auto p = mPipeline.lock()) p->onDataThresholdReached(mForkId);
}

void AudioPipeline::Fork::onDistributionComplete() {
    if (auto p = mPipeline.lock()) p->onDistributionComplete(mForkId);
}

// A destroyed pipeline counts as no zombie.
bool AudioPipeline::Fork::isZombie() {
    auto p = mPipeline.lock();
    return p && p->isZombie();
}

// Returns the fork's own copy, made under mMutex because onPipelineReuse can replace the id while
// the fork is in use.
std::string AudioPipeline::Fork::messageId() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "messageId");
    return mMessageId;
}

void AudioPipeline::Fork::messageId(const std::string &id) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "messageId");
    mMessageId = id;
}

// Uses the cluster taken at construction, so the answer does not depend on the pipeline being
// alive. Without a cluster the id is empty.
std::string AudioPipeline::Fork::clusterId() {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "clusterId");
    return mCluster ? mCluster->clusterId() : std::string();
}

// Keeps the last offset read, so the value does not jump to 0 when the pipeline goes;
// offsetAdjustment() does the same.
int64_t AudioPipeline::Fork::playerOffset() {
    if (auto p = mPipeline.lock()) mPlayerOffset = p->playerOffset();
    return mPlayerOffset;
}

int64_t AudioPipeline::Fork::offsetAdjustment() {
    if (auto p = mPipeline.lock()) mOffsetAdjustment = p->offsetAdjustment();
    return mOffsetAdjustment;
}

// Nothing is cached here, so the result drops to 0 once the pipeline is gone.
int64_t AudioPipeline::Fork::offsetFromStartOfTrack() const {
    auto p = mPipeline.lock();
    return p ? p->offsetFromStartOfTrack() : 0;
}

int64_t AudioPipeline::Fork::dynJoinOffsetMs() const {
    auto p = mPipeline.lock();
    return p ? p->dynJoinOffsetMs() : 0;
}

// kNoPlayAt stands in once there is no pipeline to ask.
int64_t AudioPipeline::Fork::lastPlayAtTime() {
    auto p = mPipeline.lock();
    return p ? p->lastPlayAtTime() : kNoPlayAt;
}

unsigned AudioPipeline::Fork::MTU() {
    if (auto p = mPipeline.lock()) return p->MTU(mForkId);
    OXAD_LOG(kLogError, "AudioPipeline:MTU:pipeline already destroyed,id=%u", mPipelineId);
    return kDefaultMTU;
}

// The new size is logged as an error and lost when the pipeline is gone; the getter then answers
// kDefaultMTU.
void AudioPipeline::Fork::MTU(unsigned bytes) {
    if (auto p = mPipeline.lock()) {
        p->MTU(mForkId, bytes);
        return;
    }
    OXAD_LOG(kLogError, "AudioPipeline:MTU:pipeline already destroyed,id=%u", mPipelineId);
}

void AudioPipeline::Fork::onHttpStatusCode(long code) {
    if (auto p = mPipeline.lock()) p->onHttpStatusCode(mForkId, code);
}

void AudioPipeline::Fork::onHttpResponseHeaders(HttpHeadersPtr headers) {
    if (auto p = mPipeline.lock()) p->onHttpResponseHeaders(mForkId, std::move(headers));
}

void AudioPipeline::Fork::onInputMimeType(const std::string &mime) {
    if (auto p = mPipeline.lock()) p->onInputMimeType(mForkId, mime);
}

void AudioPipeline::Fork::onOutputMimeType(const std::string &mime) {
    if (auto p = mPipeline.lock()) p->onOutputMimeType(mForkId, mime);
}

// The playlist type belongs to the pipeline as a whole, so no fork id is passed on.
void AudioPipeline::Fork::onPlaylistTypeUpdated(const std::string &type) {
    if (auto p = mPipeline.lock()) p->setPlaylistType(type);
}

// Callers get kGoneHttpStatus in place of a real status after the pipeline has been destroyed.
long AudioPipeline::Fork::httpStatusCode() {
    if (auto p = mPipeline.lock()) return p->httpStatusCode(mForkId);
    OXAD_LOG(kLogError, "AudioPipeline:httpStatusCode:pipeline already destroyed,id=%u", mPipelineId);
    return kGoneHttpStatus;
}

AudioPipeline::HttpHeadersPtr AudioPipeline::Fork::httpResponseHeaders() {
    if (auto p = mPipeline.lock()) return p->httpResponseHeaders(mForkId);
    OXAD_LOG(kLogError, "AudioPipeline:httpResponseHeaders:pipeline already destroyed,id=%u", mPipelineId);
    return nullptr;
}

std::string AudioPipeline::Fork::outputMimeType() {
    // Passes the largest duration the type can hold, so the fork sets no shorter limit of its own.
    if (auto p = mPipeline.lock()) return p->outputMimeType(mForkId, std::chrono::milliseconds::max());
    OXAD_LOG(kLogError, "AudioPipeline:outputMimeType:pipeline already destroyed,id=%u", mPipelineId);
    return std::string();
}

void AudioPipeline::Fork::onFetchComplete(bool success) {
    if (auto p = mPipeline.lock()) p->onFetchComplete(mForkId, success);
}

void AudioPipeline::Fork::reportDownloadTrackFailureWithMetadata(const std::string &type, const std::string &reason,
                                                                 bool reportToCloud, std::shared_ptr<Device> device) {
    reportDownloadTrackFailureWithMetadata(type, reason, reportToCloud, kDefaultFailureLevel, std::move(device));
}

void AudioPipeline::Fork::reportDownloadTrackFailureWithMetadata(const std::string &type, const std::string &reason,
                                                                 bool reportToCloud, int level,
                                                                 std::shared_ptr<Device> device) {
    if (auto p = mPipeline.lock())
        p->reportDownloadTrackFailureWithMetadata(mForkId, type, reason, reportToCloud, level, std::move(device));
}

void AudioPipeline::Fork::reportTrackLocalFailures(const std::string &type, const std::string &reason) {
    if (auto p = mPipeline.lock()) p->reportTrackLocalFailures(mForkId, type, reason);
}

void AudioPipeline::Fork::onTearDownExpected(const std::string &reason) {
    if (auto p = mPipeline.lock()) p->onTearDownExpected(mForkId, reason);
}

bool AudioPipeline::Fork::isTearDownExpected() const {
    if (auto p = mPipeline.lock()) return p->isTearDownExpected(mForkId);
    OXAD_LOG(kLogError, "AudioPipeline:isTearDownExpected:pipeline already destroyed,id=%u", mPipelineId);
    return false;
}

// The mutex is held over both the refresh and the copy, so a concurrent caller cannot change the
// key between them. It is not recursive, so the pipeline's currentCryptoData must not call back
// into this method. After the pipeline has gone, the last key fetched here is still returned.
CryptoKeyData AudioPipeline::Fork::currentCryptoData() {
    std::lock_guard<std::mutex> lock(mCryptoKeyDataMutex);
    if (auto p = mPipeline.lock()) {
        mCryptoKeyData = p->currentCryptoData(mForkId);
    } else {
        OXAD_LOG(kLogWarning, "AudioPipeline:currentCryptoData:pipeline already destroyed,id=%u", mPipelineId);
    }
    return mCryptoKeyData;
}

// Does not touch the cached mCryptoKeyData; the next currentCryptoData call fetches the key in
// force after the rotation.
bool AudioPipeline::Fork::rotateCryptoKeyData(bool generateNext) {
    if (auto p = mPipeline.lock()) return p->rotateCryptoKeyData(mForkId, generateNext);
    OXAD_LOG(kLogError, "AudioPipeline:rotateCryptoKeyData:pipeline already destroyed,id=%u", mPipelineId);
    return false;
}

void AudioPipeline::Fork::oxaspStreamTerminationInfo(uint64_t lastTimestamp, uint32_t ssrc,
                                                     uint16_t lastSequenceNumber) {
    if (auto p = mPipeline.lock()) p->oxaspStreamTerminationInfo(mForkId, lastTimestamp, ssrc, lastSequenceNumber);
}

// Holds for a music client on the UDP transport whose stream id is odd: id 7 qualifies, id 8 does
// not. Without a pipeline the answer is false.
bool AudioPipeline::Fork::isOXASPForMusicTreatment() {
    auto p = mPipeline.lock();
    return p && p->usingOxaspUdpTransport() && CommonUtil::isMusicClient(mClientId) && (p->oxaspStreamId() & 1u) != 0;
}

uint32_t AudioPipeline::Fork::oxaspStreamId() const {
    auto p = mPipeline.lock();
    return p ? p->oxaspStreamId() : kNoStreamId;
}

int64_t AudioPipeline::Fork::timeToExpiry(uint64_t timestamp) const {
    auto p = mPipeline.lock();
    return p ? p->timeToExpiry(timestamp, mForkId) : kNoExpiry;
}

namespace {
// The strong pipeline reference ends on return, while the returned pointer keeps the fetcher
// itself alive for the caller's next call. Null means that the pipeline or its fetcher is gone.
std::shared_ptr<AudioFetcher> forkFetcher(const std::weak_ptr<AudioPipeline> &pipeline, uint32_t forkId) {
    auto p = pipeline.lock();
    return p ? p->fetcher(forkId) : nullptr;
}
}  // namespace

// 0 also stands for a missing fetcher, so it cannot be read as proof of an empty body.
int64_t AudioPipeline::Fork::contentLength() {
    auto fetcher = forkFetcher(mPipeline, mForkId);
    return fetcher ? fetcher->contentLength() : 0;
}

// With no fetcher there is no transfer left to abort, which counts as success.
bool AudioPipeline::Fork::abortCurrentTransfer() {
    auto fetcher = forkFetcher(mPipeline, mForkId);
    return fetcher ? fetcher->abortCurrentTransfer() : true;
}

int64_t AudioPipeline::Fork::seekCallback(int64_t offset, int whence) {
    OXAD_LOG(kLogInfo, "AudioPipeline:seekCallback:pipelineId=%u, Seek Callback with byte offset= %lld", mPipelineId,
             static_cast<long long>(offset));
    auto fetcher = forkFetcher(mPipeline, mForkId);
    return fetcher ? fetcher->seekCallback(offset, whence) : 0;
}

// Without a fetcher the answer is Fetcher, the same as when the fetcher handles seeks itself;
// Transcoder is returned for a live fetcher that does not.
AudioPipeline::SeekHandler AudioPipeline::Fork::seekHandler() {
    auto fetcher = forkFetcher(mPipeline, mForkId);
    if (!fetcher) return AudioPipeline::Fetcher;
    return fetcher->isSeekHandler() ? AudioPipeline::Fetcher : AudioPipeline::Transcoder;
}

// Goes from the pipeline to the fork's transcoder and gives 0 if either is missing. The number is
// in the ticks of the transcoder's own duration type.
int64_t AudioPipeline::Fork::offsetAdjustmentByTranscoder() const {
    std::shared_ptr<AudioPipeline> p = mPipeline.lock();
    std::shared_ptr<Oxad::Transcoder::TranscoderDataSink> t = p ? p->transcoder(mForkId) : nullptr;
    return t ? t->offsetAdjustment().count() : 0;
}

// For a local device source the fetcher holds the current value, so it is asked directly; other
// sources use the value stored on the pipeline, and their fetcher is not consulted.
int64_t AudioPipeline::Fork::offsetAdjustmentBySourceFetcher() {
    auto p = mPipeline.lock();
    if (!p) return 0;
    if (!p->isLocalDeviceSource()) return p->storedOffsetAdjustmentBySourceFetcher();
    auto fetcher = p->fetcher(mForkId);
    return fetcher ? fetcher->offsetAdjustment().count() : 0;
}

}  // namespace Oxad
