// Extension points of the download path: a listener that watches and steers
// the download manager, and cookie storage shared between the libcurl
// handles of one fetcher.
#ifndef MEDIA_NETWORK_DOWNLOAD_LISTENER_H
#define MEDIA_NETWORK_DOWNLOAD_LISTENER_H

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"

namespace Media {
namespace Network {

class LYRANT_MEDIA_EXPORT DownloadListenerInterface {
public:
    virtual ~DownloadListenerInterface() = default;
    // Both arguments are mutable references, so a listener can change the URL and the header lines
    // in place.
    virtual void onDownloadBegin(std::string &url, std::vector<std::string> &headers) = 0;
    virtual bool onHeader(const std::string &name, const std::string &value) = 0;
    virtual void onHttpStatus(long status) = 0;
    virtual void onMimeType(const std::string &value) = 0;
    virtual bool shouldMonitorStalls() = 0;
    virtual void onAbortStalledDownload(unsigned stalls, unsigned stallRetries, unsigned contentLength,
                                        unsigned totalBytes) = 0;
    virtual bool shouldAbortStalledDownload() = 0;
    virtual bool shouldRefetchWithoutRangeRequest(unsigned totalBytes, unsigned bytesToSkip, long bitrateEstimate,
                                                  unsigned retries) = 0;
    virtual void onDownloadResult(long underlyingResult) = 0;
};

// The listener that steers least: several events have empty bodies, and stalls are monitored but
// never lead to an abort, because shouldMonitorStalls answers true while
// shouldAbortStalledDownload answers false. A subclass can override either answer on its own.
class LYRANT_MEDIA_EXPORT DefaultDownloadListener : public DownloadListenerInterface {
public:
    // 5 MiB (5 * 1024 * 1024).
    static constexpr unsigned kMaxBytesToSkip = 5242880;

    DefaultDownloadListener(const Common::MediaConfig &config,
                            std::function<void(const std::map<std::string, std::string> &)> icyHeadersCallback);

    void onDownloadBegin(std::string &url, std::vector<std::string> &headers) override;
    bool onHeader(const std::string &name, const std::string &value) override;
    void onHttpStatus(long status) override;
    void onMimeType(const std::string &) override {}
    bool shouldMonitorStalls() override { return true; }
    void onAbortStalledDownload(unsigned, unsigned, unsigned, unsigned) override {}
    bool shouldAbortStalledDownload() override { return false; }
    bool shouldRefetchWithoutRangeRequest(unsigned totalBytes, unsigned bytesToSkip, long bitrateEstimate,
                                          unsigned retries) override;
    void onDownloadResult(long) override {}

private:
    // Held by reference, not copied, so the configuration passed to the constructor must outlive
    // this listener. A temporary would leave the reference dangling.
    const Common::MediaConfig &mConfig;
    std::map<std::string, std::string> mIcyHeaders;
    std::function<void(const std::map<std::string, std::string> &)> mIcyHeadersCallback;
};

// The handle is passed as void * and the result as int, so this header needs no libcurl include.
// Implementations must cast the handle back to a CURL easy handle. AudioDownloader holds its
// storage through a shared pointer to this interface, so several downloaders can use one storage
// and it lives as long as its last owner.
class LYRANT_MEDIA_EXPORT CookieStorageInterface {
public:
    virtual ~CookieStorageInterface() = default;
    // Both take a libcurl easy handle and return a libcurl result code.
    virtual int saveCookiesImpl(void *handle) = 0;
    virtual int loadCookiesImpl(void *handle) = 0;
};

// Cookies in memory only, as libcurl's cookie-file lines, at most 16.
class LYRANT_MEDIA_EXPORT RAMCookieStorage : public CookieStorageInterface {
public:
    static constexpr size_t kMaxCookies = 16;

    RAMCookieStorage() = default;
    int saveCookiesImpl(void *handle) override;
    int loadCookiesImpl(void *handle) override;
    size_t size();

private:
    bool mEnabled = true;
    // One storage can serve several downloaders, possibly on different threads, so access to
    // mCookies belongs under this lock.
    Common::TrackedMutex mDataAccessMutex{"mDataAccessMutex"};
    // Nothing is written to disk, so the cookies are gone when the storage is destroyed.
    std::deque<std::string> mCookies;
};

}  // namespace Network
}  // namespace Media

#endif
