// The stack's tables as the manager drives them, against a simulated node in
// this process: the adapter's bearers carry the stack's packets to the
// node's engine and the node's back through pxRecvData; timers fire when
// the test says so.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beacons.h"
#include "blemesh_stack.h"
#include "hex.h"
#include "mesh_engine.h"
#include "node_models.h"
#include "port/testing/temp_root.h"
#include "provisioning.h"
#include "proxy_pdu.h"
#include "replay_file.h"

namespace blemesh {
namespace {

// Runs the stack between a recording adapter and a simulated node. A call on the gateway table
// leaves packets in the harness; pump() carries them to the node's engine and brings the answers
// back, and the stack's callbacks turn the results into text lines that the tests look up. The
// adapter functions and callbacks are lambdas without captures, so they reach their state through
// the global h, which has to be set before pxInit and stay set until pxDeinit is done. Starting
// means init, registering callbacks, then configuring; stopping takes the gateway down before the
// interface.
const char kNetKey[] = "7dd7364cd842ad18c17c2b820c84c3d6";
const char kAppKey[] = "6351a8f2f6682d87a87fec9357e0a69f";
const char kDevKey[] = "9d6dd0e96eb25dc19a40ed9914f8f03f";
// kSelf is the stack and kNode the simulated node, both unicast addresses. kGroup has its top two
// bits set, which makes it a group address, so it can be subscribed to but is refused as the
// target of a configuration message.
constexpr uint16_t kSelf = 0x0001, kNode = 0x0100, kGroup = 0xc001;
constexpr uint32_t kIvIndex = 0x12345678;
constexpr uint16_t kHandle = 7, kMtu = 69;
constexpr uint16_t kOnOffModel = 0x1000;
constexpr uint32_t kOnOffSet = 0x8202, kOnOffSetUnacknowledged = 0x8203, kOnOffStatus = 0x8204;
constexpr uint32_t kReserve = 500;  // how far past a stored sequence number the manager resumes

// Expects exactly 32 hex digits, the 16 bytes of a Key: the copy takes its length from the parsed
// bytes.
Key keyOf(const char *text) {
    Bytes b;
    fromHex(text, b);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// Never expires by itself. A test plays the expiry by clearing `running` and calling fn(data), and
// finds the timer it wants by `running` and the interval it was last started with.
struct FakeTimer {
    blemesh_timer_fn fn = nullptr;
    void *data = nullptr;
    bool running = false;
    uint32_t ms = 0;
};

// Everything the stack reported, as text lines, and what it sent.
struct Harness {
    // Held by pointer because the stack keeps the raw address as its timer handle, which has to
    // stay valid while the vector grows. Entries are not removed, so after a restart the timers of
    // the earlier run are still listed.
    std::vector<std::unique_ptr<FakeTimer>> timers;
    std::vector<Bytes> advertised;                 // advertising data given to adv_send_cb
    std::vector<std::pair<uint16_t, Bytes>> gatt;  // (handle, proxy PDU segment)
    std::vector<std::string> reports;
    int sequenceReports = 0;
    uint32_t storedSeq = 0;  // what the last report read back, as the manager backs it up
    std::vector<uint16_t> sigModels;
    // Lets the callbacks call back into the stack; it has to be replaced whenever a restart yields
    // a new gateway table.
    const BLEMesh_Gateway *gateway = nullptr;
    uint8_t authMethod = 0;  // what the provisioner chooses on the capabilities
    Key oob{};               // the static OOB value it gives when asked
    Key deviceKey{};
};
Harness *h = nullptr;

// Declared apart from its definition because GCC takes the format attribute only on a declaration.
// With it the compiler checks the arguments against the format string.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char *format, ...) {
    // vsnprintf cuts off what does not fit, so a report longer than 255 characters would no longer
    // equal its expected text.
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The entries are positional and follow the member order of adapter_cb: send advertising, write to
// GATT, create, stop and start a timer, remaining ticks. Sent data is copied into the harness,
// since the tests look at it after the call has returned.
const adapter_cb kAdapter = {
    [](const uint8_t *data, uint16_t length, const uint8_t *, void *, void *) {
        h->advertised.emplace_back(data, data + length);
        return 0;
    },
    [](uint16_t handle, const uint8_t *data, uint16_t length, const uint8_t *) {
        h->gatt.emplace_back(handle, Bytes(data, data + length));
        return 0;
    },
    [](void **timer, blemesh_timer_fn fn, void *data) {
        h->timers.push_back(std::make_unique<FakeTimer>());
        h->timers.back()->fn = fn;
        h->timers.back()->data = data;
        *timer = h->timers.back().get();
        return 0;
    },
    [](void *timer) {
        static_cast<FakeTimer *>(timer)->running = false;
        return 0;
    },
    [](void *timer, uint32_t ms) {
        static_cast<FakeTimer *>(timer)->running = true;
        static_cast<FakeTimer *>(timer)->ms = ms;
        return 0;
    },
    [](void *timer, uint32_t value) { return static_cast<FakeTimer *>(timer)->running ? value + 100 : 0u; },
};

// Only the callbacks that the tests observe are filled in; the others stay null from the value
// initialisation. The report formats are compared word for word, so a change here has to be made
// in the expected texts too.
gateway_cb makeCallbacks() {
    gateway_cb cb{};
    cb.mesh_app_key_added_cb = [](uint8_t status, uint16_t src, uint16_t app) {
        h->reports.push_back(line("appkey status=%u src=0x%04x app=%u", status, src, app));
    };
    cb.mesh_bind_confim_cb = [](uint16_t net, uint16_t src, uint8_t status, uint16_t elem, uint16_t model,
                                uint16_t app) {
        h->reports.push_back(
            line("bind net=%u src=0x%04x status=%u elem=0x%04x model=0x%04x app=%u", net, src, status, elem, model, app));
    };
    cb.mesh_model_sub_cb = [](uint8_t status, uint16_t elem, uint32_t model, uint16_t sub) {
        h->reports.push_back(line("sub status=%u elem=0x%04x model=0x%04x addr=0x%04x", status, elem, model, sub));
    };
    cb.mesh_model_pub_cb = [](uint8_t status, uint16_t src, uint16_t elem, uint32_t model, uint16_t pub, uint16_t app,
                              uint8_t cred, uint8_t ttl, uint8_t steps, uint8_t res, uint8_t count, uint8_t interval) {
        h->reports.push_back(line("pub status=%u src=0x%04x elem=0x%04x model=0x%04x addr=0x%04x app=%u cred=%u "
                                  "ttl=%u period=%u/%u retransmit=%u/%u",
                                  status, src, elem, model, pub, app, cred, ttl, steps, res, count, interval));
    };
    cb.mesh_relay_status_cb = [](uint16_t, uint16_t src, uint8_t relay, uint8_t count, uint8_t interval) {
        h->reports.push_back(line("relay src=0x%04x relay=%u retransmit=%u/%u", src, relay, count, interval));
    };
    cb.mesh_cfg_beacon_status_cb = [](uint16_t, uint16_t src, uint8_t beacon) {
        h->reports.push_back(line("beacon src=0x%04x state=%u", src, beacon));
    };
    cb.mesh_node_cfg_client_status_cb = [](uint8_t, uint16_t src, uint32_t opcode, uint16_t length, const uint8_t *,
                                           const uint8_t *) {
        h->reports.push_back(line("cfgmsg src=0x%04x opcode=0x%04x len=%u", src, opcode, length));
    };
    cb.mesh_node_comp_data_cb = [](int, uint16_t node, blemesh_comp_data_t *c) {
        h->reports.push_back(line("composition node=0x%04x cid=0x%04x pid=0x%04x elements=%u", node, c->companyId,
                                  c->productId, c->elementCount));
        // Take the lists over as the manager does.
        h->sigModels.assign(c->elements[0].sigModels, c->elements[0].sigModels + c->elements[0].sigModelCount);
        // The receiver owns these lists. Each element's two arrays are freed before the element
        // array that holds their pointers.
        for (uint16_t i = 0; i < c->elementCount; ++i) {
            free(c->elements[i].sigModels);
            free(c->elements[i].vendorModels);
        }
        free(c->elements);
    };
    cb.mesh_model_status_cb = [](uint16_t src, uint16_t dst, uint8_t, uint8_t app, const uint8_t *payload,
                                 uint16_t length, uint32_t opcode, const uint8_t *rx) {
        // rx is a user context like the one UserContext builds, with the bearer type in byte 0: 1
        // for advertising, 2 for GATT.
        h->reports.push_back(line("model src=0x%04x dst=0x%04x app=%u opcode=0x%04x bearer=%u payload=%s", src, dst,
                                  app, opcode, rx[0], toHex(Bytes(payload, payload + length)).c_str()));
    };
    cb.mesh_proxy_filter_status_cb = [](uint16_t handle, uint8_t type, uint16_t size) {
        h->reports.push_back(line("filter handle=%u type=%u size=%u", handle, type, size));
    };
    cb.bt_mesh_config_sequence_cb = [] {
        ++h->sequenceReports;
        // Reads the configuration back from inside the callback, so storedSeq is what a manager
        // would have saved at that moment. The key list comes allocated and has to be freed here,
        // though only the number is wanted.
        blemesh_config_t c{};
        ASSERT_EQ(h->gateway->pxGetNetworkConfig(&c), 0);
        h->storedSeq = c.sequenceNumber;
        free(c.keyList);
    };
    cb.mesh_health_fault_status_cb = [](uint16_t src, uint8_t test, uint16_t company, const uint8_t *faults,
                                        uint16_t count, const uint8_t *) {
        h->reports.push_back(line("health src=0x%04x test=%u company=0x%04x faults=%s", src, test, company,
                                  toHex(Bytes(faults, faults + count)).c_str()));
    };
    cb.mesh_remote_cap_cb = [](uint8_t elements, uint16_t algorithms, uint8_t, uint8_t, uint8_t, uint16_t, uint8_t,
                               uint16_t) {
        h->reports.push_back(line("capabilities elements=%u algorithms=0x%04x", elements, algorithms));
        // Chooses the authentication while the stack is still inside its capabilities callback.
        // The result goes into the reports because the calling test has no other way to see it.
        const int result = h->gateway->pxProvCliSetAuth(0, 0, h->authMethod, 0, 0);
        h->reports.push_back(line("set auth %d", result));
    };
    cb.mesh_oob_val_cb = [](uint8_t method, uint8_t, uint8_t) {
        h->reports.push_back(line("oob requested method=%u", method));
        return h->gateway->pxProvCliSetOobValue(h->oob.data(), 16);
    };
    // `word` packs two values: the address in the low 16 bits and the network index in the high
    // 16, so 0x00000300 is address 0x0300 on network 0. The key is null when provisioning failed,
    // hence the check before the copy.
    cb.mesh_prov_status_cb = [](uint8_t status, uint32_t word, uint32_t elements, const uint8_t *key) {
        h->reports.push_back(line("provisioned status=%u addr=0x%04x net=%u elements=%u key=%s", status,
                                  word & 0xffff, word >> 16, elements, key ? "yes" : "no"));
        if (key) std::copy(key, key + 16, h->deviceKey.begin());
    };
    return cb;
}

// Low byte first whatever the host's byte order: 0x0100 becomes 00 01.
void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Three entries whose first byte tells the kind: 2 network, 1 application, 3 device. The key
// starts at a different offset in each (4, 7 and 2), and the device entry has its node's address
// right after the key, at 2 + 16 = 18. The order matches the one in which the stack returns keys,
// so that a test can compare the two lists byte by byte.
std::vector<uint8_t> keyList() {
    std::vector<uint8_t> list(3 * BLEMESH_KEY_ENTRY_SIZE, 0);
    uint8_t *net = list.data(), *app = net + BLEMESH_KEY_ENTRY_SIZE, *dev = app + BLEMESH_KEY_ENTRY_SIZE;
    const Key n = keyOf(kNetKey), a = keyOf(kAppKey), d = keyOf(kDevKey);
    net[0] = 2;
    std::copy(n.begin(), n.end(), net + 4);
    app[0] = 1;
    std::copy(a.begin(), a.end(), app + 7);
    dev[0] = 3;
    std::copy(d.begin(), d.end(), dev + 2);
    putLe16(dev + 18, kNode);
    return list;
}

// The context that goes with packets in both directions: bearer type in byte 0, connection handle
// in bytes 4 and 5, low byte first, everything else zero. The handle matters for the GATT bearer
// only.
struct UserContext {
    uint8_t bytes[BLEMESH_USER_CTX_SIZE]{};
    static UserContext bearer(uint32_t type, uint16_t handle = 0) {
        UserContext c;
        c.bytes[0] = uint8_t(type);
        putLe16(c.bytes + 4, handle);
        return c;
    }
};

// Holds both ends: the stack through mesh_, gw_ and the harness, the node through node_ and
// models_. callbacks_ and keys_ are members because restart() hands the same tables to the stack
// again.
class StackTable : public ::testing::Test {
protected:
    void SetUp() override {
        h = &harness_;
        mesh_ = BLEMesh_GetMeshInterface();
        ASSERT_NE(mesh_, nullptr);
        // There is no gateway table before pxInit, and TearDown checks that it is gone again after
        // pxDeinit.
        EXPECT_EQ(mesh_->pxGetGateway(), nullptr);
        ASSERT_EQ(mesh_->pxInit(&kAdapter), 0);
        gw_ = mesh_->pxGetGateway();
        ASSERT_NE(gw_, nullptr);
        h->gateway = gw_;
        callbacks_ = makeCallbacks();
        ASSERT_EQ(gw_->pxRegisterCallbacks(&callbacks_), 0);
        keys_ = keyList();
        configure(100, kReserve);

        EngineConfig nc;
        // The node shares the network key and the IV index with the stack, as neither could decode
        // the other's PDUs otherwise. It starts without an application key; tests that need one
        // send it with App Key Add.
        nc.address = kNode;
        nc.netKey = keyOf(kNetKey);
        nc.ivIndex = kIvIndex;
        node_ = std::make_unique<MeshEngine>(
            nc,
            [this](const Bytes &pdu) {
                fromNode_.push_back(pdu);
                // fromNode_ is emptied by pump(), while this copy stays, so that a test can
                // deliver the same PDUs a second time.
                nodeSent_.push_back(pdu);
            },
            [this](const AccessMessage &m) { onNode(m); });
        // The same device key stands in the stack's key list under kNode; configuration messages
        // between the two are encrypted with it.
        node_->addDeviceKey(kNode, keyOf(kDevKey));
        node::Composition composition;
        ASSERT_TRUE(node::profileComposition("switch", composition));
        models_ = std::make_unique<node::NodeModels>(*node_, composition);
    }

    // `seq` is the next sequence number to go out, and `reserve` how many numbers one report to
    // the manager covers. keyCount has to agree with the three entries built by keyList().
    void configure(uint32_t seq, uint32_t reserve) {
        blemesh_config_t c{};
        c.sourceAddress = kSelf;
        c.addressCount = 1;
        c.defaultTtl = 5;
        c.keyList = keys_.data();
        c.keyCount = 3;
        c.sequenceNumber = seq;
        c.ivIndex = kIvIndex;
        c.reserved500 = reserve;
        ASSERT_EQ(gw_->pxSetNetworkConfig(&c), 0);
    }

    // Stops and starts the stack as a restarted manager does, resuming
    // `reserve` numbers past the sequence number it last backed up.
    void restart(uint32_t reserve) {
        ASSERT_EQ(gw_->pxGatewayDeinit(), 0);
        ASSERT_EQ(mesh_->pxDeinit(), 0);
        ASSERT_EQ(mesh_->pxInit(&kAdapter), 0);
        // Both pointers are replaced together: the tests use gw_, the callbacks h->gateway.
        gw_ = h->gateway = mesh_->pxGetGateway();
        ASSERT_NE(gw_, nullptr);
        ASSERT_EQ(gw_->pxRegisterCallbacks(&callbacks_), 0);
        // With 100 stored and a reserve of 500 the stack resumes at 600, past every number the
        // block reported at 100 can have used.
        configure(h->storedSeq + reserve, reserve);
    }

    // Each message fits one network PDU and so takes exactly one sequence number, which the
    // counting tests rely on. Being unacknowledged, it also needs no answer from the node.
    void sendUnsegmented(int count) {
        const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
        for (int i = 0; i < count; ++i) {
            // The second byte is the transaction number; it changes from one message to the next
            // and wraps after 256.
            const uint8_t on[] = {1, uint8_t(i)};
            ASSERT_EQ(gw_->pxSendModelMessage(kNode, 0, 0, kOnOffSetUnacknowledged, on, sizeof on, adv.bytes), 0);
        }
    }

    // The sequence numbers of the stack's own network PDUs on the air, in
    // the order they went out.
    std::vector<uint32_t> sentSequenceNumbers() const {
        const NetworkCredentials cred = k2(keyOf(kNetKey), {0x00});
        std::vector<uint32_t> out;
        // An advertising record is a length byte, a type byte and then the PDU, hence the offset
        // of 2. Beacons and records that do not decode are passed over.
        for (const Bytes &ad : h->advertised) {
            NetworkPdu net;
            if (ad.size() > 2 && ad[1] == kAdTypeMeshMessage &&
                decodeNetworkPdu(cred, kIvIndex, ad.data() + 2, ad.size() - 2, net) == NetworkDecode::Ok &&
                net.header.src == kSelf)
                out.push_back(net.header.seq);
        }
        return out;
    }

    void TearDown() override {
        EXPECT_EQ(gw_->pxGatewayDeinit(), 0);
        EXPECT_EQ(mesh_->pxDeinit(), 0);
        EXPECT_EQ(mesh_->pxGetGateway(), nullptr);
        // Cleared last, because the adapter functions still use it while the stack shuts down.
        h = nullptr;
    }

    // Plays the node's application: the models turn a message into an optional answer, which goes
    // back to the sender under the key index the models name. An unacknowledged message brings
    // none.
    void onNode(const AccessMessage &m) {
        std::vector<std::string> events;
        const auto answer = models_->handle(m, events);
        if (answer) node_->sendAccess(kNode, m.src, answer->opcode, answer->params, answer->appKeyIndex);
    }

    // Carries packets both ways until the air is quiet: the stack's
    // advertising and GATT writes to the node, the node's PDUs to the stack
    // over the bearer the test chose.
    void pump() {
        // The positions start at 0 in every call, so packets left in the harness by an earlier
        // pump reach the node again. The health test relies on such repeats bringing no second
        // report. A test that wants a packet lost clears the list before pumping.
        size_t advertised = 0, written = 0;
        ProxyReassembler fromStack;
        // Quiet means that one whole round moved nothing. Timers do not fire here, so
        // retransmissions cannot keep the loop alive; the limit of 100 rounds turns an endless
        // exchange into a test failure.
        for (int round = 0; round < 100; ++round) {
            bool moved = false;
            for (; advertised < h->advertised.size(); ++advertised, moved = true) {
                const Bytes &ad = h->advertised[advertised];
                if (ad.size() > 2 && ad[1] == kAdTypeMeshMessage) node_->receive(ad.data() + 2, ad.size() - 2);
            }
            for (; written < h->gatt.size(); ++written, moved = true) {
                ProxyType type{};
                Bytes message;
                // Segments are gathered across rounds by the one reassembler, and only a completed
                // network PDU goes to the node; proxy configuration messages are left out.
                if (fromStack.add(h->gatt[written].second, type, message) == ProxyReassembler::Result::Complete &&
                    type == ProxyType::Network)
                    node_->receive(message.data(), message.size(), true);
            }
            while (!fromNode_.empty()) {
                moved = true;
                const Bytes pdu = fromNode_.front();
                fromNode_.pop_front();
                overGatt_ ? toStackGatt(ProxyType::Network, pdu) : toStackAdv(pdu);
            }
            if (!moved) return;
        }
        FAIL() << "the air never went quiet";
    }

    // The record has a fixed 32 bytes, padded with zeros, so the stack has to take the length from
    // byte 0, which counts the type byte and the PDU. A network PDU of 29 bytes gives 30 there and
    // fills 31 bytes of the record.
    void toStackAdv(const Bytes &pdu) {
        uint8_t record[BLEMESH_BTAL_ADV] = {};
        record[0] = uint8_t(pdu.size() + 1);
        record[1] = kAdTypeMeshMessage;
        std::copy(pdu.begin(), pdu.end(), record + 2);
        const UserContext rx = UserContext::bearer(BLEMESH_BEARER_ADV);
        EXPECT_EQ(mesh_->pxRecvData(rx.bytes, record, sizeof record), 0);
    }

    void toStackGatt(ProxyType type, const Bytes &message) {
        const UserContext rx = UserContext::bearer(BLEMESH_BEARER_GATT, kHandle);
        // Cuts at the smallest MTU, 23, although the test link has 69. A segment then holds 19
        // bytes and a 29-byte PDU arrives as 19 + 10, so the stack's reassembly is exercised as
        // well.
        for (const Bytes &segment : segmentProxy(type, message, 23))
            EXPECT_EQ(mesh_->pxRecvData(rx.bytes, segment.data(), uint16_t(segment.size())), 0);
    }

    // Matches a whole line, and says nothing about how often or in what order it was reported.
    bool reported(const std::string &text) const {
        return std::find(h->reports.begin(), h->reports.end(), text) != h->reports.end();
    }

    static constexpr size_t BLEMESH_BTAL_ADV = 32;
    // The stack's files (its replay protection list) land here.
    port::testing::TempRoot root_{"stack"};
    Harness harness_;
    const BLEMesh_Interface *mesh_ = nullptr;
    const BLEMesh_Gateway *gw_ = nullptr;
    gateway_cb callbacks_{};
    std::vector<uint8_t> keys_;
    std::unique_ptr<MeshEngine> node_;
    std::unique_ptr<node::NodeModels> models_;
    std::deque<Bytes> fromNode_;
    std::vector<Bytes> nodeSent_;  // every network PDU the node sent
    bool overGatt_ = false;
};

constexpr char kReplayList[] = "/data/misc/blemesh/stack_replay_list";

TEST_F(StackTable, ConfiguresANodeAndSwitchesItOverAdvertisingAndTheGattProxy) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const Key appKey = keyOf(kAppKey);
    // Each step is pumped before the next one that depends on it: the bind needs the application
    // key to be on the node, and switching needs the bind.
    ASSERT_EQ(gw_->pxCfgCliCompDataGet(0, kNode, 0, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported("composition node=0x0100 cid=0x0211 pid=0x0503 elements=1")) << h->reports.size();
    EXPECT_NE(std::find(h->sigModels.begin(), h->sigModels.end(), kOnOffModel), h->sigModels.end());

    ASSERT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0, appKey.data(), adv.bytes), 0);
    pump();
    ASSERT_TRUE(reported("appkey status=0 src=0x0100 app=0"));
    ASSERT_EQ(gw_->pxCfgCliModelAppBind(0, kNode, kNode, 0, kOnOffModel, BLEMESH_SIG_COMPANY, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported("bind net=0 src=0x0100 status=0 elem=0x0100 model=0x1000 app=0"));
    // The fields are positional. The expected report below shows the last ones: TTL 5, period 10
    // steps at resolution 1, retransmission count 2 and interval 3.
    const blemesh_pub_params_t pub{kSelf, 0, 0, 5, 10, 1, 2, 3};
    ASSERT_EQ(gw_->pxCfgCliModelPubSet(0, kNode, kNode, kOnOffModel, &pub, adv.bytes), 0);
    ASSERT_EQ(gw_->pxCfgCliModelSubAdd(0, kNode, kNode, kGroup, kOnOffModel, adv.bytes), 0);
    ASSERT_EQ(gw_->pxCfgCliRelaySet(0, kNode, 1, 2, 9, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported("pub status=0 src=0x0100 elem=0x0100 model=0x1000 addr=0x0001 app=0 cred=0 ttl=5 "
                         "period=10/1 retransmit=2/3"));
    EXPECT_TRUE(reported("sub status=0 elem=0x0100 model=0x1000 addr=0xc001"));
    EXPECT_TRUE(reported("relay src=0x0100 relay=1 retransmit=2/9"));

    // State 1 with transaction number 7. The later message uses 8, because a node may take a
    // repeated number from the same sender for a retransmission.
    const uint8_t on[] = {1, 7};
    ASSERT_EQ(gw_->pxSendModelMessage(kNode, 0, 0, kOnOffSet, on, sizeof on, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported("model src=0x0100 dst=0x0001 app=0 opcode=0x8204 bearer=1 payload=01"));
    EXPECT_TRUE(models_->onOff());

    // The same through a GATT proxy link: the stack segments to the link's
    // MTU, and the answer comes back over the link.
    ASSERT_EQ(gw_->pxGattBearerStatus(kHandle, kMtu, 1), 0);
    overGatt_ = true;
    // The count has to be unchanged afterwards, which shows that a context naming a GATT link
    // keeps the message off the advertising bearer.
    const size_t advertisedBefore = h->advertised.size();
    const UserContext gatt = UserContext::bearer(BLEMESH_BEARER_GATT, kHandle);
    const uint8_t off[] = {0, 8};
    ASSERT_EQ(gw_->pxSendModelMessage(kNode, 0, 0, kOnOffSet, off, sizeof off, gatt.bytes), 0);
    pump();
    EXPECT_EQ(h->advertised.size(), advertisedBefore);
    EXPECT_FALSE(h->gatt.empty());
    for (const auto &w : h->gatt) {
        EXPECT_EQ(w.first, kHandle);
        // Three bytes of the MTU belong to the ATT header, so a write on this link carries at most
        // 66.
        EXPECT_LE(w.second.size(), size_t(kMtu - 3));
    }
    EXPECT_TRUE(reported("model src=0x0100 dst=0x0001 app=0 opcode=0x8204 bearer=2 payload=00"));
    EXPECT_FALSE(models_->onOff());
    EXPECT_GT(h->sequenceReports, 0);
}

TEST_F(StackTable, AnUnansweredSegmentedMessageIsRetransmittedOnTheAdaptersTimer) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const Key appKey = keyOf(kAppKey);
    // App Key Add is segmented; the first transmission is lost.
    ASSERT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0, appKey.data(), adv.bytes), 0);
    // The message is 1 byte of opcode, 3 of key indexes and 16 of key; with a 4-byte MIC that
    // makes 24, two segments of 12.
    const size_t firstRound = h->advertised.size();
    ASSERT_GE(firstRound, 2u);
    // This is what loses the first transmission: pump() never sees these packets.
    h->advertised.clear();
    FakeTimer *retransmit = nullptr;
    for (auto &t : h->timers)
        if (t->running && t->ms == 200) retransmit = t.get();
    ASSERT_NE(retransmit, nullptr);
    EXPECT_EQ(kAdapter.remaining_ticks_cb(retransmit, 5), 105u);
    // An expired timer is no longer running. The flag is cleared before the call because the
    // callback may start the same timer again.
    retransmit->running = false;
    retransmit->fn(retransmit->data);
    // No acknowledgement has come, so all segments go out again and not just a part of them.
    EXPECT_EQ(h->advertised.size(), firstRound);
    pump();
    EXPECT_TRUE(reported("appkey status=0 src=0x0100 app=0"));
}

TEST_F(StackTable, NetworkConfigurationComesBackWithTheCountersMoved) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const uint8_t on[] = {1, 1};
    // Moves the counter on from the configured 100, so that the number read back has to be a live
    // one.
    ASSERT_EQ(gw_->pxSendModelMessage(kNode, 0, 0, kOnOffSet, on, sizeof on, adv.bytes), 0);
    blemesh_config_t c{};
    ASSERT_EQ(gw_->pxGetNetworkConfig(&c), 0);
    EXPECT_EQ(c.sourceAddress, kSelf);
    EXPECT_EQ(c.addressCount, 1);
    EXPECT_EQ(c.defaultTtl, 5);
    EXPECT_GT(c.sequenceNumber, 100u);
    EXPECT_EQ(c.ivIndex, kIvIndex);
    EXPECT_EQ(c.reserved500, 500u);
    ASSERT_EQ(c.keyCount, 3);
    // Network key first, then application keys, then device keys.
    EXPECT_EQ(c.keyList[0], 2);
    EXPECT_EQ(c.keyList[BLEMESH_KEY_ENTRY_SIZE], 1);
    EXPECT_EQ(c.keyList[2 * BLEMESH_KEY_ENTRY_SIZE], 3);
    // Compares whole entries, including the bytes the stack may have no use for. This works only
    // while keyList() builds its entries in the order checked above.
    EXPECT_EQ(0, memcmp(c.keyList, keys_.data(), keys_.size()));
    free(c.keyList);
}

