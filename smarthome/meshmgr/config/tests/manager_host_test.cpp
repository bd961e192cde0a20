// The whole manager as the service runs it, across processes: the plug-in
// in its host, the simulated radio and a real device. The network comes up
// from the client's database, a new device is provisioned, switched on,
// given new firmware, the database backed up, and the network deleted,
// which ends the manager's process with status 0. Every step is checked on
// the host's callback lines and on what the node and the files hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mesh_host_base.h"
#include "port/testing/quiet.h"

namespace {

using port::testing::ProgramSession;

constexpr char kSpeakerBda[] = "c0:00:00:00:00:ab";
constexpr char kSpeaker[] = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0";
constexpr char kDeviceUuid[] = "0a0b0c0d0e0f10111213141516171819";
constexpr char kDeviceBda[] = "c0:00:00:00:00:21";
constexpr auto kInitLimit = meshtest::kHostInitLimit;
using meshtest::fileExists;
using meshtest::jqCompact;
// Every chunk costs a 12 s cycle of virtual time, driven in small steps:
// 3000 bytes are one block of twelve 256-byte chunks, the last cut to 184.
constexpr size_t kImageSize = 3000;
constexpr uint64_t kChunkCycleMs = 12000;

class ManagerHost : public meshtest::MeshHostBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        blemesh_ = root_ + "/data/misc/blemesh/";
        ASSERT_NO_FATAL_FAILURE(startAir());
        device_ = std::make_unique<ProgramSession>(
            MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", kDeviceUuid, "--bdaddr", kDeviceBda, "--profile",
                                                       "generic", "--beacon-ms", "200", "--state", deviceState()});
        startHost(kSpeakerBda);
        ASSERT_FALSE(device_->waitFor("ready unprovisioned").empty());
    }
    void TearDown() override {
        if (HasFailure() && host_)
            for (const std::string &line : host_->lines()) std::fprintf(stderr, "host: %s\n", line.c_str());
        if (HasFailure() && device_)
            for (const std::string &line : device_->lines()) std::fprintf(stderr, "device: %s\n", line.c_str());
        host_.reset();
        if (device_ && device_->running()) device_->send("quit"), device_->finish();
        stopHostAndAir();
        PortRootTest::TearDown();
    }
    std::string deviceState() const { return root_ + "/device.state"; }

    // Moves the manager's virtual clock on `stepMs` at a time until a host
    // line starting with `needle` comes or `limitMs` of virtual time have
    // passed. Each step waits until the programs beside the test (the radio,
    // the device, which runs in real time, and the host with its manager)
    // have gone quiet: what the manager sent has been answered and the answer
    // handled, so none of its time-outs falls due while an answer is still on
    // its way. (A pause of a millisecond per step let a loaded machine's
    // device answer after the manager had given up.) Returns that line, or
    // ""; spentMs_ is the virtual time it took.
    std::string driveUntil(const std::string &needle, uint64_t limitMs, uint64_t stepMs) {
        const std::vector<pid_t> programs{air_->pid(), device_->pid(), host_->pid()};
        size_t seen = host_->lines().size();
        for (spentMs_ = 0;; spentMs_ += stepMs) {
            if (!port::testing::waitQuiet(programs)) {
                ADD_FAILURE() << "the radio, the device and the host did not go quiet";
                return "";
            }
            const auto &lines = host_->lines();
            for (; seen < lines.size(); ++seen)
                if (lines[seen].rfind(needle, 0) == 0) return lines[seen];
            if (spentMs_ >= limitMs) return "";
            if (ask("advance " + std::to_string(stepMs), "advance ") != "advance 0") return "";
        }
    }
    std::string image(size_t size) {
        const std::string path = root_ + "/firmware.bin";
        std::vector<char> bytes(size);
        uint32_t x = 12345;
        for (char &b : bytes) b = char((x = x * 1103515245u + 12345u) >> 16);
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    std::string blemesh_;
    std::unique_ptr<ProgramSession> device_;
    uint64_t spentMs_ = 0;
};

