/* HTTP/2 over libcurl: the easy-handle wrapper that options callbacks see,
 * the options-callback interfaces, and the connection factory.
 *
 * A connection multiplexes its requests on one link (libcurl's multi
 * interface, on a thread of its own). Server certificates and host names
 * are always verified; the trusted authorities come from the configuration
 * ("ozl"/"caFile", else the system's). For every request the connection's
 * options callback (from the factory's callback factory, when given) may
 * set more options on the request's handle before it starts: a client
 * certificate, a Unix socket, a resolve entry. Plain "http://" URLs speak
 * HTTP/2 without TLS (prior knowledge). */
#ifndef CLIENTSDK_CLOUD_CURL_H
#define CLIENTSDK_CLOUD_CURL_H

#include <curl/curl.h>

#include <memory>
#include <string>

#include "clientsdk/Logger.h"
#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace libcurlUtils {

/* One libcurl easy handle and the header list it sends. */
class CLIENTSDK_CLOUD_EXPORT CurlEasyHandleWrapper {
public:
    CurlEasyHandleWrapper();
    ~CurlEasyHandleWrapper();
    CurlEasyHandleWrapper(const CurlEasyHandleWrapper&) = delete;
    CurlEasyHandleWrapper& operator=(const CurlEasyHandleWrapper&) = delete;

    bool isValid() const { return m_handle != nullptr; }
    CURL* getCurlHandle() const { return m_handle; }

    // Sets one option; false (logged) when libcurl refuses it.
    template <typename T>
    bool setopt(CURLoption option, T value) {
        if (!m_handle) return false;
        const CURLcode result = curl_easy_setopt(m_handle, option, value);
        if (result == CURLE_OK) return true;
        logger::ocsdkError(logger::LogEntry("CurlEasyHandleWrapper", "setoptFailed")
                               .d("option", static_cast<int>(option))
                               .d("error", curl_easy_strerror(result)));
        return false;
    }
    // Adds a "Name: value" line to the request's headers.
    bool addHTTPHeader(const std::string& line);
    // The header list (for CURLOPT_HTTPHEADER).
    curl_slist* getHeaderList() const { return m_headers; }
    long getResponseCode() const;

private:
    CURL* m_handle;
    curl_slist* m_headers = nullptr;
};

class LibcurlSetCurlOptionsCallbackInterface {
public:
    virtual ~LibcurlSetCurlOptionsCallbackInterface() = default;
    // False stops the request from starting.
    virtual bool processCallback(CurlEasyHandleWrapper* handle) = 0;
};

class LibcurlSetCurlOptionsCallbackFactoryInterface {
public:
    virtual ~LibcurlSetCurlOptionsCallbackFactoryInterface() = default;
    // One callback per connection.
    virtual std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> createSetCurlOptionsCallback() = 0;
};

/* The default options: the client certificate and key of the
 * configuration ("ozl"/"clientCertificate", "ozl"/"clientKey", PEM files),
 * when set. */
class CLIENTSDK_CLOUD_EXPORT DefaultSetCurlOptionsCallbackFactory
        : public LibcurlSetCurlOptionsCallbackFactoryInterface {
public:
    static std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> createSetCurlOptionsCallbackFactoryInterface();
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> createSetCurlOptionsCallback() override;
};

// Applies the configured trusted authorities and verification to a handle.
CLIENTSDK_CLOUD_EXPORT bool applyTlsVerification(CurlEasyHandleWrapper* handle);

class CLIENTSDK_CLOUD_EXPORT LibcurlHTTP2ConnectionFactory : public http2::HTTP2ConnectionFactoryInterface {
public:
    // `optionsFactory` may be empty.
    explicit LibcurlHTTP2ConnectionFactory(
        std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory = nullptr);
    static std::shared_ptr<http2::HTTP2ConnectionFactoryInterface> createHTTP2ConnectionFactoryInterface(
        std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory = nullptr);
    std::shared_ptr<http2::HTTP2ConnectionInterface> createHTTP2Connection() override;

private:
    std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> m_optionsFactory;
};

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