TEST_F(StackTable, SequenceNumbersAreReportedOncePerReservedBlockBeforeItsFirstUse) {
    EXPECT_EQ(h->sequenceReports, 0);
    sendUnsegmented(1);
    // The report comes before number 100 is used and covers the block 100 to 599. The next 499
    // messages stay inside it; the one after them takes 600 and opens a new block, which is the
    // second report.
    EXPECT_EQ(h->sequenceReports, 1);
    EXPECT_EQ(h->storedSeq, 100u);
    sendUnsegmented(int(kReserve) - 1);
    EXPECT_EQ(h->sequenceReports, 1);
    sendUnsegmented(1);
    EXPECT_EQ(h->sequenceReports, 2);
    EXPECT_EQ(h->storedSeq, 100 + kReserve);

    // Without a reserve a restart resumes at the stored number itself, so
    // every move is reported once the call is done.
    configure(2000, 0);
    h->sequenceReports = 0;
    sendUnsegmented(3);
    EXPECT_EQ(h->sequenceReports, 3);
    EXPECT_EQ(h->storedSeq, 2003u);
}

// Whatever was sent before a restart (nothing, part of a block, a whole one,
// a segmented message crossing a block's end and its retransmission), no
// sequence number goes out twice.
TEST_F(StackTable, ARestartNeverReusesASequenceNumber) {
    // After the first restart a case begins at 0 + 500. In the segmented one, 499 messages use 500
    // to 998, so the two segments take 999 and 1000, on either side of the block's end.
    struct Case {
        const char *name;
        int before;
        bool segmentedAcrossTheEnd;
    };
    const Case cases[] = {
        {"nothing sent", 0, false},        {"one message", 1, false},        {"a block less one", 499, false},
        {"a whole block", 500, false},     {"a block and one", 501, false},  {"over two blocks", 1234, false},
        {"segmented across a block's end", 499, true},
    };
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const Key appKey = keyOf(kAppKey);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h->storedSeq = 0;  // a fresh provisioning database
        restart(kReserve);
        // Each case starts again from the same number, so packets of the previous case would look
        // like reuse.
        h->advertised.clear();
        sendUnsegmented(c.before);
        if (c.segmentedAcrossTheEnd) {
            ASSERT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0, appKey.data(), adv.bytes), 0);
            // Searches from the newest timer back, since those created by stack runs already
            // stopped are still in the list, and their data should not be handed to a callback any
            // more.
            auto retransmit = std::find_if(h->timers.rbegin(), h->timers.rend(),
                                           [](const std::unique_ptr<FakeTimer> &t) { return t->running && t->ms == 200; });
            ASSERT_NE(retransmit, h->timers.rend());
            (*retransmit)->running = false;
            (*retransmit)->fn((*retransmit)->data);
        }
        // Two restarts follow, with a short run between them, so that a block opened after a
        // restart is tested as the starting point of another.
        restart(kReserve);
        sendUnsegmented(2);
        restart(kReserve);
        sendUnsegmented(1);

        const std::vector<uint32_t> seqs = sentSequenceNumbers();
        ASSERT_GE(seqs.size(), size_t(c.before + 3));
        // Finds the first neighbours where the later number is not greater than the earlier one.
        // No such pair means the whole list rises strictly, which rules out repeats at any
        // distance.
        const auto reused = std::adjacent_find(seqs.begin(), seqs.end(), std::greater_equal<uint32_t>());
        // The message reads through the iterator, which is valid only if a pair was found; the
        // macro evaluates it only when the check fails.
        EXPECT_TRUE(reused == seqs.end()) << "sequence number " << reused[1] << " sent after " << reused[0];
    }
}

