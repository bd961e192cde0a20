// Provisioning client: the provisioning phase of an attempt, from the GATT
// connection to the device (or to the proxy of a remote provisioning
// server) until its link is closed, and the failure path.
#include <cstring>
#include <string>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint32_t kLinkOpenMs = 11000;
constexpr uint32_t kProvisionMs = 60000;
constexpr uint8_t kLinkOpenTimeoutS = 10;
constexpr uint8_t kStackBearerGatt = 1, kStackBearerRemote = 3;
constexpr uint8_t kAttention = 2;
constexpr uint8_t kMethodStaticOob = 1;
constexpr char kFailSource[] = "l1y0/2/02880400";

bool is_gatt() { return prov_cli.bearer == PROV_BEARER_GATT; }
bool is_remote() { return prov_cli.bearer == PROV_BEARER_REMOTE; }

std::string bda_text(const uint8_t *bda) {
    char text[18];
    get_bd_addr_as_string(bda, text);
    return text;
}
std::string uuid_text(const uint8_t *uuid) {
    char text[3 * 16 + 1];  // "xx " per byte
    print_uuid(text, uuid, sizeof text);
    return text;
}

int stop_prov_timer() {
    if (mesh_mgr_timer_stop(prov_cli.prov_timer) == 0) return 0;
    MESH_LOGE("failed to stop timer");
    return prov_fail(PROVISIONING_FAILURE_OTHER);
}

int start_prov_timer(uint32_t ms) {
    if (mesh_mgr_timer_start(prov_cli.prov_timer, ms) == 0) return 0;
    MESH_LOGE("failed to start timer");
    return prov_fail(PROVISIONING_FAILURE_OTHER);
}

// Every node already in the database with the attempt's UUID is blacklisted.
void blacklist_same_uuid() {
    mesh_mgr_prov_node *nodes = nullptr;
    uint16_t count = 0;
    get_provisioned_nodes_list(&nodes, &count);
    uint16_t same = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (std::memcmp(nodes[i].uuid, prov_cli.uuid, 16) != 0) continue;
        MESH_LOGD("find node addr = %u with the same UUID", nodes[i].address);
        ++same;
    }
    if (same) {
        prov_cli.blacklisted = static_cast<uint16_t *>(blemeshOsal_heapCalloc(same, sizeof(uint16_t)));
        uint16_t n = 0;
        for (uint16_t i = 0; prov_cli.blacklisted && i < count; ++i) {
            if (std::memcmp(nodes[i].uuid, prov_cli.uuid, 16) != 0) continue;
            if (mesh_cdb_api_set_node_blacklisted(nodes[i].address, 1) != MESH_CDB_SUCCESS)
                MESH_LOGE("failed to blacklist node: 0x%04x in CDB", nodes[i].address);
            prov_cli.blacklisted[n++] = nodes[i].address;
        }
        if (mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS) MESH_LOGE("failed to save blacklist to CDB.");
        prov_cli.db_entries = n;
    }
    for (uint16_t i = 0; i < count; ++i) blemeshOsal_heapFree(nodes[i].models);
    blemeshOsal_heapFree(nodes);
}

}  // namespace

