// The provisioning client against real unprovisioned meshnode processes on
// the simulated radio: a device provisioned over PB-GATT, configured through
// its own proxy, saved and reported; what it holds read back from the node
// and from the saved database with jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mesh_air_fixture.h"
#include "blemesh_btal.h"
#include "mesh_mgr_prov_cli.h"
#include "port/port_path.h"
#include "port/testing/log_capture.h"

namespace {

using namespace meshtest;

// Runs each device as a child process on the simulated radio, starts discovery on the manager
// thread, and steps the manager's clock in runUntil until enough node reports have come in. The
// callbacks append to two vectors under eventsMutex, and the tests read them under the same lock.
// SetUp empties those vectors before it registers the callbacks, so counts begin at zero in each
// test. Results are then compared from several sides: the callback's arguments, the lines the
// device printed, the JSON database queried with jq, and the captured log.
constexpr char kNewUuid[] = "0a0b0c0d0e0f10111213141516171819";
constexpr char kNewBda[] = "c0:00:00:00:00:21";

// One onNode call, kept by value; models owns its ids, so a test can copy a record out under the
// lock and check it after releasing it.
struct Provisioned {
    uint8_t client, status;
    uint16_t address;
    std::vector<uint16_t> models;
};
std::mutex eventsMutex;
std::vector<Provisioned> provisioned;
std::vector<std::pair<uint8_t, uint8_t>> statuses;  // (status, mode)

// The client id is dropped here; only onNode keeps it, where the first test checks it against the
// 1 passed by startDiscovery.
void onStatus(uint8_t, uint8_t status, uint8_t mode) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    statuses.push_back({status, mode});
}
// The result of an OOB list is not recorded; the test that sets one checks the return value of the
// call instead.
void onOob(uint8_t, uint8_t) {}
void onNode(uint8_t client, uint8_t status, const uint8_t *, uint16_t address, const uint16_t *models,
            uint16_t count) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    // Builds the vector from the range [models, models + count), so the record does not lean on
    // the caller's array once the callback has returned.
    provisioned.push_back({client, status, address, std::vector<uint16_t>(models, models + count)});
}
// Filled by position: status, OOB result, node. It has static storage, so its address stays valid
// across tests.
const mesh_mgr_prov_cli_callbacks kCallbacks{onStatus, onOob, onNode};

// Four lower-case digits with leading zeros, as the database writes unicast addresses: 0x0042
// becomes "0042". The jq output is compared as text, so both case and padding count.
std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

class ProvOnAir : public MeshOnAir {
protected:
    // The inner block gives up eventsMutex before onManager waits for the manager thread; a
    // callback on that thread needing the mutex would otherwise block both.
    void SetUp() override {
        MeshOnAir::SetUp();
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            provisioned.clear();
            statuses.clear();
        }
        ASSERT_TRUE(onManager([] { mesh_mgr_prov_cli_set_callbacks(&kCallbacks); }));
    }
    void TearDown() override {
        // The comma puts send and finish under the one if, so a process that has already ended is
        // left alone. The devices go before the base fixture because they are attached to its
        // radio.
        for (auto &d : devices_)
            if (d->running()) d->send("quit"), d->finish();
        devices_.clear();
        MeshOnAir::TearDown();
    }
    // The state file is named after the UUID, so a second process with the same UUID picks up the
    // first one's state unless the file is removed in between. The returned reference survives
    // later calls: devices_ may move its pointers, but not the sessions they own.
    port::testing::ProgramSession &device(const char *uuid, const char *bda, const char *profile = "generic") {
        devices_.push_back(std::make_unique<port::testing::ProgramSession>(
            MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", uuid, "--bdaddr", bda, "--profile", profile,
                                                       "--beacon-ms", "200", "--state",
                                                       root_ + "/node-" + uuid + ".state"}));
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Both waits
        // finish before the caller starts discovery or changes anything else on the radio.
        EXPECT_FALSE(devices_.back()->waitFor("ready unprovisioned").empty());
        EXPECT_FALSE(air_->waitFor(std::string("gatt ") + bda + " 1").empty());
        return *devices_.back();
    }
    int startDiscovery(uint8_t mode) {
        // Stays -1 if the closure never ran, so the callers' comparison with 0 fails in that case
        // too.
        int r = -1;
        EXPECT_TRUE(onManager([&] { r = mesh_mgr_prov_cli_start(1, mode); }));
        return r;
    }
    // Moves the manager's clock on in small steps while the devices answer
    // in real time, each once their answers are in, until `done` or
    // `limitMs` of manager time.
    bool runUntil(const std::function<bool()> &done, uint64_t limitMs) {
        // A limit of 120000 allows 6000 steps of 20 ms. The condition is tested before each step
        // and once more after the last, so an event in the final step still counts.
        for (uint64_t t = 0; t < limitMs; t += 20) {
            if (done()) return true;
            advance(20);
            // Gives up at once when the devices do not settle; going on would let manager time run
            // ahead of answers still under way and set off time-outs.
            if (!meshtest::settled()) return false;
        }
        return done();
    }
    // Static, so the captureless lambdas given to runUntil can call it without a fixture pointer.
    static size_t provisionedCount() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        return provisioned.size();
    }
    std::string jq(const std::string &filter) {
        // With -c each result is one compact line ending in a newline, hence the "\n" in the
        // expected texts. A filter that selects nothing gives an empty string.
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, port::path("/data/misc/blemesh/mesh_cdb.json")})
            .output;
    }
    std::vector<std::unique_ptr<port::testing::ProgramSession>> devices_;
};