// The replay protection list outlives the stack: a node's answer taken
// before a restart is refused when it comes again after it, while the node's
// next answer is taken.
TEST_F(StackTable, AMessageTakenBeforeARestartIsRefusedAfterIt) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const std::string relayStatus = "relay src=0x0100 relay=1 retransmit=2/9";
    ASSERT_EQ(gw_->pxCfgCliRelaySet(0, kNode, 1, 2, 9, adv.bytes), 0);
    pump();
    ASSERT_TRUE(reported(relayStatus));
    // A copy, because the second pump below adds to nodeSent_.
    const std::vector<Bytes> answer = nodeSent_;
    ASSERT_FALSE(answer.empty());

    restart(kReserve);
    h->reports.clear();
    // The bytes are unchanged and the keys still fit, so only the stored replay list can tell them
    // from a new answer. toStackAdv() also expects the call to return 0: a replay is dropped and
    // not treated as an input error.
    for (const Bytes &pdu : answer) toStackAdv(pdu);
    EXPECT_FALSE(reported(relayStatus));

    // The node was not restarted, so its new answer carries a higher sequence number and passes.
    ASSERT_EQ(gw_->pxCfgCliRelaySet(0, kNode, 1, 2, 9, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported(relayStatus));
}

TEST_F(StackTable, ProxyServiceDataIsMatchedAgainstTheNetworkAndItsNodes) {
    const Key netKey = keyOf(kNetKey);
    // The network ID is derived from the network key alone; a single changed bit has to be enough
    // for a mismatch.
    const NetworkId id = k3(netKey);
    EXPECT_EQ(gw_->pxNetworkIdMatch(id.data()), 0);
    NetworkId other = id;
    other[0] ^= 1;
    EXPECT_EQ(gw_->pxNetworkIdMatch(other.data()), -1);

    const std::array<uint8_t, 8> random{1, 2, 3, 4, 5, 6, 7, 8};
    const auto hash = nodeIdentityHash(identityKey(netKey), random, kNode);
    EXPECT_EQ(gw_->pxNodeIdentityMatch(hash.data(), random.data(), kNode), 0);
    // The address goes into the hash, so the same hash and random value do not match the
    // neighbouring address.
    EXPECT_EQ(gw_->pxNodeIdentityMatch(hash.data(), random.data(), kNode + 1), -1);
}

