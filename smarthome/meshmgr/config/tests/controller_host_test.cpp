// A controller client and a network manager client driving the plug-in in
// its host across processes: the network brought up from a database, its
// state asked for, backed up, and deleted, which ends the manager's
// process with status 0.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mesh_host_base.h"

namespace {

constexpr char kAddress[] = "c0:00:00:00:00:ab";
constexpr char kSpeaker[] = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";
constexpr auto kInitLimit = meshtest::kHostInitLimit;
using meshtest::fileExists;
using meshtest::jqCompact;

class ControllerHost : public meshtest::MeshHostBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAir());
        startHost(kAddress);
        blemesh_ = root_ + "/data/misc/blemesh/";
    }
    void TearDown() override {
        stopHostAndAir();
        PortRootTest::TearDown();
    }
    std::string blemesh_;
};

TEST_F(ControllerHost, TheNetworkIsBroughtUpBackedUpAndDeleted) {
    const std::string home = root_ + "/home.json";
    std::ofstream(home) << jqCompact(".", std::string(MESHMGR_DB_FIXTURES) + "/home.json");
    host_->send("start");
    host_->send("init");
    ASSERT_EQ(host_->waitFor("init-status", kInitLimit), "init-status 0");
    host_->send("ctl-register 1");
    EXPECT_EQ(host_->waitFor("ctl-registered"), "ctl-registered 1 0");
    host_->send("netmgr-register 2");
    EXPECT_EQ(host_->waitFor("netmgr-registered"), "netmgr-registered 0 1");

    // Nothing recorded yet: the host's initialisation fails, requests wait.
    host_->send("ctl-init");
    EXPECT_EQ(host_->waitFor("svc-init-nw"), "svc-init-nw 1");
    host_->send("netmgr-status 1");
    EXPECT_EQ(host_->waitFor("reachability"), "reachability 7 1 0");

    // The client's database for this speaker; up at the latest after 120000 ms.
    host_->send(std::string("ctl-update 1 ") + kSpeaker + " " + home);
    EXPECT_EQ(host_->waitFor("ctl-update"), "ctl-update 0");
    host_->send("netmgr-status 1");  // answered once the update has run
    EXPECT_EQ(host_->waitFor("reachability 7"), "reachability 7 1 0");
    host_->send("advance 120000");
    EXPECT_EQ(host_->waitFor("nw-status", kInitLimit), "nw-status 1 0 0");
    EXPECT_EQ(jqCompact("[.nodes[].unicastAddress]", blemesh_ + "mesh_cdb.json"), "[\"0001\",\"0010\",\"0012\"]");
    host_->send("netmgr-set-nodes 1 0x0010 0x0012");
    EXPECT_EQ(host_->waitFor("proxy-list"), "proxy-list 0 0 -");

    host_->send("ctl-backup 1");
    EXPECT_EQ(host_->waitFor("backup 1"), "backup 1 0 " + blemesh_ + "mesh_cdb_backup.json");
    EXPECT_EQ(jqCompact(".nodes", blemesh_ + "mesh_cdb_backup.json"), jqCompact(".nodes", blemesh_ + "mesh_cdb.json"));
    EXPECT_EQ(jqCompact(".provisioners[0].UUID", blemesh_ + "mesh_cdb_backup.json"), std::string("\"") + kSpeaker + "\"");

    // With the provisioning database emptied, the next update deletes the
    // network and the manager's process ends.
    std::ofstream(blemesh_ + "mesh_pdb.json", std::ios::trunc).flush();
    host_->send(std::string("ctl-update 1 ") + kSpeaker + " " + home);
    EXPECT_EQ(host_->waitFor("exit", kInitLimit), "exit 0");
    EXPECT_EQ(host_->finish(), 0);
    for (const char *f : {"mesh_cdb.json", "mesh_pdb.json", "mesh_cdb_backup.json"})
        EXPECT_FALSE(fileExists(blemesh_ + f)) << f;
}

TEST_F(ControllerHost, NetworkCommandsWithBadArgumentsAreErrors) {
    host_->send("start");
    host_->send("init");
    ASSERT_EQ(host_->waitFor("init-status", kInitLimit), "init-status 0");
    for (const char *bad : {"ctl-update 1 abc", "ctl-register", "netmgr-status x"}) {
        host_->send(bad);
        const std::string verb = std::string(bad).substr(0, std::string(bad).find(' '));
        EXPECT_EQ(host_->waitFor("error"), "error " + verb);
    }
    host_->send("netmgr-trigger 1");
    EXPECT_EQ(host_->waitFor("netmgr-trigger"), "netmgr-trigger 0");
    host_->send("quit");
    EXPECT_EQ(host_->waitFor("exit"), "exit 0");
}

}  // namespace