extern "C" {

void mesh_mgr_prov_cli_provision_timer_cb(mesh_mgr_timer_handle handle, void *) {
    MESH_LOGI("received timer cb event. timer_handle = %p", handle);
    if (handle != prov_cli.prov_timer) {
        MESH_LOGE("received timer cb with unknown timer handle. expected timer handle = %p, received timer handler = %p",
                  prov_cli.prov_timer, handle);
        return;
    }
    post_event(PROV_EV_PROV_TIMEOUT, nullptr);
}

int event_handler_gatt_connect(void *) {
    uint16_t service = 0;
    if (is_remote()) {
        service = MESH_MGR_UUID_PROXY_SERVICE;
        MESH_LOGI("initiate gatt connect to bda = %s", bda_text(prov_cli.peer_bda).c_str());
    } else if (is_gatt()) {
        service = MESH_MGR_UUID_PROV_SERVICE;
    } else {
        MESH_LOGE("invalid prov bearer is set. prov bearer = %u", prov_cli.bearer);
        return prov_fail(PROVISIONING_FAILURE_INVALID_BEARER);
    }
    if (mesh_mgr_gatt_connect(prov_cli.gatt_client_id, prov_cli.peer_bda, service, 0, 30) != 0) {
        MESH_LOGE("gatt connect failed. bda = %s, service uuid = 0x%04x", bda_text(prov_cli.peer_bda).c_str(), service);
        return prov_fail(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT);
    }
    return 0;
}

int event_handler_gatt_connect_cb(void *parameter) {
    auto *p = static_cast<const prov_gatt_params *>(parameter);
    if (!p) return 1;
    if (std::memcmp(p->bda, prov_cli.peer_bda, 6) != 0) {
        MESH_LOGE("received gatt connect_cb() with wrong bda. bda received = %s, bda expected = %s",
                  bda_text(p->bda).c_str(), bda_text(prov_cli.peer_bda).c_str());
        return 0;
    }
    if (p->status != 0) {
        MESH_LOGE("gatt connect failed. bda = %s, service uuid = 0x%04x", bda_text(p->bda).c_str(),
                  is_remote() ? MESH_MGR_UUID_PROXY_SERVICE : MESH_MGR_UUID_PROV_SERVICE);
        return prov_fail(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT);
    }
    prov_cli.prov_gatt_handle = p->gatt_handle;
    return prov_next(PROV_CLI_LINK_OPEN, PROV_EV_LINK_OPEN);
}

int event_handler_link_open(void *) {
    if (is_gatt()) {
        MESH_LOGI("GATT bearer is set. skip link open");
        return prov_next(PROV_CLI_PROVISION, PROV_EV_PROVISION);
    }
    const std::string uuid = uuid_text(prov_cli.uuid);
    MESH_LOGI("initiate remote link open to net_idx = %u, addr = %u, uuid = %s", prov_cli.remote_net_idx,
              prov_cli.remote_server, uuid.c_str());
    uint8_t tx[BLEMESH_USER_CTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx);
    mesh_mgr_bearer_set_usrctx_gatt(tx, prov_cli.prov_gatt_handle);
    if (!mesh_gateway || mesh_gateway->pxRemoteProvCliLinkOpen(prov_cli.remote_net_idx, prov_cli.remote_server,
                                                               prov_cli.uuid, kLinkOpenTimeoutS, tx) != 0) {
        MESH_LOGE("remote link open failed. net_idx = %u, addr = %u, uuid = %s, timeout_s = %u",
                  prov_cli.remote_net_idx, prov_cli.remote_server, uuid.c_str(), kLinkOpenTimeoutS);
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return start_prov_timer(kLinkOpenMs);
}

int event_handler_link_open_cb(void *parameter) {
    auto *p = static_cast<const prov_link_params *>(parameter);
    if (!p) return 1;
    if (stop_prov_timer() != 0) return 1;
    if (!is_remote()) {
        MESH_LOGE("received unexpected link open. prov bearer = %u", prov_cli.bearer);
        return 0;
    }
    if (p->net_idx != prov_cli.remote_net_idx) {
        MESH_LOGE("received link open callback with wrong net_idx");
        return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    }
    if (p->server != prov_cli.remote_server) {
        MESH_LOGE("received link open callback with wrong addr");
        return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    }
    if (p->status != 0) {
        MESH_LOGE("remote link open failed. status = %u, reason = %u", p->status, p->reason);
        return prov_fail(PROVISIONING_FAILURE_LINK_ERROR_FAILED_TO_OPEN_LINK);
    }
    return prov_next(PROV_CLI_PROVISION, PROV_EV_PROVISION);
}

int event_handler_provision(void *) {
    if (!mesh_gateway) {
        MESH_LOGE("stack interface not initialized");
        return 1;
    }
    if (!prov_cli.prov_gatt_handle) {
        MESH_LOGE("failed to start provision, gatt connection is not established");
        return prov_fail(is_remote() ? PROVISIONING_FAILURE_OTHER : PROVISIONING_FAILURE_GATT_IS_NOT_ESTABLISHED);
    }
    if (mesh_node_mgr_allocate_node_addr(&prov_cli.node_address) != 0) {
        MESH_LOGE("Failed to allocate resource for new node");
        return prov_fail(PROVISIONING_FAILURE_FAILED_TO_ALLOCATE_RESOURCE);
    }
    MESH_LOGI("starting mesh stack for provisioning. unicast address = %u, net id = %u", prov_cli.node_address, 0u);
    const bool remote = is_remote();
    const uint32_t link = remote ? uint32_t(prov_cli.remote_net_idx) | uint32_t(prov_cli.remote_server) << 16
                                 : uint32_t(prov_cli.prov_gatt_handle);
    if (mesh_gateway->pxProvCliStart(remote ? kStackBearerRemote : kStackBearerGatt, link, kAttention,
                                     remote ? prov_cli.prov_gatt_handle : 0, prov_cli.node_address) != 0) {
        MESH_LOGE("fail to start mesh stack for provisioning");
        return prov_fail(PROVISIONING_FAILURE_FAILED_TO_START_MESH_STACK);
    }
    return start_prov_timer(kProvisionMs);
}

int event_handler_remote_cap_cb(void *parameter) {
    auto *p = static_cast<const prov_cap_params *>(parameter);
    if (!p) return 1;
    MESH_LOGI("number of elements = %d, algorithms = 0x%04x, pub_key_type = 0x%02x, static_oob_type = 0x%02x, "
              "output_oob_size = 0x%02x, output_oob_action =  0x%02x, input_oob_size = 0x%02x, input_oob_action = "
              "0x%02x",
              p->elements, p->algorithms, p->pub_key_type, p->static_oob_type, p->output_oob_size,
              p->output_oob_action, p->input_oob_size, p->input_oob_action);
    prov_cli.elements = p->elements;
    uint8_t method = 0;
    if (prov_cli.discover_mode == PROV_DISCOVER_MODE_WQZT) {
        if (p->static_oob_type > 1) {
            MESH_LOGE("static oob is not supported by device. static_oob_type = %u", p->static_oob_type);
            return prov_fail(PROVISIONING_FAILURE_STATIC_OOB_IS_NOT_SUPPORTED_BY_DEVICE);
        }
        method = kMethodStaticOob;
    } else if (prov_cli.discover_mode != PROV_DISCOVER_MODE_AUTO) {
        MESH_LOGE("invalid discover mode. mode = %u", prov_cli.discover_mode);
        return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    }
    MESH_LOGI("algorithm = 0x%02x, pub_key_type = 0x%02x, oob_method = 0x%02x, oob_action = 0x%02x, oob_size = 0x%02x",
              0u, 0u, method, 0u, 0u);
    if (mesh_gateway) mesh_gateway->pxProvCliSetAuth(0, 0, method, 0, 0);
    return 0;
}

int event_handler_oob_val_cb(void *) {
    if (prov_cli.discover_mode == PROV_DISCOVER_MODE_AUTO) {
        MESH_LOGE("received unexpected oob val cb in AUTO mode");
        return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    }
    if (prov_cli.discover_mode != PROV_DISCOVER_MODE_WQZT) return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    MESH_LOGI("device uuid = %s", uuid_text(prov_cli.uuid).c_str());
    oob_info_node *n = prov_cli_oob_take(prov_cli.uuid);
    if (!n) {
        MESH_LOGE("unprovisioned device is not in oob info list");
        return prov_fail(PROVISIONING_FAILURE_FAILED_TO_SEARCH_OOB_INFO_LIST);
    }
    char value[33];
    MESH_LOGI("oob = %s", bytes_to_hex(n->entry.bytes + OOB_AT_VALUE, 16, value, sizeof value));
    // Whatever the entry's type and length, the stack gets the 16 value bytes.
    if (mesh_gateway) mesh_gateway->pxProvCliSetOobValue(n->entry.bytes + OOB_AT_VALUE, 16);
    blemeshOsal_heapFree(n);
    return 0;
}

int event_handler_prov_cb(void *parameter) {
    if (stop_prov_timer() != 0) return 1;
    auto *p = static_cast<const prov_result_params *>(parameter);
    if (!p) {
        MESH_LOGE("invalid parameter. msg = NULL");
        return 1;
    }
    MESH_LOGI("provisioning is completed. status = %d, unicast address = %u, net id = %u", p->status, p->address,
              p->net_idx);
    if (p->status != 0) return prov_fail(PROVISIONING_FAILURE_OTHER);
    if (is_remote()) mesh_mgr_netmon_process_prov_complete(p->address, prov_cli.remote_server, prov_cli.peer_bda);
    blacklist_same_uuid();
    if (mesh_node_mgr_add_provsioning_details(p->address, prov_cli.uuid, 16, p->net_idx, p->device_key,
                                              prov_cli.elements) != 0)
        MESH_LOGE("failed to add provisioning details of addr = %u", p->address);
    mesh_mgr_persist_backup_cdb();
    ++prov_cli.db_entries;
    return prov_next(PROV_CLI_LINK_CLOSE, PROV_EV_LINK_CLOSE);
}

int event_handler_link_close(void *) {
    if (is_gatt()) return prov_next(PROV_CLI_DISCONNECT, PROV_EV_DISCONNECT);
    const std::string uuid = uuid_text(prov_cli.uuid);
    MESH_LOGI("initiate remote link close to net_idx = %u, addr = %u, uuid = %s", prov_cli.remote_net_idx,
              prov_cli.remote_server, uuid.c_str());
    uint8_t tx[BLEMESH_USER_CTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx);
    mesh_mgr_bearer_set_usrctx_gatt(tx, prov_cli.prov_gatt_handle);
    if (!mesh_gateway ||
        mesh_gateway->pxRemoteProvCliLinkClose(prov_cli.remote_net_idx, prov_cli.remote_server, 0, tx) != 0) {
        MESH_LOGE("remote link close failed. net_idx = %u, addr = %u, uuid = %s", prov_cli.remote_net_idx,
                  prov_cli.remote_server, uuid.c_str());
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return 0;
}

int event_handler_link_close_cb(void *parameter) {
    auto *p = static_cast<const prov_link_params *>(parameter);
    if (!p) return 1;
    if (!is_remote()) {
        MESH_LOGE("received unexpected link close. prov bearer = %u", prov_cli.bearer);
        return 0;
    }
    if (p->net_idx != prov_cli.remote_net_idx || p->server != prov_cli.remote_server)
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    if (prov_cli.state == PROV_CLI_LINK_CLOSE) {
        MESH_LOGI("link is closed");
        prov_cli.remote_net_idx = 0;
        prov_cli.remote_server = 0;
        return prov_next(PROV_CLI_DISCONNECT, PROV_EV_DISCONNECT);
    }
    if (prov_cli.state == PROV_CLI_PROVISION) {
        MESH_LOGE("link is closed during provisioning");
        return prov_fail(PROVISIONING_FAILURE_LINK_IS_CLOSED);
    }
    MESH_LOGE("received expected link close. state = %d", int(prov_cli.state));
    return prov_fail(PROVISIONING_FAILURE_OTHER);
}

int event_handler_disconnect(void *) {
    if (is_remote()) {
        MESH_LOGI("REMOTE bearer is set. skip gatt disconnect");
        return prov_next(PROV_CLI_CFG_START, PROV_EV_CFG_START);
    }
    MESH_LOGI("initiate gatt disconnect to gatt_handle = %d", prov_cli.prov_gatt_handle);
    if (mesh_mgr_gatt_disconnect(prov_cli.gatt_client_id, prov_cli.prov_gatt_handle) != 0) {
        MESH_LOGE("gatt disconnect failed");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return 0;
}

int event_handler_gatt_disconnect_cb(void *parameter) {
    auto *p = static_cast<const prov_gatt_params *>(parameter);
    if (!p) return 1;
    if (!is_gatt() && !is_remote()) {
        MESH_LOGE("received unexpected gatt disconnect cb. prov bearer = %u", prov_cli.bearer);
        return 0;
    }
    if (p->gatt_handle != prov_cli.prov_gatt_handle) {
        MESH_LOGE("gatt handle is mismatched. expected gatt_handle = %d, received gatt_handle = %d",
                  prov_cli.prov_gatt_handle, p->gatt_handle);
        return 0;
    }
    if (std::memcmp(p->bda, prov_cli.peer_bda, 6) != 0) {
        MESH_LOGE("bda is mismatched. expected bda = %s, received bda = %s", bda_text(prov_cli.peer_bda).c_str(),
                  bda_text(p->bda).c_str());
        return 0;
    }
    switch (prov_cli.state) {
    case PROV_CLI_DISCONNECT:
        MESH_LOGI("gatt is disconnectd");
        prov_cli.prov_gatt_handle = 0;
        return prov_next(PROV_CLI_CFG_START, PROV_EV_CFG_START);
    case PROV_CLI_LINK_OPEN: MESH_LOGI("gatt is disconnectd during link open"); break;
    case PROV_CLI_PROVISION: MESH_LOGI("gatt is disconnectd during provisioning"); break;
    default: MESH_LOGI("gatt is disconnectd during link close"); break;
    }
    prov_cli.prov_gatt_handle = 0;  // gone already: nothing to disconnect at the failure
    return prov_fail(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_GATT_DISCONNECTED);
}

int event_handler_prov_timeout(void *) {
    mesh_mgr_timer_stop(prov_cli.prov_timer);
    MESH_LOGI("Handle provision timeout event. Resetting provision.");
    return prov_fail(PROVISIONING_FAILURE_TIMEOUT);
}

// The database-update event: the blacklisted same-UUID nodes (removed) and
// then the new node (added).
void send_db_updated(bool save) {
    const uint16_t count = prov_cli.db_entries;
    auto *entries =
        static_cast<mesh_cdb_node_mismatch *>(blemeshOsal_heapCalloc(count, sizeof(mesh_cdb_node_mismatch)));
    if (!entries) {
        MESH_LOGE("Fail to malloc nodeArray");
        return;
    }
    if (save && mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS)
        MESH_LOGE("failed to save configuration to CDB.");
    for (uint16_t i = 0; i + 1 < count; ++i)
        mesh_cdb_mismatch_fill(&entries[i], prov_cli.blacklisted ? prov_cli.blacklisted[i] : 0, prov_cli.uuid, 1);
    mesh_cdb_mismatch_fill(&entries[count - 1], prov_cli.node_address, prov_cli.uuid, 0);
    mesh_controller_send_db_updated_event(count, entries);
    blemeshOsal_heapFree(entries);
}

int event_handler_fail(void *parameter) {
    const uint32_t reason = parameter ? *static_cast<const uint32_t *>(parameter) : uint32_t(PROVISIONING_FAILURE_OTHER);
    const char *name = prov_attempt_name();
    if (name && reason < PROVISIONING_FAILURES)
        prov_cli_count(kFailSource, "prov_fail", name, PROVISIONING_FAILURE_NAME[reason]);
    MESH_LOGI("provisioning attempt failed. reason = %u %s", unsigned(reason),
              reason < PROVISIONING_FAILURES ? PROVISIONING_FAILURE_NAME[reason] : "");
    if (prov_cli.db_entries) send_db_updated(true);
    mesh_mgr_netmon_start();
    if (mesh_gateway && mesh_gateway->pxProvCliReset() != 0) MESH_LOGE("failed to reset mesh stack prov cli");
    if (prov_cli.prov_gatt_handle) {
        MESH_LOGI("disconnect gatt. gatt_handle = %d", prov_cli.prov_gatt_handle);
        if (mesh_mgr_gatt_disconnect(prov_cli.gatt_client_id, prov_cli.prov_gatt_handle) != 0)
            MESH_LOGE("fail to initiate gatt disconnect");
    }
    if (prov_cli.cfg_gatt_handle && prov_cli.cfg_gatt_handle != prov_cli.prov_gatt_handle) {
        MESH_LOGI("disconnect gatt. gatt_handle = %d", prov_cli.cfg_gatt_handle);
        if (mesh_mgr_gatt_disconnect(prov_cli.gatt_client_id, prov_cli.cfg_gatt_handle) != 0)
            MESH_LOGE("fail to initiate gatt disconnect");
    }
    if (prov_cli.remote_server) {
        MESH_LOGI("reset remote link. net_idx = %u, addr = %u", prov_cli.remote_net_idx, prov_cli.remote_server);
        if (mesh_gateway && mesh_gateway->pxRemoteProvCliLinkReset(prov_cli.remote_net_idx, prov_cli.remote_server) != 0)
            MESH_LOGE("fail to reset remote link");
    }
    prov_cli_discover_reports(0);
    prov_cli_destroy_cfg_session();
    prov_cli_clear_attempt();
    return prov_next(PROV_CLI_IDLE, PROV_EV_CONTINUE_DISCOVER);
}

}  // extern "C"
