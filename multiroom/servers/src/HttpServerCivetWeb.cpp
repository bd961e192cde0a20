/*
 * Wraps a CivetServer and counts the requests in progress through CivetWeb's begin and end
 * callbacks. When a new request brings the count up to the pool size, its URI is looked up among
 * the pipelines and a match is passed to the distribution manager for clean-up. The callbacks are
 * static and find their object through the connection's context. The server exists from run() to
 * stop(), and handlers can be added only in that span.
 */
#include "oxad/HttpServerCivetWeb.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/EngineEnums.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"

namespace Oxad {

namespace {
// Paths whose requests never hold a worker for long.
const std::string kConnectivityTestPath = "/connectivity-test";
const std::string kControlPath = "/control";
// How often a stopping server's listener is woken until it has stopped.
constexpr auto kWakeInterval = std::chrono::milliseconds(5);

// Goes from the connection's context to the CivetServer stored as its user data, and from there to
// the `this` that run() passed as user context. A missing link gives null, and the callbacks then
// skip the counting.
HttpServerCivetWeb *serverOf(const mg_connection *connection) {
    const mg_context *context = mg_get_context(connection);
    auto *civet = context ? static_cast<CivetServer *>(mg_get_user_data(context)) : nullptr;
    return civet ? static_cast<HttpServerCivetWeb *>(const_cast<void *>(civet->getUserContext())) : nullptr;
}

// Connects to `listener` now and then until `stopped`.
void knockUntil(const sockaddr_in &listener, const std::atomic<bool> &stopped) {
    while (!stopped) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without a socket the knocking ends, but the stop itself still completes, at the pace of
        // the listener's own polls.
        if (s < 0) return;
        // The result does not matter: the attempt is there to wake the listener, and it may be
        // refused once the port is closed.
        connect(s, reinterpret_cast<const sockaddr *>(&listener), sizeof listener);
        close(s);
        std::this_thread::sleep_for(kWakeInterval);
    }
}
}  // namespace

void stopCivetWeb(int port, const std::string &address, const std::function<void()> &stop) {
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_port = htons(uint16_t(port));
    // The wildcard address stands for all interfaces, so loopback reaches the listener too. A host
    // name such as "localhost" is not converted by inet_pton and takes the plain stop below.
    const std::string host = address.empty() || address == "0.0.0.0" ? "127.0.0.1" : address;
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &listener.sin_addr) != 1) {
        stop();
        return;
    }
    std::atomic<bool> stopped{false};
    std::thread knocker([&] { knockUntil(listener, stopped); });
    stop();
    stopped = true;
    // The knocker uses `listener` and `stopped` from this stack frame, so it has to end before the
    // function returns.
    knocker.join();
}

HttpServerCivetWeb::HttpServerCivetWeb(int workers) : mWorkers(workers) {}

HttpServerCivetWeb::~HttpServerCivetWeb() { stop(); }

void HttpServerCivetWeb::run(unsigned short port, bool keepAlive, int requestTimeoutMs, const std::string &address) {
    if (mServer) return;
    const std::vector<std::string> options = {"listening_ports",   address + ":" + std::to_string(port),
                                              "num_threads",       std::to_string(mWorkers),
                                              "enable_keep_alive", keepAlive ? "yes" : "no",
                                              "request_timeout_ms", std::to_string(requestTimeoutMs)};
    // Kept for stop(), which needs the address to wake the listener.
    mAddress = address;
    CivetCallbacks callbacks;
    callbacks.begin_request = &HttpServerCivetWeb::onBeginRequest;
    callbacks.end_request = &HttpServerCivetWeb::onEndRequest;
    try {
        mServer = std::make_unique<CivetServer>(options, &callbacks, this);
    } catch (const CivetException &e) {
        OXAD_LOG(kLogError, "HttpServerCivetWeb:run:reason=startFailed,port=%u,error=%s", unsigned(port), e.what());
        throw std::runtime_error(std::string("run: CivetWeb could not start: ") + e.what());
    }
    // The member function gives the port really bound; the parameter of the same name may be 0.
    OXAD_LOG(kLogInfo, "HttpServerCivetWeb:run:port=%d,workers=%d", this->port(), mWorkers);
}

void HttpServerCivetWeb::stop() {
    if (!mServer) return;
    // port() is read before the reset, since it returns 0 once mServer is empty.
    stopCivetWeb(port(), mAddress, [this] { mServer.reset(); });
}

int HttpServerCivetWeb::port() const {
    if (!mServer) return 0;
    const std::vector<int> ports = mServer->getListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void HttpServerCivetWeb::newHandler(const std::string &path, CivetHandler *handler) {
    // Does nothing before run(). Each run creates a new CivetServer, so handlers have to be added
    // again after a stop and a new run.
    if (mServer) mServer->addHandler(path, handler);
}

int HttpServerCivetWeb::onBeginRequest(mg_connection *connection) {
    if (HttpServerCivetWeb *server = serverOf(connection)) server->requestStarted(connection);
    // Zero tells CivetWeb to go on with the request, so the count never stops one from being
    // served.
    return 0;
}

void HttpServerCivetWeb::onEndRequest(const mg_connection *connection, int) {
    if (HttpServerCivetWeb *server = serverOf(connection)) --server->mBusy;
}

void HttpServerCivetWeb::requestStarted(mg_connection *connection) {
    // The value of this very increment is kept, so that requests starting at the same time each
    // see their own count. With 3 workers the first two get 1 and 2 and return; the third gets 3
    // and goes on.
    const int busy = ++mBusy;
    if (busy < mWorkers) return;
    const mg_request_info *info = mg_get_request_info(connection);
    const std::string uri = info && info->local_uri ? info->local_uri : "";
    // The match is exact and comes after the increment, so these requests still count as busy
    // workers.
    if (uri == kConnectivityTestPath || uri == kControlPath) return;
    OXAD_LOG(kLogWarning, "HttpServerCivetWeb:beginRequest:reason=poolExhausted,busy=%d,uri=%s", busy, uri.c_str());
    std::shared_ptr<AudioPipelineManager> pipelines = Vp::get(Vp::mapm);
    std::shared_ptr<AudioPipeline> pipeline = pipelines ? pipelines->audioPipelineForUrl(uri) : nullptr;
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    if (pipeline && distribution) distribution->postZombiePipelinesCleanup(pipeline, ZombieCleanupReason::CivetPoolExhaust);
}

}  // namespace Oxad
