/*
 * Downloads an HTTP resource through libcurl, as a GET with retries or as a single POST. The GET
 * form of download() loops over attempts; downloadLocked() gives each one a fresh easy handle and
 * streams it through curlHeaderCallback() and curlDataCallback(). The callbacks and the loop share
 * mSeekOffset and mCurrentOffset, which let an attempt continue where the last one broke off. An
 * eventfd that exists only while a GET runs carries a cancellation to the transfer and to the wait
 * between attempts. mMutex guards the settings, and a GET releases it while it transfers or waits.
 */
#include "media/network/AudioDownloader.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "media/common/Logger.h"
#include "media/common/MetricNames.h"
#include "media/common/StringUtil.h"
#include "media/network/HttpHeaderUtil.h"
#include "media/network/TrustStore.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "AudioDownloader";
// libcurl follows ten redirects; one more ends the transfer with an error that retryable() does
// not list, so it is final.
constexpr long kMaxRedirects = 10;
constexpr long kLowSpeedLimit = 10;
// Works together with kLowSpeedLimit: a transfer slower than 10 bytes a second for 60 seconds ends
// with CURLE_OPERATION_TIMEDOUT, which retryable() accepts for another attempt.
constexpr long kLowSpeedTime = 60;
constexpr long kFirstRedirect = 300;
constexpr long kEndRedirect = 400;
constexpr long kFirstSuccess = 200;
constexpr long kEndSuccess = 300;
constexpr long kOk = 200;
constexpr long kPartialContent = 206;
constexpr long kConflict = 409;
constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kNanosPerMilli = 1000000;
constexpr long kMicrosPerMilli = 1000;
// A progress callback that returns 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, the code
// downloadLocked() looks for when it reports a cancellation.
constexpr int kAbortTransfer = 1;

bool isRedirect(long status) { return AudioDownloader::isRedirectResponse(static_cast<int>(status)); }


// Separates passing failures, such as a timeout or a broken connection, from those that a repeat
// would only meet again. The libcurl code matters for CURL_ERROR alone. The code 0 that
// downloadLocked() stores when it gets no handle or cannot append a header falls to the inner
// default, so these failures are final.
bool retryable(const AudioDownloaderError &error, AudioDownloaderResult result) {
    switch (result) {
    case SUCCESS:
    case SEEK_FAILED:
    case SIZE_LIMIT_REACHED:
    case OVERALL_CONNECT_TIMEOUT_EXPIRED:
    case DOWNLOAD_CANCELLED:
    case LOGIC_ERROR:
    case FATAL_ERROR:
    case SELECT_ERROR: return false;
    case TRANSFER_TIMEOUT_EXPIRED:
    case DOWNLOAD_INCOMPLETE: return true;
    case CURL_ERROR:
        switch (error.curlCode) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_RECV_ERROR: return true;
        // libcurl gives this code when CURLOPT_FAILONERROR is on and the status is 400 or above;
        // among those, 409 alone earns a true here.
        case CURLE_HTTP_RETURNED_ERROR: return error.httpResponseCode == kConflict;
        default: return false;
        }
    }
    return true;  // values above the table
}
}  // namespace

// The tracked lock of the downloader, releasable around transfers and waits.
class AudioDownloader::Guard {
public:
    // Takes the lock at once; the operation name goes along to the tracked mutex. After that,
    // unlock() and lock() must alternate.
    Guard(AudioDownloader &owner, const char *operation) : mMutex(owner.mMutex) { lock(operation); }
    ~Guard() {
        // An owner may leave its scope while the lock is released, and unlocking a mutex that is
        // not held would be an error.
        if (mOwned) mMutex.unlock();
    }
    void lock(const char *operation) {
        mMutex.lock(kTag, operation);
        mOwned = true;
    }
    void unlock() {
        mMutex.unlock();
        mOwned = false;
    }

private:
    Common::TrackedMutex &mMutex;
    bool mOwned = false;
};

// Leaves the URL empty: until setURL() names one, both forms of download() refuse with
// LOGIC_ERROR.
AudioDownloader::AudioDownloader(std::shared_ptr<Network::CookieStorageInterface> cookieStorage)
    : AudioDownloader("", std::move(cookieStorage)) {}

namespace {
// Transfers running under the SIGPIPE guard, and the disposition the first
// of them found; one set for the process, as the disposition is.
std::mutex gSigpipeMutex;
int gSigpipeUsers = 0;
struct sigaction gSigpipeSaved;
}  // namespace

// Counts the transfers that need SIGPIPE ignored and changes the process-wide disposition for the
// first of them only. If each transfer saved and restored on its own, the first to finish would
// bring back the default while another was still writing, and a closed socket could then end the
// process. A true result must be matched by one sigpipe_restore().
bool AudioDownloader::sigpipe_ignore(struct sigaction *previous) {
    std::lock_guard<std::mutex> lock(gSigpipeMutex);
    if (gSigpipeUsers == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGPIPE, &ignore, &gSigpipeSaved) != 0) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "sigpipe_ignore").add("reason", "sigactionFailed").add("error", errno));
            // The count stays as it was, so a caller that gets false must not call
            // sigpipe_restore().
            return false;
        }
    }
    ++gSigpipeUsers;
    // Hands out the disposition found by the first user, not the SIG_IGN that a second,
    // overlapping user would find in force.
    if (previous) *previous = gSigpipeSaved;
    return true;
}

// The argument is ignored, since the disposition to bring back is the shared one. With two
// overlapping transfers the count goes 2, 1, 0, and only the step to 0 restores it.
void AudioDownloader::sigpipe_restore(const struct sigaction *) {
    std::lock_guard<std::mutex> lock(gSigpipeMutex);
    // The test for 0 comes first, so a surplus call returns without taking the count below zero.
    if (gSigpipeUsers == 0 || --gSigpipeUsers != 0) return;
    if (sigaction(SIGPIPE, &gSigpipeSaved, nullptr) != 0) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "sigpipe_restore").add("reason", "sigactionFailed").add("error", errno));
    }
}

