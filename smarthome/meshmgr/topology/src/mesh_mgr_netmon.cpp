// The network monitor's cycle: neighbour get → for each one-hop node
// (the last reported first) connect, set the proxy filter, ask the nodes
// behind it for a health status or a remote scan, disconnect → prune,
// consolidate and migrate the table gathered, tell the clients, idle.
#include "mesh_mgr_netmon.h"

#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_proxy.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr size_t kBdaLen = 6;
// One health request goes to the group kHealthGroup instead of to each node in turn, and
// kFilterGroup is the first address put into every proxy's filter list.
constexpr uint16_t kNetIdx = 0, kAppIdx = 0, kHealthGroup = 0xC000, kFilterGroup = 0xD000;
constexpr uint32_t kPriority = 2;
constexpr uint16_t kInterval = 30;
constexpr uint8_t kRemoteScanSeconds = 5;
// A neighbour get that reports this value is ignored without leaving DISCOVER, and adding a node
// that a reachable list already holds gives the same value.
constexpr int kDuplicateRequest = 10;
constexpr uint16_t kSwitchCompany = 0x0211, kSwitchProduct = 0x0503;
constexpr uint32_t kNotifyComplete = 0;

// Queue of proxies still to be visited in this cycle. The head is the one being worked on: connect
// and disconnect results are compared with its bda, so it has to stay in place until that proxy's
// turn is over.
struct OneHop {
    OneHop *next, *prev;
    uint8_t bda[kBdaLen];
};

// A slot's use is kept apart from its callback because a client may register with a null callback:
// the slot is then taken, but nothing is called for it.
struct Client {
    uint8_t in_use;
    mesh_mgr_netmon_complete_fn callback;
};

// The whole state of the monitor, in one instance that the handlers reach directly, which is why
// they ignore their context argument. The table gathers the results of the running cycle and is
// handed over only on entering IDLE.
struct netmon_context {
    uint32_t state;
    uint16_t gatt_handle;  // the proxy word: connection and address of the current proxy
    uint16_t proxy_addr;
    reachability_table table;
    uint16_t hb_retry;
    // Advanced on each exit from IDLE and set back to 0 on entering INIT; in mode 1 it decides
    // between a health request and remote scans.
    uint8_t cycle;
    // Set by a STOP that arrives while a proxy is connected or disconnecting, cleared by START,
    // and looked at only when the disconnect result comes in.
    uint8_t stop;
    // 1 while remote discovery is enabled, otherwise 0. It selects the neighbour scan time, the
    // heartbeat window and what is sent in that window.
    uint8_t mode;
    uint32_t idle_ms;
    // Identity at the neighbour module, separate from client_id, which is the one at the GATT
    // module. Results that carry another id are dropped by the handlers.
    uint8_t neighbor_client_id;
    uint8_t client_id;
    // One timer serves the idle pause, the wait for the filter status and the heartbeat window.
    // The states that start it therefore stop it on the way out, or its expiry would be taken for
    // the next state's timeout.
    mesh_mgr_timer_handle timer;
    OneHop *head, *tail;
    uint8_t awake;  // holds the monitor's wake lock count
    // Slot 0 stays empty so that a client id, which starts at 1, can be used directly as the
    // index.
    Client clients[NETMON_MAX_CLIENTS + 1];
};
netmon_context ctx;

// Both arrays still belong to the neighbour callback's caller, so the handler copies what it keeps
// before it returns; pushHead does this for the BD address.
struct GetParams {
    uint8_t client_id;
    int status;
    uint16_t count;
    const uint16_t *addrs;
    const uint8_t *bdas;
};
struct ConnParams {
    uint8_t client_id;
    uint16_t gatt_handle;
    int32_t status;
    uint8_t bda[kBdaLen];
};
struct FilterParams {
    uint8_t client_id;
    uint16_t gatt_handle;
    int32_t status;
    uint16_t addr;
};
struct HeartbeatParams {
    uint16_t net_idx;
    uint16_t addr;
};
// Lives on the heap because it is handled after the function that posts it has returned. A
// successful post passes ownership to netmon_internal_event_handler, which frees it.
struct NotifyEvent {
    uint32_t type;
    uint8_t client_id;
};

// Meant as a temporary inside a log call: the object lasts until the end of the full expression,
// so its text is still valid while the message is formatted.
struct BdaText {
    char text[18];
    explicit BdaText(const uint8_t *bda) { get_bd_addr_as_string(bda, text); }
};

// A refused transition ends up in a transition failure handler, which picks another state.
// Entering INIT or IDLE clears the list, the proxy word and the table, so handlers make this call
// their last step and use none of these afterwards.
void transit(uint32_t target) { mesh_mgr_sm_transit(&mesh_mgr_netmon_state_machine, &ctx.state, target, nullptr); }

// The handler is chosen by the state at the moment of the call, so one event can mean different
// things or nothing at all. Parameters are often locals of the caller, so a handler must not keep
// the pointer.
void dispatch(uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&mesh_mgr_netmon_state_machine, ctx.state, event, nullptr, parameters);
}

const mesh_cdb_node *cdbNode(uint16_t addr) {
    // Null stands for both address 0 and a failed lookup, so callers need a single test. The node
    // is borrowed from the database: callers here read it and do not free it.
    mesh_cdb_node *node = nullptr;
    if (addr == 0 || mesh_cdb_api_get_node_reference(&node, addr) != MESH_CDB_SUCCESS) return nullptr;
    return node;
}

bool isSwitch(const mesh_cdb_node *node) { return node->cid == kSwitchCompany && node->pid == kSwitchProduct; }

// --- the one-hop list (head first) ---

bool pushHead(const uint8_t *bda) {
    // The zeroed block already has null links, so a first entry only needs head and tail pointed
    // at it. If the allocation fails, this neighbour is left out of the cycle and the others are
    // still visited.
    auto *n = static_cast<OneHop *>(blemeshOsal_heapCalloc(1, sizeof(OneHop)));
    if (!n) {
        MESH_LOGE("failed to allocate buffer for bda list entry");
        return false;
    }
    std::memcpy(n->bda, bda, kBdaLen);
    n->next = ctx.head;
    if (ctx.head) ctx.head->prev = n;
    else ctx.tail = n;
    ctx.head = n;
    return true;
}

