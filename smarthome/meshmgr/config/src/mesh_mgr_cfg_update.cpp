// The configuration update: a queue of the reachable nodes checked after
// each network monitor run, and a two-state machine that brings the nodes
// needing it in line with the default publication, one node per session run.
#include "mesh_mgr_cfg_update.h"

#include <cstring>
#include <list>
#include <vector>

#include "blemesh_osal.h"
#include "mesh_mgr_controller.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_rtable.h"

struct mesh_cfg_update_node {
    uint16_t address = 0;
    uint8_t update_required = 0;
    std::vector<mesh_mgr_cfg_settings> settings;
};

extern "C" {
const mesh_cfg_update_settings mesh_cfg_update_def_settings = {{0xD0, 0x00, 0x00, 0x00}, 2, 0, 7, 198, 0, 4, 50};
}

namespace {

constexpr uint16_t kDefaultPublishAddress = 0xD000;
constexpr uint8_t kPeriodSteps = 6;
constexpr uint8_t kStepResolution = 3;
constexpr uint16_t kOnOffServer = 0x1000;
constexpr uint16_t kHslServer = 0x1307;
constexpr uint16_t kCtlServer = 0x1303;
constexpr uint16_t kLightnessServer = 0x1300;
constexpr uint16_t kSwitchCompany = 0x0211;
constexpr uint16_t kSwitchProduct = 0x0503;
constexpr uint16_t kPlatformLpnProduct = 0x0101;
constexpr uint8_t kNoNextNode = 248;
constexpr uint8_t kStartFailed = 255;

struct CfgUpdateContext {
    uint32_t state = CFG_UPDATE_STATE_INIT;
    uint16_t node = 0;
    uint8_t cfg_handle = 0;
    uint8_t retry = 0;
    uint8_t netmon_client_id = 0;
};

CfgUpdateContext ctx;
bool queueExists = false;
std::list<mesh_cfg_update_node> queue;

struct BatchReport {
    uint16_t address;
    uint8_t cfg_handle;
    const mesh_mgr_cfg_settings *settings;
    const uint32_t *statuses;
    uint8_t count;
};

void dispatch(uint32_t event, void *parameters) {
    const mesh_mgr_sm_state &s = mesh_mgr_cfg_update_state_machine.states[ctx.state];
    if (!s.events || !s.events[event]) {
        MESH_LOGE("failed to post event");
        return;
    }
    mesh_mgr_sm_dispatch(&mesh_mgr_cfg_update_state_machine, ctx.state, event, nullptr, parameters);
}

void transit(uint32_t target) { mesh_mgr_sm_transit(&mesh_mgr_cfg_update_state_machine, &ctx.state, target, nullptr); }

mesh_cfg_update_node *find(uint16_t address) {
    for (mesh_cfg_update_node &e : queue)
        if (e.address == address) return &e;
    return nullptr;
}

void stopAndDestroySession() {
    if (!ctx.cfg_handle) return;
    mesh_mgr_cfg_stop(ctx.cfg_handle);
    mesh_mgr_cfg_destroy_session(ctx.cfg_handle);
    ctx.cfg_handle = 0;
}

bool isLowPowerNode(const mesh_cdb_node *n) {
    return (n->cid == mesh_mgr_platform_company_id() && n->pid == kPlatformLpnProduct) ||
           (n->cid == kSwitchCompany && n->pid == kSwitchProduct) || n->low_power != 0;
}

// Appends a record for `model` to `entry` when the node's publication of it
// needs one; an error of the model check, or 0.
int checkModel(const mesh_cdb_node *node, uint16_t model, mesh_cfg_update_node &entry) {
    mesh_mgr_cfg_settings *settings = nullptr;
    uint8_t needs = 0;
    const int err = mesh_mgr_mod_pub_update(node, model, &settings, &needs);
    if (err != 0) {
        MESH_LOGE("Model pub update returned error for model_id = 0x%08x", unsigned(model));
        return err;
    }
    if (!needs) return 0;
    MESH_LOGI("Model pub requires update for model_id = 0x%08x", unsigned(model));
    if (!settings) {
        MESH_LOGE("Model requires update, but settings is NULL");
        return CFG_UPDATE_ERR_INVALID;
    }
    entry.settings.push_back(*settings);
    entry.update_required = 1;
    blemeshOsal_heapFree(settings);
    return 0;
}

// *Next node*: starts the session for the next node that needs an update;
// false when there is none (the entry to CONFIG is refused).
bool cfg_update_next_node_in_queue() {
    MESH_LOGI("Start Cfg Update");
    uint8_t status = kNoNextNode;
    for (;;) {
        mesh_cfg_update_node *next = nullptr;
        mesh_cfg_update_get_next_node(ctx.node, &next);
        if (!next) {
            MESH_LOGI("Cfg_Update queue has no next node which requires update");
            break;
        }
        const uint16_t address = next->address;
        MESH_LOGI("Cfg update for the node = %u", address);
        if (!mesh_cdb_api_is_node_in_network(address)) {
            MESH_LOGI("Remove node and skip cfg update for unprovisioned node = %u", address);
            mesh_cfg_update_remove_node_by_addr(address);
            continue;
        }
        uint8_t bda[MESH_MGR_BDA_LEN] = {};
        uint16_t proxy = 0;
        if (mesh_mgr_rtable_get_best_proxy(address, bda, &proxy) != 0 || proxy == 0) {
            MESH_LOGI("No proxy to the node = %u skipping", address);
            mesh_cfg_update_remove_node_by_addr(address);
            continue;
        }
        MESH_LOGI("This node is rechable through node = %u", proxy);
        for (const mesh_mgr_cfg_settings &s : next->settings) {
            MESH_LOGI("Pushing setting to cfg");
            mesh_mgr_cfg_settings_push(ctx.cfg_handle, &s);
        }
        if (next->settings.empty()) {
            stopAndDestroySession();
            return false;
        }
        ctx.node = address;
        MESH_LOGI("cfg update started for the node %u updates %u", address, unsigned(next->settings.size()));
        const int err = mesh_mgr_cfg_start(address, ctx.cfg_handle, 0);
        if (err == 0) return true;
        MESH_LOGE("cfg start failed. err = %u", unsigned(err));
        status = kStartFailed;
        break;
    }
    MESH_LOGI("No valid node to do cfg update, status %u", status);
    stopAndDestroySession();
    return false;
}

// ---- state handlers ----

int cfg_update_init_in_state_handler(void *) {
    MESH_LOGI("Cfg init_in_state handler");
    ctx.node = 0;
    ctx.retry = 0;
    stopAndDestroySession();
    return 1;
}

int cfg_update_init_out_state_handler(void *) {
    MESH_LOGI("Cfg init_out_state handler");
    ctx.node = 0;
    ctx.retry = 0;
    return 1;
}

int cfg_update_config_in_state_handler(void *) {
    MESH_LOGI("config_in_state handler");
    if (!mesh_cfg_update_is_cfg_update_required()) {
        MESH_LOGI("Finished going over all the nodes in cfg update queue");
        return 0;
    }
    if (!ctx.cfg_handle) {
        const int err = mesh_mgr_cfg_create_session(mesh_mgr_cfg_update_complete_cb, &ctx.cfg_handle);
        if (err != 0) {
            MESH_LOGE("create cfg session failed. err = %u", unsigned(err));
            ctx.cfg_handle = 0;
            return 0;
        }
        MESH_LOGI("Cfg update handle = %d registered, cfg_complete_cb = %p", ctx.cfg_handle,
                  reinterpret_cast<void *>(mesh_mgr_cfg_update_complete_cb));
    }
    return cfg_update_next_node_in_queue() ? 1 : 0;
}

int cfg_update_config_out_state_handler(void *) {
    MESH_LOGI("config_out_state handler");
    stopAndDestroySession();
    ctx.retry = 0;
    return 1;
}

void forgetSessionForConfig() {
    if (ctx.cfg_handle) {
        MESH_LOGI("Destroying the cfg session");
        stopAndDestroySession();
    }
    ctx.node = 0;
    ctx.retry = 0;
}

void cfg_update_init_transision_failure_handler(uint32_t target, void *) {
    MESH_LOGE("target_state = %u", unsigned(target));
    if (target == CFG_UPDATE_STATE_CONFIG) forgetSessionForConfig();
    else MESH_LOGW("state transision failure is not handled");
}

void cfg_update_config_transision_failure_handler(uint32_t target, void *) {
    MESH_LOGI("config_transision failure");
    if (target == CFG_UPDATE_STATE_CONFIG) forgetSessionForConfig();
    else if (target != CFG_UPDATE_STATE_INIT) MESH_LOGW("state transision failure is not handled");
    // A pass ends here: the machine falls back to INIT without its handlers.
    if (target == CFG_UPDATE_STATE_CONFIG || target == CFG_UPDATE_STATE_INIT) ctx.state = CFG_UPDATE_STATE_INIT;
}

// ---- event handlers ----

void cfg_init_event_handler_cdb_update(void *, void *parameters) {
    const uint8_t isInit = *static_cast<const uint8_t *>(parameters);
    MESH_LOGI("Config update with init as %s", isInit ? "true" : "false");
    if (isInit) mesh_cfg_update_free();
}

void cfg_update_event_handler_cdb_update(void *, void *parameters) {
    const uint8_t isInit = *static_cast<const uint8_t *>(parameters);
    MESH_LOGI("Config update with init as %s", isInit ? "true" : "false");
    if (!isInit) return;
    const int err = ctx.cfg_handle ? mesh_mgr_cfg_stop(ctx.cfg_handle) : 0;
    if (err != 0) MESH_LOGE("Failed to stop config with status %u", unsigned(err));
    mesh_cfg_update_free();
    transit(CFG_UPDATE_STATE_INIT);
}

void cfg_init_event_handler_netmon_complete(void *, void *) {
    cfg_update_parse_reachable_nodes_config();
    if (mesh_cfg_update_is_cfg_update_required() && !mesh_mgr_rtable_onehop_zero()) {
        MESH_LOGI("netmon completed, cfg update required and non-zero one hop");
        transit(CFG_UPDATE_STATE_CONFIG);
    } else {
        MESH_LOGI("Didn't transition to cfg update state");
    }
}

void cfg_update_config_event_handler_stop(void *, void *) {
    MESH_LOGI("Stop the config update");
    const int err = ctx.cfg_handle ? mesh_mgr_cfg_stop(ctx.cfg_handle) : 0;
    if (err != 0) MESH_LOGE("Failed to stop config with status %u", unsigned(err));
    transit(CFG_UPDATE_STATE_INIT);
}

void cfg_update_config_event_handler_cfg_cb(void *, void *parameters) {
    const auto *r = static_cast<const BatchReport *>(parameters);
    MESH_LOGI("Config Callback");
    if (r->cfg_handle != ctx.cfg_handle || r->address != ctx.node) {
        if (r->cfg_handle != ctx.cfg_handle)
            MESH_LOGE("Cfg handle expected = %u, but received = %u", ctx.cfg_handle, r->cfg_handle);
        else MESH_LOGE("Cfg address expected = %u, but received = %u", ctx.node, r->address);
        MESH_LOGE("Received invalid parameters so reset the state machine");
        transit(CFG_UPDATE_STATE_INIT);
        return;
    }
    bool pushed = false;
    for (uint8_t i = 0; i < r->count; ++i) {
        MESH_LOGI("op = %u, status = %u", unsigned(mesh_mgr_cfg_settings_op(&r->settings[i])),
                  unsigned(r->statuses[i]));
        if (r->statuses[i] == 0) continue;
        mesh_mgr_cfg_settings_push(ctx.cfg_handle, &r->settings[i]);
        pushed = true;
    }
    if (!pushed) {
        MESH_LOGI("Config Complete");
        dispatch(CFG_UPDATE_EVENT_CFG_COMPLETE, nullptr);
        return;
    }
    MESH_LOGI("configuration retry_count = %u, max_retry_count = %u", ctx.retry, CFG_UPDATE_MAX_RETRY);
    if (ctx.retry >= CFG_UPDATE_MAX_RETRY) {
        dispatch(CFG_UPDATE_EVENT_CFG_FAIL, nullptr);
        return;
    }
    ++ctx.retry;
    MESH_LOGI("Config retry %d", ctx.retry);
    const int err = mesh_mgr_cfg_start(ctx.node, ctx.cfg_handle, 0);
    if (err != 0) MESH_LOGE("start failed. err = %u", unsigned(err));
}

void sendNodeUpdated(uint16_t address) {
    auto *entry = static_cast<mesh_cdb_node_mismatch *>(blemeshOsal_heapCalloc(1, sizeof(mesh_cdb_node_mismatch)));
    if (!entry) {
        MESH_LOGE("Fail to malloc nodeArray");
        return;
    }
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGE("Fail to get node reference for the node %u", address);
    } else {
        mesh_cdb_mismatch_fill(entry, address, node->uuid, 1);
        mesh_controller_send_db_updated_event(1, entry);
    }
    blemeshOsal_heapFree(entry);
}

