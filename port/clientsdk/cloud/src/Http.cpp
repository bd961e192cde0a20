/*
 * Runs blocking HTTP transfers on libcurl's easy interface: a PUT of an in-memory body, and a GET
 * that keeps the whole body or just the status and content type. Both paths build a fresh handle,
 * pass it through the shared set-up, add their own options, perform the transfer on the calling
 * thread, and read the results off the handle before it is destroyed. Set-up is a chain of &&
 * calls, so the first option that fails skips the rest and nothing is sent.
 */
#include "clientsdk/cloud/Http.h"

#include <algorithm>
#include <cstring>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace libcurlUtils {

using logger::LogEntry;

namespace {

// Read position in a body that is borrowed, not copied: the string must outlive the transfer and
// stay unchanged during it.
struct Upload {
    const std::string* data;
    size_t offset = 0;
};

// Hands libcurl the next piece of the body. With 10 bytes and room for 4, successive calls return
// 4, 4, 2 and then 0, which libcurl takes as the end.
size_t readUpload(char* into, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(into, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Discards the body, for a fetch of the content type only.
size_t dropBody(char*, size_t size, size_t count, void*) {
    // Claims every byte as handled, since libcurl aborts a transfer when the callback returns a
    // smaller count.
    return size * count;
}

// The timeout covers the whole transfer, connecting included. NOSIGNAL keeps libcurl from using
// signals for timeouts, which matters in a threaded program.
bool prepare(CurlEasyHandleWrapper& handle, const std::string& url, std::chrono::milliseconds timeout) {
    return handle.isValid() && handle.setopt(CURLOPT_URL, url.c_str()) && handle.setopt(CURLOPT_NOSIGNAL, 1L) &&
           handle.setopt(CURLOPT_TIMEOUT_MS, long(timeout.count())) && applyTlsVerification(&handle);
}

class ContentFetcher : public HTTPContentFetcherInterface {
public:
    ContentFetcher(std::string url, std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> options)
            : m_url(std::move(url)), m_options(std::move(options)) {}
    std::unique_ptr<HTTPContent> getContent(FetchOptions fetchOptions) override {
        // One fetch per object: a later call gets null, whereas a failed first fetch still returns
        // a content object.
        if (m_used) return nullptr;
        m_used = true;
        CurlEasyHandleWrapper handle;
        auto content = std::unique_ptr<HTTPContent>(new HTTPContent());
        const bool entire = fetchOptions == FetchOptions::ENTIRE_BODY;
        // dropBody must be set explicitly, as libcurl's default writes the body to stdout. The
        // caller's callback runs last, so it can override the options set before it.
        bool ok = prepare(handle, m_url, HTTPContentFetcherFactory::TIMEOUT) && handle.setopt(CURLOPT_HTTPGET, 1L) &&
                  (entire ? handle.setopt(CURLOPT_WRITEFUNCTION, &appendBody) && handle.setopt(CURLOPT_WRITEDATA, &content->body)
                          : handle.setopt(CURLOPT_WRITEFUNCTION, &dropBody)) &&
                  (!m_options || m_options->processCallback(&handle));
        if (!ok) return content;
        const CURLcode result = curl_easy_perform(handle.getCurlHandle());
        if (result != CURLE_OK) {
            logger::ocsdkError(LogEntry("HTTPContentFetcher", "getContentFailed").d("error", curl_easy_strerror(result)));
            // appendBody may already have stored part of the body before the failure.
            content->body.clear();
            return content;
        }
        content->statusCode = handle.getResponseCode();
        // Stays null when the response had no Content-Type. The text belongs to the handle, so it
        // is read while the handle lives.
        char* type = nullptr;
        if (curl_easy_getinfo(handle.getCurlHandle(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            content->contentType = type;
        }
        return content;
    }

private:
    const std::string m_url;
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> m_options;
    bool m_used = false;
};

class ContentFetcherFactory : public HTTPContentFetcherInterfaceFactoryInterface {
public:
    explicit ContentFetcherFactory(std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> options)
            : m_options(std::move(options)) {}
    std::unique_ptr<HTTPContentFetcherInterface> create(const std::string& url) override {
        return std::unique_ptr<HTTPContentFetcherInterface>(
            new ContentFetcher(url, m_options ? m_options->createSetCurlOptionsCallback() : nullptr));
    }

private:
    std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> m_options;
};

}  // namespace

std::unique_ptr<HttpPut> HttpPut::create() {
    return std::unique_ptr<HttpPut>(new HttpPut());
}

HTTPResponse HttpPut::doPut(const std::string& url, const std::vector<std::string>& headers, const std::string& data) {
    HTTPResponse response;
    CurlEasyHandleWrapper handle;
    Upload upload{&data};
    bool ok = prepare(handle, url, TIMEOUT) && handle.setopt(CURLOPT_UPLOAD, 1L) &&
              handle.setopt(CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size())) &&
              handle.setopt(CURLOPT_READFUNCTION, &readUpload) && handle.setopt(CURLOPT_READDATA, &upload) &&
              handle.setopt(CURLOPT_WRITEFUNCTION, &appendBody) && handle.setopt(CURLOPT_WRITEDATA, &response.body);
    // After the first header that fails, the remaining ones are skipped.
    for (const auto& line : headers) ok = ok && handle.addHTTPHeader(line);
    // An empty Expect header stops libcurl from waiting for a 100-continue before it sends the
    // body. The list is handed over once the last line is in.
    ok = ok && handle.addHTTPHeader("Expect:") && handle.setopt(CURLOPT_HTTPHEADER, handle.getHeaderList());
    if (!ok) {
        logger::ocsdkError(LogEntry("HttpPut", "doPutFailed").d("reason", "setUpFailed"));
        return response;
    }
    const CURLcode result = curl_easy_perform(handle.getCurlHandle());
    if (result != CURLE_OK) {
        logger::ocsdkError(LogEntry("HttpPut", "doPutFailed").d("error", curl_easy_strerror(result)));
        response.body.clear();
        return response;
    }
    response.code = handle.getResponseCode();
    return response;
}

std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface>
HTTPContentFetcherFactory::createHTTPContentFetcherInterfaceFactoryInterface(
    std::shared_ptr<LibcurlSetCurlOptionsCallbackFactoryInterface> optionsFactory) {
    return std::make_shared<ContentFetcherFactory>(std::move(optionsFactory));
}

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