TEST_F(ManagerHost, ANetworkFromADatabaseTakesANewNodeSwitchesAndUpdatesItAndIsDeleted) {
    // Up from the client's database: registrations, the update, and ready
    // after 120000 ms without a reachability update (its nodes are not on the air).
    const std::string home = root_ + "/home.json";
    std::ofstream(home) << jqCompact(".", std::string(MESHMGR_DB_FIXTURES) + "/home.json");
    host_->send("start");
    ASSERT_EQ(ask("init", "init-status"), "init-status 0");
    ASSERT_EQ(ask("ctl-register 1", "ctl-registered"), "ctl-registered 1 0");
    ASSERT_EQ(ask("netmgr-register 2", "netmgr-registered"), "netmgr-registered 0 1");
    ASSERT_EQ(ask("prov-register 2", "prov-registered"), "prov-registered 0 1");
    ASSERT_EQ(ask("model-register 1", "model-registered"), "model-registered 0 1");
    ASSERT_EQ(ask("dfu-register 1", "dfu-registered"), "dfu-registered 0 1");
    ASSERT_EQ(ask(std::string("ctl-update 1 ") + kSpeaker + " " + home, "ctl-update"), "ctl-update 0");
    ASSERT_EQ(ask("netmgr-status 1", "reachability 7"), "reachability 7 1 0");  // answered once the update ran
    ASSERT_EQ(ask("advance 120000", "nw-status"), "nw-status 1 0 0");

    // Provisioned over PB-GATT, configured and saved.
    ASSERT_EQ(ask("prov-start 1 3", "prov-status"), "prov-status 1 13 3");
    const std::string provisioned = driveUntil("node-provisioned", 120000, 20);
    ASSERT_FALSE(provisioned.empty());
    unsigned address = 0;
    ASSERT_EQ(std::sscanf(provisioned.c_str(), "node-provisioned 0 0x%x", &address), 1) << provisioned;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", address);
    const std::string node = hex;
    EXPECT_NE(provisioned.find("elements=1"), std::string::npos) << provisioned;
    ASSERT_FALSE(device_->waitFor("provisioned " + node).empty());
    ASSERT_EQ(ask("prov-stop 1", "prov-stop"), "prov-stop 0");
    const std::string saved = ".nodes[] | select(.UUID == \"" + std::string(kDeviceUuid) + "\")";
    EXPECT_EQ(jqCompact(saved + " | [.unicastAddress, .configComplete]", blemesh_ + "mesh_cdb.json"),
              "[\"" + node.substr(2) + "\",true]");

    // The network manager's list of managed nodes takes it; an OnOff set
    // switches it on and its status comes back to the model client.
    ASSERT_EQ(ask("netmgr-set-nodes 1 " + node, "proxy-list"), "proxy-list 0 1 " + node);
    host_->send("send " + node + " 0x1000 0x8202 7 0101");
    const std::string onoff = driveUntil("model-status", 30000, 20);
    EXPECT_EQ(onoff, "model-status 1 0 0x00008204 " + node + " 0x0000 7 0 01");  // no destination for answers
    EXPECT_FALSE(device_->waitFor("onoff 1").empty());

    // New firmware through the node's proxy: one chunk per 12 s cycle on the
    // virtual clock, then verified and applied; the node keeps the image.
    const std::string source = image(kImageSize);
    ASSERT_EQ(ask("dfu-start 1 " + node + " " + source + " 7632", "dfu-status"), "dfu-status 0 " + node + " 1 0");
    const std::string done = driveUntil("dfu-status 0 " + node + " 0 100", 3600000, 250);
    ASSERT_FALSE(done.empty());
    EXPECT_GE(spentMs_, 11 * kChunkCycleMs);  // twelve chunks, one per cycle
    EXPECT_FALSE(device_->waitFor("image " + std::to_string(kImageSize)).empty());
    EXPECT_EQ(port::testing::runProgram("/usr/bin/cmp", {source, deviceState() + ".image"}).status, 0);
    for (const std::string &line : host_->lines())
        if (line.rfind("dfu-status", 0) == 0) {
            EXPECT_EQ(line.rfind("dfu-status 0 " + node, 0), 0u) << line;
        }

    // The backup holds the new node beside the database's own.
    ASSERT_EQ(ask("ctl-backup 1", "backup 1"), "backup 1 0 " + blemesh_ + "mesh_cdb_backup.json");
    const std::string backup = blemesh_ + "mesh_cdb_backup.json";
    EXPECT_EQ(jqCompact("[.nodes[].unicastAddress] | sort", backup),
              "[\"0001\",\"0010\",\"0012\",\"" + node.substr(2) + "\"]");
    EXPECT_EQ(jqCompact(saved + " | [.configComplete, .blacklisted]", backup), "[true,false]");
    EXPECT_EQ(jqCompact(".nodes", backup), jqCompact(".nodes", blemesh_ + "mesh_cdb.json"));

    // The client sends its database back with the provisioning database
    // gone empty: the network is deleted and the manager's process ends.
    const std::string returned = root_ + "/returned.json";
    std::ofstream(returned) << jqCompact(".", backup);
    std::ofstream(blemesh_ + "mesh_pdb.json", std::ios::trunc).flush();
    host_->send(std::string("ctl-update 1 ") + kSpeaker + " " + returned);
    EXPECT_EQ(host_->waitFor("exit", kInitLimit), "exit 0");
    EXPECT_EQ(host_->finish(), 0);
    for (const char *f : {"mesh_cdb.json", "mesh_pdb.json", "mesh_cdb_backup.json"})
        EXPECT_FALSE(fileExists(blemesh_ + f)) << f;
}

}  // namespace
