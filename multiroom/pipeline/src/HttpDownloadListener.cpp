#include "oxad/HttpDownloadListener.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "oxad/DeviceCluster.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr const char *kIcyPrefix = "icy-";
constexpr const char *kIcyMetaInt = "icy-metaint";
constexpr const char *kPeerBitrateHeader = "x-qrn-bitrate";

bool iEquals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

bool iStartsWith(const std::string &text, const char *prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// A whole decimal number within the range of long; false for anything else
// (a value beyond the range counts as not a number).
bool parseLong(const std::string &text, long *value) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

void countMetric(const char *source, const char *name, const std::map<std::string, std::string> &metadata) {
    if (OSInterface *osi = Vp::mosi) osi->recordCounterMetric("oxad", source, name, 1, metadata, metrics::kEmptyTaviraMetricId);
}
}  // namespace

HttpDownloadListener::HttpDownloadListener(const Media::Common::MediaConfig &config, bool fetchingFromCloud,
                                           std::shared_ptr<AudioPipeline::Fork> fork, const std::string &url,
                                           bool mcStream, bool, HttpAudioFetcher *fetcher)
    : mConfig(config),
      mFetchingFromCloud(fetchingFromCloud),
      mFork(std::move(fork)),
      mUrl(url),
      mMcStream(mcStream),
      mFetcher(fetcher) {}

std::shared_ptr<AudioPipeline::Fork> HttpDownloadListener::fork() const {
    std::lock_guard<std::mutex> lock(mForkMutex);
    return mFork;
}

std::string HttpDownloadListener::urlExtension(const std::string &url) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) return std::string();
    const size_t dot = url.find('.', slash + 1);
    if (dot == std::string::npos) return std::string();
    const size_t query = url.find('?', slash + 1);
    if (query != std::string::npos && dot > query) return std::string();
    return url.substr(dot, query == std::string::npos ? std::string::npos : query - dot);
}

std::string HttpDownloadListener::mimeType(const std::string &codec) const {
    if (iEquals(codec, "opus")) return "audio/opus";
    if (iEquals(codec, "flac")) return "audio/x-flac";
    if (codec.find("mha1") != std::string::npos || codec.find("mha2") != std::string::npos ||
        codec.find("mhm1") != std::string::npos)
        return "audio/mpeg-h";
    if (iEquals(codec, "ec-3")) return "audio/eac3-joc";
    if (codec.empty()) {
        const std::string extension = urlExtension(mUrl);
        if (extension == ".m3u8") return "audio/mp4";
        if (extension == ".mpd") return "audio/x-flac";
        if (extension == ".ogg") return "audio/ogg";
    }
    const std::shared_ptr<AudioPipeline::Fork> f = fork();
    OXAD_LOG(kLogWarning, "%s", ("HttpDownloadListener:mimeType:No matching mimetype. Use audio/mpeg for codec=" +
                                 codec + " pipeline=" + std::to_string(f ? f->id() : 0u))
                                    .c_str());
    return "audio/mpeg";
}

void HttpDownloadListener::onDownloadBegin(std::string &, std::vector<std::string> &requestHeaders) {
    if (mMcStream) requestHeaders.push_back("Icy-MetaData:1");
}

bool HttpDownloadListener::onHeader(const std::string &name, const std::string &value) {
    if (!mFetchingFromCloud && name == kPeerBitrateHeader) {
        onXqrnBitrateHeader(name, value);
        return true;
    }
    if (!iStartsWith(name, kIcyPrefix)) return false;
    if (name == kIcyMetaInt) {
        long interval = 0;
        if (!parseLong(value, &interval) || interval > INT_MAX || interval < INT_MIN) {
            OXAD_LOG(kLogError, "HttpDownloadListener:onHeader:reason=badIcyHeader,name=%s, value=%s", name.c_str(),
                     value.c_str());
        } else if (interval > 0 && mFetcher) {
            mFetcher->setIcyMetaInterval(int(interval));
        }
    }
    if (mFetcher) mFetcher->onMetadata({{name, value}});
    OXAD_LOG(kLogDetail, "HttpDownloadListener:onHeader:reported icy metadata from header: %s=%s", name.c_str(),
             value.c_str());
    return true;
}