void popHead() {
    OneHop *n = ctx.head;
    if (!n) return;
    ctx.head = n->next;
    if (ctx.head) ctx.head->prev = nullptr;
    else ctx.tail = nullptr;
    blemeshOsal_heapFree(n);
}

void clearOneHops() {
    while (ctx.head) popHead();
}

// Disconnect results are matched by handle and heartbeats are booked under the proxy address, so
// values left from an ended connection could be mistaken for the current one.
void clearProxyWord() { ctx.gatt_handle = 0, ctx.proxy_addr = 0; }

// Removes the head; the following node is worked on next, or the cycle ends.
void nextProxy() {
    // A refused CONNECT comes back here through the failure handlers, and each pass removes one
    // entry, so the chain must end. With C, B, A queued and B refused after C's turn, the second
    // pass removes B and tries A; if A is refused as well, the list is empty and the cycle goes to
    // IDLE.
    popHead();
    transit(ctx.head ? NETMON_STATE_CONNECT : NETMON_STATE_IDLE);
}

// False on an empty list, so a result that arrives after the list was cleared matches nothing.
bool headIs(const uint8_t *bda) { return ctx.head && std::memcmp(ctx.head->bda, bda, kBdaLen) == 0; }

void releaseWake() {
    // The flag pairs each release with one successful acquire, so INIT, IDLE and the module's
    // initialisation can all call this without knowing whether the lock is held.
    if (!ctx.awake) return;
    ctx.awake = 0;
    mesh_mgr_wake_mod_release(MESH_MGR_WAKE_NETMON);
}

// Enters a proxy with its BD address in the working table, empty reachable list.
int addWorkingEntry(uint16_t addr, const uint8_t *bda) {
    const int err = mesh_mgr_rtable_reachability_table_add_entry(&ctx.table, addr, bda, nullptr);
    if (err != 0) MESH_LOGE("add reachability table entry failed. err = %u", unsigned(err));
    return err;
}

void removeWorkingEntry(reachability_table_entry *e) {
    if (e->prev) e->prev->next = e->next;
    else ctx.table.head = e->next;
    if (e->next) e->next->prev = e->prev;
    // The list's head is stored inside the entry, so the list has to be cleared before the entry
    // itself is freed.
    mesh_mgr_rtable_reachable_list_clear(&e->reachable);
    blemeshOsal_heapFree(e);
}

void logTable(const char *title) {
    MESH_LOGI("%s", title);
    for (const reachability_table_entry *e = ctx.table.head; e; e = e->next) {
        MESH_LOGI("proxy: addr = %u, bda = %s", e->addr, BdaText(e->bd_addr).text);
        for (const reachable_list_entry *r = e->reachable.head; r; r = r->next) MESH_LOGI("reachable: addr = %u", r->addr);
    }
}

// Keeps the entries of online proxies in the network, with only nodes still in it.
void pruneWorkingTable() {
    for (reachability_table_entry *e = ctx.table.head, *next = nullptr; e; e = next) {
        // Taken before the entry can be freed below; the inner loop saves rn for the same reason.
        next = e->next;
        uint8_t online = 0;
        const int err = mesh_mgr_neighbor_is_online(e->addr, &online);
        // A failed lookup says nothing about the proxy, so its entry is kept as gathered, with its
        // reachable list unchecked.
        if (err != 0) {
            MESH_LOGE("neighbor is online failed. err = %u", unsigned(err));
            continue;
        }
        if (!online || !mesh_cdb_api_is_node_in_network(e->addr)) {
            removeWorkingEntry(e);
            continue;
        }
        for (reachable_list_entry *r = e->reachable.head, *rn = nullptr; r; r = rn) {
            rn = r->next;
            if (mesh_cdb_api_is_node_in_network(r->addr)) continue;
            // Without a predecessor the node is the first of the list, so the head moves on
            // instead of a next link.
            if (r->prev) r->prev->next = r->next;
            else e->reachable.head = r->next;
            if (r->next) r->next->prev = r->prev;
            blemeshOsal_heapFree(r);
        }
    }
}

void netmon_notify_netmon_complete_cb() {
    MESH_LOGD("Netmon complete cb");
    for (uint8_t id = 1; id <= NETMON_MAX_CLIENTS; ++id) {
        // Clients are told through posted events and not called here, because this runs inside the
        // entry into IDLE and a callback could start or stop the monitor in the middle of the
        // transition. A failed allocation or post ends the loop, so clients with higher ids get no
        // event for this cycle.
        if (!ctx.clients[id].in_use) continue;
        MESH_LOGD("Notify client ID %u", id);
        auto *event = static_cast<NotifyEvent *>(blemeshOsal_heapCalloc(1, sizeof(NotifyEvent)));
        if (!event) {
            MESH_LOGE("failed to allocate buffer for event parameters");
            return;
        }
        *event = NotifyEvent{kNotifyComplete, id};
        if (mesh_mgr_event_post_internal(netmon_internal_event_handler, event) != 0) {
            MESH_LOGE("failed to post event");
            // The event was not taken over, so it still belongs to this function.
            blemeshOsal_heapFree(event);
            return;
        }
    }
}

void netmon_complete() {
    MESH_LOGI("network monitor is completed");
    // Pruning comes first, so that proxies that went offline or left the network take no part in
    // the consolidation. Clients are notified only after the migration succeeded, since otherwise
    // there is no new result for them to read.
    pruneWorkingTable();
    logTable("before consolidate");
    mesh_mgr_rtable_consolidate(&ctx.table);
    logTable("after consolidate");
    const int err = mesh_mgr_rtable_reachability_table_migrate(&ctx.table);
    if (err != 0) MESH_LOGE("migrate reachability table failed. err = %u", unsigned(err));
    else netmon_notify_netmon_complete_cb();
}

// --- in-state and out-state handlers ---

int accept_entry(void *) { return 1; }

// Drops whatever the cycle had gathered: unlike IDLE, nothing is migrated, no client is told and
// no timer is started, so only a START event leads out of this state.
int init_in_state_handler(void *) {
    clearOneHops();
    clearProxyWord();
    mesh_mgr_rtable_reachability_table_clear(&ctx.table);
    ctx.hb_retry = 0;
    ctx.cycle = 0;
    releaseWake();  // a stop in the middle of a cycle ends here, not in IDLE
    return 1;
}

