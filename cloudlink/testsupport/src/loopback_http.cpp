#include "cloudlink_test/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cloudlink_test {

namespace {

// A TCP socket bound to an ephemeral loopback port; returns the port.
int bindLoopback(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) throw std::runtime_error("getsockname");
    return ntohs(a.sin_port);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    port_ = bindLoopback(fd_);
    if (listen(fd_, 16) != 0) throw std::runtime_error("listen");
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
    for (int c : held_) close(c);
}

void LoopbackHttpServer::answer(std::string raw) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(raw);
    hang_ = false;
}

void LoopbackHttpServer::hang() {
    std::lock_guard<std::mutex> lock(mu_);
    hang_ = true;
}

std::vector<std::string> LoopbackHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void LoopbackHttpServer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 2000) <= 0) break;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        std::string answer;
        bool hang;
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(head.substr(0, head.find("\r\n")));
            answer = answer_;
            hang = hang_;
        }
        if (hang) {
            held_.push_back(c);
            continue;
        }
        size_t off = 0;
        while (off < answer.size()) {
            ssize_t n = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(c);
    }
}

std::string httpAnswer(const std::string &status, const std::string &body, const std::string &headers) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int port = bindLoopback(fd);
    close(fd);
    return port;
}

}  // namespace cloudlink_test
