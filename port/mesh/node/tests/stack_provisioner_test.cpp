// The mesh stack library as the manager drives it, against simulated nodes
// in their own processes on the meshair radio: this test is the
// provisioner, calling the stack's tables directly on one "manager thread"
// (a mutex) and feeding it what the Bluetooth layer reports.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beacons.h"
#include "blemesh_btal.h"
#include "blemesh_stack.h"
#include "node_models.h"
#include "hex.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace blemesh {
namespace {

using port::testing::ProgramSession;

// These values are hex text. SetUp() and the tests decode them with fromHex() where bytes are
// needed, while the UUIDs and the static OOB value also go to the node programs as arguments. The
// test compares kUuidB with toHex() output as a string, so it must be spelled exactly as toHex()
// prints it.
const char kNetKey[] = "7dd7364cd842ad18c17c2b820c84c3d6";
const char kAppKey[] = "6351a8f2f6682d87a87fec9357e0a69f";
const char kUuidA[] = "000102030405060708090a0b0c0d0e0a";
const char kUuidB[] = "000102030405060708090a0b0c0d0e0b";
const char kStaticOob[] = "00112233445566778899aabbccddeeff";
// The first three are unicast addresses, one for this provisioner and one for each node it
// provisions. 0xc002 lies in the range the mesh standard keeps for groups.
constexpr uint16_t kSelf = 0x0001, kNodeA = 0x0100, kNodeB = 0x0200, kGroup = 0xc002;
// connect() waits for exactly this MTU, so a connection that is granted another value counts as
// failed there.
constexpr uint16_t kMtu = 69;
// The standard mesh GATT characteristics: the client writes to the In ones and gets notifications
// from the Out ones.
constexpr uint16_t kProvisioningIn = 0x2adb, kProvisioningOut = 0x2adc, kProxyIn = 0x2add, kProxyOut = 0x2ade;

// Stores the low byte first: 0x0102 becomes 02 01.
void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The stack's timers (its retransmissions and beacons) are held: none comes
// due, since the test never moves their clock. The air here loses nothing
// but what a link cuts off whole, so a segment is acknowledged without being
// sent again; on real time the stack gave a node four 200 ms rounds to
// answer before it gave the message up, which a loaded machine did not
// always allow.
struct Timer {
    blemesh_timer_fn fn = nullptr;
    void *data = nullptr;
    // This flag is all that the last entry of kAdapter looks at; fn and data are kept but not
    // called here.
    bool running = false;
};

// The manager's side: everything under one lock, as on its thread.
struct Manager {
    // The report callbacks and the adapter entries touch the fields below without locking, because
    // they run inside stack calls whose caller already holds this mutex. It is not recursive, so
    // taking it again from one of them would hang.
    std::mutex mutex;
    const BLEMesh_Interface *mesh = nullptr;
    const BLEMesh_Gateway *gw = nullptr;
    // Held by pointer because the stack keeps the raw Timer address; growing the vector must not
    // move a Timer. Entries live until the manager is deleted.
    std::vector<std::unique_ptr<Timer>> timers;
    std::map<uint16_t, uint16_t> services;  // GATT handle -> service it was connected for
    // Zero stands for "not connected yet", which connect() relies on while it polls.
    uint16_t connected = 0;
    bool notifying = false;
    // 23 is the ATT default, in force until an exchange succeeds.
    uint16_t mtu = 23;
    // One line of text for each callback, in order of arrival. Lines stay until a test clears
    // them, so waiting for a text that has appeared before needs a clear first.
    std::vector<std::string> reports;
    Bytes scannedUuid;
    Bytes missing;  // the last block status's list of missing chunks
    // Compares whole lines, so "filter 0 1" is not satisfied by "filter 0 13". It takes no lock
    // itself.
    bool has(const std::string &text) {
        for (const auto &r : reports)
            if (r == text) return true;
        return false;
    }
};
// A global, because the callbacks are plain function pointers and can capture nothing. SetUp()
// must set it before pxInit(), and TearDown() may delete it only after pxDeinit().
Manager *manager = nullptr;

// Declared apart from its definition because GCC does not accept the attribute on a definition.
// With it the compiler checks the arguments of each call against the format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    // Text longer than 255 characters is cut, which would make an exact match in has() fail.
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The entries are matched to the fields of adapter_cb by position, so their order must follow that
// struct: send an advertisement, write over GATT, then create, stop, start and query a timer.
const adapter_cb kAdapter = {
    [](const uint8_t *data, uint16_t length, const uint8_t *, void *, void *) {
        return blemeshBtal_startAdv(0, 20, 200, data, uint8_t(length));
    },
    [](uint16_t handle, const uint8_t *data, uint16_t length, const uint8_t *) {
        // The stack passes only a connection handle. The service that connect() recorded for it
        // decides which characteristic takes the write, so that record must exist before the stack
        // is told of the bearer.
        const uint16_t service = manager->services[handle];
        return blemeshBtal_writeCharacteristic(handle, service,
                                               service == kProvisioningService ? kProvisioningIn : kProxyIn, data,
                                               length);
    },
    [](void **timer, blemesh_timer_fn fn, void *data) {
        manager->timers.push_back(std::make_unique<Timer>());
        manager->timers.back()->fn = fn;
        manager->timers.back()->data = data;
        *timer = manager->timers.back().get();
        return 0;
    },
    [](void *timer) {
        static_cast<Timer *>(timer)->running = false;
        return 0;
    },
    [](void *timer, uint32_t) {
        // Starting ignores the interval. The query below answers 100 more than whatever value it
        // is given while the timer runs, and 0 once it is stopped, so a running timer stays the
        // same distance ahead.
        static_cast<Timer *>(timer)->running = true;
        return 0;
    },
    [](void *timer, uint32_t value) { return static_cast<Timer *>(timer)->running ? value + 100 : 0u; },
};

// Each callback turns its arguments into one line for Manager::reports, which the tests then wait
// for by exact text. Changing a format here means changing the expected strings in the tests too.
gateway_cb callbacks() {
    gateway_cb cb{};
    // Static OOB when the device offers it, as the manager does for devices
    // it knows the value of.
    cb.mesh_remote_cap_cb = [](uint8_t elements, uint16_t, uint8_t, uint8_t staticOob, uint8_t, uint16_t, uint8_t,
                               uint16_t) {
        manager->reports.push_back(format("capabilities %u static %u", elements, staticOob));
        // Answers the capabilities from inside the callback: the third argument is 1 if the device
        // offers static OOB and 0 if not. It uses the gateway directly, since call() would try to
        // take the lock already held.
        manager->gw->pxProvCliSetAuth(0, 0, staticOob & 1, 0, 0);
    };
    cb.mesh_oob_val_cb = [](uint8_t, uint8_t, uint8_t) {
        Bytes oob;
        fromHex(kStaticOob, oob);
        return manager->gw->pxProvCliSetOobValue(oob.data(), uint8_t(oob.size()));
    };
    cb.mesh_prov_status_cb = [](uint8_t status, uint32_t word, uint32_t, const uint8_t *key) {
        // The low 16 bits of the word are the new node's address. The key itself is not printed,
        // just whether one was given.
        manager->reports.push_back(format("provisioned %u 0x%04x %s", status, word & 0xffff, key ? "key" : "-"));
    };
    cb.mesh_remote_prov_cli_scan_report_cb = [](uint16_t, uint16_t server, uint8_t, const uint8_t uuid[16],
                                                uint16_t) {
        // Kept as bytes for the later link open, which needs the UUID exactly as scanned.
        manager->scannedUuid.assign(uuid, uuid + 16);
        manager->reports.push_back(format("scanned 0x%04x %s", server, toHex(manager->scannedUuid).c_str()));
    };
    cb.mesh_remote_prov_cli_link_report_cb = [](uint16_t, uint16_t server, uint8_t status, uint8_t state, uint8_t) {
        manager->reports.push_back(format("link report 0x%04x %u %u", server, status, state));
    };
    cb.mesh_proxy_filter_status_cb = [](uint16_t, uint8_t type, uint16_t size) {
        manager->reports.push_back(format("filter %u %u", type, size));
    };
    cb.mesh_app_key_added_cb = [](uint8_t status, uint16_t src, uint16_t app) {
        manager->reports.push_back(format("appkey 0x%04x %u %u", src, status, app));
    };
    cb.mesh_bind_confim_cb = [](uint16_t, uint16_t src, uint8_t status, uint16_t, uint16_t model, uint16_t) {
        manager->reports.push_back(format("bind 0x%04x %u 0x%04x", src, status, model));
    };
    cb.mesh_model_pub_cb = [](uint8_t status, uint16_t src, uint16_t, uint32_t, uint16_t pub, uint16_t, uint8_t,
                              uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
        manager->reports.push_back(format("pub 0x%04x %u 0x%04x", src, status, pub));
    };
    cb.mesh_model_sub_cb = [](uint8_t status, uint16_t elem, uint32_t, uint16_t sub) {
        manager->reports.push_back(format("sub 0x%04x %u 0x%04x", elem, status, sub));
    };
    cb.mesh_model_status_cb = [](uint16_t src, uint16_t, uint8_t, uint8_t, const uint8_t *payload, uint16_t length,
                                 uint32_t opcode, const uint8_t *rx) {
        // The last figure is the first byte of the receive context, the place where onScan() and
        // onNotification() put the bearer.
        manager->reports.push_back(format("model 0x%04x 0x%04x %s bearer %u", src, opcode,
                                          toHex(Bytes(payload, payload + length)).c_str(), rx[0]));
    };
    cb.mesh_blob_info_status_cb = [](uint16_t node, uint8_t minLog, uint8_t maxLog, uint16_t, uint16_t maxChunk,
                                     uint32_t, uint16_t, uint8_t modes) {
        manager->reports.push_back(format("blob info 0x%04x %u-%u %u %u", node, minLog, maxLog, maxChunk, modes));
    };
    cb.mesh_blob_xfer_status_cb = [](uint16_t node, uint8_t status, uint8_t, uint8_t phase, uint8_t, uint64_t id,
                                     uint8_t, uint32_t, uint8_t, uint16_t, const uint8_t *, uint16_t) {
        // The ID is printed as a number without leading zeros, so 0x0102030405060708 reads
        // 102030405060708. The firmware update status below prints the same ID as bytes in their
        // order on the air, 0807060504030201.
        manager->reports.push_back(
            format("blob transfer 0x%04x %u phase %u id %llx", node, status, phase, (unsigned long long)id));
    };
    cb.mesh_blob_block_status_cb = [](uint16_t node, uint8_t status, uint8_t fmt, uint16_t block, uint16_t,
                                      const uint8_t *missing, uint16_t length) {
        // The list is stored before the report is added, and both happen under one hold of the
        // lock, so whoever sees the report also sees the list that came with it.
        manager->missing.assign(missing, missing + length);
        manager->reports.push_back(format("blob block 0x%04x %u block %u format %u", node, status, block, fmt));
    };
    cb.mesh_fw_update_info_status_cb = [](uint16_t, uint16_t node, uint8_t count, uint8_t first,
                                          const uint8_t *entries) {
        // The first byte of an entry is the length of the firmware ID that follows it, so 07 is
        // followed by seven ID bytes. Just the first entry is reported, and with a count of zero
        // the entries are not read at all.
        const std::string id = count ? toHex(Bytes(entries + 1, entries + 1 + entries[0])) : "-";
        manager->reports.push_back(format("fw info 0x%04x %u %u %s", node, count, first, id.c_str()));
    };
    cb.mesh_fw_update_metadata_status_cb = [](uint16_t, uint16_t node, uint8_t status, uint8_t, uint8_t index) {
        manager->reports.push_back(format("fw metadata 0x%04x %u %u", node, status, index));
    };
    cb.mesh_fw_update_status_cb = [](uint16_t, uint16_t node, uint8_t status, uint8_t phase, uint8_t ttl, uint8_t,
                                     uint16_t timeoutBase, const uint8_t blobId[8], uint8_t) {
        manager->reports.push_back(format("fw update 0x%04x %u phase %u ttl %u base %u id %s", node, status, phase, ttl,
                                          timeoutBase, toHex(Bytes(blobId, blobId + 8)).c_str()));
    };
    return cb;
}

// The Bluetooth layer's reports, handed to the stack under the lock.
void onScan(const blemeshBtal_scanRecord_t *record, int) {
    // Receive context for an advertisement: the bearer in byte 0, the sender's address in bytes 4
    // to 9, the signal strength in byte 43 and zeros elsewhere. A strength of -60 is stored as
    // 0xc4.
    uint8_t rx[BLEMESH_USER_CTX_SIZE] = {BLEMESH_BEARER_ADV};
    memcpy(rx + 4, record->address, 6);
    rx[43] = uint8_t(int8_t(record->rssi));
    std::lock_guard<std::mutex> lock(manager->mutex);
    manager->mesh->pxRecvData(rx, record->data, BLEMESH_BTAL_ADV_DATA_SIZE);
}

void onNotification(uint16_t handle, uint16_t, uint16_t, const uint8_t *data, uint16_t length) {
    uint8_t rx[BLEMESH_USER_CTX_SIZE] = {BLEMESH_BEARER_GATT};
    // Over GATT the connection handle takes the place that the sender's address has for
    // advertisements, so byte 0 decides how bytes 4 onwards are read.
    putLe16(rx + 4, handle);
    std::lock_guard<std::mutex> lock(manager->mutex);
    manager->mesh->pxRecvData(rx, data, length);
}

// Context for sending over one GATT connection, laid out as in onNotification(). It is bound to
// the handle it was built with, so a reconnect needs a new one.
struct TxContext {
    uint8_t bytes[BLEMESH_USER_CTX_SIZE]{};
    explicit TxContext(uint16_t handle) {
        bytes[0] = BLEMESH_BEARER_GATT;
        putLe16(bytes + 4, handle);
    }
};

class StackProvisioner : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        socket_ = root_ + "/air.sock";
        // Set before the Bluetooth layer and the node programs start; the nodes get no socket
        // argument.
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        air_ = std::make_unique<ProgramSession>(
            MESHAIR_PROGRAM, std::vector<std::string>{"--socket", socket_, "--pcap", root_ + "/air.pcap"});
        ASSERT_FALSE(air_->waitFor("ready").empty());