int idle_in_state_handler(void *) {
    // Has to run before the clearing below, since it reads the working table. It also runs when
    // discovery failed or found nobody, so a cycle without any proxy still goes through migration
    // and notification.
    netmon_complete();
    clearOneHops();
    clearProxyWord();
    mesh_mgr_rtable_reachability_table_clear(&ctx.table);
    ctx.hb_retry = 0;
    releaseWake();
    // The expiry of this timer begins the next cycle.
    if (mesh_mgr_timer_start(ctx.timer, ctx.idle_ms) != 0) MESH_LOGE("failed to start timer");
    return 1;
}

int idle_out_state_handler(void *) {
    // The first cycle after INIT does not pass through here and runs as cycle 0; the next one is
    // 1, and after NETMON_CYCLES - 1 the count returns to 0. On a stop INIT sets it back to 0
    // anyway.
    ctx.cycle = uint8_t((ctx.cycle + 1) % NETMON_CYCLES);
    if (mesh_mgr_timer_stop(ctx.timer) != 0) {
        MESH_LOGE("failed to stop timer");
        return 0;
    }
    // Held until IDLE or INIT is entered again, so a stop from IDLE takes the lock here and INIT
    // gives it back. If acquiring fails, awake stays 0, the cycle goes on and nothing is released
    // later.
    if (!ctx.awake && mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_NETMON) == 0) ctx.awake = 1;
    return 1;
}

int discover_in_state_handler(void *) {
    MESH_LOGI("start discover one hop node");
    // Only starts the request; the neighbours arrive later through netmon_neighbor_get_cb as a
    // DISCOVER event. Returning 0 refuses the state, and the failure handlers then lead back to
    // INIT or IDLE, wherever the cycle began.
    const int err = mesh_mgr_neighbor_get(ctx.neighbor_client_id, ctx.mode ? NETMON_REMOTE_SCAN_MS : NETMON_SCAN_MS);
    if (err != 0) {
        MESH_LOGE("neighbor get failed. err = %u", unsigned(err));
        return 0;
    }
    return 1;
}

int connect_in_state_handler(void *) {
    if (!ctx.head) {
        MESH_LOGE("bda list is empty");
        return 0;
    }
    // Success here means only that the attempt has begun; its outcome comes through connect_cb. A
    // refusal makes the failure handler of the state being left skip this proxy.
    const int err = mesh_mgr_gatt_connect(ctx.client_id, ctx.head->bda, MESH_MGR_UUID_PROXY_SERVICE, kPriority,
                                          kInterval);
    if (err != 0) {
        MESH_LOGE("gatt connect failed. err = %u. bda = %s, service uuid = 0x%04x", unsigned(err),
                  BdaText(ctx.head->bda).text, MESH_MGR_UUID_PROXY_SERVICE);
        return 0;
    }
    return 1;
}

int set_filter_in_state_handler(void *) {
    const uint32_t n = mesh_cdb_api_get_num_tessel_addresses();
    const uint16_t first = mesh_cdb_api_get_tessel_address();
    if (first == 0) {
        MESH_LOGW("fail to get tessel address");
        return 0;
    }
    auto *list = static_cast<uint16_t *>(blemeshOsal_heapMalloc((n + 1) * sizeof(uint16_t)));
    if (!list) {
        MESH_LOGW("fail to alloc filter addresses");
        return 0;
    }
    // The tessel's addresses are consecutive, so the first one and their number describe them all.
    // With first = 0x0100 and n = 3 the list is 0xD000, 0x0100, 0x0101, 0x0102, which is n + 1
    // entries.
    list[0] = kFilterGroup;
    for (uint32_t i = 0; i < n; ++i) list[i + 1] = uint16_t(first + i);
    const int err = mesh_mgr_gatt_add_filter_addresses(ctx.client_id, ctx.gatt_handle, kNetIdx, list, n + 1);
    blemeshOsal_heapFree(list);
    if (err != 0) {
        MESH_LOGE("failed to add filter addresses. gatt_handle = %d", ctx.gatt_handle);
        return 0;
    }
    // Limits the wait for the filter status, so that a proxy that does not answer cannot hold up
    // the cycle.
    if (mesh_mgr_timer_start(ctx.timer, NETMON_FILTER_MS) != 0) {
        MESH_LOGE("failed to start timer");
        return 0;
    }
    return 1;
}

int stop_timer_out_state_handler(void *) {
    // The result is ignored on purpose of moving on: the state can be left even when the timer
    // cannot be stopped, whereas IDLE refuses to be left in that case.
    mesh_mgr_timer_stop(ctx.timer);
    return 1;
}

void send_health_fault_get() {
    if (!mesh_gateway || !mesh_gateway->pxHealthCliFaultGet) {
        MESH_LOGW("mesh_gateway is not ready");
        return;
    }
    MESH_LOGW("send health get message throught gatt_handle = %u", ctx.gatt_handle);
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    // The transmit context ties the request to the current GATT connection. Answers are booked
    // under the current proxy, so the request has to go out through it for them to say anything
    // about its reach.
    mesh_mgr_usrctx_tx_clear(tx);
    if (mesh_mgr_bearer_set_usrctx_gatt(tx, ctx.gatt_handle) != 0) MESH_LOGW("failed to get source address");
    if (mesh_gateway->pxHealthCliFaultGet(kNetIdx, kHealthGroup, kAppIdx, 0, tx) != 0)
        MESH_LOGW("failed to send health fault get");
}

// Asks every node whose best proxy is the current one to scan for unprovisioned devices.
void sendRemoteScans() {
    mesh_mgr_prov_node *nodes = nullptr;
    uint16_t count = 0;
    get_provisioned_nodes_list(&nodes, &count);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t bda[kBdaLen] = {};
        uint16_t proxy = 0;
        // The best proxy is asked of the routing module, not read from the table being gathered. A
        // node with no known proxy is passed over, and one served by another proxy is left for
        // that proxy's turn, so it is not asked twice in a cycle.
        if (mesh_mgr_rtable_get_best_proxy(nodes[i].address, bda, &proxy) != 0 || proxy != ctx.proxy_addr) continue;
        MESH_LOGI("start remote scan. addr = %u", nodes[i].address);
        uint8_t tx[MESH_MGR_USRCTX_SIZE];
        mesh_mgr_usrctx_tx_clear(tx);
        mesh_mgr_bearer_set_usrctx_gatt(tx, ctx.gatt_handle);
        if (mesh_gateway && mesh_gateway->pxRemoteProvCliScanStart)
            mesh_gateway->pxRemoteProvCliScanStart(kNetIdx, nodes[i].address, 0, kRemoteScanSeconds, nullptr, tx);
    }
    // The list belongs to this function: each node's models block goes first, because the pointers
    // to these blocks lie in the array freed after them.
    for (uint16_t i = 0; i < count; ++i) blemeshOsal_heapFree(nodes[i].models);
    blemeshOsal_heapFree(nodes);
}

