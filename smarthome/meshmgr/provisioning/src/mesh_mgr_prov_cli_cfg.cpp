// Provisioning client: the configuration phase of an attempt. The new node
// is reached through a proxy, gets the application key and is asked for its
// composition data, then gets the configuration profile its features,
// company, product and models call for; at the end it is recorded and
// reported.
#include <cstdio>
#include <cstring>
#include <string>

#include "blemesh_osal.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint8_t kMaxRetry = 2;
constexpr uint32_t kNeighborDiscoverMs = 10000;
constexpr uint32_t kFilterMs = 6000;
constexpr uint16_t kFilterAddress = 0x0001;
constexpr uint16_t kSwitchCid = 0x0211, kSwitchPid = 0x0503;
constexpr uint16_t kPlatformLpnPid = 0x0101;
constexpr uint16_t kHealthServer = 0x0002, kHealthGroup = 0xC000;
constexpr uint16_t kSensorServer = 0x1100, kFwUpdateModel = 0xFE00;
constexpr uint8_t kRelayCount = 3, kRelayIntervalBase = 80, kRelayIntervalStep = 10;
constexpr mesh_mgr_cfg_pub kSensorPub{0xD000, 0, 1, 7, 36, 3, 7, 50};
constexpr mesh_mgr_cfg_pub kPlatformPub{0xD000, 0, 1, 7, 36, 3, 0, 50};
constexpr mesh_mgr_cfg_pub kDefaultPub{0xD000, 0, 0, 7, 6, 3, 4, 50};
constexpr char kDoneSource[] = "3fsz/2/02880400";
constexpr char kDurationSource[] = "g8qw/2/02880400";

std::string bda_text(const uint8_t *bda) {
    char text[18];
    get_bd_addr_as_string(bda, text);
    return text;
}

void disconnect_cfg_gatt() {
    if (!prov_cli.cfg_gatt_handle) return;
    if (mesh_mgr_gatt_disconnect(prov_cli.gatt_client_id, prov_cli.cfg_gatt_handle) != 0)
        MESH_LOGE("fail to initiate gatt disconnect");
}

int give_up(uint32_t reason) {
    MESH_LOGE("configuration failed");
    prov_cli_destroy_cfg_session();
    return prov_fail(reason);
}

int connect_proxy() {
    return mesh_mgr_gatt_connect(prov_cli.gatt_client_id, prov_cli.cfg_proxy_bda, MESH_MGR_UUID_PROXY_SERVICE, 0, 30);
}

int push(const mesh_mgr_cfg_settings &s) { return mesh_mgr_cfg_settings_push(prov_cli.cfg_handle, &s); }

int start_session() {
    return mesh_mgr_cfg_start(prov_cli.node_address, prov_cli.cfg_handle, prov_cli.cfg_gatt_handle);
}

bool is_switch(const mesh_cdb_node *n) { return n->cid == kSwitchCid && n->pid == kSwitchPid; }

// The elements of the default publication: 0x1000, 0x1307, 0x1303, and
// 0x1300 only without either light model.
void queue_default_publications(const mesh_cdb_node *n) {
    const bool hsl = mesh_cdb_api_does_node_support_model(n, 0x1307) == 1;
    const bool ctl = mesh_cdb_api_does_node_support_model(n, 0x1303) == 1;
    for (uint16_t model : {uint16_t(0x1000), uint16_t(0x1307), uint16_t(0x1303), uint16_t(0x1300)}) {
        if (model == 0x1300 && (hsl || ctl)) continue;
        if (mesh_cdb_api_does_node_support_model(n, model) != 1) continue;
        uint16_t element = 0;
        if (mesh_cdb_api_get_node_elem_address_for_model(n, model, &element) != MESH_CDB_SUCCESS) continue;
        push(mesh_mgr_cfg_model_pub_set(0, element, model, &kDefaultPub));
    }
}

