// Advertising reports, discovery clients and source address offsets, with
// the bearer set up on its own and the stack's receive entry recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "mesh_mgr_adv.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_queue.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/log_capture.h"

namespace {

// Keeps the result by value, so a test can inspect it after the callback has returned.
struct Seen {
    uint8_t client;
    mesh_mgr_discover_result result;
};
// The callback gets only a client id and a result, with no pointer to the fixture, so the record
// is kept at namespace scope and cleared in SetUp.
std::vector<Seen> seen;
void record(uint8_t client, const mesh_mgr_discover_result *result) { seen.push_back({client, *result}); }

struct StackRx {
    std::vector<uint8_t> context, data;
    uint16_t length = 0;
};
std::vector<StackRx> received;
// Copies the whole receive context and exactly the announced number of data bytes, so the tests
// can check both after the call.
int recvData(const uint8_t *rx, const uint8_t *data, uint16_t length) {
    received.push_back({std::vector<uint8_t>(rx, rx + MESH_MGR_USRCTX_SIZE), std::vector<uint8_t>(data, data + length),
                        length});
    return 0;
}
// Only the receive entry is set. The other three are null, so this interface suits the receive
// path alone.
const BLEMesh_Interface recorder{nullptr, nullptr, recvData, nullptr};

const uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};

// process_mesh_adv_pkt takes no length, so each test report is padded with zeros to a fixed 32
// bytes. A longer input would be cut to that size.
std::vector<uint8_t> scanRecord(std::vector<uint8_t> ad) {
    ad.resize(32, 0);
    return ad;
}

std::vector<uint8_t> unprovBeacon() {
    // The length 0x14 is 20: the type 0x2B, the beacon type 0x00, 16 UUID bytes and two OOB bytes.
    std::vector<uint8_t> ad{0x14, 0x2B, 0x00};
    for (uint8_t i = 0; i < 16; ++i) ad.push_back(uint8_t(0xA0 + i));
    ad.push_back(0x34);  // OOB, little-endian
    ad.push_back(0x12);
    return scanRecord(ad);
}

class MeshAdvBearer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mesh_mgr_adv_init(), 0);
        seen.clear();
        received.clear();
        // mesh_interface is a global of the manager. The fixture swaps in the recorder and puts
        // the old value back in TearDown, so a test may change it freely.
        saved_ = mesh_interface;
        mesh_interface = &recorder;
    }
    void TearDown() override {
        mesh_interface = saved_;
        mesh_mgr_adv_deinit();
    }
    // Registers record for one discovery type and returns the id it was given. It uses EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    uint8_t client(uint8_t type, bool discover) {
        uint8_t id = 0;
        EXPECT_EQ(mesh_mgr_adv_register(record, type, &id), 0);
        if (discover) {
            EXPECT_EQ(mesh_mgr_adv_discover(id, 1), 0);
        }
        return id;
    }
    const BLEMesh_Interface *saved_ = nullptr;
};

TEST_F(MeshAdvBearer, ABeaconReachesOnlyUnprovisionedClientsWithDiscoveryEnabled) {
    // Only this client meets both conditions. The second has the right type but no discovery
    // enabled, the third has discovery enabled for another type.
    const uint8_t listening = client(MESH_MGR_DISCOVER_UNPROV, true);
    client(MESH_MGR_DISCOVER_UNPROV, false);
    client(MESH_MGR_DISCOVER_PROXY, true);
    const auto ad = unprovBeacon();
    EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -70), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].client, listening);
    const mesh_mgr_discover_result &r = seen[0].result;
    EXPECT_EQ(std::memcmp(r.address, kAddress, 6), 0);
    EXPECT_EQ(r.rssi, -70);
    EXPECT_EQ(r.discover_type, MESH_MGR_DISCOVER_UNPROV);
    EXPECT_EQ(r.kind, 1);  // advertising bearer
    // The UUID starts after the length, the AD type and the beacon type, hence the offset of 3.
    EXPECT_EQ(std::memcmp(r.identity, ad.data() + 3, 16), 0);
    EXPECT_EQ(r.oob_info, 0x1234);
    // An unprovisioned beacon is consumed by discovery and is not also passed to the stack.
    EXPECT_TRUE(received.empty());
}

