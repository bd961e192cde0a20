/* One HTTP/2 link over libcurl's multi interface, run by a thread of its
 * own: requests are added, cancelled and finished there, and every source
 * and sink call happens there. */
#ifndef CLIENTSDK_CLOUD_LIBCURL_HTTP2_CONNECTION_H
#define CLIENTSDK_CLOUD_LIBCURL_HTTP2_CONNECTION_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientsdk/cloud/Curl.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace libcurlUtils {

class CurlEngine;

class LibcurlHTTP2Request : public http2::HTTP2RequestInterface,
                            public std::enable_shared_from_this<LibcurlHTTP2Request> {
public:
    LibcurlHTTP2Request(const http2::HTTP2RequestConfig& config, std::weak_ptr<CurlEngine> engine);
    // Sets up the handle; false when an option or the options callback fails.
    bool setUp(LibcurlSetCurlOptionsCallbackInterface* options);

    bool cancel() override;
    std::string getId() const override { return m_config.getId(); }

    CURL* handle() const { return m_handle.getCurlHandle(); }
    // The engine's thread only, from here on.
    void finish(http2::HTTP2ResponseFinishedStatus status);
    bool isPaused() const { return m_paused; }
    void resume();
    // The engine's thread, before the handle is added: a body that ends
    // within a few kilobytes is read whole and handed to libcurl with its
    // size, so that its headers, bytes and end leave in one write (and the
    // server reads them in one wake-up); a longer or paused one is read on
    // from where this stopped.
    bool readAhead();

private:
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* data, size_t size, size_t count, void* self);

    const http2::HTTP2RequestConfig m_config;
    std::weak_ptr<CurlEngine> m_engine;
    CurlEasyHandleWrapper m_handle;
    bool m_responseCodeReported = false;
    bool m_paused = false;
    // What readAhead() took from the source and onRead() has not handed on.
    std::string m_readAhead;
    size_t m_readAheadSent = 0;
    bool m_readAheadAborted = false;
    std::atomic<bool> m_finished{false};
};

/* The facade users hold; the engine and its thread live until the link is
 * closed, even when the last user lets go from inside a sink call. */
class LibcurlHTTP2Connection : public http2::HTTP2ConnectionInterface {
public:
    // None when the thread or libcurl's multi handle cannot be had.
    static std::shared_ptr<LibcurlHTTP2Connection> create(std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> options);
    ~LibcurlHTTP2Connection() override;

    std::shared_ptr<http2::HTTP2RequestInterface> createAndSendRequest(const http2::HTTP2RequestConfig& config) override;
    void disconnect() override;

private:
    LibcurlHTTP2Connection(std::shared_ptr<CurlEngine> engine,
                           std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> options)
            : m_engine(std::move(engine)), m_options(std::move(options)) {}

    std::shared_ptr<CurlEngine> m_engine;
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> m_options;
    std::mutex m_optionsMutex;  // the callback is not asked from two threads at once
};

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
