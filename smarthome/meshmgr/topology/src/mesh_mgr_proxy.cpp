// Proxy management: two slots, each following the proxy node that the
// selection gave it through discovery, GATT connection and proxy filter to a
// ready link, and starting again when the node changes or the link drops.
// A slot is its record: updates move whole records between the positions,
// so callbacks find a slot by its client ids and timers by their handle.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_proxy.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr size_t kBdaLen = 6;
constexpr uint16_t kNetIdx = 0;
constexpr uint32_t kPriority = 4, kSwitchPriority = 3;
constexpr uint16_t kInterval = 30, kSwitchInterval = 1000;
constexpr uint16_t kSwitchCompany = 0x0211, kSwitchProduct = 0x0503;

// The timer and the two client ids are set once at init and stay with the record for its life; the
// address, bda and GATT handle describe the current node and are cleared when the slot goes idle.
// As records move between positions, a pointer to a slot must not be kept across an update.
struct ProxySlot {
    uint32_t state;
    // Zero means that the slot has no node. While a link is being closed this already holds the
    // next wanted node, whereas bda and gatt_handle still describe the old link.
    uint16_t addr;
    uint8_t bda[kBdaLen];
    uint16_t gatt_handle;
    mesh_mgr_timer_handle timer;
    // This id belongs to the neighbour module and client_id below to the GATT module. The two are
    // handed out separately, so equal numbers mean nothing.
    uint8_t neighbor_client_id;
    uint8_t client_id;
    uint8_t awake;  // holds one count of the proxy wake lock
};

ProxySlot proxy_list[MESH_MGR_PROXY_SLOTS];
uint8_t rtable_client_id = 0;

// The three parameter structs carry callback arguments through the state machine's untyped
// pointer. They live on the callback's stack, so a handler copies whatever the slot has to keep.
struct DiscoverParams {
    uint8_t client_id;
    int32_t status;
    uint16_t addr;
    uint8_t bda[kBdaLen];
};
struct ConnParams {
    uint8_t client_id;
    uint16_t gatt_handle;
    int32_t status;
    uint8_t bda[kBdaLen];
};
struct FilterParams {
    uint8_t client_id;
    uint16_t net_idx;
    uint16_t addr;
    uint16_t gatt_handle;
    int32_t status;
    uint8_t filter_type;
    uint16_t list_size;
};

// Formats an address for a log call. The 18 characters hold six two-digit bytes, five separators
// and the terminator, 12 + 5 + 1. A temporary lasts until the end of the full expression, so its
// text stays valid during the call that prints it.
struct BdaText {
    char text[18];
    explicit BdaText(const uint8_t *bda) { get_bd_addr_as_string(bda, text); }
};

ProxySlot *slotOf(void *context) { return static_cast<ProxySlot *>(context); }

// The state lives inside the slot record and is passed by pointer together with the slot as
// context, so a transition changes exactly this record.
void transit(ProxySlot *s, uint32_t target) { mesh_mgr_sm_transit(&mesh_mgr_dproxy_state_machine, &s->state, target, s); }

void dispatch(ProxySlot *s, uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&mesh_mgr_dproxy_state_machine, s->state, event, s, parameters);
}

// A failed lookup counts as not a switch, so an unknown node is connected with the ordinary
// parameters. Company and product must both match.
bool isSwitchNode(uint16_t addr) {
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, addr) != MESH_CDB_SUCCESS || !node) return false;
    return node->cid == kSwitchCompany && node->pid == kSwitchProduct;
}

// --- in-state and out-state handlers ---

// A slot holds the wake lock once from leaving INIT or READY until it enters
// one of them again; a refused step that re-enters its own state must not
// count it twice.
void releaseWake(ProxySlot *s) {
    if (!s->awake) return;
    s->awake = 0;
    mesh_mgr_wake_mod_release(MESH_MGR_WAKE_PROXY);
}

// Entering INIT empties the slot but keeps its timer and client ids, which are needed for the next
// node. With the address back at 0, reorder sees the slot as empty, and only an update with a
// nonzero address starts it again.
int proxy_init_in_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    s->addr = 0;
    std::memset(s->bda, 0, kBdaLen);
    s->gatt_handle = 0;
    releaseWake(s);
    return 1;
}

// Serves as the exit of both INIT and READY. A failed acquire does not hold up the transition;
// awake then stays 0, so releaseWake will not give back a count that was never taken.
int proxy_acquire_out_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    if (!s->awake && mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_PROXY) == 0) s->awake = 1;
    return 1;
}