int heartbeat_in_state_handler(void *) {
    MESH_LOGI("mode = %u, count = %u", ctx.mode, ctx.cycle);
    uint32_t window = NETMON_HEARTBEAT_MS;
    // In mode 1, cycle 0 sends the health request and the other cycles send remote scans; in mode
    // 0 every cycle sends the health request. Both kinds of answer arrive as the same heartbeat
    // event, so the handlers need not know which was sent.
    if (ctx.mode == 1) {
        window = NETMON_REMOTE_HEARTBEAT_MS;
        if (ctx.cycle != 0) sendRemoteScans();
        else send_health_fault_get();
    } else {
        send_health_fault_get();
    }
    if (mesh_mgr_timer_start(ctx.timer, window) != 0) {
        MESH_LOGE("failed to start timer");
        mesh_mgr_timer_stop(ctx.timer);
        return 0;
    }
    return 1;
}

int disconnect_in_state_handler(void *) {
    // The list and the handle stay as they are until the result arrives, because ownDisconnect
    // compares it with both.
    if (mesh_mgr_gatt_disconnect(ctx.client_id, ctx.gatt_handle) != 0) {
        MESH_LOGE("fail to initiate gatt disconnect");
        return 0;
    }
    return 1;
}

// --- transition failures ---

void notHandled(uint32_t target) {
    MESH_LOGE("target_state = %u", target);
    MESH_LOGW("state transision failure is not handled");
}

// The failure handlers belong to the state being left, and target is the state that could not be
// entered. Here INIT is entered afresh, and discovery waits for another START.
void init_transision_failure_handler(uint32_t target, void *) {
    if (target == NETMON_STATE_DISCOVER) return transit(NETMON_STATE_INIT);
    notHandled(target);
}

void idle_transision_failure_handler(uint32_t target, void *) {
    // Entering IDLE again restarts its timer, so discovery is tried once more when that expires.
    if (target == NETMON_STATE_DISCOVER) return transit(NETMON_STATE_IDLE);
    notHandled(target);
}

void discover_transision_failure_handler(uint32_t target, void *) {
    if (target == NETMON_STATE_CONNECT) return nextProxy();
    notHandled(target);
}

void connect_transision_failure_handler(uint32_t target, void *) {
    // CONNECT is refused when the next proxy in the list cannot be tried, DISCONNECT when the
    // current connection cannot be closed; both give up the head and go on.
    if (target == NETMON_STATE_CONNECT || target == NETMON_STATE_DISCONNECT) {
        ctx.gatt_handle = 0;
        return nextProxy();
    }
    // The connection already exists at this point, so it has to be closed before the next proxy's
    // turn.
    if (target == NETMON_STATE_SET_FILTER) return transit(NETMON_STATE_DISCONNECT);
    notHandled(target);
}

void set_filter_transision_failure_handler(uint32_t target, void *) {
    // CONNECT can be the target here because a connection dropped by the proxy leads straight to
    // the next one, without passing through DISCONNECT.
    if (target == NETMON_STATE_CONNECT || target == NETMON_STATE_DISCONNECT) {
        clearProxyWord();
        return nextProxy();
    }
    if (target == NETMON_STATE_HEARTBEAT) return transit(NETMON_STATE_DISCONNECT);
    notHandled(target);
}

void heartbeat_transision_failure_handler(uint32_t target, void *) {
    if (target == NETMON_STATE_CONNECT || target == NETMON_STATE_DISCONNECT) {
        clearProxyWord();
        return nextProxy();
    }
    notHandled(target);
}

void disconnect_transision_failure_handler(uint32_t target, void *) {
    if (target == NETMON_STATE_CONNECT) {
        clearProxyWord();
        return nextProxy();
    }
    notHandled(target);
}

// --- event handlers ---

bool startParams(void *parameters) {
    // Only the presence of the parameter counts; its value is not read. mesh_mgr_netmon_start
    // passes the address of a local for this.
    if (parameters) return true;
    MESH_LOGE("invalid parameter(s)");
    return false;
}

void init_event_handler_start(void *, void *parameters) {
    if (!startParams(parameters)) return;
    MESH_LOGI("handle start event");
    // Entering INIT does not reset this flag, so one left from an earlier stop would end the new
    // run at its first disconnect result.
    ctx.stop = 0;
    transit(NETMON_STATE_DISCOVER);
}

void idle_event_handler_start(void *, void *parameters) {
    if (!startParams(parameters)) return;
    MESH_LOGI("handle start event");
    ctx.stop = 0;
    transit(NETMON_STATE_DISCOVER);
}

void idle_event_handler_timeout(void *, void *) {
    MESH_LOGI("handle timeout event");
    transit(NETMON_STATE_DISCOVER);
}

void idle_event_handler_stop(void *, void *) {
    MESH_LOGI("handle stop event");
    transit(NETMON_STATE_INIT);
}

// START while a cycle runs only takes back an earlier stop.
void busy_event_handler_start(void *, void *parameters) {
    if (!startParams(parameters)) return;
    MESH_LOGI("handle start event");
    // If the disconnect result has not come in yet, clearing the flag is enough for the cycle to
    // carry on with the remaining proxies.
    ctx.stop = 0;
}

// Discovery ends with the neighbour module's own result, which has its own time limit, so the
// monitor's timer has no part in this state.
void discover_event_handler_timeout(void *, void *) {}

void discover_event_handler_stop(void *, void *) {
    MESH_LOGI("handler stop event");
    clearOneHops();
    transit(NETMON_STATE_INIT);
}

