// The message send machine: each acknowledged message to one node is a
// context that registers its pending entry, goes to the stack, asks for a
// proxy connection where the node has a known proxy, waits for the status
// and reports exactly once from CB_CALL.
#include "mesh_mgr_msg.h"

#include <cstring>
#include <atomic>
#include <initializer_list>

#include "mesh_mgr_adapter.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

#ifndef BLEMESH_PLATFORM_COMPANY_ID
#define BLEMESH_PLATFORM_COMPANY_ID 0xfffe  // the platform maker's company: a build setting
#endif
constexpr uint16_t kPlatformCompanyId = BLEMESH_PLATFORM_COMPANY_ID;
constexpr uint16_t kProxyService = 0x1828;
constexpr uint32_t kProxyPriority = 1;
constexpr uint16_t kSwitchInterval = 1000;
constexpr uint16_t kDefaultInterval = 30;
constexpr uint16_t kFilterGroup = 0xD000;
constexpr uint16_t kFirstGroup = 0xC000;
constexpr uint16_t kLastGroup = 0xFF00;
constexpr uint32_t kTerminate = 0xFFFFFFFF;
constexpr int kListNone = -1;
enum ListId { kConReqList = 0, kFilterList = 1, kWaitList = 2, kDisconnectList = 3, kLists = 4 };
enum PostKind { kCheckConn = 0, kRelease = 1 };

struct MsgContext {
    MsgContext *next, *prev;
    int list;
    mesh_mgr_msg_send_fn send_fn;
    mesh_mgr_msg_status_fn status_fn;
    uint16_t address, model_id, element_address;
    uint32_t opcode, status_opcode;
    uint8_t *payload;
    uint16_t length;
    uint8_t *reply;
    uint16_t reply_length;
    uint16_t src_offset;
    int8_t tx_bearer;
    uint32_t request_id;
    uint16_t client_id;
    int result;
    uint32_t timeout_ms;
    uint8_t retransmit_tx_bearer;
    uint32_t retransmit_timeout_ms;
    uint8_t connection_required;
    uint32_t state;
    uint8_t proxy_connected;
    uint8_t gatt_client;
    uint8_t proxy_bda[6];
    uint16_t gatt_handle;
    uint16_t proxy_address;
    mesh_mgr_timer_handle timer;
    uint8_t wake_held;
};

struct List {
    MsgContext *head, *tail;
};

struct PostEvent {
    uint32_t kind;
    MsgContext *context;
};

List lists[kLists];
mesh_mgr_msg_map *pending = nullptr;
std::atomic<int> liveContexts{0};

const char *stateName(uint32_t s) {
    static const char *const kNames[MSG_STATES] = {"INIT",     "CMD_SENT", "NOCON_WAIT", "CON_REQ",
                                                   "FILTER_SENT", "CON_WAIT", "DCON_REQ",   "CB_CALL"};
    return s < MSG_STATES ? kNames[s] : "UNKNOWN";
}

struct Hex {
    char text[2 * 384 + 1];
    Hex(const uint8_t *data, size_t length) {
        text[0] = 0;
        if (data && length) bytes_to_hex(data, length < 384 ? length : 384, text, sizeof text);
    }
};

void append(MsgContext *c, int list) {
    List &l = lists[list];
    c->next = nullptr;
    c->prev = l.tail;
    if (l.tail) l.tail->next = c;
    else l.head = c;
    l.tail = c;
    c->list = list;
}

void unlink(MsgContext *c) {
    if (c->list == kListNone) return;
    List &l = lists[c->list];
    if (c->prev) c->prev->next = c->next;
    else l.head = c->next;
    if (c->next) c->next->prev = c->prev;
    else l.tail = c->prev;
    c->next = c->prev = nullptr;
    c->list = kListNone;
}

void transit(MsgContext *c, uint32_t target) { mesh_mgr_sm_transit(&msg_state_machine, &c->state, target, c); }
void dispatch(MsgContext *c, uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&msg_state_machine, c->state, event, c, parameters);
}

bool isSwitch(const mesh_cdb_node *node) { return node && node->cid == 0x0211 && node->pid == 0x0503; }

// Frees a context without calling its status callback. Whatever still
// refers to it (a list, its pending entry) lets go first.
void terminate(MsgContext *c) {
    unlink(c);
    void *owner = nullptr;
    if (pending && is_message_pending(pending, uint16_t(c->status_opcode), c->element_address) &&
        find_message(pending, uint16_t(c->status_opcode), c->element_address, nullptr, nullptr, &owner) == 1 &&
        owner == c)
        remove_message(pending, uint16_t(c->status_opcode), c->element_address, nullptr, nullptr, nullptr);
    if (c->wake_held) mesh_mgr_wake_mod_release(MESH_MGR_WAKE_MSG);
    blemeshOsal_heapFree(c->payload);
    blemeshOsal_heapFree(c->reply);
    if (c->timer) mesh_mgr_timer_destroy(c->timer);
    blemeshOsal_heapFree(c);
    --liveContexts;
}