        // Must exist before pxInit(), since the adapter entries use it as soon as the stack calls
        // them.
        manager = new Manager();
        manager->mesh = BLEMesh_GetMeshInterface();
        ASSERT_EQ(manager->mesh->pxInit(&kAdapter), 0);
        manager->gw = manager->mesh->pxGetGateway();
        callbacks_ = callbacks();
        ASSERT_EQ(manager->gw->pxRegisterCallbacks(&callbacks_), 0);
        Bytes net, app;
        fromHex(kNetKey, net);
        fromHex(kAppKey, app);
        // Two entries of equal size, told apart by their first byte. The network key (2) has its
        // 16 bytes from offset 4, the application key (1) from offset 7. The bytes between stay
        // zero, and the tests refer to both keys by index 0.
        std::vector<uint8_t> keys(2 * BLEMESH_KEY_ENTRY_SIZE, 0);
        keys[0] = 2;
        std::copy(net.begin(), net.end(), keys.begin() + 4);
        keys[BLEMESH_KEY_ENTRY_SIZE] = 1;
        std::copy(app.begin(), app.end(), keys.begin() + BLEMESH_KEY_ENTRY_SIZE + 7);
        blemesh_config_t c{};
        c.sourceAddress = kSelf;
        c.addressCount = 1;
        c.defaultTtl = 7;
        c.keyList = keys.data();
        c.keyCount = 2;
        c.ivIndex = 0x12345678;
        ASSERT_EQ(manager->gw->pxSetNetworkConfig(&c), 0);

