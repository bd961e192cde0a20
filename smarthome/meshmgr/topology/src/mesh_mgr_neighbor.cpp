// Neighbour discovery: a table of the proxy nodes heard directly (in order
// of first sighting), a request list sorted by time-out, and a two-state
// machine. A neighbour silent for 30 s leaves the reachability table with
// its reachable nodes saved, and brings them back when it is heard again.
#include "mesh_mgr_neighbor.h"

#include <cstring>

#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint32_t kOffline = 0, kOnline = 1, kConnected = 2;
constexpr uint32_t kOpDiscover = 0, kOpGet = 1;
constexpr uint16_t kDropLogEvery = 100;
constexpr uint8_t kNetworkId = 0, kNodeIdentity = 1;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
constexpr uint16_t kClients = 255;
enum State : uint32_t { kInit = 0, kDiscover = 1, kStates = 2 };
enum Event : uint32_t {
    kEvRequestTimer = 0,
    kEvNeighborTimer = 1,
    kEvAdvertisement = 2,
    kEvStart = 3,
    kEvStop = 4,
    kEvDiscover = 5,
    kEvGet = 6,
    kEvUpdateAddr = 7,
    kEvUpdateConn = 8,
    kEvents = 9,
};

struct Neighbor {
    Neighbor *next, *prev;
    uint32_t state;
    uint16_t addr;
    uint8_t bda[6];
    mesh_mgr_timestamp_t last_seen;
    reachable_list saved;
};

struct Request {
    Request *next, *prev;
    uint8_t client_id;
    mesh_mgr_timestamp_t timeout;
    uint32_t op;
    uint16_t addr;
};

struct Client {
    uint8_t in_use;
    mesh_mgr_neighbor_discover_cb discover_cb;
    mesh_mgr_neighbor_get_cb get_cb;
};

template <typename T>
struct List {
    T *head = nullptr, *tail = nullptr;
    void append(T *e) { insertBefore(nullptr, e); }
    void insertBefore(T *at, T *e) {
        e->next = at;
        e->prev = at ? at->prev : tail;
        if (e->prev) e->prev->next = e;
        else head = e;
        if (at) at->prev = e;
        else tail = e;
    }
    void unlink(T *e) {
        if (e->prev) e->prev->next = e->next;
        else head = e->next;
        if (e->next) e->next->prev = e->prev;
        else tail = e->prev;
        e->next = e->prev = nullptr;
    }
};

struct Module {
    uint32_t state = kInit;
    uint8_t adv_client = 0;
    mesh_mgr_timer_handle request_timer = nullptr;
    mesh_mgr_timer_handle neighbor_timer = nullptr;
    Request *armed = nullptr;
    uint16_t dropped = 0;
    List<Neighbor> table;
    List<Request> requests;
    Client clients[kClients + 1] = {};
};
Module m;

struct AdvParams {
    mesh_mgr_discover_result record;
};
struct DiscoverParams {
    uint8_t client_id;
    uint32_t timeout_ms;
    uint16_t addr;
};
struct UpdateParams {
    uint8_t bda[6];
    uint16_t addr;
    uint8_t connected;
};

struct BdaText {
    char text[18];
    explicit BdaText(const uint8_t *bda) { get_bd_addr_as_string(bda, text); }
};

void dispatch(uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&mesh_mgr_neighbor_state_machine, m.state, event, nullptr, parameters);
}

bool now(mesh_mgr_timestamp_t *out) {
    if (mesh_mgr_timestamp(out) == 0) return true;
    MESH_LOGE("get current timestamp failed");
    return false;
}

// Whether `seen` plus 30 s is later than `current`.
bool recent(const mesh_mgr_timestamp_t &seen, const mesh_mgr_timestamp_t &current) {
    mesh_mgr_timestamp_t expiry = seen;
    expiry.tv_sec += MESH_MGR_NEIGHBOR_OFFLINE_S;
    return mesh_mgr_timestamp_compare(expiry, current) == 1;
}

Neighbor *findByBda(const uint8_t *bda) {
    for (Neighbor *n = m.table.head; n; n = n->next)
        if (std::memcmp(n->bda, bda, 6) == 0) return n;
    return nullptr;
}

