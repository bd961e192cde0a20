// Controller clients: registration, the network's initialisation, update
// and backup posted to the mesh controller on the manager thread, and the
// notifications every controller client receives.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_client_table.h"
#include "mesh_mgr_controller.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "meshmgr/mesh_mgr.h"

namespace {

using meshmgr::ClientTable;

enum ControllerEvent : uint32_t { kRegister = 0, kDeregister = 1, kInit = 2, kUpdate = 3, kBackup = 4 };
constexpr uint8_t kFirstType = 1, kLastType = 2;
constexpr uint8_t kUuidSize = 16;
constexpr int kNoMemory = MESH_IF_STATUS_NW_NOT_READY;  // 7: what these requests return without memory

ClientTable controllerClients;

struct IfEvent {
    uint32_t type;
    void *params;
};
struct RegisterParams {
    uint8_t type;
    const mesh_if_controller_callbacks *callbacks;
};
struct ClientParams {
    uint8_t client_id;
};
struct PathParams {
    uint8_t client_id;
    char *path;
    uint8_t prov_uuid[kUuidSize];
};

const mesh_if_controller_callbacks *clientOf(uint32_t id) {
    return static_cast<const mesh_if_controller_callbacks *>(controllerClients.callbacksOf(id));
}

template <typename Call>
void forEachClient(Call call) {
    for (const meshmgr::ClientEntry &e : controllerClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_controller_callbacks *>(e.callbacks);
        if (e.in_use && cb) call(uint8_t(e.id), *cb);
    }
}

void controller_event_handler(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) {
        MESH_LOGE("Invalid context, it is NULL");
        return;
    }
    MESH_LOGI("event type: %d", int(event->type));
    switch (event->type) {
    case kRegister: {
        const auto *r = static_cast<const RegisterParams *>(event->params);
        mesh_controller_register_client(r->type, r->callbacks);
        break;
    }
    case kDeregister: mesh_controller_deregister_client(static_cast<ClientParams *>(event->params)->client_id); break;
    case kInit: {
        auto *p = static_cast<PathParams *>(event->params);
        mesh_controller_init_mesh_nw(p->path);
        blemeshOsal_heapFree(p->path);
        break;
    }
    case kUpdate: {
        auto *p = static_cast<PathParams *>(event->params);
        mesh_controller_update_mesh_nw(p->client_id, p->prov_uuid, p->path);  // takes the path
        break;
    }
    case kBackup: mesh_controller_backup_mesh_nw(static_cast<ClientParams *>(event->params)->client_id); break;
    default: MESH_LOGE("Unknown event type: %d", int(event->type)); break;
    }
    blemeshOsal_heapFree(event->params);
    blemeshOsal_heapFree(event);
}