// A node heard directly: a proxy to visit, a switch recorded without a connection, or nothing.
void takeOneHop(uint16_t addr, const uint8_t *bda) {
    MESH_LOGI("discovered one hop node, bda = %s", BdaText(bda).text);
    const mesh_cdb_node *node = nullptr;
    if (addr != 0) {
        MESH_LOGD("discovered a known one hop node. addr = %u, bda = %s", addr, BdaText(bda).text);
        node = cdbNode(addr);
    }
    // A neighbour without a known node passes this test and is visited: its address is then learnt
    // from the filter status. Only a node that is in the database but not configured is left out.
    if (node && !mesh_cdb_api_is_node_configured(node)) {
        MESH_LOGW("node %d is not configured yet, skip", addr);
        return;
    }
    if (node && isSwitch(node)) {
        if (!mesh_cdb_api_is_unicast_addr_in_tessel_range(addr)) {
            MESH_LOGD("switch addr = %u is not provisioned by this tessel, skip", addr);
            return;
        }
        MESH_LOGD("skip netmon for a known switch. addr = %u, bda = %s", addr, BdaText(bda).text);
        // If the entry could not be added, the switch is queued like any other proxy, and its
        // filter status gives a second chance to record it.
        if (addWorkingEntry(addr, bda) == 0) return;
    }
    pushHead(bda);
}

void discover_event_handler_discover(void *, void *parameters) {
    const auto *p = static_cast<const GetParams *>(parameters);
    MESH_LOGI("handle neighbor get cb event. client_id = %u, status = %u, cnt = %u", p->client_id,
              unsigned(p->status), p->count);
    if (p->client_id != ctx.neighbor_client_id) {
        MESH_LOGE("unknow neighbor_client_id. expected = %u, received = %u", ctx.neighbor_client_id, p->client_id);
        return;
    }
    // Stays in DISCOVER, because this answer does not end the discovery; leaving now would let the
    // real result arrive in the wrong state.
    if (p->status == kDuplicateRequest) return;
    if (p->status != 0) {
        MESH_LOGE("neighbor get failed. err = %u", unsigned(p->status));
        return transit(NETMON_STATE_IDLE);
    }
    // The addresses may be absent, in which case 0 marks each node as unknown. The BD addresses
    // need no such test, since netmon_neighbor_get_cb sets the count to 0 when they are null.
    for (uint16_t i = 0; i < p->count; ++i) takeOneHop(p->addrs ? p->addrs[i] : 0, p->bdas + i * kBdaLen);
    if (ctx.head) {
        MESH_LOGI("one hop node is discovered");
        return transit(NETMON_STATE_CONNECT);
    }
    // The working table need not be empty here: switches recorded without a connection are in it
    // and are handed over on entering IDLE.
    MESH_LOGI("no one hop node is discovered");
    transit(NETMON_STATE_IDLE);
}

void connect_event_handler_stop(void *, void *) {
    MESH_LOGI("handle stop event");
    // The attempt is identified by the head's BD address, so it must be aborted before the list is
    // cleared. No connection is up yet, so INIT can follow at once without waiting for a
    // disconnect result.
    if (ctx.head) mesh_mgr_gatt_abort(ctx.client_id, ctx.head->bda);
    clearOneHops();
    transit(NETMON_STATE_INIT);
}

void connect_event_handler_connect_cb(void *, void *parameters) {
    const auto *p = static_cast<const ConnParams *>(parameters);
    MESH_LOGI("handle connect cb event. client_id = %u, bda = %s, status = %u", p->client_id, BdaText(p->bda).text,
              unsigned(p->status));
    if (p->client_id != ctx.client_id) {
        MESH_LOGE("received connect_cb with unknown client id. expected client id = %u", ctx.client_id);
        return;
    }
    // Guards against the result of an earlier attempt, which would otherwise be credited to the
    // proxy now at the head.
    if (!headIs(p->bda)) {
        MESH_LOGE("receive connect_cb event with unexpected bda. expected bda = %s",
                  ctx.head ? BdaText(ctx.head->bda).text : "");
        return;
    }
    if (p->status != 0) {
        MESH_LOGE("gatt connect failed. bda = %s", BdaText(p->bda).text);
        return nextProxy();
    }
    // Stored before the transition because entering SET_FILTER already sends the filter addresses
    // through this handle.
    ctx.gatt_handle = p->gatt_handle;
    transit(NETMON_STATE_SET_FILTER);
}

// Stops during a connection wait for its end, which the disconnect result reports.
void linked_event_handler_stop(void *, void *) {
    MESH_LOGI("handle stop event");
    // The list is kept for now, since the disconnect result is accepted only if it matches the
    // head.
    ctx.stop = 1;
    transit(NETMON_STATE_DISCONNECT);
}

void set_filter_handler_timeout(void *, void *) {
    MESH_LOGE("handle timeout event. gatt_handle = %u, bda = %s", ctx.gatt_handle,
              ctx.head ? BdaText(ctx.head->bda).text : "");
    transit(NETMON_STATE_DISCONNECT);
}

void set_filter_event_handler_filter_status_cb(void *, void *parameters) {
    const auto *p = static_cast<const FilterParams *>(parameters);
    MESH_LOGD("handle filter status event. client_id = %u, gatt_handle = %u, status = %u, addr = %u", p->client_id,
              p->gatt_handle, unsigned(p->status), p->addr);
    if (p->client_id != ctx.client_id) {
        MESH_LOGE("received filter_status_cb with unknown client id. expected client id = %u, received client id = %u",
                  ctx.client_id, p->client_id);
        return;
    }
    if (p->gatt_handle != ctx.gatt_handle) {
        MESH_LOGE("receive filter_status_cb event with unexpected gatt_handle. expected gatt_handle = %u, received "
                  "gatt_handle = %u",
                  ctx.gatt_handle, p->gatt_handle);
        return;
    }
    if (p->status != 0) return transit(NETMON_STATE_DISCONNECT);
    // The filter status carries the address of the node at the other end; for a neighbour reported
    // without one, this is where it becomes known.
    const mesh_cdb_node *node = cdbNode(p->addr);
    if (!node) {
        MESH_LOGE("node is not found in DB");
        return transit(NETMON_STATE_DISCONNECT);
    }
    // Needed before HEARTBEAT is entered: remote scans pick their nodes by this address, and
    // answers are booked under it.
    ctx.proxy_addr = p->addr;
    // A switch is recorded at most as a proxy with nothing behind it, and its connection is closed
    // without a heartbeat window.
    if (isSwitch(node)) {
        if (mesh_cdb_api_is_unicast_addr_in_tessel_range(p->addr)) {
            MESH_LOGD("skip heartbeat for switch node addr = %u", p->addr);
            addWorkingEntry(p->addr, ctx.head->bda);
        } else {
            MESH_LOGD("switch node addr = %u is not provisioned by this tessel, skip netmon", p->addr);
        }
        return transit(NETMON_STATE_DISCONNECT);
    }
    // The entry has to exist before HEARTBEAT, because the heartbeat handler looks it up and drops
    // the answer when it finds none.
    if (addWorkingEntry(p->addr, ctx.head->bda) != 0) return transit(NETMON_STATE_DISCONNECT);
    ctx.hb_retry = 0;
    transit(NETMON_STATE_HEARTBEAT);
}

