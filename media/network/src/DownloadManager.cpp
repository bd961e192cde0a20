#include "media/network/DownloadManager.h"

#include <limits>
#include <thread>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/IcyMetadataFilterSink.h"

namespace Media {
namespace Network {

using Common::LogEntry;
using Common::TrackedGuard;
using DataAction = HttpHandlerInterface::DataAction;
using Result = HttpHandlerInterface::DownloadResult;

namespace {
const char *const kTag = "DownloadManager";
constexpr auto kPausePollInterval = std::chrono::milliseconds(10);
constexpr long kForcedStatus = 200;
constexpr long kPartialContent = 206;
constexpr float kNanosPerSecond = 1e9f;
constexpr float kBitsPerMegabit = 1e6f;
constexpr uint32_t kBitsPerByte = 8;

float seconds(std::chrono::steady_clock::duration d) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / kNanosPerSecond;
}
}  // namespace

DownloadManager::DownloadManager(const Common::MediaConfig &config, HttpHandlerInterface *handler,
                                 std::shared_ptr<DownloadListenerInterface> listener,
                                 std::shared_ptr<BandwidthMonitor> monitor, std::shared_ptr<ClockInterface> clock)
    : mConfig(config),
      mHandler(handler),
      mMonitor(std::move(monitor)),
      mClock(std::move(clock)),
      mListener(std::move(listener)),
      mStallThreshold(config.stallThresholdSeconds) {
    mHandler->setObserver(this);
    mHandler->initialize();
}

DownloadManager::~DownloadManager() = default;

Common::LogEntry DownloadManager::entry(const char *event) const {
    LogEntry e(kTag, event);
    e.add("name", mConfig.name).add("id", mConfig.id).add("index", mDownloadIndex);
    return e;
}

std::string DownloadManager::metric(const char *base) const { return Common::suffixedMetricName(base, mConfig.name); }

double DownloadManager::getContentLength() const { return mHandler->getContentLength(); }

// The length as a count of bytes: 0 while it is unknown (a stall before the
// answer's headers), never more than a count can hold.
unsigned DownloadManager::knownContentLength() const {
    const double length = mHandler->getContentLength();
    if (!(length > 0)) return 0;
    const double most = static_cast<double>(std::numeric_limits<unsigned>::max());
    return length >= most ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(length);
}

long long DownloadManager::getEndPosition() const {
    if (mEndPosition == -1) {
        mEndPosition = static_cast<long long>(mHandler->getContentLength() + static_cast<double>(mStartPosition));
    }
    return mEndPosition;
}

bool DownloadManager::setMaximumReceiveSpeed(long bytesPerSecond) {
    return mHandler->setMaximumReceiveSpeed(bytesPerSecond);
}

bool DownloadManager::checkRangeRequestSupport(const std::string &url) {
    mRangeRequestSupported = mHandler->checkRangeRequestSupport(url);
    return mRangeRequestSupported;
}

void DownloadManager::startFrom(unsigned long long position) {
    mStartPosition = position;
    mStopRequested = false;
}

void DownloadManager::preDownload() {
    mLastProgressTime = mClock->now();
    mConsecutiveStalls = 0;
    {
        TrackedGuard guard(mDebugTextMutex, kTag, "preDownload");
        mDebugText.clear();
    }
    mStatusReported = false;
}

void DownloadManager::enableFreshConnectionIfRequired() {
    if (mDownloadIndex < 2) return;
    const long idle =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(mClock->now() - mLastDownloadEndTime).count());
    if (idle < kFreshConnectionSeconds) {
        mHandler->enableFreshConnection(false);
        return;
    }
    Common::log(Common::LOG_INFO, entry("enableFreshConnectionIfRequired")
                                      .add("reason", "enabledFreshConnection")
                                      .add("timeSinceLastDownload", idle)
                                      .add("freshConnectionThreshold", kFreshConnectionSeconds));
    mHandler->enableFreshConnection(true);
}

