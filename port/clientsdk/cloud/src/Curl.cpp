/*
 * Holds the shared pieces of the HTTP layer: request configuration and status names, the owner of
 * a libcurl easy handle, and the factories that build connections. Client certificate, key and CA
 * file paths come from the configuration and go through the port's path mapping. A connection
 * factory makes sure libcurl is set up, asks its options factory, if it has one, for a callback,
 * and hands that to the new connection. Failures come back as false or null.
 */
#include "clientsdk/cloud/Curl.h"

#include <atomic>
#include <mutex>

#include "LibcurlHTTP2Connection.h"
#include "clientsdk/Configuration.h"
#include "port/port_path.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

namespace http2 {

namespace {
// One counter for the ids of every request of the process: 1, 3, 5, ...
std::atomic<uint64_t> g_nextStreamNumber{1};
}  // namespace

// fetch_add returns the value before the addition, so the first request gets 1 and the next 3. The
// counter is shared by all prefixes, so two ids never carry the same number even when requests are
// made on different threads.
HTTP2RequestConfig::HTTP2RequestConfig(HTTP2RequestType type, std::string url, const std::string& idPrefix)
        : m_type(type), m_url(std::move(url)), m_id(idPrefix + std::to_string(g_nextStreamNumber.fetch_add(2))) {}

// Clamps to 1..256, the range of an HTTP/2 stream weight: 0 becomes 1 and 300 becomes 256.
void HTTP2RequestConfig::setPriority(int priority) {
    m_priority = priority < 1 ? 1 : priority > 256 ? 256 : priority;
}

const char* finishedStatusName(HTTP2ResponseFinishedStatus status) {
    switch (status) {
        case HTTP2ResponseFinishedStatus::COMPLETE:
            return "COMPLETE";
        case HTTP2ResponseFinishedStatus::TIMEOUT:
            return "TIMEOUT";
        case HTTP2ResponseFinishedStatus::CANCELLED:
            return "CANCELLED";
        case HTTP2ResponseFinishedStatus::STREAM_RESET:
            return "STREAM_RESET";
        case HTTP2ResponseFinishedStatus::INTERNAL_ERROR:
            return "INTERNAL_ERROR";
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can warn
    // when a new status is not named above.
    return "UNKNOWN";
}

}  // namespace http2

namespace libcurlUtils {

using configuration::ConfigurationNode;
using logger::LogEntry;

namespace {

const char* const kConfigRoot = "ozl";

// libcurl's global state is set up once for the process, before any thread
// of ours uses it.
void initializeCurlOnce() {
    static std::once_flag once;
    // Threads that arrive together wait here until the first one has finished the setup, so none
    // goes on with libcurl half initialised.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A file the configuration names by its device path ("/data/..."), found
// under the redirection root of a development machine.
std::string configuredFile(const char* key) {
    std::string value;
    // Without an initialised configuration the value stays empty; callers take an empty result as
    // "not configured".
    if (ConfigurationNode::isInitialized()) ConfigurationNode::getRoot()[kConfigRoot].getString(key, &value);
    return port::path(value);
}

class DefaultSetCurlOptionsCallback : public LibcurlSetCurlOptionsCallbackInterface {
public:
    DefaultSetCurlOptionsCallback(std::string certificate, std::string key)
            : m_certificate(std::move(certificate)), m_key(std::move(key)) {}
    bool processCallback(CurlEasyHandleWrapper* handle) override {
        if (!handle) return false;
        // No certificate means no client authentication, which is a valid setup and not a failure.
        // With one, the first option that cannot be set stops the chain and gives false.
        if (m_certificate.empty()) return true;
        return handle->setopt(CURLOPT_SSLCERT, m_certificate.c_str()) &&
               handle->setopt(CURLOPT_SSLCERTTYPE, "PEM") &&
               (m_key.empty() || handle->setopt(CURLOPT_SSLKEY, m_key.c_str()));
    }

private:
    const std::string m_certificate;
    const std::string m_key;
};

}  // namespace

CurlEasyHandleWrapper::CurlEasyHandleWrapper() {
    initializeCurlOnce();
    m_handle = curl_easy_init();
}

CurlEasyHandleWrapper::~CurlEasyHandleWrapper() {
    if (m_handle) curl_easy_cleanup(m_handle);
    // The list goes after the handle, since libcurl does not copy a header list set on a handle
    // and needs it for as long as the handle may use it.
    if (m_headers) curl_slist_free_all(m_headers);
}

bool CurlEasyHandleWrapper::addHTTPHeader(const std::string& line) {
    // A failed append returns null and leaves the old list intact, so the result is checked before
    // m_headers is replaced; otherwise the headers added so far would leak.
    curl_slist* list = curl_slist_append(m_headers, line.c_str());
    if (!list) return false;
    m_headers = list;
    return true;
}

long CurlEasyHandleWrapper::getResponseCode() const {
    // Stays 0 when there is no handle or no response has been received yet.
    long code = 0;
    if (m_handle) curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface>
DefaultSetCurlOptionsCallbackFactory::createSetCurlOptionsCallbackFactoryInterface() {
    return std::make_shared<DefaultSetCurlOptionsCallbackFactory>();
}

std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> DefaultSetCurlOptionsCallbackFactory::createSetCurlOptionsCallback() {
    // Both paths are looked up anew for each callback, so a callback made later sees the
    // configuration of that moment.
    return std::make_shared<DefaultSetCurlOptionsCallback>(configuredFile("clientCertificate"),
                                                           configuredFile("clientKey"));
}

bool applyTlsVerification(CurlEasyHandleWrapper* handle) {
    if (!handle || !handle->isValid()) return false;
    const std::string caFile = configuredFile("caFile");
    // The value 2 makes libcurl require that the certificate matches the host name, on top of
    // checking its chain. Without a configured CA file libcurl keeps its default store.
    return handle->setopt(CURLOPT_SSL_VERIFYPEER, 1L) && handle->setopt(CURLOPT_SSL_VERIFYHOST, 2L) &&
           (caFile.empty() || handle->setopt(CURLOPT_CAINFO, caFile.c_str()));
}

LibcurlHTTP2ConnectionFactory::LibcurlHTTP2ConnectionFactory(
    std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory)
        : m_optionsFactory(std::move(optionsFactory)) {}

std::shared_ptr<http2::HTTP2ConnectionFactoryInterface> LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(
    std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory) {
    return std::make_shared<LibcurlHTTP2ConnectionFactory>(std::move(optionsFactory));
}

std::shared_ptr<http2::HTTP2ConnectionInterface> LibcurlHTTP2ConnectionFactory::createHTTP2Connection() {
    initializeCurlOnce();
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> options;
    // Having no options factory is allowed and gives a connection with null options. A factory
    // that returns null is treated as an error, so a connection is not made without the options it
    // was meant to have.
    if (m_optionsFactory) {
        options = m_optionsFactory->createSetCurlOptionsCallback();
        if (!options) {
            logger::ocsdkError(LogEntry("LibcurlHTTP2ConnectionFactory", "createFailed").d("reason", "nullOptionsCallback"));
            return nullptr;
        }
    }
    return LibcurlHTTP2Connection::create(std::move(options));
}

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
