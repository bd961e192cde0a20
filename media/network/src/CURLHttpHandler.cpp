/*
 * Runs blocking HTTP(S) and local file transfers on one reused libcurl handle and passes headers,
 * data, progress and debug text to an observer. initialize comes first, as it sets the options and
 * callbacks; then setURL or setURLAndHeaders picks the target, and performDownload or
 * performHeadersRequest runs the transfer. Options stay on the handle between transfers, so a
 * change meant for one request has to be undone. The result code of a transfer is logged, counted
 * and mapped to a DownloadResult, in that order.
 */
#include <curl/curl.h>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/HttpHandler.h"
#include "media/network/TrustStore.h"

namespace Media {
namespace Network {

using Common::LogEntry;
using Common::StringUtil;

namespace {
const char *const kTag = "CURLHttpHandler";
const char *const kIcyStatusLine = "ICY 200 OK";
const char *const kFileScheme = "file://";
constexpr long kMaxRedirects = 10;
constexpr long kRangeProbeOffset = 200;
constexpr long kPartialContent = 206;
constexpr long kBadGateway = 502;
constexpr int kAbortedByCallback = 42;

// The library is initialised once for the process, before any handle.
void ensureGlobalInit() {
    static const CURLcode kInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)kInit;
}

int curlDebug(CURL *, curl_infotype type, char *text, size_t length, void *observer) {
    // The text is not null-terminated, hence the explicit length. Header and body records also
    // arrive here and are dropped.
    if (type == CURLINFO_TEXT && observer) {
        static_cast<HttpHandlerInterface::Observer *>(observer)->onDebug(std::string(text, length));
    }
    return 0;
}

// Owns one probe handle.
struct EasyHandle {
    CURL *handle = curl_easy_init();
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};
}  // namespace

// The comma expression runs the global setup before curl_easy_init and keeps the second value. A
// failed allocation leaves mHandle null, which initialize logs. The observer is a plain pointer
// that the destructor does not delete, so it must outlive the transfers.
CURLHttpHandler::CURLHttpHandler(const Common::MediaConfig &config, const std::string &userAgent,
                                 std::shared_ptr<CookieStorageInterface> cookies, Observer *observer)
    : mHandle((ensureGlobalInit(), curl_easy_init())),
      mConfig(config),
      mUserAgent(userAgent),
      mObserver(observer),
      mCookies(std::move(cookies)) {}

CURLHttpHandler::~CURLHttpHandler() {
    // libcurl keeps pointers to both lists, not copies, so the handle is released before them.
    if (mHandle) curl_easy_cleanup(mHandle);
    curl_slist_free_all(mCustomHeaders);
    curl_slist_free_all(mStatusAliases);
}

void CURLHttpHandler::logAndMaybeThrowException(const char *event, const char *reason) {
    Common::log(Common::LOG_ERROR,
                LogEntry(kTag, event).add("name", mConfig.name).add("id", mConfig.id).add("reason", reason));
}

void CURLHttpHandler::initialize() {
    if (!mHandle) logAndMaybeThrowException("initializeFailed", "reason=failedToAllocateCurlHandle");
    initCURLConstants(mHandle);
    initCURLCallbacks(mHandle);
    resetCustomHeaders();
    // Frees the list of an earlier initialize call before building a new one. The alias lets
    // libcurl accept a reply that starts with "ICY 200 OK" as an HTTP 200 response.
    curl_slist_free_all(mStatusAliases);
    mStatusAliases = curl_slist_append(nullptr, kIcyStatusLine);
    if (curl_easy_setopt(mHandle, CURLOPT_HTTP200ALIASES, mStatusAliases) != CURLE_OK) {
        logAndMaybeThrowException("initializeFailed", "reason=failedToSetHTTP200ALIASESForICY/ShoutCast");
    }
}

void CURLHttpHandler::initCURLConstants(CURL *handle) {
    auto check = [&](CURLcode code, const char *reason) {
        if (code != CURLE_OK) logAndMaybeThrowException("initCURLConstants", reason);
    };
    check(curl_easy_setopt(handle, CURLOPT_USERAGENT, mUserAgent.c_str()), "reason=setFailed_USERAGENT");
    // curl_easy_setopt is variadic and converts nothing, so numeric options must arrive as exactly
    // long or curl_off_t; hence the casts and L suffixes.
    check(curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT)),
          "reason=setFailed_SSLVERSION");
    // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
    check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "reason=setFailed_NOSIGNAL");
    check(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L), "reason=setFailed_FOLLOWLOCATION");
    check(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects), "reason=setFailed_MAXREDIRS");
    check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, mConfig.connectTimeoutSeconds),
          "reason=setFailed_CONNECTTIMEOUT");
    if (mConfig.maxReceiveSpeed != 0) {
        check(curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(mConfig.maxReceiveSpeed)),
              "reason=setFailed_MAXRECVSPEEDLARGE");
    }
    check(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L), "reason=setFailed_HTTPGET");
    // libcurl leaves progress reporting off by default; without this 0, onCURLProgress would not
    // be called and the observer could not abort from it. VERBOSE is needed in the same way for
    // curlDebug.
    check(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "reason=setFailed_NOPROGRESS");
    check(curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L), "reason=setFailed_VERBOSE");
    // Turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR. Without it an error page
    // would reach the observer as data and end in CURLE_OK, so the HTTP error branches further
    // down would not run.
    check(curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L), "reason=setFailed_failOnError");
    // Only http(s) and local files: a redirect must not lead elsewhere.
    check(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file"), "reason=setFailed_PROTOCOLS");
    // The file scheme is left out here: a caller may open a local file through setURL, but a
    // server may not redirect to one.
    check(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "reason=setFailed_REDIR_PROTOCOLS");
    check(static_cast<CURLcode>(TrustStore::apply(handle)), "reason=setFailed_CAINFO");
    if (mCookies && mCookies->loadCookiesImpl(handle) != 0) {
        logAndMaybeThrowException("initCURLConstants", "reason=loadCookies_failed");
    }
    check(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
          "reason=setHttpVersionFailed");
}