int proxy_accept_out_state_handler(void *) { return 1; }

// Entering DISCOVER issues a new request, so a transition from DISCOVER to itself is how a slot
// retries or switches to another address. Returning 0 reports that the state could not be entered.
int proxy_discover_in_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    if (s->addr == 0) {
        MESH_LOGE("invalid proxy addr. addr = %u", s->addr);
        return 0;
    }
    const int err = mesh_mgr_neighbor_discover(s->neighbor_client_id, MESH_MGR_PROXY_DISCOVER_TIMEOUT_MS, s->addr);
    if (err != 0) {
        MESH_LOGE("neighbor discover failed. err = %u, client_id = %u, timeout_ms = %u, addr = %u", unsigned(err),
                  s->neighbor_client_id, unsigned(MESH_MGR_PROXY_DISCOVER_TIMEOUT_MS), s->addr);
        return 0;
    }
    return 1;
}

int proxy_connect_in_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    if (s->addr == 0) {
        MESH_LOGE("invalid proxy addr. addr = %u", s->addr);
        return 0;
    }
    // A switch node gets priority 3 and interval 1000 instead of 4 and 30. The choice is made on
    // each entry, from the address the slot has at that moment.
    const bool isSwitch = isSwitchNode(s->addr);
    const int err = mesh_mgr_gatt_connect(s->client_id, s->bda, MESH_MGR_UUID_PROXY_SERVICE,
                                          isSwitch ? kSwitchPriority : kPriority, isSwitch ? kSwitchInterval : kInterval);
    if (err != 0) {
        MESH_LOGE("gatt connect failed. err = %u, bda = %s, service uuid = 0x%04x", unsigned(err),
                  BdaText(s->bda).text, MESH_MGR_UUID_PROXY_SERVICE);
        return 0;
    }
    return 1;
}

int proxy_set_filter_in_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    // The timer starts before the request goes out, so the slot never waits for a filter status
    // without a deadline. If it cannot start, nothing is sent.
    if (mesh_mgr_timer_start(s->timer, MESH_MGR_PROXY_FILTER_TIMEOUT_MS) != 0) {
        MESH_LOGE("failed to start timer");
        return 0;
    }
    const uint16_t first = mesh_cdb_api_get_tessel_address();
    if (first == 0) {
        MESH_LOGE("fail to get tessel address");
        return 0;
    }
    const uint32_t n = mesh_cdb_api_get_num_tessel_addresses();
    // One entry more than the tessel addresses, because the group address takes the first place.
    // With first = 0x0100 and n = 3 the list is the group, 0x0100, 0x0101 and 0x0102, and the
    // count passed on is 4.
    auto *list = static_cast<uint16_t *>(blemeshOsal_heapMalloc((n + 1) * sizeof(uint16_t)));
    if (!list) {
        MESH_LOGE("fail to alloc filter addresses");
        return 0;
    }
    list[0] = MESH_MGR_PROXY_FILTER_GROUP;
    for (uint32_t i = 0; i < n; ++i) list[i + 1] = uint16_t(first + i);
    MESH_LOGI("add addresses to proxy filter. gatt_handle = %d, net_idx = %d, address = %d, count = %d",
              s->gatt_handle, kNetIdx, first, int(n + 1));
    const int err = mesh_mgr_gatt_add_filter_addresses(s->client_id, s->gatt_handle, kNetIdx, list, n + 1);
    // The list is freed on success and failure alike, before the filter status arrives, so nothing
    // may refer to it after the call above.
    blemeshOsal_heapFree(list);
    if (err != 0) {
        MESH_LOGE("failed to add filter addresses. gatt_handle = %d", s->gatt_handle);
        return 0;
    }
    return 1;
}

// The timer is stopped on the way out, whatever the next state is. Left running, it could expire
// during a later visit to SET_FILTER and cut that attempt short.
int proxy_set_filter_out_state_handler(void *context) {
    if (mesh_mgr_timer_stop(slotOf(context)->timer) != 0) {
        MESH_LOGE("failed to stop timer");
        return 0;
    }
    return 1;
}

int proxy_ready_in_state_handler(void *context) {
    releaseWake(slotOf(context));
    return 1;
}

// Uses the handle of the old link, which is why the handle stays in the slot until the disconnect
// result has been matched.
int proxy_disconnect_in_state_handler(void *context) {
    ProxySlot *s = slotOf(context);
    if (mesh_mgr_gatt_disconnect(s->client_id, s->gatt_handle) != 0) {
        MESH_LOGE("fail to initiate gatt disconnect");
        return 0;
    }
    return 1;
}

