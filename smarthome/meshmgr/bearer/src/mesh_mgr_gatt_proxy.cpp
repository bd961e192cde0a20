// The GATT proxy bearer on a ready link: the send queue with one write in
// flight, notifications from the node handed to the stack, proxy filter
// configuration and its status fanned out to the link's clients, and the
// lookups other modules use.
#include <cstring>

#include "blemesh_btal.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint8_t kUnfilteredType = 0;
constexpr uint16_t kStoredListSize = 10;
constexpr uint8_t kBearerGatt = 2;

struct SendParams {
    const uint8_t *data;
    uint8_t length;
};
struct WriteDoneParams {
    int32_t conn_handle, status;
    uint16_t service_uuid, char_uuid;
};
struct IndicationParams {
    int32_t conn_handle;
    uint16_t service_uuid, char_uuid;
    const uint8_t *data;
    uint8_t length;
};
struct AddFilterParams {
    uint8_t client_id;
    uint16_t gatt_handle, net_idx;
    const uint16_t *addresses;
    uint32_t count;
};
struct FilterStatusParams {
    uint16_t net_idx, address, gatt_handle;
    int32_t status;
    uint8_t filter_type;
    uint16_t list_size;
};

struct Hex {
    char text[2 * 255 + 1];
    Hex(const uint8_t *data, size_t length) { bytes_to_hex(data, length, text, sizeof text); }
};

bool validLink(uint16_t h) { return h >= 1 && h <= MESH_MGR_GATT_HANDLES && gatt_links[h].in_use; }

gatt_context *linkOf(void *context, uint16_t *handle) {
    auto *link = static_cast<gatt_context *>(context);
    *handle = link ? gatt_handle_find_by_gatt(link) : 0;
    if (!*handle) MESH_LOGE("invalid parameter");
    return *handle ? link : nullptr;
}

// The Data In characteristic of the link's service, or 0.
uint16_t dataIn(uint16_t service) {
    if (service == MESH_MGR_UUID_PROV_SERVICE) return MESH_MGR_UUID_PROV_DATA_IN;
    if (service == MESH_MGR_UUID_PROXY_SERVICE) return MESH_MGR_UUID_PROXY_DATA_IN;
    return 0;
}

int write(const gatt_context *link, gatt_packet *packet) {
    return blemeshBtal_writeCharacteristic(uint16_t(link->conn_handle), link->service_uuid, dataIn(link->service_uuid),
                                           packet->data, packet->length);
}

gatt_packet *popHead(gatt_context *link) {
    gatt_packet *head = link->send_head;
    link->send_head = head->next;
    if (!link->send_head) link->send_tail = &link->send_head;
    return head;
}

// Starts the next waiting packet after a completion. A packet whose write
// is refused is dropped and the next one tried: left at the head unsent it
// would hold every packet behind it until the link goes down.
void writeNext(gatt_context *link) {
    while (gatt_packet *next = link->send_head) {
        const Hex hex(next->data, next->length);
        MESH_LOGD("gatt send queue is not empty. gatt write characteristic. conn_handle = %d, service_uuid = 0x%04x, "
                  "char_uuid = 0x%04x, data = %s, len = %u",
                  link->conn_handle, link->service_uuid, dataIn(link->service_uuid), hex.text, next->length);
        const int err = write(link, next);
        if (err == 0) {
            next->sent = 1;
            return;
        }
        MESH_LOGE("gatt write charateristic failed. err = %d", err);
        MESH_LOGW("dropping unsent packet. gatt_handle = %u, data = %s, len = %u", gatt_handle_find_by_gatt(link),
                  hex.text, next->length);
        blemeshOsal_heapFree(popHead(link));
    }
}

}  // namespace