void CURLHttpHandler::initCURLCallbacks(CURL *handle) {
    auto check = [&](CURLcode code, const char *reason) {
        if (code != CURLE_OK) logAndMaybeThrowException("initCURLCallbacksFailed", reason);
    };
    check(curl_easy_setopt(handle, CURLOPT_HEADERDATA, mObserver), "reason=setFailed_HEADERDATA");
    check(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CURLHttpHandler::onCURLHeader),
          "reason=setFailed_HEADERFUNCTION");
    // The write callback gets the handler itself because it needs mLocalFile as well as the
    // observer. Each data pointer must match the cast made in its callback.
    check(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this), "reason=setFailed_WRITEDATA");
    check(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CURLHttpHandler::onCURLData),
          "reason=setFailed_WRITEFUNCTION");
    check(curl_easy_setopt(handle, CURLOPT_DEBUGDATA, mObserver), "reason=setFailed_DEBUGDATA");
    check(curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &curlDebug), "reason=setFailed_DEBUGFUNCTION");
    check(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, mObserver), "reason=setFailed_XFERINFODATA");
    check(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CURLHttpHandler::onCURLProgress),
          "reason=setFailed_XFERINFOFUNCTION");
}

// A return value other than the received size makes libcurl stop with CURLE_WRITE_ERROR, so a
// missing observer or a false from onHeader ends the transfer at that line.
size_t CURLHttpHandler::onCURLHeader(char *buffer, size_t size, size_t count, void *observer) {
    if (!observer) return 0;
    const size_t total = size * count;
    std::vector<char> line(buffer, buffer + total);
    return static_cast<Observer *>(observer)->onHeader(line) ? total : 0;
}