bool isRegistered(uint8_t id) { return id != 0 && m.clients[id].in_use; }

// --- answers, posted to the internal queue ---

struct Answer {
    uint32_t type;  // 0 discover, 1 get
    uint8_t client_id;
    int status;
    uint16_t addr;
    uint8_t bda[6];
    uint16_t *addrs;
    uint8_t *bdas;
    uint16_t count;
};

void neighbor_internal_event_handler(void *data) {
    auto *a = static_cast<Answer *>(data);
    if (!a) return;
    const Client &c = m.clients[a->client_id];
    if (a->type == 0) {
        if (c.in_use && c.discover_cb) c.discover_cb(a->client_id, a->status, a->addr, a->bda);
    } else if (a->type == 1) {
        if (c.in_use && c.get_cb) c.get_cb(a->client_id, a->status, a->addrs, a->bdas, a->count);
        blemeshOsal_heapFree(a->addrs);
        blemeshOsal_heapFree(a->bdas);
    } else {
        MESH_LOGE("unknow event type: 0x%04x", a->type);
    }
    blemeshOsal_heapFree(a);
}

void post(Answer *a) {
    if (mesh_mgr_event_post_internal(neighbor_internal_event_handler, a) == 0) return;
    MESH_LOGE("failed to post event");
    blemeshOsal_heapFree(a->addrs);
    blemeshOsal_heapFree(a->bdas);
    blemeshOsal_heapFree(a);
}

void neighbor_notify_discover_cb(uint8_t client_id, int status, uint16_t addr, const uint8_t *bda) {
    if (!isRegistered(client_id) || addr == 0 || (status == 0 && !bda)) return;
    MESH_LOGI("notify discover cb. client_id = %u, status = %u, addr = %u, bda = %s", client_id, unsigned(status), addr,
              bda ? BdaText(bda).text : "null");
    auto *a = static_cast<Answer *>(blemeshOsal_heapCalloc(1, sizeof(Answer)));
    if (!a) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return;
    }
    a->type = 0;
    a->client_id = client_id;
    a->status = status;
    a->addr = addr;
    if (bda) std::memcpy(a->bda, bda, 6);
    post(a);
}

void neighbor_notify_get_cb(uint8_t client_id, int status, const uint16_t *addrs, const uint8_t *bdas,
                            uint16_t count) {
    if (!isRegistered(client_id)) return;
    MESH_LOGI("notify get cb. client_id = %u, status = %u", client_id, unsigned(status));
    for (uint16_t i = 0; i < count; ++i) MESH_LOGI("addr = %u, bda = %s", addrs[i], BdaText(bdas + 6 * i).text);
    auto *a = static_cast<Answer *>(blemeshOsal_heapCalloc(1, sizeof(Answer)));
    if (!a) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return;
    }
    a->type = 1;
    a->client_id = client_id;
    a->status = status;
    if (count) {
        a->addrs = static_cast<uint16_t *>(blemeshOsal_heapMalloc(count * sizeof(uint16_t)));
        a->bdas = static_cast<uint8_t *>(blemeshOsal_heapMalloc(size_t(count) * 6));
        if (!a->addrs) MESH_LOGE("failed to allocate buffer for addr");
        if (!a->bdas) MESH_LOGE("failed to allocate buffer for bda");
        if (!a->addrs || !a->bdas) {
            blemeshOsal_heapFree(a->addrs);
            blemeshOsal_heapFree(a->bdas);
            blemeshOsal_heapFree(a);
            return;
        }
        std::memcpy(a->addrs, addrs, count * sizeof(uint16_t));
        std::memcpy(a->bdas, bdas, size_t(count) * 6);
        a->count = count;
    }
    post(a);
}