// Posts `type` with `params`; on failure the event is freed, the
// parameters stay the caller's. 0, `noMemory`, or 1.
int postEvent(uint32_t type, void *params, int noMemory, const char *eventMessage, const char *postMessage) {
    auto *event = static_cast<IfEvent *>(blemeshOsal_heapCalloc(1, sizeof(IfEvent)));
    if (!event) {
        MESH_LOGE("%s", eventMessage);
        return noMemory;
    }
    *event = IfEvent{type, params};
    if (mesh_mgr_event_post(controller_event_handler, event) != 0) {
        MESH_LOGE("%s", postMessage);
        blemeshOsal_heapFree(event);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

// A copy of `path`, or of the default database path for null.
char *copyPath(const char *path) {
    if (!path) {
        MESH_LOGI("DB path is null, using default path");
        path = mesh_cdb_default_path();
    }
    const size_t n = std::strlen(path) + 1;
    auto *copy = static_cast<char *>(blemeshOsal_heapMalloc(n));
    if (copy) std::memcpy(copy, path, n);
    return copy;
}

// A path request; 0 posted, 7 out of memory, 1 post failed.
int postPathRequest(uint32_t type, uint8_t client_id, const uint8_t *uuid, const char *path, const char *eventMessage,
                    const char *paramsMessage, const char *postMessage) {
    auto *p = static_cast<PathParams *>(blemeshOsal_heapCalloc(1, sizeof(PathParams)));
    if (!p) {
        MESH_LOGE("%s", paramsMessage);
        MESH_LOGE("Cleaning up event");
        return kNoMemory;
    }
    p->client_id = client_id;
    if (uuid) std::memcpy(p->prov_uuid, uuid, kUuidSize);
    p->path = copyPath(path);
    if (!p->path) {
        MESH_LOGE("Failed to allocate memory for init mesh nw db path len");
        MESH_LOGE("Cleaning up event");
        blemeshOsal_heapFree(p);
        return kNoMemory;
    }
    const int r = postEvent(type, p, kNoMemory, eventMessage, postMessage);
    if (r != 0) {
        MESH_LOGE("Cleaning up event");
        blemeshOsal_heapFree(p->path);
        blemeshOsal_heapFree(p);
    }
    return r;
}

}  // namespace

extern "C" {

int mesh_mgr_if_controller_init(void) { return mesh_mgr_controller_init(); }

int mesh_mgr_if_controller_set_svc_init_nw_callback(mesh_if_svc_init_nw_fn callback) {
    return mesh_controller_set_svc_init_nw_callback(callback);
}

int mesh_controller_register_client(uint8_t client_type, const mesh_if_controller_callbacks *callbacks) {
    MESH_LOGI("Register controller client, client type: %d", client_type);
    if (!callbacks) {
        MESH_LOGE("Invalid params");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (client_type < kFirstType || client_type > kLastType) return MESH_MGR_STATUS_FAILURE;
    uint32_t id = 0;
    switch (controllerClients.add(client_type, callbacks, &id)) {
    case ClientTable::Added::Replaced:
        MESH_LOGI("Mesh controller client of type %d is already registered", client_type);
        if (callbacks->registered) callbacks->registered(id, MESH_IF_STATUS_SUCCESS);
        return 0;
    case ClientTable::Added::ReplaceFailed:
        MESH_LOGE("Mesh controller client of type %d is already registered", client_type);
        if (callbacks->registered) callbacks->registered(0, MESH_IF_STATUS_CB_UPDATE_FAILED);
        return MESH_IF_STATUS_CB_UPDATE_FAILED;
    case ClientTable::Added::Registered:
        MESH_LOGI("Controller client of type %d registered client id %d", client_type, int(id));
        if (callbacks->registered) callbacks->registered(id, MESH_IF_STATUS_SUCCESS);
        return 0;
    case ClientTable::Added::Full: break;
    }
    if (callbacks->registered) callbacks->registered(0, MESH_IF_STATUS_NO_FREE_ENTRY);
    return MESH_IF_STATUS_NO_FREE_ENTRY;
}

int mesh_controller_deregister_client(uint8_t client_id) {
    if (!controllerClients.remove(client_id)) {
        MESH_LOGE("Invalid controller client id: %d for deregistering", client_id);
        return 1;
    }
    MESH_LOGI("Controller client deregistered: client id: %d", client_id);
    return 0;
}

int mesh_mgr_if_controller_register_client(uint8_t client_type, const mesh_if_controller_callbacks *callbacks) {
    auto *p = static_cast<RegisterParams *>(blemeshOsal_heapCalloc(1, sizeof(RegisterParams)));
    if (!p) {
        MESH_LOGE("Failed to allocate memory for register event params");
        return MESH_MGR_STATUS_NOT_READY;
    }
    *p = RegisterParams{client_type, callbacks};
    const int r = postEvent(kRegister, p, MESH_MGR_STATUS_NOT_READY, "Failed to allocate memory for register event",
                            "Failed to post register event");
    if (r != 0) blemeshOsal_heapFree(p);
    return r;
}

int mesh_mgr_if_controller_deregister_client(uint8_t client_id) {
    auto *p = static_cast<ClientParams *>(blemeshOsal_heapCalloc(1, sizeof(ClientParams)));
    if (!p) {
        MESH_LOGE("Failed to allocate memory for deregister event params");
        return MESH_MGR_STATUS_NOT_READY;
    }
    p->client_id = client_id;
    const int r = postEvent(kDeregister, p, MESH_MGR_STATUS_NOT_READY,
                            "Failed to allocate memory for deregister event", "Failed to post deregister event");
    if (r != 0) blemeshOsal_heapFree(p);
    return r;
}

int mesh_mgr_if_controller_initialize_mesh_nw(const char *db_path) {
    MESH_LOGI("Initialize mesh nw, db path: %s", db_path ? db_path : "(null)");
    return postPathRequest(kInit, 0, nullptr, db_path, "Failed to allocate memory for init mesh nw event",
                           "Failed to allocate memory for init mesh nw event params",
                           "Failed to post init mesh nw event");
}

int mesh_mgr_if_controller_update_mesh_nw(uint8_t client_id, const uint8_t *prov_uuid, const char *db_path) {
    if (!clientOf(client_id)) MESH_LOGW("No valid callbacks for client id: %d", client_id);
    const int r = postPathRequest(kUpdate, client_id, prov_uuid, db_path,
                                  "Failed to allocate memory for backup mesh nw event",
                                  "Failed to allocate memory for backup mesh nw event params",
                                  "Failed to post update mesh nw event");
    if (r == 0) return 0;
    if (mesh_mgr_controller_is_nw_ready()) MESH_LOGI("mesh mgr already nw ready, sending cb to clients");
    bool isInit = false;
    for (uint8_t i = 0; prov_uuid && i < kUuidSize; ++i) isInit = isInit || prov_uuid[i] != 0;
    forEachClient([&](uint8_t id, const mesh_if_controller_callbacks &cb) {
        if (isInit && cb.nw_status) cb.nw_status(id, 1, 0);
        if (!isInit && cb.cdb_sync_status) cb.cdb_sync_status(id, 1, 0);
    });
    return r;
}

int mesh_mgr_if_controller_backup_mesh_nw(uint8_t client_id) {
    const mesh_if_controller_callbacks *cb = clientOf(client_id);
    if (!cb) MESH_LOGW("No valid callbacks for client id: %d", client_id);
    auto *p = static_cast<ClientParams *>(blemeshOsal_heapCalloc(1, sizeof(ClientParams)));
    int r = kNoMemory;
    if (!p) {
        MESH_LOGE("Failed to allocate memory for backup mesh nw event params");
    } else {
        p->client_id = client_id;
        r = postEvent(kBackup, p, kNoMemory, "Failed to allocate memory for backup mesh nw event",
                      "Failed to post init mesh nw event");
        if (r != 0) blemeshOsal_heapFree(p);
    }
    if (r != 0 && cb && cb->backup) cb->backup(client_id, 1, nullptr);
    return r;
}

const mesh_if_controller_callbacks *mesh_controller_get_registered_client_callbacks(uint32_t client_id) {
    return clientOf(client_id);
}

void mesh_mgr_if_controller_send_nw_status_cb(uint8_t status, uint8_t state) {
    forEachClient([&](uint8_t id, const mesh_if_controller_callbacks &cb) {
        if (!cb.nw_status) return;
        MESH_LOGI("Nw status callback for client id: %d, status: %d state: %d", id, status, state);
        cb.nw_status(id, status, state);
    });
}

void mesh_mgr_if_controller_send_cdb_sync_status_cb(uint8_t status, uint8_t state) {
    forEachClient([&](uint8_t id, const mesh_if_controller_callbacks &cb) {
        if (!cb.cdb_sync_status) return;
        MESH_LOGI("cdb sync status callback for client id: %d, status: %d state: %d", id, status, state);
        cb.cdb_sync_status(id, status, state);
    });
}

void mesh_mgr_if_controller_send_db_updated_event(uint16_t count, const mesh_cdb_node_mismatch *entries) {
    uint8_t more = 0;
    if (mesh_cdb_api_needs_additional_unicast_range(&more) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to check if additional addresses needs to be requested");
        more = 0;
    }
    forEachClient([&](uint8_t id, const mesh_if_controller_callbacks &cb) {
        if (!cb.db_updated) return;
        MESH_LOGI("Nw db update, request backup callback for client id: %d, numNodes %d", id, count);
        cb.db_updated(id, more, count, entries);
    });
}

}  // extern "C"