size_t CURLHttpHandler::onCURLData(char *buffer, size_t size, size_t count, void *handlerPtr) {
    auto *handler = static_cast<CURLHttpHandler *>(handlerPtr);
    if (!handler || !handler->mObserver) return 0;
    const size_t total = size * count;
    std::vector<char> bytes(buffer, buffer + total);
    switch (handler->mObserver->onData(bytes)) {
    // On a pause libcurl keeps the block and delivers the same bytes again after unpause, so the
    // observer must not have consumed them. File transfers cannot be paused in libcurl; for a
    // local file the block counts as taken and does not come again.
    case DATA_PAUSE: return handler->mLocalFile ? total : CURL_WRITEFUNC_PAUSE;
    case DATA_ABORT: return 0;
    default: return total;
    }
}

int CURLHttpHandler::onCURLProgress(void *observer, long long downloadTotal, long long downloadNow, long long,
                                    long long) {
    if (!observer) return 0;
    const bool goOn = static_cast<Observer *>(observer)->onProgress(static_cast<long>(static_cast<int32_t>(downloadTotal)),
                                                                   static_cast<long>(static_cast<int32_t>(downloadNow)));
    // The nonzero value makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which becomes
    // DOWNLOAD_ABORTED. With no observer the transfer simply goes on.
    return goOn ? 0 : kAbortedByCallback;
}

// Records and logs a result code. True covers HTTP errors, write errors and aborts as well as
// success, so it does not prove that a transfer worked; performDownload ignores it and maps the
// code itself. For the option setters, false means that libcurl refused the option.
bool CURLHttpHandler::logErrorIfRequired(int code, const std::string &operation) {
    mLastResult = code;
    if (code == CURLE_OK) return true;
    const char *error = curl_easy_strerror(static_cast<CURLcode>(code));
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        mHttpStatus = getHttpStatus();
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "logErrorIfRequired")
                                           .add("id", mConfig.id)
                                           .add("reason", operation + "Failed")
                                           .add("httpStatusCode", mHttpStatus)
                                           .add("code", code)
                                           .add("error", error));
        return true;
    }
    if (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "logErrorIfRequired")
                                          .add("id", mConfig.id)
                                          .add("reason", operation + "Aborted")
                                          .add("code", code)
                                          .add("error", error));
        return true;
    }
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "logErrorIfRequired")
                                       .add("id", mConfig.id)
                                       .add("reason", operation + "Failed")
                                       .add("code", code)
                                       .add("error", error));
    return false;
}