namespace {
// SIGPIPE ignored for as long as one transfer runs.
class SigpipeGuard {
public:
    // Relies on the order of the members: previous_ is declared first and so is already zeroed
    // when sigpipe_ignore() writes to it. Declared the other way round, its initializer would wipe
    // the saved disposition.
    SigpipeGuard() : changed_(AudioDownloader::sigpipe_ignore(&previous_)) {}
    ~SigpipeGuard() {
        if (changed_) AudioDownloader::sigpipe_restore(&previous_);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    struct sigaction previous_ {};
    bool changed_;
};
}  // namespace

// Returns 0 when there is no blank or the token is no number; curlHeaderCallback() sees that as a
// code below 200 and ends the transfer. In the first sample line the blank is at index 8, the
// token runs from 9 up to 12, and the result is 206.
int AudioDownloader::extractResponseCode(const std::string &line) {
    // "HTTP/1.1 206 Partial Content" or "ICY 200 OK": the token after the first blank.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return 0;
    const size_t start = line.find_first_not_of(' ', blank);
    std::string token;
    if (start != std::string::npos) {
        const size_t end = line.find(' ', start);
        token = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    const int code = Common::StringUtil::convertString<int>(token, -1);
    if (code == -1) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "extractResponseCode")
                                          .add("reason", "responseCodeConversionFailed")
                                          .add("responseCodeStr", token));
        return 0;
    }
    return code;
}

// The upper bound is excluded: 300 and 399 are redirects, 400 is not. A 304 falls in the range as
// well.
bool AudioDownloader::isRedirectResponse(int code) { return code >= kFirstRedirect && code < kEndRedirect; }

// Finds where the redirects of a URL lead by making a request without a body. Failures are not
// reported to the caller: whichever step goes wrong, the URL passed in comes back unchanged. That
// includes a final status of 400 or above, because failOnError is on.
std::string AudioDownloader::effectiveUrl(const std::string &url) {
    std::string result = url;
    CURL *handle = curl_easy_init();
    if (!handle) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "effectiveUrl").add("reason", "easyInitFailed"));
        return result;
    }
    // Frees the handle on each of the returns below.
    struct Cleanup {
        CURL *handle;
        ~Cleanup() { curl_easy_cleanup(handle); }
    } cleanup{handle};
    if (initializeForRedirect(handle, DEFAULT_CONNECT_TIMEOUT_MS, true) != CURLE_OK) return result;
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code != CURLE_OK) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "effectiveUrl")
                                           .add("reason", "unableToSetUrlForCurEasyPerform")
                                           .add("cerr", static_cast<int>(code))
                                           .add("error", curl_easy_strerror(code)));
        return result;
    }
    // Makes the request a HEAD. No write callback is set on this handle, and libcurl's default one
    // would print a body to standard output.
    code = curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    if (code != CURLE_OK) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "effectiveUrl")
                                           .add("reason", "unableToSetNobodyForCurEasyPerform")
                                           .add("cerr", static_cast<int>(code))
                                           .add("error", curl_easy_strerror(code)));
        return result;
    }
    if (curl_easy_perform(handle) != CURLE_OK) return result;
    char *finalUrl = nullptr;
    // The string belongs to the handle, so it is copied into result before the cleanup frees it.
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl) {
        result = finalUrl;
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "effectiveUrl").addText("RedirectTo"));
    }
    return result;
}

AudioDownloader::AudioDownloader(const std::string &url, std::shared_ptr<Network::CookieStorageInterface> cookieStorage)
    : mURL(url), mRandomEngine(static_cast<std::mt19937::result_type>(std::time(nullptr))),
      mCookieStorage(std::move(cookieStorage)) {}

// Only the two libcurl lists need freeing here; easy handles never outlive the call that made
// them. No download may still be running on this object.
AudioDownloader::~AudioDownloader() {
    Guard guard(*this, "~AudioDownloader");
    freeHeadersAndAliasesLocked();
}

// Has to succeed before other libcurl use in the process, and is best called before threads start.
// Each successful call is paired with one globalCleanup().
bool AudioDownloader::globalInitialize() {
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code == CURLE_OK) return true;
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "globalInitialize")
                                       .add("reason", "globalInitFailed")
                                       .add("cerr", static_cast<int>(code))
                                       .add("error", curl_easy_strerror(code)));
    return false;
}

void AudioDownloader::globalCleanup() { curl_global_cleanup(); }

const char *AudioDownloader::resultToCStr(AudioDownloaderResult result) {
    // Indexed by the enum value, so the texts must stay in the order of AudioDownloaderResult; a
    // new result needs its text at the same position.
    static const char *const kTexts[] = {"SUCCESS",          "SEEK_FAILED",       "SIZE_LIMIT_REACHED",
                                         "OVERALL_CONNECT_TIMEOUT_EXPIRED", "TRANSFER_TIMEOUT_EXPIRED",
                                         "DOWNLOAD_CANCELLED", "DOWNLOAD_INCOMPLETE", "CURL_ERROR",
                                         "LOGIC_ERROR",      "FATAL_ERROR",       "SELECT_ERROR"};
    // As an unsigned number a negative value becomes a very large index, so the single comparison
    // below catches both ends and yields UNKNOWN.
    const unsigned index = static_cast<unsigned>(result);
    return index < sizeof kTexts / sizeof kTexts[0] ? kTexts[index] : "UNKNOWN";
}

// Uses the monotonic clock, so a change of the wall clock cannot stretch or cut the deadline that
// download() computes. Callers must check for INVALID_TIME.
int64_t AudioDownloader::getCurrentTimeMs() {
    timespec now{};
    const int status = clock_gettime(CLOCK_MONOTONIC, &now);
    if (status != 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "getCurrentTimeMs")
                                           .add("reason", "clock_gettimeFailed")
                                           .add("errno", errno)
                                           .add("error", std::strerror(errno))
                                           .add("status", status));
        return INVALID_TIME;
    }
    // 12 s and 345,678,901 ns give 12,000 + 345 = 12,345; the rest of the last millisecond is
    // dropped. The cast comes before the multiplication so that a 32-bit time_t cannot overflow.
    return static_cast<int64_t>(now.tv_sec) * kMillisPerSecond + now.tv_nsec / kNanosPerMilli;
}

