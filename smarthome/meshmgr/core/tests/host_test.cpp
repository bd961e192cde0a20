// The plug-in in its host against the simulated radio: the init sequence
// runs, and Bluetooth switched off ends the manager's process with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "mesh_host_base.h"
#include "ujo_metric_reader.h"

namespace {

// Drives the manager from another process: a test writes command lines to the host program and
// compares its answers, each awaited by the prefix it starts with. The broker has to be up before
// the host, which inherits the broker's socket through its environment. Tests send start, then
// init, and go on only after init-status 0. The address below names the host's adapter to the
// broker too, so hello and off lines carry it.
constexpr char kAddress[] = "c0:00:00:00:00:aa";

class MeshMgrHost : public meshtest::MeshHostBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // An ASSERT inside startAir returns only from startAir; this wrapper also ends SetUp, so
        // no host starts without a broker.
        ASSERT_NO_FATAL_FAILURE(startAir());
        startHost(kAddress);
    }
    void TearDown() override {
        stopHostAndAir();
        PortRootTest::TearDown();
    }
};

constexpr auto kInitLimit = meshtest::kHostInitLimit;

TEST_F(MeshMgrHost, InitRunsAgainstTheStackAndDeinitEndsCleanly) {
    host_->send("start");
    EXPECT_EQ(host_->waitFor("start"), "start 0");
    host_->send("init");
    // The call's answer and the manager thread's status come in either order.
    EXPECT_EQ(host_->waitFor("init-status", kInitLimit), "init-status 0");
    const auto said = host_->lines();
    // An answer that came before init-status is already among the lines read, so it is awaited
    // only when absent. The space in "init " keeps that prefix from matching "init-status 0".
    if (std::find(said.begin(), said.end(), "init 0") == said.end()) {
        EXPECT_EQ(host_->waitFor("init "), "init 0");
    }
    EXPECT_FALSE(air_->waitFor(std::string("hello ") + kAddress).empty());
    host_->send("deinit");
    EXPECT_EQ(host_->waitFor("deinit"), "deinit 0");
    host_->send("quit");
    EXPECT_EQ(host_->waitFor("exit"), "exit 0");
}

TEST_F(MeshMgrHost, BluetoothOffEndsTheProcessWithStatusOne) {
    host_->send("start");
    host_->send("init");
    ASSERT_EQ(host_->waitFor("init-status", kInitLimit), "init-status 0");
    // The adapter must have announced itself to the broker before it can be switched off there.
    ASSERT_FALSE(air_->waitFor(std::string("hello ") + kAddress).empty());
    air_->send(std::string("off ") + kAddress);
    EXPECT_EQ(host_->waitFor("exit"), "exit 1");
    // The 1 is what the exit line reports; the host program itself still finishes with 0.
    EXPECT_EQ(host_->finish(), 0);
    bool counted = false;
    for (auto &doc : port::metrics::readRecords(port::metrics::taviraFile()))
        for (auto &dp : (*doc)["datapoints"].GetArray())
            if (dp["value"].IsString() && std::string(dp["value"].GetString()) == "adapter_off") counted = true;
    EXPECT_TRUE(counted);
}

// The client commands: registrations by type, and requests answered through
// the callbacks while no network is up yet.
TEST_F(MeshMgrHost, ClientCommandsRegisterAndAreAnsweredWhileTheNetworkIsNotReady) {
    host_->send("start");
    host_->send("init");
    ASSERT_EQ(host_->waitFor("init-status"), "init-status 0");
    host_->send("model-register 1");
    EXPECT_EQ(host_->waitFor("model-registered"), "model-registered 0 1");
    host_->send("prov-register 3");
    EXPECT_EQ(host_->waitFor("prov-register"), "prov-register 0");  // posted, refused without an answer
    host_->send("prov-register 2");
    EXPECT_EQ(host_->waitFor("prov-registered"), "prov-registered 0 1");
    host_->send("prov-start 1 3");
    EXPECT_EQ(host_->waitFor("prov-status"), "prov-status 1 2 3");
    host_->send("prov-nodes 1");
    EXPECT_EQ(host_->waitFor("prov-nodes 7"), "prov-nodes 7 0");
    host_->send("send 0x0040 0x1000 0x8202 5 0100");
    // The request number 5 comes back in the status, tying the answer to its send.
    EXPECT_EQ(host_->waitFor("model-status"), "model-status 1 7 0x00008204 0x0040 0x0000 5 0 -");
    // The payload zz is not hexadecimal, so the host answers with an error naming the command.
    host_->send("send 0x0040 0x1000 0x8202 6 zz");
    EXPECT_EQ(host_->waitFor("error"), "error send");
    host_->send("prov-start 1");
    EXPECT_EQ(host_->waitFor("error"), "error prov-start");
    host_->send("quit");
    EXPECT_EQ(host_->waitFor("exit"), "exit 0");
}

}  // namespace
