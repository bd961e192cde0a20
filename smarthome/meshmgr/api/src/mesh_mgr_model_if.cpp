// Model-message clients: sends queued to the manager thread for the model
// message dispatch, and every outcome and received status offered to every
// registered client.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_client_table.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

using meshmgr::ClientTable;

enum ModelEvent : uint32_t { kRegister = 0, kDeregister = 1, kSend = 2 };
constexpr uint8_t kFirstType = 1, kLastType = 2;
constexpr uint32_t kFirstVendorOpcode = 0x10000;
constexpr uint32_t kVendorStatusOpcode = 0xFFFFFFFF;
constexpr uint16_t kAllNodesGroup = 0xD000;
constexpr uint8_t kPerfLevel = 1;

// Message machine result (index) to client status.
constexpr uint8_t kClientStatus[] = {0, 1, 7, 3, 6, 11, 4, 2, 101, 11, 11, 11, 11, 203, 204, 11, 6};
constexpr size_t kResults = sizeof kClientStatus;

ClientTable modelClients;

struct IfEvent {
    uint32_t type;
    void *params;
};
struct RegisterParams {
    uint8_t type;
    const mesh_if_model_client_callbacks *callbacks;
};
struct DeregisterParams {
    uint8_t client_id;
};
struct SendParams {
    uint32_t destination;
    uint32_t request_id;
    uint16_t client_id;
    uint16_t model_id;
    uint32_t opcode;
    uint8_t *payload;
    uint8_t length;
    uint8_t unused;
};

uint8_t clientStatus(int result) {
    return result >= 0 && size_t(result) < kResults ? kClientStatus[result] : uint8_t(MESH_IF_STATUS_INTERNAL);
}

int reg_model_msg_client_app(uint8_t type, const mesh_if_model_client_callbacks *callbacks) {
    if (!callbacks) {
        MESH_LOGE("Invalid param");
        return MESH_MGR_STATUS_BUSY;  // 6: invalid parameter
    }
    if (type < kFirstType || type > kLastType) return MESH_MGR_STATUS_FAILURE;
    uint32_t id = 0;
    switch (modelClients.add(type, callbacks, &id)) {
    case ClientTable::Added::Replaced:
        MESH_LOGI("Mesh Model client of type %d already registerd", type);
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        return 0;
    case ClientTable::Added::ReplaceFailed:
        MESH_LOGE("Mesh Model client of type %d already registerd", type);
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_CB_UPDATE_FAILED, 0);
        return MESH_IF_STATUS_PROV_CB_UPDATE_FAILED;
    case ClientTable::Added::Registered:
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        MESH_LOGI("Mesh model client of type %d registered client id %d", type, int(id));
        return 0;
    case ClientTable::Added::Full:
        break;
    }
    if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_NO_FREE_ENTRY, 0);
    return MESH_IF_STATUS_PROV_CB_UPDATE_FAILED;
}

int dereg_model_msg_client_app(uint8_t id) {
    uint8_t type = 0;
    if (!modelClients.remove(id, &type)) {
        MESH_LOGE("Invalid Client id Mesh model client of type deregisterd client id %d", id);
        return 1;
    }
    MESH_LOGI("Mesh model client deregisterd client id %d", id);
    return 0;
}

void send(const SendParams *p) {
    const uint16_t destination = uint16_t(p->destination);
    if (mesh_mgr_controller_is_nw_ready() != 1) {
        MESH_LOGE("Network not ready yet, cannot perform op");
        const uint32_t status = p->opcode < kFirstVendorOpcode ? get_status_op_code(p->opcode) : kVendorStatusOpcode;
        dispatch_model_message(MESH_MGR_STATUS_NOT_READY, destination, 0, status, nullptr, 0, p->request_id);
        return;
    }
    blemeshOsal_log("mesh_mgr_perf", kPerfLevel, "%s(L%d): client id: %u request id :%u unicast address: %d", __func__,
                    __LINE__, p->client_id, unsigned(p->request_id), destination);
    mesh_mgr_modmsg_send(destination, p->model_id, p->opcode, p->payload, p->length, p->client_id, p->request_id);
}