Result DownloadManager::download(const std::string &url, const std::vector<std::string> &headers,
                                 unsigned maxAttempts) {
    if (url.empty()) {
        Common::log(Common::LOG_ERROR, entry("download").add("reason", "emptyURL"));
        return HttpHandlerInterface::DOWNLOAD_FAILED;
    }
    std::string requestUrl = url;
    std::vector<std::string> requestHeaders = headers;
    if (mListener) mListener->onDownloadBegin(requestUrl, requestHeaders);
    if (!mHandler->setURLAndHeaders(requestUrl, requestHeaders)) return HttpHandlerInterface::DOWNLOAD_FAILED;
    const bool hasRangeHeader = HttpHeaderUtil::hasRangeRequestHeader(requestHeaders);
    preDownload();
    // A ranged retry scheduled by an earlier call that then ended belongs to
    // that call: this one starts with a plain request.
    mExpectRangedAnswer = false;
    ++mDownloadIndex;
    enableFreshConnectionIfRequired();
    const uint32_t startingTotal = mTotalBytes;
    long resumeOffset = static_cast<long>(mStartPosition);
    long previousResumeOffset = resumeOffset;
    // The furthest a retry of this call could resume from: only a failure
    // beyond it made progress. (A restart that skips what was delivered sets
    // the resume offset back to 0, so comparing with the previous offset
    // alone took every such failure for progress and retried forever.)
    long furthestResumeOffset = resumeOffset;
    Common::log(Common::LOG_DETAIL, entry("download")
                                        .add("reason", "start")
                                        .add("totalBytesDownloaded", mTotalBytes)
                                        .add("startPos", mStartPosition));
    mMonitor->onDownloadStart();
    unsigned retry = 0;
    Result result = HttpHandlerInterface::DOWNLOAD_SUCCESS;
    while (retry < maxAttempts) {
        result = mHandler->performDownload(resumeOffset);
        if (mStopRequested) break;
        if (result == HttpHandlerInterface::DOWNLOAD_TIMED_OUT && mConfig.retryOnTimeoutAtStart && resumeOffset == 0) {
            Common::log(Common::LOG_INFO, entry("download").add("reason", "retryOnTimeout"));
            logDebugText();
            ++retry;
        } else if (result == HttpHandlerInterface::DOWNLOAD_RETRYABLE_ERROR && mHandler->getContentLength() <= 0 &&
                   mIcyFilter && mConfig.allowRetries) {
            Common::log(Common::LOG_INFO, entry("download").add("reason", "retryProgressiveLiveStream"));
            mIcyFilter->reset();
            ++retry;
        } else if (shouldRetryWithRangeRequest(result, hasRangeHeader)) {
            mStallAbortForRetry = false;
            if (mBytesToSkip != 0) {
                ++retry;
                Common::log(Common::LOG_WARN, entry("downloadWarn")
                                                  .add("reason", "retryableErrorButNoRangeRequest")
                                                  .add("bytesToSkip", mBytesToSkip));
            } else {
                const uint32_t downloaded = mTotalBytes - startingTotal;
                previousResumeOffset = resumeOffset;
                resumeOffset = static_cast<long>(mStartPosition + downloaded);
                Common::log(Common::LOG_WARN, entry("downloadWarn")
                                                  .add("reason", "retryableError")
                                                  .add("nextStartOffset", previousResumeOffset)
                                                  .add("bytesDownloaded", downloaded));
                mExpectRangedAnswer = true;
                if (resumeOffset <= furthestResumeOffset) {
                    Common::log(Common::LOG_INFO, entry("download")
                                                      .add("reason", "consecutiveFailure")
                                                      .add("bytesDownloaded", downloaded)
                                                      .add("totalBytesDownloaded", mTotalBytes)
                                                      .add("retry", retry));
                    ++retry;
                } else {
                    Common::log(Common::LOG_INFO, entry("download")
                                                      .add("reason", "freshFailure")
                                                      .add("bytesDownloaded", downloaded)
                                                      .add("previousDownloaded", previousResumeOffset)
                                                      .add("totalBytesDownloaded", mTotalBytes));
                    furthestResumeOffset = resumeOffset;
                    retry = 0;
                }
            }
        } else if (shouldRetryWithoutRangeRequest(result, hasRangeHeader)) {
            const uint32_t skip = static_cast<uint32_t>(mStartPosition + (mTotalBytes - startingTotal));
            resumeOffset = 0;
            mExpectRangedAnswer = false;
            mRangeRequestSupported = result != HttpHandlerInterface::DOWNLOAD_RANGE_ERROR;
            const bool refetch = !mListener || mListener->shouldRefetchWithoutRangeRequest(
                                                   mTotalBytes, skip, mMonitor->getBitrateEstimate(), retry);
            if (!refetch) {
                Common::log(Common::LOG_WARN, entry("download").add("reason", "bytesToSkipTooLarge").add("offset", skip));
                Common::counter(metric(Common::MetricNames::kSkipBytesTooLarge), 1);
                result = HttpHandlerInterface::DOWNLOAD_FAILED;
                break;
            }
            Common::log(Common::LOG_INFO,
                        entry("download").add("reason", "noRangeRequestDownloadAndSkipBytes").add("offset", skip));
            mBytesToSkip = skip;
            if (mRangeRequestSupported) ++retry;
        } else {
            break;
        }
    }
    mMonitor->onDownloadEnd();
    Common::log(Common::LOG_DETAIL, entry("download")
                                        .add("reason", "end")
                                        .add("result", static_cast<int>(result))
                                        .add("bytesDownloaded", mTotalBytes - startingTotal)
                                        .add("totalBytesDownloaded", mTotalBytes)
                                        .add("bitrateEstimate", mMonitor->getBitrateEstimate()));
    return postDownload(result);
}