void AudioDownloader::setURL(const std::string &url) {
    Guard guard(*this, "setURL");
    // URLs may carry credentials or tokens: the log names the change only.
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "setURL").add("changed", url != mURL));
    mURL = url;
}

void AudioDownloader::setUserAgentString(const std::string &userAgent) {
    Guard guard(*this, "setUserAgentString");
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "setUserAgentString").add("userAgent", mUserAgent));
    mUserAgent = userAgent;
}

std::string AudioDownloader::getUserAgentString() {
    Guard guard(*this, "getUserAgentString");
    return mUserAgent;
}

// The caller must hold the lock. libcurl copies the text, so the line may be a temporary.
AudioDownloaderResult AudioDownloader::addHeaderLocked(const std::string &line) {
    // On failure libcurl returns null and leaves the old list alone. Assigning straight to
    // mHeaders would lose that list and leak it.
    curl_slist *appended = curl_slist_append(mHeaders, line.c_str());
    if (!appended) return CURL_ERROR;
    mHeaders = appended;
    return SUCCESS;
}

AudioDownloaderResult AudioDownloader::addHeader(const std::string &name, const std::string &value) {
    Guard guard(*this, "addHeader");
    return addHeaderLocked(name + ": " + value);
}

AudioDownloaderResult AudioDownloader::addHeader(const std::string &line) {
    Guard guard(*this, "addHeader");
    return addHeaderLocked(line);
}

// An alias is a status line start that libcurl is to accept as a 200 answer. Aliases last until
// the next reset of the download state, so they are added again for a later download.
AudioDownloaderResult AudioDownloader::addHTTPAlias(const char *alias) {
    Guard guard(*this, "addHTTPAlias");
    curl_slist *appended = curl_slist_append(mHttp200Aliases, alias);
    if (!appended) return CURL_ERROR;
    mHttp200Aliases = appended;
    return SUCCESS;
}

// Applies to the next GET, which sends it as a Range header. Resetting the download state puts it
// back to 0.
void AudioDownloader::setSeekRequest(uint32_t offset) {
    Guard guard(*this, "setSeekRequest");
    mSeekOffset = offset;
}

// 0 keeps libcurl's own buffer size, since initializeHandle() then leaves the option alone.
void AudioDownloader::setBufferSize(uint32_t size) {
    Guard guard(*this, "setBufferSize");
    mBufferSize = size;
}

// The caller must hold the lock. libcurl accepts null lists here, and clearing both pointers
// afterwards makes a second call harmless.
void AudioDownloader::freeHeadersAndAliasesLocked() {
    curl_slist_free_all(mHeaders);
    curl_slist_free_all(mHttp200Aliases);
    mHeaders = nullptr;
    mHttp200Aliases = nullptr;
}

// Ends the life of what was set for one download: offset, headers, aliases and the refusal flags.
// mCurrentOffset is left alone on purpose, because the retry loop reads it after this has run to
// learn how far the failed attempt got. Error details must be copied out before the call, as
// mResponseCode is cleared too.
void AudioDownloader::resetDownloadStateLocked() {
    mSeekOffset = 0;
    mSeekFailed = false;
    mMaxBodySizeExceeded = false;
    mResponseCode = NULL_RESPONSE_CODE;
    freeHeadersAndAliasesLocked();
}

namespace {
struct Option {
    CURLcode code;
    const char *reason;
};

// Picks the first failure from option calls that have already been made: the braced list is
// evaluated from left to right before this function starts. A refused option therefore does not
// keep the later ones from being set; it only decides which reason is logged and returned.
int firstRefused(const char *event, std::initializer_list<Option> options) {
    for (const auto &option : options) {
        if (option.code == CURLE_OK) continue;
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event)
                                           .add("reason", option.reason)
                                           .add("cerr", static_cast<int>(option.code))
                                           .add("error", curl_easy_strerror(option.code)));
        return option.code;
    }
    return CURLE_OK;
}
}  // namespace

// Sets what the HEAD, GET and POST requests have in common. Host and peer checks are both on, and
// TrustStore may name another CA bundle for them. CURLOPT_NOSIGNAL keeps libcurl from using
// signals, which a program with threads needs, but leaves SIGPIPE to the application; SigpipeGuard
// deals with that around the GET and POST transfers.
int AudioDownloader::initializeForRedirect(void *handlePtr, int connectTimeoutMs, bool failOnError) {
    CURL *handle = static_cast<CURL *>(handlePtr);
    return firstRefused(
        "initializeForRedirect",
        {{curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT)), "setTLSv1_2Failed"},
         {curl_easy_setopt(handle, CURLOPT_USERAGENT, mUserAgent.c_str()), "setUserAgentFailed"},
         {curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects), "setMaxRedirectsFailed"},
         {curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit), "setSpeedLimitFailed"},
         {curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime), "setLowSpeedTimeFailed"},
         {curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs)),
          "setConnectTimeoutFailed"},
         {curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L), "setFollowLocationFailed"},
         {curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "setVerifyHostFailed"},
         {curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "setVerifyPeerFailed"},
         {static_cast<CURLcode>(Network::TrustStore::apply(handle)), "setCaBundleFailed"},
         {curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "setNoSignalFailed"},
         {curl_easy_setopt(handle, CURLOPT_FAILONERROR, failOnError ? 1L : 0L), ""},
         // Only http(s): a redirect must not lead to a local file or another protocol.
         {curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "setProtocolsFailed"}});
}