TEST_F(ProvOnAir, ProvisionsOverPbGattConfiguresSavesAndReports) {
    start(kGeneric, false);
    port::testing::ProgramSession &d = device(kNewUuid, kNewBda);
    port::testing::LogCapture log(1);
    ASSERT_EQ(startDiscovery(PROV_DISCOVER_MODE_AUTO), 0);
    ASSERT_TRUE(runUntil([] { return provisionedCount() == 1; }, 120000)) << log.dump();
    Provisioned p;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        // Copied out so that the checks below run without holding the lock.
        p = provisioned[0];
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses[0], (std::pair<uint8_t, uint8_t>{MESH_MGR_STATUS_PROV_STARTED, PROV_DISCOVER_MODE_AUTO}));
    }
    EXPECT_EQ(p.client, 1);
    EXPECT_EQ(p.status, 0);
    ASSERT_NE(p.address, 0);
    // The same seven models are listed by id in the database query on .bind further down.
    EXPECT_EQ(p.models.size(), 7u);  // the models with app key 0 bound
    EXPECT_EQ(mesh_mgr_prov_cli_state(), PROV_CLI_DISCOVER);  // discovery goes on

    // What the node holds, as it reported each change.
    char line[32];
    std::snprintf(line, sizeof line, "provisioned 0x%04x", p.address);
    EXPECT_FALSE(d.waitFor(line).empty());
    // Waiting for the last setting means the earlier ones are already in d.lines() when the loop
    // searches it. The numbers are decimal: 4867 is model 0x1303, 4871 is 0x1307, 4096 is 0x1000,
    // 53248 is address 0xD000 and 49152 is 0xC000.
    EXPECT_FALSE(d.waitFor("publish 4867 53248").empty());  // the last setting
    // The vendor model shows as company and model in one number (0xFFFEFF00).
    for (const char *change : {"appkey 0", "bind 2 0", "bind 4096 0", "bind 4294901504 0", "relay 1", "subscribe 2 49152",
                               "publish 4096 53248", "publish 4871 53248"})
        EXPECT_TRUE(std::find(d.lines().begin(), d.lines().end(), change) != d.lines().end())
            << change << " in\n" << ::testing::PrintToString(d.lines());

    // And what the saved database says.
    const std::string node = ".nodes[] | select(.UUID == \"" + std::string(kNewUuid) + "\")";
    // "provisioned 0x" is 14 characters long, so line + 14 points at the four hex digits of the
    // address.
    EXPECT_EQ(jq(node + " | [.unicastAddress, .configComplete, .blacklisted]"),
              "[\"" + std::string(line + 14) + "\",true,false]\n");
    EXPECT_EQ(jq(node + " | [.appKeys[].index]"), "[0]\n");
    EXPECT_EQ(jq(node + " | [.elements[0].models[] | select(.bind == [0]) | .modelId]"),
              "[\"0002\",\"1000\",\"1300\",\"1303\",\"1307\",\"fe00\",\"ff00\"]\n");
    EXPECT_EQ(jq(node + " | .elements[0].models[] | select(.modelId == \"0002\") | .subscribe"), "[\"c000\"]\n");
    // Selects by the presence of a publication, not by model id, so a publication on an unexpected
    // model, such as 1300, would show up and fail the comparison.
    EXPECT_EQ(jq(node + " | [.elements[0].models[] | select(.publish != null) | [.modelId, .publish.address, "
                        ".publish.ttl, .publish.credentials, .publish.retransmit.count, .publish.retransmit.interval]]"),
              "[[\"1000\",\"d000\",7,0,4,50],[\"1303\",\"d000\",7,0,4,50],[\"1307\",\"d000\",7,0,4,50]]\n");
    const std::string relay = jq(node + " | [.features.relay, .relayRetransmit.count, .relayRetransmit.interval]");
    // The interval may be any of four values, 80 to 110 in steps of 10, while the relay feature
    // and the count of 3 are fixed.
    EXPECT_TRUE(relay == "[1,3,80]\n" || relay == "[1,3,90]\n" || relay == "[1,3,100]\n" || relay == "[1,3,110]\n")
        << relay;
    EXPECT_TRUE(log.contains("provisioning and configuration completed unicast address"));
}

