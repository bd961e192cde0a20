// Provisioner clients: registration, requests posted to the manager thread
// and run there against the provisioning client, node reset and node list,
// and the answers through each client's callback block.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_client_table.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_node.h"
#include "meshmgr/mesh_mgr.h"

namespace {

using meshmgr::ClientTable;

enum ProvEvent : uint32_t { kRegister = 0, kDeregister, kStart, kStop, kSetOob, kGetNodes, kUnprovision };
constexpr uint8_t kFirstType = 1, kLastType = 2;
constexpr uint8_t kModeNone = 1;
constexpr size_t kOobEntrySize = OOB_INFO_ENTRY_SIZE;
constexpr int kNoFreeEntry = 201;

ClientTable provClients;

struct IfEvent {
    uint32_t type;
    void *params;
};
struct RegisterParams {
    uint8_t type;
    const mesh_if_prov_client_callbacks *callbacks;
};
struct ClientParams {
    uint32_t client_id;
    uint8_t mode;
    uint16_t address;
};
struct OobParams {
    uint8_t client_id;
    uint8_t count;
    oob_info_entry entries[1];  // `count` of them
};

const mesh_if_prov_client_callbacks *clientOf(uint32_t id) {
    return static_cast<const mesh_if_prov_client_callbacks *>(provClients.callbacksOf(id));
}

void prov_event_handler(void *context);

// Posts `type` with `params` (freed here on failure).
int postEvent(uint32_t type, void *params) {
    auto *event = static_cast<IfEvent *>(blemeshOsal_heapCalloc(1, sizeof(IfEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        blemeshOsal_heapFree(params);
        return MESH_MGR_STATUS_NOT_READY;
    }
    event->type = type;
    event->params = params;
    if (mesh_mgr_event_post(prov_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        blemeshOsal_heapFree(params);
        blemeshOsal_heapFree(event);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int postClient(uint32_t type, uint32_t client_id, uint8_t mode = 0, uint16_t address = 0) {
    auto *p = static_cast<ClientParams *>(blemeshOsal_heapCalloc(1, sizeof(ClientParams)));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return MESH_MGR_STATUS_NOT_READY;
    }
    *p = ClientParams{client_id, mode, address};
    return postEvent(type, p);
}

int reg_prov_client_app(uint8_t type, const mesh_if_prov_client_callbacks *callbacks) {
    if (!callbacks) {
        MESH_LOGE("Invalid param");
        return MESH_MGR_STATUS_BUSY;  // 6: invalid parameter
    }
    if (type < kFirstType || type > kLastType) return MESH_MGR_STATUS_FAILURE;
    uint32_t id = 0;
    switch (provClients.add(type, callbacks, &id)) {
    case ClientTable::Added::Replaced:
        MESH_LOGI("Mesh Prov client of type %d already registerd", type);
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        return 0;
    case ClientTable::Added::ReplaceFailed:
        MESH_LOGI("Mesh Prov client of type %d already registerd", type);
        MESH_LOGE("Failed to update callbacks");
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_PROV_CB_UPDATE_FAILED, 0);
        return MESH_IF_STATUS_PROV_CB_UPDATE_FAILED;
    case ClientTable::Added::Registered:
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        MESH_LOGI("Mesh Prov client of type %d registered with client id %d", type, int(id));
        return 0;
    case ClientTable::Added::Full:
        break;
    }
    if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_NO_ENTRY, 0);
    return kNoFreeEntry;
}

int dereg_prov_client_app(uint32_t id) {
    if (!provClients.remove(id)) {
        MESH_LOGE("Invalid Param deregisterd client id %d", int(id));
        return 1;
    }
    MESH_LOGI("Prov client deregistered client id %d", int(id));
    return 0;
}

// The answer of a request refused because the network is not up yet.
void answerNotReady(uint32_t type, const void *params) {
    const auto *c = static_cast<const ClientParams *>(params);
    const uint32_t id = type == kSetOob ? static_cast<const OobParams *>(params)->client_id : c->client_id;
    const mesh_if_prov_client_callbacks *cb = clientOf(id);
    if (!cb) return;
    switch (type) {
    case kStart:
        if (cb->prov_status) cb->prov_status(uint8_t(id), MESH_IF_STATUS_NOT_READY, c->mode);
        break;
    case kStop:
        if (cb->prov_status) cb->prov_status(uint8_t(id), MESH_IF_STATUS_NOT_READY, kModeNone);
        break;
    case kSetOob:
        if (cb->oob_info_set) cb->oob_info_set(uint8_t(id), MESH_IF_STATUS_NOT_READY);
        break;
    case kGetNodes:
        if (cb->provisioned_nodes) cb->provisioned_nodes(0, nullptr, MESH_IF_STATUS_NW_NOT_READY);
        break;
    case kUnprovision:
        if (cb->node_reset) cb->node_reset(MESH_IF_STATUS_NOT_READY, c->address);
        break;
    default:
        break;
    }
}

void getNodes(uint32_t client_id) {
    MESH_LOGI("handle get provisioned nodes. client_id = %u", unsigned(client_id));
    mesh_mgr_prov_node *list = nullptr;
    uint16_t count = 0;
    get_provisioned_nodes_list(&list, &count);
    mesh_provisioned_nodes_callback(client_id, count, list);
    for (uint16_t i = 0; list && i < count; ++i) blemeshOsal_heapFree(list[i].models);
    blemeshOsal_heapFree(list);
}

void runRequest(uint32_t type, void *params) {
    if (mesh_mgr_controller_is_nw_ready() != 1) {
        MESH_LOGE("Network not ready yet, cannot perform op");
        answerNotReady(type, params);
        return;
    }
    const auto *c = static_cast<const ClientParams *>(params);
    switch (type) {
    case kStart: mesh_mgr_prov_cli_start(uint8_t(c->client_id), c->mode); break;
    case kStop: mesh_mgr_prov_cli_stop(uint8_t(c->client_id)); break;
    case kSetOob: {
        const auto *o = static_cast<const OobParams *>(params);
        mesh_mgr_prov_cli_set_oob_info(o->client_id, o->entries, o->count);
        break;
    }
    case kGetNodes: getNodes(c->client_id); break;
    case kUnprovision: mesh_mgr_unprov_send_node_reset(uint8_t(c->client_id), c->address); break;
    default: break;
    }
}

void prov_event_handler(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    switch (event->type) {
    case kRegister: {
        const auto *r = static_cast<const RegisterParams *>(event->params);
        reg_prov_client_app(r->type, r->callbacks);
        break;
    }
    case kDeregister: dereg_prov_client_app(static_cast<const ClientParams *>(event->params)->client_id); break;
    case kStart:
    case kStop:
    case kSetOob:
    case kGetNodes:
    case kUnprovision: runRequest(event->type, event->params); break;
    default: MESH_LOGE("unknow event type: %d", int(event->type)); break;
    }
    blemeshOsal_heapFree(event->params);
    blemeshOsal_heapFree(event);
}

}  // namespace

extern "C" {

const mesh_mgr_prov_cli_callbacks prov_callbacks{mesh_prov_status_callback, mesh_set_oob_info_callback,
                                                 mesh_node_provisioned_callback};
const mesh_mgr_unprov_callbacks unprov_callbacks{mesh_prov_report_unprov_callback};

int mesh_mgr_prov_if_init(void) {
    const int cli = mesh_mgr_prov_cli_init();
    if (cli != 0) {
        MESH_LOGE("failed to initialize provision client, ret_val = %d", cli);
        return cli;
    }
    mesh_mgr_prov_cli_set_callbacks(&prov_callbacks);
    const int unprov = mesh_mgr_unprov_init(&unprov_callbacks);
    if (unprov != 0) {
        MESH_LOGE("failed to initialize un-provision module, ret_val = %d", unprov);
        return unprov;
    }
    return 0;
}

int mesh_if_register_prov_client(uint8_t client_type, const mesh_if_prov_client_callbacks *callbacks) {
    auto *p = static_cast<RegisterParams *>(blemeshOsal_heapCalloc(1, sizeof(RegisterParams)));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return MESH_MGR_STATUS_NOT_READY;
    }
    *p = RegisterParams{client_type, callbacks};
    return postEvent(kRegister, p);
}

int mesh_if_deregister_prov_client(uint32_t client_id) { return postClient(kDeregister, client_id); }
int mesh_if_prov_start(uint8_t client_id, uint8_t mode) { return postClient(kStart, client_id, mode); }
int mesh_if_prov_stop(uint8_t client_id) { return postClient(kStop, client_id); }
int mesh_if_get_prov_nodes(uint32_t client_id) { return postClient(kGetNodes, client_id); }
int mesh_if_unprovsion_node(uint16_t client_id, uint16_t address) {
    return postClient(kUnprovision, client_id, 0, address);
}

int mesh_if_prov_set_oob_info(uint8_t client_id, const uint8_t *entries, uint8_t count) {
    if (!entries && count != 0) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_BUSY;  // 6: invalid parameter
    }
    const size_t size = sizeof(OobParams) + (count ? count - 1 : 0) * sizeof(oob_info_entry);
    auto *p = static_cast<OobParams *>(blemeshOsal_heapCalloc(1, size));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for params");
        return MESH_MGR_STATUS_NOT_READY;
    }
    p->client_id = client_id;
    p->count = count;
    if (count) std::memcpy(p->entries, entries, size_t(count) * kOobEntrySize);
    return postEvent(kSetOob, p);
}

