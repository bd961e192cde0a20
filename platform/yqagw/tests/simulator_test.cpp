// yqagw_host with the real libujo_yqagw and the accessory simulator, a
// separate process with its own framing and its own protobuf reading of the
// control envelopes: the set-up exchange as an accessory meets it.
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using port::testing::Process;

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        script = root.writeFile("/script", "adapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n");
    }
    // A host whose client asks for the offered accessory.
    void startHost() {
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = hostLogFile;
        host = std::make_unique<Process>(
            std::vector<std::string>{YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script}, options);
        EXPECT_EQ(host->waitLine("ready"), "ready devices=1");
    }
    std::unique_ptr<Process> startSimulator(std::vector<std::string> knobs) {
        std::vector<std::string> argv{"/usr/bin/python3", YQASIM, "--once", "--protoc", PROTOC};
        argv.insert(argv.end(), knobs.begin(), knobs.end());
        auto sim = std::make_unique<Process>(argv);
        EXPECT_EQ(sim->waitLine("yqasim"), "yqasim waiting");
        return sim;
    }

    port::testing::TempRoot root{"yqasim"};
    std::string hostLog() const {
        std::ifstream in(hostLogFile);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string script;
    std::string hostLogFile = root.at("/host.log");
    std::unique_ptr<Process> host;
};

TEST_F(SimulatorTest, SetUpWithAndWithoutConfigurationAndFeatures) {
    for (const auto &knobs : std::vector<std::vector<std::string>>{
             {}, {"--no-configuration"}, {"--no-features"}, {"--no-configuration", "--no-features", "--mtu", "20"}}) {
        SCOPED_TRACE(knobs.empty() ? "all answered" : knobs[0]);
        startHost();
        auto sim = startSimulator(knobs);
        EXPECT_EQ(sim->waitLine("connected"), "connected");
        // The gateway asks in turn, whatever the accessory lacks.
        EXPECT_EQ(sim->waitLine("command"), "command 20");
        EXPECT_EQ(sim->waitLine("command"), "command 21");
        EXPECT_EQ(sim->waitLine("command"), "command 28");
        EXPECT_EQ(host->waitLine("state"), "state 1 4 0");  // available to the host's client
        sim.reset();                                          // the accessory leaves
        EXPECT_EQ(host->waitLine("state"), "state 1 2 0");
    }
}

TEST_F(SimulatorTest, VersionPacketsTheGatewayRefuses) {
    // A major version other than 3, and a largest message length of 0.
    for (const auto &knobs : std::vector<std::vector<std::string>>{{"--version", "2.0"}, {"--limit", "0"}}) {
        SCOPED_TRACE(knobs[0]);
        startHost();
        auto sim = startSimulator(knobs);
        EXPECT_EQ(sim->waitLine("connected"), "connected");
        EXPECT_EQ(host->waitLine("state"), "state 1 2 6");  // dropped before its handshake
        EXPECT_EQ(sim->waitLine("left"), "left");
        EXPECT_EQ(sim->wait(std::chrono::milliseconds(5000)), 0);
    }
}

TEST_F(SimulatorTest, WrongSequenceNumberIsAnsweredWithANegativeAcknowledgement) {
    // On an MTU of 20 the device information takes several packets; the
    // second one carries a wrong number and the message asked for an
    // acknowledgement.
    startHost();
    auto sim = startSimulator({"--mtu", "20", "--wrong-sequence", "--ask-ack"});
    EXPECT_EQ(sim->waitLine("command"), "command 20");
    EXPECT_EQ(sim->waitLine("nak"), "nak 0 0");
}

TEST_F(SimulatorTest, BadDeliveriesAreRefusedAndTheLinkStillServes) {
    struct Case {
        const char *inject;
        const char *logged;
    };
    for (const Case &c : {Case{"truncated", "Insufficient Length :: Transport Header [1/2]"},
                          Case{"unknown-stream", "Unknown Stream (8)"},
                          Case{"short-control", "Insufficient Length :: Control Packet [4/6]"},
                          Case{"bad-length", "Insufficient Length :: PDU [3/50]"},
                          Case{"orphan", "Unable to find Rx buffer"},
                          Case{"undecodable", "Control Decode Failed"},
                          Case{"wrong-tag", "Inconsistent payload/command type [28]"}}) {
        SCOPED_TRACE(c.inject);
        startHost();
        auto sim = startSimulator({"--inject", c.inject});
        EXPECT_EQ(sim->waitLine("setup done"), "setup done");
        // A command whose payload is another command's is answered "not supported".
        if (std::string(c.inject) == "wrong-tag") EXPECT_EQ(sim->waitLine("response"), "response 28 3");
        // The request that follows the bad delivery is still answered.
        EXPECT_EQ(sim->waitLine("response"), "response 28 0");
        EXPECT_NE(hostLog().find(c.logged), std::string::npos) << hostLog();
        const int status = host->kill(SIGTERM);  // no crash: the host ends as asked
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