TEST_F(ProvOnAir, ADeviceProvisionedAgainReplacesItsOldEntries) {
    start(kGeneric, false);
    device(kNewUuid, kNewBda);
    ASSERT_EQ(startDiscovery(PROV_DISCOVER_MODE_AUTO), 0);
    ASSERT_TRUE(runUntil([] { return provisionedCount() == 1; }, 120000));
    // The device forgets it was provisioned and comes back with the same UUID.
    devices_.back()->send("quit");
    // The process has to be gone before its state file is removed, or it could still write the
    // file again. The path must match the one device() builds.
    devices_.back()->finish();
    std::remove((root_ + "/node-" + kNewUuid + ".state").c_str());
    port::testing::LogCapture log(1);
    device(kNewUuid, kNewBda);
    // Discovery still runs from the single start above, and the vector was not cleared, so the
    // second report brings the count to 2.
    ASSERT_TRUE(runUntil([] { return provisionedCount() == 2; }, 120000)) << log.dump();
    uint16_t first = 0, second = 0;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        first = provisioned[0].address;
        second = provisioned[1].address;
    }
    // The old entry keeps its address in the database, so the returning device must get another
    // one.
    ASSERT_NE(first, second);
    // The database update lists the old node removed, then the new one added.
    char removed[64], added[64];
    std::snprintf(removed, sizeof removed, "db updated. addr = 0x%04x, removed = 1", first);
    std::snprintf(added, sizeof added, "db updated. addr = 0x%04x, removed = 0", second);
    // Held in one vector because the two iterators found below are subtracted from the same
    // begin(); a second call to texts() would give iterators into another vector.
    const std::vector<std::string> texts = log.texts();
    const auto r = std::find_if(texts.begin(), texts.end(), [&](const std::string &t) { return t.find(removed) != t.npos; });
    const auto n = std::find_if(texts.begin(), texts.end(), [&](const std::string &t) { return t.find(added) != t.npos; });
    ASSERT_NE(r, texts.end()) << log.dump();
    ASSERT_NE(n, texts.end());
    EXPECT_LT(r - texts.begin(), n - texts.begin());
    // Both entries share the UUID. The old one stays in the array, marked as blacklisted, ahead of
    // the new one.
    EXPECT_EQ(jq("[.nodes[] | select(.UUID == \"" + std::string(kNewUuid) + "\") | [.unicastAddress, .blacklisted]]"),
              "[[\"" + hex4(first) + "\",true],[\"" + hex4(second) + "\",false]]\n");
}