// Whether a disconnect result is about the current proxy connection.
bool ownDisconnect(const ConnParams *p, bool inDisconnect) {
    // The flag inDisconnect changes only the wording of the log; the three checks are the same in
    // both cases. A result that fails one of them leaves the state, the list and the proxy word
    // untouched.
    if (p->client_id != ctx.client_id) {
        if (inDisconnect)
            MESH_LOGE("received disconnect_cb with unknown client id. expected client id = %u, received client id = %u",
                      ctx.client_id, p->client_id);
        else
            MESH_LOGE("received disconnect_cb with unknown client id. expected client id = %u", ctx.client_id);
        return false;
    }
    if (p->gatt_handle != ctx.gatt_handle) {
        if (inDisconnect) MESH_LOGE("proxy handle is mismatched. expected gatt_handle = %d", ctx.gatt_handle);
        else MESH_LOGE("receive filter_status_cb event with unexpected gatt_handle. expected gatt_handle = %u",
                       ctx.gatt_handle);
        return false;
    }
    if (!headIs(p->bda)) {
        MESH_LOGE("receive connect_cb event with unexpected bda. expected bda = %s",
                  ctx.head ? BdaText(ctx.head->bda).text : "");
        return false;
    }
    return true;
}

void logDisconnect(const ConnParams *p) {
    MESH_LOGI("handle disconnect cb event. client_id = %u, gatt_handle = %u, status = %d, bda = %s", p->client_id,
              p->gatt_handle, int(p->status), BdaText(p->bda).text);
}

// The proxy dropped the connection in the middle of its turn.
void linked_event_handler_disconnect_cb(void *, void *parameters) {
    const auto *p = static_cast<const ConnParams *>(parameters);
    logDisconnect(p);
    if (!ownDisconnect(p, false)) return;
    // The connection is gone already, so DISCONNECT is skipped. The proxy's entry stays in the
    // working table with the nodes heard up to now.
    clearProxyWord();
    nextProxy();
}

void heartbeat_event_handler_timeout(void *, void *) {
    MESH_LOGI("handle timeout event. heartbeat retry = %u", ctx.hb_retry);
    // This is the normal end of the window and not an error: answers are collected until the time
    // is up, however many arrive before.
    transit(NETMON_STATE_DISCONNECT);
}

void heartbeat_event_handler_heartbeat_cb(void *, void *parameters) {
    const auto *p = static_cast<const HeartbeatParams *>(parameters);
    MESH_LOGI("handle heartbeat cb event. net_idx = %u, addr = %u", p->net_idx, p->addr);
    // The proxy is the key of the entry, so listing it among the nodes behind itself would add
    // nothing.
    if (p->addr == ctx.proxy_addr) {
        MESH_LOGD("dropping heartbeat received from the proxy");
        return;
    }
    if (!mesh_cdb_api_is_node_in_network(p->addr)) {
        MESH_LOGE("drop heartbeat not in network. addr %u", p->addr);
        return;
    }
    reachability_table_entry *entry = nullptr;
    const int found = mesh_mgr_rtable_reachability_table_find(&ctx.table, ctx.proxy_addr, &entry);
    if (found != 0 || !entry) {
        MESH_LOGD("search reachability table entry failed. err = %u", unsigned(found));
        return;
    }
    // Repeated answers are expected and do no harm: if nodes 5, 7 and 5 answer, the list holds 5
    // and 7 and the third answer is only logged.
    const int err = mesh_mgr_rtable_reachable_list_add(&entry->reachable, p->addr);
    if (err == kDuplicateRequest) MESH_LOGD("health status was received. dropping");
    else if (err != 0) MESH_LOGE("add reachable list entry failed. err = %u", unsigned(err));
}

void disconnect_event_handler_stop(void *, void *) {
    MESH_LOGI("handle stop event");
    // The disconnect is already under way, so the flag is all that is needed; the handler for its
    // result acts on it.
    ctx.stop = 1;
}

void disconnect_event_handler_disconnect_cb(void *, void *parameters) {
    const auto *p = static_cast<const ConnParams *>(parameters);
    logDisconnect(p);
    if (!ownDisconnect(p, true)) return;
    // Tested only now that the connection is known to be closed. Without a stop the cycle goes on
    // with the next proxy or, if there is none, to IDLE.
    if (ctx.stop) {
        clearOneHops();
        return transit(NETMON_STATE_INIT);
    }
    clearProxyWord();
    nextProxy();
}

// Rows are selected by state number, so their order must follow the NETMON_STATE values. Each row
// gives the entry check, the exit check, the failure handler and the event table.
const mesh_mgr_sm_state kStates[NETMON_STATES] = {
    {init_in_state_handler, accept_entry, init_transision_failure_handler, init_event_handlers},
    {idle_in_state_handler, idle_out_state_handler, idle_transision_failure_handler, idle_event_handlers},
    {discover_in_state_handler, accept_entry, discover_transision_failure_handler, discover_event_handlers},
    {connect_in_state_handler, accept_entry, connect_transision_failure_handler, connect_event_handlers},
    {set_filter_in_state_handler, stop_timer_out_state_handler, set_filter_transision_failure_handler,
     set_filter_event_handlers},
    {heartbeat_in_state_handler, stop_timer_out_state_handler, heartbeat_transision_failure_handler,
     heartbeat_event_handlers},
    {disconnect_in_state_handler, accept_entry, disconnect_transision_failure_handler, disconnect_event_handlers},
};

// --- callbacks handed to the other modules ---

void netmon_timer_cb(mesh_mgr_timer_handle, void *) { dispatch(NETMON_EVENT_TIMEOUT, nullptr); }

void netmon_neighbor_discover_cb(uint8_t, int, uint16_t, const uint8_t *) { MESH_LOGE("not implemented"); }

