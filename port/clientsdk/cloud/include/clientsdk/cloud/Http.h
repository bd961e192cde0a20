/* Single HTTP requests beside the link, on libcurl (verified TLS as the
 * link's): a PUT of a body, and fetching a URL's content. Both block the
 * caller until the answer is complete or a time-out ends them. */
#ifndef CLIENTSDK_CLOUD_HTTP_H
#define CLIENTSDK_CLOUD_HTTP_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/cloud/Curl.h"
#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace libcurlUtils {

struct HTTPResponse {
    // 0 when no answer came.
    long code = 0;
    std::string body;
};

class HttpPutInterface {
public:
    virtual ~HttpPutInterface() = default;
    // `headers` are "Name: value" lines.
    virtual HTTPResponse doPut(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& data) = 0;
};

class CLIENTSDK_CLOUD_EXPORT HttpPut : public HttpPutInterface {
public:
    static constexpr std::chrono::milliseconds TIMEOUT{60000};
    static std::unique_ptr<HttpPut> create();
    HTTPResponse doPut(const std::string& url, const std::vector<std::string>& headers, const std::string& data) override;
};

struct HTTPContent {
    long statusCode = 0;
    std::string contentType;
    std::string body;
    bool isStatusCodeSuccess() const { return statusCode >= 200 && statusCode < 300; }
};

class HTTPContentFetcherInterface {
public:
    enum class FetchOptions { CONTENT_TYPE, ENTIRE_BODY };
    virtual ~HTTPContentFetcherInterface() = default;
    // The answer (CONTENT_TYPE: without its body); none after a first call.
    virtual std::unique_ptr<HTTPContent> getContent(FetchOptions options) = 0;
};

class HTTPContentFetcherInterfaceFactoryInterface {
public:
    virtual ~HTTPContentFetcherInterfaceFactoryInterface() = default;
    virtual std::unique_ptr<HTTPContentFetcherInterface> create(const std::string& url) = 0;
};

class CLIENTSDK_CLOUD_EXPORT HTTPContentFetcherFactory {
public:
    static constexpr std::chrono::milliseconds TIMEOUT{60000};
    // `optionsFactory` (may be empty) sets further options on every fetch.
    static std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> createHTTPContentFetcherInterfaceFactoryInterface(
        std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory = nullptr);
};

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
