#include "cutils/properties.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loopback HTTP server answering every request with one fixed answer.
class Server {
public:
    Server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    void answer(std::string a) {
        std::lock_guard<std::mutex> lock(mu_);
        answer_ = std::move(a);
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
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
            std::string a;
            {
                std::lock_guard<std::mutex> lock(mu_);
                a = answer_;
            }
            if (!a.empty() && write(c, a.data(), a.size()) < 0) {
            }
            close(c);
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::string answer_;
};

std::pair<int, std::string> linkcli(const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]), close(out[1]);
        std::vector<char *> argv{const_cast<char *>(LINKCLI)};
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(LINKCLI, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

TEST(LinkCli, DetectionAndConnectionTestsAgainstALoopbackServer) {
    char tmpl[] = "/tmp/linkcliXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("PORT_ROOT", tmpl, 1);
    Server server;
    property_set("persist.acm.http_port", std::to_string(server.port()).c_str());
    property_set("persist.acm.cpd_host", "127.0.0.1");
    property_set("persist.acm.content_host", "127.0.0.1");

    const std::string noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: http://login.example/\r\nContent-Length: 0\r\n\r\n";
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    struct Case {
        std::string answer;
        std::vector<std::string> args;
        int code;
        std::string output;
    } cases[] = {
        {noContent, {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"OK\"}\n"},
        {redirect, {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"Captive\"}\n"},
        {"", {"cpd"}, 0, "{\"type\":\"cpd\",\"result\":\"No internet\"}\n"},
        {page, {"fetch", "wifidiag"}, 0, "wifidiag: QOS_ACK_REMOTE, 5 bytes\n"},
        {redirect, {"fetch", "wifidiag"}, 1, "wifidiag: QOS_NACK_REMOTE, 0 bytes\n"},
        {page, {"fetch", "wifidiagbk"}, 1, "wifidiagbk: UNREACHABLE, 0 bytes\n"},  // no backup host set
        {page, {"fetch", "other"}, 2, "unknown stream type other\n"},
        {page, {"token"}, 1, "token: not usable (-2401)\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        server.answer(c.answer);
        auto r = linkcli(c.args);
        EXPECT_EQ(r.first, c.code);
        EXPECT_EQ(r.second, c.output);
    }
    unsetenv("PORT_ROOT");
    ASSERT_EQ(system((std::string("rm -rf '") + tmpl + "'").c_str()), 0);
}

}  // namespace