extern "C" {

void gatt_drop_send_queue(gatt_context *link, uint16_t gatt_handle) {
    while (link->send_head) {
        gatt_packet *packet = popHead(link);
        MESH_LOGW("dropping unsent packet. gatt_handle = %u, data = %s, len = %u", gatt_handle,
                  Hex(packet->data, packet->length).text, packet->length);
        blemeshOsal_heapFree(packet);
    }
    link->send_tail = &link->send_head;
}

void gatt_ready_event_handler_send(void *context, void *parameters) {
    uint16_t h = 0;
    gatt_context *link = linkOf(context, &h);
    auto *p = static_cast<SendParams *>(parameters);
    if (!link || !p || !p->data || p->length == 0) { MESH_LOGE("invalid parameter"); return; }
    if (!dataIn(link->service_uuid)) { MESH_LOGE("unknow gatt service uuid 0x%04x", link->service_uuid); return; }
    auto *packet = static_cast<gatt_packet *>(blemeshOsal_heapCalloc(1, sizeof(gatt_packet)));
    if (!packet) { MESH_LOGE("allocate buffer failed"); return; }
    std::memcpy(packet->data, p->data, p->length);
    packet->length = p->length;
    if (!link->send_head) {
        MESH_LOGD("gatt send queue is empty. gatt write characteristic. conn_handle = %d, service_uuid = 0x%04x, "
                  "char_uuid = 0x%04x, data = %s, len = %u",
                  link->conn_handle, link->service_uuid, dataIn(link->service_uuid),
                  Hex(packet->data, packet->length).text, packet->length);
        const int err = write(link, packet);
        if (err != 0) {
            MESH_LOGE("gatt write charateristic failed. err = %d", err);
            blemeshOsal_heapFree(packet);
            return;
        }
        packet->sent = 1;
    }
    *link->send_tail = packet;
    link->send_tail = &packet->next;
}

void gatt_ready_event_handler_send_complete_cb(void *context, void *parameters) {
    uint16_t h = 0;
    gatt_context *link = linkOf(context, &h);
    auto *p = static_cast<WriteDoneParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGD("handle send complete cb event. gatt_handle = %u, status = %d, service_uuid = 0x%04x, char_uuid = 0x%04x",
              h, p->status, p->service_uuid, p->char_uuid);
    if (p->service_uuid != link->service_uuid)
        MESH_LOGW("received write characteristic cb event with unknow gatt service uuid. expected service uuid = "
                  "0x%04x, received service uuid = 0x%04x",
                  link->service_uuid, p->service_uuid);
    else if (!dataIn(link->service_uuid))
        MESH_LOGW("unknow gatt service uuid 0x%04x", link->service_uuid);
    else if (p->char_uuid != dataIn(link->service_uuid))
        MESH_LOGW("received unexpected char uuid. expected char uuid = 0x%04x, received char uuid = 0x%04x",
                  dataIn(link->service_uuid), p->char_uuid);
    if (!link->send_head) { MESH_LOGW("gatt send queue is empty"); return; }
    if (!link->send_head->sent)
        { MESH_LOGW("packet was not sent. data = %s, len = %u",
                         Hex(link->send_head->data, link->send_head->length).text, link->send_head->length); return; }
    blemeshOsal_heapFree(popHead(link));
    writeNext(link);
    if (!link->send_head) gatt_link_queue_drained(link);
}

void gatt_ready_event_handler_indication_cb(void *context, void *parameters) {
    uint16_t h = 0;
    gatt_context *link = linkOf(context, &h);
    auto *p = static_cast<IndicationParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGD("handle indication cb event. gatt_handle = %u, service_uuid = 0x%04x, char_uuid = 0x%04x, data = %s, "
              "len = %u",
              h, p->service_uuid, p->char_uuid, Hex(p->data, p->length).text, p->length);
    uint8_t rx[MESH_MGR_USRCTX_SIZE];
    mesh_mgr_usrctx_rx_clear(rx);
    rx[MESH_MGR_USRCTX_BEARER] = kBearerGatt;
    rx[MESH_MGR_USRCTX_HANDLE] = uint8_t(h);
    rx[MESH_MGR_USRCTX_HANDLE + 1] = uint8_t(h >> 8);
    if (mesh_interface && mesh_interface->pxRecvData) mesh_interface->pxRecvData(rx, p->data, p->length);
}

void gatt_ready_event_handler_add_filter_addr(void *context, void *parameters) {
    uint16_t h = 0;
    gatt_context *link = linkOf(context, &h);
    auto *p = static_cast<AddFilterParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle add filter event. client_id = %u, gatt_handle = %u, net_idx = %u, count = %u", p->client_id, h,
              p->net_idx, p->count);
    if (link->filter_status_received) {
        gatt_notify_client_filter_status_cb(p->client_id, link->net_idx, link->proxy_addr, h, 0, kUnfilteredType,
                                            kStoredListSize);
        return;
    }
    if (mesh_gateway && mesh_gateway->pxProxyFilterAddAddr)
        mesh_gateway->pxProxyFilterAddAddr(h, p->net_idx, p->addresses, uint16_t(p->count));
}