TEST_F(MeshAdvBearer, ServiceDataBecomesTheDiscoveryResultOfItsHeader) {
    client(MESH_MGR_DISCOVER_UNPROV, true);
    client(MESH_MGR_DISCOVER_PROXY, true);
    struct Case {
        std::vector<uint8_t> header;
        uint8_t type, kind;
        size_t identity;
    };
    // Each header is a list with one 16-bit service UUID followed by the start of its service
    // data. The length of that second element sets the identity size: 0x15 is 21, for type, UUID,
    // 16 identity bytes and two OOB bytes; 0x0C is 12, for type, UUID, a kind byte and 8 identity
    // bytes.
    const std::vector<Case> cases{
        {{0x03, 0x03, 0x27, 0x18, 0x15, 0x16, 0x27, 0x18}, MESH_MGR_DISCOVER_UNPROV, 2, 16},
        {{0x03, 0x03, 0x28, 0x18, 0x0C, 0x16, 0x28, 0x18, 0x00}, MESH_MGR_DISCOVER_PROXY, 0, 8},
        {{0x03, 0x03, 0x28, 0x18, 0x14, 0x16, 0x28, 0x18, 0x01}, MESH_MGR_DISCOVER_PROXY, 1, 16},
    };
    for (const Case &c : cases) {
        seen.clear();
        // A flags element comes first, so the service elements begin at offset 3.
        std::vector<uint8_t> ad{0x02, 0x01, 0x06};
        ad.insert(ad.end(), c.header.begin(), c.header.end());
        // The 18 bytes fill the longest case, 16 of identity and two of OOB. In the shorter cases
        // the rest lies beyond the service data.
        for (uint8_t i = 0; i < 18; ++i) ad.push_back(uint8_t(0x40 + i));
        ad = scanRecord(ad);
        EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -60), 0);
        ASSERT_EQ(seen.size(), 1u);
        const mesh_mgr_discover_result &r = seen[0].result;
        EXPECT_EQ(r.discover_type, c.type);
        EXPECT_EQ(r.kind, c.kind);
        const uint8_t *identity = ad.data() + 3 + c.header.size();
        EXPECT_EQ(std::memcmp(r.identity, identity, c.identity), 0);
        // The 8-byte identity must leave the rest of the field zero, although the report itself
        // continues with 0x48 and up.
        for (size_t i = c.identity; i < 16; ++i) EXPECT_EQ(r.identity[i], 0);
        // The two bytes after the identity are 0x50 and 0x51, read little-endian as 0x5150, which
        // is what the sum gives.
        if (c.type == MESH_MGR_DISCOVER_UNPROV) EXPECT_EQ(r.oob_info, 0x4140 + 0x0202 * 8);
        else EXPECT_EQ(r.oob_info, 0);
    }
}

TEST_F(MeshAdvBearer, OtherFlagsFirstServiceDataIsRefusedAndReachesNoOne) {
    client(MESH_MGR_DISCOVER_UNPROV, true);
    client(MESH_MGR_DISCOVER_PROXY, true);
    // Well formed, but for service 0x180F instead of 0x1827 or 0x1828. Starting with flags, it
    // returns 1, whereas the foreign report without flags in a later test returns 0.
    const auto ad = scanRecord({0x02, 0x01, 0x06, 0x03, 0x03, 0x0F, 0x18, 0x04, 0x16, 0x0F, 0x18, 0x50});
    EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -60), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(received.empty());
}

TEST_F(MeshAdvBearer, RemoteScanReportsReachUnprovisionedClients) {
    const uint8_t listening = client(MESH_MGR_DISCOVER_UNPROV, true);
    client(MESH_MGR_DISCOVER_PROXY, true);
    uint8_t uuid[16];
    for (uint8_t i = 0; i < 16; ++i) uuid[i] = uint8_t(0x70 + i);
    // The RSSI arrives as an unsigned byte and must be sign-extended: 0xC4 is 196, or 196 - 256 =
    // -60, while 0x05 stays 5.
    for (const auto &c : {std::pair<uint8_t, int32_t>{0xC4, -60}, {0x05, 5}}) {
        seen.clear();
        // Calls the entry in the manager's callback table directly. The first two arguments come
        // back as net_key_index and server_address.
        mesh_mgr_gateway_cb.mesh_remote_prov_cli_scan_report_cb(0x0002, 0x0105, c.first, uuid, 0x0A0B);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].client, listening);
        const mesh_mgr_discover_result &r = seen[0].result;
        EXPECT_EQ(r.rssi, c.second);
        EXPECT_EQ(r.kind, MESH_MGR_DISCOVER_BEARER_REMOTE);
        EXPECT_EQ(std::memcmp(r.identity, uuid, 16), 0);
        EXPECT_EQ(r.oob_info, 0x0A0B);
        EXPECT_EQ(r.net_key_index, 0x0002);
        EXPECT_EQ(r.server_address, 0x0105);
        // The remote report carries no device address, so the field must read as zeros.
        for (uint8_t byte : r.address) EXPECT_EQ(byte, 0);
    }
}