// Returns -1 both for a failed query and for a length libcurl does not know, such as a reply
// without Content-Length.
double CURLHttpHandler::getContentLength() {
    curl_off_t length = -1;
    if (!mHandle || curl_easy_getinfo(mHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return static_cast<double>(length);
}

std::string CURLHttpHandler::getEffectiveURL() {
    char *url = nullptr;
    if (!mHandle || curl_easy_getinfo(mHandle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return "";
    return url;
}

long CURLHttpHandler::getHttpStatus() {
    long status = 0;
    if (!mHandle || curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
    return status;
}

bool CURLHttpHandler::setURL(const std::string &url) {
    // substr stops at the end of a shorter address, so no length check is needed. The flag decides
    // how onCURLData answers a pause.
    mLocalFile = StringUtil::ignoreCaseCompare(url.substr(0, std::string(kFileScheme).size()), kFileScheme);
    std::string encoded = url;
    StringUtil::replaceSpacesWithEncoding(encoded);
    return logErrorIfRequired(curl_easy_setopt(mHandle, CURLOPT_URL, encoded.c_str()), "setURL");
}

// The handle still holds the address of the freed list until addCustomHeaders sets a new one, so
// no transfer may run in between.
void CURLHttpHandler::resetCustomHeaders() {
    curl_slist_free_all(mCustomHeaders);
    mCustomHeaders = nullptr;
}

bool CURLHttpHandler::setURLAndHeaders(const std::string &url, std::vector<std::string> headers) {
    // The URL goes first, so a refused one leaves the current headers in place. After that,
    // configured headers come before the caller's.
    if (!setURL(url)) return false;
    resetCustomHeaders();
    std::vector<std::string> lines = mConfig.httpHeaders;
    lines.insert(lines.end(), headers.begin(), headers.end());
    return addCustomHeaders(lines);
}

bool CURLHttpHandler::addCustomHeaders(const std::vector<std::string> &lines) {
    for (const auto &line : lines) {
        // A null result leaves the existing list intact; the separate variable keeps
        // mCustomHeaders pointing at it, so it can still be freed.
        curl_slist *appended = curl_slist_append(mCustomHeaders, line.c_str());
        if (!appended) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "addCustomHeaders")
                                               .add("name", mConfig.name)
                                               .add("id", mConfig.id)
                                               .add("reason", "slistAppendFailed"));
            return false;
        }
        mCustomHeaders = appended;
    }
    // If the list was reset and no lines were given, this passes null, which removes the custom
    // headers set earlier.
    return logErrorIfRequired(curl_easy_setopt(mHandle, CURLOPT_HTTPHEADER, mCustomHeaders), "addCustomHeaders");
}

bool CURLHttpHandler::setResumeFrom(long offset) {
    return logErrorIfRequired(curl_easy_setopt(mHandle, CURLOPT_RESUME_FROM, offset), "setResumeFrom");
}

bool CURLHttpHandler::setNoBody(bool noBody) {
    return logErrorIfRequired(curl_easy_setopt(mHandle, CURLOPT_NOBODY, noBody ? 1L : 0L), "setNoBody");
}

HttpHandlerInterface::DownloadResult CURLHttpHandler::performDownload(long resumeFrom) {
    if (mCookies) {
        const int result = mCookies->loadCookiesImpl(mHandle);
        if (result != 0) logErrorIfRequired(result, "performDownloadSetCookies");
    }
    // Set for each transfer because the offset sticks to the handle; 0 clears one left by an
    // earlier resume.
    if (!setResumeFrom(resumeFrom)) return DOWNLOAD_FAILED;
    // Clears the status of the previous transfer, since it is filled again only on an HTTP error.
    // After a success it therefore stays 0.
    mHttpStatus = 0;
    const CURLcode code = mHandle ? curl_easy_perform(mHandle) : CURLE_FAILED_INIT;
    logErrorIfRequired(code, "performDownload");
    postMetricsIfRequired(code);
    return toDownloadResult(code);
}

// Sends a HEAD request through the normal download path, so logging, metrics and result mapping
// are the same. The body is switched back on whatever the result.
HttpHandlerInterface::DownloadResult CURLHttpHandler::performHeadersRequest() {
    if (!setNoBody(true)) return DOWNLOAD_FAILED;
    const DownloadResult result = performDownload(0);
    setNoBody(false);
    // NOBODY switched the request to HEAD; back to GET for the next transfer.
    curl_easy_setopt(mHandle, CURLOPT_HTTPGET, 1L);
    return result;
}

// Lifts a pause requested through onCURLData. A libcurl handle must not be used by two threads at
// once, so while performDownload blocks, this has to be called from a callback such as onProgress.
// Held data may reach onData before the call returns.
bool CURLHttpHandler::unpause() { return logErrorIfRequired(curl_easy_pause(mHandle, CURLPAUSE_CONT), "unpause"); }

bool CURLHttpHandler::setMaximumReceiveSpeed(long bytesPerSecond) {
    return logErrorIfRequired(
        curl_easy_setopt(mHandle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSecond)),
        "setMaximumReceiveSpeed");
}

bool CURLHttpHandler::enableFreshConnection(bool enable) {
    return logErrorIfRequired(curl_easy_setopt(mHandle, CURLOPT_FRESH_CONNECT, enable ? 1L : 0L),
                              "enableFreshConnection");
}

void CURLHttpHandler::postMetricsIfRequired(int code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_NO_CONNECTION_AVAILABLE:
        Common::counter(Common::suffixedMetricName(Common::MetricNames::kCurlConnectionFailed, mConfig.name), 1);
        break;
    case CURLE_HTTP_RETURNED_ERROR:
        Common::counter(Common::MetricNames::kHttpErrorStatus, 1, {{"httpStatus", StringUtil::toString(mHttpStatus)}});
        break;
    default: break;
    }
}