int mesh_if_disable_metrics(void) {
    MESH_LOGI("Disable metrics");
    disable_metrics = 1;
    return 0;
}

void print_model_status(void) { dump_gen_on_off_model_state(); }

const mesh_if_prov_client_callbacks *get_registered_prov_client_cb(uint32_t client_id) { return clientOf(client_id); }
uint32_t get_registered_prov_client_id(uint8_t client_type) { return provClients.idOf(client_type); }
int update_registered_prov_client_cb(uint8_t client_type, const mesh_if_prov_client_callbacks *callbacks) {
    return provClients.replace(client_type, callbacks) ? 1 : 0;
}
void init_provisioner(void) { provClients.clear(); }

void mesh_prov_status_callback(uint8_t client_id, uint8_t status, uint8_t mode) {
    const mesh_if_prov_client_callbacks *cb = clientOf(client_id);
    if (!cb) {
        MESH_LOGE("Invalid Client id ");
        return;
    }
    if (status != MESH_MGR_STATUS_BUSY && status != MESH_MGR_STATUS_PROV_STARTED &&
        status != MESH_MGR_STATUS_PROV_STOPPED) {
        MESH_LOGE("Invalid status");
        return;
    }
    if (cb->prov_status) cb->prov_status(client_id, status, mode);
}

