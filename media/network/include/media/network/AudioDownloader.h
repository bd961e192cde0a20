// One resource URL fetched synchronously with libcurl on the caller's
// thread: retries from the offset reached, a random wait between attempts
// that another thread can cancel, an overall budget for the first byte,
// size limits and server-ignored ranges handled by skipping.
#ifndef MEDIA_NETWORK_AUDIO_DOWNLOADER_H
#define MEDIA_NETWORK_AUDIO_DOWNLOADER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/TrackedLock.h"
#include "media/network/AudioDownloaderResult.h"
#include "media/network/DownloadListener.h"

struct curl_slist;
struct sigaction;

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT AudioDownloader {
public:
    using AudioDownloaderResult = Sourcer::AudioDownloaderResult;
    using AudioDownloaderError = Sourcer::AudioDownloaderError;
    using DataCallback = size_t (*)(char *, size_t, size_t, void *);

    static constexpr int DEFAULT_OVERALL_CONNECT_TIMEOUT_MS = 10000;
    static constexpr int NO_OVERALL_CONNECT_TIMEOUT = 0;
    static constexpr int DEFAULT_CONNECT_TIMEOUT_MS = 8000;
    static constexpr int NULL_RESPONSE_CODE = 0;
    static constexpr int64_t INVALID_TIME = -1;
    static constexpr int kMaxRetryCount = 10;
    static constexpr uint32_t kMaxSkipBytes = 2097152;

    struct DownloadParams {
        DownloadParams(DataCallback data, DataCallback header, void *context, int maxRandomWait, int maxRetries,
                       uint32_t maxBody, int overallConnectTimeout, std::map<std::string, std::string> requestHeaders,
                       std::map<std::string, std::string> *response)
            : dataCallback(data),
              headerCallback(header),
              callbackContext(context),
              maxRandomWaitMs(maxRandomWait),
              maxRetryCount(maxRetries),
              maxBodySize(maxBody),
              overallConnectTimeoutMs(overallConnectTimeout),
              headers(std::move(requestHeaders)),
              responseHeaders(response) {}
        DataCallback dataCallback;
        DataCallback headerCallback;
        void *callbackContext;
        int maxRandomWaitMs;
        int maxRetryCount;
        uint32_t maxBodySize;
        int overallConnectTimeoutMs;
        int connectTimeoutMs = DEFAULT_CONNECT_TIMEOUT_MS;
        std::string text;
        std::map<std::string, std::string> headers;
        std::map<std::string, std::string> *responseHeaders;
        bool failOnError = true;
    };

    struct MetricData {
        int64_t nameLookUpTimeInMs = 0;
        int64_t sslHandshakeTimeInMs = 0;
        int64_t totalTransferTimeInMs = 0;
    };

    // What one attempt of a body download cost, for the download-information
    // metric.
    struct AudioDownloaderStats {
        long curlCode = 0;
        long connectTimeMs = 0;
        long sslHandshakeCompleteTimeMs = 0;
        long nameResolutionTimeMs = 0;
        long redirectionTimeMs = 0;
        long preTransferTimeMs = 0;
        long startTransferTimeMs = 0;
        long totalTransferTimeMs = 0;
        long contentLengthAdvertised = 0;
        long contentSizeActuallyDownloadedBytes = 0;
        long downloadSpeedBytesPerSecond = 0;
        std::string contentReferenceId;
    };

    explicit AudioDownloader(std::shared_ptr<Network::CookieStorageInterface> cookieStorage);
    AudioDownloader(const std::string &url, std::shared_ptr<Network::CookieStorageInterface> cookieStorage);
    virtual ~AudioDownloader();
    AudioDownloader(const AudioDownloader &) = delete;
    AudioDownloader &operator=(const AudioDownloader &) = delete;

    // The body download; `error` must not be null.
    virtual AudioDownloaderResult download(const DownloadParams &params, AudioDownloaderError *error,
                                           std::string &effectiveUrl, MetricData *metrics);
    // A POST of `body` (only POST is served), without retries; the response
    // goes straight to the caller's callbacks.
    virtual AudioDownloaderResult download(const DownloadParams &params, const std::string &body,
                                           AudioDownloaderError *error, bool isPost, MetricData *metrics);
    void cancelDownload();

    static bool globalInitialize();
    static void globalCleanup();
    static const char *resultToCStr(AudioDownloaderResult result);
    static int64_t getCurrentTimeMs();
    // The status code of a status line; 0 when it holds none.
    static int extractResponseCode(const std::string &line);
    static bool isRedirectResponse(int code);
    // One "Download.DownloadInformation" counter per record, its index as
    // "retryIndex".
    static void emitDownloaderMetrics(const std::vector<AudioDownloaderStats> &stats);
    // libcurl's timings (seconds) in milliseconds, halves away from zero.
    static long secondsDoubleToMs(double seconds);
    // The name of a libcurl debug-trace type ("CURLINFO_NONE" for others).
    static std::string getCurlInfoString(int type);
    // A libcurl debug callback for builds that trace transfers (never
    // installed by the downloader): markers for headers and data, the
    // informational texts; always 0.
    static int onCURLDebug(void *handle, int type, char *data, size_t size, void *userData);
    // Keeps SIGPIPE from a connection the peer closed from ending the
    // process while transfers run: the first of overlapping transfers saves
    // the disposition and ignores the signal, the last one's restore puts it
    // back. False (logged) when sigaction failed; restore only after true.
    static bool sigpipe_ignore(struct sigaction *previous);
    static void sigpipe_restore(const struct sigaction *previous);
    // The URL at which `url` finally answers after redirects (a body-less
    // request); `url` itself when it cannot be resolved.
    std::string effectiveUrl(const std::string &url);

    void setURL(const std::string &url);
    void setUserAgentString(const std::string &userAgent);
    std::string getUserAgentString();
    long getDownloadSpeed() const { return mDownloadSpeed; }
    void setDownloadSpeed(long speed) { mDownloadSpeed = speed; }
    AudioDownloaderResult addHeader(const std::string &name, const std::string &value);
    AudioDownloaderResult addHeader(const std::string &line);
    AudioDownloaderResult addHTTPAlias(const char *alias);
    void setSeekRequest(uint32_t offset);
    void setBufferSize(uint32_t size);

    // libcurl callbacks, the downloader as user data.
    static size_t curlHeaderCallback(char *buffer, size_t size, size_t count, void *self);
    static size_t curlDataCallback(char *buffer, size_t size, size_t count, void *self);
    static int curlProgressCallback(void *self, long long, long long, long long, long long);

private:
    class Guard;
    AudioDownloaderResult downloadLocked(const DownloadParams &params, AudioDownloaderError *error,
                                         std::string &effectiveUrl, MetricData *metrics);
    AudioDownloaderResult performRandomWait(int maxWaitMs);
    bool cancelSignalled() const;
    void readFromEventFd();
    AudioDownloaderResult addHeaderLocked(const std::string &line);
    int initializeForRedirect(void *handle, int connectTimeoutMs, bool failOnError);
    int initializeHandle(void *handle);
    AudioDownloaderResult setErrorCodeAndCleanup(void *handle, AudioDownloaderError *error, int code,
                                                 const std::string &message, AudioDownloaderResult result);
    void resetDownloadStateLocked();
    void freeHeadersAndAliasesLocked();
    static void populateMetrics(void *handle, MetricData *metrics);

    curl_slist *mHeaders = nullptr;
    curl_slist *mHttp200Aliases = nullptr;
    uint32_t mBufferSize = 0;
    Common::TrackedMutex mMutex{"mMutex"};
    std::atomic<int> mEventFd{-1};
    DataCallback mDataCallback = nullptr;
    DataCallback mHeaderCallback = nullptr;
    void *mCallbackContext = nullptr;
    uint32_t mSeekOffset = 0;
    uint32_t mCurrentOffset = 0;
    uint32_t mMaxBodySize = 0;
    long mResponseCode = NULL_RESPONSE_CODE;
    bool mSeekFailed = false;
    bool mMaxBodySizeExceeded = false;
    bool mPerformingRetry = false;
    bool mDataReceived = false;
    std::string mURL;
    std::mt19937 mRandomEngine;
    std::atomic<long> mDownloadSpeed{0};
    std::shared_ptr<Network::CookieStorageInterface> mCookieStorage;
    std::map<std::string, std::string> *mResponseHeaders = nullptr;
    std::string mUserAgent = "Tessel/1.0(QVRT)";
};

}  // namespace Sourcer
}  // namespace Media

#endif