bool DownloadManager::shouldRetryWithRangeRequest(Result result, bool hasRangeHeader) {
    if (!mConfig.allowRetries) {
        Common::log(Common::LOG_INFO, entry("shouldRetryWithRangeRequest").add("reason", "retryNotAllowed"));
        return false;
    }
    return !hasRangeHeader && (result == HttpHandlerInterface::DOWNLOAD_RETRYABLE_ERROR ||
                               (result == HttpHandlerInterface::DOWNLOAD_ABORTED && mStallAbortForRetry));
}

bool DownloadManager::shouldRetryWithoutRangeRequest(Result result, bool hasRangeHeader) {
    if (!mConfig.allowRetries) {
        Common::log(Common::LOG_INFO, entry("shouldRetryWithoutRangeRequest").add("reason", "retryNotAllowed"));
        return false;
    }
    return result == HttpHandlerInterface::DOWNLOAD_RANGE_ERROR ||
           (result == HttpHandlerInterface::DOWNLOAD_RETRYABLE_ERROR && hasRangeHeader) ||
           (result == HttpHandlerInterface::DOWNLOAD_ABORTED && mStallAbortForRetry);
}

Result DownloadManager::postDownload(Result result) {
    const int underlying = mHandler->getLastUnderlyingResult();
    if (mListener) mListener->onDownloadResult(underlying);
    mLastDownloadEndTime = mClock->now();
    const long status = mHandler->getHttpStatus();
    // libcurl fails an error answer before any body arrives: the listener
    // hears of its status here.
    if (isErrorHttpStatus(status) && !mStatusReported && mListener) mListener->onHttpStatus(status);
    if (result == HttpHandlerInterface::DOWNLOAD_SUCCESS) {
        if (!isErrorHttpStatus(status)) return result;
        Common::log(Common::LOG_ERROR, entry("postDownload").add("reason", "errorHttpStatus").add("httpStatus", status));
        result = HttpHandlerInterface::DOWNLOAD_FAILED;
    }
    if (result == HttpHandlerInterface::DOWNLOAD_ABORTED) {
        Common::log(Common::LOG_INFO, entry("postDownload").add("reason", "downloadAborted").add("error", 4));
    } else {
        Common::log(Common::LOG_ERROR,
                    entry("postDownload").add("reason", "downloadError").add("error", static_cast<int>(result)));
        Common::counter(metric(Common::MetricNames::kDownloadFailed), 1, {{"CurlError", std::to_string(underlying)}});
    }
    logDebugText();
    return result;
}

