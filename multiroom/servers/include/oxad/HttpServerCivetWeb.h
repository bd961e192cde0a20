// The engine's data-plane HTTP server over CivetWeb: handlers by path
// prefix on a pool of worker threads, plain HTTP. A request that starts on
// the pool's last free worker, for a pipeline's audio, asks the
// distribution manager to clean up zombie pipelines, whose readers hold the
// workers.
#ifndef OXAD_HTTPSERVERCIVETWEB_H
#define OXAD_HTTPSERVERCIVETWEB_H

#include <CivetServer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

// Runs `stop`, the stop of a CivetWeb server listening on `address`:`port`,
// and returns once the server has stopped: CivetWeb's listener looks at its
// stop flag only between polls of up to 2 s, so connections to the port
// wake it meanwhile. An address that is not IPv4 gets the plain stop.
OXA_EXPORT void stopCivetWeb(int port, const std::string &address, const std::function<void()> &stop);

class OXA_EXPORT HttpServerCivetWeb {
public:
    static constexpr int kDefaultWorkers = 30;

    explicit HttpServerCivetWeb(int workers = kDefaultWorkers);
    ~HttpServerCivetWeb();
    HttpServerCivetWeb(const HttpServerCivetWeb &) = delete;
    HttpServerCivetWeb &operator=(const HttpServerCivetWeb &) = delete;

    // Listens on `address`:`port` (port 0: one the system picks); throws
    // std::runtime_error when the server cannot start.
    void run(unsigned short port, bool keepAlive, int requestTimeoutMs, const std::string &address = "0.0.0.0");
    void stop();
    // The port it listens on; 0 while it does not run.
    int port() const;
    // Requests whose URI begins with `path` go to `handler` (not owned; it
    // outlives the server's run).
    void newHandler(const std::string &path, CivetHandler *handler);

private:
    static int onBeginRequest(mg_connection *connection);
    static void onEndRequest(const mg_connection *connection, int status);
    void requestStarted(mg_connection *connection);

    const int mWorkers;
    std::string mAddress;
    std::atomic<int> mBusy{0};
    std::unique_ptr<CivetServer> mServer;
};

}  // namespace Oxad

#endif