int msg_pending_map_remove(MsgContext *c) {
    uint32_t request = 0;
    uint16_t client = 0;
    void *owner = nullptr;
    if (remove_message(pending, uint16_t(c->status_opcode), c->element_address, &request, &client, &owner) != 1) {
        MESH_LOGW("fail to remove message from map");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (owner != c) MESH_LOGW("msg context mismatch org %p != out %p", static_cast<void *>(c), owner);
    if (request != c->request_id) MESH_LOGW("req id mismatch org %u != out %u", c->request_id, request);
    if (client != c->client_id) MESH_LOGW("client id mismatch org %u != out %u", c->client_id, client);
    return MESH_MGR_STATUS_SUCCESS;
}

// Hands the message to the stack. A failed first transmission removes the
// pending entry; a failed retransmission keeps it, so the request still
// ends at its time-out in CB_CALL.
int msg_send_cmd_unicast(MsgContext *c, bool retransmission) {
    int result = MESH_MGR_STATUS_SUCCESS;
    mesh_cdb_node *node = nullptr;
    uint16_t net = 0, app = 0;
    if (mesh_cdb_api_get_node_reference(&node, c->address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGW("cannot find reference of node 0x%04x", c->address);
        result = MESH_MGR_STATUS_NOT_READY;
    } else if (mesh_cdb_api_get_node_primary_net_key_index(node, &net) != MESH_CDB_SUCCESS) {
        MESH_LOGW("fail to get net idx. addr 0x%04x", c->address);
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    } else if (c->model_id > 1 &&
               mesh_cdb_api_get_node_model_app_key_index(c->address, c->model_id, &app) != MESH_CDB_SUCCESS) {
        MESH_LOGW("fail to get app idx. addr 0x%04x", c->address);
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    } else if (!c->send_fn) {
        MESH_LOGW("no function ptr to send command to stack");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    } else {
        mesh_mgr_msg_send_params p{};
        p.element_address = c->element_address;
        p.net_key_index = net;
        p.app_key_index = app;
        p.opcode = c->opcode;
        p.payload = c->payload;
        p.length = c->length;
        p.src_offset = c->src_offset;
        p.bearer = retransmission ? c->retransmit_tx_bearer : uint8_t(c->tx_bearer);
        if (p.bearer == 2 || p.bearer == 3) p.gatt_handle = c->gatt_handle;
        result = c->send_fn(&p);
        if (result != 0) MESH_LOGI("fail to send command message err %u", unsigned(result));
    }
    if (result != 0 && !retransmission) msg_pending_map_remove(c);
    return result;
}

void startRetransmitTimer(MsgContext *c) {
    if (c->retransmit_timeout_ms == 0) return;
    if (mesh_mgr_timer_start(c->timer, c->retransmit_timeout_ms) != 0)
        MESH_LOGW("fail to start retrans timer node 0x%04x model 0x%04x opcode 0x%04x", c->address, c->model_id,
                  c->opcode);
}

bool postEvent(MsgContext *c, uint32_t kind, int *error);

void msg_post_event_process(void *data) {
    auto *event = static_cast<PostEvent *>(data);
    if (!event) return;
    MsgContext *c = event->context;
    const uint32_t kind = event->kind;
    blemeshOsal_heapFree(event);
    if (!c) {
        if (kind == kRelease) MESH_LOGE("invalid msg_context. Cannot free the context");
        else MESH_LOGE("invalid msg_context. msg_context = NULL");
        return;
    }
    if (kind == kCheckConn) dispatch(c, MSG_EVENT_CHECK_CONN, nullptr);
    else if (kind == kRelease) terminate(c);
    else MESH_LOGE("unknow event type: 0x%04x", kind);
}

bool postEvent(MsgContext *c, uint32_t kind, int *error) {
    auto *event = static_cast<PostEvent *>(blemeshOsal_heapCalloc(1, sizeof(PostEvent)));
    if (!event) {
        MESH_LOGW("failed to allocate buffer for post event");
        *error = MESH_MGR_STATUS_NO_MEMORY;
        return false;
    }
    *event = PostEvent{kind, c};
    const int posted = mesh_mgr_event_post_internal(msg_post_event_process, event);
    if (posted != 0) {
        MESH_LOGW("failed to post event");
        blemeshOsal_heapFree(event);
        *error = posted;
        return false;
    }
    return true;
}

void msg_timeout_cb(uint16_t, uint16_t, uint32_t, uint16_t, void *context) {
    auto *c = static_cast<MsgContext *>(context);
    if (!c) return;
    MESH_LOGI("msg tiemout cb is called. addr = %u, model_id = 0x%04x, opcode = 0x%04x", c->address, c->model_id,
              c->opcode);
    dispatch(c, MSG_EVENT_TIMEOUT, nullptr);
}

void msg_timer_cb(mesh_mgr_timer_handle timer, void *) {
    if (!timer) {
        MESH_LOGE("invalid paramter(s)");
        return;
    }
    for (MsgContext *c = lists[kWaitList].head; c; c = c->next)
        if (c->timer == timer) return dispatch(c, MSG_EVENT_RETRANSMIT, nullptr);
    MESH_LOGW("no matching timer_handle %p", timer);
}

MsgContext *findClient(int list, uint8_t client) {
    for (MsgContext *c = lists[list].head; c; c = c->next)
        if (c->gatt_client == client) return c;
    return nullptr;
}

void msg_proxy_connected_cb(uint8_t client, uint16_t gatt_handle, int32_t status, const uint8_t *) {
    MsgContext *c = findClient(kConReqList, client);
    if (!c) {
        mesh_mgr_gatt_disconnect(client, gatt_handle);
        MESH_LOGE("no matching proxy client id %u", client);
        return;
    }
    c->gatt_handle = gatt_handle;
    int32_t s = status;
    dispatch(c, MSG_EVENT_PROXY_CONNECTED, &s);
}

void msg_proxy_disconnected_cb(uint8_t client, uint16_t, int32_t status, const uint8_t *) {
    for (int list : {kConReqList, kFilterList, kWaitList, kDisconnectList}) {
        MsgContext *c = findClient(list, client);
        if (!c) continue;
        int32_t s = status;
        return dispatch(c, MSG_EVENT_PROXY_DISCONNECTED, &s);
    }
    MESH_LOGD("no matching proxy client id %u at queue %d", client, kLists);
    // Its context is gone (it ended while the link was ready, where an abort
    // does not detach it): now that the link let go, the id is free again.
    mesh_mgr_gatt_deregister(client);
}

void msg_proxy_filter_status_cb(uint8_t client, uint16_t, uint16_t, uint16_t, int32_t status, uint8_t, uint16_t) {
    MsgContext *c = findClient(kFilterList, client);
    if (!c) {
        MESH_LOGE("no matching proxy client id %u", client);
        return;
    }
    int32_t s = status;
    dispatch(c, MSG_EVENT_FILTER_STATUS, &s);
}

void deregister(MsgContext *c) {
    if (c->gatt_client) {
        const int res = mesh_mgr_gatt_deregister(c->gatt_client);
        if (res != 0) MESH_LOGW("fail to deregister res %u", unsigned(res));
    }
    c->gatt_client = 0;
}

MsgContext *ctxOf(void *context) {
    if (!context) MESH_LOGW("no context");
    return static_cast<MsgContext *>(context);
}

// --- in-state and out-state handlers ---

int instate_handler_init(void *context) { return ctxOf(context) ? 1 : 0; }

int outstate_handler_init(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    if (!c->wake_held) {
        mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_MSG);
        c->wake_held = 1;
    }
    return 1;
}

int accept(void *context) { return ctxOf(context) ? 1 : 0; }

int instate_handler_cmd_sent(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    if (c->address == 0 || c->opcode == 0 || c->status_opcode == 0) {
        MESH_LOGW("wrong parameters addr 0x%04x opcode(cmd) 0x%04x opcode(stat) 0x%04x", c->address, c->opcode,
                  c->status_opcode);
        c->result = MESH_MGR_STATUS_INVALID_PARAM;
        return 0;
    }
    if (c->address >= 0x8000) {
        if (c->address >= kFirstGroup && c->address <= kLastGroup) MESH_LOGE("not supported address group 0x%04x", c->address);
        else MESH_LOGE("not supported address space 0x%04x", c->address);
        c->result = MESH_MGR_STATUS_INVALID_PARAM;
        return 0;
    }
    if (!mesh_cdb_api_is_node_in_network(c->address)) {
        MESH_LOGW("cannot find node address 0x%04x", c->address);
        c->result = MESH_MGR_STATUS_NODE_NOT_IN_NETWORK;
        return 0;
    }
    mesh_cdb_node *node = nullptr;
    uint16_t element = 0;
    if (mesh_cdb_api_get_node_reference(&node, c->address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGW("cannot find reference of node 0x%04x", c->address);
        c->result = MESH_MGR_STATUS_INVALID_PARAM;
        return 0;
    }
    if (!mesh_cdb_api_does_node_support_model(node, c->model_id)) {
        MESH_LOGW("cannot find model. addr 0x%04x model 0x%04x", c->address, c->model_id);
        c->result = MESH_MGR_STATUS_INVALID_PARAM;
        return 0;
    }
    if (mesh_cdb_api_get_node_elem_address_for_model(node, c->model_id, &element) != MESH_CDB_SUCCESS) {
        MESH_LOGW("cannot find elem addr. addr 0x%04x model 0x%04x", c->address, c->model_id);
        c->result = MESH_MGR_STATUS_INVALID_PARAM;
        return 0;
    }
    c->element_address = element;
    if (is_message_pending(pending, uint16_t(c->status_opcode), element)) {
        MESH_LOGW("already in queue, elem_addr 0x%04x model 0x%04x opcode(cmd) 0x%04x opcode(stat) 0x%04x", element,
                  c->model_id, c->opcode, c->status_opcode);
        c->result = MESH_MGR_STATUS_BUSY;
        return 0;
    }
    if (add_message(pending, uint16_t(c->status_opcode), element, c->request_id, c->client_id, c, c->timeout_ms,
                    msg_timeout_cb) != 1) {
        MESH_LOGW("fail to push msg to map or to start timer");
        c->result = MESH_MGR_STATUS_INTERNAL_ERROR;
        return 0;
    }
    MESH_LOGD("added msg to map node 0x%04x model 0x%04x opcode (cmd) 0x%04x opcode (stat) 0x%04x", c->address,
              c->model_id, c->opcode, c->status_opcode);
    c->result = MESH_MGR_STATUS_SUCCESS;
    if (!c->connection_required) {
        const int err = msg_send_cmd_unicast(c, false);
        if (err != 0) {
            c->result = err;
            return 0;
        }
    }
    int error = 0;
    if (!postEvent(c, kCheckConn, &error)) {
        c->result = error;
        msg_pending_map_remove(c);
        return 0;
    }
    return 1;
}

int instate_handler_nocon_wait(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    startRetransmitTimer(c);
    append(c, kWaitList);
    return 1;
}

int outstate_wait(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    mesh_mgr_timer_stop(c->timer);
    unlink(c);
    return 1;
}

int outstate_unlink(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    unlink(c);
    return 1;
}

// Whether the proxy already has a ready proxy-service link of the GATT module.
uint8_t msg_is_proxy_already_connected(const MsgContext *c) {
    uint8_t *addresses = nullptr;
    uint16_t *services = nullptr;
    uint32_t *states = nullptr;
    uint8_t count = 0;
    uint8_t connected = 0;
    const int res = mesh_mgr_gatt_connected_devices(&addresses, &services, &states, &count);
    if (res != 0) {
        MESH_LOGW("fail to get connected proxy list res (%u)", unsigned(res));
    } else if (count && (!addresses || !services || !states)) {
        MESH_LOGW("list(s) is NULL even size %u bda_list %p service_uuid_list %p conn_state_list %p", count,
                  static_cast<void *>(addresses), static_cast<void *>(services), static_cast<void *>(states));
    } else {
        for (uint8_t i = 0; i < count && !connected; ++i)
            connected = std::memcmp(addresses + 6 * i, c->proxy_bda, 6) == 0 && services[i] == kProxyService &&
                        states[i] == 2;
    }
    if (connected) MESH_LOGD("proxy was already connected");
    else MESH_LOGD("proxy is not connected");
    blemeshOsal_heapFree(addresses);
    blemeshOsal_heapFree(services);
    blemeshOsal_heapFree(states);
    return connected;
}

int instate_handler_con_requested(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    std::memset(c->proxy_bda, 0, sizeof c->proxy_bda);
    c->proxy_address = 0;
    const int err = mesh_mgr_rtable_get_best_proxy(c->address, c->proxy_bda, &c->proxy_address);
    if (err != 0) {
        MESH_LOGI("no proxy is available for node 0x%04x err %u", c->address, unsigned(err));
        return 0;
    }
    if (c->proxy_address == 0) {
        MESH_LOGW("wrong proxy addr for node 0x%04x", c->address);
        return 0;
    }
    MESH_LOGD("proxy of node 0x%04x is 0x%04x", c->address, c->proxy_address);
    if (!c->gatt_client) {
        const int res = mesh_mgr_gatt_register(msg_proxy_connected_cb, msg_proxy_disconnected_cb,
                                               msg_proxy_filter_status_cb, &c->gatt_client);
        if (res != 0) {
            MESH_LOGW("fail to register to proxy manager %u", unsigned(res));
            c->gatt_client = 0;
            return 0;
        }
    }
    c->proxy_connected = msg_is_proxy_already_connected(c);
    mesh_cdb_node *node = nullptr;
    mesh_cdb_api_get_node_reference(&node, c->address);
    const uint16_t interval = isSwitch(node) ? kSwitchInterval : kDefaultInterval;
    const int res = mesh_mgr_gatt_connect(c->gatt_client, c->proxy_bda, kProxyService, kProxyPriority, interval);
    if (res != 0) {
        MESH_LOGW("fail to request to proxy connection %u", unsigned(res));
        deregister(c);
        return 0;
    }
    append(c, kConReqList);
    return 1;
}

int instate_handler_filter_sent(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    MESH_LOGD("instate %s: addr 0x%04x opcode 0x%04x", stateName(MSG_STATE_FILTER_SENT), c->address, c->opcode);
    mesh_cdb_node *node = nullptr;
    uint16_t net = 0;
    if (mesh_cdb_api_get_node_reference(&node, c->address) != MESH_CDB_SUCCESS || !node) {
        MESH_LOGW("cannot find reference of node 0x%04x", c->address);
        return 0;
    }
    if (mesh_cdb_api_get_node_primary_net_key_index(node, &net) != MESH_CDB_SUCCESS) {
        MESH_LOGW("fail to get net idx. addr 0x%04x", c->address);
        return 0;
    }
    const uint8_t n = mesh_cdb_api_get_num_tessel_addresses();
    const uint16_t first = mesh_cdb_api_get_tessel_address();
    if (first == 0) {
        MESH_LOGW("fail to get tessel address");
        return 0;
    }
    auto *filter = static_cast<uint16_t *>(blemeshOsal_heapCalloc(size_t(n) + 1, sizeof(uint16_t)));
    if (!filter) {
        MESH_LOGW("fail to alloc filter addresses");
        return 0;
    }
    filter[0] = kFilterGroup;
    for (uint8_t i = 0; i < n; ++i) filter[i + 1] = uint16_t(first + i);
    const int res = mesh_mgr_gatt_add_filter_addresses(c->gatt_client, c->gatt_handle, net, filter, uint32_t(n) + 1);
    blemeshOsal_heapFree(filter);
    if (res != 0) {
        MESH_LOGW("fail to send add filter node 0x%04x opcode (cmd) 0x%04x proxy client %u proxy_handle %u, net idx "
                  "0x%04x filter addr (primary) 0x%04x filter count %u",
                  c->address, c->opcode, c->gatt_client, c->gatt_handle, net, first, n + 1);
        return 0;
    }
    MESH_LOGD("add filter requested node 0x%04x opcode (cmd) 0x%04x proxy client %u proxy_handle %u, net idx 0x%04x "
              "filter addr (primary) 0x%04x filter count %u",
              c->address, c->opcode, c->gatt_client, c->gatt_handle, net, first, n + 1);
    append(c, kFilterList);
    return 1;
}

int instate_handler_connected_wait(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    MESH_LOGD("instate %s: addr 0x%04x opcode 0x%04x", stateName(MSG_STATE_CON_WAIT), c->address, c->opcode);
    startRetransmitTimer(c);
    if (c->connection_required) {
        const int err = msg_send_cmd_unicast(c, false);
        if (err != 0) {
            c->result = err;
            mesh_mgr_timer_stop(c->timer);
            return 0;
        }
    } else if (!c->proxy_connected && msg_send_cmd_unicast(c, true) != 0) {
        // Sent again through the new connection; the entry stays whatever happens.
        MESH_LOGW("fail to send query addr = %u, model_id = 0x%04x, opcode = 0x%04x", c->address, c->model_id,
                  c->opcode);
    }
    append(c, kWaitList);
    return 1;
}

int instate_handler_discon_requested(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    if (mesh_mgr_gatt_disconnect(c->gatt_client, c->gatt_handle) != 0) {
        MESH_LOGW("fail to request proxy disconnection");
        deregister(c);
        return 0;
    }
    append(c, kDisconnectList);
    return 1;
}

int instate_handler_cb_called(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    MESH_LOGI("notify model status callback. client_id = %u, req_id = %u, result = %u addr = %u, model_id = 0x%04x, "
              "opcode = 0x%04x, len = %u, data = %s",
              c->client_id, c->request_id, unsigned(c->result), c->address, c->model_id, c->opcode, c->reply_length,
              Hex(c->reply, c->reply_length).text);
    if (c->status_fn) {
        const mesh_mgr_msg_status report{c->result,  c->address,      c->opcode,    c->status_opcode,
                                         c->reply,   c->reply_length, c->client_id, c->request_id};
        c->status_fn(&report);
    }
    int error = 0;
    const bool posted = postEvent(c, kRelease, &error);
    if (c->wake_held) {
        mesh_mgr_wake_mod_release(MESH_MGR_WAKE_MSG);
        c->wake_held = 0;
    }
    if (!posted) {
        MESH_LOGW("fail to send post_event");
        return 0;
    }
    return 1;
}

int outstate_handler_cb_called(void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return 0;
    MESH_LOGE("outstate %s: addr 0x%04x opcode 0x%04x", stateName(MSG_STATE_CB_CALL), c->address, c->opcode);
    return 1;
}

// --- event handlers ---

void toCallback(MsgContext *c, int result) {
    c->result = result;
    transit(c, MSG_STATE_CB_CALL);
}

void toDisconnect(MsgContext *c, int result) {
    c->result = result;
    transit(c, MSG_STATE_DCON_REQ);
}

void retransmit(MsgContext *c) {
    if (msg_send_cmd_unicast(c, true) != 0)
        MESH_LOGW("fail to send query addr = %u, model_id = 0x%04x, opcode = 0x%04x", c->address, c->model_id,
                  c->opcode);
}

int32_t statusOf(void *parameters) { return parameters ? *static_cast<int32_t *>(parameters) : 0; }

void event_handler_nocon_wait_timeout(void *context, void *) { toCallback(ctxOf(context), MESH_MGR_STATUS_TIME_OUT_NO_PROXY); }
void event_handler_nocon_wait_stat_recv(void *context, void *) { toCallback(ctxOf(context), MESH_MGR_STATUS_SUCCESS); }
void event_handler_wait_retransmit(void *context, void *) { retransmit(ctxOf(context)); }

void abortConnection(MsgContext *c, int result) {
    const int res = mesh_mgr_gatt_abort(c->gatt_client, c->proxy_bda);
    if (res != 0) MESH_LOGW("fail to abort res %u", unsigned(res));
    deregister(c);
    toCallback(c, result);
}

void event_handler_con_requested_timeout(void *context, void *) {
    abortConnection(ctxOf(context), MESH_MGR_STATUS_TIME_OUT);
}
void event_handler_con_requested_stat_recv(void *context, void *) {
    abortConnection(ctxOf(context), MESH_MGR_STATUS_SUCCESS);
}

void event_handler_con_requested_proxy_connected(void *context, void *parameters) {
    MsgContext *c = ctxOf(context);
    const int32_t status = statusOf(parameters);
    if (status != 0) {
        MESH_LOGW("proxy connection request failed. res %d", status);
        if (c->proxy_connected) {
            deregister(c);
            return transit(c, MSG_STATE_NOCON_WAIT);
        }
        c->proxy_connected = 1;
        return transit(c, MSG_STATE_CON_REQ);
    }
    mesh_cdb_node *node = nullptr;
    mesh_cdb_api_get_node_reference(&node, c->address);
    transit(c, isSwitch(node) ? MSG_STATE_CON_WAIT : MSG_STATE_FILTER_SENT);
}

void event_handler_filter_sent_timeout(void *context, void *) { toDisconnect(ctxOf(context), MESH_MGR_STATUS_TIME_OUT); }
void event_handler_filter_sent_stat_recv(void *context, void *) { toDisconnect(ctxOf(context), MESH_MGR_STATUS_SUCCESS); }
void event_handler_filter_sent_filter_recv(void *context, void *) { transit(ctxOf(context), MSG_STATE_CON_WAIT); }

void event_handler_lost_proxy(void *context, void *parameters) {
    MsgContext *c = ctxOf(context);
    if (statusOf(parameters) != 0) MESH_LOGD("fail to disconnect.");
    deregister(c);
    transit(c, MSG_STATE_NOCON_WAIT);
}

void event_handler_connected_wait_timeout(void *context, void *) {
    toDisconnect(ctxOf(context), MESH_MGR_STATUS_TIME_OUT);
}
void event_handler_connected_wait_stat_recv(void *context, void *) {
    toDisconnect(ctxOf(context), MESH_MGR_STATUS_SUCCESS);
}

void event_handler_discon_requested_disconnected(void *context, void *parameters) {
    MsgContext *c = ctxOf(context);
    if (statusOf(parameters) != 0) MESH_LOGW("fail to disconnect proxy.");
    deregister(c);
    transit(c, MSG_STATE_CB_CALL);
}

// --- transition failures ---

void tranfailLog(MsgContext *c, uint32_t current, bool error) {
    if (error) MESH_LOGE("tranfail %s: addr 0x%04x opcode 0x%04x", stateName(current), c->address, c->opcode);
    else MESH_LOGD("tranfail %s: addr 0x%04x opcode 0x%04x", stateName(current), c->address, c->opcode);
}

// Takes the fall-back `next` for a failed `target`: terminate, or another
// transition (whose own failure comes back to the current state's handler).
void fallBack(MsgContext *c, uint32_t target, uint32_t next, const char *how, bool error = false) {
    if (next == kTerminate) {
        MESH_LOGW("fail to transit %s, terminate", stateName(target));
        return terminate(c);
    }
    if (error) MESH_LOGE("%s %s, try transit %s", how, stateName(target), stateName(next));
    else MESH_LOGW("%s %s, try transit %s", how, stateName(target), stateName(next));
    transit(c, next);
}

void tranfail_handler_init(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_INIT, false);
    if (target == MSG_STATE_CB_CALL) return fallBack(c, target, kTerminate, "");
    fallBack(c, target, MSG_STATE_CB_CALL, target == MSG_STATE_CMD_SENT ? "fail to transit" : "undefined transit state",
             target != MSG_STATE_CMD_SENT);
}

void tranfail_handler_cmd_sent(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_CMD_SENT, false);
    switch (target) {
    case MSG_STATE_CON_REQ:
        if (!c->connection_required) return fallBack(c, target, MSG_STATE_NOCON_WAIT, "fail to transit");
        if (msg_pending_map_remove(c) != 0) MESH_LOGW("fail to remove request from map");
        c->result = MESH_MGR_STATUS_NOT_READY;
        return fallBack(c, target, MSG_STATE_CB_CALL, "fail to transit");
    case MSG_STATE_NOCON_WAIT: return fallBack(c, target, MSG_STATE_CB_CALL, "cannot fail to transit");
    case MSG_STATE_CB_CALL: return fallBack(c, target, kTerminate, "");
    default: return fallBack(c, target, MSG_STATE_NOCON_WAIT, "undefined transit state", true);
    }
}