void cfg_update_config_event_handler_cfg_complete(void *, void *) {
    const uint16_t address = ctx.node;
    MESH_LOGI("cfg update completed for the node %u", address);
    mesh_cfg_update_settings_free(find(address));
    if (mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS)
        MESH_LOGE("failed to save configuration update to CDB.");
    else sendNodeUpdated(address);
    MESH_LOGI("Continue config update");
    ctx.retry = 0;
    transit(CFG_UPDATE_STATE_CONFIG);
}

void cfg_update_config_event_handler_cfg_fail(void *, void *) {
    MESH_LOGI("cfg update filed for the node %u", ctx.node);
    ctx.retry = 0;
    transit(CFG_UPDATE_STATE_CONFIG);
}

const mesh_mgr_sm_event_handler kInitEvents[CFG_UPDATE_EVENTS] = {
    nullptr, cfg_init_event_handler_cdb_update, nullptr, cfg_init_event_handler_netmon_complete, nullptr, nullptr,
    nullptr};
const mesh_mgr_sm_event_handler kConfigEvents[CFG_UPDATE_EVENTS] = {nullptr,
                                                                   cfg_update_event_handler_cdb_update,
                                                                   cfg_update_config_event_handler_stop,
                                                                   nullptr,
                                                                   cfg_update_config_event_handler_cfg_cb,
                                                                   cfg_update_config_event_handler_cfg_fail,
                                                                   cfg_update_config_event_handler_cfg_complete};
