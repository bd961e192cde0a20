// Firmware update clients: requests posted to the manager thread for the
// firmware update module, and its progress, outcomes and firmware
// information handed to every registered client (outcomes also counted).
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_client_table.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "meshmgr/mesh_dfu_if.h"
#include "meshmgr/mesh_if.h"
#include "meshmgr/mesh_mgr.h"

namespace {

using meshmgr::ClientTable;

enum DfuEvent : uint32_t { kRegister = 0, kDeregister = 1, kInfoGet = 2, kStatus = 3, kCancel = 4, kStart = 5 };
constexpr uint8_t kFirstType = 1, kLastType = 2;
constexpr uint8_t kInfoEntryLimit = 1;

ClientTable dfuClients;

struct IfEvent {
    uint32_t type;
    void *params;
};
struct RegisterParams {
    uint8_t type;
    const mesh_if_dfu_client_callbacks *callbacks;
};
struct DeregisterParams {
    uint8_t client_id;
};
struct InfoParams {
    uint16_t client_id;
    uint32_t node_addr;
};
struct ClientParams {
    uint16_t client_id;
};
struct StartParams {
    uint16_t client_id;
    uint32_t node_addr;
    char *path;
    uint32_t path_len;
    uint8_t *metadata;
    uint32_t metadata_len;
};

int mesh_mgr_reg_if_dfu_client_app(uint8_t type, const mesh_if_dfu_client_callbacks *callbacks) {
    if (!callbacks) {
        MESH_LOGE("Invalid param");
        return MESH_IF_STATUS_INVALID_PARAM;
    }
    if (type < kFirstType || type > kLastType) return 1;
    if (dfuClients.idOf(type) != 0) {
        MESH_LOGE("Mesh Firmware Update client of type %d already registerd", type);
        return 1;
    }
    uint32_t id = 0;
    if (dfuClients.add(type, callbacks, &id) != ClientTable::Added::Registered) {
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_NO_FREE_ENTRY, 0);
        return MESH_IF_STATUS_PROV_CB_UPDATE_FAILED;
    }
    if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, uint8_t(id));
    MESH_LOGI("Mesh firmware update client of type %d registered client id %d", type, int(id));
    return 0;
}

int mesh_mgr_dereg_if_dfu_client_app(uint8_t id) {
    if (!dfuClients.remove(id)) {
        MESH_LOGE("Invalid Client id Firmware Update client of type deregisterd client id %d", id);
        return 1;
    }
    MESH_LOGI("Mesh model client deregisterd client id %d", id);
    return 0;
}

void start(const StartParams *p) {
    MESH_LOGI("Send Firmware Update Start command: Client_id %u unicast address: %u", p->client_id,
              unsigned(p->node_addr));
    const int r =
        mesh_mgr_fw_update_start(p->client_id, p->node_addr, p->path, p->path_len, p->metadata, p->metadata_len);
    if (r != 0) MESH_LOGE("failed to call fw_update_start. res %u", unsigned(r));
    else MESH_LOGI("requested to start firmware update for addr 0x%04x", unsigned(p->node_addr));
}

void run(uint32_t type, void *params) {
    switch (type) {
    case kRegister: {
        const auto *r = static_cast<const RegisterParams *>(params);
        mesh_mgr_reg_if_dfu_client_app(r->type, r->callbacks);
        break;
    }
    case kDeregister: mesh_mgr_dereg_if_dfu_client_app(static_cast<const DeregisterParams *>(params)->client_id); break;
    case kInfoGet: {
        const auto *p = static_cast<const InfoParams *>(params);
        MESH_LOGI("Send Firmware Update Info Get command: Client_id %u unicast address: %u", p->client_id,
                  unsigned(p->node_addr));
        const int r = mesh_mgr_fw_update_fw_info_get(p->client_id, 0, p->node_addr, 0, kInfoEntryLimit);
        if (r != 0) MESH_LOGE("failed to call fw_info_get. res %u", unsigned(r));
        else MESH_LOGI("firmware update get info for addr 0x%04x", unsigned(p->node_addr));
        break;
    }
    case kStatus: {
        MESH_LOGI("Send Firmware Update Get command: Client_id %u ", static_cast<const ClientParams *>(params)->client_id);
        const int r = mesh_mgr_fw_update_get();
        if (r != 0) MESH_LOGE("error while calling firmware update get. res %u", unsigned(r));
        else MESH_LOGI("firmware update get status");
        break;
    }
    case kCancel: {
        MESH_LOGI("Send Firmware Update Cancel command: Client_id %u ",
                  static_cast<const ClientParams *>(params)->client_id);
        const int r = mesh_mgr_fw_update_cancel();
        if (r != 0) MESH_LOGE("error while calling firmware update Cancel. res %u", unsigned(r));
        else MESH_LOGI("firmware update cancel");
        break;
    }
    case kStart: {
        auto *p = static_cast<StartParams *>(params);
        start(p);
        blemeshOsal_heapFree(p->path);
        blemeshOsal_heapFree(p->metadata);
        break;
    }
    default: MESH_LOGE("unknow event type: 0x%04x", unsigned(type)); break;
    }
}

void if_dfu_event_handler(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    run(event->type, event->params);
    blemeshOsal_heapFree(event->params);
    blemeshOsal_heapFree(event);
}

