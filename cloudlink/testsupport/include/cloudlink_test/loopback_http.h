// A loopback HTTP server on an ephemeral port for the connection tests.
// Every connection gets the current answer once its request head arrived.
#ifndef CLOUDLINK_TEST_LOOPBACK_HTTP_H
#define CLOUDLINK_TEST_LOOPBACK_HTTP_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cloudlink_test {

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const { return port_; }
    // The raw bytes sent back; empty closes the connection without answer.
    void answer(std::string raw);
    // Keeps connections open without answering until the server goes.
    void hang();
    // The request lines received so far ("GET /path HTTP/1.1").
    std::vector<std::string> requests();

private:
    void run();

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string answer_;
    bool hang_ = false;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

// An answer with status line `status` ("200 OK"), `headers` (each ending in
// CRLF) and `body`, closing the connection.
std::string httpAnswer(const std::string &status, const std::string &body = "", const std::string &headers = "");

// A loopback port nobody listens on (bound, noted and released).
int unusedPort();

}  // namespace cloudlink_test

#endif