// --- transition failures ---

void failed(uint32_t target) { MESH_LOGE("state transision failed. target_state = %u", target); }
void unhandled() { MESH_LOGW("state transision failure is not handled"); }

// The failure handlers choose a fallback by the target that could not be reached. The fallbacks
// lead back towards INIT, whose entry handler always returns 1, so a slot whose steps keep being
// refused ends up empty instead of looping.
void proxy_init_transision_failure_handler(uint32_t target, void *context) {
    failed(target);
    if (target == DPROXY_DISCOVER) return transit(slotOf(context), DPROXY_INIT);
    unhandled();
}

void proxy_discover_transision_failure_handler(uint32_t target, void *context) {
    failed(target);
    // A refused connect starts a new discovery for the same address; if that is refused too, the
    // next line drops the slot to INIT.
    if (target == DPROXY_CONNECT) return transit(slotOf(context), DPROXY_DISCOVER);
    if (target == DPROXY_DISCOVER) return transit(slotOf(context), DPROXY_INIT);
    unhandled();
}

void proxy_connect_transision_failure_handler(uint32_t target, void *context) {
    failed(target);
    if (target == DPROXY_DISCONNECT) return transit(slotOf(context), DPROXY_DISCOVER);
    // The link is already up when SET_FILTER is refused, so it has to be closed before the node is
    // looked for again. Refusals in a row go from DISCONNECT to DISCOVER and then to INIT.
    if (target == DPROXY_SET_FILTER) return transit(slotOf(context), DPROXY_DISCONNECT);
    if (target == DPROXY_DISCOVER) return transit(slotOf(context), DPROXY_INIT);
    unhandled();
}

// SET_FILTER, READY and DISCONNECT share one fallback table.
void proxy_linked_transision_failure_handler(uint32_t target, void *context) {
    ProxySlot *s = slotOf(context);
    failed(target);
    // The address tells what the slot is wanted for next: nonzero means find that node, zero means
    // that the slot was given up.
    if (target == DPROXY_DISCONNECT) return transit(s, s->addr != 0 ? DPROXY_DISCOVER : DPROXY_INIT);
    if (target == DPROXY_DISCOVER) return transit(s, DPROXY_INIT);
    unhandled();
}

// --- event handlers ---

void proxy_init_event_handler_update(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const uint16_t addr = *static_cast<const uint16_t *>(parameters);
    MESH_LOGI("handle update event. addr = %u", addr);
    // Each update reaches both slots, so an idle one regularly receives 0 and must stay where it
    // is.
    if (addr == 0) return;
    // The address is stored before the transition because the entry handler of DISCOVER reads it
    // and refuses 0.
    s->addr = addr;
    transit(s, DPROXY_DISCOVER);
}

void proxy_discover_event_handler_update(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const uint16_t addr = *static_cast<const uint16_t *>(parameters);
    MESH_LOGI("handle update event. new addr = %u, old addr = %u", addr, s->addr);
    // An unchanged address must not restart the discovery that is already running, as updates
    // repeat the current selection.
    if (addr == s->addr) return;
    s->addr = addr;
    transit(s, addr != 0 ? DPROXY_DISCOVER : DPROXY_INIT);
}

void proxy_discover_event_handler_discover_cb(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const auto *p = static_cast<const DiscoverParams *>(parameters);
    if (p->client_id != s->neighbor_client_id) {
        MESH_LOGE("unexpected client_id. expected = %u, received = %u", s->neighbor_client_id, p->client_id);
        return;
    }
    // Drops a late result for an earlier node. If the slot moved from 5 to 9 while 5 was still
    // being searched, the result for 5 arrives here and is ignored, even when it reports a
    // failure.
    if (p->addr != s->addr) {
        MESH_LOGE("unexpected addr. expected = %u, received = %u", s->addr, p->addr);
        return;
    }
    if (p->status != 0) {
        MESH_LOGE("neighbor discover failed. err = %u", unsigned(p->status));
        // A failed search is simply repeated, with no retry limit here; an update to another
        // address, or to 0, is what ends it.
        return transit(s, DPROXY_DISCOVER);
    }
    // The bda has to be in the slot before the transition, because the entry handler of CONNECT
    // connects to it.
    std::memcpy(s->bda, p->bda, kBdaLen);
    transit(s, DPROXY_CONNECT);
}