        // The same address as c0:00:00:00:00:01 in the test's "link" command. If the two differ,
        // the command no longer cuts this process off from node B.
        const uint8_t self[6] = {0xc0, 0, 0, 0, 0, 0x01};
        blemeshBtal_setAddress(self);
        blemeshBtal_callbacks_t cb{};
        cb.scanResult = onScan;
        cb.notification = onNotification;
        // A new connection is only noted here; connect() tells the stack about it later, once the
        // MTU and notifications are set. A lost one is passed to the stack at once, so that it
        // stops using the handle.
        cb.connState = [](int status, uint8_t state, uint16_t handle, const uint8_t *) {
            std::lock_guard<std::mutex> lock(manager->mutex);
            if (status == 0 && state) manager->connected = handle;
            if (!state) manager->gw->pxGattBearerStatus(handle, 0, 0);
        };
        cb.configMtu = [](int status, uint16_t, uint16_t mtu) {
            std::lock_guard<std::mutex> lock(manager->mutex);
            if (status == 0) manager->mtu = mtu;
        };
        cb.setNotification = [](int status, uint16_t, uint8_t enabled, uint16_t, uint16_t) {
            std::lock_guard<std::mutex> lock(manager->mutex);
            manager->notifying = status == 0 && enabled;
        };
        ASSERT_EQ(blemeshBtal_init(&cb), 0);
        // Comes last, because from here on onScan() may feed the stack, which must have its
        // callbacks and keys by then.
        ASSERT_EQ(blemeshBtal_startScan(), 0);
    }

    // The Bluetooth layer goes first because its callbacks use the manager. The nodes quit before
    // the radio they are attached to, and the manager is deleted last because stopping the stack
    // can still call the adapter. googletest runs this after a failed SetUp() too, hence the
    // checks for null.
    void TearDown() override {
        blemeshBtal_deinit();
        for (auto &node : nodes_)
            if (node->running()) {
                node->send("quit");
                node->finish();
            }
        nodes_.clear();
        if (air_ && air_->running()) {
            air_->send("quit");
            EXPECT_EQ(air_->finish(), 0);
        }
        if (manager) {
            manager->gw->pxGatewayDeinit();
            manager->mesh->pxDeinit();
            delete manager;
            manager = nullptr;
        }
        unsetenv("MESHAIR_SOCKET");
        PortRootTest::TearDown();
    }

    ProgramSession &startUnprovisioned(const char *uuid, const char *bdaddr, const char *profile,
                                       std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--uuid", uuid, "--bdaddr", bdaddr, "--profile", profile, "--beacon-ms", "200",
                                      "--state", root_ + "/node-" + uuid + ".state"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The sessions are held by pointer, so the reference returned for one node stays valid
        // when a later start grows the vector.
        nodes_.push_back(std::make_unique<ProgramSession>(MESHNODE_PROGRAM, args));
        // EXPECT rather than ASSERT, as googletest's fatal checks can only be used in functions
        // that return void.
        EXPECT_FALSE(nodes_.back()->waitFor("ready unprovisioned").empty());
        // Its provisioning service, then its scanning, as the radio sees them.
        EXPECT_FALSE(air_->waitFor(std::string("gatt ") + bdaddr + " 1").empty());
        EXPECT_FALSE(air_->waitFor(std::string("scan ") + bdaddr + " 1").empty());
        return *nodes_.back();
    }

    // Waits for a report (or `orElse`).
    bool await(const std::string &report, std::chrono::milliseconds limit = std::chrono::milliseconds(8000),
               const std::string &orElse = "") {
        // Looks every 2 ms and takes the lock afresh for each look, so the Bluetooth callbacks can
        // add reports in between. A report already present counts at once, a timeout gives false,
        // and an empty `orElse` is ignored.
        return port::testing::eventually(
            [&] {
                std::lock_guard<std::mutex> lock(manager->mutex);
                return manager->has(report) || (!orElse.empty() && manager->has(orElse));
            },
            limit, std::chrono::milliseconds(2));
    }

    // Connects to `address` for `service`, with the MTU and notifications
    // set; the stack learns of the bearer.
    uint16_t connect(const uint8_t address[6], uint16_t service) {
        {
            // Cleared before connecting, so that the waits below cannot be met by what an earlier
            // connection left behind.
            std::lock_guard<std::mutex> lock(manager->mutex);
            manager->connected = 0;
            manager->notifying = false;
        }
        if (blemeshBtal_connect(address, 0) != 0) return 0;
        if (!port::testing::eventually([] {
                std::lock_guard<std::mutex> lock(manager->mutex);
                return manager->connected != 0;
            }))
            return 0;
        const uint16_t handle = manager->connected;
        blemeshBtal_configMtu(handle, kMtu);
        blemeshBtal_setNotification(handle, 1, service,
                                    service == kProvisioningService ? kProvisioningOut : kProxyOut);
        if (!port::testing::eventually([] {
                std::lock_guard<std::mutex> lock(manager->mutex);
                return manager->notifying && manager->mtu == kMtu;
            }))
            return 0;
        std::lock_guard<std::mutex> lock(manager->mutex);
        // The service is recorded before the bearer is announced, because the stack may write as
        // soon as it knows of the bearer and the adapter then looks the service up. Both happen
        // under one hold of the lock.
        manager->services[handle] = service;
        manager->gw->pxGattBearerStatus(handle, kMtu, 1);
        return handle;
    }

    // Runs `f` on the gateway with the lock held and returns its result, 0 meaning accepted. The
    // answer usually arrives later as a report, so the pattern is call(), then await(). `f` may
    // use the manager's fields directly but must not call await() or call(), which would lock
    // again.
    template <typename F>
    int call(F f) {
        std::lock_guard<std::mutex> lock(manager->mutex);
        return f(*manager->gw);
    }

    std::string socket_;
    gateway_cb callbacks_{};
    std::unique_ptr<ProgramSession> air_;
    std::vector<std::unique_ptr<ProgramSession>> nodes_;
};