// The device is out of the speaker's reach; node 0x0040, a proxy and remote
// provisioning server, scans for it and carries the provisioning link.
TEST_F(ProvOnAir, ProvisionsThroughARemoteProvisioningServerAndConfiguresThroughItsProxy) {
    start(kGeneric);
    knownProxy(kNodeBda);
    uint8_t self[6] = {};
    ASSERT_EQ(blemeshBtal_getAddress(self), 0);
    // Six pairs of digits, five colons and the terminator make exactly 18 bytes.
    char speaker[18];
    std::snprintf(speaker, sizeof speaker, "%02x:%02x:%02x:%02x:%02x:%02x", self[0], self[1], self[2], self[3], self[4],
                  self[5]);
    // The total loss is in place before the device starts. Otherwise the speaker could hear the
    // device directly and provision it over GATT, and the remote path would go untested.
    air_->send(std::string("link ") + speaker + " " + kNewBda + " loss 100");
    ASSERT_FALSE(air_->waitFor("ok link").empty());
    port::testing::ProgramSession &d = device(kNewUuid, kNewBda);
    port::testing::LogCapture log(1);
    ASSERT_EQ(startDiscovery(PROV_DISCOVER_MODE_AUTO), 0);
    // The network monitor's remote discovery asks the server to scan.
    ASSERT_TRUE(onManager([] { ASSERT_EQ(mesh_gateway->pxRemoteProvCliScanStart(0, kNode, 1, 10, nullptr, nullptr), 0); }));
    ASSERT_TRUE(runUntil([] { return provisionedCount() == 1; }, 120000)) << log.dump();
    // 64 is node 0x0040 in decimal, the server asked to scan above.
    EXPECT_TRUE(log.contains("initiate remote link open to net_idx = 0, addr = 64"));
    EXPECT_TRUE(log.contains("REMOTE bearer is set. skip gatt disconnect"));
    EXPECT_TRUE(log.contains("is already connected")) << log.dump();  // the proxy link is reused
    uint16_t address = 0;
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        address = provisioned[0].address;
    }
    char line[32];
    std::snprintf(line, sizeof line, "provisioned 0x%04x", address);
    EXPECT_FALSE(d.waitFor(line).empty());
    EXPECT_FALSE(d.waitFor("publish 4867 53248").empty());
    for (const char *change : {"appkey 0", "bind 4096 0", "subscribe 2 49152", "publish 4096 53248"})
        EXPECT_TRUE(std::find(d.lines().begin(), d.lines().end(), change) != d.lines().end()) << change;
    const std::string node = ".nodes[] | select(.UUID == \"" + std::string(kNewUuid) + "\")";
    EXPECT_EQ(jq(node + " | [.unicastAddress, .configComplete]"), "[\"" + hex4(address) + "\",true]\n");
    EXPECT_EQ(jq(node + " | .elements[0].models[] | select(.modelId == \"0002\") | [.bind, .subscribe]"),
              "[[0],[\"c000\"]]\n");
}

TEST_F(ProvOnAir, InWqztModeAListedDeviceIsProvisionedWithItsStaticOobValue) {
    start(kGeneric, false);
    const char kOob[] = "00112233445566778899aabbccddeeff";
    // Started by hand instead of through device(), which has no way to pass --static-oob.
    devices_.push_back(std::make_unique<port::testing::ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", kNewUuid, "--bdaddr", kNewBda, "--beacon-ms", "200",
                                                   "--static-oob", kOob, "--state", root_ + "/node.state"}));
    ASSERT_FALSE(devices_.back()->waitFor("ready unprovisioned").empty());
    oob_info_entry entry{};
    entry.bytes[OOB_AT_TYPE] = 1;
    entry.bytes[OOB_AT_LENGTH] = 16;
    for (int i = 0; i < 16; ++i) {
        // Yields 00, 11, 22 up to 0x11 * 15 = 0xff, the bytes of kOob. The UUID line takes two
        // digits at a time: i = 1 reads "0b" and stores 0x0b.
        entry.bytes[OOB_AT_VALUE + i] = uint8_t(0x11 * i);
        entry.bytes[OOB_AT_UUID + i] = uint8_t(std::stoul(std::string(kNewUuid + 2 * i, 2), nullptr, 16));
    }
    int r = -1;
    // The list goes in before discovery starts, since in this mode a device is only taken up if
    // its UUID is listed.
    ASSERT_TRUE(onManager([&] { r = mesh_mgr_prov_cli_set_oob_info(1, &entry, 1); }));
    ASSERT_EQ(r, 0);
    port::testing::LogCapture log(1);
    ASSERT_EQ(startDiscovery(PROV_DISCOVER_MODE_WQZT), 0);
    ASSERT_TRUE(runUntil([] { return provisionedCount() == 1; }, 120000)) << log.dump();
    EXPECT_TRUE(log.contains("oob = 00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(log.contains("oob_method = 0x01"));
}

}  // namespace
