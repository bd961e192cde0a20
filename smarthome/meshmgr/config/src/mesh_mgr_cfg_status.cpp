// Configuration client: sending the operation in flight, the status entry
// points, and checking each status against what was asked.
#include <cstring>
#include <vector>

#include "blemesh_osal.h"
#include "mesh_mgr_cfg_internal.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint16_t kDsnPropertyId = 25;
constexpr uint8_t kDsnLength = 16;
constexpr uint8_t kModAppStatusCannotBind = 0x0D;  // already bound: as good as success
constexpr uint16_t kSigCompany = 0xFFFF;

using Settings = mesh_mgr_cfg_settings;

uint8_t u8(const Settings *s, unsigned at) { return mesh_mgr_cfg_settings_u8(s, at); }
uint16_t u16(const Settings *s, unsigned at) { return mesh_mgr_cfg_settings_u16(s, at); }

mesh_mgr_cfg_session *find_session(uint16_t src) {
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h)
        if (cfg_sessions[h].in_use && cfg_sessions[h].address == src) return &cfg_sessions[h];
    MESH_LOGW("cfg session that matches addr is not found");
    return nullptr;
}

int deliver(uint32_t event, cfg_status_params &p) {
    mesh_mgr_cfg_session *s = find_session(p.src);
    if (!s) return MESH_MGR_STATUS_INVALID_PARAM;
    mesh_mgr_sm_dispatch(&mesh_mgr_cfg_state_machine, s->state, event, s, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

// The op each status event answers.
uint32_t answered_op(uint32_t event) {
    switch (event) {
    case CFG_EV_COMP_DATA: return MESH_MGR_CFG_OP_COMP_DATA_GET;
    case CFG_EV_RELAY: return MESH_MGR_CFG_OP_RELAY_SET;
    case CFG_EV_APPKEY: return MESH_MGR_CFG_OP_APPKEY_ADD;
    case CFG_EV_MOD_APP: return MESH_MGR_CFG_OP_MODEL_APP_BIND;
    case CFG_EV_NODE_IDENTITY: return MESH_MGR_CFG_OP_NODE_IDENTITY_SET;
    case CFG_EV_MOD_SUB: return MESH_MGR_CFG_OP_MODEL_SUB_ADD;
    case CFG_EV_MOD_PUB: return MESH_MGR_CFG_OP_MODEL_PUB_SET;
    case CFG_EV_NET_TRANS: return MESH_MGR_CFG_OP_NET_TRANSMIT_SET;
    case CFG_EV_DSN: return MESH_MGR_CFG_OP_DSN_GET;
    case CFG_EV_BEACON: return MESH_MGR_CFG_OP_BEACON_SET;
    case CFG_EV_GATT_PROXY: return MESH_MGR_CFG_OP_GATT_PROXY_SET;
    default: return 0xFFFFFFFF;
    }
}

// Each check logs its own message; false ignores the status.
bool same8(uint8_t got, uint8_t want, const char *what) {
    if (got == want) return true;
    MESH_LOGE("received unexpected %s. expected %s = %u", what, what, unsigned(want));
    return false;
}
bool same16(uint16_t got, uint16_t want, const char *what) {
    if (got == want) return true;
    MESH_LOGE("received unexpected %s. expected %s = %u", what, what, unsigned(want));
    return false;
}
bool samePub(unsigned got, unsigned want, const char *what) {
    if (got == want) return true;
    MESH_LOGE("received unexpected %s = %u. expected = %u", what, got, want);
    return false;
}

bool cdb_ok(mesh_cdb_result r, const char *message) {
    if (r == MESH_CDB_SUCCESS) return true;
    MESH_LOGE("%s", message);
    return false;
}

// Stores the composition data in the node's database record.
bool store_comp_data(uint16_t address, const mesh_mgr_comp_data *comp) {
    mesh_cdb_node *node = nullptr;
    if (!cdb_ok(mesh_cdb_api_get_node_reference(&node, address), "failed to get node info from CDB")) return false;
    std::vector<mesh_cdb_comp_element> elements(comp->elementCount);
    std::vector<std::vector<mesh_cdb_vendor_model>> vendors(comp->elementCount);
    for (uint16_t i = 0; i < comp->elementCount; ++i) {
        const blemesh_element_t &from = comp->elements[i];
        for (uint16_t v = 0; v < from.vendorModelCount; ++v)
            vendors[i].push_back({from.vendorModels[v].companyId, from.vendorModels[v].modelId});
        elements[i] = mesh_cdb_comp_element{from.location, from.sigModelCount, from.vendorModelCount, from.sigModels,
                                            vendors[i].data()};
    }
    const mesh_cdb_comp_data data{comp->page,         comp->companyId, comp->productId, comp->versionId,
                                  comp->replayListSize, comp->features, comp->elementCount, elements.data(),
                                  address};
    return cdb_ok(mesh_cdb_api_update_node_composition_data(node, &data), "failed to update comp data to CDB");
}

void enqueue_bind(mesh_mgr_cfg_session *s, uint16_t elem, uint16_t model, uint16_t cid) {
    const Settings b = mesh_mgr_cfg_model_app_bind(0, elem, 0, model, cid);
    MESH_LOGI("enqueue default settings. op = %u, net_idx = %u, elem_addr = %u, appkey_idx = %u, model_id = %u, "
              "cid = %u",
              unsigned(MESH_MGR_CFG_OP_MODEL_APP_BIND), 0u, elem, 0u, model, cid);
    if (cfg_settings_queue_push(&s->pending, &b, 0) != 0) MESH_LOGE("failed to enqueue mod app bind settings");
}

// App key 0 bound to the node's platform SIG models and all its vendor models.
void enqueue_binds(mesh_mgr_cfg_session *s, const mesh_mgr_comp_data *comp) {
    const uint16_t *platform = get_platform_supported_model();
    const uint16_t n = get_platform_supported_num_model();
    for (uint16_t i = 0; i < comp->elementCount; ++i) {
        const blemesh_element_t &e = comp->elements[i];
        const uint16_t elem = uint16_t(s->address + i);
        for (uint16_t m = 0; m < e.sigModelCount; ++m)
            for (uint16_t p = 0; p < n; ++p)
                if (platform[p] == e.sigModels[m]) enqueue_bind(s, elem, e.sigModels[m], kSigCompany);
        for (uint16_t v = 0; v < e.vendorModelCount; ++v)
            enqueue_bind(s, elem, e.vendorModels[v].modelId, e.vendorModels[v].companyId);
    }
}

enum class Outcome { Ignore, Success, Failure };

// Field checks and database update of one status against the head record.
Outcome check(uint32_t event, mesh_mgr_cfg_session *s, const Settings *h, const cfg_status_params &p) {
    const uint16_t a = s->address;
    switch (event) {
    case CFG_EV_COMP_DATA:
        if (!same8(p.page, u8(h, CFG_AT_1), "page") || !p.comp) return Outcome::Ignore;
        return store_comp_data(a, p.comp) ? Outcome::Success : Outcome::Ignore;
    case CFG_EV_RELAY:
        if (!same8(p.state, u8(h, CFG_AT_1), "state") || !same8(p.count, u8(h, CFG_AT_1 + 1), "retrans_count") ||
            !same8(p.interval, u8(h, CFG_AT_1 + 2), "retrans_interval"))
            return Outcome::Ignore;
        return cdb_ok(mesh_cdb_api_set_node_relay(a, p.count, p.interval), "failed to set relay to CDB")
                   ? Outcome::Success : Outcome::Ignore;
    case CFG_EV_APPKEY: {
        if (!same16(p.appkey_idx, u16(h, CFG_AT_2), "appkey_idx")) return Outcome::Ignore;
        mesh_cdb_node *node = nullptr;
        if (!cdb_ok(mesh_cdb_api_get_node_reference(&node, a), "failed to get node info from CDB")) return Outcome::Ignore;
        return cdb_ok(mesh_cdb_api_node_add_app_key(a, p.appkey_idx), "failed to add appkey to CDB")
                   ? Outcome::Success : Outcome::Ignore;
    }
    case CFG_EV_MOD_APP:
        if (p.status != 0 && p.status != kModAppStatusCannotBind) {
            MESH_LOGE("failed to add mod appkey");
            return Outcome::Failure;
        }
        if (!same16(p.elem_addr, u16(h, CFG_AT_1), "elem_addr") || !same16(p.model_id, u16(h, CFG_AT_3), "model_id") ||
            !same16(p.appkey_idx, u16(h, CFG_AT_2), "appkey_idx"))
            return Outcome::Ignore;
        return cdb_ok(mesh_cdb_api_model_app_bind(a, p.elem_addr, p.appkey_idx, p.model_id),
                      "failed to model app bind to CDB") ? Outcome::Success : Outcome::Ignore;
    case CFG_EV_NODE_IDENTITY:
        if (p.status != 0) {
            MESH_LOGE("failed to set node identity");
            return Outcome::Failure;
        }
        return same16(p.netkey_idx, u16(h, CFG_AT_1), "netkey_idx") && same8(p.identity, u8(h, CFG_AT_2), "identity")
                   ? Outcome::Success : Outcome::Ignore;
    case CFG_EV_MOD_SUB:
        if (p.status != 0) {
            MESH_LOGE("failed to model subscribe");
            return Outcome::Failure;
        }
        if (!same16(p.elem_addr, u16(h, CFG_AT_1), "elem_addr") || !same16(p.sub_addr, u16(h, CFG_AT_2), "sub_addr") ||
            !same16(p.model_id, u16(h, CFG_AT_3), "model_id"))
            return Outcome::Ignore;
        return cdb_ok(mesh_cdb_api_model_sub_add(a, p.elem_addr, p.sub_addr, p.model_id), "failed to add mod sub to CDB")
                   ? Outcome::Success : Outcome::Ignore;
    case CFG_EV_MOD_PUB:
        if (p.status != 0) {
            MESH_LOGE("failed to configure model publication");
            return Outcome::Failure;
        }
        if (!same16(p.elem_addr, u16(h, CFG_AT_1), "elem_addr") || !same16(p.pub_addr, u16(h, CFG_AT_4), "pub_addr") ||
            !same16(p.model_id, u16(h, CFG_AT_3), "model_id") || !samePub(p.appkey_idx, u16(h, CFG_AT_2), "app_idx") ||
            !samePub(p.cred_flag, u8(h, 14), "cred_flag") || !samePub(p.ttl, u8(h, 15), "ttl") ||
            !samePub(p.steps, u8(h, 16), "steps") || !samePub(p.resolution, u8(h, 17), "step resolution") ||
            !samePub(p.count, u8(h, 18), "retrans count") || !samePub(p.interval, u8(h, 19), "retrans interval"))
            return Outcome::Ignore;
        if (!cdb_ok(mesh_cdb_api_model_pub_add(a, p.elem_addr, p.model_id, p.pub_addr, p.appkey_idx, p.ttl, p.steps,
                                               p.resolution, p.cred_flag, p.count, p.interval),
                    "failed to add mod pub to CDB"))
            return Outcome::Ignore;
        MESH_LOGI("success model publish ");
        return Outcome::Success;
    case CFG_EV_NET_TRANS:
        if (!same8(p.count, u8(h, CFG_AT_1), "trans_count") || !same8(p.interval, u8(h, CFG_AT_1 + 1), "trans_interval"))
            return Outcome::Ignore;
        if (!cdb_ok(mesh_cdb_api_set_network_trans(a, p.count, p.interval), "failed to set netwrok transmit"))
            return Outcome::Ignore;
        MESH_LOGI("success configuring netwrok transmit ");
        return Outcome::Success;
    case CFG_EV_DSN:
        if (!same16(p.prop_id, kDsnPropertyId, "prop_id") || !same8(p.length, kDsnLength, "prop_id_len"))
            return Outcome::Ignore;
        if (!p.value) {
            MESH_LOGE("received prop_val pointer as NULL");
            return Outcome::Ignore;
        }
        if (!cdb_ok(mesh_cdb_api_set_name(a, p.value), "failed to set DSN")) return Outcome::Ignore;
        MESH_LOGI("success in getting the DSN ");
        return Outcome::Success;
    case CFG_EV_BEACON:
        if (!same8(p.state, u8(h, CFG_AT_1), "state")) return Outcome::Ignore;
        MESH_LOGI("success configuring beacon");
        return Outcome::Success;
    case CFG_EV_GATT_PROXY:
        if (!same8(p.state, u8(h, CFG_AT_1), "state")) return Outcome::Ignore;
        MESH_LOGI("success configuring gatt proxy");
        return Outcome::Success;
    default:
        return Outcome::Ignore;
    }
}

int post_status(uint32_t event, cfg_status_params &p) {
    p.event = event;
    return deliver(event, p);
}

}  // namespace

extern "C" {

int cfg_send_head(mesh_mgr_cfg_session *s, const uint8_t *tx) {
    const Settings *h = &s->pending.head->settings;
    const uint32_t op = mesh_mgr_cfg_settings_op(h);
    const uint16_t net = mesh_mgr_cfg_settings_net_idx(h);
    const uint16_t a = s->address;
    MESH_LOGI("op = %u, pending queue size = %u", unsigned(op), unsigned(uint8_t(cfg_queue_size(&s->pending))));
    const BLEMesh_Gateway *g = mesh_gateway;
    if (!g) {
        MESH_LOGE("no mesh_gateway");
        return 1;
    }
    switch (op) {
    case MESH_MGR_CFG_OP_COMP_DATA_GET:
        g->pxCfgCliCompDataGet(net, a, u8(h, CFG_AT_1), tx);
        return 0;
    case MESH_MGR_CFG_OP_BEACON_SET:
        if (g->pxCfgCliBeaconSet(net, a, u8(h, CFG_AT_1), tx) != 0) MESH_LOGE("fail to call config beacon set");
        return 0;
    case MESH_MGR_CFG_OP_GATT_PROXY_SET:
        if (g->pxCfgCliGattProxySet(net, a, u8(h, CFG_AT_1), tx) != 0) MESH_LOGE("fail to call config gatt proxy set");
        return 0;
    case MESH_MGR_CFG_OP_RELAY_SET:
        g->pxCfgCliRelaySet(net, a, u8(h, CFG_AT_1), u8(h, CFG_AT_1 + 1),
                            mesh_mgr_cfg_relay_interval_to_steps(u8(h, CFG_AT_1 + 2)), tx);
        return 0;
    case MESH_MGR_CFG_OP_APPKEY_ADD:
        g->pxCfgCliAppKeyAdd(net, a, u16(h, CFG_AT_1), u16(h, CFG_AT_2), h->bytes + CFG_AT_3, tx);
        return 0;
    case MESH_MGR_CFG_OP_MODEL_APP_BIND:
        g->pxCfgCliModelAppBind(net, a, u16(h, CFG_AT_1), u16(h, CFG_AT_2), u16(h, CFG_AT_3), u16(h, CFG_AT_4), tx);
        return 0;
    case MESH_MGR_CFG_OP_NODE_IDENTITY_SET:
        g->pxCfgCliNodeIdentitySet(net, a, u16(h, CFG_AT_1), u8(h, CFG_AT_2), tx);
        return 0;
    case MESH_MGR_CFG_OP_MODEL_PUB_SET: {
        const blemesh_pub_params_t pub{u16(h, CFG_AT_4), u16(h, CFG_AT_2), u8(h, 14), u8(h, 15),
                                       u8(h, 16),        u8(h, 17),        u8(h, 18),
                                       mesh_mgr_cfg_pub_interval_to_steps(u8(h, 19))};
        if (g->pxCfgCliModelPubSet(net, a, u16(h, CFG_AT_1), u16(h, CFG_AT_3), &pub, tx) != 0)
            MESH_LOGE("fail to call SIG model publication set");
        return 0;
    }
    case MESH_MGR_CFG_OP_MODEL_SUB_ADD:
        g->pxCfgCliModelSubAdd(net, a, u16(h, CFG_AT_1), u16(h, CFG_AT_2), u16(h, CFG_AT_3), tx);
        return 0;
    case MESH_MGR_CFG_OP_NET_TRANSMIT_SET:
        if (g->pxCfgCliNetTransmitSet(net, a, u8(h, CFG_AT_1), u8(h, CFG_AT_1 + 1), tx) != 0)
            MESH_LOGE("fail to call config network transmit set");
        return 0;
    case MESH_MGR_CFG_OP_DSN_GET:
        // This stack offers no Device Serial Number get: the request times out.
        if (!g->pxCfgCliDsnGet || g->pxCfgCliDsnGet() != 0) MESH_LOGE("fail to call get DSN");
        return 0;
    default:
        MESH_LOGE("setting op is not handled");
        return 1;
    }
}

void cfg_config_status_handler(void *context, void *parameters) {
    const int handle = cfg_handle_find_by_session(context);
    if (handle < 0 || !parameters) return;
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    const cfg_status_params &p = *static_cast<const cfg_status_params *>(parameters);
    const uint32_t event = p.event;
    if (!s->pending.head) {
        MESH_LOGE("failed to peek pending queue");
        return;
    }
    const Settings *h = &s->pending.head->settings;
    const uint32_t op = mesh_mgr_cfg_settings_op(h);
    if (op != answered_op(event)) {
        MESH_LOGE("received unexpected status cb. pending op = %u", unsigned(op));
        return;
    }
    if (p.net_idx != mesh_mgr_cfg_settings_net_idx(h)) {
        MESH_LOGE("received unexpected net_idx. expected net_idx = %u", mesh_mgr_cfg_settings_net_idx(h));
        return;
    }
    if (p.src != s->address) {
        MESH_LOGE("received unexpected addr. expected addr = %u", s->address);
        return;
    }
    const Outcome outcome = check(event, s, h, p);
    if (outcome == Outcome::Ignore) return;
    cfg_entry *done = nullptr;
    if (cfg_queue_pop(&s->pending, &done) != 0) {
        MESH_LOGE("failed to pop the proccessed settings from pending queue");
        return;
    }
    const int err = cfg_settings_queue_push(&s->done, &done->settings,
                                            outcome == Outcome::Success ? MESH_MGR_STATUS_SUCCESS
                                                                        : MESH_MGR_STATUS_FAILURE);
    blemeshOsal_heapFree(done);
    if (err != 0) {
        MESH_LOGE("failed to push to status queue");
        return;
    }
    if (event == CFG_EV_COMP_DATA) enqueue_binds(s, p.comp);
    MESH_LOGI("pending queue size = %u", unsigned(uint8_t(cfg_queue_size(&s->pending))));
    cfg_transit(s, s->pending.head ? CFG_STATE_CONFIG : CFG_STATE_INIT);
}

int mesh_mgr_cfg_comp_data_status_cb(uint16_t net_idx, uint16_t src, uint8_t page, const mesh_mgr_comp_data *comp) {
    if (!comp) {
        MESH_LOGE("invalid paramters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.page = page, p.comp = comp;
    return post_status(CFG_EV_COMP_DATA, p);
}

int mesh_mgr_cfg_relay_status_cb(uint16_t net_idx, uint16_t src, uint8_t relay, uint8_t count, uint8_t interval) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.state = relay, p.count = count, p.interval = interval;
    return post_status(CFG_EV_RELAY, p);
}

int mesh_mgr_cfg_appkey_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t appkey_idx) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.status = status, p.appkey_idx = appkey_idx;
    return post_status(CFG_EV_APPKEY, p);
}

int mesh_mgr_cfg_mod_app_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t appkey_idx) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.status = status, p.elem_addr = elem_addr, p.model_id = model_id;
    p.appkey_idx = appkey_idx;
    return post_status(CFG_EV_MOD_APP, p);
}