TEST_F(StackTable, SecureBeaconAndProxyFilter) {
    ASSERT_EQ(gw_->pxSecureBeaconEnable(1), 0);
    ASSERT_FALSE(h->advertised.empty());
    // A reference into the harness's list, so it is used up before the next call that might send
    // and make the vector grow.
    const Bytes &ad = h->advertised.back();
    ASSERT_EQ(ad[1], kAdTypeMeshBeacon);
    SecureNetworkBeacon beacon;
    // Drops the length and type bytes. Parsing checks the form only; whether the beacon was made
    // with this network key is verified separately.
    ASSERT_TRUE(parseSecureNetworkBeacon(Bytes(ad.begin() + 2, ad.end()), beacon));
    EXPECT_TRUE(verifySecureNetworkBeacon(keyOf(kNetKey), beacon));
    EXPECT_EQ(gw_->pxSecureBeaconEnable(0), 0);
    EXPECT_EQ(gw_->pxSecureBeaconEnable(2), BLEMESH_STACK_ERR_PARAM);

    const uint16_t addresses[] = {kSelf, kGroup};
    EXPECT_EQ(gw_->pxProxyFilterAddAddr(kHandle, 0, addresses, 2), BLEMESH_STACK_ERR_PARAM);  // no such link
    ASSERT_EQ(gw_->pxGattBearerStatus(kHandle, kMtu, 1), 0);
    ASSERT_EQ(gw_->pxProxyFilterAddAddr(kHandle, 0, addresses, 2), 0);
    ASSERT_EQ(h->gatt.size(), 1u);
    ProxyReassembler r;
    ProxyType type{};
    Bytes pdu, message;
    ASSERT_EQ(r.add(h->gatt[0].second, type, pdu), ProxyReassembler::Result::Complete);
    EXPECT_EQ(type, ProxyType::Configuration);
    NetworkHeader header;
    ASSERT_TRUE(node_->openProxyConfiguration(pdu.data(), pdu.size(), header, message));
    // Opcode 01, then the two addresses with the high byte first: 0001 and c001.
    EXPECT_EQ(toHex(message), "010001c001");

    // The proxy's filter status comes back and is reported.
    const Bytes status = node_->sealProxyConfiguration({0x03, 0x00, 0x00, 0x02});
    toStackGatt(ProxyType::Configuration, status);
    EXPECT_TRUE(reported("filter handle=7 type=0 size=2"));
}

