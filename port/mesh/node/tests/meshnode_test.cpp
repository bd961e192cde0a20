// Simulated nodes in their own processes on the meshair radio, configured
// and driven by this test as the provisioner; and the node's models alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>

#include "beacons.h"
#include "blemesh_btal.h"
#include "cdb_fixture.h"
#include "hex.h"
#include "mesh_engine.h"
#include "node_models.h"
#include "pb_adv.h"
#include "provisioning.h"
#include "proxy_pdu.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/eventually.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace blemesh {
namespace {

using port::testing::ProgramSession;

// The keys stay as hex text because the same constants travel in several forms: as arguments to
// the node processes, spliced into tshark's key table and the JSON database, and through keyOf()
// or keyBytes() into this process. The sides must agree or nothing decrypts.
const char kNetKey[] = "7dd7364cd842ad18c17c2b820c84c3d6";
const char kAppKey[] = "6351a8f2f6682d87a87fec9357e0a69f";
const char kDevKeyA[] = "9d6b4d45399529108e79a0e183842ce5";
const char kDevKeyB[] = "0102030405060708090a0b0c0d0e0f10";
// These values reappear in other notations further down: tshark prints kSelf as 1 and kNodeB as
// 512, and startNode() builds the state file name node-0x0100.state from kNodeA. Changing one here
// means changing those strings too.
constexpr uint16_t kSelf = 0x0001, kNodeA = 0x0100, kNodeB = 0x0200;
// Has to equal the hex text "12345678" that startNode() passes with --iv and the value in tshark's
// key table. The IV index enters the message nonces, so a node started with another one could not
// read this process's messages.
constexpr uint32_t kIvIndex = 0x12345678;

// The text must decode to exactly a Key's length, because the copy runs for as many bytes as were
// decoded and not for as many as the Key holds.
Key keyOf(const char *text) {
    Bytes b;
    fromHex(text, b);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// Low byte first, the order in which the configuration messages carry addresses, key indexes and
// model numbers: 0x0211 becomes 11 02, and 0xc000 becomes 00 c0.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// Joins message fields in the order given. An AppKey Add, for instance, is three index bytes
// followed by keyBytes() of a 16-byte key, 19 bytes in all.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// This process as the provisioner: an engine on the Bluetooth layer.
struct Provisioner {
    // Guards the engine and both lists. The engine's callbacks append to the lists without
    // locking, so whoever calls into the engine must already hold this mutex; it is not recursive,
    // and locking it again in a callback would deadlock.
    std::mutex mutex;
    std::unique_ptr<MeshEngine> engine;
    // Received messages wait here until request() or awaitAnswer() takes one out by source and
    // opcode. One that nobody takes stays, and a later wait for the same pair would be given it
    // first.
    std::vector<AccessMessage> answers;
    // Recorded before the bearer is chosen, so the list is the same for advertising and proxy. The
    // replay test puts these exact bytes on the air a second time.
    std::vector<Bytes> sent;  // every network PDU it sent
};
// A global because the Bluetooth layer's callbacks are plain functions that carry no state of
// their own. SetUp() fills it before the layer starts and TearDown() deletes it after the layer
// has stopped, so the callbacks use it without a null check.
Provisioner *provisioner = nullptr;

// The test's side of one PB-GATT link.
struct GattLink {
    // Where both mutexes are needed, this one is taken first and the provisioner's second, as
    // onNotification() does. Code that already holds the provisioner's mutex must not take this
    // one, or the two threads could wait for each other.
    std::mutex mutex;
    // Zero stands for "no link": the connection callback stores the handle on connect and zero on
    // disconnect, and the tests poll for either change.
    uint16_t handle = 0;
    // 23 is the ATT default that holds until an exchange succeeds. writeProvisioning() cuts its
    // segments by this value, so it must follow what the link really agreed on.
    uint16_t mtu = 23;
    bool notifying = false;
    // Holds the partial message between notifications. Provisioning, network and configuration
    // messages all pass through it, and the type it reports decides where a finished message goes.
    ProxyReassembler reassembler;
    // Null until a test starts provisioning over GATT. onNotification() checks for that, and a
    // provisioning message that arrives without a session is dropped.
    std::unique_ptr<prov::Session> session;
    Uuid advertisedUuid{};
    // Rewritten with the parse result of each provisioning advertisement, whereas the beacon flag
    // below stays set once a beacon has parsed.
    bool sawProvisioningService = false;
    bool sawUnprovisionedBeacon = false;
    std::vector<Bytes> nodeIdentities;  // proxy service data of type 1
};
GattLink *gatt = nullptr;

// While set, the provisioner's engine sends through this proxy link
// instead of advertising.
std::atomic<uint16_t> proxyHandle{0};
// These proxy settings are atomics and not GattLink fields because the engine's send callback
// reads them while the provisioner's mutex is held. Taking the link's mutex there would reverse
// the lock order of onNotification().
std::atomic<uint16_t> proxyMtu{23};
// -1 means no filter status has arrived yet. It keeps a wait for size 0 from succeeding before the
// proxy has answered at all.
std::atomic<int> filterSize{-1};

// Cuts the message to the proxy link's MTU and writes the segments in order, one write each. It
// needs proxyHandle to be set, and takes no lock so that the engine's send callback can call it.
void writeProxy(ProxyType type, const Bytes &message) {
    for (const Bytes &segment : segmentProxy(type, message, proxyMtu.load()))
        blemeshBtal_writeCharacteristic(proxyHandle.load(), kProxyService, 0x2add, segment.data(),
                                        uint16_t(segment.size()));
}

// The caller holds gatt->mutex, since the handle and MTU are read here. An empty list writes
// nothing, which is what happens when the session has no reply to give.
void writeProvisioning(const std::vector<Bytes> &pdus) {
    for (const Bytes &pdu : pdus)
        for (const Bytes &segment : segmentProxy(ProxyType::Provisioning, pdu, gatt->mtu))
            blemeshBtal_writeCharacteristic(gatt->handle, kProvisioningService, 0x2adb, segment.data(),
                                            uint16_t(segment.size()));
}

// Feeds one notification to the reassembler and goes on only once that completes a message.
// Dispatch then follows the message type, not the service or characteristic it came on:
// provisioning to the session, network to the engine, configuration to the filter size.
void onNotification(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                    uint16_t length) {
    std::lock_guard<std::mutex> lock(gatt->mutex);
    ProxyType type{};
    Bytes message;
    if (gatt->reassembler.add(Bytes(data, data + length), type, message) != ProxyReassembler::Result::Complete) return;
    if (type == ProxyType::Provisioning && gatt->session) {
        // Each incoming PDU may produce the next ones, so the exchange drives itself from this
        // callback after the test has sent the first PDU. The test only polls the session's state.
        writeProvisioning(gatt->session->receive(message));
        return;
    }
    // Taken while gatt->mutex is still held, which fixes the order link first, provisioner second.
    // The engine can append to the answers from inside receive(), so the lock has to cover the
    // call.
    std::lock_guard<std::mutex> engineLock(provisioner->mutex);
    if (type == ProxyType::Network) {
        provisioner->engine->receive(message.data(), message.size());
        return;
    }
    NetworkHeader header;
    Bytes config;
    // Only a configuration message that opens with the network's keys and has the four-byte status
    // form counts. The size is high byte first in its last two bytes: 03 00 00 01 gives 1. The
    // length test comes before the indexing and must stay there.
    if (type == ProxyType::Configuration &&
        provisioner->engine->openProxyConfiguration(message.data(), message.size(), header, config) &&
        config.size() == 4 && config[0] == 0x03)
        filterSize = config[2] << 8 | config[3];
}

// What unprovisioned devices advertise: their beacon and the provisioning
// service's data.
void noteUnprovisioned(const uint8_t *d) {
    std::lock_guard<std::mutex> lock(gatt->mutex);
    // Walks the length-prefixed structures of an advertisement. The length byte counts the type
    // and the content but not itself, so 02 01 06 is type 01 with content 06 and the next
    // structure starts three bytes on. A zero length ends the data.
    for (size_t at = 0; at < BLEMESH_BTAL_ADV_DATA_SIZE && d[at] != 0; at += 1 + d[at]) {
        // A structure that claims to run past the buffer ends the walk before its content is
        // copied.
        if (at + 1 + d[at] > BLEMESH_BTAL_ADV_DATA_SIZE) break;
        // Skips the length and type bytes. As the length is at least 1 here, the range can be
        // empty but not reversed.
        const Bytes content(d + at + 2, d + at + 1 + d[at]);
        if (d[at + 1] == kAdTypeMeshBeacon) {
            UnprovisionedBeacon b;
            if (parseUnprovisionedBeacon(content, b)) gatt->sawUnprovisionedBeacon = true;
        } else if (d[at + 1] == 0x16 && content.size() > 2 && content[0] == 0x28 && content[1] == 0x18 &&
                   content[2] == 0x01) {
            // The service UUID comes low byte first, so 28 18 is 0x1828. It is cut off and the
            // data is kept from the type byte on, the form matchNodeIdentity() is given later.
            gatt->nodeIdentities.emplace_back(content.begin() + 2, content.end());
        } else if (d[at + 1] == 0x16 && content.size() > 2 && content[0] == 0x27 && content[1] == 0x18) {
            // The parser hands back this value as well as the UUID; the tests have no use for it.
            uint16_t oob = 0;
            gatt->sawProvisioningService =
                parseProvisioningServiceData(Bytes(content.begin() + 2, content.end()), gatt->advertisedUuid, oob);
        }
    }
}

// This process's PB-ADV link, fed from the scan.
struct AdvLink {
    // Guards the link and the session together, because scan results feed them while the test body
    // opens, retransmits and polls.
    std::mutex mutex;
    // Null for a moment after the AdvLink is created, until the test fills it under the mutex.
    // onPbAdvScan() skips what it hears in that gap.
    std::unique_ptr<PbAdvLink> link;
    std::unique_ptr<prov::Session> session;
};
// Null except in the test that provisions over advertising, which makes onPbAdvScan() return at
// once in the others.
AdvLink *advLink = nullptr;

// Sends each payload as an advertisement of its own. Callers pass on directly what the link
// returned, so an empty list means the link had nothing to say.
void sendPbAdv(const std::vector<Bytes> &payloads) {
    for (const Bytes &p : payloads) {
        // The length byte counts the type byte too: a 10-byte payload gets length 11 and makes a
        // 12-byte structure.
        Bytes ad{uint8_t(p.size() + 1), kAdTypePbAdv};
        ad.insert(ad.end(), p.begin(), p.end());
        blemeshBtal_startAdv(1, 100, 1000, ad.data(), uint8_t(ad.size()));
    }
}

// Runs for each scan result, whichever test is active, and carries the link's side of the
// exchange: bytes go into the link, finished PDUs into the session, and the session's answers back
// out through the link.
void onPbAdvScan(const uint8_t *d) {
    if (!advLink) return;
    for (size_t at = 0; at < BLEMESH_BTAL_ADV_DATA_SIZE && d[at] != 0; at += 1 + d[at]) {
        // A structure that overruns the buffer is skipped with the others. That also ends the
        // loop, since the step then moves past the buffer's end.
        if (at + 1 + d[at] > BLEMESH_BTAL_ADV_DATA_SIZE || d[at + 1] != kAdTypePbAdv) continue;
        std::lock_guard<std::mutex> lock(advLink->mutex);
        if (!advLink->link) continue;
        std::vector<Bytes> pdus;
        // What the link itself has to send back goes out before the completed PDUs are handled.
        // One received payload can complete none, and then the loop below does nothing.
        sendPbAdv(advLink->link->receive(Bytes(d + at + 2, d + at + 1 + d[at]), pdus));
        // The session needs no null check: the test creates it under the same lock as the link,
        // and the link was checked above.
        for (const Bytes &pdu : pdus)
            for (const Bytes &answer : advLink->session->receive(pdu)) sendPbAdv(advLink->link->send(answer));
    }
}

// Offers each advertisement to three readers in turn: the PB-ADV link, the notes on unprovisioned
// devices, and the engine for network PDUs. The first two release their locks before the next
// reader starts, so no two of these mutexes are held together here.
void onScan(const blemeshBtal_scanRecord_t *record, int) {
    onPbAdvScan(record->data);
    const uint8_t *d = record->data;
    noteUnprovisioned(d);
    for (size_t at = 0; at < BLEMESH_BTAL_ADV_DATA_SIZE && d[at] != 0; at += 1 + d[at]) {
        if (at + 1 + d[at] > BLEMESH_BTAL_ADV_DATA_SIZE) break;
        if (d[at + 1] != kAdTypeMeshMessage) continue;
        // Locked for one structure at a time, which lets the polling test get at the answers in
        // between.
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // The length byte includes the type, so the PDU is one byte shorter and starts two bytes
        // after the length.
        provisioner->engine->receive(d + at + 2, d[at] - 1);
    }
}

// Gives each test its own radio program on a socket under a temporary root, this process as
// provisioner on that radio, and helpers to start node processes and talk to them. A test
// typically starts nodes, configures them with request() and checks both the answers and the lines
// the nodes print.
class MeshNodes : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        socket_ = root_ + "/air.sock";
        // Set before nodes are started and before the Bluetooth layer is initialised. The nodes
        // get no socket argument from the tests, so they depend on inheriting this variable.
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        air_ = std::make_unique<ProgramSession>(
            MESHAIR_PROGRAM, std::vector<std::string>{"--socket", socket_, "--pcap", root_ + "/air.pcap"});
        // Nothing may join the air before its program reports ready. A failure here skips the test
        // body but still runs TearDown(), which therefore copes with objects that were never
        // created.
        ASSERT_FALSE(air_->waitFor("ready").empty());

        provisioner = new Provisioner();
        EngineConfig c;
        c.address = kSelf;
        c.netKey = keyOf(kNetKey);
        c.ivIndex = kIvIndex;
        // The engine gets two callbacks, one for PDUs to send and one for messages it has
        // decrypted. Both run under the mutex held by whoever called the engine.
        provisioner->engine = std::make_unique<MeshEngine>(
            c,
            [](const Bytes &pdu) {
                provisioner->sent.push_back(pdu);
                // The bearer is chosen anew for each PDU, so storing a handle moves the traffic to
                // the proxy link from the next PDU on, without touching the engine.
                if (proxyHandle.load()) {
                    writeProxy(ProxyType::Network, pdu);
                    return;
                }
                Bytes ad{uint8_t(pdu.size() + 1), kAdTypeMeshMessage};
                ad.insert(ad.end(), pdu.begin(), pdu.end());
                blemeshBtal_startAdv(0, 100, 1000, ad.data(), uint8_t(ad.size()));
            },
            [](const AccessMessage &m) { provisioner->answers.push_back(m); });
        // Configuration messages are sent with key index -1, which selects the destination's
        // device key. Nodes that a test provisions itself have theirs added later, once the
        // session has derived it.
        provisioner->engine->addDeviceKey(kNodeA, keyOf(kDevKeyA));
        provisioner->engine->addDeviceKey(kNodeB, keyOf(kDevKeyB));
        provisioner->engine->addAppKey(0, keyOf(kAppKey));
        // The same address as c0:00:00:00:00:01 in the "link" commands and the tshark rows. If it
        // changed here alone, cutting a link would no longer affect this process.
        const uint8_t self[6] = {0xc0, 0, 0, 0, 0, 0x01};
        blemeshBtal_setAddress(self);
        // Must exist before the layer starts, since the callbacks use it unchecked.
        gatt = new GattLink();
        blemeshBtal_callbacks_t cb{};
        cb.scanResult = onScan;
        // Only the state decides: a connection attempt that fails leaves the handle at zero, and
        // the waiting test runs into its time limit.
        cb.connState = [](int status, uint8_t state, uint16_t handle, const uint8_t *) {
            std::lock_guard<std::mutex> lock(gatt->mutex);
            gatt->handle = state ? handle : 0;
        };
        // A failed exchange leaves the old MTU in force, so segments stay within what the link
        // accepted.
        cb.configMtu = [](int status, uint16_t, uint16_t mtu) {
            std::lock_guard<std::mutex> lock(gatt->mutex);
            if (status == 0) gatt->mtu = mtu;
        };
        cb.setNotification = [](int status, uint16_t, uint8_t enabled, uint16_t, uint16_t) {
            std::lock_guard<std::mutex> lock(gatt->mutex);
            gatt->notifying = status == 0 && enabled;
        };
        cb.notification = onNotification;
        // Comes after all the objects and callbacks are in place, because events can arrive from
        // this call on.
        ASSERT_EQ(blemeshBtal_init(&cb), 0);
        ASSERT_EQ(blemeshBtal_startScan(), 0);
    }