void proxy_connect_event_handler_update(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const uint16_t addr = *static_cast<const uint16_t *>(parameters);
    MESH_LOGI("handle update event. new addr = %u, old addr = %u", addr, s->addr);
    if (addr == s->addr) return;
    // The abort identifies the attempt by the old bda, so it must come before the bda is cleared
    // below.
    mesh_mgr_gatt_abort(s->client_id, s->bda);
    s->addr = addr;
    std::memset(s->bda, 0, kBdaLen);
    transit(s, addr != 0 ? DPROXY_DISCOVER : DPROXY_INIT);
}

void proxy_connect_event_handler_connect_cb(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const auto *p = static_cast<const ConnParams *>(parameters);
    if (p->client_id != s->client_id) {
        MESH_LOGE("unexpected client_id. expected client_id = %u, received client_id = %u", s->client_id,
                  p->client_id);
        return;
    }
    // The connect result carries no mesh address, so the bda is what ties it to the node the slot
    // is now after.
    if (std::memcmp(p->bda, s->bda, kBdaLen) != 0) {
        MESH_LOGE("unexpected bda. expected bda = %s, received bda = %s", BdaText(s->bda).text, BdaText(p->bda).text);
        return;
    }
    if (p->status != 0) {
        MESH_LOGE("connect to bda = %s failed", BdaText(s->bda).text);
        // A failed connect goes back to discovery rather than straight to another connect, so the
        // next attempt uses a newly reported bda.
        return transit(s, DPROXY_DISCOVER);
    }
    MESH_LOGI("connect to bda = %s succeed", BdaText(s->bda).text);
    // Stored before the transition, since the entry handler of SET_FILTER sends its request on
    // this handle.
    s->gatt_handle = p->gatt_handle;
    transit(s, DPROXY_SET_FILTER);
}

// No filter status came in time. The link itself is still open, so it is closed first, and the
// search starts over from the disconnect result.
void proxy_set_filter_handler_timeout(void *context, void *) {
    ProxySlot *s = slotOf(context);
    MESH_LOGE("handle timer cb. gatt_handle = %u, addr = %u, bda = %s", s->gatt_handle, s->addr,
              BdaText(s->bda).text);
    transit(s, DPROXY_DISCONNECT);
}

void proxy_set_filter_event_handler_filter_status_cb(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const auto *p = static_cast<const FilterParams *>(parameters);
    if (p->client_id != s->client_id) {
        MESH_LOGE("unexpected client_id. expected client_id = %u, received client_id = %u", s->client_id,
                  p->client_id);
        return;
    }
    if (p->gatt_handle != s->gatt_handle) {
        MESH_LOGE("unexpected gatt_handle. expected gatt_handle = %u, received gatt_handle = %u", s->gatt_handle,
                  p->gatt_handle);
        return;
    }
    // The status names the node that answered. Only the selected node makes the slot ready; any
    // other answer means that the link leads to the wrong node, and it is closed.
    if (p->addr == s->addr) return transit(s, DPROXY_READY);
    MESH_LOGE("unexpected addr. expected addr = %u, received addr = %u", s->addr, p->addr);
    transit(s, DPROXY_DISCONNECT);
}

// Whether a disconnect result belongs to the slot's link.
bool matchesLink(const ProxySlot *s, const ConnParams *p) {
    if (p->client_id != s->client_id) {
        MESH_LOGE("unexpected client_id. expected client_id = %u, received client_id = %u", s->client_id,
                  p->client_id);
        return false;
    }
    if (p->gatt_handle != s->gatt_handle) {
        MESH_LOGE("unexpected gatt_handle. expected gatt_handle = %u, received gatt_handle = %u", s->gatt_handle,
                  p->gatt_handle);
        return false;
    }
    if (std::memcmp(p->bda, s->bda, kBdaLen) != 0) {
        MESH_LOGE("unexpected bda. expected bda = %s, received bda = %s", BdaText(s->bda).text, BdaText(p->bda).text);
        return false;
    }
    return true;
}

// The link went away under a slot that wanted it: find the node again.
void proxy_lost_link_disconnect_cb(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const auto *p = static_cast<const ConnParams *>(parameters);
    MESH_LOGI("handle disconnect cb event. client_id = %u, gatt_handle = %u, status = %d, bda = %s", p->client_id,
              p->gatt_handle, int(p->status), BdaText(p->bda).text);
    // The check comes before the clearing below, which would otherwise wipe the very values it
    // compares. The address is kept, so discovery looks for the same node.
    if (!matchesLink(s, p)) return;
    std::memset(s->bda, 0, kBdaLen);
    s->gatt_handle = 0;
    transit(s, DPROXY_DISCOVER);
}