const mesh_mgr_sm_state kStates[CFG_UPDATE_STATES] = {
    {cfg_update_init_in_state_handler, cfg_update_init_out_state_handler, cfg_update_init_transision_failure_handler,
     kInitEvents},
    {cfg_update_config_in_state_handler, cfg_update_config_out_state_handler,
     cfg_update_config_transision_failure_handler, kConfigEvents},
};

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_cfg_update_state_machine = {0, CFG_UPDATE_STATES, 0, CFG_UPDATE_EVENTS, kStates};

uint16_t mesh_cfg_update_node_address(const mesh_cfg_update_node *entry) { return entry ? entry->address : 0; }
uint8_t mesh_cfg_update_node_required(const mesh_cfg_update_node *entry) { return entry ? entry->update_required : 0; }
uint16_t mesh_cfg_update_node_settings_count(const mesh_cfg_update_node *entry) {
    return entry ? uint16_t(entry->settings.size()) : 0;
}

const mesh_mgr_cfg_settings *mesh_cfg_update_node_setting(const mesh_cfg_update_node *entry, uint16_t index) {
    return entry && index < entry->settings.size() ? &entry->settings[index] : nullptr;
}

mesh_cfg_update_node *mesh_cfg_update_find_node(uint16_t address) { return find(address); }