bool DownloadManager::requestHeaders(const std::string &url) {
    if (url.empty()) {
        Common::log(Common::LOG_ERROR, entry("requestHeaders").add("reason", "emptyURL"));
        return false;
    }
    if (!mHandler->setURLAndHeaders(url, {})) return false;
    preDownload();
    ++mDownloadIndex;
    return mHandler->performHeadersRequest() == HttpHandlerInterface::DOWNLOAD_SUCCESS;
}

bool DownloadManager::onHeader(const std::vector<char> &line) {
    if (mStopRequested || line.empty()) {
        Common::log(Common::LOG_ERROR, entry("onHeader")
                                           .add("reason", "abort")
                                           .add("stopRequested", mStopRequested.load())
                                           .add("totalSize", static_cast<unsigned long>(line.size())));
        return false;
    }
    const std::string text(line.begin(), line.end());
    HttpHeaderUtil::GenericHeader header;
    HttpHeaderUtil::parseHeader(text, header);
    Common::StringUtil::stripWhiteSpaceCharacters(header.name);
    Common::StringUtil::stripWhiteSpaceCharacters(header.value);
    if (mListener && mListener->onHeader(header.name, header.value)) return true;
    if (header.type != HttpHeaderUtil::HEADER_CONTENT_TYPE) return true;
    HttpHeaderUtil::ContentTypeHeader contentType;
    if (!HttpHeaderUtil::parseContentType(header, contentType)) {
        Common::log(Common::LOG_WARN, entry("onHeader").add("reason", "parseContentTypeHeaderFailed").add("header", text));
        return true;
    }
    if (mSink && !mSink->onContentTypeHeader(contentType)) return false;
    if (mListener) mListener->onMimeType(header.value);
    return true;
}

bool DownloadManager::reportStatus() {
    const long raw = mHandler->getHttpStatus();
    if (!mExpectRangedAnswer) {
        long status = raw;
        if (status == 0) {
            Common::log(Common::LOG_WARN, entry("onData").add("reason", "forcedHTTP200"));
            status = kForcedStatus;
        }
        mStatusReported = true;
        if (mListener) mListener->onHttpStatus(status);
        return true;
    }
    mExpectRangedAnswer = false;
    mRangeRequestSupported = raw == kPartialContent;
    if (raw != kPartialContent) {
        Common::log(Common::LOG_ERROR, entry("onData").add("reason", "rangeRequestFailed"));
        return false;
    }
    mStatusReported = true;
    if (mListener) mListener->onHttpStatus(kPartialContent);
    return true;
}