void proxy_ready_event_handler_update(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const uint16_t addr = *static_cast<const uint16_t *>(parameters);
    MESH_LOGI("handle update event. new addr = %u, old addr = %u", addr, s->addr);
    if (addr == s->addr) return;
    // Only the address changes here; the bda and handle still belong to the old link and are
    // needed to close it. Going from 5 to 9, the slot disconnects from 5 with 9 already stored,
    // and the disconnect result then starts discovery of 9.
    s->addr = addr;
    transit(s, DPROXY_DISCONNECT);
}

void proxy_disconnect_event_handler_update(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const uint16_t addr = *static_cast<const uint16_t *>(parameters);
    MESH_LOGI("handle update event. new addr = %u, old addr = %u", addr, s->addr);
    // Just remembers the latest wish, since the disconnect is already under way. If 9 and then 0
    // arrive before the result, the slot ends in INIT and 9 is never searched for.
    s->addr = addr;
}

void proxy_disconnect_event_handler_disconnect_cb(void *context, void *parameters) {
    ProxySlot *s = slotOf(context);
    const auto *p = static_cast<const ConnParams *>(parameters);
    MESH_LOGI("handle disconnect cb event. client_id = %u, gatt_handle = %u, status = %d, bda = %s", p->client_id,
              p->gatt_handle, int(p->status), BdaText(p->bda).text);
    if (!matchesLink(s, p)) return;
    if (p->status != 0) {
        MESH_LOGE("disconnect to bda = %s failed. retry", BdaText(s->bda).text);
        // The bda and handle are left in place for the retry, which needs them both to disconnect
        // and to match the next result.
        return transit(s, DPROXY_DISCONNECT);
    }
    std::memset(s->bda, 0, kBdaLen);
    s->gatt_handle = 0;
    // The address may have changed while the link was closing, so the next step is decided only
    // now.
    transit(s, s->addr != 0 ? DPROXY_DISCOVER : DPROXY_INIT);
}

// A handler's position is its event number: timeout, update, discover, connect, filter status,
// disconnect. Entries left out at the end are null by aggregate initialisation, so a new event
// inserted in the middle means shifting the entries in these tables.
const mesh_mgr_sm_event_handler init_events[DPROXY_EVENTS] = {nullptr, proxy_init_event_handler_update};
const mesh_mgr_sm_event_handler discover_events[DPROXY_EVENTS] = {nullptr, proxy_discover_event_handler_update,
                                                                  proxy_discover_event_handler_discover_cb};
const mesh_mgr_sm_event_handler connect_events[DPROXY_EVENTS] = {
    nullptr, proxy_connect_event_handler_update, nullptr, proxy_connect_event_handler_connect_cb};
const mesh_mgr_sm_event_handler set_filter_events[DPROXY_EVENTS] = {
    proxy_set_filter_handler_timeout, nullptr, nullptr, nullptr, proxy_set_filter_event_handler_filter_status_cb,
    proxy_lost_link_disconnect_cb};
const mesh_mgr_sm_event_handler ready_events[DPROXY_EVENTS] = {
    nullptr, proxy_ready_event_handler_update, nullptr, nullptr, nullptr, proxy_lost_link_disconnect_cb};
const mesh_mgr_sm_event_handler disconnect_events[DPROXY_EVENTS] = {
    nullptr, proxy_disconnect_event_handler_update, nullptr, nullptr, nullptr,
    proxy_disconnect_event_handler_disconnect_cb};

// The rows stand in state order: INIT, DISCOVER, CONNECT, SET_FILTER, READY, DISCONNECT. Each
// gives the entry handler, the exit handler, the failure handler and the event table.
const mesh_mgr_sm_state states[DPROXY_STATES] = {
    {proxy_init_in_state_handler, proxy_acquire_out_state_handler, proxy_init_transision_failure_handler, init_events},
    {proxy_discover_in_state_handler, proxy_accept_out_state_handler, proxy_discover_transision_failure_handler,
     discover_events},
    {proxy_connect_in_state_handler, proxy_accept_out_state_handler, proxy_connect_transision_failure_handler,
     connect_events},
    {proxy_set_filter_in_state_handler, proxy_set_filter_out_state_handler, proxy_linked_transision_failure_handler,
     set_filter_events},
    {proxy_ready_in_state_handler, proxy_acquire_out_state_handler, proxy_linked_transision_failure_handler,
     ready_events},
    {proxy_disconnect_in_state_handler, proxy_accept_out_state_handler, proxy_linked_transision_failure_handler,
     disconnect_events},
};