void mesh_node_provisioned_callback(uint8_t client_id, uint8_t status, const uint8_t *, uint16_t address,
                                    const uint16_t *, uint16_t) {
    const mesh_if_prov_client_callbacks *cb = clientOf(client_id);
    if (!cb) {
        MESH_LOGE("Invalid Client id ");
        return;
    }
    const uint8_t mapped = mesh_if_map_prov_status(status);
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGE("Failed to get node reference for addr: %d", address);
        return;
    }
    mesh_if_node_info record{};
    if (get_ujo_node_info_from_cdb_node(&record, node) != 0) {
        MESH_LOGE("Failed to get ujo node info data");
        return;
    }
    if (cb->node_provisioned) cb->node_provisioned(&record, mapped);
    free_ujo_node_info(&record);
}

void mesh_provisioned_nodes_callback(uint32_t client_id, uint16_t count, const mesh_mgr_prov_node *list) {
    const mesh_if_prov_client_callbacks *cb = clientOf(client_id);
    if (!cb) {
        MESH_LOGE("Couldn't find client index for mesh prov nodes callback");
        return;
    }
    if (count == 0 || !list) {
        if (cb->provisioned_nodes) cb->provisioned_nodes(0, nullptr, MESH_IF_STATUS_SUCCESS);
        return;
    }
    auto *records = static_cast<mesh_if_node_info *>(blemeshOsal_heapCalloc(count, sizeof(mesh_if_node_info)));
    if (!records) {
        MESH_LOGE("Failed to allocate memory for mesh prov nodes callback");
        return;
    }
    uint16_t filled = 0;
    bool ok = true;
    for (; filled < count; ++filled) {
        mesh_cdb_node *node = nullptr;
        if (mesh_cdb_api_get_node_reference(&node, list[filled].address) != MESH_CDB_SUCCESS || !node ||
            get_ujo_node_info_from_cdb_node(&records[filled], node) != 0) {
            MESH_LOGE("Failed to get ujo node info data");
            ok = false;
            break;
        }
    }
    if (ok && cb->provisioned_nodes) cb->provisioned_nodes(count, records, MESH_IF_STATUS_SUCCESS);
    for (uint16_t i = 0; i < filled; ++i) free_ujo_node_info(&records[i]);
    blemeshOsal_heapFree(records);
}

void mesh_set_oob_info_callback(uint8_t client_id, uint8_t status) {
    const mesh_if_prov_client_callbacks *cb = clientOf(client_id);
    if (!cb) {
        MESH_LOGE("Invalid Client id ");
        return;
    }
    if (cb->oob_info_set) cb->oob_info_set(client_id, status);
}

void mesh_prov_report_unprov_callback(uint8_t status, uint8_t client_id, uint16_t address) {
    const mesh_if_prov_client_callbacks *cb = clientOf(client_id);
    if (!cb) {
        MESH_LOGE("Invalid Client id ");
        return;
    }
    const uint8_t mapped = mesh_if_map_prov_status(status);
    MESH_LOGI("client callback called. status %u addr %u", mapped, address);
    if (cb->node_reset) cb->node_reset(mapped, address);
}

}  // extern "C"