void tranfail_handler_nocon_wait(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_NOCON_WAIT, false);
    if (target == MSG_STATE_CB_CALL) return fallBack(c, target, kTerminate, "");
    fallBack(c, target, MSG_STATE_CB_CALL, "undefined transit state", true);
}

void tranfail_handler_con_requested(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_CON_REQ, false);
    switch (target) {
    case MSG_STATE_NOCON_WAIT: return fallBack(c, target, MSG_STATE_CB_CALL, "cannot fail to transit");
    case MSG_STATE_CON_REQ: return fallBack(c, target, MSG_STATE_NOCON_WAIT, "fail to transit");
    case MSG_STATE_FILTER_SENT: return fallBack(c, target, MSG_STATE_CON_WAIT, "fail to transit");
    case MSG_STATE_CON_WAIT: return fallBack(c, target, MSG_STATE_DCON_REQ, "cannot fail to transit");
    case MSG_STATE_DCON_REQ: return fallBack(c, target, MSG_STATE_CB_CALL, "fail to transit");
    case MSG_STATE_CB_CALL: return fallBack(c, target, kTerminate, "");
    default: return fallBack(c, target, MSG_STATE_CB_CALL, "undefined transit", true);
    }
}

void tranfail_handler_filter_sent(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_FILTER_SENT, false);
    switch (target) {
    case MSG_STATE_NOCON_WAIT: return fallBack(c, target, MSG_STATE_CB_CALL, "cannot fail to transit");
    case MSG_STATE_CON_WAIT: return fallBack(c, target, MSG_STATE_DCON_REQ, "fail to transit");
    case MSG_STATE_DCON_REQ: return fallBack(c, target, MSG_STATE_CB_CALL, "fail to transit");
    case MSG_STATE_CB_CALL: return fallBack(c, target, kTerminate, "");
    default: return fallBack(c, target, MSG_STATE_CON_WAIT, "undefined transit", true);
    }
}