void HttpDownloadListener::onXqrnBitrateHeader(const std::string &, const std::string &value) {
    long bitrate = 0;
    if (!parseLong(value, &bitrate) || bitrate < 0 || bitrate > long(UINT32_MAX)) {
        OXAD_LOG(kLogError, "HttpDownloadListener:onHeader:reason=badLexicalCast,headerValue=%s", value.c_str());
        return;
    }
    if (std::shared_ptr<AudioPipeline::Fork> f = fork()) f->bitrate(uint32_t(bitrate));
    const long speed = std::max(bitrate, kMinimumPeerSpeed);
    OXAD_LOG(kLogInfo, "HttpDownloadListener:onHeader:reason=SettingDownloadThrottle,bitrate=%ld", speed);
    if (!mFetcher || !mFetcher->setMaximumTransferSpeed(speed))
        OXAD_LOG(kLogError, "HttpDownloadListener:onHeader:Failed to set MAX_RECV_SPEED_LARGE");
}

void HttpDownloadListener::onHttpStatus(long status) {
    const std::shared_ptr<AudioPipeline::Fork> f = fork();
    OXAD_LOG(kLogInfo, "HttpDownloadListener:onHttpStatus:httpStatus: %ld for pipeline: %u", status, f ? f->id() : 0u);
    if (!mMimeTypeReported.exchange(true) && f) f->onInputMimeType(mimeType(""));
    if (mFetcher) mFetcher->verifySink();
    long none = 0;
    if (!mReportedStatus.compare_exchange_strong(none, status)) return;
    OXAD_LOG(kLogInfo, "HttpDownloadListener:onHttpStatus:updating pipeline=%u with httpstatus: %ld.",
             f ? f->id() : 0u, status);
    if (!f) return;
    f->onHttpResponseHeaders(mResponseHeaders);
    f->onHttpStatusCode(status);
}

void HttpDownloadListener::onMimeType(const std::string &codec) {
    if (mMimeTypeReported.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(mCodecMutex);
        mCodec = codec;
    }
    if (std::shared_ptr<AudioPipeline::Fork> f = fork()) f->onInputMimeType(mimeType(codec));
}

void HttpDownloadListener::updatePipelineFork(std::shared_ptr<AudioPipeline::Fork> next) {
    {
        std::lock_guard<std::mutex> lock(mForkMutex);
        mFork = next;
    }
    mZombieStallSeen = false;
    if (mMimeTypeReported && next) {
        std::string codec;
        {
            std::lock_guard<std::mutex> lock(mCodecMutex);
            codec = mCodec;
        }
        next->onInputMimeType(mimeType(codec));
    }
    if (mFetcher) mFetcher->verifySink();
    const long status = mReportedStatus;
    if (status == 0 || !next) return;
    OXAD_LOG(kLogInfo, "HttpDownloadListener:updatePipelineFork:updating pipeline=%u with httpstatus: %ld.", next->id(),
             status);
    next->onHttpResponseHeaders(mResponseHeaders);
    next->onHttpStatusCode(status);
}

bool HttpDownloadListener::shouldMonitorStalls() { return mFetchingFromCloud || (mFetcher && mFetcher->isActive()); }

bool HttpDownloadListener::shouldAbortStalledDownload() {
    const std::shared_ptr<AudioPipeline::Fork> f = fork();
    if (!f || !f->isZombie()) return false;
    if (!mZombieStallSeen.exchange(true)) return false;
    OXAD_LOG(kLogInfo, "HttpDownloadListener:shouldAbortStalledDownload:NoDataFlowFromUpstreamSourceForZombie,id=%s",
             mConfig.id.c_str());
    return true;
}