// Adds what only a GET needs on top of the common options. Aliases and buffer size are skipped
// when unset. mHeaders is handed over as a pointer, so all header lines must have been appended
// before this call.
int AudioDownloader::initializeHandle(void *handlePtr) {
    // A GET runs with the default connect timeout, and a status of 400 or above fails it.
    const int connection = initializeForRedirect(handlePtr, DEFAULT_CONNECT_TIMEOUT_MS, true);
    if (connection != CURLE_OK) return connection;
    CURL *handle = static_cast<CURL *>(handlePtr);
    return firstRefused(
        "initializeHandle",
        {{curl_easy_setopt(handle, CURLOPT_HTTPHEADER, mHeaders), "failedToSetHeaders"},
         {mHttp200Aliases ? curl_easy_setopt(handle, CURLOPT_HTTP200ALIASES, mHttp200Aliases) : CURLE_OK,
          "failedToSetAliases"},
         {mBufferSize ? curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(mBufferSize)) : CURLE_OK,
          "failedToSetBufSize"},
         {curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AudioDownloader::curlDataCallback), "failedToSetWriteFunc"},
         {curl_easy_setopt(handle, CURLOPT_WRITEDATA, this), "failedToSetWriteData"},
         {curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &AudioDownloader::curlHeaderCallback),
          "failedToSetHeaderFunc"},
         {curl_easy_setopt(handle, CURLOPT_HEADERDATA, this), "failedToSetHeaderData"},
         // Lets a cancellation end a running transfer.
         {curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "failedToSetProgress"},
         {curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AudioDownloader::curlProgressCallback),
          "failedToSetProgressFunc"},
         {curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this), "failedToSetProgressData"}});
}

// The common exit for failures of a POST. Both error and handle may be null, and the result is
// passed through so that the caller can return it directly.
AudioDownloaderResult AudioDownloader::setErrorCodeAndCleanup(void *handle, AudioDownloaderError *error, int code,
                                                              const std::string &message, AudioDownloaderResult result) {
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "setErrorCodeAndCleanup")
                                       .add("reason", "failedDownload")
                                       .add("cerr", code)
                                       .add("error", curl_easy_strerror(static_cast<CURLcode>(code)))
                                       .add("httpResponseCode", mResponseCode == 0 ? std::string("Not Available")
                                                                                   : std::to_string(mResponseCode))
                                       .add("curlCode", code));
    if (error) {
        error->curlCode = code;
        error->httpResponseCode = mResponseCode;
        error->message = message;
        error->result = result;
    }
    // Comes after error is filled, because the reset clears mResponseCode.
    resetDownloadStateLocked();
    if (handle) curl_easy_cleanup(static_cast<CURL *>(handle));
    return result;
}

// Makes a single attempt with no retry, and gives the caller's callbacks to libcurl directly.
// Seeking, the size limit, the collected response headers and cancellation live in this class's
// own callbacks and so play no part here.
AudioDownloaderResult AudioDownloader::download(const DownloadParams &params, const std::string &body,
                                                AudioDownloaderError *error, bool isPost, MetricData *metrics) {
    Guard guard(*this, "download");
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "download").add("User Agent", mUserAgent));
    // One refusal covers three conditions, so the EmptyUrl message can also mean that isPost is
    // false or the data callback is missing. The error pointer has not been checked yet, but the
    // helper accepts null.
    if (!isPost || mURL.empty() || !params.dataCallback) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadError")
                                           .add("reason", "onlyPostWithUrlAndDataCallback")
                                           .add("post:", isPost));
        return setErrorCodeAndCleanup(nullptr, error, CURLE_FAILED_INIT, "EmptyUrl", LOGIC_ERROR);
    }
    if (!error) return LOGIC_ERROR;
    *error = AudioDownloaderError();
    error->message = "downloadSuccessful";
    char errorBuffer[CURL_ERROR_SIZE] = {};
    mCallbackContext = params.callbackContext;
    mDataCallback = params.dataCallback;
    mHeaderCallback = params.headerCallback;
    mMaxBodySize = params.maxBodySize;
    // Drops lines left by addHeader(): a POST sends only the headers in its parameters.
    curl_slist_free_all(mHeaders);
    mHeaders = nullptr;
    CURL *handle = curl_easy_init();
    if (!handle) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "easyInitFailed"));
        error->result = CURL_ERROR;
        return CURL_ERROR;
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (code != CURLE_OK) return setErrorCodeAndCleanup(handle, error, code, errorBuffer, CURL_ERROR);
    for (const auto &header : params.headers) {
        if (addHeaderLocked(header.first + ": " + header.second) != SUCCESS)
            return setErrorCodeAndCleanup(handle, error, CURLE_FAILED_INIT, "Invalid Headers", LOGIC_ERROR);
    }
    // All steps run in the order listed, and the loop afterwards reports the first that failed.
    // libcurl does not copy the body, which therefore has to stay unchanged until the transfer
    // ends. Its size is given explicitly, so a body containing zero bytes is sent whole.
    const CURLcode steps[] = {
        mHeaders ? curl_easy_setopt(handle, CURLOPT_HTTPHEADER, mHeaders) : CURLE_OK,
        static_cast<CURLcode>(initializeForRedirect(handle, params.connectTimeoutMs, params.failOnError)),
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()),
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())),
        // Without a header callback libcurl would hand the header lines to
        // the data callback as if they were body bytes.
        mHeaderCallback ? curl_easy_setopt(handle, CURLOPT_HEADERDATA, mCallbackContext) : CURLE_OK,
        mHeaderCallback ? curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, mHeaderCallback) : CURLE_OK,
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, mCallbackContext),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, mDataCallback),
        curl_easy_setopt(handle, CURLOPT_URL, mURL.c_str()),
    };
    for (CURLcode step : steps) {
        if (step != CURLE_OK) return setErrorCodeAndCleanup(handle, error, step, errorBuffer, CURL_ERROR);
    }
    mResponseCode = NULL_RESPONSE_CODE;
    {
        SigpipeGuard sigpipe;
        // mMutex stays held here, unlike in a GET, so a setter called from another thread waits
        // until the POST is over.
        code = curl_easy_perform(handle);
    }
    long status = 0;
    // Asked from libcurl, because curlHeaderCallback(), which fills mResponseCode during a GET, is
    // not installed here.
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) mResponseCode = status;
    populateMetrics(handle, metrics);
    if (code == CURLE_OK) {
        // Has to precede the reset, which clears mResponseCode.
        error->httpResponseCode = mResponseCode;
        curl_easy_cleanup(handle);
        resetDownloadStateLocked();
        return SUCCESS;
    }
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "download")
                                       .add("reason", "easy perform failed")
                                       .add("cerr", static_cast<int>(code))
                                       .add("error", curl_easy_strerror(code))
                                       .add("httpResponseCode", mResponseCode));
    return setErrorCodeAndCleanup(handle, error, code, errorBuffer, LOGIC_ERROR);
}