int mesh_mgr_cfg_node_identity_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t netkey_idx,
                                         uint8_t identity) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.status = status, p.netkey_idx = netkey_idx, p.identity = identity;
    return post_status(CFG_EV_NODE_IDENTITY, p);
}

int mesh_mgr_cfg_mod_sub_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t sub_addr) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.status = status, p.elem_addr = elem_addr, p.model_id = model_id;
    p.sub_addr = sub_addr;
    return post_status(CFG_EV_MOD_SUB, p);
}

int mesh_mgr_cfg_mod_pub_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t pub_addr, uint16_t appkey_idx, uint8_t cred_flag,
                                   uint8_t ttl, uint8_t steps, uint8_t resolution, uint8_t retrans_count,
                                   uint8_t retrans_interval) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.status = status, p.elem_addr = elem_addr, p.model_id = model_id;
    p.pub_addr = pub_addr, p.appkey_idx = appkey_idx, p.cred_flag = cred_flag, p.ttl = ttl, p.steps = steps;
    p.resolution = resolution, p.count = retrans_count, p.interval = retrans_interval;
    return post_status(CFG_EV_MOD_PUB, p);
}

int mesh_mgr_cfg_net_trans_status_cb(uint16_t net_idx, uint16_t src, uint8_t count, uint8_t interval_steps) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.count = count, p.interval = interval_steps;
    return post_status(CFG_EV_NET_TRANS, p);
}

int mesh_mgr_cfg_DSN_status_cb(uint16_t net_idx, uint16_t src, uint16_t prop_id, uint8_t length,
                               const uint8_t *value) {
    if (!find_session(src)) return MESH_MGR_STATUS_INVALID_PARAM;
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.prop_id = prop_id, p.length = length;
    if (length && value) {
        p.value = static_cast<uint8_t *>(blemeshOsal_heapMalloc(length));
        if (!p.value) {
            MESH_LOGE("failed to allocate buffer");
            return MESH_MGR_STATUS_NO_MEMORY;
        }
        std::memcpy(p.value, value, length);
    }
    const int r = post_status(CFG_EV_DSN, p);
    blemeshOsal_heapFree(p.value);
    return r;
}

int mesh_mgr_cfg_beacon_status_cb(uint16_t net_idx, uint16_t src, uint8_t beacon) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.state = beacon;
    return post_status(CFG_EV_BEACON, p);
}

int mesh_mgr_cfg_gatt_proxy_status_cb(uint16_t net_idx, uint16_t src, uint8_t proxy) {
    cfg_status_params p{};
    p.net_idx = net_idx, p.src = src, p.state = proxy;
    return post_status(CFG_EV_GATT_PROXY, p);
}

}  // extern "C"
