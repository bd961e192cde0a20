// Incoming advertising: discovery clients and the reports of the scan.
#include <cstring>

#include "blemesh_btal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Sorts the scan's advertising reports and keeps the table of clients that want discovery results.
// Unprovisioned device beacons and the provisioning and proxy service data become a discover
// result, which goes to each enabled client of the matching type. Other mesh packets are passed
// whole to the stack through mesh_interface, and unrelated advertising is ignored. A client
// registers, then enables discovery for its id; scanning is switched separately. The table is
// cleared by init and deinit, so clients register after init.
constexpr int kClientSlots = 256;
constexpr uint8_t kFirstId = 1;
constexpr uint8_t kLastId = 254;
constexpr uint8_t kDiscoverIdLimit = 10;

constexpr uint8_t kTypeFlags = 0x01;
constexpr uint8_t kTypePbAdv = 0x29;
constexpr uint8_t kTypeMeshMessage = 0x2A;
constexpr uint8_t kTypeMeshBeacon = 0x2B;
// The length byte does not count itself: 1 byte of type, 1 of beacon type, 16 of identity and 2 of
// OOB information make 20. A mesh beacon of another length goes to the stack.
constexpr uint8_t kUnprovBeaconLength = 0x14;
constexpr uint16_t kStackAdvLength = BLEMESH_BTAL_ADV_DATA_SIZE;
// For this bearer, the handle field of the receive context holds the advertiser's 6-byte address.
constexpr size_t kRxAddress = MESH_MGR_USRCTX_HANDLE;

struct Client {
    uint8_t in_use;
    mesh_mgr_adv_client_cb callback;
    uint8_t discover_type;
    uint8_t discover_enabled;
};

// The client id is the index. With 256 slots, an 8-bit id cannot run past the end.
Client clients[kClientSlots];

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// Fields not set here stay zero, including the rest of the identity when only 8 bytes are copied
// into it.
mesh_mgr_discover_result newResult(const uint8_t *address, int32_t rssi, uint8_t type, uint8_t kind) {
    mesh_mgr_discover_result result{};
    std::memcpy(result.address, address, sizeof result.address);
    result.rssi = rssi;
    result.discover_type = type;
    result.kind = kind;
    return result;
}

// A flags-first advertisement: provisioning or proxy service data.
int processServiceData(const uint8_t *data, const uint8_t *address, int32_t rssi) {
    // Skips the flags structure: its length byte, its type and one byte of value.
    const uint8_t *after = data + 3;
    if (std::memcmp(after, prov_service_header, sizeof prov_service_header) == 0) {
        const uint8_t *uuid = after + sizeof prov_service_header;
        mesh_mgr_discover_result result = newResult(address, rssi, MESH_MGR_DISCOVER_UNPROV, MESH_MGR_DISCOVER_BEARER_GATT);
        std::memcpy(result.identity, uuid, 16);
        result.oob_info = le16(uuid + 16);
        return mesh_mgr_adv_process_discover(&result);
    }
    const bool netId = std::memcmp(after, proxy_netid_header, sizeof proxy_netid_header) == 0;
    const bool nodeId = !netId && std::memcmp(after, proxy_nodeid_header, sizeof proxy_nodeid_header) == 0;
    if (!netId && !nodeId) return MESH_MGR_STATUS_FAILURE;
    mesh_mgr_discover_result result = newResult(address, rssi, MESH_MGR_DISCOVER_PROXY, nodeId ? 1 : 0);
    // Both proxy headers are 9 bytes long, so one offset serves both. A node identity carries 16
    // bytes after it, a network ID 8.
    std::memcpy(result.identity, after + sizeof proxy_netid_header, nodeId ? 16 : 8);
    return mesh_mgr_adv_process_discover(&result);
}