TEST_F(StackProvisioner, ProvisionsOverPbGattAndRemotelyThenSwitchesThroughTheProxy) {
    ProgramSession &a = startUnprovisioned(kUuidA, "c0:00:00:00:00:0a", "generic", {"--static-oob", kStaticOob});
    ProgramSession &b = startUnprovisioned(kUuidB, "c0:00:00:00:00:0b", "switch", {"--lose-chunks", "7"});
    // B is out of this process's range: only A reaches it.
    air_->send("link c0:00:00:00:00:01 c0:00:00:00:00:0b loss 100");
    // Waits for the radio to confirm the cut, so that nothing sent to B afterwards gets there
    // directly.
    ASSERT_FALSE(air_->waitFor("ok link").empty());

    // A over PB-GATT, authenticated with its static OOB value.
    const uint8_t addressA[6] = {0xc0, 0, 0, 0, 0, 0x0a};
    uint16_t handle = connect(addressA, kProvisioningService);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxProvCliStart(1, handle, 0, 0, kNodeA); }), 0);
    ASSERT_TRUE(await("provisioned 0 0x0100 key"));
    EXPECT_TRUE(manager->has("capabilities 1 static 1"));
    EXPECT_FALSE(a.waitFor("provisioned 0x0100").empty());
    ASSERT_EQ(blemeshBtal_disconnect(handle), 0);
    // A has to offer its GATT service again after the disconnect before it can be connected to as
    // a proxy.
    ASSERT_FALSE(air_->waitFor("gatt c0:00:00:00:00:0a 1").empty());

    // A as the GATT proxy, its filter accepting this provisioner.
    handle = connect(addressA, kProxyService);
    ASSERT_NE(handle, 0);
    const TxContext proxy(handle);
    const uint16_t self[] = {kSelf};
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxProxyFilterAddAddr(handle, 0, self, 1); }), 0);
    ASSERT_TRUE(await("filter 0 1"));
    // A longer list goes out five addresses at a time; only the last status is reported.
    const uint16_t more[] = {0xD000, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206,
                             0x0207, 0x0208, 0x0209, 0x020a, 0x020b};
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxProxyFilterAddAddr(handle, 0, more, 12); }), 0);
    ASSERT_TRUE(await("filter 0 13"));
    // The filter holds 1 address already, so batches of five, five and two bring it to 6, 11 and
    // 13. The two middle sizes must not show up as reports.
    EXPECT_FALSE(manager->has("filter 0 6"));
    EXPECT_FALSE(manager->has("filter 0 11"));

    // B through A by remote provisioning.
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxRemoteProvCliScanStart(0, kNodeA, 4, 10, nullptr, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await(std::string("scanned 0x0100 ") + kUuidB));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxRemoteProvCliLinkOpen(0, kNodeA, manager->scannedUuid.data(), 10, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("link report 0x0100 0 2"));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  // The first argument selects the bearer: 1 above for the direct GATT connection,
                  // 3 here for provisioning through a remote server. That server's address goes in
                  // the upper half of the second argument, 0x0100 becoming 0x01000000, and the
                  // proxy connection is the fourth.
                  return gw.pxProvCliStart(3, uint32_t(kNodeA) << 16, 0, handle, kNodeB);
              }),
              0);
    // Given more time than the default because the whole exchange is relayed through A.
    ASSERT_TRUE(await("provisioned 0 0x0200 key", std::chrono::milliseconds(15000)));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxRemoteProvCliLinkClose(0, kNodeA, 0, proxy.bytes); }),
              0);
    EXPECT_FALSE(b.waitFor("provisioned 0x0200").empty());

    // B configured and switched through A's proxy.
    Bytes app;
    fromHex(kAppKey, app);
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  // The order of these steps matters: a model can be bound only to an application
                  // key the node already has, and it needs the binding before it can use that key
                  // for messages. B's own address also serves as the element address.
                  return gw.pxCfgCliAppKeyAdd(0, kNodeB, 0, 0, app.data(), proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("appkey 0x0200 0 0"));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxCfgCliModelAppBind(0, kNodeB, kNodeB, 0, 0x1000, BLEMESH_SIG_COMPANY, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("bind 0x0200 0 0x1000"));
    const blemesh_pub_params_t pub{kSelf, 0, 0, 7, 0, 0, 0, 0};
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxCfgCliModelPubSet(0, kNodeB, kNodeB, 0x1000, &pub, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("pub 0x0200 0 0x0001"));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxCfgCliModelSubAdd(0, kNodeB, kNodeB, kGroup, 0x1000, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("sub 0x0200 0 0xc002"));
    // Generic OnOff Set: the new state, on, then the transaction number 5. B's status message
    // 0x8204 answers with the state alone, 01.
    const uint8_t on[] = {1, 5};
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxSendModelMessage(kNodeB, 0, 0, 0x8202, on, sizeof on, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("model 0x0200 0x8204 01 bearer 2"));
    EXPECT_FALSE(b.waitFor("onoff 1").empty());

    // A 100 KB image by BLOB transfer through the proxy; B loses every
    // seventh chunk the first time and asks for it again.
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxCfgCliModelAppBind(0, kNodeB, kNodeB, 0, 0xff00, BLEMESH_PLATFORM_COMPANY_ID, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("bind 0x0200 0 0xff00"));
    Bytes image(100 * 1024);
    uint32_t x = 99;
    // A fixed seed makes the image the same on each run, and the unsigned arithmetic wraps by
    // definition. Varied content lets the final comparison notice chunks that were swapped or
    // written to the wrong place.
    for (auto &v : image) v = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    const std::string original = root_ + "/image.bin";
    FILE *f = std::fopen(original.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    std::fclose(f);

    // The firmware update the image is for: B's current firmware, the
    // metadata check, the start.
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxCfgCliModelAppBind(0, kNodeB, kNodeB, 0, 0xfe00, BLEMESH_PLATFORM_COMPANY_ID, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("bind 0x0200 0 0xfe00"));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxFwUpdateCliGet(0, 0, kNodeB, 0, 1, proxy.bytes); }),
              0);
    ASSERT_TRUE(await("fw info 0x0200 1 0 110203050100" "00"));  // company 0x0211, product 0x0503, version 1
    const uint8_t metadata[] = {0xaa, 0xbb};
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxFwUpdateCliMetadataCheck(0, 0, kNodeB, 0, metadata, sizeof metadata, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("fw metadata 0x0200 0 0"));
    const uint8_t blobIdBytes[8] = {8, 7, 6, 5, 4, 3, 2, 1};  // the BLOB ID below, little-endian
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  // The ID given here is the one the BLOB transfer below must use, as it ties the
                  // image to this update.
                  return gw.pxFwUpdateCliStart(0, 0, kNodeB, 2, 10, blobIdBytes, 0, metadata, sizeof metadata,
                                               proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("fw update 0x0200 0 phase 2 ttl 2 base 10 id 0807060504030201"));
    EXPECT_FALSE(b.waitFor("update phase 2").empty());

    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxBlobCliInfoGet(0, 0, kNodeB, proxy.bytes); }), 0);
    ASSERT_TRUE(await("blob info 0x0200 12-20 256 1"));  // blocks of 4 KiB at least
    constexpr uint64_t kBlobId = 0x0102030405060708ull;
    // A block size as a power of two: 2^12 is 4096 bytes, the smallest that B just reported. The
    // chunk size is the largest it reported, which makes 16 chunks a block.
    constexpr uint8_t kBlockLog = 12;
    constexpr uint16_t kChunk = 256;
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  return gw.pxBlobCliXferStart(0, 0, kNodeB, 0, kBlobId, uint32_t(image.size()), kBlockLog, kChunk,
                                               proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("blob transfer 0x0200 0 phase 2 id 102030405060708"));
    // Rounds up, so a partial last block would count as well. Here 102400 / 4096 is exactly 25.
    const size_t blockSize = size_t(1) << kBlockLog, blocks = (image.size() + blockSize - 1) / blockSize;
    int resent = 0;
    for (size_t block = 0; block < blocks; ++block) {
        // Format 2 means some chunks are missing and comes with the list of them; format 1 means
        // none are. A freshly started block answers with format 2.
        const std::string some = format("blob block 0x0200 0 block %zu format 2", block);
        const std::string none = format("blob block 0x0200 0 block %zu format 1", block);
        ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                      // Cleared under the same hold of the lock as the request, so the report
                      // awaited next can only have arrived after it. Clearing after the call could
                      // wipe out the answer.
                      manager->reports.clear();
                      return gw.pxBlobCliBlockStart(0, 0, kNodeB, uint16_t(block), kChunk, proxy.bytes);
                  }),
                  0);
        ASSERT_TRUE(await(some));
        // The first round sends the whole block, and later ones just what B still lists as
        // missing. Four rounds at most keep a block that never completes from looping for ever.
        for (int round = 0; round < 4 && !manager->has(none); ++round) {
            ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                          const Bytes missing = manager->missing;
                          manager->reports.clear();
                          for (size_t c = 0; c < missing.size() * 8; ++c) {
                              // One bit for each chunk, lowest bit first, set while the chunk is
                              // missing: chunk 10 is bit 2 of byte 1. Chunk 6 of block 3 starts at
                              // 3 * 4096 + 6 * 256 = 13824 in the image.
                              if (!(missing[c / 8] & (1u << (c % 8)))) continue;
                              resent += round > 0;
                              const size_t at = block * blockSize + c * kChunk;
                              // Shortens the last chunk if the image does not end on a chunk
                              // boundary; at the present size each chunk is a full 256 bytes.
                              const size_t length = std::min<size_t>(kChunk, image.size() - at);
                              if (gw.pxBlobCliChunkSend(0, 0, kNodeB, uint16_t(c), uint16_t(length), &image[at],
                                                        proxy.bytes) != 0)
                                  return -1;
                          }
                          // Asks for the block's state, and the answer refills the missing list
                          // for the next round.
                          return gw.pxBlobCliBlockGet(0, 0, kNodeB, proxy.bytes);
                      }),
                      0);
            ASSERT_TRUE(await(some, std::chrono::milliseconds(8000), none)) << "block " << block;
        }
        ASSERT_TRUE(manager->has(none)) << "block " << block;
    }
    // Without a resend the run would have passed without testing recovery from lost chunks at all.
    EXPECT_GT(resent, 0);
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxBlobCliXferGet(0, 0, kNodeB, proxy.bytes); }), 0);
    ASSERT_TRUE(await("blob transfer 0x0200 0 phase 4 id 102030405060708"));
    EXPECT_FALSE(b.waitFor("image 102400").empty());
    // B writes what it received next to its state file, whose name startUnprovisioned() chose. cmp
    // exits with 0 only if the two files are identical.
    const auto cmp = port::testing::runProgram(
        "/usr/bin/cmp", {original, root_ + "/node-" + kUuidB + ".state.image"});
    EXPECT_EQ(cmp.code, 0) << cmp.output;

    // Verified, applied, and back to idle with the firmware moved on.
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxFwUpdateCliUpdateGet(0, 0, kNodeB, proxy.bytes); }),
              0);
    ASSERT_TRUE(await("fw update 0x0200 0 phase 4 ttl 2 base 10 id 0807060504030201"));
    // Applied only after B has reported phase 4 for the update; the request moves it on to phase
    // 6.
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxFwUpdateCliApply(0, 0, kNodeB, proxy.bytes); }), 0);
    ASSERT_TRUE(await("fw update 0x0200 0 phase 6 ttl 2 base 10 id 0807060504030201"));
    EXPECT_FALSE(b.waitFor("firmware applied").empty());
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) {
                  // B has already said that it applied the firmware, so this asks again from an
                  // empty list for the phase after that.
                  manager->reports.clear();
                  return gw.pxFwUpdateCliUpdateGet(0, 0, kNodeB, proxy.bytes);
              }),
              0);
    ASSERT_TRUE(await("fw update 0x0200 0 phase 0 ttl 2 base 10 id 0807060504030201"));
    ASSERT_EQ(call([&](const BLEMesh_Gateway &gw) { return gw.pxFwUpdateCliGet(0, 0, kNodeB, 0, 1, proxy.bytes); }),
              0);
    // The last byte of the ID has gone from 00 to 01 since the first query, so this text cannot be
    // matched by the earlier report.
    ASSERT_TRUE(await("fw info 0x0200 1 0 11020305010001"));
}

}  // namespace
}  // namespace blemesh