void HttpDownloadListener::onAbortStalledDownload(unsigned stallCount, unsigned retryCount, unsigned downloadedBytes,
                                                  unsigned expectedBytes) {
    if (!mFetchingFromCloud) {
        const std::shared_ptr<AudioPipeline::Fork> f = fork();
        countMetric("DownloadFromAudioSource", "FailedDownloadTrackFromAudioSource",
                    {{"ClientId", std::to_string(f ? int(f->clientId()) : int(ClientId::Uninitialized))}});
        return;
    }
    if (retryCount != 0) {
        countMetric("StallDownload", "FailedRetriesForStalledDownloads",
                    {{"PlaylistType", std::to_string(mPlaylistType.load())},
                     {"NmberOfDataflowStalls", std::to_string(stallCount)}});
    }
    countMetric("StallDownload",
                downloadedBytes == expectedBytes ? "StallDownloadButNoMoreData" : "StallDownloadButExpectingData", {});
    reportFailedDownloadTrackFromCloud(kStallCurlCode);
}

void HttpDownloadListener::reportFailedDownloadTrackFromCloud(int curlCode) {
    const std::shared_ptr<AudioPipeline::Fork> f = fork();
    if (!f) return;
    const std::string reason = "CurlError_" + std::to_string(curlCode);
    f->reportDownloadTrackFailureWithMetadata("FailedDownloadTrackFromCloud", "1", false, nullptr);
    f->reportDownloadTrackFailureWithMetadata("FailedDownloadTrackFromCloud_error", reason, true, 3, nullptr);
    f->onTearDownExpected("");
}

bool HttpDownloadListener::shouldRefetchWithoutRangeRequest(unsigned bytesInBuffer, unsigned bytesToRefetch,
                                                            long throughputBitsPerSec, unsigned retryCount) {
    const std::shared_ptr<AudioPipeline::Fork> f = fork();
    const int64_t positionMs = f ? f->playerOffset() + f->offsetAdjustment() : 0;
    const std::chrono::seconds elapsed(positionMs / 1000);
    const float rate = float(throughputBitsPerSec / 8);
    const unsigned byteRate = f ? f->bitrate() / 8 : 0;
    bool refetch = HttpAudioFetcher::shouldRedownloadTrack(byteRate, bytesInBuffer, rate, bytesToRefetch, elapsed);
    const std::shared_ptr<DeviceCluster> cluster = f ? f->cluster() : nullptr;
    if (!refetch && mMcStream && cluster && cluster->configuredDeviceIds().size() == 1) {
        OXAD_LOG(kLogInfo, "%s",
                 ("HttpDownloadListener:shouldRefetchWithoutRangeRequest:Checking redownload capacity in singleton "
                  "mode,maxAllowed=" +
                  std::to_string(kSingletonRefetchBytes) + ",bytesToRefetch=" + std::to_string(bytesToRefetch))
                     .c_str());
        refetch = bytesToRefetch <= kSingletonRefetchBytes;
    }
    char rateText[64];
    snprintf(rateText, sizeof rateText, "%f", double(rate));
    const std::map<std::string, std::string> metadata = {{"bytesInBuffer", std::to_string(bytesInBuffer)},
                                                         {"bytesToRefetch", std::to_string(bytesToRefetch)},
                                                         {"throughPutBytePerSec", rateText},
                                                         {"RetryCount", std::to_string(retryCount)}};
    OXAD_LOG(kLogInfo, "HttpDownloadListener:shouldRefetch:%s,bytesInBuffer=%zu,bytesToRefetch=%zu,rate=%f,id=%s",
             refetch ? "Can redownload" : "Shouldn't redownload", size_t(bytesInBuffer), size_t(bytesToRefetch),
             double(rate), mConfig.id.c_str());
    countMetric("UnsupportedRangeRequest", refetch ? "RetryingCompleteDownload" : "WouldntRetryDownload", metadata);
    return refetch;
}

}  // namespace Oxad