void tranfail_handler_connected_wait(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_CON_WAIT, false);
    switch (target) {
    case MSG_STATE_NOCON_WAIT: return fallBack(c, target, MSG_STATE_CB_CALL, "cannot fail to transit");
    case MSG_STATE_DCON_REQ: return fallBack(c, target, MSG_STATE_CB_CALL, "fail to transit");
    case MSG_STATE_CB_CALL: return fallBack(c, target, kTerminate, "");
    default: return fallBack(c, target, MSG_STATE_DCON_REQ, "undefined to transit", true);
    }
}

void tranfail_handler_discon_requested(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_DCON_REQ, false);
    if (target == MSG_STATE_CB_CALL) return fallBack(c, target, kTerminate, "");
    fallBack(c, target, MSG_STATE_CB_CALL, "undefined transit state", true);
}

void tranfail_handler_cb_called(uint32_t target, void *context) {
    MsgContext *c = ctxOf(context);
    if (!c) return;
    tranfailLog(c, MSG_STATE_CB_CALL, true);
    MESH_LOGE("undefined transit state %s", stateName(target));
}

const mesh_mgr_sm_event_handler kNoEvents[MSG_EVENTS] = {};
const mesh_mgr_sm_event_handler kCmdSentEvents[MSG_EVENTS] = {nullptr, event_handler_check_conn};
const mesh_mgr_sm_event_handler kNoconWaitEvents[MSG_EVENTS] = {
    event_handler_nocon_wait_timeout, nullptr, event_handler_nocon_wait_stat_recv, nullptr, nullptr, nullptr,
    event_handler_wait_retransmit};