// Runs attempts until one succeeds, a failure is final, the retries or the connect time run out,
// or a cancellation arrives. Each attempt starts at the furthest position known, so the data
// callback gets a continuous body across attempts.
AudioDownloaderResult AudioDownloader::download(const DownloadParams &params, AudioDownloaderError *error,
                                                std::string &effectiveUrl, MetricData *metrics) {
    Guard guard(*this, "download");
    if (!error) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "nullError"));
        resetDownloadStateLocked();
        return LOGIC_ERROR;
    }
    // Non-blocking, so neither the write in cancelDownload() nor the read in readFromEventFd() can
    // hang. It is made anew for each call, so an earlier cancellation cannot reach this download.
    const int eventFd = eventfd(0, EFD_NONBLOCK);
    if (eventFd < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download")
                                           .add("reason", "eventFdFailed")
                                           .add("errno", errno)
                                           .add("error", std::strerror(errno)));
        resetDownloadStateLocked();
        return FATAL_ERROR;
    }
    mEventFd = eventFd;
    // Declared after guard and so destroyed before it, while the lock is held; each return below
    // has taken the lock again. cancelDownload() uses the descriptor under the same lock, so it
    // cannot write to one that is already closed.
    struct Cleanup {
        AudioDownloader &self;
        ~Cleanup() {
            close(self.mEventFd.exchange(-1));
            self.mCurrentOffset = 0;
            self.mPerformingRetry = false;
            self.mDataReceived = false;
        }
    } cleanup{*this};
    // INVALID_TIME stands for no deadline, which is what an overall timeout below 1 gives.
    int64_t deadline = INVALID_TIME;
    if (params.overallConnectTimeoutMs >= 1) {
        const int64_t now = getCurrentTimeMs();
        if (now == INVALID_TIME) {
            resetDownloadStateLocked();
            return FATAL_ERROR;
        }
        deadline = now + params.overallConnectTimeoutMs;
    }
    if (params.maxRetryCount > kMaxRetryCount) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "maxRetriesTooBig"));
        resetDownloadStateLocked();
        return LOGIC_ERROR;
    }
    mDataReceived = false;
    mResponseHeaders = params.responseHeaders;
    // No attempt records statistics yet; the metric goes out for what is here.
    const std::vector<AudioDownloaderStats> stats;
    for (int attempt = 1;; ++attempt) {
        // Remembered now because the attempt uses up or clears mSeekOffset, and the next one must
        // not start before this position.
        const uint32_t attemptOffset = mSeekOffset;
        // downloadLocked() takes the lock itself and lets go of it during the transfer so that
        // cancelDownload() can get in. Holding it here would defeat that.
        guard.unlock();
        const AudioDownloaderResult result = downloadLocked(params, error, effectiveUrl, metrics);
        guard.lock("download");
        if (result == SUCCESS) {
            emitDownloaderMetrics(stats);
            return SUCCESS;
        }
        if (!retryable(*error, result)) return result;
        // attempt counts from 1, so a maxRetryCount of 3 allows four attempts: the fourth gives 4
        // - 1 = 3 and stops. With 0 there is just the first.
        if (attempt - 1 == params.maxRetryCount) {
            Common::log(Common::LOG_DETAIL, LogEntry(kTag, "download")
                                                .add("reason", "maxRetryCountReached")
                                                .add("maxRetryCount", params.maxRetryCount)
                                                .add("result", static_cast<int>(result))
                                                .add("cerr", error->curlCode));
            return result;
        }
        // Progress was made, so the caller may already have had the headers; curlHeaderCallback()
        // keeps those of later attempts from it. The flag stays set until this download ends.
        if (mCurrentOffset != 0) mPerformingRetry = true;
        // If the first attempt stops after 5000 bytes, the next starts at max(0, 5000) = 5000. If
        // that one gets no connection, mCurrentOffset is 0 and max(5000, 0) keeps the position.
        // The same holds when a restart from byte 0 breaks off at 2000, before the skipped part is
        // over.
        mSeekOffset = std::max(attemptOffset, mCurrentOffset);
        // Counting starts again with each answer: a 206 sets the position to the offset asked for,
        // while a 200 counts from 0.
        mCurrentOffset = 0;
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "download")
                                            .addText("downloadFailedRetrying")
                                            .add("newSeekOffset", mSeekOffset)
                                            .add("numRetries", attempt - 1)
                                            .add("maxRetryCount", params.maxRetryCount)
                                            .add("result", static_cast<int>(result))
                                            .add("cerr", error->curlCode));
        int bound = params.maxRandomWaitMs;
        // The deadline limits only the time until the first body byte. Once mDataReceived is set,
        // by whichever attempt, it is no longer looked at. It is checked between attempts and does
        // not interrupt a running one.
        if (deadline != INVALID_TIME && !mDataReceived) {
            const int64_t now = getCurrentTimeMs();
            if (deadline <= now) {
                Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "overallConnectTimeoutExpired"));
                return OVERALL_CONNECT_TIMEOUT_EXPIRED;
            }
            // Keeps the wait from passing the deadline: with 800 ms left, a bound of 10,000
            // becomes 800.
            if (deadline - now < bound) bound = static_cast<int>(deadline - now);
        }
        // Released so that cancelDownload() can take the lock and wake the wait.
        guard.unlock();
        const AudioDownloaderResult waited = performRandomWait(bound);
        guard.lock("performRandomWait");
        if (waited != SUCCESS) return waited;
    }
}