int mesh_mgr_cfg_update_init(void) {
    mesh_cfg_update_free();
    ctx = CfgUpdateContext{};
    if (mesh_mgr_netmon_register(mesh_mgr_netmon_complete_cb, &ctx.netmon_client_id) != 0) {
        MESH_LOGE("failed to register netmon client for cfg update");
        if (ctx.netmon_client_id) mesh_mgr_netmon_deregister(ctx.netmon_client_id);
        ctx.netmon_client_id = 0;
        return -1;
    }
    MESH_LOGI("Registered with netmon, netmon_client_id = %u", ctx.netmon_client_id);
    return 0;
}

void mesh_mgr_cfg_update_deinit(void) {
    queue.clear();
    queueExists = false;
    ctx = CfgUpdateContext{};  // the sessions went with the configuration client
}

void mesh_mgr_cfg_update_get_state(uint32_t *state, uint16_t *node, uint8_t *retry, uint8_t *cfg_handle) {
    if (cfg_handle) *cfg_handle = ctx.cfg_handle;
    if (state) *state = ctx.state;
    if (node) *node = ctx.node;
    if (retry) *retry = ctx.retry;
}

void mesh_mgr_netmon_complete_cb(void) {
    MESH_LOGI("netmon complete cb");
    dispatch(CFG_UPDATE_EVENT_NETMON_COMPLETE, nullptr);
}

int cfg_update_cdb_update(uint8_t is_init) {
    MESH_LOGI("cfg_update received %s", is_init ? "cdb init" : "cdb sync");
    uint8_t flag = is_init;
    dispatch(CFG_UPDATE_EVENT_CDB_UPDATE, &flag);
    return 0;
}

