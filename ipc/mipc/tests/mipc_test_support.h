// What the libmipc tests share: a private bus per test process, a fixture
// with a temporary PORT_ROOT and a log capture per test, and the peer
// process. The general helpers come from port/testing.
#ifndef MIPC_TEST_SUPPORT_H
#define MIPC_TEST_SUPPORT_H

#include "mipc.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mipctest {

using port::testing::eventually;
using port::testing::LogCapture;

// A peer service process (mipc_test_peer) talking through pipes.
class Peer {
public:
    explicit Peer(const std::string &service);
    bool start();
    void send(const std::string &command);
    // Waits for a line starting with `prefix`; returns it, or "" on time-out.
    std::string waitLine(const std::string &prefix, int timeoutMs = 5000);
    // Waits for the process to end; returns its wait status or -1.
    int waitExit(int timeoutMs = 5000);
    pid_t pid() const;

private:
    std::string service_;
    std::unique_ptr<port::testing::Process> process_;
};

// Runs a shell command; returns its exit status and puts its output (both
// streams) in *out.
int run(const std::string &cmd, std::string *out);

std::string uniqueName(const std::string &stem);

// The process of the test process's private bus, for port::testing::waitQuiet
// (a message on its way between two handles may be inside it).
pid_t busPid();

class MipcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens a handle closed at tear-down.
    MipcHandleStruct *open(const std::string &name);
    MipcHandleStruct *openNoName();
    std::unique_ptr<port::testing::TempRoot> temp_;
    std::string root_;
    LogCapture log_{UJO_LOG_INFO};
    std::vector<MipcHandleStruct *> handles_;
};

}  // namespace mipctest

#endif
