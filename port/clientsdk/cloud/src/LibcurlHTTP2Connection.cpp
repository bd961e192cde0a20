#include "LibcurlHTTP2Connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>

#include "port/port_thread_reaper.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace libcurlUtils {

using http2::HTTP2ReceiveDataStatus;
using http2::HTTP2RequestType;
using http2::HTTP2ResponseFinishedStatus;
using http2::HTTP2SendStatus;
using logger::LogEntry;

namespace {

const char* const kTag = "LibcurlHTTP2Connection";
// How often a paused request body is asked again for data.
constexpr int kPausedPollMs = 5;
constexpr int kIdlePollMs = 1000;
// The longest body read ahead whole (an event's JSON part and its framing).
constexpr size_t kReadAheadBytes = 16 * 1024;
// How long the thread looks for work before it sleeps, after answers came
// (about what a woken caller takes to send its next request) or requests
// went out (about what a nearby server takes to answer a small one).
constexpr std::chrono::microseconds kLookForWork{200};

HTTP2ResponseFinishedStatus finishedStatus(CURLcode result) {
    switch (result) {
        case CURLE_OK:
            return HTTP2ResponseFinishedStatus::COMPLETE;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTP2ResponseFinishedStatus::TIMEOUT;
        case CURLE_HTTP2_STREAM:
            return HTTP2ResponseFinishedStatus::STREAM_RESET;
        default:
            return HTTP2ResponseFinishedStatus::INTERNAL_ERROR;
    }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

/* The multi handle, the thread, and the requests it runs. */
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
public:
    ~CurlEngine() {
        if (m_multi) curl_multi_cleanup(m_multi);
    }
    bool start() {
        m_multi = curl_multi_init();
        if (!m_multi) return false;
        // Requests wait for the link to know it multiplexes, then share it.
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        auto self = shared_from_this();
        try {
            m_thread = std::thread([self] { self->run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    bool add(const std::shared_ptr<LibcurlHTTP2Request>& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        m_toAdd.push_back(request);
        m_commands.store(true, std::memory_order_seq_cst);
        // A thread still looking for work takes it without the wake-up.
        if (m_sleeping.load(std::memory_order_seq_cst)) curl_multi_wakeup(m_multi);
        return true;
    }
    void cancel(const std::shared_ptr<LibcurlHTTP2Request>& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_toCancel.push_back(request);
        m_commands.store(true, std::memory_order_seq_cst);
        curl_multi_wakeup(m_multi);
    }
    // Ends the thread, which cancels what is left; waits for it unless
    // called from it.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_commands.store(true, std::memory_order_seq_cst);
            if (m_multi) curl_multi_wakeup(m_multi);
        }
        if (!m_thread.joinable()) return;
        if (std::this_thread::get_id() == m_thread.get_id()) {
            // The thread holds the engine until it ends; joined once it has.
            port::reapThread(std::move(m_thread));
        } else {
            m_thread.join();
        }
    }

private:
    void run() {
        for (;;) {
            bool sent = false;
            if (!takeCommands(&sent)) break;
            int running = 0;
            curl_multi_perform(m_multi, &running);
            const bool finished = finishDone();
            bool anyPaused = false;
            for (auto& entry : m_active) {
                if (!entry.second->isPaused()) continue;
                entry.second->resume();
                anyPaused = anyPaused || entry.second->isPaused();
            }
            if ((finished || sent) && m_lookBeforeSleeping && lookForWork()) continue;
            m_sleeping.store(true, std::memory_order_seq_cst);
            if (!m_commands.load(std::memory_order_seq_cst)) {
                curl_multi_poll(m_multi, nullptr, 0, anyPaused ? kPausedPollMs : kIdlePollMs, nullptr);
            }
            m_sleeping.store(false, std::memory_order_relaxed);
        }
        for (auto& entry : m_active) {
            curl_multi_remove_handle(m_multi, entry.first);
            entry.second->finish(HTTP2ResponseFinishedStatus::CANCELLED);
        }
        m_active.clear();
        std::vector<std::shared_ptr<LibcurlHTTP2Request>> never;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            never.swap(m_toAdd);
        }
        for (auto& request : never) request->finish(HTTP2ResponseFinishedStatus::CANCELLED);
    }

    // False once stopping; *added set when a request was added.
    bool takeCommands(bool* added) {
        std::vector<std::shared_ptr<LibcurlHTTP2Request>> toAdd, toCancel;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return false;
            toAdd.swap(m_toAdd);
            toCancel.swap(m_toCancel);
            m_commands.store(false, std::memory_order_relaxed);
        }
        for (auto& request : toAdd) {
            // Before the link has answered once, a source is asked for its
            // body only when libcurl is ready to send it, as a handler may
            // start its answer's clock at the body's end.
            if ((m_answered && !request->readAhead()) ||
                curl_multi_add_handle(m_multi, request->handle()) != CURLM_OK) {
                request->finish(HTTP2ResponseFinishedStatus::INTERNAL_ERROR);
                continue;
            }
            m_active[request->handle()] = request;
            *added = true;
        }
        for (auto& request : toCancel) {
            auto it = m_active.find(request->handle());
            if (it != m_active.end()) {
                curl_multi_remove_handle(m_multi, it->first);
                m_active.erase(it);
            }
            request->finish(HTTP2ResponseFinishedStatus::CANCELLED);
        }
        return true;
    }

    // After answers came: a caller waiting for one often sends its next
    // request at once, so the thread looks for it (and for the link's
    // sockets) a while before it sleeps, and the caller's request costs no
    // wake-up. After requests went out, an answer that comes within the
    // while costs none either: a sleeping thread's wake-up is a good part of
    // a small request's round trip. Between looks the thread gives its
    // processor away: on a busy machine the server or the caller it waits
    // for may be waiting for one. True when there is work.
    bool lookForWork() {
        const auto until = std::chrono::steady_clock::now() + kLookForWork;
        do {
            if (m_commands.load(std::memory_order_acquire)) return true;
            int ready = 0;
            if (curl_multi_poll(m_multi, nullptr, 0, 0, &ready) != CURLM_OK || ready > 0) return true;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // True when a request finished.
    bool finishDone() {
        bool finished = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto it = m_active.find(message->easy_handle);
            if (it == m_active.end()) continue;
            auto request = it->second;
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(m_multi, it->first);
            m_active.erase(it);
            if (result != CURLE_OK) {
                logger::ocsdkDebug(
                    LogEntry(kTag, "requestFailed").d("id", request->getId()).d("error", curl_easy_strerror(result)));
            }
            m_answered = m_answered || result == CURLE_OK;
            request->finish(finishedStatus(result));
            finished = true;
        }
        return finished;
    }

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<std::shared_ptr<LibcurlHTTP2Request>> m_toAdd;
    std::vector<std::shared_ptr<LibcurlHTTP2Request>> m_toCancel;
    // Commands wait in the lists above; the thread sleeps (or is about to)
    // in the poll and needs the wake-up to see them.
    std::atomic<bool> m_commands{false};
    std::atomic<bool> m_sleeping{false};
    // With one core the caller and the server could not run while this
    // thread looks.
    const bool m_lookBeforeSleeping = std::thread::hardware_concurrency() > 1;
    // The thread's own.
    std::map<CURL*, std::shared_ptr<LibcurlHTTP2Request>> m_active;
    bool m_answered = false;  // a request came back whole on this link
    std::thread m_thread;
};

LibcurlHTTP2Request::LibcurlHTTP2Request(const http2::HTTP2RequestConfig& config, std::weak_ptr<CurlEngine> engine)
        : m_config(config), m_engine(std::move(engine)) {}

bool LibcurlHTTP2Request::setUp(LibcurlSetCurlOptionsCallbackInterface* options) {
    if (!m_handle.isValid() || !m_config.getSink()) return false;
    const std::string& url = m_config.getUrl();
    const bool tls = startsWith(url, "https://");
    bool ok = m_handle.setopt(CURLOPT_URL, url.c_str()) &&
              m_handle.setopt(CURLOPT_HTTP_VERSION,
                              tls ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE}) &&
              m_handle.setopt(CURLOPT_PIPEWAIT, 1L) && m_handle.setopt(CURLOPT_NOSIGNAL, 1L) &&
              m_handle.setopt(CURLOPT_STREAM_WEIGHT, long{m_config.getPriority()}) &&
              m_handle.setopt(CURLOPT_WRITEFUNCTION, &LibcurlHTTP2Request::onWrite) &&
              m_handle.setopt(CURLOPT_WRITEDATA, this) &&
              m_handle.setopt(CURLOPT_HEADERFUNCTION, &LibcurlHTTP2Request::onHeader) &&
              m_handle.setopt(CURLOPT_HEADERDATA, this) && applyTlsVerification(&m_handle);
    // Debian's libcurl (7.88) fails every further request on a reused
    // HTTP/2 link without TLS (prior knowledge): such a request gets a link
    // of its own.
    if (ok && !tls) ok = m_handle.setopt(CURLOPT_FRESH_CONNECT, 1L) && m_handle.setopt(CURLOPT_FORBID_REUSE, 1L);
    if (!ok) return false;
    if (m_config.getConnectionTimeout().count() > 0) {
        ok = m_handle.setopt(CURLOPT_CONNECTTIMEOUT_MS, long(m_config.getConnectionTimeout().count()));
    }
    if (ok && m_config.getTransferTimeout().count() > 0) {
        ok = m_handle.setopt(CURLOPT_TIMEOUT_MS, long(m_config.getTransferTimeout().count()));
    }
    if (ok && m_config.getActivityTimeout().count() > 0 && !m_config.isIntermittentTransferExpected()) {
        const long seconds = std::max<long>(1, long(m_config.getActivityTimeout().count() / 1000));
        ok = m_handle.setopt(CURLOPT_LOW_SPEED_LIMIT, 1L) && m_handle.setopt(CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (!ok) return false;
    if (m_config.getRequestType() == HTTP2RequestType::POST) {
        ok = m_handle.setopt(CURLOPT_POST, 1L) && m_handle.setopt(CURLOPT_READFUNCTION, &LibcurlHTTP2Request::onRead) &&
             m_handle.setopt(CURLOPT_READDATA, this);
    } else {
        ok = m_handle.setopt(CURLOPT_HTTPGET, 1L);
    }
    if (!ok) return false;
    if (auto source = m_config.getSource()) {
        for (const auto& line : source->getRequestHeaderLines()) {
            if (!m_handle.addHTTPHeader(line)) return false;
        }
    }
    // No waiting for a go-ahead before the body.
    if (!m_handle.addHTTPHeader("Expect:") || !m_handle.setopt(CURLOPT_HTTPHEADER, m_handle.getHeaderList())) {
        return false;
    }
    return !options || options->processCallback(&m_handle);
}

bool LibcurlHTTP2Request::cancel() {
    if (m_finished.load()) return false;
    auto engine = m_engine.lock();
    if (!engine) return false;
    engine->cancel(shared_from_this());
    return true;
}

void LibcurlHTTP2Request::finish(HTTP2ResponseFinishedStatus status) {
    if (m_finished.exchange(true)) return;
    m_config.getSink()->onResponseFinished(status);
}

bool LibcurlHTTP2Request::readAhead() {
    auto source = m_config.getSource();
    if (m_config.getRequestType() != HTTP2RequestType::POST || !source) return true;
    while (m_readAhead.size() < kReadAheadBytes) {
        const size_t at = m_readAhead.size();
        m_readAhead.resize(kReadAheadBytes);
        const auto result = source->onSendData(&m_readAhead[0] + at, kReadAheadBytes - at);
        const size_t got = result.status == HTTP2SendStatus::CONTINUE ? std::min(result.size, kReadAheadBytes - at) : 0;
        m_readAhead.resize(at + got);
        if (result.status == HTTP2SendStatus::PAUSE) return true;
        if (result.status == HTTP2SendStatus::ABORT) {
            m_readAheadAborted = true;
            return true;
        }
        // No bytes ends the body, as it does for libcurl's read callback.
        if (got == 0) {
            m_readAheadSent = m_readAhead.size();
            return m_handle.setopt(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_readAhead.size())) &&
                   m_handle.setopt(CURLOPT_POSTFIELDS, m_readAhead.data());
        }
    }
    return true;
}

void LibcurlHTTP2Request::resume() {
    m_paused = false;
    curl_easy_pause(m_handle.getCurlHandle(), CURLPAUSE_CONT);
}

size_t LibcurlHTTP2Request::onWrite(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<LibcurlHTTP2Request*>(self);
    const size_t bytes = size * count;
    if (request->m_finished.load()) return 0;
    return request->m_config.getSink()->onReceiveData(data, bytes) == HTTP2ReceiveDataStatus::SUCCESS ? bytes : 0;
}

size_t LibcurlHTTP2Request::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<LibcurlHTTP2Request*>(self);
    const size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto sink = request->m_config.getSink();
    if (startsWith(line, "HTTP/")) {
        const long code = request->m_handle.getResponseCode();
        // Interim answers (1xx) are not the response.
        if (code < 200 || request->m_responseCodeReported) return bytes;
        request->m_responseCodeReported = true;
        return sink->onReceiveResponseCode(code) ? bytes : 0;
    }
    if (line.empty()) return bytes;
    return sink->onReceiveHeaderLine(line) ? bytes : 0;
}

size_t LibcurlHTTP2Request::onRead(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<LibcurlHTTP2Request*>(self);
    const size_t readAhead = request->m_readAhead.size() - request->m_readAheadSent;
    if (readAhead > 0) {
        const size_t n = std::min(readAhead, size * count);
        std::memcpy(data, request->m_readAhead.data() + request->m_readAheadSent, n);
        request->m_readAheadSent += n;
        return n;
    }
    if (request->m_readAheadAborted) return CURL_READFUNC_ABORT;
    auto source = request->m_config.getSource();
    if (!source) return 0;
    const auto result = source->onSendData(data, size * count);
    switch (result.status) {
        case HTTP2SendStatus::CONTINUE:
            return result.size;
        case HTTP2SendStatus::PAUSE:
            request->m_paused = true;
            return CURL_READFUNC_PAUSE;
        case HTTP2SendStatus::COMPLETE:
            return 0;
        case HTTP2SendStatus::ABORT:
            return CURL_READFUNC_ABORT;
    }
    return CURL_READFUNC_ABORT;
}

std::shared_ptr<LibcurlHTTP2Connection> LibcurlHTTP2Connection::create(
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> options) {
    auto engine = std::make_shared<CurlEngine>();
    if (!engine->start()) {
        logger::ocsdkError(LogEntry(kTag, "createFailed").d("reason", "engineNotStarted"));
        return nullptr;
    }
    return std::shared_ptr<LibcurlHTTP2Connection>(new LibcurlHTTP2Connection(std::move(engine), std::move(options)));
}

LibcurlHTTP2Connection::~LibcurlHTTP2Connection() {
    disconnect();
}

std::shared_ptr<http2::HTTP2RequestInterface> LibcurlHTTP2Connection::createAndSendRequest(
    const http2::HTTP2RequestConfig& config) {
    auto request = std::make_shared<LibcurlHTTP2Request>(config, m_engine);
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(m_optionsMutex);
        ready = request->setUp(m_options.get());
    }
    if (!ready) {
        logger::ocsdkError(LogEntry(kTag, "createAndSendRequestFailed").d("reason", "setUpFailed").d("id", config.getId()));
        return nullptr;
    }
    if (!m_engine->add(request)) {
        logger::ocsdkError(LogEntry(kTag, "createAndSendRequestFailed").d("reason", "disconnected").d("id", config.getId()));
        return nullptr;
    }
    return request;
}

void LibcurlHTTP2Connection::disconnect() {
    m_engine->stop();
}

}  // namespace libcurlUtils
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