HttpHandlerInterface::DownloadResult CURLHttpHandler::toDownloadResult(int code) {
    switch (code) {
    case CURLE_OK: return DOWNLOAD_SUCCESS;
    case CURLE_PARTIAL_FILE: return DOWNLOAD_RETRYABLE_ERROR;
    // Among HTTP errors only 502 counts as retryable; a 404 or 503, for example, gives
    // DOWNLOAD_FAILED.
    case CURLE_HTTP_RETURNED_ERROR: return mHttpStatus == kBadGateway ? DOWNLOAD_RETRYABLE_ERROR : DOWNLOAD_FAILED;
    case CURLE_WRITE_ERROR: return DOWNLOAD_WRITE_ERROR;
    case CURLE_OPERATION_TIMEDOUT: return DOWNLOAD_TIMED_OUT;
    case CURLE_RANGE_ERROR:
        // Counted here and not in postMetricsIfRequired, so mapping the same result twice would
        // count it twice.
        Common::counter(Common::suffixedMetricName(Common::MetricNames::kGetRangeError, mConfig.name), 1);
        return DOWNLOAD_RANGE_ERROR;
    case CURLE_ABORTED_BY_CALLBACK: return DOWNLOAD_ABORTED;
    case CURLE_RECV_ERROR: return DOWNLOAD_RETRYABLE_ERROR;
    default: return DOWNLOAD_FAILED;
    }
}

bool CURLHttpHandler::checkRangeRequestSupport(const std::string &url) {
    // A separate handle leaves the URL, offset and request type of mHandle untouched, and its
    // destructor releases it on each return path.
    EasyHandle probe;
    if (!probe.handle) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "checkRangeRequestSupport")
                                           .add("name", mConfig.name)
                                           .add("id", mConfig.id)
                                           .add("reason", "curl init failed"));
        return false;
    }
    initCURLConstants(probe.handle);
    // The probe has no callbacks of ours: keep libcurl's verbose text off stderr.
    curl_easy_setopt(probe.handle, CURLOPT_VERBOSE, 0L);
    // Asks for the content from byte 200 onwards: a server that honours ranges answers 206, one
    // that ignores them answers 200.
    if (curl_easy_setopt(probe.handle, CURLOPT_RESUME_FROM, kRangeProbeOffset) != CURLE_OK)
        logAndMaybeThrowException("checkRangeRequestSupportFailed", "reason=setFailed_CURLOPT_RESUME_FROM");
    // The status is all that is needed. This handle has no write callback, so a body would go to
    // libcurl's default output, stdout.
    if (curl_easy_setopt(probe.handle, CURLOPT_NOBODY, 1L) != CURLE_OK)
        logAndMaybeThrowException("checkRangeRequestSupportFailed", "reason=setFailed_CURLOPT_NOBODY");
    if (curl_easy_setopt(probe.handle, CURLOPT_URL, url.c_str()) != CURLE_OK)
        logAndMaybeThrowException("checkRangeRequestSupportFailed", "reason=setFailed_CURLOPT_URL");
    // A failed request gives the same answer as a server without range support, so false means
    // only that support was not confirmed.
    if (curl_easy_perform(probe.handle) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(probe.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool supported = status == kPartialContent;
    Common::log(supported ? Common::LOG_DETAIL : Common::LOG_INFO,
                LogEntry(kTag, "checkRangeRequestSupport")
                    .add("name", mConfig.name)
                    .add("id", mConfig.id)
                    .add("reason", supported ? "supportsRangeRequest" : "rangeRequestNotSupported"));
    return supported;
}

}  // namespace Network
}  // namespace Media