TEST_F(MeshAdvBearer, MeshPacketsGoToTheStackWithLength32AndTheirRssi) {
    for (uint8_t type : {0x29, 0x2A, 0x2B}) {
        received.clear();
        // The byte after the type is 0x11, not 0x00, so even the 0x2B report is no unprovisioned
        // beacon and goes to the stack like the other two.
        const auto ad = scanRecord({0x08, type, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
        EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -84), 0);
        ASSERT_EQ(received.size(), 1u) << int(type);
        // The stack gets the full padded report, not the 9 bytes that the AD length describes.
        EXPECT_EQ(received[0].length, 32);
        EXPECT_EQ(received[0].data, ad);
        const auto &rx = received[0].context;
        // Receive context as checked here: the bearer in byte 0, the sender's address in bytes 4
        // to 9, the RSSI as a signed byte at 43 and 0xFF at 44.
        EXPECT_EQ(rx[0], MESH_MGR_BEARER_ADV);
        EXPECT_EQ(std::vector<uint8_t>(rx.begin() + 4, rx.begin() + 10), std::vector<uint8_t>(kAddress, kAddress + 6));
        EXPECT_EQ(int8_t(rx[43]), -84);
        EXPECT_EQ(rx[44], 0xFF);
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(MeshAdvBearer, ShortAndForeignAdsAreIgnoredAndAMissingStackIsAnError) {
    // In turn: an empty element, a mesh type with no payload, and a manufacturer-specific type.
    // They are ignored with 0, whereas a null report is an error.
    for (const auto &ad : {scanRecord({0x00}), scanRecord({0x01, 0x2A}), scanRecord({0x05, 0xFF, 1, 2, 3, 4})})
        EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -50), 0);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(process_mesh_adv_pkt(nullptr, kAddress, -50), 1);
    mesh_interface = nullptr;
    port::testing::LogCapture log;
    // This mesh packet has a payload and would be accepted with an interface present, so the 1
    // comes from the missing interface.
    const auto ad = scanRecord({0x03, 0x2A, 1, 2});
    EXPECT_EQ(process_mesh_adv_pkt(ad.data(), kAddress, -50), 1);
    EXPECT_TRUE(log.contains("stack interface not initialized"));
}