    void TearDown() override {
        // First, so that no callback runs while the objects it uses are being deleted. Moving this
        // below the deletes would let a late scan result reach freed memory.
        blemeshBtal_deinit();
        delete advLink;
        advLink = nullptr;
        // The node processes go before the radio they are attached to.
        nodes_.clear();
        // The radio may have failed to start or have ended already. Only a running one is asked to
        // quit and checked for a clean exit.
        if (air_ && air_->running()) {
            air_->send("quit");
            EXPECT_EQ(air_->finish(), 0);
        }
        delete provisioner;
        provisioner = nullptr;
        delete gatt;
        gatt = nullptr;
        // These outlive the fixture because the tests share one process. A handle left over would
        // send the next test's PDUs into a link that no longer exists.
        proxyHandle = 0;
        proxyMtu = 23;
        filterSize = -1;
        unsetenv("MESHAIR_SOCKET");
        PortRootTest::TearDown();
    }

    // Starts a provisioned node and returns once it is usable. The reference stays valid when more
    // nodes are added, since the vector holds pointers. Failures are reported with EXPECT because
    // the ASSERT macros need a function that returns void.
    ProgramSession &startNode(uint16_t address, const char *devKey, const char *bdaddr, const char *profile,
                              bool relay, const std::vector<std::string> &extra = {}) {
        // Four hex digits with the prefix and terminator take seven characters, as in "0x0100".
        char addressText[8];
        std::snprintf(addressText, sizeof addressText, "0x%04x", address);
        // The state file is named after the address, so starting the same address again in one
        // test finds what the earlier process saved. The restart tests rest on this.
        std::vector<std::string> args{"--address", addressText, "--netkey", kNetKey, "--devkey", devKey,
                                      "--iv", "12345678", "--bdaddr", bdaddr, "--profile", profile,
                                      "--relay", relay ? "1" : "0", "--beacon-ms", "400",
                                      "--state", root_ + "/node-" + addressText + ".state"};
        // Appended after the standard arguments, for options that a single test needs.
        args.insert(args.end(), extra.begin(), extra.end());
        auto node = std::make_unique<ProgramSession>(MESHNODE_PROGRAM, args);
        EXPECT_FALSE(node->waitFor("ready").empty());
        // Scanning, as the radio sees it: from here on the node hears us.
        EXPECT_FALSE(air_->waitFor(std::string("scan ") + bdaddr + " 1").empty());
        nodes_.push_back(std::move(node));
        return *nodes_.back();
    }

