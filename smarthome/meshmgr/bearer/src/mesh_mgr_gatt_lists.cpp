// The GATT module's lists (client ids with priority and interval, queued
// connect requests by priority) and the client notifications, which always
// travel through the internal queue so a client never re-enters the
// scheduler from inside one of its own calls.
#include <cstring>

#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

enum InternalType : uint32_t { kConnectCb = 0, kDisconnectCb = 1, kFilterStatusCb = 2, kFreed = 3, kPriority = 4 };

struct InternalEvent {
    uint32_t type;
    void *parameters;
};

struct LinkCbParams {
    uint8_t client_id;
    uint16_t gatt_handle;
    int32_t status;
    uint8_t bda[6];
};

struct FilterCbParams {
    uint8_t client_id;
    uint16_t net_idx;
    uint16_t address;
    uint16_t gatt_handle;
    int32_t status;
    uint8_t filter_type;
    uint16_t list_size;
};

void post(uint32_t type, void *parameters) {
    auto *event = static_cast<InternalEvent *>(blemeshOsal_heapCalloc(1, sizeof(InternalEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        blemeshOsal_heapFree(parameters);
        return;
    }
    event->type = type;
    event->parameters = parameters;
    if (mesh_mgr_event_post_internal(gatt_internal_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        blemeshOsal_heapFree(parameters);
        blemeshOsal_heapFree(event);
    }
}

template <typename T>
T *newParams() {
    auto *p = static_cast<T *>(blemeshOsal_heapCalloc(1, sizeof(T)));
    if (!p) MESH_LOGE("failed to allocate buffer for event parameters");
    return p;
}

void postLinkCb(uint32_t type, uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    auto *p = newParams<LinkCbParams>();
    if (!p) return;
    *p = LinkCbParams{client_id, gatt_handle, status, {}};
    std::memcpy(p->bda, bda, 6);
    post(type, p);
}

}  // namespace

extern "C" {

void gatt_notify_client_connect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    if (!bda) {
        MESH_LOGE("invalid paramters");
        return;
    }
    postLinkCb(kConnectCb, client_id, gatt_handle, status, bda);
}

void gatt_notify_client_disconnect_cb(uint8_t client_id, uint16_t gatt_handle, const uint8_t *bda) {
    if (!bda) {
        MESH_LOGE("invalid paramters");
        return;
    }
    postLinkCb(kDisconnectCb, client_id, gatt_handle, 0, bda);
}

void gatt_notify_client_filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address, uint16_t gatt_handle,
                                         int32_t status, uint8_t filter_type, uint16_t list_size) {
    auto *p = newParams<FilterCbParams>();
    if (!p) return;
    *p = FilterCbParams{client_id, net_idx, address, gatt_handle, status, filter_type, list_size};
    post(kFilterStatusCb, p);
}

void gatt_notify_gatt_freed(void) { post(kFreed, nullptr); }
void gatt_notify_gatt_priority_changed(void) { post(kPriority, nullptr); }

void gatt_internal_event_handler(void *context) {
    auto *event = static_cast<InternalEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    switch (event->type) {
    case kConnectCb:
    case kDisconnectCb: {
        auto *p = static_cast<LinkCbParams *>(event->parameters);
        const gatt_client &c = gatt_clients[p->client_id];
        if (c.registered && event->type == kConnectCb && c.connect_cb)
            c.connect_cb(p->client_id, p->gatt_handle, p->status, p->bda);
        if (c.registered && event->type == kDisconnectCb && c.disconnect_cb)
            c.disconnect_cb(p->client_id, p->gatt_handle, p->status, p->bda);
        break;
    }
    case kFilterStatusCb: {
        auto *p = static_cast<FilterCbParams *>(event->parameters);
        const gatt_client &c = gatt_clients[p->client_id];
        if (c.registered && c.filter_status_cb)
            c.filter_status_cb(p->client_id, p->net_idx, p->address, p->gatt_handle, p->status, p->filter_type,
                               p->list_size);
        break;
    }
    case kFreed:
        mesh_mgr_sm_dispatch(&mesh_mgr_gatt_scheduler_state_machine, gatt_scheduler.state, GATT_SCHED_EV_FREED,
                             nullptr, nullptr);
        break;
    case kPriority:
        mesh_mgr_sm_dispatch(&mesh_mgr_gatt_scheduler_state_machine, gatt_scheduler.state,
                             GATT_SCHED_EV_PRIORITY_CHANGED, nullptr, nullptr);
        break;
    default:
        MESH_LOGE("unknow event type: 0x%04x", event->type);
        break;
    }
    blemeshOsal_heapFree(event->parameters);
    blemeshOsal_heapFree(event);
}

// --- client id lists ---

void client_id_list_init(client_id_list *list) {
    list->head = nullptr;
    list->tail = &list->head;
}

int client_id_list_add(client_id_list *list, uint8_t client_id, uint32_t priority, uint16_t interval) {
    if (!list) return MESH_MGR_STATUS_INVALID_PARAM;
    auto *entry = static_cast<client_id_list_entry *>(blemeshOsal_heapCalloc(1, sizeof(client_id_list_entry)));
    if (!entry) {
        MESH_LOGE("failed to allocate buffer");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    entry->client_id = client_id;
    entry->priority = priority;
    entry->interval = interval;
    *list->tail = entry;
    list->tail = &entry->next;
    return MESH_MGR_STATUS_SUCCESS;
}

int client_id_list_find(client_id_list *list, uint8_t client_id, client_id_list_entry **out) {
    if (!list || !out) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    *out = nullptr;
    for (client_id_list_entry *e = list->head; e; e = e->next)
        if (e->client_id == client_id) {
            *out = e;
            break;
        }
    return MESH_MGR_STATUS_SUCCESS;
}

int client_id_list_remove(client_id_list *list, uint8_t client_id) {
    if (!list) return MESH_MGR_STATUS_INVALID_PARAM;
    for (client_id_list_entry **at = &list->head; *at; at = &(*at)->next) {
        client_id_list_entry *e = *at;
        if (e->client_id != client_id) continue;
        *at = e->next;
        if (list->tail == &e->next) list->tail = at;
        blemeshOsal_heapFree(e);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("client id is not found. client id = %u", client_id);
    return MESH_MGR_STATUS_INTERNAL_ERROR;
}

void client_id_list_free_all(client_id_list *list) {
    while (list->head) {
        client_id_list_entry *e = list->head;
        list->head = e->next;
        blemeshOsal_heapFree(e);
    }
    list->tail = &list->head;
}

int client_id_list_conn_priority(const client_id_list *list, uint32_t *out) {
    if (!list || !out || !list->head) return MESH_MGR_STATUS_INVALID_PARAM;
    uint32_t best = list->head->priority;
    for (const client_id_list_entry *e = list->head; e; e = e->next)
        if (e->priority < best) best = e->priority;
    *out = best;
    return MESH_MGR_STATUS_SUCCESS;
}

int client_id_list_find_min_conn_interval(const client_id_list *list, uint16_t *out) {
    if (!list || !out || !list->head) return MESH_MGR_STATUS_INVALID_PARAM;
    uint16_t best = list->head->interval;
    for (const client_id_list_entry *e = list->head; e; e = e->next)
        if (e->interval < best) best = e->interval;
    *out = best;
    MESH_LOGD("find min_conn_interval = %u", best);
    return MESH_MGR_STATUS_SUCCESS;
}

// --- connect request lists ---

int con_req_list_find(uint8_t client_id, const uint8_t *bda, con_req **out) {
    if (client_id == 0 || !bda || !out) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (con_req_list &list : con_req_lists)
        for (con_req *r = list.head; r; r = r->next)
            if (r->client_id == client_id && std::memcmp(r->bda, bda, 6) == 0) {
                *out = r;
                return MESH_MGR_STATUS_SUCCESS;
            }
    return MESH_MGR_STATUS_SUCCESS;
}

int con_req_list_add(uint8_t client_id, const uint8_t *bda, uint16_t service_uuid, uint32_t priority,
                     uint16_t interval) {
    if (client_id == 0 || !bda) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    con_req *found = nullptr;
    const int err = con_req_list_find(client_id, bda, &found);
    if (err != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("search for con req list failed. err = %u", unsigned(err));
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    char text[18];
    get_bd_addr_as_string(bda, text);
    if (found) {
        MESH_LOGE("conn req is already in queue. client_id = %u, bda = %s, priority = %u, interval = %u", client_id,
                  text, priority, interval);
        return MESH_MGR_STATUS_DUPLICATED;
    }
    auto *r = static_cast<con_req *>(blemeshOsal_heapCalloc(1, sizeof(con_req)));
    if (!r) {
        MESH_LOGE("failed to allocate buffer for connect request");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    r->client_id = client_id;
    std::memcpy(r->bda, bda, 6);
    r->service_uuid = service_uuid;
    r->priority = priority;
    r->interval = interval;
    con_req_list &list = con_req_lists[priority];
    *list.tail = r;
    list.tail = &r->next;
    return MESH_MGR_STATUS_SUCCESS;
}

int con_req_list_remove(uint8_t client_id, const uint8_t *bda) {
    if (client_id == 0 || !bda) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (con_req_list &list : con_req_lists)
        for (con_req **at = &list.head; *at; at = &(*at)->next) {
            con_req *r = *at;
            if (r->client_id != client_id || std::memcmp(r->bda, bda, 6) != 0) continue;
            *at = r->next;
            if (list.tail == &r->next) list.tail = at;
            blemeshOsal_heapFree(r);
            return MESH_MGR_STATUS_SUCCESS;
        }
    char text[18];
    get_bd_addr_as_string(bda, text);
    MESH_LOGW("con req is not found. client_id = %u, bda = %s", client_id, text);
    return MESH_MGR_STATUS_FAILURE;
}

uint16_t gatt_handle_find_by_bda(const uint8_t *bda) {
    if (!bda) {
        MESH_LOGE("invalid parameter(s)");
        return 0;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h)
        if (gatt_links[h].in_use && std::memcmp(gatt_links[h].bda, bda, 6) == 0) return h;
    return 0;
}

uint16_t gatt_handle_find_by_gatt(const gatt_context *record) {
    if (!record) {
        MESH_LOGE("invalid parameter(s)");
        return 0;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h)
        if (&gatt_links[h] == record) return h;
    return 0;
}

}  // extern "C"