// --- callbacks handed to the other modules ---

ProxySlot *byNeighborClient(uint8_t id) {
    for (ProxySlot &s : proxy_list)
        if (s.neighbor_client_id == id) return &s;
    return nullptr;
}

ProxySlot *byGattClient(uint8_t id) {
    for (ProxySlot &s : proxy_list)
        if (s.client_id == id) return &s;
    return nullptr;
}

void proxy_timer_cb(mesh_mgr_timer_handle handle, void *) {
    for (ProxySlot &s : proxy_list)
        if (s.timer == handle) return dispatch(&s, DPROXY_EV_TIMEOUT, nullptr);
}

void proxy_neighbor_discover_cb(uint8_t client_id, int status, uint16_t address, const uint8_t *bda) {
    ProxySlot *s = byNeighborClient(client_id);
    if (!s) return;
    DiscoverParams p{client_id, status, address, {}};
    // Without a bda the copy stays all zero from the initialiser above; the handler reads it only
    // when the status reports success.
    if (bda) std::memcpy(p.bda, bda, kBdaLen);
    dispatch(s, DPROXY_EV_DISCOVER_CB, &p);
}

// Registration takes a callback for this result as well, but proxy management does nothing with
// it.
void proxy_neighbor_get_cb(uint8_t, int, const uint16_t *, const uint8_t *, uint16_t) {}

// Shared path for connect and disconnect results, which differ only in the event. A null bda is
// refused because the handlers compare and print it; a client id that no slot has is ignored.
void connectionEvent(uint32_t event, uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    if (!bda) {
        MESH_LOGE("invalid paramters");
        return;
    }
    ProxySlot *s = byGattClient(client_id);
    if (!s) return;
    ConnParams p{client_id, gatt_handle, status, {}};
    std::memcpy(p.bda, bda, kBdaLen);
    dispatch(s, event, &p);
}

void connect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    connectionEvent(DPROXY_EV_CONNECT_CB, client_id, gatt_handle, status, bda);
}

void disconnect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    connectionEvent(DPROXY_EV_DISCONNECT_CB, client_id, gatt_handle, status, bda);
}

void filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address, uint16_t gatt_handle, int32_t status,
                      uint8_t filter_type, uint16_t list_size) {
    ProxySlot *s = byGattClient(client_id);
    if (!s) return;
    FilterParams p{client_id, net_idx, address, gatt_handle, status, filter_type, list_size};
    dispatch(s, DPROXY_EV_FILTER_STATUS_CB, &p);
}

// Works on a half-finished init because zero or null marks what was never obtained. If the GATT
// registration of the second slot fails, the first slot gives back all three of its resources and
// the second only its neighbour id.
void undoInit() {
    for (ProxySlot &s : proxy_list) {
        if (s.timer) mesh_mgr_timer_destroy(s.timer);
        if (s.client_id) mesh_mgr_gatt_deregister(s.client_id);
        if (s.neighbor_client_id) mesh_mgr_neighbor_deregister(s.neighbor_client_id);
        s = ProxySlot{};
    }
    if (rtable_client_id) mesh_mgr_rtable_deregister(rtable_client_id);
    rtable_client_id = 0;
}