    // The engine's retransmission clock (tick) is never moved here: the air
    // of these tests loses nothing but what a test cuts off whole, so a
    // segment is acknowledged without being sent again. Ticked on the polls,
    // it gave a node a few of them to answer before it gave up (and the
    // message counted as sent), which a loaded machine did not always allow.

    // Sends a segmented message and waits for its acknowledgement.
    bool sendAcknowledged(uint16_t dst, uint32_t opcode, const Bytes &params, int appKeyIndex = 0) {
        {
            // Released before the wait below. The acknowledgement reaches the engine through
            // onScan(), which needs this mutex, so holding it while waiting would block the very
            // event awaited.
            std::lock_guard<std::mutex> lock(provisioner->mutex);
            if (!provisioner->engine->sendAccess(kSelf, dst, opcode, params, appKeyIndex)) return false;
        }
        return port::testing::eventually(
            [&] {
                std::lock_guard<std::mutex> lock(provisioner->mutex);
                // Counts all of the engine's unfinished segmented messages, not just this one, so
                // callers send one at a time. A message short enough to go unsegmented is never
                // pending, and the wait then ends at once.
                return provisioner->engine->pendingSegmented() == 0;
            },
            std::chrono::milliseconds(5000), std::chrono::milliseconds(1));
    }

    // Sends and waits for the answer `answerOpcode` from `dst`.
    bool request(uint16_t dst, uint32_t opcode, const Bytes &params, int appKeyIndex, uint32_t answerOpcode,
                 AccessMessage &answer, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        {
            // Same reason as in sendAcknowledged(): the answer arrives through callbacks that need
            // the mutex, so it is held for the send and then for each poll, not across the wait.
            std::lock_guard<std::mutex> lock(provisioner->mutex);
            if (!provisioner->engine->sendAccess(kSelf, dst, opcode, params, appKeyIndex)) return false;
        }
        return port::testing::eventually(
            [&] {
                std::lock_guard<std::mutex> lock(provisioner->mutex);
                // Takes the first match and removes it, so the next request with the same opcode
                // cannot be satisfied by this old answer. Messages from other nodes or with other
                // opcodes are left for whoever waits for them.
                for (auto it = provisioner->answers.begin(); it != provisioner->answers.end(); ++it) {
                    if (it->src != dst || it->opcode != answerOpcode) continue;
                    answer = *it;
                    provisioner->answers.erase(it);
                    return true;
                }
                return false;
            },
            limit, std::chrono::milliseconds(4));
    }

    // Kept as a member because both the environment variable and the radio's argument are made
    // from it.
    std::string socket_;
    // Commands go to its input and its replies come back as lines. Tests use it to cut links and
    // to learn when a node starts scanning or leaves.
    std::unique_ptr<ProgramSession> air_;
    // Holds the nodes from startNode(). Tests that launch a node with other arguments own it
    // locally, and it is gone before TearDown() runs.
    std::vector<std::unique_ptr<ProgramSession>> nodes_;
};

// Like keyOf(), but as a byte vector so that it can be joined to other fields with cat().
Bytes keyBytes(const char *text) {
    Bytes b;
    fromHex(text, b);
    return b;
}

// Numbers as the tshark fields print them, to find one decoded packet.
bool capturedFrom(const std::vector<std::string> &rows, const std::string &row) {
    // Compares whole rows, so an expected row has to spell out its empty columns. A beacon has no
    // mesh source or destination, which leaves two empty fields in a row.
    for (const auto &r : rows)
        if (r == row) return true;
    return false;
}