const mesh_mgr_sm_event_handler kConReqEvents[MSG_EVENTS] = {
    event_handler_con_requested_timeout, nullptr, event_handler_con_requested_stat_recv,
    event_handler_con_requested_proxy_connected};
const mesh_mgr_sm_event_handler kFilterSentEvents[MSG_EVENTS] = {
    event_handler_filter_sent_timeout, nullptr, event_handler_filter_sent_stat_recv, nullptr,
    event_handler_filter_sent_filter_recv, event_handler_lost_proxy};
const mesh_mgr_sm_event_handler kConWaitEvents[MSG_EVENTS] = {
    event_handler_connected_wait_timeout, nullptr, event_handler_connected_wait_stat_recv, nullptr, nullptr,
    event_handler_lost_proxy, event_handler_wait_retransmit};
const mesh_mgr_sm_event_handler kDconReqEvents[MSG_EVENTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, event_handler_discon_requested_disconnected};

const mesh_mgr_sm_state kStates[MSG_STATES] = {
    {instate_handler_init, outstate_handler_init, tranfail_handler_init, kNoEvents},
    {instate_handler_cmd_sent, accept, tranfail_handler_cmd_sent, kCmdSentEvents},
    {instate_handler_nocon_wait, outstate_wait, tranfail_handler_nocon_wait, kNoconWaitEvents},
    {instate_handler_con_requested, outstate_unlink, tranfail_handler_con_requested, kConReqEvents},
    {instate_handler_filter_sent, outstate_unlink, tranfail_handler_filter_sent, kFilterSentEvents},
    {instate_handler_connected_wait, outstate_wait, tranfail_handler_connected_wait, kConWaitEvents},
    {instate_handler_discon_requested, outstate_unlink, tranfail_handler_discon_requested, kDconReqEvents},
    {instate_handler_cb_called, outstate_handler_cb_called, tranfail_handler_cb_called, kNoEvents},
};