// Queues the profile; false when it holds nothing for this node.
bool queue_profile(const mesh_cdb_node *n) {
    const uint16_t a = prov_cli.node_address;
    bool queued = false;
    if (n->relay == 1) {
        uint8_t r = 0;
        int status = 0;
        mesh_rand_num_cb(&status, &r, 1);
        push(mesh_mgr_cfg_relay_set(0, 1, kRelayCount, uint8_t(kRelayIntervalBase + kRelayIntervalStep * (r % 4))));
        queued = true;
    }
    if (is_switch(n)) {
        MESH_LOGI("skip mod sub add for 3rd Reality Switch");
        return queued;
    }
    if (n->cid == mesh_mgr_platform_company_id() && n->pid == kPlatformLpnPid) {
        push(mesh_mgr_cfg_model_pub_set(0, a, kSensorServer, &kPlatformPub));
        push(mesh_mgr_cfg_net_transmit_set(0, 7, 20));
        push(mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_DSN_GET, 0));
        push(mesh_mgr_cfg_u8_set(MESH_MGR_CFG_OP_BEACON_SET, 0, 0));
        push(mesh_mgr_cfg_u8_set(MESH_MGR_CFG_OP_GATT_PROXY_SET, 0, 0));
        return true;
    }
    if (n->low_power && mesh_cdb_api_does_node_support_model(n, kSensorServer) == 1) {
        push(mesh_mgr_cfg_model_pub_set(0, a, kSensorServer, &kSensorPub));
        return true;
    }
    push(mesh_mgr_cfg_model_sub_add(0, a, kHealthGroup, kHealthServer));
    if (check_if_in_proactive_disabled_device_list(n->cid)) {
        MESH_LOGI("skip publication config commands for device in proactive disabled device list");
        return true;
    }
    queue_default_publications(n);
    return true;
}

// Requeues the failed settings of a result; true when any failed.
bool requeue_failures(const prov_cfg_params &p) {
    bool any = false;
    for (uint8_t i = 0; i < p.count; ++i) {
        if (p.statuses[i] == 0) continue;
        MESH_LOGI("op = %u, status = %u", unsigned(mesh_mgr_cfg_settings_op(&p.settings[i])), unsigned(p.statuses[i]));
        push(p.settings[i]);
        any = true;
    }
    return any;
}

// Common steps of a configuration result; -1 when all succeeded.
int handle_result(void *parameter, uint32_t reason) {
    auto *p = static_cast<const prov_cfg_params *>(parameter);
    if (!p) {
        MESH_LOGE("invalid parameter. msg = NULL");
        return 1;
    }
    if (p->address != prov_cli.node_address && p->cfg_handle != prov_cli.cfg_handle) {
        MESH_LOGE("received config cb with unknown addr/cfg_handle");
        return 0;
    }
    if (!requeue_failures(*p)) return -1;
    MESH_LOGI("configuration retry_count = %u, max_retry_count = %u", prov_cli.retry_count, kMaxRetry);
    if (prov_cli.retry_count > 1) {
        prov_cli_destroy_cfg_session();
        return prov_fail(reason);
    }
    ++prov_cli.retry_count;
    const int err = start_session();
    if (err != 0) {
        MESH_LOGE("start failed. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION);
    }
    return 0;
}

void send_fw_info_get(const mesh_cdb_node *n) {
    if (mesh_cdb_api_does_node_support_model(n, kFwUpdateModel) != 1) {
        MESH_LOGW("Node %d does not support fw update client model", prov_cli.node_address);
        return;
    }
    MESH_LOGD("Sending a fw info get to remote node");
    uint8_t tx[BLEMESH_USER_CTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx);
    if (mesh_mgr_bearer_set_usrctx_adv(tx) != 0) {
        MESH_LOGE("fail to set usr_ctx");
        return;
    }
    if (!mesh_gateway || mesh_gateway->pxFwUpdateCliGet(0, 0, prov_cli.node_address, 0, 1, tx) != 0)
        MESH_LOGE("Failed to send fw info get message");
}

void count_completion(const mesh_cdb_node *n) {
    mesh_mgr_timestamp_t zero{};
    if (mesh_mgr_timestamp_compare(prov_timestamp, zero) != 0) {
        const mesh_mgr_timestamp_t started = prov_timestamp;
        if (mesh_mgr_timestamp(&prov_timestamp) != 0) MESH_LOGD("clock_gettime error.");
        const char *name = prov_attempt_name();
        if (name) prov_cli_count(kDoneSource, "prov_ct", name, nullptr);
        char seconds[24];
        std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(prov_timestamp.tv_sec - started.tv_sec));
        prov_cli_count(kDurationSource, "prov_duration", "prov_duration", seconds);
        MESH_LOGD("Time taken to provision node: %s seconds", seconds);
    }
    if (n && mesh_cdb_api_is_node_reprovisioned(n) == 1) {
        MESH_LOGD("New node is a reprovisioned one, emitting metric");
        prov_cli_count(kDoneSource, "reprov_ct", "mesh_reprov_ct", nullptr);
    }
}