// A mesh packet goes to the stack with the advertiser and its RSSI.
int handToStack(const uint8_t *data, const uint8_t *address, int32_t rssi) {
    uint8_t rx[MESH_MGR_USRCTX_SIZE];
    mesh_mgr_usrctx_rx_clear(rx);
    rx[MESH_MGR_USRCTX_BEARER] = MESH_MGR_BEARER_ADV;
    std::memcpy(rx + kRxAddress, address, 6);
    // Keeps the signed value in one byte: -60 is stored as 0xC4.
    rx[MESH_MGR_USRCTX_RX_RSSI] = uint8_t(int8_t(rssi));
    // The stack gets the full fixed-size record with its padding, not just the bytes the length
    // field covers. The context is a local buffer that ends with this function.
    mesh_interface->pxRecvData(rx, data, kStackAdvLength);
    return MESH_MGR_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

// Matched right after the flags. The fifth byte is the length of the service data: 0x15 is 21, for
// 1 type byte, 2 UUID bytes, 16 identity bytes and 2 of OOB information.
const uint8_t prov_service_header[8] = {0x03, 0x03, 0x27, 0x18, 0x15, 0x16, 0x27, 0x18};
// 0x0C is 12: type, 2 UUID bytes, the kind byte that ends this header, and 8 bytes of network ID.
// In the next header 0x14 is 20, for 16 bytes instead.
const uint8_t proxy_netid_header[9] = {0x03, 0x03, 0x28, 0x18, 0x0C, 0x16, 0x28, 0x18, 0x00};
const uint8_t proxy_nodeid_header[9] = {0x03, 0x03, 0x28, 0x18, 0x14, 0x16, 0x28, 0x18, 0x01};

void mesh_mgr_adv_clear_clients(void) { std::memset(clients, 0, sizeof clients); }

int mesh_mgr_adv_register(mesh_mgr_adv_client_cb callback, uint8_t discover_type, uint8_t *client_id) {
    if (!callback || !client_id) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    // Takes the lowest free id, so the first client gets 1 and a deregistered id is handed out
    // again. Discovery starts disabled.
    for (int id = kFirstId; id <= kLastId; ++id) {
        if (clients[id].in_use) continue;
        clients[id] = Client{1, callback, discover_type, 0};
        *client_id = uint8_t(id);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("failed to find a free adv client");
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_adv_deregister(uint8_t client_id) {
    // Id 0 is never handed out. Other ids need only the in-use check, as the table covers the
    // whole 8-bit range.
    if (client_id == 0 || !clients[client_id].in_use) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    clients[client_id] = Client{};
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_discover(uint8_t client_id, uint8_t enable) {
    if (client_id >= kDiscoverIdLimit) {
        MESH_LOGE("invalid client id");
        return MESH_MGR_STATUS_FAILURE;
    }
    Client &client = clients[client_id];
    if (!client.in_use) {
        MESH_LOGE("client id is not registered");
        return MESH_MGR_STATUS_FAILURE;
    }
    // Repeating the current setting is a warning, not an error. The flag only gates the callbacks
    // and neither starts nor stops the scan.
    if (client.discover_enabled == enable) {
        MESH_LOGW("adv discover is already %s for client_id = %d", enable ? "enabled" : "disabled", client_id);
        return MESH_MGR_STATUS_SUCCESS;
    }
    client.discover_enabled = enable;
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_scan(uint8_t enable) {
    // Only 1 starts the scan; any other value stops it.
    if (enable == 1) {
        const int err = blemeshBtal_startScan();
        if (err == 0) return MESH_MGR_STATUS_SUCCESS;
        MESH_LOGE("enable adv scan failed. err = %d", err);
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    const int err = blemeshBtal_stopScan();
    if (err == 0) return MESH_MGR_STATUS_SUCCESS;
    MESH_LOGE("disable adv scan failed. err = %d", err);
    return MESH_MGR_STATUS_INTERNAL_ERROR;
}

int mesh_mgr_adv_process_discover(const mesh_mgr_discover_result *result) {
    if (!result) {
        MESH_LOGE("invalid paramters");
        return MESH_MGR_STATUS_FAILURE;
    }
    // Callbacks run right here, in order of id, and the result is the caller's local object, gone
    // once the report has been handled.
    for (int id = 0; id < kClientSlots; ++id) {
        const Client &client = clients[id];
        if (client.in_use && client.discover_enabled && client.discover_type == result->discover_type)
            client.callback(uint8_t(id), result);
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int process_mesh_adv_pkt(const uint8_t *data, const uint8_t *address, int32_t rssi) {
    if (!data || !address) {
        MESH_LOGE("invalid paramters");
        return MESH_MGR_STATUS_FAILURE;
    }
    const uint8_t length = data[0];
    const uint8_t type = data[1];
    // A mesh beacon whose third byte is not 0 fails this test and reaches the stack further down.
    if (length == kUnprovBeaconLength && type == kTypeMeshBeacon && data[2] == 0) {
        mesh_mgr_discover_result result = newResult(address, rssi, MESH_MGR_DISCOVER_UNPROV, MESH_MGR_DISCOVER_BEARER_ADV);
        std::memcpy(result.identity, data + 3, 16);
        result.oob_info = le16(data + 19);
        return mesh_mgr_adv_process_discover(&result);
    }
    if (length == 2 && type == kTypeFlags) return processServiceData(data, address, rssi);
    // A length of 0 or 1 leaves no data behind the type, as in an all-zero record, so it is
    // ignored without an error.
    if (length <= 1) return MESH_MGR_STATUS_SUCCESS;
    if (type != kTypePbAdv && type != kTypeMeshMessage && type != kTypeMeshBeacon) return MESH_MGR_STATUS_SUCCESS;
    // Checked only at this point, so discovery results are delivered even while no stack interface
    // is set.
    if (!mesh_interface || !mesh_interface->pxRecvData) {
        MESH_LOGE("stack interface not initialized");
        return MESH_MGR_STATUS_FAILURE;
    }
    return handToStack(data, address, rssi);
}

}  // extern "C"
