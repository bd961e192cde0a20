// One HTTP client running one transfer at a time on the calling thread, and
// its libcurl implementation.
#ifndef MEDIA_NETWORK_HTTP_HANDLER_H
#define MEDIA_NETWORK_HTTP_HANDLER_H

#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/network/DownloadListener.h"

// Repeats libcurl's own opaque handle type, so that users of this header need not include
// curl/curl.h. C++ allows the same typedef twice as long as both name the same type.
typedef void CURL;
struct curl_slist;

namespace Media {
namespace Network {

class LYRANT_MEDIA_EXPORT HttpHandlerInterface {
public:
    // Success is 0, so a result has to be compared with DOWNLOAD_SUCCESS; a bare truth test would
    // read it the wrong way round.
    enum DownloadResult : int {
        DOWNLOAD_SUCCESS = 0,
        DOWNLOAD_WRITE_ERROR = 1,
        DOWNLOAD_RETRYABLE_ERROR = 2,
        DOWNLOAD_FAILED = 3,
        DOWNLOAD_ABORTED = 4,
        DOWNLOAD_RANGE_ERROR = 5,
        DOWNLOAD_TIMED_OUT = 6,
    };
    // The answer of onData(). It needs three values where onHeader() manages with a bool, because
    // body data can also be held back for later without ending the transfer.
    enum DataAction : int { DATA_CONTINUE = 0, DATA_PAUSE = 1, DATA_ABORT = 2 };

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual bool onHeader(const std::vector<char> &line) = 0;
        virtual DataAction onData(const std::vector<char> &bytes) = 0;
        virtual bool onProgress(long total, long now) = 0;
        virtual void onDebug(const std::string &text) = 0;
    };

    // DownloadManager deletes its handler through a unique_ptr to this type, which needs a virtual
    // destructor to reach the implementation.
    virtual ~HttpHandlerInterface() = default;
    virtual void initialize() = 0;
    virtual void setObserver(Observer *observer) = 0;
    virtual double getContentLength() = 0;
    virtual std::string getEffectiveURL() = 0;
    virtual long getHttpStatus() = 0;
    virtual int getLastUnderlyingResult() const = 0;
    virtual bool setMaximumReceiveSpeed(long bytesPerSecond) = 0;
    virtual bool setURLAndHeaders(const std::string &url, std::vector<std::string> headers) = 0;
    virtual DownloadResult performDownload(long resumeFrom) = 0;
    virtual DownloadResult performHeadersRequest() = 0;
    virtual bool checkRangeRequestSupport(const std::string &url) = 0;
    virtual bool unpause() = 0;
    virtual bool enableFreshConnection(bool enable) = 0;
};

class LYRANT_MEDIA_EXPORT CURLHttpHandler : public HttpHandlerInterface {
public:
    CURLHttpHandler(const Common::MediaConfig &config, const std::string &userAgent,
                    std::shared_ptr<CookieStorageInterface> cookies, Observer *observer);
    ~CURLHttpHandler() override;
    // A copy would share the raw libcurl handle and the header lists with its source, leaving two
    // objects in charge of one set of resources.
    CURLHttpHandler(const CURLHttpHandler &) = delete;
    CURLHttpHandler &operator=(const CURLHttpHandler &) = delete;

    void initialize() override;
    // Swaps the stored pointer only; nothing is set on the libcurl handle at this point. The
    // observer stays the caller's.
    void setObserver(Observer *observer) override { mObserver = observer; }
    double getContentLength() override;
    std::string getEffectiveURL() override;
    long getHttpStatus() override;
    // Starts as 0, the value of CURLE_OK, so before the first operation it cannot be told from a
    // success.
    int getLastUnderlyingResult() const override { return mLastResult; }
    bool setMaximumReceiveSpeed(long bytesPerSecond) override;
    bool setURLAndHeaders(const std::string &url, std::vector<std::string> headers) override;
    DownloadResult performDownload(long resumeFrom) override;
    DownloadResult performHeadersRequest() override;
    bool checkRangeRequestSupport(const std::string &url) override;
    bool unpause() override;
    bool enableFreshConnection(bool enable) override;

    // libcurl callbacks.
    static size_t onCURLHeader(char *buffer, size_t size, size_t count, void *observer);
    // The context arrives as a void pointer, so the code that registers it and the code that casts
    // it back must agree on the exact type. Here the parameter is named for the handler, while
    // onCURLHeader() and onCURLProgress() name theirs for the observer.
    static size_t onCURLData(char *buffer, size_t size, size_t count, void *handler);
    static int onCURLProgress(void *observer, long long downloadTotal, long long downloadNow, long long uploadTotal,
                              long long uploadNow);

private:
    void initCURLConstants(CURL *handle);
    void initCURLCallbacks(CURL *handle);
    void logAndMaybeThrowException(const char *event, const char *reason);
    bool logErrorIfRequired(int code, const std::string &operation);
    bool setURL(const std::string &url);
    bool addCustomHeaders(const std::vector<std::string> &lines);
    void resetCustomHeaders();
    bool setResumeFrom(long offset);
    bool setNoBody(bool noBody);
    void postMetricsIfRequired(int code);
    DownloadResult toDownloadResult(int code);

    CURL *mHandle;
    // Null is libcurl's empty list. The easy handle keeps only the pointer, so a list set on it
    // must live until the transfer that uses it is over.
    curl_slist *mCustomHeaders = nullptr;
    curl_slist *mStatusAliases = nullptr;
    const Common::MediaConfig &mConfig;
    std::string mUserAgent;
    Observer *mObserver;
    int mLastResult = 0;
    std::shared_ptr<CookieStorageInterface> mCookies;
    bool mLocalFile = false;
    long mHttpStatus = 0;
};

}  // namespace Network
}  // namespace Media

#endif
