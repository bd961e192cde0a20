// Debian's SIP peers as the tests run them: sipp with a scenario, on free
// loopback ports, its messages traced to a file the test reads.
#ifndef PJSIPX_TESTS_PEERS_H
#define PJSIPX_TESTS_PEERS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/process.h"

namespace pjsipx_test {

// A port nobody listens on now (UDP and TCP), on 127.0.0.1.
int freePort();
// Two consecutive free ports (an even RTP port and its RTCP port).
int freePortPair();

// The folder of the test data (scenarios, configurations).
std::string dataPath(const std::string &name);

class Sipp {
public:
    struct Options {
        std::string scenario;  // file name under the test data's sipp/ folder
        std::string transport = "u1";  // "u1" UDP, "t1" TCP
        std::string remote;  // "127.0.0.1:port" for a caller; empty for a server
        std::vector<std::pair<std::string, std::string>> keys;  // -key name value
        // "{{name}}" in the scenario becomes the value (where sipp takes no
        // key, as in a status line).
        std::vector<std::pair<std::string, std::string>> fill;
        std::vector<std::string> extra;
        int calls = 1;
        int timeoutSeconds = 60;
        std::string address = "127.0.0.1";
    };
    Sipp(const Options &options, const std::string &folder);
    ~Sipp();
    Sipp(const Sipp &) = delete;
    Sipp &operator=(const Sipp &) = delete;

    int port() const { return port_; }
    std::string uri(const std::string &user = "peer") const;
    bool running() const { return process_ && process_->running(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Waits (scaled) for sipp to end; its exit code, -1 when it is still
    // running at the limit (it is then killed) or was killed.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    void kill(int signal = 9);
    // Every message sipp sent or received so far (its message trace).
    std::string trace() const;
    // The messages of the trace that start with `firstLine` (a request
    // method "INVITE" or a status "SIP/2.0 200"), received by sipp.
    std::vector<std::string> received(const std::string &firstLine) const;
    std::string errors() const;

private:
    std::unique_ptr<port::testing::Process> process_;
    std::string traceFile_;
    std::string errorFile_;
    int port_;
};

// The header value of `name` in one message ("" when absent).
std::string headerOf(const std::string &message, const std::string &name);
// The body of one message.
std::string bodyOf(const std::string &message);

}  // namespace pjsipx_test

#endif