// Slot records in their new positions (step 3 of an update).
void reorder(const uint16_t *list, uint8_t count, ProxySlot out[MESH_MGR_PROXY_SLOTS]) {
    bool used[MESH_MGR_PROXY_SLOTS] = {};
    auto inList = [&](uint16_t addr) {
        for (uint8_t k = 0; k < count; ++k)
            if (list[k] == addr) return true;
        return false;
    };
    // Looking at the whole list protects a record that a later entry will claim. With slots 7 and
    // 5 and the list 9, 7, the address 9 must not take the record of 7, so it gets that of 5.
    auto isOld = [&](int i) { return proxy_list[i].addr != 0 && !inList(proxy_list[i].addr); };
    auto isEmpty = [&](int i) { return proxy_list[i].addr == 0; };
    // Marking the record as used puts it into the result only once. A duplicate would leave two
    // slots sharing a timer and client ids, and another slot's would be lost.
    auto take = [&](int i, uint8_t &n) {
        used[i] = true;
        out[n++] = proxy_list[i];
    };
    uint8_t n = 0;
    for (uint8_t k = 0; k < count && n < MESH_MGR_PROXY_SLOTS; ++k) {
        int pick = -1;
        for (int i = 0; i < MESH_MGR_PROXY_SLOTS && pick < 0; ++i)
            if (!used[i] && proxy_list[i].addr == list[k]) {
                MESH_LOGI("found existing proxy addr = %u in current proxy_list", list[k]);
                pick = i;
            }
        for (int i = 0; i < MESH_MGR_PROXY_SLOTS && pick < 0; ++i)
            if (!used[i] && isOld(i)) {
                MESH_LOGI("replace old proxy addr = %u with new proxy addr = %u", proxy_list[i].addr, list[k]);
                pick = i;
            }
        for (int i = 0; i < MESH_MGR_PROXY_SLOTS && pick < 0; ++i)
            if (!used[i] && isEmpty(i)) {
                MESH_LOGI("replace invalid proxy addr = %u with new proxy addr = %u", proxy_list[i].addr, list[k]);
                pick = i;
            }
        if (pick >= 0) take(pick, n);
    }
    // Records left over fill the remaining positions, dropped nodes before empty ones. They must
    // be carried along even with an empty list, because they still hold links to close as well as
    // their timers and ids.
    for (int i = 0; i < MESH_MGR_PROXY_SLOTS && n < MESH_MGR_PROXY_SLOTS; ++i)
        if (!used[i] && isOld(i)) {
            MESH_LOGI("replace old proxy addr = %u with addr = 0", proxy_list[i].addr);
            take(i, n);
        }
    for (int i = 0; i < MESH_MGR_PROXY_SLOTS && n < MESH_MGR_PROXY_SLOTS; ++i)
        if (!used[i]) {
            MESH_LOGI("append invalid proxy addr = %u", proxy_list[i].addr);
            take(i, n);
        }
}

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_dproxy_state_machine = {DPROXY_INIT, DPROXY_STATES, DPROXY_EV_TIMEOUT, DPROXY_EVENTS,
                                                         states};