void model_event_handler(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    switch (event->type) {
    case kRegister: {
        const auto *r = static_cast<const RegisterParams *>(event->params);
        reg_model_msg_client_app(r->type, r->callbacks);
        break;
    }
    case kDeregister: dereg_model_msg_client_app(static_cast<const DeregisterParams *>(event->params)->client_id); break;
    case kSend: {
        auto *p = static_cast<SendParams *>(event->params);
        send(p);
        blemeshOsal_heapFree(p->payload);
        break;
    }
    default: MESH_LOGE("unknow event type: 0x%04x", unsigned(event->type)); break;
    }
    blemeshOsal_heapFree(event->params);
    blemeshOsal_heapFree(event);
}

int postEvent(uint32_t type, void *params) {
    auto *event = static_cast<IfEvent *>(blemeshOsal_heapCalloc(1, sizeof(IfEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return MESH_MGR_STATUS_NOT_READY;
    }
    event->type = type;
    event->params = params;
    if (mesh_mgr_event_post(model_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        blemeshOsal_heapFree(event);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

int mesh_mgr_model_if_init(void) {
    modelClients.clear();
    return 0;
}

int mesh_mgr_model_if_register_callbacks(uint8_t client_type, const mesh_if_model_client_callbacks *callbacks) {
    auto *p = static_cast<RegisterParams *>(blemeshOsal_heapCalloc(1, sizeof(RegisterParams)));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return MESH_MGR_STATUS_NOT_READY;
    }
    *p = RegisterParams{client_type, callbacks};
    const int r = postEvent(kRegister, p);
    if (r != 0) blemeshOsal_heapFree(p);
    return r;
}

int mesh_mgr_model_if_deregister_callbacks(uint8_t client_id) {
    auto *p = static_cast<DeregisterParams *>(blemeshOsal_heapCalloc(1, sizeof(DeregisterParams)));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return MESH_MGR_STATUS_NOT_READY;
    }
    p->client_id = client_id;
    const int r = postEvent(kDeregister, p);
    if (r != 0) blemeshOsal_heapFree(p);
    return r;
}

int mesh_mgr_send_model_message(uint16_t, uint32_t destination, uint16_t model_id, uint32_t opcode, uint8_t unused,
                                const uint8_t *payload, uint8_t length, uint32_t request_id) {
    auto *p = static_cast<SendParams *>(blemeshOsal_heapCalloc(1, sizeof(SendParams)));
    if (!p) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return MESH_MGR_STATUS_NOT_READY;
    }
    *p = SendParams{destination, request_id, 0, model_id, opcode, nullptr, length, unused};
    if (length) {
        p->payload = static_cast<uint8_t *>(blemeshOsal_heapMalloc(length));
        if (!p->payload) {
            MESH_LOGE("Failed to allocate payload");
            blemeshOsal_heapFree(p);
            return MESH_MGR_STATUS_NOT_READY;
        }
        if (payload) std::memcpy(p->payload, payload, length);
        else std::memset(p->payload, 0, length);
    }
    const int r = postEvent(kSend, p);
    if (r != 0) {
        blemeshOsal_heapFree(p->payload);
        blemeshOsal_heapFree(p);
    }
    return r;
}

uint32_t get_registered_model_client_id(uint8_t client_type) { return modelClients.idOf(client_type); }
const mesh_if_model_client_callbacks *get_registered_model_client_cb(uint32_t client_id) {
    return static_cast<const mesh_if_model_client_callbacks *>(modelClients.callbacksOf(client_id));
}
int update_registered_model_client_cb(uint8_t client_type, const mesh_if_model_client_callbacks *callbacks) {
    return modelClients.replace(client_type, callbacks) ? 1 : 0;
}

void dispatch_model_message(int result, uint16_t source, uint16_t destination, uint32_t status_opcode,
                            const uint8_t *payload, uint16_t length, uint32_t request_id) {
    const mesh_if_msg_info info{source, destination, request_id, uint8_t(destination == kAllNodesGroup ? 1 : 0)};
    const uint8_t status = clientStatus(result);
    for (const meshmgr::ClientEntry &e : modelClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_model_client_callbacks *>(e.callbacks);
        if (!e.in_use || !cb || !cb->model_status) continue;
        cb->model_status(uint8_t(e.id), payload, length, status_opcode, &info, status);
    }
}

}  // extern "C"