// Makes one attempt. Despite its name it must be called without the lock: it takes mMutex itself
// and releases it only around the transfer. It returns SUCCESS or, once its parameters are
// accepted, the result that it also stores in error.
AudioDownloaderResult AudioDownloader::downloadLocked(const DownloadParams &params, AudioDownloaderError *error,
                                                      std::string &effectiveUrl, MetricData *metrics) {
    Guard guard(*this, "downloadLocked");
    if (mURL.empty()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "downloadError").add("reason", "emptyURL"));
        resetDownloadStateLocked();
        return LOGIC_ERROR;
    }
    const std::string url = mURL;
    *error = AudioDownloaderError();
    mDataCallback = nullptr;
    mHeaderCallback = nullptr;
    mCallbackContext = nullptr;
    mSeekFailed = false;
    if (!params.dataCallback) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "nullDataCb"));
        resetDownloadStateLocked();
        return LOGIC_ERROR;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL *handle = curl_easy_init();
    // The exit for failures from here on. error is filled first because the reset clears the flags
    // and the response code. Later tests win over earlier ones: a cancellation outranks the size
    // limit, which outranks a failed seek, and CURL_ERROR is what remains. A code of 0 marks a
    // failure that did not come from a libcurl option or transfer.
    auto fail = [&](int code) {
        error->curlCode = code;
        error->httpResponseCode = mResponseCode;
        error->message = errorBuffer;
        error->result = CURL_ERROR;
        // A callback that refused the transfer says why.
        if (mSeekFailed) error->result = SEEK_FAILED;
        if (mMaxBodySizeExceeded) error->result = SIZE_LIMIT_REACHED;
        if (code == CURLE_ABORTED_BY_CALLBACK && cancelSignalled()) error->result = DOWNLOAD_CANCELLED;
        if (handle) curl_easy_cleanup(handle);
        resetDownloadStateLocked();
        return error->result;
    };
    if (!handle) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "easyInitFailed"));
        return fail(0);
    }
    // An offset of 5000 sends bytes=5000-, an open range to the end. As this is a plain header and
    // not libcurl's resume option, a server that ignores it and answers 200 does not fail the
    // transfer; the callbacks then skip the leading bytes.
    if (mSeekOffset != 0 && addHeaderLocked("Range: bytes=" + std::to_string(mSeekOffset) + "-") != SUCCESS) return fail(0);
    for (const auto &header : params.headers) {
        if (addHeaderLocked(header.first + ": " + header.second) != SUCCESS) return fail(0);
    }
    // Must follow the header lines above: with an empty list the handle would be given null and
    // not see lines appended later.
    const int init = initializeHandle(handle);
    if (init != CURLE_OK) return fail(init);
    mCallbackContext = params.callbackContext;
    mDataCallback = params.dataCallback;
    mHeaderCallback = params.headerCallback;
    mMaxBodySize = params.maxBodySize;
    if (mCookieStorage) {
        const int loaded = mCookieStorage->loadCookiesImpl(handle);
        if (loaded != 0) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "loadCookiesFailed").add("cerr", loaded));
            return fail(loaded);
        }
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code != CURLE_OK) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download")
                                           .add("reason", "failedToSetURL")
                                           .add("cerr", static_cast<int>(code))
                                           .add("error", curl_easy_strerror(code)));
        return fail(code);
    }
    mResponseCode = NULL_RESPONSE_CODE;
    // From here to the relock, setters and cancelDownload() can run on other threads. The libcurl
    // callbacks run on this thread, inside curl_easy_perform(), without the lock.
    guard.unlock();
    {
        SigpipeGuard sigpipe;
        code = curl_easy_perform(handle);
    }
    guard.lock("downloadLocked");
    if (code != CURLE_OK) {
        long status = 0;
        // A status of 0 means that libcurl has none, and must not replace a code that
        // curlHeaderCallback() has already read.
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) mResponseCode = status;
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "download")
                                           .add("reason", "multiAddFailed")
                                           .add("cerr", static_cast<int>(code))
                                           .add("error", curl_easy_strerror(code)));
        return fail(code);
    }
    char *finalUrl = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl) {
        // Copied now, because libcurl owns the string and frees it with the handle.
        effectiveUrl = finalUrl;
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "download").addText("RedirectTo"));
    }
    populateMetrics(handle, metrics);
    if (mCookieStorage) {
        // The cookies live in the handle, so they are saved before its cleanup. A failure here
        // makes the attempt fail although the body has already been delivered.
        const int saved = mCookieStorage->saveCookiesImpl(handle);
        if (saved != 0) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "download").add("reason", "saveCookiesFailed").add("cerr", saved));
            return fail(saved);
        }
    }
    curl_easy_cleanup(handle);
    resetDownloadStateLocked();
    return SUCCESS;
}

// Must run before the handle is cleaned up. libcurl measures each of these times from the start of
// the transfer, so the handshake value includes the name lookup and the connection. A value that
// cannot be read becomes 0.
void AudioDownloader::populateMetrics(void *handle, MetricData *metrics) {
    if (!metrics) return;
    auto millis = [&](CURLINFO info) {
        double seconds = 0;
        if (curl_easy_getinfo(static_cast<CURL *>(handle), info, &seconds) != CURLE_OK) seconds = 0;
        return static_cast<int64_t>(secondsDoubleToMs(seconds));
    };
    metrics->nameLookUpTimeInMs = millis(CURLINFO_NAMELOOKUP_TIME);
    metrics->sslHandshakeTimeInMs = millis(CURLINFO_APPCONNECT_TIME);
    metrics->totalTransferTimeInMs = millis(CURLINFO_TOTAL_TIME);
}

// Rounds to the nearest millisecond and does not cut off: 0.2346 s becomes 235.
long AudioDownloader::secondsDoubleToMs(double seconds) { return std::lround(seconds * kMillisPerSecond); }