TEST_F(MeshAdvBearer, ClientRegistryHandsOutIdsOneTo254) {
    uint8_t id = 0;
    EXPECT_EQ(mesh_mgr_adv_register(nullptr, 1, &id), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(mesh_mgr_adv_register(record, 1, nullptr), MESH_MGR_STATUS_INVALID_PARAM);
    for (int expected = 1; expected <= 254; ++expected) {
        ASSERT_EQ(mesh_mgr_adv_register(record, 1, &id), 0);
        ASSERT_EQ(id, expected);
    }
    // All 254 ids are taken, so the next request fails instead of wrapping to 0 or handing out
    // 255.
    EXPECT_EQ(mesh_mgr_adv_register(record, 1, &id), MESH_MGR_STATUS_NO_RESOURCE);
    // Freeing 7 leaves a single gap in a full registry. A second release of the same id is
    // refused.
    EXPECT_EQ(mesh_mgr_adv_deregister(7), 0);
    EXPECT_EQ(mesh_mgr_adv_deregister(7), MESH_MGR_STATUS_INVALID_PARAM);
    EXPECT_EQ(mesh_mgr_adv_deregister(0), MESH_MGR_STATUS_INVALID_PARAM);
    ASSERT_EQ(mesh_mgr_adv_register(record, 1, &id), 0);
    EXPECT_EQ(id, 7);  // the lowest free id
}

TEST_F(MeshAdvBearer, DiscoverAcceptsRegisteredIdsBelowTen) {
    // Registration gives out ids 1 to 10, so 10 is a valid client that discovery still turns down.
    for (int i = 0; i < 10; ++i) client(MESH_MGR_DISCOVER_UNPROV, false);
    EXPECT_EQ(mesh_mgr_adv_discover(10, 1), 1);  // registered, but beyond the discover range
    EXPECT_EQ(mesh_mgr_adv_discover(0, 1), 1);   // never registered
    port::testing::LogCapture log;
    EXPECT_EQ(mesh_mgr_adv_discover(3, 1), 0);
    // Enabling twice succeeds and only leaves a log line, so a caller need not track the state.
    EXPECT_EQ(mesh_mgr_adv_discover(3, 1), 0);
    EXPECT_TRUE(log.contains("adv discover is already enabled for client_id = 3"));
}

TEST_F(MeshAdvBearer, SendingWithoutTheRadioDropsAndCountsTheRefusedPacket) {
    port::testing::LogCapture log;
    const uint8_t packet[31] = {0x1E, 0x2A};
    // The send returns 0 even though the radio start fails. The return value covers the arguments,
    // and the loss shows up only in the log.
    EXPECT_EQ(mesh_mgr_adv_send(packet, 31, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("blemeshBtal_startAdv() failed, dropping adv packet"));
    for (uint16_t length : {0, 32}) EXPECT_EQ(mesh_mgr_adv_send(packet, length, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(mesh_mgr_adv_send(nullptr, 5, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(mesh_mgr_adv_process_send_complete(0, 0), 1);  // the dropped packet left its instance empty
    // With no packet held by the instance, a start event is refused just like a completion.
    EXPECT_EQ(mesh_mgr_adv_process_send_started(0, 4), 1);
}

TEST_F(MeshAdvBearer, SourceAddressOffsetsRotateOverTheInstances) {
    struct Case {
        uint8_t addresses;
        std::vector<uint16_t> adv;
        uint16_t gatt;
    };
    // With six addresses the advertising offsets cycle through 1 to 4 and GATT gets 5. With three
    // they cycle through 1 and 2, and GATT falls back to 0. With a single address every offset is
    // 0.
    const std::vector<Case> cases{
        {6, {1, 2, 3, 4, 1, 2, 3, 4}, 5},
        {3, {1, 2, 1, 2}, 0},
        {1, {0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        // Each case takes whole rounds, so the next one starts at offset 1 again.
        mesh_cdb_api_set_num_tessel_addresses(c.addresses);
        std::vector<uint16_t> adv;
        for (size_t i = 0; i < c.adv.size(); ++i) {
            uint8_t tx[MESH_MGR_USRCTX_SIZE];
            mesh_mgr_usrctx_tx_clear(tx);
            ASSERT_EQ(mesh_mgr_bearer_set_usrctx_adv(tx), 0);
            EXPECT_EQ(tx[0], MESH_MGR_BEARER_ADV);
            // On transmit, bytes 43 and 44 hold the offset, low byte first. In a receive context
            // byte 43 holds the RSSI instead.
            adv.push_back(uint16_t(tx[43] | tx[44] << 8));
        }
        EXPECT_EQ(adv, c.adv) << int(c.addresses);
        uint8_t tx[MESH_MGR_USRCTX_SIZE];
        mesh_mgr_usrctx_tx_clear(tx);
        ASSERT_EQ(mesh_mgr_bearer_set_usrctx_gatt(tx, 0x0102), 0);
        EXPECT_EQ(tx[0], MESH_MGR_BEARER_GATT);
        // The two bytes of 0x0102 differ, so this check also fixes the byte order of the second
        // argument.
        EXPECT_EQ(tx[4] | tx[5] << 8, 0x0102);
        EXPECT_EQ(tx[43] | tx[44] << 8, c.gatt) << int(c.addresses);
        EXPECT_EQ(tx[45], 0xFF);
    }
    mesh_cdb_api_set_num_tessel_addresses(0);
    // Starts at a value other than 0, so the check below proves that the output is cleared even
    // when the call fails.
    uint16_t offset = 9;
    EXPECT_EQ(mesh_mgr_bearer_srcaddr_offset_adv(&offset), MESH_MGR_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(mesh_mgr_bearer_set_usrctx_adv(nullptr), MESH_MGR_STATUS_INVALID_PARAM);
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    EXPECT_EQ(mesh_mgr_bearer_set_usrctx_gatt(tx, 0), MESH_MGR_STATUS_INVALID_PARAM);
}

}  // namespace
