// Shared pieces of the libmipc tests: a private bus per test process, a
// temp PORT_ROOT per test, captured log lines, and the peer process.
#ifndef MIPC_TEST_SUPPORT_H
#define MIPC_TEST_SUPPORT_H

#include "mipc.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mipctest {

// Captures every platform-log line of the process.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();
    int count(const std::string &needle);
    bool contains(const std::string &needle) { return count(needle) > 0; }
    void clear();

private:
    static void sink(int level, const char *tag, const char *text, void *ctx);
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A peer service process (mipc_test_peer) talking through pipes.
class Peer {
public:
    explicit Peer(const std::string &service);
    ~Peer();
    bool start();
    void send(const std::string &command);
    // Waits for a line starting with `prefix`; returns it, or "" on time-out.
    std::string waitLine(const std::string &prefix, int timeoutMs = 5000);
    // Waits for the process to end; returns its wait status or -1.
    int waitExit(int timeoutMs = 5000);
    pid_t pid() const { return pid_; }

private:
    std::string service_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Runs a shell command; returns its exit status and puts its output (both
// streams) in *out.
int run(const std::string &cmd, std::string *out);

// Polls `done` every 5 ms until it holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

std::string uniqueName(const std::string &stem);

class MipcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens a handle closed at tear-down.
    MipcHandleStruct *open(const std::string &name);
    MipcHandleStruct *openNoName();
    std::string root_;
    LogCapture log_;
    std::vector<MipcHandleStruct *> handles_;
};

}  // namespace mipctest

#endif