void netmon_neighbor_get_cb(uint8_t client_id, int status, const uint16_t *addresses, const uint8_t *bdas,
                            uint16_t count) {
    // Without BD addresses there is nothing to visit, but the event is still dispatched, since its
    // status has to move the monitor out of DISCOVER.
    if (!bdas) count = 0;
    GetParams p{client_id, status, count, addresses, bdas};
    dispatch(NETMON_EVENT_DISCOVER, &p);
}

void connectionEvent(uint32_t event, uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    // Both kinds of result are matched by BD address, so one without it could not be assigned to a
    // proxy and is dropped.
    if (!bda) {
        MESH_LOGE("invalid paramters");
        return;
    }
    ConnParams p{client_id, gatt_handle, status, {}};
    std::memcpy(p.bda, bda, kBdaLen);
    dispatch(event, &p);
}

void connect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    connectionEvent(NETMON_EVENT_CONNECT_CB, client_id, gatt_handle, status, bda);
}

void disconnect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    connectionEvent(NETMON_EVENT_DISCONNECT_CB, client_id, gatt_handle, status, bda);
}

void filter_status_cb(uint8_t client_id, uint16_t, uint16_t address, uint16_t gatt_handle, int32_t status, uint8_t,
                      uint16_t) {
    // The callback delivers the address before the handle, while the struct holds the handle
    // first. Both are uint16_t, so swapping them would compile without complaint.
    FilterParams p{client_id, gatt_handle, status, address};
    dispatch(NETMON_EVENT_FILTER_STATUS_CB, &p);
}

// The timer, neighbour and GATT modules were initialised again before this:
// what the monitor held of them is gone already.
void dropRegistrations() {
    clearOneHops();
    mesh_mgr_rtable_reachability_table_clear(&ctx.table);
    releaseWake();
}

}  // namespace