TEST_F(MeshNodes, NodeBehindARelayIsConfiguredAndSwitchedAndTsharkReadsTheAir) {
    startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", true);
    ProgramSession &b = startNode(kNodeB, kDevKeyB, "c0:00:00:00:00:0b", "switch", false);
    // The provisioner does not reach B directly.
    air_->send("link c0:00:00:00:00:01 c0:00:00:00:00:0b loss 100");
    // The cut must be in force before the first request. Otherwise B could hear this process
    // directly and the test would pass without the relay.
    ASSERT_FALSE(air_->waitFor("ok link").empty());

    AccessMessage answer;
    // AppKey Add, net key 0 and app key 0: two segments, acknowledged through A.
    ASSERT_TRUE(request(kNodeB, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    // The status byte, followed by the three index bytes of the request.
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(b.waitFor("appkey 0").empty());
    // Composition: the switch's company and product.
    ASSERT_TRUE(request(kNodeB, 0x8008, {0x00}, -1, 0x02, answer));
    // Checked before the bytes are read: a page number and five 16-bit fields make 11 bytes ahead
    // of the elements. The fields are low byte first, so 11 02 reads as 0x0211.
    ASSERT_GE(answer.params.size(), 11u);
    EXPECT_EQ(answer.params[1] | answer.params[2] << 8, 0x0211);
    EXPECT_EQ(answer.params[3] | answer.params[4] << 8, 0x0503);
    // Bind the OnOff server, subscribe it to the health group, set publication.
    ASSERT_TRUE(request(kNodeB, 0x803d, cat({le16(kNodeB), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    ASSERT_TRUE(request(kNodeB, 0x801b, cat({le16(kNodeB), le16(0xc000), le16(0x1000)}), -1, 0x801f, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    ASSERT_TRUE(request(kNodeB, 0x03, cat({le16(kNodeB), le16(0xd000), le16(0), {0x05, 0x00, 0x00}, le16(0x1000)}),
                        -1, 0x8019, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    // A bad request gets its error status: binding a model B lacks.
    ASSERT_TRUE(request(kNodeB, 0x803d, cat({le16(kNodeB), le16(0), le16(0x1001)}), -1, 0x803e, answer));
    // The refusal must leave the earlier binding alone, and the OnOff Set that follows depends on
    // that.
    EXPECT_EQ(answer.params[0], 0x02);

    // Generic OnOff Set through the relay, with the application key.
    ASSERT_TRUE(request(kNodeB, 0x8202, {0x01, 0x07}, 0, 0x8204, answer));
    // The request carried the wanted state and a transaction number; the status returns just the
    // state.
    EXPECT_EQ(answer.params, Bytes{0x01});
    EXPECT_FALSE(b.waitFor("onoff 1").empty());
    // A node whose OnOff server has no key bound stays silent.
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        provisioner->engine->sendAccess(kSelf, kNodeA, 0x8201, {}, 0);
    }
    EXPECT_FALSE(request(kNodeB, 0x8201, {}, 0, 0x8204, answer) && answer.src == kNodeA);

    // tshark decrypts the network layer with the test's keys and finds our
    // messages, the relayed ones, the beacons and the proxy service data.
    const auto result = port::testing::runProgram(
        "/usr/bin/tshark",
        {"-r", root_ + "/air.pcap", "-o",
         std::string("uat:btmesh_nw_keys:\"0x") + kNetKey + "\",\"0x" + kAppKey + "\",\"0x12345678\"", "-T",
         "fields", "-E", "separator=|", "-e", "btle.advertising_address", "-e", "btmesh.src", "-e", "btmesh.dst",
         "-e", "beacon.type", "-e", "btcommon.eir_ad.entry.uuid_16"});
    // One output row per packet, with the columns in the order of the -e options and separated by
    // a bar. The radio is still running at this point, so the capture is read while its writer has
    // it open.
    ASSERT_EQ(result.code, 0);
    std::vector<std::string> rows;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    // Mesh addresses are printed in decimal, so 0x0200 shows as 512. The first column is the radio
    // that sent the packet and the second the mesh source. They differ in the next row because a
    // relay leaves the source unchanged.
    EXPECT_TRUE(capturedFrom(rows, "c0:00:00:00:00:01|1|512||"));    // ours to B
    EXPECT_TRUE(capturedFrom(rows, "c0:00:00:00:00:0a|1|512||"));    // A relaying it
    EXPECT_TRUE(capturedFrom(rows, "c0:00:00:00:00:0b|512|1||"));    // B's answer
    EXPECT_TRUE(capturedFrom(rows, "c0:00:00:00:00:0b|||1|"));       // secure network beacon
    EXPECT_TRUE(capturedFrom(rows, "c0:00:00:00:00:0a||||0x1828,0x1828"));  // UUID list and network ID service data
}

TEST_F(MeshNodes, NodeStateSurvivesARestart) {
    // A pointer, so that it can be moved to the second process after the restart.
    ProgramSession *a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    ASSERT_TRUE(request(kNodeA, 0x803d, cat({le16(kNodeA), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    ASSERT_TRUE(request(kNodeA, 0x8202, {0x01, 0x01}, 0, 0x8204, answer));
    a->send("quit");
    EXPECT_EQ(a->finish(), 0);
    // Waits until the radio has seen the old process go before the same Bluetooth address joins
    // again.
    ASSERT_FALSE(air_->waitFor("bye c0:00:00:00:00:0a").empty());

    a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    // The first line the node prints tells whether it found saved state. Without this check, a
    // node that started empty would show up only as a timeout below.
    EXPECT_NE(a->lines().front().find("restored"), std::string::npos) << a->lines().front();
    // Still keyed, bound and on; its sequence numbers move on, so this
    // process's replay protection takes the answer.
    ASSERT_TRUE(request(kNodeA, 0x8201, {}, 0, 0x8204, answer));
    // The switch was set to on before the restart and nothing has set it since, so a 1 can only
    // come from the saved state.
    EXPECT_EQ(answer.params, Bytes{0x01});

    // Node Reset: answered, then the node leaves and forgets its state.
    ASSERT_TRUE(request(kNodeA, 0x8049, {}, -1, 0x804a, answer));
    EXPECT_FALSE(a->waitFor("reset").empty());
    EXPECT_EQ(a->finish(), 0);
    // The name startNode() builds from kNodeA. A nonzero result means the file cannot be found, as
    // it should be once the node has forgotten its place in the network.
    EXPECT_NE(access((root_ + "/node-0x0100.state").c_str(), F_OK), 0);
}

// Killed after many answers that changed no state: the node resumes past
// every sequence number it used, so this process's replay protection takes
// the answers of the restarted node.
TEST_F(MeshNodes, SequenceNumbersAreNotReusedAfterAKill) {
    ProgramSession *a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    ASSERT_TRUE(request(kNodeA, 0x803d, cat({le16(kNodeA), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    // Each answer uses up a sequence number while the keys, bindings and switch stay as they are.
    // A node that saved its number only on such changes would fall far behind here.
    for (int i = 0; i < 250; ++i) ASSERT_TRUE(request(kNodeA, 0x8201, {}, 0, 0x8204, answer)) << i;
    // SIGKILL cannot be caught, so the node has no chance to save on its way out. What the next
    // process finds is what was already on disk.
    a->kill(SIGKILL);
    ASSERT_FALSE(air_->waitFor("bye c0:00:00:00:00:0a").empty());

    a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    EXPECT_NE(a->lines().front().find("restored"), std::string::npos) << a->lines().front();
    // A reused sequence number would make this process's engine discard the answer as a replay,
    // and request() would then time out.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(request(kNodeA, 0x8201, {}, 0, 0x8204, answer)) << i;
}

// The node's replay protection list outlives it: a message it took before
// a kill is not taken again by the restarted node.
TEST_F(MeshNodes, AMessageTakenBeforeAKillIsNotTakenAgain) {
    ProgramSession *a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    ASSERT_TRUE(request(kNodeA, 0x803d, cat({le16(kNodeA), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    std::vector<Bytes> switchOn;
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // Emptied so that the copy taken below starts with the PDUs of the "on" request and holds
        // none from the configuration before it.
        provisioner->sent.clear();
    }
    ASSERT_TRUE(request(kNodeA, 0x8202, {0x01, 0x01}, 0, 0x8204, answer));
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // Copied before the "off" request adds its own PDUs to the list.
        switchOn = provisioner->sent;
    }
    // Leaves the switch off, so that a replayed "on" would show in the final state. The new
    // transaction number keeps this from being taken for a repeat of the first request.
    ASSERT_TRUE(request(kNodeA, 0x8202, {0x00, 0x02}, 0, 0x8204, answer));
    ASSERT_EQ(answer.params, Bytes{0x00});
    a->kill(SIGKILL);
    ASSERT_FALSE(air_->waitFor("bye c0:00:00:00:00:0a").empty());

    a = &startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    // Advertised directly and not through the engine, which would give the message a new sequence
    // number. The bytes are the ones the node accepted before it was killed.
    for (const Bytes &pdu : switchOn) {
        Bytes ad{uint8_t(pdu.size() + 1), kAdTypeMeshMessage};
        ad.insert(ad.end(), pdu.begin(), pdu.end());
        blemeshBtal_startAdv(0, 100, 1000, ad.data(), uint8_t(ad.size()));
    }
    // Asked after the replays have been handed to the radio. An answer of 1 would mean that the
    // restarted node had acted on the old message.
    ASSERT_TRUE(request(kNodeA, 0x8201, {}, 0, 0x8204, answer));
    EXPECT_EQ(answer.params, Bytes{0x00});
}

TEST_F(MeshNodes, UnprovisionedNodeIsProvisionedOverPbGattAndThenConfigured) {
    // Started without startNode(), because it has no address or keys yet: it knows only its UUID,
    // its Bluetooth address and where to keep its state.
    auto node = std::make_unique<ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", "000102030405060708090a0b0c0d0e0f", "--bdaddr",
                                                   "c0:00:00:00:00:0c", "--profile", "switch", "--beacon-ms", "200",
                                                   "--state", root_ + "/node-c.state"});
    ASSERT_FALSE(node->waitFor("ready unprovisioned").empty());
    ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:0c 1").empty());
    // Waits for both forms of advertisement, since an unprovisioned node offers itself over
    // advertising and over GATT and either could be missing on its own.
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->sawProvisioningService && gatt->sawUnprovisionedBeacon;
    }));
    EXPECT_EQ(toHex(gatt->advertisedUuid), "000102030405060708090a0b0c0d0e0f");

    const uint8_t address[6] = {0xc0, 0, 0, 0, 0, 0x0c};
    // Only starts the connection. The handle arrives later in the connection callback, which is
    // why the next step polls for it.
    ASSERT_EQ(blemeshBtal_connect(address, 0), 0);
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->handle != 0;
    }));
    const uint16_t handle = gatt->handle;
    // The larger MTU and the notifications are both confirmed by callbacks. The session must not
    // start before that, because the node's replies come as notifications and the segments are
    // sized by the MTU.
    ASSERT_EQ(blemeshBtal_configMtu(handle, 69), 0);
    ASSERT_EQ(blemeshBtal_setNotification(handle, 1, kProvisioningService, 0x2adc), 0);
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->notifying && gatt->mtu == 69;
    }));
    prov::ProvisioningData data;
    data.netKey = keyOf(kNetKey);
    data.ivIndex = kIvIndex;
    data.address = 0x0300;
    {
        // The session is stored and started under one lock, as the first reply can arrive while
        // start()'s PDUs are still being written. onNotification() then waits until everything is
        // in place.
        std::lock_guard<std::mutex> lock(gatt->mutex);
        gatt->session = prov::Session::provisioner(data);
        writeProvisioning(gatt->session->start());
    }
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        // Waits for the session to leave Running, not for Complete, so that a failed exchange ends
        // the wait at once. The check after it tells the two apart.
        return gatt->session->state() != prov::Session::State::Running;
    }));
    ASSERT_EQ(gatt->session->state(), prov::Session::State::Complete);
    EXPECT_FALSE(node->waitFor("provisioned 0x0300").empty());
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // Both ends derived this key during provisioning. The engine needs it before the first
        // configuration request, which is encrypted with it.
        provisioner->engine->addDeviceKey(0x0300, gatt->session->deviceKey());
    }
    // From here on the node is reached over the air: proxyHandle was not set, so the engine's PDUs
    // have been going out as advertisements all along.
    ASSERT_EQ(blemeshBtal_disconnect(handle), 0);

    // Now a node of the network: keyed, bound and switched over the air.
    AccessMessage answer;
    ASSERT_TRUE(request(0x0300, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    ASSERT_TRUE(request(0x0300, 0x803d, cat({le16(0x0300), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    ASSERT_TRUE(request(0x0300, 0x8202, {0x01, 0x03}, 0, 0x8204, answer));
    EXPECT_EQ(answer.params, Bytes{0x01});
    node->send("quit");
    EXPECT_EQ(node->finish(), 0);
}

TEST_F(MeshNodes, MessagesToANodeOutOfRangeGoThroughTheGattProxy) {
    ProgramSession &a = startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    ProgramSession &b = startNode(kNodeB, kDevKeyB, "c0:00:00:00:00:0b", "switch", false);
    // Neither node hears this process's advertising, nor it theirs.
    for (const char *peer : {"c0:00:00:00:00:0a", "c0:00:00:00:00:0b"}) {
        const std::string line = std::string("link c0:00:00:00:00:01 ") + peer + " loss 100";
        air_->send(line);
        // Waits for the complete command echoed back, so the reply to the first link cannot be
        // taken for the reply to the second.
        ASSERT_FALSE(air_->waitFor("ok " + line).empty());
    }
    const uint8_t address[6] = {0xc0, 0, 0, 0, 0, 0x0a};
    ASSERT_EQ(blemeshBtal_connect(address, 0), 0);
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->handle != 0;
    }));
    const uint16_t handle = gatt->handle;
    ASSERT_EQ(blemeshBtal_configMtu(handle, 69), 0);
    ASSERT_EQ(blemeshBtal_setNotification(handle, 1, kProxyService, 0x2ade), 0);
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->notifying && gatt->mtu == 69;
    }));
    // Stored before the handle, because a nonzero handle is what turns the proxy path on. In the
    // other order a PDU could be cut to the old MTU.
    proxyMtu = 69;
    proxyHandle = handle;

    // The filter: an accept list with this provisioner's address.
    Bytes add;
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // The first byte asks to add and the other two are the address, high byte first, unlike
        // the low-first order that le16() gives for configuration messages. The engine encrypts
        // the request before it goes out.
        add = provisioner->engine->sealProxyConfiguration({0x01, 0x00, 0x01});
    }
    writeProxy(ProxyType::Configuration, add);
    // The status comes back as a notification, and onNotification() stores the size. Until the
    // proxy has accepted the address, it would keep B's answers back.
    ASSERT_TRUE(port::testing::eventually([] { return filterSize.load() == 1; }));

    AccessMessage answer;
    // The request travels over the link to A, which puts it on the air for B, and the answer comes
    // back the same way. Both direct paths are cut, so there is no other route.
    ASSERT_TRUE(request(kNodeB, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    ASSERT_TRUE(request(kNodeB, 0x803d, cat({le16(kNodeB), le16(0), le16(0x1000)}), -1, 0x803e, answer));
    ASSERT_TRUE(request(kNodeB, 0x8202, {0x01, 0x09}, 0, 0x8204, answer));
    EXPECT_EQ(answer.params, Bytes{0x01});
    EXPECT_FALSE(b.waitFor("onoff 1").empty());

    // Removing the address leaves the filter empty: answers stop coming.
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        add = provisioner->engine->sealProxyConfiguration({0x02, 0x00, 0x01});
    }
    writeProxy(ProxyType::Configuration, add);
    ASSERT_TRUE(port::testing::eventually([] { return filterSize.load() == 0; }));
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // Sent without request(), as no answer should arrive and waiting for one would use up the
        // whole time limit.
        provisioner->engine->sendAccess(kSelf, kNodeB, 0x8201, {}, 0);
    }
    // The proxy says when its filter keeps the answer back: it has had the
    // answer then, and sent it no further.
    EXPECT_FALSE(a.waitFor("withheld 0x0001").empty());
    std::lock_guard<std::mutex> lock(provisioner->mutex);
    // The earlier answers were removed by request() as they came, so anything in the list would
    // have to be the one that the filter should have held back.
    EXPECT_TRUE(provisioner->answers.empty());
}

// The node is not restarted: its replay protection list stays in memory
// rather than being written for each of the transfer's segments.
TEST_F(MeshNodes, ImageReachesANodeByBlobTransferDespiteLostChunks) {
    ProgramSession &node = startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false,
                                     {"--lose-chunks", "7", "--replay-list", "memory"});
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    // A vendor model is named by four bytes, company and then model, where the other bindings use
    // two. The node tells them apart by the length of the message.
    ASSERT_TRUE(request(kNodeA, 0x803d,
                        cat({le16(kNodeA), le16(0), le16(node::kPlatformCompanyId), le16(node::kVendorBlobTransfer)}),
                        -1, 0x803e, answer));
    ASSERT_EQ(answer.params[0], 0x00);

    // 102400 bytes, the number the node prints at the end.
    Bytes image(100 * 1024);
    uint32_t x = 12345;
    // A linear congruential generator gives the same image in each run. The byte is taken from
    // bits 16 to 23 because the lowest bits of such a sequence repeat after a few steps. The
    // multiplication wraps, which is defined for unsigned values.
    for (auto &b : image) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    const std::string original = root_ + "/image.bin";
    FILE *f = std::fopen(original.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    std::fclose(f);

    auto op = [](uint8_t code) { return node::vendorOpcode(code, node::kPlatformCompanyId); };
    // Blocks of 2^12 = 4096 bytes in chunks of 256 make 16 chunks to a block, so a block's missing
    // chunks fit in a two-byte bitmap.
    constexpr uint8_t kBlockLog = 12;
    constexpr uint16_t kChunk = 256;
    const Bytes blobId{1, 2, 3, 4, 5, 6, 7, 8};
    Bytes start = blobId;
    // The image size in four bytes and the chunk size in two, low byte first: 102400 is sent as 00
    // 90 01 00 and 256 as 00 01. With the eight-byte identifier and the block size exponent, the
    // message has 15 bytes.
    start.insert(start.end(), {uint8_t(image.size()), uint8_t(image.size() >> 8), uint8_t(image.size() >> 16),
                               uint8_t(image.size() >> 24), kBlockLog, uint8_t(kChunk), uint8_t(kChunk >> 8)});
    ASSERT_TRUE(request(kNodeA, op(node::kBlobStart), start, 0, op(node::kBlobTransferStatus), answer));
    ASSERT_EQ(answer.params[0], 0x00);

    const size_t blockSize = size_t(1) << kBlockLog;
    // Rounds up, so that a partly filled last block would count as well. Here 102400 / 4096 is
    // exactly 25.
    const size_t blocks = (image.size() + blockSize - 1) / blockSize;
    int resent = 0;
    for (size_t block = 0; block < blocks; ++block) {
        ASSERT_TRUE(request(kNodeA, op(node::kBlobBlockStart), le16(uint16_t(block)), 0, op(node::kBlobBlockStatus),
                            answer));
        // Round 0 sends what the node reports missing when the block starts, and later rounds send
        // what it lost. The limit keeps a node that loses the same chunk forever from hanging the
        // test.
        for (int round = 0; round < 4; ++round) {
            ASSERT_EQ(answer.params[0], 0x00);
            // The bitmap follows the status byte and the two-byte block number. It drives the
            // sending, so the test keeps no account of its own of what has arrived.
            const Bytes missing(answer.params.begin() + 3, answer.params.end());
            bool any = false;
            for (size_t c = 0; c < missing.size() * 8; ++c) {
                // One bit per chunk, lowest bit first: chunk 9 is bit 1 of the second byte. A
                // clear bit means the node already has the chunk.
                if (!(missing[c / 8] & (1u << (c % 8)))) continue;
                any = true;
                // Adds 1 in the rounds after the first, when a chunk is being sent again.
                resent += round > 0;
                // The chunk's offset in the whole image: chunk 5 of block 3 starts at 3 * 4096 + 5
                // * 256 = 13568.
                const size_t at = block * blockSize + c * kChunk;
                Bytes chunk = le16(uint16_t(c));
                // The end is clamped to the image, which would make the last chunk shorter if the
                // size were not a multiple of 256.
                chunk.insert(chunk.end(), image.begin() + long(at),
                             image.begin() + long(std::min(image.size(), at + kChunk)));
                // The acknowledgement says that the segments arrived, not that the node kept the
                // chunk. Lost chunks show up in the next bitmap.
                ASSERT_TRUE(sendAcknowledged(kNodeA, op(node::kBlobChunk), chunk)) << "block " << block << " chunk " << c;
            }
            // Nothing was missing in the last report, so the block is finished without asking
            // again.
            if (!any) break;
            ASSERT_TRUE(request(kNodeA, op(node::kBlobBlockGet), le16(uint16_t(block)), 0, op(node::kBlobBlockStatus),
                                answer));
        }
    }
    EXPECT_GT(resent, 0);  // the node lost some chunks and asked again
    ASSERT_TRUE(request(kNodeA, op(node::kBlobTransferGet), {}, 0, op(node::kBlobTransferStatus), answer));
    EXPECT_EQ(answer.params[1], 2);  // complete
    EXPECT_FALSE(node.waitFor("image 102400").empty());
    // Compares the received file with the original byte by byte. The node stores the image beside
    // its state file, with a suffix added to that name.
    const auto cmp = port::testing::runProgram("/usr/bin/cmp", {original, root_ + "/node-0x0100.state.image"});
    EXPECT_EQ(cmp.code, 0) << cmp.output;
}

TEST_F(MeshNodes, HealthServerReportsSettableFaultsUntilCleared) {
    ProgramSession &node = startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "switch", false);
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    ASSERT_TRUE(request(kNodeA, 0x803d, cat({le16(kNodeA), le16(0), le16(0x0002)}), -1, 0x803e, answer));
    node.send("fault 0x12");
    // The node's reply is awaited before going on, so both faults are set by the time they are
    // asked for over the air.
    ASSERT_EQ(node.waitFor("fault"), "ok fault 0x12");
    node.send("fault 0x31");
    ASSERT_EQ(node.waitFor("fault"), "ok fault 0x31");
    ASSERT_TRUE(request(kNodeA, 0x8031, le16(0x0211), 0, 0x05, answer));
    // After the first byte and the company (11 02 for 0x0211), the faults follow in the order they
    // were set.
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x11, 0x02, 0x12, 0x31}));
    ASSERT_TRUE(request(kNodeA, 0x802f, le16(0x0211), 0, 0x05, answer));
    // The same answer with no fault codes left after the company.
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x11, 0x02}));
    EXPECT_FALSE(node.waitFor("faults cleared").empty());
    node.send("fault 0");
    // Zero is refused as a fault code and cannot serve as a way to clear the faults; the mesh
    // request above does that.
    EXPECT_EQ(node.waitFor("fault"), "error fault 0");
}