void gatt_ready_event_handler_filter_status_cb(void *context, void *parameters) {
    uint16_t h = 0;
    gatt_context *link = linkOf(context, &h);
    auto *p = static_cast<FilterStatusParams *>(parameters);
    if (!link || !p) return;
    if (link->service_uuid != MESH_MGR_UUID_PROXY_SERVICE)
        { MESH_LOGW("received filter status while gatt is not proxy service. gatt handle = %d, service uuid = "
                         "0x%04x",
                         h, link->service_uuid); return; }
    link->filter_status_received = 1;
    link->proxy_addr = p->address;
    link->net_idx = p->net_idx;
    mesh_mgr_neighbor_update_addr(link->bda, p->address);
    for (client_id_list_entry *e = link->clients.head; e; e = e->next) {
        MESH_LOGI("notify client filter_status_cb(). client_id = %u, net_idx = %u, addr = %u, gatt_handle = %u, "
                  "status = %d, filter_type = %u, list_size = %u",
                  e->client_id, p->net_idx, p->address, h, p->status, p->filter_type, p->list_size);
        gatt_notify_client_filter_status_cb(e->client_id, p->net_idx, p->address, h, p->status, p->filter_type,
                                            p->list_size);
    }
}

int mesh_mgr_gatt_send(uint16_t gatt_handle, const uint8_t *data, uint16_t length, const uint8_t *app_ctx) {
    // The length travels in 8 bits; anything longer is refused rather than cut.
    if (!data || length == 0 || length > 0xFF) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (!validLink(gatt_handle)) {
        MESH_LOGE("invalid gatt handle. gatt_handle = %d", gatt_handle);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (app_ctx) mesh_mgr_usrctx_print_appctx(app_ctx);
    SendParams p{data, uint8_t(length)};
    gatt_link_dispatch(gatt_handle, GATT_EV_SEND, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_add_filter_addresses(uint8_t client_id, uint16_t gatt_handle, uint16_t net_idx,
                                       const uint16_t *addresses, uint32_t count) {
    if (!addresses || count == 0) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("received gatt add filter addresses event. client_id = %u, gatt_handle = %u, net_idx = %u", client_id,
              gatt_handle, net_idx);
    if (!validLink(gatt_handle)) {
        MESH_LOGE("invalid gatt handle. gatt_handle = %d", gatt_handle);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    gatt_context &link = gatt_links[gatt_handle];
    if (link.service_uuid != MESH_MGR_UUID_PROXY_SERVICE) {
        MESH_LOGI("gatt is not proxy service, failed to set filter type. gatt_handle = %u, service uuid = 0x%04x",
                  gatt_handle, link.service_uuid);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    client_id_list_entry *entry = nullptr;
    client_id_list_find(&link.clients, client_id, &entry);
    if (!entry) {
        MESH_LOGE("client id is not in gatt refs list");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    AddFilterParams p{client_id, gatt_handle, net_idx, addresses, count};
    gatt_link_dispatch(gatt_handle, GATT_EV_ADD_FILTER_ADDR, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_process_filter_status(uint16_t net_idx, uint16_t address, uint16_t gatt_handle, int32_t status,
                                        uint8_t filter_type, uint16_t list_size) {
    if (!validLink(gatt_handle)) {
        MESH_LOGE("invalid gatt handle, gatt_handle = %d", gatt_handle);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    FilterStatusParams p{net_idx, address, gatt_handle, status, filter_type, list_size};
    gatt_link_dispatch(gatt_handle, GATT_EV_FILTER_STATUS_CB, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_process_write_complete_cb(int32_t conn_handle, int32_t status, uint16_t service_uuid,
                                            uint16_t char_uuid) {
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        if (!gatt_links[h].in_use || gatt_links[h].conn_handle != conn_handle) continue;
        WriteDoneParams p{conn_handle, status, service_uuid, char_uuid};
        gatt_link_dispatch(h, GATT_EV_SEND_COMPLETE_CB, &p);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("failed to search gatt handle from conn_handle");
    blemeshBtal_disconnect(uint16_t(conn_handle));
    return MESH_MGR_STATUS_INVALID_PARAM;
}

int mesh_mgr_gatt_process_indication(int32_t conn_handle, uint16_t service_uuid, uint16_t char_uuid,
                                     const uint8_t *data, uint8_t length) {
    if (!data || length == 0) {
        MESH_LOGE("invalid paramter");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        if (!gatt_links[h].in_use || gatt_links[h].conn_handle != conn_handle) continue;
        IndicationParams p{conn_handle, service_uuid, char_uuid, data, length};
        gatt_link_dispatch(h, GATT_EV_INDICATION_CB, &p);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("failed to search gatt handle from conn_handle");
    blemeshBtal_disconnect(uint16_t(conn_handle));
    return MESH_MGR_STATUS_INVALID_PARAM;
}

int mesh_mgr_gatt_connected_devices(uint8_t **addresses, uint16_t **service_uuids, uint32_t **states, uint8_t *count) {
    if (!addresses || !service_uuids || !states || !count) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    uint8_t n = 0;
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) n = uint8_t(n + (gatt_links[h].in_use ? 1 : 0));
    MESH_LOGI("connected devices num = %u", n);
    *count = 0;
    *addresses = nullptr;
    *service_uuids = nullptr;
    *states = nullptr;
    if (n == 0) return MESH_MGR_STATUS_SUCCESS;
    auto *a = static_cast<uint8_t *>(blemeshOsal_heapCalloc(n, 6));
    auto *s = static_cast<uint16_t *>(blemeshOsal_heapCalloc(n, sizeof(uint16_t)));
    auto *c = static_cast<uint32_t *>(blemeshOsal_heapCalloc(n, sizeof(uint32_t)));
    if (!a || !s || !c) {
        MESH_LOGE("failed to allocate buffer");
        blemeshOsal_heapFree(a);
        blemeshOsal_heapFree(s);
        blemeshOsal_heapFree(c);
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    uint8_t i = 0;
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        const gatt_context &link = gatt_links[h];
        if (!link.in_use) continue;
        std::memcpy(a + 6 * i, link.bda, 6);
        s[i] = link.service_uuid;
        c[i] = link.state == GATT_INIT ? 0 : link.state == GATT_READY ? 2 : link.state == GATT_DISCONNECT ? 3 : 1;
        char text[18];
        get_bd_addr_as_string(link.bda, text);
        MESH_LOGI("bda = %s, service_uuid = 0x%04x, conn_state = %u", text, s[i], c[i]);
        ++i;
    }
    *addresses = a;
    *service_uuids = s;
    *states = c;
    *count = n;
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_get_gatt_handle(const uint8_t *bda, uint16_t *gatt_handle) {
    if (!bda || !gatt_handle) {
        MESH_LOGE("invalid bda. bda = NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    char text[18];
    get_bd_addr_as_string(bda, text);
    MESH_LOGD("bda = %s", text);
    *gatt_handle = gatt_handle_find_by_bda(bda);
    if (*gatt_handle == 0) {
        MESH_LOGD("failed to find gatt handle by bda");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    MESH_LOGD("gatt_handle = %u", *gatt_handle);
    return MESH_MGR_STATUS_SUCCESS;
}

uint8_t mesh_mgr_gatt_get_num_max_handles(void) { return MESH_MGR_GATT_HANDLES; }

int mesh_mgr_gatt_get_handle_offset(uint16_t gatt_handle, int16_t *offset) {
    if (!offset) {
        MESH_LOGW("parameter offset is NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    *offset = int16_t(gatt_handle - 1);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_conn_param_update(void) {
    MESH_LOGW("not implemented");
    return MESH_MGR_STATUS_INTERNAL_ERROR;
}

int mesh_mgr_gatt_set_filter_type(void) {
    MESH_LOGW("not implemented");
    return MESH_MGR_STATUS_INTERNAL_ERROR;
}

}  // extern "C"
