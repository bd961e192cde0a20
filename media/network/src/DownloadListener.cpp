#include <curl/curl.h>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/DownloadListener.h"
#include "media/network/HttpHeaderUtil.h"

namespace Media {
namespace Network {

using Common::LogEntry;
using Common::TrackedGuard;

namespace {
const char *const kListenerTag = "DefaultDownloadListener";
const char *const kCookieTag = "RAMCookieStorage";
const char *const kIcyRequestHeader = "Icy-MetaData:1";
constexpr long kFirstErrorStatus = 400;

// Owns libcurl's cookie list until it is freed.
struct CookieList {
    curl_slist *list = nullptr;
    ~CookieList() { curl_slist_free_all(list); }
};
}  // namespace

DefaultDownloadListener::DefaultDownloadListener(
    const Common::MediaConfig &config, std::function<void(const std::map<std::string, std::string> &)> icyHeadersCallback)
    : mConfig(config), mIcyHeadersCallback(std::move(icyHeadersCallback)) {}

void DefaultDownloadListener::onDownloadBegin(std::string &, std::vector<std::string> &headers) {
    headers.push_back(kIcyRequestHeader);
}

bool DefaultDownloadListener::onHeader(const std::string &name, const std::string &value) {
    if (!mIcyHeadersCallback || !HttpHeaderUtil::isIcyHeader(name)) return false;
    Common::log(Common::LOG_STATS, LogEntry(kListenerTag, "onHeader")
                                       .add("name", mConfig.name)
                                       .add("id", mConfig.id)
                                       .add("name", name)
                                       .add("value", value));
    mIcyHeaders[name] = value;
    return true;
}

void DefaultDownloadListener::onHttpStatus(long status) {
    if (!mIcyHeaders.empty() && mIcyHeadersCallback) {
        mIcyHeadersCallback(mIcyHeaders);
        mIcyHeaders.clear();
    }
    if (status >= kFirstErrorStatus) {
        Common::counter(Common::MetricNames::kHttpErrorStatus, 1, {{"httpStatus", Common::StringUtil::toString(status)}});
    }
}

bool DefaultDownloadListener::shouldRefetchWithoutRangeRequest(unsigned, unsigned bytesToSkip, long, unsigned) {
    return bytesToSkip <= kMaxBytesToSkip;
}

int RAMCookieStorage::saveCookiesImpl(void *handle) {
    if (!mEnabled) {
        Common::log(Common::LOG_INFO, LogEntry(kCookieTag, "saveCookiesImpl").add("reason", "cookiesNotEnabled"));
        return CURLE_OK;
    }
    CookieList cookies;
    const CURLcode code = curl_easy_getinfo(static_cast<CURL *>(handle), CURLINFO_COOKIELIST, &cookies.list);
    if (code != CURLE_OK) {
        Common::log(Common::LOG_ERROR, LogEntry(kCookieTag, "saveCookies").add("error", curl_easy_strerror(code)));
        return code;
    }
    TrackedGuard guard(mDataAccessMutex, kCookieTag, "saveCookiesImpl");
    for (curl_slist *line = cookies.list; line; line = line->next) {
        if (mCookies.size() == kMaxCookies) mCookies.pop_front();
        mCookies.emplace_back(line->data);
    }
    return CURLE_OK;
}

int RAMCookieStorage::loadCookiesImpl(void *handle) {
    if (!mEnabled) {
        Common::log(Common::LOG_INFO, LogEntry(kCookieTag, "loadCookiesImpl").add("reason", "cookiesNotEnabled"));
        return CURLE_OK;
    }
    CURL *curl = static_cast<CURL *>(handle);
    CURLcode code = curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    if (code != CURLE_OK) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kCookieTag, "loadCookies").add("enableCookieEngineError", curl_easy_strerror(code)));
        return code;
    }
    TrackedGuard guard(mDataAccessMutex, kCookieTag, "loadCookiesImpl");
    for (const auto &line : mCookies) {
        code = curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
        if (code != CURLE_OK) {
            Common::log(Common::LOG_ERROR, LogEntry(kCookieTag, "loadCookies").add("error", curl_easy_strerror(code)));
            return code;
        }
    }
    return CURLE_OK;
}

size_t RAMCookieStorage::size() {
    TrackedGuard guard(mDataAccessMutex, kCookieTag, "size");
    return mCookies.size();
}

}  // namespace Network
}  // namespace Media