int mesh_mgr_proxy_init(void) {
    // The timer, neighbour and GATT modules were initialised again before
    // this: what the slots held of them is gone already.
    for (ProxySlot &s : proxy_list) s = ProxySlot{};
    rtable_client_id = 0;
    if (mesh_mgr_rtable_register(&rtable_client_id, proxy_rtable_update_cb, proxy_node_to_manage_update_cb) != 0) {
        MESH_LOGE("failed to register rtable client id");
        rtable_client_id = 0;
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    for (uint8_t i = 0; i < MESH_MGR_PROXY_SLOTS; ++i) {
        ProxySlot &s = proxy_list[i];
        if (mesh_mgr_neighbor_register(proxy_neighbor_discover_cb, proxy_neighbor_get_cb, &s.neighbor_client_id) != 0) {
            MESH_LOGE("failed to register neighbor client id");
            // Resetting the id after a failed registration keeps undoInit from deregistering
            // something that was never registered.
            s.neighbor_client_id = 0;
            undoInit();
            return MESH_MGR_STATUS_INTERNAL_ERROR;
        }
        MESH_LOGI("proxy neighbor client id = %u", s.neighbor_client_id);
        if (mesh_mgr_gatt_register(connect_cb, disconnect_cb, filter_status_cb, &s.client_id) != 0) {
            MESH_LOGE("failed to register proxy client id");
            s.client_id = 0;
            undoInit();
            return MESH_MGR_STATUS_INTERNAL_ERROR;
        }
        // The context is null because a slot pointer would go stale as soon as an update moves the
        // records; proxy_timer_cb searches by handle instead.
        if (mesh_mgr_timer_create(&s.timer, 0, proxy_timer_cb, nullptr) != 0) {
            MESH_LOGE("failed to create timer for proxy[%u]", i);
            s.timer = nullptr;
            undoInit();
            return MESH_MGR_STATUS_FAILURE;
        }
    }
    return 0;
}

// Applies a new selection in two phases: first the records are moved to match the list, then each
// slot is told its address. Extra entries are cut off, and a null list counts as empty, so every
// slot is then told 0.
int mesh_mgr_proxy_update(const uint16_t *addr_list, const void *, uint8_t count) {
    if (count > MESH_MGR_PROXY_SLOTS) count = MESH_MGR_PROXY_SLOTS;
    if (!addr_list) count = 0;
    for (uint8_t k = 0; k < count; ++k) MESH_LOGI("addr_list[%u] = %u", k, addr_list[k]);
    // The new order is built in a separate array, since moving records within proxy_list would
    // overwrite one that is still to be placed.
    ProxySlot reordered[MESH_MGR_PROXY_SLOTS] = {};
    reorder(addr_list, count, reordered);
    MESH_LOGI("reordered proxy_list: ");
    for (uint8_t i = 0; i < MESH_MGR_PROXY_SLOTS; ++i) {
        proxy_list[i] = reordered[i];
        MESH_LOGI("proxy_list[%u] addr = %u neighbor_client_id = %u", i, proxy_list[i].addr,
                  proxy_list[i].neighbor_client_id);
    }
    // Events go out only after both records are in place, because a handler changes the slot it is
    // given and a later move would carry off or overwrite that change.
    for (uint8_t i = 0; i < MESH_MGR_PROXY_SLOTS; ++i) {
        // Positions beyond the list get 0, which makes a slot with a node let it go. With one
        // address in the list, the second slot receives 0.
        uint16_t addr = i < count ? addr_list[i] : 0;
        MESH_LOGI("post event i = %u msg.addr = %u ", i, addr);
        dispatch(&proxy_list[i], DPROXY_EV_UPDATE, &addr);
    }
    return 0;
}

// On success the caller owns both arrays and returns them through mesh_mgr_proxy_release. They run
// in parallel, with six bytes of bda for each address, so entry 1 starts at byte 6. The outputs
// are cleared first, so no slots in use gives success with null lists and a count of 0, and a
// failed allocation leaves the same outputs.
int mesh_mgr_proxy_get(uint16_t **addr_list, uint8_t **bda_list, uint8_t *count) {
    if (!addr_list || !bda_list || !count) {
        MESH_LOGE("invalid parameter");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    *addr_list = nullptr;
    *bda_list = nullptr;
    *count = 0;
    uint8_t used = 0;
    for (const ProxySlot &s : proxy_list) used += s.addr != 0 ? 1 : 0;
    MESH_LOGD("list_size = %u", used);
    if (used == 0) return 0;
    auto *addrs = static_cast<uint16_t *>(blemeshOsal_heapMalloc(used * sizeof(uint16_t)));
    auto *bdas = static_cast<uint8_t *>(blemeshOsal_heapMalloc(used * kBdaLen));
    if (!addrs || !bdas) {
        blemeshOsal_heapFree(addrs);
        blemeshOsal_heapFree(bdas);
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    uint8_t n = 0;
    for (const ProxySlot &s : proxy_list) {
        if (s.addr == 0) continue;
        addrs[n] = s.addr;
        // A slot counts as used as soon as it has an address, so its bda can still be all zero
        // while the node is being searched for.
        std::memcpy(bdas + n * kBdaLen, s.bda, kBdaLen);
        MESH_LOGD("proxy[%u]: addr = %u, bda = %s", n, s.addr, BdaText(s.bda).text);
        ++n;
    }
    *addr_list = addrs;
    *bda_list = bdas;
    *count = n;
    return 0;
}

int mesh_mgr_proxy_release(uint16_t *addr_list, uint8_t *bda_list) {
    blemeshOsal_heapFree(addr_list);
    blemeshOsal_heapFree(bda_list);
    return 0;
}

// Writes the record directly without posting an event, so the slot's state, handle and any running
// request stay as they are. A null bd_addr clears the stored one.
int mesh_mgr_proxy_slot_set(uint8_t slot, uint16_t addr, const uint8_t *bd_addr) {
    if (slot >= MESH_MGR_PROXY_SLOTS) return MESH_MGR_STATUS_INVALID_PARAM;
    proxy_list[slot].addr = addr;
    if (bd_addr) std::memcpy(proxy_list[slot].bda, bd_addr, kBdaLen);
    else std::memset(proxy_list[slot].bda, 0, kBdaLen);
    return 0;
}

// Each output is optional; a null pointer skips that value.
int mesh_mgr_proxy_slot_info(uint8_t slot, uint32_t *state, uint16_t *addr, uint16_t *gatt_handle) {
    if (slot >= MESH_MGR_PROXY_SLOTS) return MESH_MGR_STATUS_INVALID_PARAM;
    if (state) *state = proxy_list[slot].state;
    if (addr) *addr = proxy_list[slot].addr;
    if (gatt_handle) *gatt_handle = proxy_list[slot].gatt_handle;
    return 0;
}

}  // extern "C"