TEST_F(MeshNodes, ScriptedFaultsNodeIdentityAndDroppedLinks) {
    ProgramSession &node = startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", false);
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    // The same request is sent under each script, so a different outcome comes from the script and
    // not from the parameters.
    const Bytes bind = cat({le16(kNodeA), le16(0), le16(0x1000)});

    node.send("script error");
    ASSERT_EQ(node.waitFor("script"), "ok script error");
    ASSERT_TRUE(request(kNodeA, 0x803d, bind, -1, 0x803e, answer));
    EXPECT_EQ(answer.params[0], 0x0f);
    node.send("script mute");
    ASSERT_EQ(node.waitFor("script"), "ok script mute");
    // The full limit passes here because no answer comes, so it is much shorter than the usual
    // five seconds.
    EXPECT_FALSE(request(kNodeA, 0x803d, bind, -1, 0x803e, answer, std::chrono::milliseconds(300)));
    // Shows that the request did arrive and was left unanswered on purpose. The silence alone
    // could also have been a lost message.
    EXPECT_EQ(node.waitFor("muted"), "muted 00803d");
    node.send("script normal");
    ASSERT_EQ(node.waitFor("script"), "ok script normal");
    ASSERT_TRUE(request(kNodeA, 0x803d, bind, -1, 0x803e, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    node.send("script sometimes");
    EXPECT_EQ(node.waitFor("script"), "error script sometimes");

    // Node identity on: the proxy service data names this node of the network.
    ASSERT_TRUE(request(kNodeA, 0x8047, {0x00, 0x00, 0x01}, -1, 0x8048, answer));
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x00, 0x00, 0x01}));
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return !gatt->nodeIdentities.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        // The newest entry is tested against both addresses. The first result shows that the data
        // fits node A, and the second that it does not simply fit any node with this network key.
        EXPECT_EQ(matchNodeIdentity(keyOf(kNetKey), kNodeA, gatt->nodeIdentities.back()), 0);
        EXPECT_EQ(matchNodeIdentity(keyOf(kNetKey), kNodeB, gatt->nodeIdentities.back()), -1);
    }
    ASSERT_TRUE(request(kNodeA, 0x8047, {0x05, 0x00, 0x01}, -1, 0x8048, answer));
    EXPECT_EQ(answer.params[0], 0x04);  // another network key

    // "drop" closes the node's GATT links. The node hears of a link a
    // moment after this side does and says so; a drop before that would
    // find nothing to close.
    const uint8_t address[6] = {0xc0, 0, 0, 0, 0, 0x0a};
    ASSERT_EQ(blemeshBtal_connect(address, 0), 0);
    ASSERT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->handle != 0;
    }));
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        // Copied under the lock because the connection callback sets it to zero once the node
        // drops the link, and the number is still needed for the messages below.
        handle = gatt->handle;
    }
    const std::string link = "link " + std::to_string(handle);
    // Both ends use the same number for a link, so this side's handle can be looked for in the
    // node's output.
    ASSERT_EQ(node.waitFor(link + " up"), link + " up");
    node.send("drop");
    ASSERT_EQ(node.waitFor("drop"), "ok drop");
    EXPECT_TRUE(port::testing::eventually([] {
        std::lock_guard<std::mutex> lock(gatt->mutex);
        return gatt->handle == 0;
    }));
    EXPECT_EQ(node.waitFor(link + " down"), link + " down");
}