TEST_F(StackTable, BadCallsAndBadInputAreRefusedWithoutReports) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const UserContext unknownLink = UserContext::bearer(BLEMESH_BEARER_GATT, 99);
    // The length byte 5 covers the type and four bytes, so the record is well formed and the call
    // succeeds. The next one claims 0x40 = 64 bytes, more than the 32 handed over, which is an
    // input error.
    const uint8_t junk[32] = {0x05, 0x2a, 1, 2, 3, 4};
    const uint8_t overrun[32] = {0x40, 0x2a, 1, 2, 3};
    EXPECT_EQ(mesh_->pxRecvData(adv.bytes, junk, sizeof junk), 0);  // too short to be a PDU: dropped
    EXPECT_EQ(mesh_->pxRecvData(adv.bytes, overrun, sizeof overrun), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(mesh_->pxRecvData(unknownLink.bytes, junk, 3), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(mesh_->pxRecvData(nullptr, junk, 3), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(mesh_->pxRecvData(adv.bytes, junk, 0), BLEMESH_STACK_ERR_PARAM);
    ASSERT_EQ(gw_->pxGattBearerStatus(kHandle, kMtu, 1), 0);
    const UserContext link = UserContext::bearer(BLEMESH_BEARER_GATT, kHandle);
    const uint8_t continuation[] = {0x80, 1, 2};  // a continuation without its first segment
    EXPECT_EQ(mesh_->pxRecvData(link.bytes, continuation, sizeof continuation), BLEMESH_STACK_ERR_PARAM);

    // A message under a key the stack does not have: MIC fails, dropped.
    MeshEngine stranger(node_->config(), [this](const Bytes &pdu) { fromNode_.push_back(pdu); },
                        [](const AccessMessage &) {});
    // The stranger has the node's address and network key, so its PDU passes the network layer.
    // Its application key at index 0 is a different one, so the message cannot be opened above
    // that.
    stranger.addAppKey(0, keyOf(kDevKey));
    ASSERT_TRUE(stranger.sendAccess(kNode, kSelf, kOnOffStatus, {1}, 0));
    pump();
    EXPECT_TRUE(h->reports.empty());

    const Key appKey = keyOf(kAppKey);
    // Key indexes have 12 bits, so 0x1000 is the first value too large. In the same way the relay
    // call below gives a retransmission count of 8, where three bits end at 7.
    EXPECT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0x1000, appKey.data(), adv.bytes), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0, nullptr, adv.bytes), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(gw_->pxCfgCliAppKeyAdd(0, kGroup, 0, 0, appKey.data(), adv.bytes), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(gw_->pxCfgCliRelaySet(0, kNode, 1, 8, 0, adv.bytes), BLEMESH_STACK_ERR_PARAM);
    // Well-formed arguments for which the stack holds no key, here application key 5 and below the
    // device key of 0x0300, give a send error and not a parameter error.
    EXPECT_EQ(gw_->pxSendModelMessage(kNode, 0, 5, kOnOffSet, junk, 2, adv.bytes), BLEMESH_STACK_ERR_SEND);
    EXPECT_EQ(gw_->pxSendModelMessage(kNode, 1, 0, kOnOffSet, junk, 2, adv.bytes), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(gw_->pxCfgCliSendMessage(0, 0x0300, 0x8049, 0, nullptr, adv.bytes), BLEMESH_STACK_ERR_SEND);
    EXPECT_EQ(gw_->pxProvCliLinkOpen(), BLEMESH_STACK_ERR_UNSUPPORTED);
    EXPECT_EQ(mesh_->pxInit(&kAdapter), BLEMESH_STACK_ERR_STATE);

    blemesh_config_t bad{};
    bad.sourceAddress = kSelf;
    bad.addressCount = 1;
    std::vector<uint8_t> list(BLEMESH_KEY_ENTRY_SIZE, 0);
    // No entry kind 9 exists. The configuration points into this vector, so changing its first
    // byte below changes the entry without setting the pointer again.
    list[0] = 9;
    bad.keyList = list.data();
    bad.keyCount = 1;
    EXPECT_EQ(gw_->pxSetNetworkConfig(&bad), BLEMESH_STACK_ERR_PARAM);
    list[0] = 1;  // an application key but no network key
    EXPECT_EQ(gw_->pxSetNetworkConfig(&bad), BLEMESH_STACK_ERR_PARAM);
    EXPECT_EQ(gw_->pxSetNetworkConfig(nullptr), BLEMESH_STACK_ERR_PARAM);
}

// The test as the device at the other end of a PB-GATT link.
class StackProvisioning : public StackTable {
protected:
    void SetUp() override {
        StackTable::SetUp();
        // Two elements and no OOB value; the tests that need such a value replace the session.
        device_ = prov::Session::device(2);
    }

    void pumpLink(uint16_t handle) {
        ProxyReassembler fromStack;
        const UserContext rx = UserContext::bearer(BLEMESH_BEARER_GATT, handle);
        // Goes by index and reads the size anew each time, because every answer handed to the
        // stack may add further writes to the list. It starts at the first write, so writes of an
        // earlier session have to be cleared beforehand.
        for (size_t at = 0; at < h->gatt.size(); ++at) {
            ProxyType type{};
            Bytes pdu;
            if (fromStack.add(h->gatt[at].second, type, pdu) != ProxyReassembler::Result::Complete) continue;
            ASSERT_EQ(type, ProxyType::Provisioning);
            for (const Bytes &answer : device_->receive(pdu))
                for (const Bytes &segment : segmentProxy(ProxyType::Provisioning, answer, 23))
                    mesh_->pxRecvData(rx.bytes, segment.data(), uint16_t(segment.size()));
        }
    }

    std::unique_ptr<prov::Session> device_;
};

TEST_F(StackProvisioning, DeviceIsProvisionedOverPbGattAndItsKeyServesConfiguration) {
    constexpr uint16_t kLink = 9, kNew = 0x0300;
    ASSERT_EQ(gw_->pxGattBearerStatus(kLink, kMtu, 1), 0);
    // No session is open yet, so there is nothing to choose an authentication for.
    EXPECT_EQ(gw_->pxProvCliSetAuth(0, 0, 0, 0, 0), BLEMESH_STACK_ERR_STATE);
    ASSERT_EQ(gw_->pxProvCliStart(1, kLink, 2, 0, kNew), 0);
    EXPECT_EQ(gw_->pxProvCliStart(1, kLink, 2, 0, kNew), BLEMESH_STACK_ERR_STATE);  // one session at a time
    pumpLink(kLink);
    EXPECT_TRUE(reported("capabilities elements=2 algorithms=0x0001"));
    EXPECT_TRUE(reported("set auth 0"));
    ASSERT_TRUE(reported("provisioned status=0 addr=0x0300 net=0 elements=2 key=yes"));
    ASSERT_EQ(device_->state(), prov::Session::State::Complete);
    EXPECT_EQ(device_->data().address, kNew);
    EXPECT_EQ(device_->data().ivIndex, kIvIndex);
    // Each side derives the device key for itself; the one compared here came through the status
    // callback.
    EXPECT_EQ(device_->deviceKey(), h->deviceKey);

    // The new device key is the stack's: it is handed back with the
    // configuration and a configuration message to the node goes out.
    blemesh_config_t c{};
    ASSERT_EQ(gw_->pxGetNetworkConfig(&c), 0);
    // The three configured keys and the new node's device key.
    EXPECT_EQ(c.keyCount, 4);
    free(c.keyList);
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    // Succeeds only with a device key for the address; the same target without one gives
    // BLEMESH_STACK_ERR_SEND in the test of bad calls.
    EXPECT_EQ(gw_->pxCfgCliCompDataGet(0, kNew, 0, adv.bytes), 0);
}

// A device provisioned at an address starts its sequence numbers afresh:
// what the list held for that address (a node once there) is forgotten, in
// the stored list too.
TEST_F(StackProvisioning, ProvisioningForgetsTheReplayEntriesOfTheNewAddresses) {
    constexpr uint16_t kLink = 9, kNew = 0x0300;
    const NetworkId network = k3(keyOf(kNetKey));
    // The device has two elements, so 0x0300 and 0x0301 are to go, while 0x0302 just past them and
    // the other node stay. 0xffffff is the highest 24-bit sequence number: left in place, it would
    // block every message from the new node.
    const ReplayCache::Entries before{{kNode, 5}, {kNew, 0xffffff}, {kNew + 1, 7}, {kNew + 2, 9}};
    ASSERT_TRUE(saveReplayList(root_.at(kReplayList), network, before));
    // The list was written behind the running stack's back, and the restart makes the stack load
    // it.
    restart(kReserve);
    ASSERT_EQ(gw_->pxGattBearerStatus(kLink, kMtu, 1), 0);
    ASSERT_EQ(gw_->pxProvCliStart(1, kLink, 2, 0, kNew), 0);
    pumpLink(kLink);
    ASSERT_TRUE(reported("provisioned status=0 addr=0x0300 net=0 elements=2 key=yes"));
    ReplayCache::Entries after;
    ASSERT_TRUE(loadReplayList(root_.at(kReplayList), network, after));
    EXPECT_EQ(after, (ReplayCache::Entries{{kNode, 5}, {kNew + 2, 9}}));
}

TEST_F(StackProvisioning, StaticOobAuthenticatesBothSidesOnlyWithTheSameValue) {
    constexpr uint16_t kLink = 9;
    const Key oob = keyOf(kAppKey);
    struct Case {
        Key given;
        const char *outcome;
    } cases[] = {
        {oob, "provisioned status=0 addr=0x0300 net=0 elements=2 key=yes"},
        {keyOf(kNetKey), "provisioned status=4 addr=0x0300 net=0 elements=0 key=no"},  // confirmation failed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        h->reports.clear();
        // pumpLink() reads from the first write, so those of the previous case would otherwise
        // reach the new device session.
        h->gatt.clear();
        device_ = prov::Session::device(2, &oob);
        h->authMethod = 1;
        h->oob = c.given;
        ASSERT_EQ(gw_->pxGattBearerStatus(kLink, kMtu, 1), 0);
        ASSERT_EQ(gw_->pxProvCliStart(1, kLink, 0, 0, 0x0300), 0);
        pumpLink(kLink);
        EXPECT_TRUE(reported("oob requested method=1"));
        EXPECT_TRUE(reported("set auth 0"));
        EXPECT_TRUE(reported(c.outcome));
        // Leaves no session behind for the next case, whose start would be refused while one is
        // open.
        EXPECT_EQ(gw_->pxProvCliReset(), 0);
    }
}

TEST_F(StackProvisioning, OobAuthenticationIsRefusedAndTheSessionCanBeReset) {
    constexpr uint16_t kLink = 9;
    h->authMethod = 1;  // static OOB
    // The link has not been announced with pxGattBearerStatus here, and the start is accepted all
    // the same.
    ASSERT_EQ(gw_->pxProvCliStart(1, kLink, 0, 0, 0x0300), 0);
    pumpLink(kLink);
    // The device offers no static OOB, so the choice made in the capabilities callback is refused.
    // The session stays open, and another start fails until it is reset.
    EXPECT_TRUE(reported("set auth 3"));
    EXPECT_FALSE(reported("provisioned status=0 addr=0x0300 net=0 elements=2 key=yes"));
    EXPECT_EQ(gw_->pxProvCliStart(1, kLink, 0, 0, 0x0300), BLEMESH_STACK_ERR_STATE);
    EXPECT_EQ(gw_->pxProvCliReset(), 0);
    EXPECT_EQ(gw_->pxProvCliStart(1, kLink, 0, 0, 0x0300), 0);
    // The server's address sits in the upper 16 bits of the second argument. A session is open at
    // this point, yet this call and the next report their own errors and not the state error, so
    // those checks come first.
    EXPECT_EQ(gw_->pxProvCliStart(3, 0x05000000, 0, 0, 0x0400), BLEMESH_STACK_ERR_SEND);  // no key for server 0x0500
    EXPECT_EQ(gw_->pxProvCliStart(1, 0, 0, 0, 0x0400), BLEMESH_STACK_ERR_PARAM);
}

TEST_F(StackTable, HealthClientReadsClearsAndTestsTheNodesFaults) {
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    const Key appKey = keyOf(kAppKey);
    constexpr uint16_t kHealthModel = 0x0002, kCompany = 0x0211;
    ASSERT_EQ(gw_->pxCfgCliAppKeyAdd(0, kNode, 0, 0, appKey.data(), adv.bytes), 0);
    pump();
    // The health model can answer under the application key only once that key is bound to it.
    ASSERT_EQ(gw_->pxCfgCliModelAppBind(0, kNode, kNode, 0, kHealthModel, BLEMESH_SIG_COMPANY, adv.bytes), 0);
    pump();
    models_->addFault(0x0a);
    models_->addFault(0x42);
    ASSERT_EQ(gw_->pxHealthCliFaultGet(0, kNode, 0, kCompany, adv.bytes), 0);
    pump();
    // The faults are listed in the order they were added, one byte each.
    EXPECT_TRUE(reported("health src=0x0100 test=0 company=0x0211 faults=0a42"));
    h->reports.clear();
    ASSERT_EQ(gw_->pxHealthCliFaultClear(0, kNode, 0, kCompany, adv.bytes), 0);
    ASSERT_EQ(gw_->pxHealthCliFaultTest(0, kNode, 0, kCompany, 0, adv.bytes), 0);
    pump();
    // Compares the complete list: the clear and the test bring one status each, both without
    // faults, and nothing else is reported.
    EXPECT_EQ(h->reports, (std::vector<std::string>{"health src=0x0100 test=0 company=0x0211 faults=",
                                                    "health src=0x0100 test=0 company=0x0211 faults="}));
    EXPECT_EQ(gw_->pxHealthCliFaultGet(1, kNode, 0, kCompany, adv.bytes), BLEMESH_STACK_ERR_PARAM);
}

TEST_F(StackTable, OtherConfigurationStatusesReachTheConfigurationClientWhole) {
    // Node Reset Status has no callback of its own.
    const UserContext adv = UserContext::bearer(BLEMESH_BEARER_ADV);
    // A message without parameters may pass a null pointer with length 0. The answer, opcode
    // 0x804a, arrives through the general configuration callback with its opcode and length.
    ASSERT_EQ(gw_->pxCfgCliSendMessage(0, kNode, 0x8049, 0, nullptr, adv.bytes), 0);
    pump();
    EXPECT_TRUE(reported("cfgmsg src=0x0100 opcode=0x804a len=0"));
}

}  // namespace
}  // namespace blemesh