// The online neighbours: connected, or seen within 30 s, in table order.
int neighbor_table_get_online(uint16_t **addrs, uint8_t **bdas, uint16_t *count) {
    *addrs = nullptr;
    *bdas = nullptr;
    *count = 0;
    mesh_mgr_timestamp_t current{};
    if (mesh_mgr_timestamp(&current) != 0) {
        MESH_LOGE("neighbor table entry check timestamp failed. err = %u", 5u);
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    uint16_t n = 0;
    for (Neighbor *e = m.table.head; e; e = e->next)
        if (e->state == kConnected || recent(e->last_seen, current)) ++n;
    if (n == 0) return MESH_MGR_STATUS_SUCCESS;
    auto *a = static_cast<uint16_t *>(blemeshOsal_heapCalloc(n, sizeof(uint16_t)));
    auto *b = static_cast<uint8_t *>(blemeshOsal_heapCalloc(n, 6));
    if (!a || !b) {
        MESH_LOGE("allocate buffer failed");
        blemeshOsal_heapFree(a);
        blemeshOsal_heapFree(b);
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    uint16_t i = 0;
    for (Neighbor *e = m.table.head; e && i < n; e = e->next) {
        if (e->state != kConnected && !recent(e->last_seen, current)) continue;
        a[i] = e->addr;
        std::memcpy(b + 6 * i, e->bda, 6);
        ++i;
    }
    *addrs = a;
    *bdas = b;
    *count = n;
    return MESH_MGR_STATUS_SUCCESS;
}

void answerGet(uint8_t client_id) {
    uint16_t *addrs = nullptr;
    uint8_t *bdas = nullptr;
    uint16_t count = 0;
    const int err = neighbor_table_get_online(&addrs, &bdas, &count);
    if (err != 0) neighbor_notify_get_cb(client_id, MESH_MGR_STATUS_INTERNAL_ERROR, nullptr, nullptr, 0);
    else neighbor_notify_get_cb(client_id, 0, addrs, bdas, count);
    blemeshOsal_heapFree(addrs);
    blemeshOsal_heapFree(bdas);
}

// --- the request list and its timer ---

void removeRequest(Request *r) {
    if (m.armed == r) m.armed = nullptr;
    m.requests.unlink(r);
    blemeshOsal_heapFree(r);
}

void neighbor_request_list_update_timer() {
    Request *first = m.requests.head;
    if (!first) {
        if (m.armed) {
            m.armed = nullptr;
            MESH_LOGD("neighbor request list is empty. stop request timer");
        }
        mesh_mgr_timer_stop(m.request_timer);
        return;
    }
    mesh_mgr_timestamp_t current{};
    if (!now(&current)) return;
    if (mesh_mgr_timestamp_compare(first->timeout, current) != 1) {
        MESH_LOGE("next timeout neighbor_request_list_entry is NULL");
        return;
    }
    if (m.armed == first) return;
    uint32_t ms = 0;
    mesh_mgr_timestamp_diff_ms(first->timeout, current, &ms);
    if (ms == 0) {
        MESH_LOGE("diff between next timeout entry and current timestamp is 0. timeout_ts.tv_sec = %llu "
                  "timeout_ts.tv_nsec = %llu current_ts.tv_sec = %llu current_ts.tv_nsec = %llu ",
                  (unsigned long long)first->timeout.tv_sec, (unsigned long long)first->timeout.tv_nsec,
                  (unsigned long long)current.tv_sec, (unsigned long long)current.tv_nsec);
        return;
    }
    m.armed = first;
    int err = mesh_mgr_timer_stop(m.request_timer);
    if (err != 0) MESH_LOGE("stop timer failed. err = %u", unsigned(err));
    err = mesh_mgr_timer_start(m.request_timer, ms);
    if (err != 0) MESH_LOGE("start timer failed. err = %u", unsigned(err));
}

int neighbor_request_list_add(uint8_t client_id, uint32_t op, uint32_t timeout_ms, uint16_t addr) {
    if (client_id == 0 || timeout_ms == 0 || !isRegistered(client_id) || (op == kOpDiscover && addr == 0))
        return MESH_MGR_STATUS_INVALID_PARAM;
    for (Request *r = m.requests.head; r; r = r->next)
        if (r->client_id == client_id && (op == kOpGet || (r->op == kOpDiscover && r->addr == addr)))
            return MESH_MGR_STATUS_DUPLICATED;
    mesh_mgr_timestamp_t current{};
    if (mesh_mgr_timestamp(&current) != 0) return MESH_MGR_STATUS_INTERNAL_ERROR;
    auto *r = static_cast<Request *>(blemeshOsal_heapCalloc(1, sizeof(Request)));
    if (!r) return MESH_MGR_STATUS_NO_MEMORY;
    r->client_id = client_id;
    r->op = op;
    r->addr = addr;
    r->timeout = current;
    r->timeout.tv_sec += timeout_ms / 1000;
    r->timeout.tv_nsec += int64_t(timeout_ms % 1000) * kNsPerMs;
    if (r->timeout.tv_nsec >= kNsPerSec) {
        r->timeout.tv_sec += 1;
        r->timeout.tv_nsec -= kNsPerSec;
    }
    Request *at = m.requests.head;
    while (at && mesh_mgr_timestamp_compare(at->timeout, r->timeout) != 1) at = at->next;
    m.requests.insertBefore(at, r);
    for (Request *q = m.requests.head; q; q = q->next)
        MESH_LOGD("request: client_id = %u, op = %u, addr = %u, timeout = %llu.%09llu", q->client_id, q->op, q->addr,
                  (unsigned long long)q->timeout.tv_sec, (unsigned long long)q->timeout.tv_nsec);
    return MESH_MGR_STATUS_SUCCESS;
}

// Answers every pending discover request for `addr` with the BD address.
void answerDiscovers(uint16_t addr, const uint8_t *bda) {
    bool answered = false;
    Request *next = nullptr;
    for (Request *r = m.requests.head; r; r = next) {
        next = r->next;
        if (r->op != kOpDiscover || r->addr != addr) continue;
        neighbor_notify_discover_cb(r->client_id, 0, addr, bda);
        removeRequest(r);
        answered = true;
    }
    if (answered) neighbor_request_list_update_timer();
}

// --- handlers ---

int discover_in_state(void *) {
    const int err = mesh_mgr_adv_discover(m.adv_client, 1);
    if (err != 0) {
        MESH_LOGE("enable adv discover failed. err = %u", unsigned(err));
        return 0;
    }
    return mesh_mgr_timer_start(m.neighbor_timer, MESH_MGR_NEIGHBOR_TICK_MS) == 0 ? 1 : 0;
}

int discover_out_state(void *) {
    const int err = mesh_mgr_adv_discover(m.adv_client, 0);
    if (err != 0) MESH_LOGE("disable adv discover failed. err = %u", unsigned(err));
    return mesh_mgr_timer_stop(m.neighbor_timer) == 0 ? 1 : 0;
}

int accept(void *) { return 1; }

void transitionFailed(uint32_t target, void *) {
    MESH_LOGE("target_state = %u", target);
    MESH_LOGW("state transision failure is not handled");
}

void neighbor_init_event_handler_start(void *, void *) {
    mesh_mgr_sm_transit(&mesh_mgr_neighbor_state_machine, &m.state, kDiscover, nullptr);
}

void neighbor_discover_event_handler_stop(void *, void *) {
    while (Neighbor *n = m.table.head) {
        mesh_mgr_rtable_reachable_list_clear(&n->saved);
        m.table.unlink(n);
        blemeshOsal_heapFree(n);
    }
    while (Request *r = m.requests.head) {
        if (r->op == kOpGet) neighbor_notify_get_cb(r->client_id, NEIGHBOR_STATUS_STOPPED, nullptr, nullptr, 0);
        else neighbor_notify_discover_cb(r->client_id, NEIGHBOR_STATUS_STOPPED, r->addr, nullptr);
        removeRequest(r);
    }
    neighbor_request_list_update_timer();
    mesh_mgr_sm_transit(&mesh_mgr_neighbor_state_machine, &m.state, kInit, nullptr);
}

bool isSwitch(const mesh_cdb_node *node) { return node && node->cid == 0x0211 && node->pid == 0x0503; }

bool eligible(uint16_t addr) {
    mesh_cdb_node *node = nullptr;
    if (addr == 0 || mesh_cdb_api_get_node_reference(&node, addr) != MESH_CDB_SUCCESS || !isSwitch(node)) return true;
    return mesh_cdb_api_is_unicast_addr_in_tessel_range(addr) != 0;
}

// The sender's address from a node identity: the provisioned node whose
// identity hash matches, or 0.
uint16_t byIdentity(const uint8_t *hash, const uint8_t *random, bool *dropped) {
    uint16_t count = 0;
    uint16_t *list = nullptr;
    if (mesh_cdb_api_create_all_prov_nodes_list(&count, &list) != MESH_CDB_SUCCESS) {
        MESH_LOGE("create all prov nodes list failed");
        *dropped = true;
        return 0;
    }
    uint16_t found = 0;
    for (uint16_t i = 0; i < count && !found; ++i)
        if (mesh_gateway && mesh_gateway->pxNodeIdentityMatch &&
            mesh_gateway->pxNodeIdentityMatch(hash, random, list[i]) == 0)
            found = list[i];
    mesh_cdb_api_release_all_prov_nodes_list(list);
    *dropped = found == 0;
    return found;
}

void goOnline(Neighbor *n) {
    n->state = kOnline;
    reachable_list_entry *next = nullptr;
    for (reachable_list_entry *r = n->saved.head; r; r = next) {
        next = r->next;
        if (mesh_cdb_api_is_node_in_network(r->addr)) continue;
        if (r->prev) r->prev->next = r->next;
        else n->saved.head = r->next;
        if (r->next) r->next->prev = r->prev;
        blemeshOsal_heapFree(r);
    }
    const int err = mesh_mgr_rtable_reachability_table_add_onehop(n->addr, n->bda, &n->saved);
    if (err != 0) MESH_LOGE("reachability_table_add_onehop failed. err = %u", unsigned(err));
    mesh_mgr_rtable_reachable_list_clear(&n->saved);
    MESH_LOGI("neighbor table entry went online. addr = %u, bda = %s, state = %u, tv_sec = %llu, tv_nsec = %llu ",
              n->addr, BdaText(n->bda).text, n->state, (unsigned long long)n->last_seen.tv_sec,
              (unsigned long long)n->last_seen.tv_nsec);
}

void neighbor_discover_event_handler_discover_cb(void *, void *parameters) {
    const mesh_mgr_discover_result &r = static_cast<AdvParams *>(parameters)->record;
    if (r.rssi < MESH_MGR_NEIGHBOR_RSSI_MIN) {
        if (++m.dropped >= kDropLogEvery) {
            m.dropped = 0;
            MESH_LOGI("Neighbor monitor dropping proxy beacon bda = %s, rssi = %d", BdaText(r.address).text, r.rssi);
        } else {
            MESH_LOGD("Neighbor monitor dropping proxy beacon bda = %s, rssi = %d", BdaText(r.address).text, r.rssi);
        }
        return;
    }
    uint16_t addr = 0;
    Neighbor *n = findByBda(r.address);
    if (r.kind == kNetworkId) {
        if (!mesh_gateway || !mesh_gateway->pxNetworkIdMatch || mesh_gateway->pxNetworkIdMatch(r.identity) != 0)
            return;
        addr = n ? n->addr : 0;
    } else if (r.kind == kNodeIdentity) {
        bool dropped = false;
        addr = byIdentity(r.identity, r.identity + 8, &dropped);
        if (dropped) return;
    } else {
        MESH_LOGE("invalid identity type. identity_type = %u", r.kind);
        return;
    }
    if (addr && !mesh_cdb_api_is_node_in_network(addr)) addr = 0;
    if (n) {
        n->addr = addr;
        now(&n->last_seen);
        if (n->state == kOffline && eligible(addr)) goOnline(n);
    } else {
        n = static_cast<Neighbor *>(blemeshOsal_heapCalloc(1, sizeof(Neighbor)));
        if (!n) {
            MESH_LOGE("neighbor table create entry failed. err = %u", unsigned(MESH_MGR_STATUS_NO_MEMORY));
            return;
        }
        n->state = kOnline;
        n->addr = addr;
        std::memcpy(n->bda, r.address, 6);
        now(&n->last_seen);
        m.table.append(n);
        MESH_LOGI("new neighbor table entry. addr = %u, bda = %s, state = %u, tv_sec = %llu, tv_nsec = %llu ", addr,
                  BdaText(n->bda).text, n->state, (unsigned long long)n->last_seen.tv_sec,
                  (unsigned long long)n->last_seen.tv_nsec);
    }
    if (addr) answerDiscovers(addr, n->bda);
}

void neighbor_discover_event_handler_neighbor_timer_cb(void *, void *) {
    mesh_mgr_timestamp_t current{};
    now(&current);
    uint16_t expired = 0;
    for (Neighbor *n = m.table.head; n; n = n->next) {
        if (!n->addr) continue;
        if (!mesh_cdb_api_is_node_in_network(n->addr)) {
            n->addr = 0;
            continue;
        }
        if (n->state == kOnline && !recent(n->last_seen, current)) ++expired;
    }
    if (expired == 0) return;
    auto *list = static_cast<uint16_t *>(blemeshOsal_heapCalloc(expired, sizeof(uint16_t)));
    if (!list) {
        MESH_LOGE("allocate buffer failed");
        return;
    }
    uint16_t taken = 0, listed = 0;
    for (Neighbor *n = m.table.head; n && taken < expired; n = n->next) {
        if (!n->addr || n->state != kOnline || recent(n->last_seen, current)) continue;
        ++taken;
        n->state = kOffline;
        reachability_table_entry *entry = nullptr;
        const int err = mesh_mgr_rtable_find(n->addr, &entry);
        if (err != 0 || !entry) {
            MESH_LOGE("mesh_mgr_rtable_find failed. err = %u, addr = %u", unsigned(err), n->addr);
            continue;
        }
        if (mesh_mgr_rtable_reachable_list_copy(&entry->reachable, &n->saved) != 0)
            MESH_LOGE("copy reachable list failed. addr = %u", n->addr);
        list[listed++] = n->addr;
        MESH_LOGI("neighbor table entry went offline. addr = %u, bda = %s, state = %u, tv_sec = %llu tv_nsec = %llu ",
                  n->addr, BdaText(n->bda).text, n->state, (unsigned long long)n->last_seen.tv_sec,
                  (unsigned long long)n->last_seen.tv_nsec);
    }
    if (listed) mesh_mgr_rtable_reachability_table_remove_onehops(list, listed);
    blemeshOsal_heapFree(list);
}

void neighbor_discover_event_handler_discover(void *, void *parameters) {
    const auto *p = static_cast<DiscoverParams *>(parameters);
    MESH_LOGI("handle discover event. client_id = %u, timeout_ms = %u, addr = %u", p->client_id, p->timeout_ms,
              p->addr);
    const int err = neighbor_request_list_add(p->client_id, kOpDiscover, p->timeout_ms, p->addr);
    if (err == 0) return neighbor_request_list_update_timer();
    MESH_LOGE("neighbor request list add failed. err = %u. client_id = %u, timeout_ms = %u, addr = %u, op = %u",
              unsigned(err), p->client_id, p->timeout_ms, p->addr, kOpDiscover);
}

void neighbor_discover_event_handler_get(void *, void *parameters) {
    const auto *p = static_cast<DiscoverParams *>(parameters);
    if (p->timeout_ms == 0) return answerGet(p->client_id);
    const int err = neighbor_request_list_add(p->client_id, kOpGet, p->timeout_ms, 0);
    if (err == 0) return neighbor_request_list_update_timer();
    MESH_LOGE("neighbor request list add failed. err = %u. client_id = %u, timeout_ms = %u, addr = %u, op = %u",
              unsigned(err), p->client_id, p->timeout_ms, 0u, kOpGet);
    neighbor_notify_get_cb(p->client_id, err, nullptr, nullptr, 0);
}

void neighbor_discover_event_handler_request_timer_cb(void *, void *) {
    mesh_mgr_timestamp_t current{};
    if (!now(&current)) return;
    m.armed = nullptr;  // it fired
    while (Request *r = m.requests.head) {
        if (mesh_mgr_timestamp_compare(r->timeout, current) == 1) break;
        if (r->op == kOpGet) {
            uint16_t *addrs = nullptr;
            uint8_t *bdas = nullptr;
            uint16_t count = 0;
            if (neighbor_table_get_online(&addrs, &bdas, &count) != 0) {
                MESH_LOGE("failed to get online neighbors");
                return;
            }
            neighbor_notify_get_cb(r->client_id, 0, addrs, bdas, count);
            blemeshOsal_heapFree(addrs);
            blemeshOsal_heapFree(bdas);
        } else if (r->op == kOpDiscover) {
            neighbor_notify_discover_cb(r->client_id, NEIGHBOR_STATUS_TIME_OUT, r->addr, nullptr);
        } else {
            MESH_LOGE("invalid neighbor_request_list_entry. op = %u", r->op);
        }
        removeRequest(r);
    }
    neighbor_request_list_update_timer();
}

void neighbor_discover_event_handler_update_addr(void *, void *parameters) {
    const auto *p = static_cast<UpdateParams *>(parameters);
    if (!mesh_cdb_api_is_node_in_network(p->addr)) {
        MESH_LOGW("neighbor is not in network. addr = %u", p->addr);
        return;
    }
    Neighbor *n = findByBda(p->bda);
    if (!n) {
        MESH_LOGW("neighbor table find by bda failed. neighbor_table_entry = NULL. bda = %s", BdaText(p->bda).text);
        return;
    }
    n->addr = p->addr;
    MESH_LOGI("updated neighbor table entry. addr = %u, bda = %s, state = %utv_sec = %llu tv_nsec = %llu ", n->addr,
              BdaText(n->bda).text, n->state, (unsigned long long)n->last_seen.tv_sec,
              (unsigned long long)n->last_seen.tv_nsec);
}

void neighbor_discover_event_handler_update_conn_state(void *, void *parameters) {
    const auto *p = static_cast<UpdateParams *>(parameters);
    MESH_LOGI("handle update conn state event. bda = %s, is_connected = %s", BdaText(p->bda).text,
              p->connected ? "true" : "false");
    Neighbor *n = findByBda(p->bda);
    if (!n) {
        MESH_LOGW("neighbor table find by bda failed. neighbor_table_entry = NULL. bda = %s", BdaText(p->bda).text);
        return;
    }
    n->state = p->connected ? kConnected : kOnline;
    now(&n->last_seen);
    MESH_LOGI("updated neighbor table entry. addr = %u, bda = %s, state = %u, tv_sec = %llu tv_nsec = %llu ", n->addr,
              BdaText(n->bda).text, n->state, (unsigned long long)n->last_seen.tv_sec,
              (unsigned long long)n->last_seen.tv_nsec);
    if (p->connected && n->addr) answerDiscovers(n->addr, n->bda);
}

void neighbor_discover_cb(uint8_t client_id, const mesh_mgr_discover_result *result) {
    if (!result || client_id != m.adv_client) return;
    AdvParams p{*result};
    dispatch(kEvAdvertisement, &p);
}

void neighbor_timer_cb(mesh_mgr_timer_handle handle, void *) {
    if (!handle) {
        MESH_LOGE("invalid paramter(s)");
        return;
    }
    if (handle == m.request_timer) return dispatch(kEvRequestTimer, nullptr);
    if (handle == m.neighbor_timer) return dispatch(kEvNeighborTimer, nullptr);
    MESH_LOGE("unknown timer handle. timer_handle = %p", handle);
}

const mesh_mgr_sm_event_handler kInitEvents[kEvents] = {nullptr, nullptr, nullptr, neighbor_init_event_handler_start};
const mesh_mgr_sm_event_handler kDiscoverEvents[kEvents] = {
    neighbor_discover_event_handler_request_timer_cb,
    neighbor_discover_event_handler_neighbor_timer_cb,
    neighbor_discover_event_handler_discover_cb,
    nullptr,
    neighbor_discover_event_handler_stop,
    neighbor_discover_event_handler_discover,
    neighbor_discover_event_handler_get,
    neighbor_discover_event_handler_update_addr,
    neighbor_discover_event_handler_update_conn_state,
};
const mesh_mgr_sm_state kStatesTable[kStates] = {
    {accept, accept, transitionFailed, kInitEvents},
    {discover_in_state, discover_out_state, transitionFailed, kDiscoverEvents},
};

void clearAll() {
    while (Neighbor *n = m.table.head) {
        mesh_mgr_rtable_reachable_list_clear(&n->saved);
        m.table.unlink(n);
        blemeshOsal_heapFree(n);
    }
    while (Request *r = m.requests.head) removeRequest(r);
    if (m.request_timer) mesh_mgr_timer_destroy(m.request_timer);
    if (m.neighbor_timer) mesh_mgr_timer_destroy(m.neighbor_timer);
    if (m.adv_client) mesh_mgr_adv_deregister(m.adv_client);
    m = Module{};
}

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_neighbor_state_machine = {0, kStates, 0, kEvents, kStatesTable};

int mesh_mgr_neighbor_init(void) {
    clearAll();
    if (mesh_mgr_adv_register(neighbor_discover_cb, MESH_MGR_DISCOVER_PROXY, &m.adv_client) != 0) {
        MESH_LOGE("failed to register adv client id");
        m.adv_client = 0;
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_timer_create(&m.request_timer, 0, neighbor_timer_cb, nullptr) != 0 ||
        mesh_mgr_timer_create(&m.neighbor_timer, 1, neighbor_timer_cb, nullptr) != 0) {
        MESH_LOGE("failed to create timer");
        clearAll();
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

void mesh_mgr_neighbor_deinit(void) { clearAll(); }

int mesh_mgr_neighbor_register(mesh_mgr_neighbor_discover_cb discover_cb, mesh_mgr_neighbor_get_cb get_cb,
                               uint8_t *client_id) {
    if (!client_id) return MESH_MGR_STATUS_INVALID_PARAM;
    for (uint16_t id = 1; id <= kClients; ++id) {
        if (m.clients[id].in_use) continue;
        m.clients[id] = Client{1, discover_cb, get_cb};
        *client_id = uint8_t(id);
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("find unused client id failed");
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_neighbor_deregister(uint8_t client_id) {
    if (!isRegistered(client_id)) return MESH_MGR_STATUS_INVALID_PARAM;
    m.clients[client_id] = Client{};
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_start(void) {
    dispatch(kEvStart, nullptr);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_stop(void) {
    dispatch(kEvStop, nullptr);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_discover(uint8_t client_id, uint32_t timeout_ms, uint16_t address) {
    if (client_id == 0 || timeout_ms == 0 || address == 0 || !isRegistered(client_id))
        return MESH_MGR_STATUS_INVALID_PARAM;
    DiscoverParams p{client_id, timeout_ms, address};
    dispatch(kEvDiscover, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_get(uint8_t client_id, uint32_t timeout_ms) {
    if (!isRegistered(client_id)) return MESH_MGR_STATUS_INVALID_PARAM;
    DiscoverParams p{client_id, timeout_ms, 0};
    dispatch(kEvGet, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_is_online(uint16_t address, uint8_t *online) {
    if (address == 0 || !online) return MESH_MGR_STATUS_INVALID_PARAM;
    *online = 0;
    for (Neighbor *n = m.table.head; n; n = n->next)
        if (n->addr == address && (n->state == kOnline || n->state == kConnected)) *online = 1;
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_update_addr(const uint8_t *bda, uint16_t address) {
    if (!bda || address == 0) return MESH_MGR_STATUS_INVALID_PARAM;
    UpdateParams p{{}, address, 0};
    std::memcpy(p.bda, bda, 6);
    dispatch(kEvUpdateAddr, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_neighbor_update_conn_state(const uint8_t *bda, uint8_t connected) {
    if (!bda) return MESH_MGR_STATUS_INVALID_PARAM;
    UpdateParams p{{}, 0, uint8_t(connected ? 1 : 0)};
    std::memcpy(p.bda, bda, 6);
    dispatch(kEvUpdateConn, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