TEST_F(MeshNodes, NodeStartsConfiguredFromAConfigurationDatabase) {
    const std::string cdb = root_ + "/mesh_cdb.json";
    FILE *f = std::fopen(cdb.c_str(), "w");
    ASSERT_TRUE(f);
    // Written with fprintf, so the three %s take the network, application and device key in that
    // order. The UUID is in capitals here and in lower case on the command line, which makes the
    // lookup ignore case.
    std::fprintf(f, R"({"meshUUID":"00000000000000000000000000000001",
 "netKeys":[{"name":"n","index":0,"phase":0,"key":"%s","minSecurity":"secure","timestamp":"0"}],
 "appKeys":[{"name":"a","index":0,"boundNetKey":0,"key":"%s"}],
 "nodes":[{"UUID":"0000000000000000000000000000000C","unicastAddress":"0400","deviceKey":"%s","security":"high",
   "netKeys":[{"index":0,"updated":false}],"appKeys":[{"index":0,"updated":false}],
   "elements":[{"index":0,"location":"0000","models":[{"modelId":"1000","subscribe":["c000"],"bind":[0]}]}]}]})",
                 kNetKey, kAppKey, kDevKeyB);
    std::fclose(f);
    // The node is given neither address nor keys, only the database and its UUID, so what it knows
    // has to come from the file. The IV index is passed separately.
    auto start = [&](const char *uuid) {
        return std::make_unique<ProgramSession>(
            MESHNODE_PROGRAM, std::vector<std::string>{"--cdb", cdb, "--uuid", uuid, "--iv", "12345678", "--bdaddr",
                                                       "c0:00:00:00:00:0d", "--state", root_ + "/node-d.state"});
    };
    auto node = start("0000000000000000000000000000000c");
    ASSERT_FALSE(node->waitFor("ready provisioned").empty());
    ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:0d 1").empty());
    // Keyed and bound already: switched at once, also through its group.
    AccessMessage answer;
    // No device key is added to the engine for this node. The test sends only messages under the
    // application key, which the engine has had since SetUp().
    ASSERT_TRUE(request(0x0400, 0x8202, {0x01, 0x04}, 0, 0x8204, answer));
    EXPECT_EQ(answer.params, Bytes{0x01});
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        // Not sent with request(), which looks for an answer from the address it sent to. This
        // answer comes from 0x0400 although the message went to 0xc000.
        ASSERT_TRUE(provisioner->engine->sendAccess(kSelf, 0xc000, 0x8202, {0x00, 0x05}, 0));
    }
    EXPECT_FALSE(node->waitFor("onoff 0").empty());
    EXPECT_TRUE(port::testing::eventually([] {  // answered from the node's own address
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        for (const auto &a : provisioner->answers)
            if (a.src == 0x0400 && a.opcode == 0x8204 && a.params == Bytes{0x00}) return true;
        return false;
    }));
    node->send("quit");
    EXPECT_EQ(node->finish(), 0);

    // A UUID the database does not hold: no node.
    std::remove((root_ + "/node-d.state").c_str());
    // Uses the same state path, whose file has just been removed, so a saved identity cannot stand
    // in for the missing database entry. The process is expected to end by itself with code 2.
    auto stranger = start("0000000000000000000000000000000d");
    EXPECT_EQ(stranger->finish(), 2);
}