DataAction DownloadManager::onData(const std::vector<char> &bytes) {
    if (mStopRequested) {
        Common::log(Common::LOG_INFO, entry("onData").add("reason", "stopRequestedAbort"));
        return HttpHandlerInterface::DATA_ABORT;
    }
    const std::vector<char> *chunk = &bytes;
    std::vector<char> rest;
    if (mBytesToSkip > 0) {
        if (bytes.size() <= mBytesToSkip) {
            mBytesToSkip -= static_cast<uint32_t>(bytes.size());
            return HttpHandlerInterface::DATA_CONTINUE;
        }
        rest.assign(bytes.begin() + mBytesToSkip, bytes.end());
        mBytesToSkip = 0;
        chunk = &rest;
    }
    if (mSink && !mSink->isReadyToWrite(mPaused)) {
        mPaused = true;
        mPauseStartTime = mClock->now();
        mMonitor->onDownloadPause();
        // libcurl hands the same chunk again after the resume; a cut chunk
        // must be cut again then.
        if (chunk == &rest) mBytesToSkip = static_cast<uint32_t>(bytes.size() - rest.size());
        return HttpHandlerInterface::DATA_PAUSE;
    }
    if (!mStatusReported || mExpectRangedAnswer) {
        if (!reportStatus()) return HttpHandlerInterface::DATA_ABORT;
    }
    if (!mSink) return HttpHandlerInterface::DATA_CONTINUE;
    if (!mSink->writeChunk(*chunk)) {
        Common::log(Common::LOG_ERROR, entry("onData").add("reason", "writeChunkFailed"));
        return HttpHandlerInterface::DATA_ABORT;
    }
    wroteChunk(static_cast<unsigned>(chunk->size()));
    return HttpHandlerInterface::DATA_CONTINUE;
}

void DownloadManager::wroteChunk(unsigned bytes) {
    mTotalBytes += bytes;
    mMonitor->onBytesDownloaded(bytes);
}

bool DownloadManager::isStalled() { return mClock->now() - mLastProgressTime > mStallThreshold; }

void DownloadManager::setStalled() {
    Common::log(Common::LOG_WARN, entry("setStalled")
                                      .add("reason", "noDataFlowFromUpstreamSource")
                                      .add("stallThresholdTime(seconds)", static_cast<long long>(mStallThreshold.count())));
    mLastProgressTime = mClock->now();
    ++mConsecutiveStalls;
}

bool DownloadManager::shouldAbortOrRetryStalledDownload() {
    if (mConfig.stallsBeforeAbortOrRetry == 0 || mConsecutiveStalls < mConfig.stallsBeforeAbortOrRetry) return false;
    Common::log(Common::LOG_INFO, entry("shouldAbortOrRetryStalledDownload")
                                      .add("reason", "abortOrRetry")
                                      .add("totalBytesDownloaded", mTotalBytes)
                                      .add("contentLength", mHandler->getContentLength()));
    return true;
}

bool DownloadManager::shouldRetryStalledDownload() const {
    return mConfig.maxStallRetries != 0 && mTotalBytes != 0 && mStallRetries < mConfig.maxStallRetries;
}

bool DownloadManager::onProgress(long, long) {
    if (!mPaused) {
        if (mTotalBytes > mLastProgressBytes || mBytesToSkip < mLastProgressBytesToSkip) {
            mLastProgressTime = mClock->now();
            mConsecutiveStalls = 0;
            mLastProgressBytes = mTotalBytes;
            mLastProgressBytesToSkip = mBytesToSkip;
        } else if ((!mListener || mListener->shouldMonitorStalls()) && isStalled()) {
            setStalled();
            if (shouldAbortOrRetryStalledDownload()) {
                if (shouldRetryStalledDownload()) {
                    mStallAbortForRetry = true;
                    ++mStallRetries;
                    Common::counter(metric(Common::MetricNames::kRetriedStalledDownloads), 1);
                    return false;
                }
                mStallAbortForRetry = false;
                Common::counter(metric(Common::MetricNames::kAbortedStalledDownloads), 1);
                if (mListener) {
                    mListener->onAbortStalledDownload(mConsecutiveStalls, mStallRetries, knownContentLength(),
                                                      mTotalBytes);
                }
                return false;
            }
            if (mListener && mListener->shouldAbortStalledDownload()) {
                Common::log(Common::LOG_INFO, entry("onProgress").add("reason", "abortByUpstream"));
                return false;
            }
        }
    } else {
        const auto sinceCheck = std::chrono::steady_clock::now() - mLastPauseCheckTime;
        if (sinceCheck < kPausePollInterval) std::this_thread::sleep_for(kPausePollInterval - sinceCheck);
        mLastPauseCheckTime = std::chrono::steady_clock::now();
        if (mSink && mSink->shouldUnpauseDownload()) {
            mLastProgressTime = mClock->now();
            mConsecutiveStalls = 0;
            if (!unpause()) return false;
        }
    }
    if (mStopRequested) {
        Common::log(Common::LOG_INFO, entry("onProgress").add("reason", "stopRequested"));
        return false;
    }
    return true;
}