int mesh_cfg_update_is_cfg_update_required(void) {
    if (!queueExists) {
        MESH_LOGI("CFG update queue is empty");
        return 0;
    }
    for (const mesh_cfg_update_node &e : queue) {
        MESH_LOGD("Checking cfg update status for node %u", e.address);
        if (e.update_required) {
            MESH_LOGI("CFG update is required");
            return 1;
        }
    }
    MESH_LOGI("CFG update not required");
    return 0;
}

int mesh_mgr_is_node_in_cfg_update(uint16_t address) { return find(address) ? 1 : 0; }

int mesh_cfg_update_get_next_node(uint16_t address, mesh_cfg_update_node **entry) {
    if (!entry) return 0;
    *entry = nullptr;
    auto it = queue.begin();
    if (address != 0) {
        while (it != queue.end() && it->address != address) ++it;
        if (it == queue.end()) return 0;
        ++it;
    }
    for (; it != queue.end(); ++it)
        if (it->update_required) {
            *entry = &*it;
            break;
        }
    return 0;
}

int mesh_cfg_update_settings_free(mesh_cfg_update_node *entry) {
    if (!entry) {
        MESH_LOGE("invalid cfg update settings\n");
        return CFG_UPDATE_ERR_INVALID;
    }
    entry->settings.clear();
    entry->update_required = 0;
    return 0;
}

int mesh_cfg_update_remove_node_by_addr(uint16_t address) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->address != address) continue;
        queue.erase(it);
        return 0;
    }
    MESH_LOGE("No pending configuration for the address: %d found in cfg update list\n", address);
    return CFG_UPDATE_ERR_NOT_FOUND;
}

int mesh_cfg_update_remove_settings_by_addr(uint16_t address) {
    if (queue.empty()) {
        MESH_LOGE("No pending configuration for the address: %u found in cfg update queue", address);
        return CFG_UPDATE_ERR_NOT_FOUND;
    }
    if (mesh_cfg_update_node *e = find(address)) mesh_cfg_update_settings_free(e);
    return 0;
}

void mesh_cfg_update_free(void) {
    if (!queueExists) {
        MESH_LOGD("invalid cfg update queue\n");
        return;
    }
    queue.clear();
}

int mesh_mgr_pub_cfg_check(const mesh_cdb_model *model, uint8_t *needs_update) {
    uint8_t needs = 0;
    if (!model) {
        MESH_LOGE("Invalid mode given for the model publication cfg check");
    } else if (!model->has_publication) {
        MESH_LOGI("Model publish is not present");
        needs = 1;
    } else if (!model->pub_address.bytes || model->pub_address.length == 0) {
        MESH_LOGE("Model publish is present, but address is NULL");
    } else {
        const mesh_cfg_update_settings &d = mesh_cfg_update_def_settings;
        const mesh_cdb_addr_uuid &a = model->pub_address;
        const bool same = a.length == d.address_length && std::memcmp(a.bytes, d.publish_address, a.length) == 0 &&
                          model->pub_app_key_index == d.app_key_index && model->pub_ttl == d.publish_ttl &&
                          model->pub_period == d.period && model->pub_credentials == int32_t(d.credentials) &&
                          model->retransmit_count == d.retransmit_count &&
                          model->retransmit_interval == d.retransmit_interval;
        if (same) {
            MESH_LOGI("Add the publishing configurations are as expected");
        } else {
            MESH_LOGI("Publish requires update");
            needs = 1;
        }
    }
    if (needs_update) *needs_update = needs;
    return 0;
}

void mesh_mgr_cfg_update_add_mod_pub_cfg(mesh_mgr_cfg_settings *settings, uint16_t model_id,
                                         uint16_t element_address) {
    if (!settings) {
        MESH_LOGE("Invalid settings object");
        return;
    }
    MESH_LOGI("Cfg update settings for model_id = 0x%08x, elem_addr = %u", unsigned(model_id), element_address);
    const mesh_cfg_update_settings &d = mesh_cfg_update_def_settings;
    const mesh_mgr_cfg_pub pub{kDefaultPublishAddress,
                               d.app_key_index,
                               uint8_t(d.credentials),
                               uint8_t(d.publish_ttl),
                               kPeriodSteps,
                               kStepResolution,
                               uint8_t(d.retransmit_count),
                               uint8_t(d.retransmit_interval)};
    *settings = mesh_mgr_cfg_model_pub_set(0, element_address, model_id, &pub);
}