TEST_F(MeshNodes, UnprovisionedNodeIsProvisionedOverPbAdv) {
    auto node = std::make_unique<ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", "0000000000000000000000000000000e", "--bdaddr",
                                                   "c0:00:00:00:00:0e", "--state", root_ + "/node-e.state"});
    ASSERT_FALSE(node->waitFor("ready unprovisioned").empty());
    ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:0e 1").empty());
    Uuid uuid{};
    // The same UUID as on the node's command line, which is zero but for its last byte.
    uuid[15] = 0x0e;
    prov::ProvisioningData data;
    data.netKey = keyOf(kNetKey);
    data.ivIndex = kIvIndex;
    data.address = 0x0500;
    advLink = new AdvLink();  // the fixture deletes it once the radio is down
    AdvLink *link = advLink;
    {
        // Held from creating the link until the first PDUs are out. A reply can be heard as soon
        // as the link opens, and onPbAdvScan() must not find a link whose session does not exist
        // yet.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->link = std::make_unique<PbAdvLink>(PbAdvLink::Role::Provisioner, uuid, 0x11223344);
        link->session = prov::Session::provisioner(data);
        // Opening comes first, as the session's PDUs travel inside the link. They are passed
        // through its send(), which turns each one into advertising payloads.
        sendPbAdv(link->link->open());
        for (const Bytes &pdu : link->session->start()) sendPbAdv(link->link->send(pdu));
    }
    int polls = 0;
    ASSERT_TRUE(port::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(link->mutex);
        // The link has no clock of its own in this test, so the polls serve as one. Repeating on
        // every hundredth poll gives the node time to reply in between.
        if (++polls % 100 == 0) sendPbAdv(link->link->retransmit());
        return link->session->state() == prov::Session::State::Complete;
    }));
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Waits for the session to complete, because closing earlier would cut off the last PDUs.
        sendPbAdv(link->link->close(0));
    }
    EXPECT_FALSE(node->waitFor("provisioned 0x0500").empty());
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        provisioner->engine->addDeviceKey(0x0500, link->session->deviceKey());
    }
    AccessMessage answer;
    ASSERT_TRUE(request(0x0500, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    node->send("quit");
    EXPECT_EQ(node->finish(), 0);
}

// Waits for an answer of `opcode` from `src` (one that came unasked too).
bool awaitAnswer(uint16_t src, uint32_t opcode, AccessMessage &out,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // The waiting half of request(), without a send: some messages come as reports long after the
    // request that caused them, or several to one request.
    return port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> lock(provisioner->mutex);
            for (auto it = provisioner->answers.begin(); it != provisioner->answers.end(); ++it) {
                if (it->src != src || it->opcode != opcode) continue;
                out = *it;
                provisioner->answers.erase(it);
                return true;
            }
            return false;
        },
        limit, std::chrono::milliseconds(2));
}

TEST_F(MeshNodes, NodeOutOfRangeIsProvisionedRemotelyThroughAnother) {
    // Relaying is switched on because A is needed twice: first as the carrier of the provisioning
    // PDUs, then as the relay to the new node.
    startNode(kNodeA, kDevKeyA, "c0:00:00:00:00:0a", "generic", true);
    auto b = std::make_unique<ProgramSession>(
        MESHNODE_PROGRAM, std::vector<std::string>{"--uuid", "0000000000000000000000000000000f", "--bdaddr",
                                                   "c0:00:00:00:00:0f", "--beacon-ms", "200", "--state",
                                                   root_ + "/node-f.state"});
    ASSERT_FALSE(b->waitFor("ready unprovisioned").empty());
    ASSERT_FALSE(air_->waitFor("scan c0:00:00:00:00:0f 1").empty());
    air_->send("link c0:00:00:00:00:01 c0:00:00:00:00:0f loss 100");
    ASSERT_FALSE(air_->waitFor("ok link").empty());

    // A scans for us and reports B.
    AccessMessage answer;
    ASSERT_TRUE(request(kNodeA, 0x8052, {0x04, 0x0a}, -1, 0x8054, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    // The report is a message of its own that follows the status, so it is waited for separately.
    ASSERT_TRUE(awaitAnswer(kNodeA, 0x8055, answer));
    // One byte of signal strength, the 16-byte UUID and two more bytes. The UUID is therefore at
    // bytes 1 to 16.
    ASSERT_EQ(answer.params.size(), 19u);
    EXPECT_EQ(toHex(answer.params.data() + 1, 16), "0000000000000000000000000000000f");

    // A opens a PB-ADV link to B and carries the provisioning PDUs.
    const Bytes uuid(answer.params.begin() + 1, answer.params.begin() + 17);
    // Writes over `answer`, which is why the UUID was copied out of the report first.
    ASSERT_TRUE(request(kNodeA, 0x8059, uuid, -1, 0x805b, answer));
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x01}));  // link opening
    ASSERT_TRUE(awaitAnswer(kNodeA, 0x805c, answer));
    EXPECT_EQ(answer.params, (Bytes{0x00, 0x02}));  // link active

    prov::ProvisioningData data;
    data.netKey = keyOf(kNetKey);
    data.ivIndex = kIvIndex;
    data.address = 0x0600;
    // This session is driven by the test body and not by a callback, since its PDUs arrive as
    // ordinary access messages. No other thread touches it, so it needs no lock.
    auto session = prov::Session::provisioner(data);
    uint8_t outbound = 0;
    auto sendAll = [&](const std::vector<Bytes> &pdus) {
        for (const Bytes &pdu : pdus) {
            // Each PDU is preceded by a running number that starts at 0 and grows across calls,
            // which is why the counter lives outside the lambda.
            Bytes params{outbound++};
            params.insert(params.end(), pdu.begin(), pdu.end());
            // Waits for each PDU to be acknowledged before sending the next, so that A receives
            // them in order. A failure here leaves only the lambda, and the test body goes on to
            // its next check.
            ASSERT_TRUE(sendAcknowledged(kNodeA, 0x805d, params, -1));
        }
    };
    sendAll(session->start());
    // Request and reply alternate: one report is taken, its PDU goes to the session, and whatever
    // the session returns is sent before the next wait. A failed session ends the loop too, and
    // the check after it catches that.
    while (session->state() == prov::Session::State::Running) {
        ASSERT_TRUE(awaitAnswer(kNodeA, 0x805f, answer)) << "no PDU report";
        ASSERT_GE(answer.params.size(), 2u);
        // The first byte of a report is its number and is not part of the PDU, hence the check for
        // at least two bytes.
        sendAll(session->receive(Bytes(answer.params.begin() + 1, answer.params.end())));
    }
    ASSERT_EQ(session->state(), prov::Session::State::Complete);
    ASSERT_TRUE(request(kNodeA, 0x805a, {0x00}, -1, 0x805b, answer));
    EXPECT_FALSE(b->waitFor("provisioned 0x0600").empty());

    // B is a node now, reached through A's relay.
    {
        std::lock_guard<std::mutex> lock(provisioner->mutex);
        provisioner->engine->addDeviceKey(0x0600, session->deviceKey());
    }
    ASSERT_TRUE(request(0x0600, 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), -1, 0x8003, answer));
    EXPECT_EQ(answer.params[0], 0x00);
    b->send("quit");
    EXPECT_EQ(b->finish(), 0);
}