bool DownloadManager::unpause() {
    mPaused = false;
    mTimeSpentPaused += seconds(mClock->now() - mPauseStartTime);
    mMonitor->onDownloadResume();
    if (!mHandler->unpause()) {
        Common::log(Common::LOG_ERROR, entry("unpause").add("reason", "failed"));
        return false;
    }
    return true;
}

void DownloadManager::onDebug(const std::string &text) {
    if (Common::StringUtil::startswith(text, "SSLv2, Unknown") || Common::StringUtil::startswith(text, "subject")) return;
    const std::string filtered = Common::Util::ipAddressFilter(text);
    TrackedGuard guard(mDebugTextMutex, kTag, "onDebug");
    mDebugText.push_back(filtered);
}

void DownloadManager::logDebugText() {
    TrackedGuard guard(mDebugTextMutex, kTag, "logDebugText");
    while (!mDebugText.empty()) {
        Common::log(Common::LOG_DETAIL, entry("logDebugText").add("debugText", mDebugText.front()));
        mDebugText.pop_front();
    }
}

void DownloadManager::setIcyMetaInterval(int interval, MetadataCallback metadataCallback) {
    Sink *downstream = mIcyFilter ? mIcyFilter->getSink() : mSink;
    if (interval < 1) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "setIcyMetaInterval")
                                          .add("name", mConfig.name)
                                          .add("id", mConfig.id)
                                          .add("reason", "invalidIcyMetaInterval")
                                          .add("icyMetaInterval", interval));
        return;
    }
    mIcyFilter = std::make_shared<IcyMetadataFilterSink>(mConfig, interval, downstream, std::move(metadataCallback));
    setSink(mIcyFilter.get());
}

void DownloadManager::clearIcyMetaInterval() {
    if (!mIcyFilter) return;
    setSink(mIcyFilter->getSink());
    mIcyFilter.reset();
}

float DownloadManager::getThroughput(TimePoint start, TimePoint end) {
    const float elapsed = seconds(end - start);
    const float bits = static_cast<float>(mTotalBytes) * kBitsPerByte;
    const float throughput = bits / elapsed / kBitsPerMegabit;
    const float active = bits / (elapsed - mTimeSpentPaused) / kBitsPerMegabit;
    Common::log(Common::LOG_INFO, LogEntry(kTag, "getThroughput")
                                      .add("name", mConfig.name)
                                      .add("id", mConfig.id)
                                      .add("downloadCount", mDownloadIndex)
                                      .add("bytes", mTotalBytes)
                                      .add("throughput(Mbps)", throughput)
                                      .add("activeThroughput(Mbps)", active));
    return active;
}

void DownloadManager::reset() {
    Common::log(Common::LOG_INFO, entry("reset").addText("reset"));
    mDownloadIndex = 0;
    mTotalBytes = 0;
    mLastProgressBytes = 0;
    mPaused = false;
    mStatusReported = false;
    mTimeSpentPaused = 0;
    mConsecutiveStalls = 0;
    mStopRequested = false;
    mStartPosition = 0;
    mStallAbortForRetry = false;
    mStallRetries = 0;
    mBytesToSkip = 0;
    mLastProgressBytesToSkip = 0;
    mIcyFilter.reset();
    mSink = nullptr;
}

}  // namespace Network
}  // namespace Media