extern "C" {

// Positions are event numbers, starting with the timeout, then START and STOP. Entries left out
// are null, meaning the state has no handler for that event; a STOP in INIT therefore has none.
const mesh_mgr_sm_event_handler init_event_handlers[NETMON_EVENTS] = {nullptr, init_event_handler_start};
const mesh_mgr_sm_event_handler idle_event_handlers[NETMON_EVENTS] = {
    idle_event_handler_timeout, idle_event_handler_start, idle_event_handler_stop};
const mesh_mgr_sm_event_handler discover_event_handlers[NETMON_EVENTS] = {
    discover_event_handler_timeout, busy_event_handler_start, discover_event_handler_stop,
    discover_event_handler_discover};
// There is no timeout entry because no timer runs in CONNECT; the state waits for the connect
// result or a STOP.
const mesh_mgr_sm_event_handler connect_event_handlers[NETMON_EVENTS] = {
    nullptr, busy_event_handler_start, connect_event_handler_stop, nullptr, connect_event_handler_connect_cb};
const mesh_mgr_sm_event_handler set_filter_event_handlers[NETMON_EVENTS] = {
    set_filter_handler_timeout, busy_event_handler_start, linked_event_handler_stop, nullptr, nullptr,
    linked_event_handler_disconnect_cb, set_filter_event_handler_filter_status_cb};
const mesh_mgr_sm_event_handler heartbeat_event_handlers[NETMON_EVENTS] = {
    heartbeat_event_handler_timeout, busy_event_handler_start, linked_event_handler_stop, nullptr, nullptr,
    linked_event_handler_disconnect_cb, nullptr, heartbeat_event_handler_heartbeat_cb};
const mesh_mgr_sm_event_handler disconnect_event_handlers[NETMON_EVENTS] = {
    nullptr, busy_event_handler_start, disconnect_event_handler_stop, nullptr, nullptr,
    disconnect_event_handler_disconnect_cb};

const mesh_mgr_sm_table mesh_mgr_netmon_state_machine = {NETMON_STATE_INIT, NETMON_STATES, NETMON_EVENT_TIMEOUT,
                                                         NETMON_EVENTS, kStates};

int mesh_mgr_netmon_init(void) {
    // The list, the table and the wake lock can be reached only through ctx, so they have to be
    // given up before it is overwritten. The reset also empties the client slots, so clients must
    // register after this call.
    dropRegistrations();
    ctx = netmon_context{};
    if (mesh_mgr_gatt_register(connect_cb, disconnect_cb, filter_status_cb, &ctx.client_id) != 0) {
        MESH_LOGE("failed to register proxy client id");
        ctx.client_id = 0;
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_neighbor_register(netmon_neighbor_discover_cb, netmon_neighbor_get_cb, &ctx.neighbor_client_id) !=
        0) {
        MESH_LOGE("failed to register neighbor client for network monitor");
        // From here on each failure undoes the registrations made before it, latest first, and
        // then wipes the ids so that none of them is used again.
        mesh_mgr_gatt_deregister(ctx.client_id);
        ctx = netmon_context{};
        return MESH_MGR_STATUS_FAILURE;
    }
    if (mesh_mgr_timer_create(&ctx.timer, 0, netmon_timer_cb, nullptr) != 0) {
        MESH_LOGE("failed to create timer for network monitor");
        mesh_mgr_neighbor_deregister(ctx.neighbor_client_id);
        mesh_mgr_gatt_deregister(ctx.client_id);
        ctx = netmon_context{};
        return MESH_MGR_STATUS_FAILURE;
    }
    // Set directly and not by a transition, so INIT's entry handler does not run; the fresh
    // context already holds what it would set.
    ctx.state = NETMON_STATE_INIT;
    ctx.idle_ms = NETMON_IDLE_MS;
    return 0;
}

int mesh_mgr_netmon_start(void) {
    uint8_t start = 1;
    dispatch(NETMON_EVENT_START, &start);
    // The return value does not tell whether a cycle began: START opens one from INIT or IDLE,
    // while in the other states it only clears a pending stop.
    return 0;
}

int mesh_mgr_netmon_stop(void) {
    dispatch(NETMON_EVENT_STOP, nullptr);
    return 0;
}

int mesh_mgr_netmon_remote_discover_enable(void) {
    // Set before START so that a discovery begun by it already uses the remote scan time. If a
    // cycle is running, the new mode applies from the next state that reads it.
    ctx.mode = 1;
    ctx.idle_ms = NETMON_REMOTE_IDLE_MS;
    return mesh_mgr_netmon_start();
}

int mesh_mgr_netmon_remote_discover_disable(void) {
    // The monitor is not stopped: a running cycle continues, and states entered from now on use
    // the normal times.
    ctx.mode = 0;
    ctx.idle_ms = NETMON_IDLE_MS;
    return 0;
}

int mesh_mgr_netmon_register(mesh_mgr_netmon_complete_fn callback, uint8_t *client_id) {
    if (!client_id) return MESH_MGR_STATUS_INVALID_PARAM;
    // The lowest free slot is taken, so with 1 to 3 registered and 2 given back, the next client
    // gets 2.
    for (uint8_t id = 1; id <= NETMON_MAX_CLIENTS; ++id) {
        if (ctx.clients[id].in_use) continue;
        ctx.clients[id] = Client{1, callback};
        *client_id = id;
        MESH_LOGD("netmon client id = %d registered, netmon_complete_cb = %p", id, reinterpret_cast<void *>(callback));
        return 0;
    }
    MESH_LOGE("find unused client id failed");
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_netmon_deregister(uint8_t client_id) {
    if (client_id == 0 || client_id > NETMON_MAX_CLIENTS || !ctx.clients[client_id].in_use)
        return MESH_MGR_STATUS_INVALID_PARAM;
    ctx.clients[client_id] = Client{};
    return 0;
}

int mesh_mgr_netmon_generate_proxy_list(uint8_t *count, uint16_t **addresses) {
    // Beyond this check the outputs start as an empty list, so they are defined on every later
    // error too. Without proxies the call succeeds with a count of 0 and a null pointer, and there
    // is nothing to release.
    if (!count || !addresses) return MESH_MGR_STATUS_INVALID_PARAM;
    *count = 0;
    *addresses = nullptr;
    uint16_t *proxies = nullptr;
    uint8_t *bdas = nullptr;
    uint8_t n = 0;
    const int err = mesh_mgr_proxy_get(&proxies, &bdas, &n);
    if (err != 0) return err;
    int result = 0;
    if (n > 0) {
        auto *copy = static_cast<uint16_t *>(blemeshOsal_heapMalloc(n * sizeof(uint16_t)));
        if (copy) {
            std::memcpy(copy, proxies, n * sizeof(uint16_t));
            *addresses = copy;
            *count = n;
        } else {
            result = MESH_MGR_STATUS_NO_MEMORY;
        }
    }
    // The caller gets its own copy, freed through mesh_mgr_netmon_release_proxy_list, so the
    // arrays of the proxy module go back here whether or not the copy could be made.
    mesh_mgr_proxy_release(proxies, bdas);
    return result;
}

int mesh_mgr_netmon_release_proxy_list(uint16_t *addresses) {
    if (!addresses) return MESH_MGR_STATUS_INVALID_PARAM;
    blemeshOsal_heapFree(addresses);
    return 0;
}

int mesh_mgr_netmon_process_prov_complete(uint16_t address, uint16_t proxy_address, const uint8_t *proxy_bda) {
    if (address == 0 || proxy_address == 0 || !proxy_bda) {
        MESH_LOGE("invalid parameter, addr = %u, proxy_addr = %u", address, proxy_address);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("handle prov complete event. addr = %u, proxy_addr = %u, proxy_bda = %s", address, proxy_address,
              BdaText(proxy_bda).text);
    // Both steps are tried even if the first fails, and either failure is reported. The route is
    // given to the routing module directly and not to the working table, so it does not have to
    // wait for a cycle to finish.
    int result = 0;
    if (mesh_mgr_rtable_add_node_list(address) != 0) {
        MESH_LOGE("failed to add nodeToManage entry");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_rtable_reachability_table_add(address, proxy_address, proxy_bda) != 0) {
        MESH_LOGE("failed to add reachability table entry");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return result;
}

int mesh_mgr_netmon_process_unprov_complete(uint16_t address) {
    if (address == 0) {
        MESH_LOGE("invalid parameter");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("start processing unprov complete. addr = 0x%04x", address);
    // The running cycle's table is not touched here; pruneWorkingTable takes the node out at the
    // end, provided the database no longer lists it.
    mesh_mgr_rtable_reachability_table_remove(address);
    return 0;
}

int mesh_mgr_netmon_health_status(uint16_t source, uint8_t, uint16_t, const uint8_t *, uint16_t,
                                  const uint8_t *rx_ctx) {
    if (rx_ctx) mesh_mgr_usrctx_print_rx(rx_ctx);
    // Only the sender matters: any health status shows that the node can be reached, so the
    // reported contents are ignored. HEARTBEAT is the only state with a handler for this event, so
    // an answer outside the window is not recorded.
    HeartbeatParams p{0, source};
    dispatch(NETMON_EVENT_HEARTBEAT_CB, &p);
    return 0;
}

int mesh_mgr_netmon_remote_prov_cli_scan_status_cb(uint16_t first, uint16_t server, uint8_t, uint8_t, uint8_t,
                                                   uint8_t) {
    // A scan status counts as a sign of life from the server that sent it, just like a health
    // status; the first argument is only logged.
    HeartbeatParams p{first, server};
    dispatch(NETMON_EVENT_HEARTBEAT_CB, &p);
    return 0;
}

void netmon_internal_event_handler(void *event) {
    auto *e = static_cast<NotifyEvent *>(event);
    if (!e) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    if (e->type == kNotifyComplete) {
        MESH_LOGD("Notify netmon complete for the client %u", e->client_id);
        const uint8_t id = e->client_id;
        // Checked again because the client may have deregistered between the posting of the event
        // and its delivery.
        if (id >= 1 && id <= NETMON_MAX_CLIENTS && ctx.clients[id].in_use && ctx.clients[id].callback) {
            MESH_LOGD("netmon call back for client id = %d, netmon_complete_cb = %p", id,
                      reinterpret_cast<void *>(ctx.clients[id].callback));
            ctx.clients[id].callback();
        }
    } else {
        MESH_LOGE("unknow event type: 0x%04x", e->type);
    }
    // Ownership came with the event, so it is freed here for unknown types as well, and only after
    // the callback has returned.
    blemeshOsal_heapFree(e);
}

void mesh_mgr_netmon_get_state(uint32_t *state, uint8_t *cycle, uint8_t *mode) {
    // Each output is optional, so a caller can pass null for those it does not need.
    if (state) *state = ctx.state;
    if (cycle) *cycle = ctx.cycle;
    if (mode) *mode = ctx.mode;
}

}  // extern "C"