// Sends one counter per record, with the position in the list as its retry index, so the first
// attempt is 0. An empty list sends nothing.
void AudioDownloader::emitDownloaderMetrics(const std::vector<AudioDownloaderStats> &stats) {
    for (size_t i = 0; i < stats.size(); ++i) {
        const AudioDownloaderStats &record = stats[i];
        std::map<std::string, std::string> dimensions{
            {"retryIndex", std::to_string(i)},
            {"curlCode", std::to_string(record.curlCode)},
            {"connectTimeMs", std::to_string(record.connectTimeMs)},
            {"sslHandshakeCompleteTimeMs", std::to_string(record.sslHandshakeCompleteTimeMs)},
            {"nameResolutionTimeMs", std::to_string(record.nameResolutionTimeMs)},
            {"redirectionTimeMs", std::to_string(record.redirectionTimeMs)},
            {"preTransferTimeMs", std::to_string(record.preTransferTimeMs)},
            {"startTransferTimeMs", std::to_string(record.startTransferTimeMs)},
            {"totalTransferTimeMs", std::to_string(record.totalTransferTimeMs)},
            {"contentLengthAdvertised", std::to_string(record.contentLengthAdvertised)},
            {"contentSizeActuallyDownloadedBytes", std::to_string(record.contentSizeActuallyDownloadedBytes)},
            {"downloadSpeedBytesPerSecond", std::to_string(record.downloadSpeedBytesPerSecond)},
            {"contentReferenceId", record.contentReferenceId},
        };
        Common::counter(Common::MetricNames::kDownloadInformation, 1, std::move(dimensions));
    }
}

std::string AudioDownloader::getCurlInfoString(int type) {
    switch (type) {
    case CURLINFO_TEXT: return "CURLINFO_TEXT";
    case CURLINFO_HEADER_IN: return "CURLINFO_HEADER_IN";
    case CURLINFO_HEADER_OUT: return "CURLINFO_HEADER_OUT";
    case CURLINFO_DATA_IN: return "CURLINFO_DATA_IN";
    case CURLINFO_DATA_OUT: return "CURLINFO_DATA_OUT";
    case CURLINFO_SSL_DATA_IN: return "CURLINFO_SSL_DATA_IN";
    case CURLINFO_SSL_DATA_OUT: return "CURLINFO_SSL_DATA_OUT";
    default: return "CURLINFO_NONE";
    }
}

// Returns 0 on each path, as libcurl requires of a debug callback.
int AudioDownloader::onCURLDebug(void *, int type, char *data, size_t size, void *) {
    static const char *const kQuietPrefixes[] = {"SSLv2, Unknown", "subject"};
    switch (type) {
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT:
        // Only the kind: headers and bodies may carry tokens.
        Common::log(Common::LOG_INFO, LogEntry(kTag, "onCURLDebug").addText(getCurlInfoString(type)));
        return 0;
    case CURLINFO_TEXT: {
        // The data carries no terminating zero, so its length must come from size; a null pointer
        // becomes an empty text.
        const std::string text(data ? data : "", data ? size : 0);
        for (const char *prefix : kQuietPrefixes) {
            if (text.compare(0, std::strlen(prefix), prefix) == 0) return 0;
        }
        Common::log(Common::LOG_INFO, LogEntry(kTag, "onCURLDebug").add("CURLINFO_TEXT", text));
        return 0;
    }
    default: return 0;
    }
}

// Reads the status line to decide how the body is to be treated, collects header fields and passes
// lines on to the caller's callback. Returning n tells libcurl that the line was taken; returning
// 0 for a line that has bytes makes it fail the transfer.
size_t AudioDownloader::curlHeaderCallback(char *buffer, size_t size, size_t count, void *selfPtr) {
    auto &self = *static_cast<AudioDownloader *>(selfPtr);
    const size_t n = size * count;
    if (n == 0) return 0;
    const std::string line(buffer, n);
    const bool statusLine = line.compare(0, 5, "HTTP/") == 0 || line.compare(0, 4, "ICY ") == 0;
    // Reading stops once a 200 or 206 is stored. After a redirect the stored code is, say, 302, so
    // the status line of the next answer is still read and replaces it.
    if (statusLine && self.mResponseCode != kOk && self.mResponseCode != kPartialContent) {
        self.mResponseCode = extractResponseCode(line);
        if (isRedirect(self.mResponseCode)) {
            Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlHeaderCallback")
                                                .add("reason", "receivedRedirectResponseCode")
                                                .add("responseCode", self.mResponseCode));
            return n;
        }
        // A 200 to a range request means that the server sends everything from byte 0. mSeekOffset
        // then stays set, and curlDataCallback() drops that many bytes. Beyond kMaxSkipBytes this
        // would cost too much, so the attempt ends as SEEK_FAILED.
        if (self.mSeekOffset != 0 && self.mResponseCode == kOk) {
            if (self.mSeekOffset > kMaxSkipBytes) {
                Common::log(Common::LOG_WARN, LogEntry(kTag, "curlHeaderCallback")
                                                  .add("reason", "seekTooLargeForAdhoc")
                                                  .add("seekOffset", self.mSeekOffset));
                self.mSeekFailed = true;
                return 0;
            }
            Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlHeaderCallback")
                                                .add("reason", "serverReturnedSeekFailureResponseCode")
                                                .add("responseCode", self.mResponseCode));
        } else if (self.mSeekOffset != 0 && self.mResponseCode == kPartialContent) {
            Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlHeaderCallback")
                                                .add("reason", "serverSideSeek")
                                                .add("responseCode", self.mResponseCode)
                                                .add("seekOffset", self.mSeekOffset));
            // The body now begins at the requested offset, so mCurrentOffset holds a position in
            // the whole resource. Clearing mSeekOffset tells curlDataCallback() that there is
            // nothing to skip.
            self.mCurrentOffset = self.mSeekOffset;
            self.mSeekOffset = 0;
        } else if (self.mResponseCode < kFirstSuccess || self.mResponseCode >= kEndSuccess) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, "curlHeaderCallback")
                                               .add("reason", "serverReturnedInvalidResponseCode")
                                               .add("responseCode", self.mResponseCode));
            return 0;
        }
    }
    // Runs before the test for retries below, so the map is filled on a retry even though the
    // caller's header callback is not called.
    if (self.mResponseHeaders && !statusLine) {
        Network::HttpHeaderUtil::GenericHeader header;
        if (Network::HttpHeaderUtil::parseHeader(line, header) && Network::HttpHeaderUtil::isValidHeader(header)) {
            self.mResponseHeaders->emplace(header.name, header.value);
        }
    }
    if (!self.mHeaderCallback) return n;
    // The caller is to see one set of headers: not those of a redirect, and not a second set when
    // a retry continues a body that has already begun.
    if (self.mPerformingRetry || isRedirect(self.mResponseCode)) {
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlHeaderCallback")
                                            .add("reason", "eatingHeader")
                                            .add("headerCb", 1)
                                            .add("performingRetry", self.mPerformingRetry)
                                            .add("isRedirect", isRedirect(self.mResponseCode)));
        return n;
    }
    // The size is passed as 1 and the count as n, which keeps the product the same. The caller's
    // return value goes to libcurl, so anything but n fails the transfer.
    return self.mHeaderCallback(buffer, 1, n, self.mCallbackContext);
}