void report_node(const mesh_cdb_node *n) {
    if (!n) return;
    uint16_t *models = nullptr;
    uint16_t count = 0;
    if (mesh_cdb_api_get_node_supported_model_list(n, &models, &count) != MESH_CDB_SUCCESS) {
        MESH_LOGE("failed to get node info from CDB");
        return;
    }
    if (prov_cli.callbacks && prov_cli.callbacks->mesh_node_provisioned_callback)
        prov_cli.callbacks->mesh_node_provisioned_callback(prov_cli.client_id, 0, prov_cli.peer_bda,
                                                           prov_cli.node_address, models, count);
    blemeshOsal_heapFree(models);
}

}  // namespace

extern "C" {

void mesh_mgr_prov_cli_cfg_timer_cb(mesh_mgr_timer_handle handle, void *) {
    MESH_LOGI("received timer cb event. timer_handle = %p", handle);
    if (handle != prov_cli.cfg_timer) {
        MESH_LOGE("received timer cb with unknown timer handle. expected timer handle = %p, received timer handler = %p",
                  prov_cli.cfg_timer, handle);
        return;
    }
    post_event(PROV_EV_CFG_SET_FILTER_TIMEOUT, nullptr);
}

void prov_cli_cfg_session_cb(uint16_t address, uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings,
                             const uint32_t *statuses, uint8_t count) {
    prov_cfg_params p{address, cfg_handle, settings, statuses, count};
    post_event(PROV_EV_CFG_CB, &p);
}

void mesh_mgr_prov_cli_config_cb(uint32_t address_word, const mesh_mgr_cfg_settings *settings,
                                 const uint32_t *statuses, uint8_t count) {
    prov_cfg_params p{uint16_t(address_word), uint8_t(address_word >> 16), settings, statuses, count};
    post_event(PROV_EV_CFG_CB, &p);
}

void prov_cli_neighbor_discover_cb(uint8_t client_id, int status, uint16_t address, const uint8_t *bda) {
    prov_neighbor_params p{client_id, status, address, {}};
    if (bda) std::memcpy(p.bda, bda, 6);
    post_event(PROV_EV_CFG_NEIGHBOR_DISCOVER_CB, &p);
}

void prov_cli_neighbor_get_cb(uint8_t, int, const uint16_t *, const uint8_t *, uint16_t) {}

void mesh_mgr_prov_cli_gatt_filter_status_cb(uint8_t client_id, uint16_t, uint16_t address, uint16_t gatt_handle,
                                             int32_t, uint8_t, uint16_t) {
    if (client_id != prov_cli.gatt_client_id) {
        MESH_LOGE("received filter status cb with unknown client id. expected client id = %u, received client id = %u",
                  prov_cli.gatt_client_id, client_id);
        return;
    }
    if (gatt_handle != prov_cli.cfg_gatt_handle) {
        MESH_LOGE("receive filter_status_cb event with unexpected gatt_handle. expected gatt_handle = %u, received "
                  "gatt_handle = %u",
                  prov_cli.cfg_gatt_handle, gatt_handle);
        return;
    }
    // The stack does not say which node sent a filter status (address 0):
    // then the link it came on is the proof.
    if (address != 0 && address != prov_cli.cfg_proxy_address) {
        MESH_LOGE("receive filter_status_cb event with unexpected addr. expected addr = %u, received addr = %u",
                  prov_cli.cfg_proxy_address, address);
        return;
    }
    post_event(PROV_EV_CFG_SET_FILTER_CB, nullptr);
}

void mesh_mgr_prov_cli_send_node_reset(uint16_t gatt_handle, uint16_t address) {
    if (address == 0) {
        MESH_LOGW("invalid node_addr %u", address);
        return;
    }
    uint8_t tx[BLEMESH_USER_CTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx);
    int res = mesh_mgr_bearer_set_usrctx_gatt(tx, gatt_handle);
    if (res != 0) {
        MESH_LOGE("fail to set usr_ctx. res %u", unsigned(res));
        return;
    }
    const uint32_t opcode = get_opcode_nodereset_cmd();
    const uint8_t op[2] = {uint8_t(opcode), uint8_t(opcode >> 8)};
    res = mesh_mgr_usrctx_set_appctx(tx + MESH_MGR_USRCTX_APPCTX, op, sizeof op);
    if (res != 0) {
        MESH_LOGE("fail to set app_ctx. res %u", unsigned(res));
        return;
    }
    if (!mesh_gateway) {
        MESH_LOGE("no mesh_gateway");
        return;
    }
    if (mesh_gateway->pxCfgCliSendMessage(prov_cli.remote_net_idx, address, opcode, 0, nullptr, tx) != 0)
        MESH_LOGE("failed to call pxCfgCliSendMessage.");
}

int event_handler_cfg_start(void *) {
    disconnect_cfg_gatt();
    prov_cli_clear_cfg_block();
    const uint16_t a = prov_cli.node_address;
    MESH_LOGI("start configuration for addr = %u", a);
    const int err = mesh_mgr_cfg_create_session(prov_cli_cfg_session_cb, &prov_cli.cfg_handle);
    if (err != 0) {
        MESH_LOGI("create cfg session failed. err = %u", unsigned(err));
        prov_cli.cfg_handle = 0;
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_CREATE_CFG_SESSION);
    }
    if (mesh_mgr_timer_create(&prov_cli.cfg_timer, 0, mesh_mgr_prov_cli_cfg_timer_cb, nullptr) != 0) {
        MESH_LOGE("failed to create timer");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    uint8_t bda[6] = {};
    uint16_t proxy = 0;
    if (mesh_mgr_rtable_get_best_proxy(a, bda, &proxy) != 0) {
        MESH_LOGI("proxy for addr = %u is not found", a);
        return prov_next(PROV_CLI_CFG_NEIGHBOR_DISCOVER, PROV_EV_CFG_NEIGHBOR_DISCOVER);
    }
    MESH_LOGI("proxy for addr = %u is found. proxy_bda = %s, proxy_addr = %u", a, bda_text(bda).c_str(), proxy);
    prov_cli.cfg_proxy_address = proxy;
    std::memcpy(prov_cli.cfg_proxy_bda, bda, 6);
    if (prov_cli.bearer == PROV_BEARER_REMOTE && prov_cli.prov_gatt_handle) {
        if (std::memcmp(bda, prov_cli.peer_bda, 6) == 0) {
            MESH_LOGI("proxy for addr = %u is already connected. gatt_handle = %u", a, prov_cli.prov_gatt_handle);
            prov_cli.cfg_gatt_handle = prov_cli.prov_gatt_handle;
            return prov_next(PROV_CLI_CFG_SET_FILTER, PROV_EV_CFG_SET_FILTER);
        }
        MESH_LOGI("disconnect old proxy for addr = %u. gatt_handle = %u, proxy_bda = %s, proxy_addr = %u", a,
                  prov_cli.prov_gatt_handle, bda_text(prov_cli.peer_bda).c_str(), prov_cli.remote_server);
        if (mesh_mgr_gatt_disconnect(prov_cli.gatt_client_id, prov_cli.prov_gatt_handle) != 0)
            MESH_LOGE("fail to initiate gatt disconnect");
        prov_cli.prov_gatt_handle = 0;
    }
    return prov_next(PROV_CLI_CFG_CONNECT, PROV_EV_CFG_CONNECT);
}

int event_handler_cfg_neighbor_discover(void *) {
    const int err = mesh_mgr_neighbor_discover(prov_cli.neighbor_client_id, kNeighborDiscoverMs, prov_cli.node_address);
    if (err != 0) {
        MESH_LOGE("neighbor discover failed. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION);
    }
    return 0;
}

int event_handler_cfg_neighbor_discover_cb(void *parameter) {
    auto *p = static_cast<const prov_neighbor_params *>(parameter);
    if (!p) {
        MESH_LOGE("invalid parameter. msg = NULL");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    MESH_LOGD("handle neighbor discover cb event. client_id = %u, status = %u, addr = %u, bda = %s", p->client_id,
              unsigned(p->status), p->address, bda_text(p->bda).c_str());
    if (p->status != 0) {
        MESH_LOGE("neighbor discover failed. status = %u", unsigned(p->status));
        if (prov_cli.retry_count >= kMaxRetry) return give_up(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_DISCOVER_NEIGHBOR);
        ++prov_cli.retry_count;
        return event_handler_cfg_neighbor_discover(nullptr);
    }
    if (p->address != prov_cli.node_address) {
        MESH_LOGE("unexpected addr. received addr = %u, expected addr = %u", p->address, prov_cli.node_address);
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    prov_cli.cfg_proxy_address = p->address;
    std::memcpy(prov_cli.cfg_proxy_bda, p->bda, 6);
    return prov_next(PROV_CLI_CFG_CONNECT, PROV_EV_CFG_CONNECT);
}

int event_handler_cfg_connect(void *) {
    MESH_LOGI("cfg connect. cfg_handle = %u, bda = %s, service uuid = 0x%04x, priority = %u", prov_cli.cfg_handle,
              bda_text(prov_cli.cfg_proxy_bda).c_str(), MESH_MGR_UUID_PROXY_SERVICE, 0u);
    const int err = connect_proxy();
    if (err != 0) {
        MESH_LOGE("failed to connect. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT);
    }
    return 0;
}

int event_handler_cfg_connect_cb(void *parameter) {
    auto *p = static_cast<const prov_gatt_params *>(parameter);
    if (!p) return 1;
    if (std::memcmp(p->bda, prov_cli.cfg_proxy_bda, 6) != 0) {
        MESH_LOGE("received gatt connect_cb() with unexpected bda. bda received = %s, bda expected = %s",
                  bda_text(p->bda).c_str(), bda_text(prov_cli.cfg_proxy_bda).c_str());
        return 0;
    }
    if (p->status == 0) {
        prov_cli.cfg_gatt_handle = p->gatt_handle;
        return prov_next(PROV_CLI_CFG_SET_FILTER, PROV_EV_CFG_SET_FILTER);
    }
    MESH_LOGE("cfg gatt connect failed. bda = %s, service uuid = 0x%04x", bda_text(p->bda).c_str(),
              MESH_MGR_UUID_PROXY_SERVICE);
    if (prov_cli.retry_count >= kMaxRetry)
        return give_up(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT);
    ++prov_cli.retry_count;
    const int err = connect_proxy();
    if (err != 0) {
        MESH_LOGE("failed to connect. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT);
    }
    return 0;
}

int event_handler_cfg_disconnect_cb(void *parameter) {
    auto *p = static_cast<const prov_gatt_params *>(parameter);
    if (!p) return 1;
    if (p->gatt_handle != prov_cli.cfg_gatt_handle) {
        MESH_LOGE("gatt handle is mismatched. expected gatt_handle = %d, received gatt_handle = %d",
                  prov_cli.cfg_gatt_handle, p->gatt_handle);
        return 0;
    }
    if (std::memcmp(p->bda, prov_cli.cfg_proxy_bda, 6) != 0) {
        MESH_LOGE("bda is mismatched. expected bda = %s, received bda = %s", bda_text(prov_cli.cfg_proxy_bda).c_str(),
                  bda_text(p->bda).c_str());
        return 0;
    }
    if (prov_cli.retry_count >= kMaxRetry) {
        prov_cli.cfg_gatt_handle = 0;
        return give_up(PROVISIONING_FAILURE_CFG_ERROR_GATT_DISCONNECTED);
    }
    ++prov_cli.retry_count;
    prov_cli.cfg_gatt_handle = 0;
    if (prov_cli.prov_gatt_handle == p->gatt_handle) prov_cli.prov_gatt_handle = 0;
    if (prov_cli.state == PROV_CLI_CFG_CONNECT || prov_cli.state == PROV_CLI_CFG_SET_FILTER) {
        MESH_LOGI("gatt is disconnectd during cfg connect or cfg set filter");
        mesh_mgr_timer_stop(prov_cli.cfg_timer);
    } else {
        MESH_LOGI("gatt is disconnectd during configuration");
        mesh_mgr_cfg_stop(prov_cli.cfg_handle);
    }
    return prov_next(PROV_CLI_CFG_NEIGHBOR_DISCOVER, PROV_EV_CFG_NEIGHBOR_DISCOVER);
}

int event_handler_cfg_set_filter(void *) {
    MESH_LOGI("set filter. cfg_handle = %u, bda = %s, service uuid = 0x%04x, priority = %u", prov_cli.cfg_handle,
              bda_text(prov_cli.cfg_proxy_bda).c_str(), MESH_MGR_UUID_PROXY_SERVICE, 0u);
    MESH_LOGI("add addresses to proxy filter. cfg_handle = %i, gatt_handle = %u, net_idx = %u, address = %u, count = %u",
              prov_cli.cfg_handle, prov_cli.cfg_gatt_handle, 0u, kFilterAddress, 1u);
    const uint16_t addresses[1] = {kFilterAddress};
    if (mesh_mgr_gatt_add_filter_addresses(prov_cli.gatt_client_id, prov_cli.cfg_gatt_handle, 0, addresses, 1) != 0) {
        MESH_LOGE("failed to add filter addresses");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    if (mesh_mgr_timer_start(prov_cli.cfg_timer, kFilterMs) != 0) {
        MESH_LOGE("failed to start timer");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return 0;
}

int event_handler_cfg_set_filter_cb(void *) {
    if (mesh_mgr_timer_stop(prov_cli.cfg_timer) != 0) {
        MESH_LOGE("failed to stop timer");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return prov_next(PROV_CLI_CFG_GET_COMP_DATA, PROV_EV_CFG_GET_COMP_DATA);
}

int event_handler_cfg_set_filter_timeout(void *) {
    mesh_mgr_timer_stop(prov_cli.cfg_timer);
    MESH_LOGI("handle timeout event. cfg_handle = %u", prov_cli.cfg_handle);
    return prov_fail(PROVISIONING_FAILURE_CFG_SET_FILTER_TIMEOUT);
}

int event_handler_cfg_get_comp_data(void *) {
    prov_cli.retry_count = 0;
    mesh_cdb_appkey *key = nullptr;
    if (mesh_cdb_api_get_app_key_at_index(0, &key) != MESH_CDB_SUCCESS || !key) {
        MESH_LOGE("Failed to get app key index");
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_APP_KEY_INDEX);
    }
    push(mesh_mgr_cfg_appkey_add(0, key->bound_net_key, key->index, key->key));
    push(mesh_mgr_cfg_comp_data_get(0, 0));
    const int err = start_session();
    if (err != 0) {
        MESH_LOGE("cfg start failed. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION);
    }
    return 0;
}

int event_handler_cfg_get_comp_data_cb(void *parameter) {
    const int r = handle_result(parameter, PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_COMP_DATA);
    if (r >= 0) return r;
    mesh_cdb_node *n = nullptr;
    mesh_cdb_api_get_node_reference(&n, prov_cli.node_address);
    if (n && is_switch(n)) {
        MESH_LOGI("3rd Reality Switch is not supported on this platform, unprovision");
        mesh_mgr_prov_cli_send_node_reset(prov_cli.cfg_gatt_handle, prov_cli.node_address);
        if (mesh_cdb_api_set_node_blacklisted(prov_cli.node_address, 1) != MESH_CDB_SUCCESS)
            MESH_LOGE("failed to blacklist node: 0x%04x in CDB", prov_cli.node_address);
        MESH_LOGD("node reset and blacklist addr 0x%04x", prov_cli.node_address);
        prov_cli_destroy_cfg_session();
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return prov_next(PROV_CLI_CFG_CONFIG, PROV_EV_CFG_CONFIG);
}

int event_handler_cfg_config(void *) {
    prov_cli.retry_count = 0;
    mesh_cdb_node *n = nullptr;
    if (mesh_cdb_api_get_node_reference(&n, prov_cli.node_address) != MESH_CDB_SUCCESS || !n) {
        MESH_LOGE("failed to get node info from CDB");
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION);
    }
    if (!queue_profile(n)) return prov_next(PROV_CLI_CFG_COMPLETE, PROV_EV_CFG_COMPLETE);
    const int err = start_session();
    if (err != 0) {
        MESH_LOGI("start failed. err = %u", unsigned(err));
        return prov_fail(PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION);
    }
    return 0;
}

int event_handler_cfg_config_cb(void *parameter) {
    const int r = handle_result(parameter, PROVISIONING_FAILURE_CFG_ERROR_OTHER);
    if (r >= 0) return r;
    return prov_next(PROV_CLI_CFG_COMPLETE, PROV_EV_CFG_COMPLETE);
}

int event_handler_cfg_complete(void *) {
    const uint16_t a = prov_cli.node_address;
    mesh_mgr_netmon_process_prov_complete(a, prov_cli.cfg_proxy_address, prov_cli.cfg_proxy_bda);
    prov_cli_destroy_cfg_session();
    mesh_cdb_api_set_config_complete(a);
    if (mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS) MESH_LOGE("failed to save CDB");
    mesh_mgr_netmon_start();
    mesh_cdb_node *n = nullptr;
    if (mesh_cdb_api_get_node_reference(&n, a) != MESH_CDB_SUCCESS) MESH_LOGE("failed to get node info from CDB");
    if (n) send_fw_info_get(n);
    count_completion(n);
    blemeshOsal_log("mesh_mgr_perf: ", BLEMESH_OSAL_LOG_INFO, "provisioning and configuration completed unicast "
                    "address: %d", a);
    report_node(n);
    if (prov_cli.db_entries) send_db_updated(false);
    disconnect_cfg_gatt();
    prov_cli_clear_attempt();
    return prov_next(PROV_CLI_IDLE, PROV_EV_CONTINUE_DISCOVER);
}

}  // extern "C"