int mesh_mgr_mod_pub_update(const mesh_cdb_node *node, uint16_t model_id, mesh_mgr_cfg_settings **settings,
                            uint8_t *needs_update) {
    if (settings) *settings = nullptr;
    if (needs_update) *needs_update = 0;
    if (!node) return 0;
    MESH_LOGI("Checking model cfg for addr = %u, model_id = 0x%08x", node->unicast_address, unsigned(model_id));
    uint16_t index = 0;
    for (const mesh_cdb_element *e = node->elements.first; e; e = e->next, ++index) {
        const mesh_cdb_model *found = nullptr;
        for (const mesh_cdb_model *m = e->models.first; m && !found; m = m->next)
            if (!m->vendor && m->model_id == model_id) found = m;
        if (!found) continue;
        const uint16_t element = uint16_t(node->unicast_address + index);
        MESH_LOGI("addr = %u, model_id = 0x%08x, elem_addr = %u", node->unicast_address, unsigned(model_id), element);
        uint8_t needs = 0;
        mesh_mgr_pub_cfg_check(found, &needs);
        if (needs_update) *needs_update = needs;
        if (!needs || !settings) return 0;
        auto *record = static_cast<mesh_mgr_cfg_settings *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_cfg_settings)));
        if (!record) {
            MESH_LOGE("Failed to create buffer for cfg update settings");
            return CFG_UPDATE_ERR_NO_MEMORY;
        }
        mesh_mgr_cfg_update_add_mod_pub_cfg(record, model_id, element);
        *settings = record;
        return 0;
    }
    return 0;
}

int cfg_update_check_node_cfg(uint16_t address) {
    if (find(address)) {
        MESH_LOGI("Node %u is in cfg update queue, so skipping", address);
        return 0;
    }
    MESH_LOGI("Node %u is not in cfg update queue", address);
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGI("Node is not in cdb");
        return 0;
    }
    if (node->blacklisted || !node->config_complete) return 0;
    if (isLowPowerNode(node)) {
        MESH_LOGI("Skip cfg update of LPN");
        return 0;
    }
    if (check_if_in_proactive_disabled_device_list(node->cid)) {
        MESH_LOGI("Skip cfg update of devices in proactive disabled device list");
        return 0;
    }
    if (find(node->unicast_address)) {
        MESH_LOGI("Node in cfg update, so skipping");
        return 0;
    }
    mesh_cfg_update_node entry;
    entry.address = node->unicast_address;
    const bool hsl = mesh_cdb_api_does_node_support_model(node, kHslServer) == 1;
    const bool ctl = mesh_cdb_api_does_node_support_model(node, kCtlServer) == 1;
    const uint16_t models[] = {kOnOffServer, kHslServer, kCtlServer, kLightnessServer};
    for (uint16_t model : models) {
        if (model == kLightnessServer && (hsl || ctl)) continue;
        if (mesh_cdb_api_does_node_support_model(node, model) != 1) continue;
        const int err = checkModel(node, model, entry);
        if (err != 0) return err;
    }
    queue.push_back(std::move(entry));
    return 0;
}

int cfg_update_parse_reachable_nodes_config(void) {
    queueExists = true;
    reachability_info *table = nullptr;
    uint16_t count = 0;
    const int err = mesh_mgr_rtable_generate_reachability_table(&table, &count);
    if (err != 0) {
        MESH_LOGE("failed to generate reachability table. err = %u", unsigned(err));
        return -1;
    }
    int result = 0;
    for (uint16_t i = 0; i < count; ++i) {
        MESH_LOGI("Check configuration of Node %u ", table[i].addr);
        result = cfg_update_check_node_cfg(table[i].addr);
        for (uint16_t j = 0; j < table[i].num_nodes; ++j) {
            MESH_LOGI("Check configuration of Node %u ", table[i].nodes[j]);
            result = cfg_update_check_node_cfg(table[i].nodes[j]);
        }
    }
    if (table) mesh_mgr_rtable_release_reachability_table(table, count);
    return result;
}

void mesh_mgr_cfg_update_complete_cb(uint16_t address, uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings,
                                     const uint32_t *statuses, uint8_t count) {
    MESH_LOGI("cfg complete cb addr = %u, cfg_handle = %u", address, cfg_handle);
    BatchReport report{address, cfg_handle, settings, statuses, count};
    dispatch(CFG_UPDATE_EVENT_CFG_CB, &report);
}

}  // extern "C"