// Counts the chunk, applies the size limit, drops bytes before the wanted offset and forwards the
// rest.
size_t AudioDownloader::curlDataCallback(char *buffer, size_t size, size_t count, void *selfPtr) {
    auto &self = *static_cast<AudioDownloader *>(selfPtr);
    const size_t n = size * count;
    self.mDataReceived = true;
    // Counts skipped bytes as well, so that the value is a position in the resource and a retry
    // can continue from it.
    self.mCurrentOffset += static_cast<uint32_t>(n);
    // Compares that position, not the bytes of this attempt. With a limit of 1000 and a 206 that
    // resumed at 900, a chunk of 200 gives 1100 and is refused; reaching exactly 1000 is allowed.
    if (self.mMaxBodySize != 0 && self.mCurrentOffset > self.mMaxBodySize) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "curlDataCallback")
                                           .add("reason", "maxBodySizeExceeded")
                                           .add("maxBodySize", self.mMaxBodySize)
                                           .add("currentOffset", self.mCurrentOffset));
        self.mMaxBodySizeExceeded = true;
        return 0;
    }
    size_t skipped = 0;
    if (self.mSeekOffset != 0) {
        // With 1000 bytes to skip and chunks of 600, the first is dropped whole and leaves 400. Of
        // the second, 400 are dropped and the remaining 200 forwarded.
        if (n <= self.mSeekOffset) {
            self.mSeekOffset -= static_cast<uint32_t>(n);
            return n;
        }
        skipped = self.mSeekOffset;
        self.mSeekOffset = 0;
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlDataCallback")
                                            .add("reason", "seekPartialChunk")
                                            .add("chunkSize", static_cast<unsigned long>(n - skipped))
                                            .add("discarded", static_cast<unsigned long>(skipped)));
    }
    if (isRedirect(self.mResponseCode)) {
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "curlDataCallback").add("reason", "eatingData").add("isRedirect", 1));
        return n;
    }
    // libcurl expects the full chunk size back. In the example the caller takes 200, and adding
    // the 400 skipped gives 600; if it takes fewer, the sum falls short and the transfer fails.
    return self.mDataCallback(buffer + skipped, 1, n - skipped, self.mCallbackContext) + skipped;
}

int AudioDownloader::curlProgressCallback(void *selfPtr, long long, long long, long long, long long) {
    // A cancellation ends a running transfer too, not only the wait between attempts.
    return static_cast<AudioDownloader *>(selfPtr)->cancelSignalled() ? kAbortTransfer : 0;
}

// Polls with a timeout of 0 and so never waits. It does not read the counter, so the signal is
// still there when downloadLocked() asks again to name the cause, or when performRandomWait()
// starts.
bool AudioDownloader::cancelSignalled() const {
    const int fd = mEventFd;
    if (fd < 0) return false;
    pollfd probe{fd, POLLIN, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN);
}

// Signals a running GET from another thread and returns without waiting for it to end. With no GET
// running there is no descriptor, and the request is dropped, not kept for the next download.
void AudioDownloader::cancelDownload() {
    Guard guard(*this, "cancelDownload");
    const int fd = mEventFd;
    if (fd < 0) {
        Common::log(Common::LOG_DETAIL, LogEntry(kTag, "cancelDownload").addText("exitEarly").add("eventfd", -1));
        return;
    }
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0) {
        if (errno == EINTR) continue;
        // EAGAIN means that the eventfd counter is full, so a signal is already pending and
        // nothing is lost.
        if (errno != EAGAIN) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "cancelDownload").add("errno", errno).add("errstr", std::strerror(errno)));
        }
        break;
    }
}

// Waits a random time from 0 up to and including maxWaitMs, which spreads out the retries of many
// clients. A cancellation ends the wait early, even one that came during the transfer before it.
// Called without the lock.
AudioDownloaderResult AudioDownloader::performRandomWait(int maxWaitMs) {
    // A negative bound is raised to 0, because the distribution needs its lower limit not to
    // exceed its upper one.
    const int wait = std::uniform_int_distribution<int>(0, std::max(0, maxWaitMs))(mRandomEngine);
    // 1234 ms becomes 1 s and 234,000 µs; the split keeps the microseconds below a million.
    timeval timeout{wait / static_cast<int>(kMillisPerSecond), (wait % static_cast<int>(kMillisPerSecond)) * kMicrosPerMilli};
    const int fd = mEventFd;
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "performRandomWait").add("reason", "waiting").add("waitTime(ms)", wait));
    fd_set readable;
    int ready = 0;
    do {
        // select() overwrites the set, so it is built again before each call. Linux also lowers
        // the timeout to the time left, so a wait broken by a signal goes on with the remainder.
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        ready = select(fd + 1, &readable, nullptr, nullptr, &timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "performRandomWait")
                                           .add("reason", "selectFailed")
                                           .add("errno", errno)
                                           .add("error", std::strerror(errno)));
        return SELECT_ERROR;
    }
    if (ready > 0 && FD_ISSET(fd, &readable)) {
        readFromEventFd();
        return DOWNLOAD_CANCELLED;
    }
    return SUCCESS;
}

// Reading sets the eventfd counter back to 0. The read is tried again after EINTR, while EAGAIN
// only means that the counter was already 0 and ends the loop without an error.
void AudioDownloader::readFromEventFd() {
    uint64_t count = 0;
    while (read(mEventFd, &count, sizeof count) < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            Common::log(Common::LOG_ERROR,
                        LogEntry(kTag, "readFromEventFd").add("errno", errno).add("error", std::strerror(errno)));
        }
        break;
    }
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, "readFromEventFd").add("reason", "eventFdSignalled"));
}

}  // namespace Sourcer
}  // namespace Media