// Reports a message no request waits for to the model clients.
void reportUnsolicited(const mesh_mgr_msg_received *m) {
    report_model_status_cb(0, m->source, m->destination, m->opcode, m->payload, m->length, 0, 0);
}

bool unsolicitedAllowed(const mesh_cdb_node *node, const mesh_mgr_msg_received *m) {
    if (isSwitch(node)) return m->opcode == 0x8204;
    const bool ours = node->cid == kPlatformCompanyId && node->pid == 0x0101;
    return (ours || node->low_power != 0) && mesh_cdb_api_is_unicast_addr_in_tessel_range(m->source);
}

}  // namespace

extern "C" {

const mesh_mgr_sm_table msg_state_machine = {0, MSG_STATES, 0, MSG_EVENTS, kStates};

void event_handler_check_conn(void *context, void *) {
    MsgContext *c = ctxOf(context);
    if (c) transit(c, MSG_STATE_CON_REQ);
}

int mesh_mgr_msg_init(void) {
    mesh_mgr_msg_deinit();
    pending = init_message_queue();
    if (!pending) {
        MESH_LOGE("failed to create message map");
        MESH_LOGE("fail to initialized");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

// Frees every context still in a list and the map (a manager that stops).
int mesh_mgr_msg_deinit(void) {
    for (List &l : lists)
        while (l.head) terminate(l.head);
    for (List &l : lists) l = List{};
    if (pending) {
        uint16_t opcode = 0, element = 0;
        while (mesh_mgr_msg_map_first(pending, &opcode, &element)) {
            void *owner = nullptr;
            remove_message(pending, opcode, element, nullptr, nullptr, &owner);
            if (owner) terminate(static_cast<MsgContext *>(owner));
        }
        blemeshOsal_heapFree(pending);
        pending = nullptr;
    }
    return 0;
}

int mesh_mgr_msg_contexts(void) { return liveContexts; }

int mesh_mgr_msg_model_send(const mesh_mgr_msg_request *request) {
    if (!request) return MESH_MGR_STATUS_INVALID_PARAM;
    int8_t bearer = request->tx_bearer;
    int result = MESH_MGR_STATUS_SUCCESS;
    if (bearer < 1 || bearer > 3) {
        MESH_LOGW("no proper tx bearer type set. set to ADV");
        bearer = 1;
    }
    MsgContext *c = nullptr;
    if (bearer == 2 && !request->connection_required) {
        result = MESH_MGR_STATUS_INVALID_PARAM;
    } else {
        c = static_cast<MsgContext *>(blemeshOsal_heapCalloc(1, sizeof(MsgContext)));
        uint8_t *copy = request->length ? static_cast<uint8_t *>(blemeshOsal_heapMalloc(request->length)) : nullptr;
        if (!c || (request->length && !copy) || (request->length && !request->payload)) {
            blemeshOsal_heapFree(c);
            blemeshOsal_heapFree(copy);
            c = nullptr;
            result = request->length && !request->payload ? MESH_MGR_STATUS_INVALID_PARAM : MESH_MGR_STATUS_NO_MEMORY;
        } else {
            if (copy) std::memcpy(copy, request->payload, request->length);
            c->list = kListNone;
            c->payload = copy;
            c->length = request->length;
            c->send_fn = request->send_fn;
            c->status_fn = request->status_fn;
            c->address = c->element_address = request->address;
            c->model_id = request->model_id;
            c->opcode = request->opcode;
            c->status_opcode = get_status_op_code(request->opcode);
            c->tx_bearer = bearer;
            c->request_id = request->request_id;
            c->client_id = request->client_id;
            c->timeout_ms = request->timeout_ms;
            c->retransmit_tx_bearer = request->retransmit_tx_bearer;
            c->retransmit_timeout_ms = request->retransmit_timeout_ms;
            c->connection_required = request->connection_required;
            if (bearer == 1) mesh_mgr_bearer_srcaddr_offset_adv(&c->src_offset);
            else mesh_mgr_bearer_srcaddr_offset_gatt(nullptr, &c->src_offset);
            if (mesh_mgr_timer_create(&c->timer, 0, msg_timer_cb, nullptr) != 0) {
                blemeshOsal_heapFree(c->payload);
                blemeshOsal_heapFree(c);
                c = nullptr;
                result = MESH_MGR_STATUS_NO_MEMORY;
            }
        }
    }
    if (!c) {
        MESH_LOGW("failed to create state machine context");
        if (request->status_fn) {
            const mesh_mgr_msg_status report{result,  request->address, request->opcode, get_status_op_code(request->opcode),
                                             nullptr, 0,                request->client_id, request->request_id};
            request->status_fn(&report);
        }
        return result;
    }
    ++liveContexts;
    MESH_LOGI("client_id = %u, req_id = %u, timeout(ms) = %u, retransmit_tx_bearer = %u, retransmit_timeout(ms) = %u, "
              "addr = %u, model_id = 0x%04x, opcode = 0x%08x, len = %u, data = %s",
              c->client_id, c->request_id, c->timeout_ms, c->retransmit_tx_bearer, c->retransmit_timeout_ms,
              c->address, c->model_id, c->opcode, c->length, Hex(c->payload, c->length).text);
    c->state = MSG_STATE_INIT;
    transit(c, MSG_STATE_CMD_SENT);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_msg_model_recv(const mesh_mgr_msg_received *m) {
    if (!m) {
        MESH_LOGD("msg_stat is NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    const Hex data(m->payload, m->length);
    if (m->opcode > 0xFFFF && mesh_cdb_api_is_unicast_addr_in_tessel_range(m->source)) {
        MESH_LOGI("notify vendor model status callback. client_id = 0, req_id = 0, result = %u addr = %u, opcode = "
                  "0x%08x, len = %u, data = %s",
                  0u, m->source, m->opcode, m->length, data.text);
        reportUnsolicited(m);
        return MESH_MGR_STATUS_SUCCESS;
    }
    mesh_cdb_node *node = nullptr;
    const bool known = mesh_cdb_api_get_node_reference(&node, m->source) == MESH_CDB_SUCCESS && node;
    if (known && node->low_power == 0 && m->destination == kFilterGroup && m->opcode != 0x52) {
        MESH_LOGD("notify model status callback. client_id = 0, req_id = 0, result = %u addr = %u, opcode = 0x%04x, "
                  "len = %u, data = %s",
                  0u, m->source, m->opcode, m->length, data.text);
        reportUnsolicited(m);
        return MESH_MGR_STATUS_SUCCESS;
    }
    void *owner = nullptr;
    if (pending && is_message_pending(pending, uint16_t(m->opcode), m->source) &&
        find_message(pending, uint16_t(m->opcode), m->source, nullptr, nullptr, &owner) == 1 && owner) {
        auto *c = static_cast<MsgContext *>(owner);
        const int removed = msg_pending_map_remove(c);
        if (removed != 0) {
            MESH_LOGI("No pending message node 0x%04x opcode %d", m->source, int(m->opcode));
            return removed;
        }
        blemeshOsal_heapFree(c->reply);
        c->reply = nullptr;
        c->reply_length = 0;
        if (m->length && m->payload) {
            c->reply = static_cast<uint8_t *>(blemeshOsal_heapMalloc(m->length));
            if (c->reply) {
                std::memcpy(c->reply, m->payload, m->length);
                c->reply_length = m->length;
            }
        }
        c->result = MESH_MGR_STATUS_SUCCESS;
        dispatch(c, MSG_EVENT_STAT_RECV, nullptr);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGW("cannot find context of node 0x%04x opcode 0x%04x", m->source, m->opcode);
    if (!known) {
        MESH_LOGW("cannot find reference of node 0x%04x", m->source);
        return MESH_MGR_STATUS_NO_RESOURCE;
    }
    if (unsolicitedAllowed(node, m)) {
        MESH_LOGI("notify model status callback. client_id = 0, req_id = 0, result = %u addr = %u, opcode = 0x%04x, "
                  "len = %u, data = %s",
                  0u, m->source, m->opcode, m->length, data.text);
        reportUnsolicited(m);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGI("No pending message node 0x%04x opcode %d", m->source, int(m->opcode));
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_msg_is_switch_node(uint16_t address) {
    mesh_cdb_node *node = nullptr;
    return mesh_cdb_api_get_node_reference(&node, address) == MESH_CDB_SUCCESS && isSwitch(node) ? 1 : 0;
}

}  // extern "C"