// 0 posted, 1 post failed, 2 out of memory; the parameters are freed on failure.
int postEvent(uint32_t type, void *params) {
    if (!params) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return 2;
    }
    auto *event = static_cast<IfEvent *>(blemeshOsal_heapCalloc(1, sizeof(IfEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for event");
        blemeshOsal_heapFree(params);
        return 2;
    }
    *event = IfEvent{type, params};
    if (mesh_mgr_event_post(if_dfu_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        blemeshOsal_heapFree(event);
        blemeshOsal_heapFree(params);
        return 1;
    }
    return 0;
}

template <typename T>
T *allocParams() {
    return static_cast<T *>(blemeshOsal_heapCalloc(1, sizeof(T)));
}

struct Metric {
    int status;
    const char *name, *kind, *detail;
};
const Metric kMetrics[] = {
    {FW_UPDATE_STATUS_BUSY, "fw_update_fail", "firmware_update_failure", "firmware_update_status_busy"},
    {FW_UPDATE_STATUS_TRY_AGAIN, "fw_update_fail", "firmware_update_failure", "firmware_update_status_try_again"},
    {FW_UPDATE_STATUS_BAD_PARAMS, "fw_update_fail", "firmware_update_failure", "firmware_update_bad_params"},
    {FW_UPDATE_STATUS_TIMEOUT, "fw_update_fail", "firmware_update_failure", "firmware_update_status_timeout"},
    {FW_UPDATE_STATUS_FAILURE, "fw_update_fail", "firmware_update_failure", "firmware_update_general_error"},
};

void countOutcome(int status, const fw_update_status_record *record) {
    const Metric success{0, "fw_update_success", "firmware_update_success", "success"};
    const Metric *m = nullptr;
    if (status == FW_UPDATE_STATUS_SUCCESS) {
        if (record && record->progress == 100) m = &success;
    } else {
        for (const Metric &candidate : kMetrics)
            if (candidate.status == status) m = &candidate;
    }
    if (m)
        mesh_mlogc("firmware_update", "du15jna9", "37fw/2/02880400", "conn_ble_mesh", m->name, m->kind, 1, "count",
                   m->detail);
}

}  // namespace

extern "C" {

int mesh_mgr_if_dfu_register_callbacks(uint8_t client_type, const mesh_if_dfu_client_callbacks *callbacks) {
    auto *p = allocParams<RegisterParams>();
    if (p) *p = RegisterParams{client_type, callbacks};
    return postEvent(kRegister, p);
}

int mesh_mgr_if_dfu_deregister_callbacks(uint8_t client_id) {
    auto *p = allocParams<DeregisterParams>();
    if (p) p->client_id = client_id;
    return postEvent(kDeregister, p);
}

int mesh_mgr_if_dfu_fwupdte_info_get(uint16_t client_id, uint32_t node_addr) {
    auto *p = allocParams<InfoParams>();
    if (p) *p = InfoParams{client_id, node_addr};
    return postEvent(kInfoGet, p);
}

int mesh_mgr_if_dfu_fwupdte_get(uint16_t client_id) {
    auto *p = allocParams<ClientParams>();
    if (p) p->client_id = client_id;
    return postEvent(kStatus, p);
}

int mesh_mgr_if_dfu_fwupdte_cancel(uint16_t client_id) {
    auto *p = allocParams<ClientParams>();
    if (p) p->client_id = client_id;
    return postEvent(kCancel, p);
}

int mesh_mgr_if_dfu_fwupdte_start(uint16_t client_id, uint32_t node_addr, const char *path, uint32_t path_len,
                                  const uint8_t *metadata, uint32_t metadata_len) {
    MESH_LOGI("Firmware path len: %d", int(path_len));
    MESH_LOGI("Metadata len: %d", int(metadata_len));
    auto *p = allocParams<StartParams>();
    if (!p) return postEvent(kStart, nullptr);
    *p = StartParams{client_id, node_addr, nullptr, path_len, nullptr, metadata_len};
    if (path_len) {
        p->path = static_cast<char *>(blemeshOsal_heapMalloc(path_len));
        if (p->path && path) std::memcpy(p->path, path, path_len);
        else if (p->path) std::memset(p->path, 0, path_len);
    }
    if (metadata_len) {
        p->metadata = static_cast<uint8_t *>(blemeshOsal_heapCalloc(1, metadata_len));
        if (p->metadata && metadata) std::memcpy(p->metadata, metadata, metadata_len);
    }
    if ((path_len && !p->path) || (metadata_len && !p->metadata)) {
        MESH_LOGE("could not allocate buffer");
        blemeshOsal_heapFree(p->path);
        blemeshOsal_heapFree(p->metadata);
        blemeshOsal_heapFree(p);
        return 2;
    }
    void *copies[] = {p->path, p->metadata};
    const int r = postEvent(kStart, p);
    if (r != 0)
        for (void *c : copies) blemeshOsal_heapFree(c);
    return r;
}

uint32_t get_registered_dfu_client_id(uint8_t client_type) { return dfuClients.idOf(client_type); }

int update_registered_dfu_client_cb(uint8_t client_type, const mesh_if_dfu_client_callbacks *callbacks) {
    return callbacks && dfuClients.replace(client_type, callbacks) ? 1 : 0;
}

int mesh_mgr_if_dfu_init(void) {
    dfuClients.clear();
    return 0;
}

void firmware_update_get_cb(int status, const fw_update_status_record *record, uint8_t count) {
    countOutcome(status, record);
    for (const meshmgr::ClientEntry &e : dfuClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_dfu_client_callbacks *>(e.callbacks);
        if (e.in_use && cb && cb->update_status) cb->update_status(status, record, count);
    }
}

void firmware_update_info_get_cb(int status, uint16_t node_addr, const fw_update_info_entry *entries, uint8_t count) {
    for (const meshmgr::ClientEntry &e : dfuClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_dfu_client_callbacks *>(e.callbacks);
        if (e.in_use && cb && cb->fw_info) cb->fw_info(status, node_addr, entries, count);
    }
}

}  // extern "C"