TEST(MeshNodeModels, AConfigurationDatabaseGivesTheNodesPlaceOrAReason) {
    const std::string base = R"({"netKeys":[{"index":0,"key":"7dd7364cd842ad18c17c2b820c84c3d6"}],
        "appKeys":[{"index":1,"key":"6351a8f2f6682d87a87fec9357e0a69f"}],"nodes":[NODE]})";
    auto with = [&](const std::string &node) {
        // Puts one node's JSON in place of the marker. The cases share the surrounding database,
        // so each differs only in its node.
        std::string json = base;
        json.replace(json.find("NODE"), 4, node);
        return json;
    };
    Uuid uuid{};
    uuid[15] = 0x0c;
    node::CdbEntry entry;
    std::string error;
    // The address carries a 0x prefix here and none in the failing cases below, so both spellings
    // are in use.
    const std::string good = R"({"UUID":"0000000000000000000000000000000c","unicastAddress":"0x0102",
        "deviceKey":"9d6b4d45399529108e79a0e183842ce5","netKeys":[{"index":0}],"appKeys":[{"index":1}],
        "elements":[{"models":[{"modelId":"1000","bind":[1],"subscribe":["c001","0005"]}]}]})";
    ASSERT_TRUE(node::findCdbNode(with(good), uuid, entry, error)) << error;
    EXPECT_EQ(entry.identity.address, 0x0102);
    EXPECT_EQ(toHex(entry.identity.netKey), "7dd7364cd842ad18c17c2b820c84c3d6");
    ASSERT_EQ(entry.appKeys.size(), 1u);
    EXPECT_EQ(entry.appKeys[0].first, 1);
    // Flattened to pairs of model and key index, and the subscriptions likewise to model and
    // group.
    EXPECT_EQ(entry.bindings, (std::vector<std::pair<uint32_t, uint16_t>>{{0x1000, 1}}));
    EXPECT_EQ(entry.subscriptions, (std::vector<std::pair<uint32_t, uint16_t>>{{0x1000, 0xc001}}));  // unicast skipped

    // Each document fails for its own reason. The last ones are complete up to a single entry,
    // such as application key index 0 in a database that holds only index 1.
    struct Case {
        const char *what;
        std::string json;
    } cases[] = {
        {"not JSON", "{"},
        {"nested past the limit", R"({"nodes":)" + port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}"},
        {"no nodes", R"({"netKeys":[],"appKeys":[]})"},
        {"another UUID", with(R"({"UUID":"0000000000000000000000000000000d"})")},
        {"group address as unicast", with(R"({"UUID":"0000000000000000000000000000000c","unicastAddress":"c000",
            "deviceKey":"9d6b4d45399529108e79a0e183842ce5","netKeys":[{"index":0}]})")},
        {"short device key", with(R"({"UUID":"0000000000000000000000000000000c","unicastAddress":"0102",
            "deviceKey":"9d6d","netKeys":[{"index":0}]})")},
        {"unknown net key", with(R"({"UUID":"0000000000000000000000000000000c","unicastAddress":"0102",
            "deviceKey":"9d6b4d45399529108e79a0e183842ce5","netKeys":[{"index":3}]})")},
        {"unknown app key", with(R"({"UUID":"0000000000000000000000000000000c","unicastAddress":"0102",
            "deviceKey":"9d6b4d45399529108e79a0e183842ce5","netKeys":[{"index":0}],"appKeys":[{"index":0}]})")},
    };
    for (const Case &c : cases) {
        // Cleared each time, so that a message left from the case before cannot pass for this
        // one's reason.
        error.clear();
        EXPECT_FALSE(node::findCdbNode(c.json, uuid, entry, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(MeshNodeModels, ConfigurationRequestsGetTheirStatusCodes) {
    EngineConfig c;
    c.address = kNodeB;
    c.netKey = keyOf(kNetKey);
    // The callbacks do nothing because no radio is involved: requests are passed to the models
    // directly and the answer is the return value.
    MeshEngine engine(c, [](const Bytes &) {}, [](const AccessMessage &) {});
    node::Composition composition;
    ASSERT_TRUE(node::profileComposition("switch", composition));
    node::NodeModels models(engine, composition);
    std::vector<std::string> events;
    // Builds the message as the engine would deliver it. The last argument says whether it came
    // under the device key, as configuration does, or under an application key.
    auto ask = [&](uint32_t opcode, const Bytes &params, bool deviceKey = true) {
        AccessMessage m;
        m.src = kSelf;
        m.dst = kNodeB;
        m.opcode = opcode;
        m.params = params;
        m.deviceKey = deviceKey;
        return models.handle(m, events);
    };
    // The cases run in order on the same models and build on each other: the key added in the
    // second is what the repeat, the conflicting key and the bindings after it refer to.
    struct Case {
        const char *what;
        uint32_t opcode;
        Bytes params;
        int status;  // -1: no answer
    } cases[] = {
        {"app key on another net key", 0x00, cat({{0x01, 0x00, 0x00}, keyBytes(kAppKey)}), 0x04},
        {"app key added", 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), 0x00},
        {"same key again", 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kAppKey)}), 0x00},
        {"other key, same index", 0x00, cat({{0x00, 0x00, 0x00}, keyBytes(kDevKeyA)}), 0x06},
        {"app key cut short", 0x00, {0x00, 0x00, 0x00}, -1},
        {"bind to another element", 0x803d, cat({le16(kNodeA), le16(0), le16(0x1000)}), 0x01},
        {"bind an unknown key", 0x803d, cat({le16(kNodeB), le16(5), le16(0x1000)}), 0x03},
        {"bind a vendor model", 0x803d, cat({le16(kNodeB), le16(0), le16(node::kPlatformCompanyId), le16(0xff00)}), 0x00},
        {"bind with a 3-byte model", 0x803d, cat({le16(kNodeB), le16(0), {0x00, 0x10, 0x00}}), -1},
        {"subscribe a unicast address", 0x801b, cat({le16(kNodeB), le16(0x0005), le16(0x1000)}), 0x01},
        {"relay set out of range", 0x8027, {0x02, 0x00}, -1},
        {"unknown opcode", 0x8099, {}, -1},
    };
    for (const Case &t : cases) {
        const auto a = ask(t.opcode, t.params);
        // A malformed or unknown request must give no answer at all, which differs from an answer
        // with an error status.
        if (t.status < 0) {
            EXPECT_FALSE(a) << t.what;
            continue;
        }
        ASSERT_TRUE(a) << t.what;
        ASSERT_FALSE(a->params.empty()) << t.what;
        EXPECT_EQ(a->params[0], t.status) << t.what;
    }
    // OnOff needs a bound key; with one bound it answers and the unacknowledged set does not.
    EXPECT_FALSE(ask(0x8202, {0x01, 0x00}, false));
    // The application key is there from the cases above. What the refused OnOff Set just before
    // lacked was this binding.
    ASSERT_TRUE(ask(0x803d, cat({le16(kNodeB), le16(0), le16(0x1000)})));
    EXPECT_FALSE(ask(0x8203, {0x01, 0x00}, false));
    // Being silent must not be mistaken for being refused, so the state itself is checked.
    EXPECT_TRUE(models.onOff());
    EXPECT_FALSE(ask(0x8202, {0x02, 0x00}, false));  // not a boolean
    const auto status = ask(0x8201, {}, false);
    ASSERT_TRUE(status);
    // Still 1, so the refused value 2 changed nothing.
    EXPECT_EQ(status->params, Bytes{0x01});
}

TEST(MeshNodeModels, FirmwareUpdateServerRefusesStepsOutOfPhase) {
    std::vector<std::string> events;
    node::FirmwareServer server({0x11, 0x02}, [&](const std::string &e) { events.push_back(e); });
    // Reduces an answer to its status byte, with -1 for no answer, so that each step below reads
    // as one expected number.
    auto status = [&](uint8_t op, const Bytes &params) {
        const auto answer = server.handle(op, params);
        return answer ? int(answer->second[0]) : -1;
    };
    // Twelve bytes: three leading ones, the eight-byte identifier 1 to 8, and the image index
    // last. The variants change byte 11 for a wrong index and byte 3 for another identifier.
    const Bytes start{2, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    Bytes wrongIndex = start;
    wrongIndex[11] = 1;
    EXPECT_EQ(status(node::kFwApply, {}), 3);              // nothing verified
    EXPECT_EQ(status(node::kFwStart, wrongIndex), 1);      // one image only
    EXPECT_EQ(status(node::kFwStart, {1, 2}), -1);         // malformed: no answer
    EXPECT_EQ(status(node::kFwMetadataCheck, {1}), 1);
    EXPECT_EQ(status(node::kFwStart, start), 0);
    EXPECT_EQ(server.phase(), node::kFwPhaseTransferActive);
    // A client that missed the status may send the same request again. It gets the same success,
    // and no second phase event is reported.
    EXPECT_EQ(status(node::kFwStart, start), 0);           // the same update again: a retry
    Bytes other = start;
    other[3] = 9;
    EXPECT_EQ(status(node::kFwStart, other), 3);           // another update while one runs
    // Refused because the image has not arrived yet. Only imageReceived() below moves the update
    // on to the verified phase.
    EXPECT_EQ(status(node::kFwApply, {}), 3);
    server.imageReceived(100);
    EXPECT_EQ(server.phase(), node::kFwPhaseVerified);
    EXPECT_EQ(status(node::kFwCancel, {}), 0);
    EXPECT_EQ(server.phase(), node::kFwPhaseIdle);
    // One event per real change of phase: the accepted start, the received image and the cancel.
    // The refused steps and the repeated start left no trace.
    EXPECT_EQ(events, (std::vector<std::string>{"update phase 2", "update phase 4", "update phase 0"}));
}

}  // namespace
}  // namespace blemesh
