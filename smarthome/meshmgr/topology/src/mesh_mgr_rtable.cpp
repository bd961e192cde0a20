// The current reachability table, its clients and their notifications, the
// best-proxy answer and the nodeToManage list. Manager thread only.
#include "mesh_mgr_rtable.h"

#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_algo.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_proxy_list.h"
#include "mesh_mgr_util.h"

namespace {

constexpr int kNotFound = 1;
constexpr int kNoClient = 3;
constexpr int kInvalid = 4;
constexpr int kFailed = 5;
constexpr int kNoMemory = 7;
constexpr int kPresent = 10;

constexpr unsigned kClientSlots = 256;
constexpr uint8_t kFirstClient = 1;
constexpr uint8_t kLastClient = 254;
constexpr uint16_t kFirstGroupAddress = 0x8000;

constexpr uint16_t kEventReachability = 0;
constexpr uint16_t kEventNodeToManage = 1;

constexpr const char *kMetricSource = "deda/2/02880400";

struct Client {
    uint8_t in_use;
    rtable_update_cb update_cb;
    nodeToManage_update_cb manage_cb;
};

struct RtableContext {
    Client clients[kClientSlots];
    reachability_table current;
    uint8_t populated;
    uint16_t *node_list;
    uint16_t node_count;
    uint8_t node_initialized;
};

RtableContext ctx;

struct RtableEvent {
    uint16_t type;
    reachability_info *table;
    uint16_t count;
};

void unlink(reachability_table *head, reachability_table_entry *e) {
    if (e->prev) e->prev->next = e->next;
    else head->head = e->next;
    if (e->next) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void freeEntry(reachability_table_entry *e) {
    mesh_mgr_rtable_reachable_list_clear(&e->reachable);
    blemeshOsal_heapFree(e);
}

// Unlinks `e` from its table and puts it into `head` in address order.
void moveEntry(reachability_table *from, reachability_table *head, reachability_table_entry *e) {
    unlink(from, e);
    reachability_table_entry *before = head->head;
    reachability_table_entry *last = nullptr;
    while (before && before->addr <= e->addr) {
        last = before;
        before = before->next;
    }
    e->prev = last;
    e->next = before;
    if (before) before->prev = e;
    if (last) last->next = e;
    else head->head = e;
}

uint16_t countOf(const reachable_list *list) {
    uint16_t n = 0;
    for (const reachable_list_entry *r = list->head; r; r = r->next) ++n;
    return n;
}

bool listsEqual(const reachable_list *a, const reachable_list *b) {
    const reachable_list_entry *x = a->head;
    const reachable_list_entry *y = b->head;
    for (; x && y; x = x->next, y = y->next)
        if (x->addr != y->addr) return false;
    return !x && !y;
}

bool rtable_reachability_table_compare(const reachability_table *a, const reachability_table *b) {
    const reachability_table_entry *x = a->head;
    const reachability_table_entry *y = b->head;
    for (; x && y; x = x->next, y = y->next)
        if (x->addr != y->addr || !listsEqual(&x->reachable, &y->reachable)) return false;
    return !x && !y;
}

void releaseInfo(reachability_info *table, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) blemeshOsal_heapFree(table[i].nodes);
    blemeshOsal_heapFree(table);
}

int rtable_reachability_table_to_array(reachability_info **out, uint16_t *count) {
    uint16_t entries = 0;
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next) ++entries;
    *out = nullptr;
    *count = 0;
    if (entries == 0) return 0;
    auto *table = static_cast<reachability_info *>(blemeshOsal_heapCalloc(entries, sizeof(reachability_info)));
    if (!table) {
        MESH_LOGE("failed to allocate memory for reachability table");
        return kNoMemory;
    }
    uint16_t i = 0;
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next, ++i) {
        table[i].addr = e->addr;
        const uint16_t n = countOf(&e->reachable);
        if (n == 0) continue;
        table[i].nodes = static_cast<uint16_t *>(blemeshOsal_heapMalloc(n * sizeof(uint16_t)));
        if (!table[i].nodes) {
            MESH_LOGE("failed to allocate memory for nodes in reachability table");
            releaseInfo(table, i);
            return kNoMemory;
        }
        table[i].num_nodes = n;
        uint16_t k = 0;
        for (const reachable_list_entry *r = e->reachable.head; r; r = r->next) table[i].nodes[k++] = r->addr;
    }
    *out = table;
    *count = entries;
    return 0;
}

void rtable_internal_event_handler(void *data) {
    auto *event = static_cast<RtableEvent *>(data);
    if (!event) return;
    if (event->type == kEventReachability) {
        for (unsigned id = kFirstClient; id <= kLastClient; ++id) {
            const Client &c = ctx.clients[id];
            if (!c.in_use || !c.update_cb) continue;
            MESH_LOGD("rtable_update_cb: rtable client id: %d, rtable size: %d ", id, event->count);
            c.update_cb(event->table, event->count);
        }
        if (event->table) releaseInfo(event->table, event->count);
    } else if (event->type == kEventNodeToManage) {
        // The list may have been replaced since the post: clients get the one current now.
        for (unsigned id = kFirstClient; id <= kLastClient; ++id) {
            const Client &c = ctx.clients[id];
            if (!c.in_use || !c.manage_cb) continue;
            MESH_LOGD("nodeToManage_update_cb: rtable client id: %d, nodeToManage list size: %d ", id, ctx.node_count);
            c.manage_cb(ctx.node_list, ctx.node_count);
        }
    } else {
        MESH_LOGW("unknow event type: 0x%04x", event->type);
    }
    blemeshOsal_heapFree(event);
}

void rtable_notify_reachability_table_update_cb() {
    auto *event = static_cast<RtableEvent *>(blemeshOsal_heapCalloc(1, sizeof(RtableEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return;
    }
    const int err = rtable_reachability_table_to_array(&event->table, &event->count);
    if (err != 0) {
        MESH_LOGE("convert reachablity table to array failed. check_res = %u", static_cast<unsigned>(err));
        blemeshOsal_heapFree(event);
        return;
    }
    for (uint16_t i = 0; i < event->count; ++i) {
        MESH_LOGI("addr = %u, num_nodes = %u", event->table[i].addr, event->table[i].num_nodes);
        for (uint16_t k = 0; k < event->table[i].num_nodes; ++k)
            MESH_LOGI("reachable[%u] = %u", k, event->table[i].nodes[k]);
    }
    event->type = kEventReachability;
    if (mesh_mgr_event_post_internal(rtable_internal_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        if (event->table) releaseInfo(event->table, event->count);
        blemeshOsal_heapFree(event);
        return;
    }
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, kMetricSource, MESH_MGR_METRIC_COMPONENT, "reachability",
               "reachability_update", 1, "count", nullptr);
}

void rtable_notify_node_to_manage_update_cb() {
    auto *event = static_cast<RtableEvent *>(blemeshOsal_heapCalloc(1, sizeof(RtableEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return;
    }
    event->type = kEventNodeToManage;
    if (mesh_mgr_event_post(rtable_internal_event_handler, event) != 0) {
        MESH_LOGE("failed to post event");
        blemeshOsal_heapFree(event);
    }
}

bool rtable_is_node_reachable(const reachability_table_entry *e, uint16_t destination) {
    if (e->addr == destination) {
        MESH_LOGD("found. 0x%04x is one hop", destination);
        return true;
    }
    if (mesh_mgr_rtable_reachable_list_contains(&e->reachable, destination)) {
        MESH_LOGD("found. 0x%04x is multi hop of 0x%04x", destination, e->addr);
        return true;
    }
    return false;
}

// Position of an entry in the current table, for the visited marks.
int indexOf(const reachability_table_entry *wanted) {
    int i = 0;
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next, ++i)
        if (e == wanted) return i;
    return -1;
}

const reachability_table_entry *rtable_get_best_proxy_connected(uint16_t destination, uint8_t *visited) {
    uint16_t *addrs = nullptr;
    uint8_t *bdas = nullptr;
    uint8_t count = 0;
    const int err = mesh_mgr_proxy_get(&addrs, &bdas, &count);
    const reachability_table_entry *answer = nullptr;
    uint16_t last = 0;
    if (err != 0) {
        MESH_LOGW("failed to get proxy list. res %u", static_cast<unsigned>(err));
    } else if (!addrs || count == 0) {
        MESH_LOGW("selected_proxy_addr_list is NULL");
    } else {
        for (uint8_t i = 0; i < count && !answer; ++i) {
            last = addrs[i];
            reachability_table_entry *e = nullptr;
            mesh_mgr_rtable_reachability_table_find(&ctx.current, addrs[i], &e);
            const int index = e ? indexOf(e) : -1;
            if (index < 0 || visited[index]) continue;
            visited[index] = 1;
            if (rtable_is_node_reachable(e, destination)) answer = e;
            else MESH_LOGD("proxy is not found. addr = %u, proxy addr = %u", destination, addrs[i]);
        }
        if (!answer) MESH_LOGD("not found best proxy. node 0x%04x proxy 0x%04x", destination, last);
    }
    mesh_mgr_proxy_release(addrs, bdas);
    return answer;
}

const reachability_table_entry *rtable_get_best_proxy_any(uint16_t destination, uint8_t *visited) {
    int i = 0;
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next, ++i) {
        if (visited[i]) continue;
        visited[i] = 1;
        if (rtable_is_node_reachable(e, destination)) return e;
    }
    return nullptr;
}

void logTable() {
    MESH_LOGI("reachability table:");
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next) {
        char bda[18];
        get_bd_addr_as_string(e->bd_addr, bda);
        MESH_LOGI("proxy: addr = %u, bda = %s", e->addr, bda);
        for (const reachable_list_entry *r = e->reachable.head; r; r = r->next) MESH_LOGI("reachable: addr = %u", r->addr);
    }
}

// Stores a sorted copy of `list` (count entries) as the nodeToManage list and notifies.
int storeNodeList(uint16_t count, const uint16_t *list) {
    uint16_t *stored = nullptr;
    if (count > 0) {
        auto *pairs = static_cast<mesh_mgr_sort_entry *>(blemeshOsal_heapCalloc(count, sizeof(mesh_mgr_sort_entry)));
        if (!pairs) {
            MESH_LOGE("failed to allocate buffer");
            return kNoMemory;
        }
        for (uint16_t i = 0; i < count; ++i) pairs[i] = {list[i], nullptr};
        const int err = mesh_mgr_sort_insertion_array(count, pairs, 0);
        if (err != 0) {
            MESH_LOGE("failed to sort nodeToManage list. err = %u", static_cast<unsigned>(err));
            blemeshOsal_heapFree(pairs);
            return kFailed;
        }
        stored = static_cast<uint16_t *>(blemeshOsal_heapMalloc(count * sizeof(uint16_t)));
        if (!stored) {
            MESH_LOGE("failed to allocate buffer");
            blemeshOsal_heapFree(pairs);
            return kNoMemory;
        }
        for (uint16_t i = 0; i < count; ++i) stored[i] = static_cast<uint16_t>(pairs[i].value);
        blemeshOsal_heapFree(pairs);
    }
    blemeshOsal_heapFree(ctx.node_list);
    ctx.node_list = stored;
    ctx.node_count = count;
    ctx.node_initialized = 1;
    rtable_notify_node_to_manage_update_cb();
    return 0;
}

}  // namespace

extern "C" {

int mesh_mgr_rtable_init(void) {
    MESH_LOGI("reachability table init");
    std::memset(ctx.clients, 0, sizeof(ctx.clients));
    mesh_mgr_rtable_reachability_table_clear(&ctx.current);
    ctx.populated = 0;
    blemeshOsal_heapFree(ctx.node_list);
    ctx.node_list = nullptr;
    ctx.node_count = 0;
    ctx.node_initialized = 0;
    return 0;
}

int mesh_mgr_rtable_register(uint8_t *client_id, rtable_update_cb update_cb, nodeToManage_update_cb manage_cb) {
    if (!client_id) {
        MESH_LOGE("invalid parameter(s)");
        return kInvalid;
    }
    for (unsigned id = kFirstClient; id <= kLastClient; ++id) {
        if (ctx.clients[id].in_use) continue;
        ctx.clients[id] = {1, update_cb, manage_cb};
        *client_id = static_cast<uint8_t>(id);
        return 0;
    }
    MESH_LOGE("search for free client id failed");
    return kNoClient;
}

int mesh_mgr_rtable_deregister(uint8_t client_id) {
    if (client_id == 0) return kInvalid;
    if (!ctx.clients[client_id].in_use) {
        MESH_LOGE("search for client id failed. client_id = %u", client_id);
        return kNoClient;
    }
    ctx.clients[client_id] = {};
    return 0;
}

int mesh_mgr_rtable_reachability_table_search_one_hop(uint16_t addr, uint8_t *bd_addr) {
    if (addr == 0 || !bd_addr) {
        MESH_LOGE("invalid parameters");
        return kInvalid;
    }
    reachability_table_entry *e = nullptr;
    mesh_mgr_rtable_reachability_table_find(&ctx.current, addr, &e);
    if (!e) {
        MESH_LOGD("one hop node is not found. addr = %u", addr);
        return kNotFound;
    }
    std::memcpy(bd_addr, e->bd_addr, MESH_MGR_BDA_LEN);
    return 0;
}

int mesh_mgr_rtable_find(uint16_t addr, reachability_table_entry **entry) {
    return mesh_mgr_rtable_reachability_table_find(&ctx.current, addr, entry);
}

int mesh_mgr_rtable_onehop_zero(void) {
    if (ctx.current.head) return 0;
    MESH_LOGI("Rechability table is empty");
    return 1;
}

int mesh_mgr_rtable_get_best_proxy(uint16_t destination, uint8_t *bd_addr, uint16_t *proxy_addr) {
    if (!bd_addr || !proxy_addr) return kInvalid;
    logTable();
    std::memset(bd_addr, 0, MESH_MGR_BDA_LEN);
    *proxy_addr = 0;
    if (destination == 0 || destination >= kFirstGroupAddress) return kInvalid;
    if (!ctx.current.head) return kNotFound;
    uint16_t entries = 0;
    for (const reachability_table_entry *e = ctx.current.head; e; e = e->next) ++entries;
    auto *visited = static_cast<uint8_t *>(blemeshOsal_heapCalloc(entries, 1));
    if (!visited) return kNoMemory;
    const reachability_table_entry *answer = rtable_get_best_proxy_connected(destination, visited);
    if (!answer) answer = rtable_get_best_proxy_any(destination, visited);
    blemeshOsal_heapFree(visited);
    if (!answer) {
        MESH_LOGI("proxy is not found. addr = %u, proxy addr = %u", destination, 0);
        return kNotFound;
    }
    std::memcpy(bd_addr, answer->bd_addr, MESH_MGR_BDA_LEN);
    *proxy_addr = answer->addr;
    MESH_LOGI("proxy is found. addr = %u, proxy addr = %u", destination, answer->addr);
    return 0;
}

int mesh_mgr_rtable_generate_reachability_table(reachability_info **table, uint16_t *count) {
    if (!table || !count) return kInvalid;
    const int err = rtable_reachability_table_to_array(table, count);
    if (err != 0) {
        MESH_LOGE("convert reachability table to array failed. err = %u", static_cast<unsigned>(err));
        return kNotFound;
    }
    return 0;
}

int mesh_mgr_rtable_release_reachability_table(reachability_info *table, uint16_t count) {
    if (!table || count == 0) {
        MESH_LOGE("invalid parameters");
        return kNotFound;
    }
    releaseInfo(table, count);
    return 0;
}

int mesh_mgr_rtable_reachability_table_add_onehop(uint16_t addr, const uint8_t *bd_addr, const reachable_list *list) {
    if (addr == 0 || !bd_addr) {
        MESH_LOGE("invalid parameters");
        return kNotFound;
    }
    reachability_table_entry *e = nullptr;
    mesh_mgr_rtable_reachability_table_find(&ctx.current, addr, &e);
    if (e) {
        MESH_LOGW("reachability_table_entry exists. addr = %u", addr);
        return kPresent;
    }
    const int err = mesh_mgr_rtable_reachability_table_add_entry(&ctx.current, addr, bd_addr, list);
    if (err != 0) {
        MESH_LOGE("reachability_table_add_entry failed. err = %u, addr = %u", static_cast<unsigned>(err), addr);
        return kFailed;
    }
    mesh_mgr_rtable_consolidate(&ctx.current);
    rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_reachability_table_remove_onehops(const uint16_t *addrs, uint16_t count) {
    if (!addrs || count == 0) {
        MESH_LOGE("invalid parameters");
        return kNotFound;
    }
    bool removed = false;
    for (uint16_t i = 0; i < count; ++i) {
        reachability_table_entry *e = nullptr;
        mesh_mgr_rtable_reachability_table_find(&ctx.current, addrs[i], &e);
        if (!e) {
            MESH_LOGW("reachability_table_find failed. addr not found, addr = %u", addrs[i]);
            continue;
        }
        unlink(&ctx.current, e);
        freeEntry(e);
        removed = true;
    }
    if (removed) rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_reachability_table_add(uint16_t new_node, uint16_t proxy, const uint8_t *proxy_bd_addr) {
    if (!proxy_bd_addr) return kInvalid;
    ctx.populated = 1;
    reachability_table_entry *e = nullptr;
    mesh_mgr_rtable_reachability_table_find(&ctx.current, proxy, &e);
    if (e) {
        if (new_node == proxy) {
            MESH_LOGE("new node exists in reachability table");
            return kFailed;
        }
        if (mesh_mgr_rtable_reachable_list_add(&e->reachable, new_node) != 0) {
            MESH_LOGE("failed to add reachable list entry");
            return kFailed;
        }
    } else {
        const int err = mesh_mgr_rtable_reachability_table_add_entry(&ctx.current, proxy, proxy_bd_addr, nullptr);
        if (err != 0) return err == kNoMemory ? kNoMemory : kFailed;
    }
    MESH_LOGI("reachability table is updated");
    rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_reachability_table_remove(uint16_t addr) {
    reachability_table_entry *e = nullptr;
    mesh_mgr_rtable_reachability_table_find(&ctx.current, addr, &e);
    if (e) {
        unlink(&ctx.current, e);
        freeEntry(e);
        MESH_LOGI("removed one-hop node entry. addr 0x%04x", addr);
    } else {
        MESH_LOGI("no one-hop entry of the node. skip addr 0x%04x", addr);
    }
    unsigned removed = 0;
    for (reachability_table_entry *o = ctx.current.head; o; o = o->next) {
        for (reachable_list_entry *r = o->reachable.head; r; r = r->next) {
            if (r->addr != addr) continue;
            if (r->prev) r->prev->next = r->next;
            else o->reachable.head = r->next;
            if (r->next) r->next->prev = r->prev;
            blemeshOsal_heapFree(r);
            ++removed;
            break;  // a list holds an address once
        }
    }
    MESH_LOGI("removed multi-hop node entry. addr 0x%04x count %u", addr, removed);
    MESH_LOGI("reachability table is updated");
    rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_reachability_table_migrate(reachability_table *temporary) {
    if (!temporary) {
        MESH_LOGE("invalid parameter(s)");
        return kInvalid;
    }
    if (ctx.populated == 1 && rtable_reachability_table_compare(temporary, &ctx.current)) {
        MESH_LOGI("reachability table is not updated");
        return 0;
    }
    ctx.populated = 1;
    if (mesh_mgr_rtable_reachability_table_clear(&ctx.current) != 0) {
        MESH_LOGE("clear reachability table failed");
        return kFailed;
    }
    ctx.current.head = temporary->head;
    temporary->head = nullptr;
    MESH_LOGI("reachability table is updated");
    rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_reachability_table_update(reachability_table *temporary) {
    if (!temporary) return kInvalid;
    if (ctx.populated == 0) {
        ctx.populated = 1;
        // Moved in address order; an address the table holds already keeps
        // one entry that gains the moved entry's reachable nodes.
        while (temporary->head) {
            reachability_table_entry *t = temporary->head;
            reachability_table_entry *existing = nullptr;
            mesh_mgr_rtable_reachability_table_find(&ctx.current, t->addr, &existing);
            if (!existing) {
                moveEntry(temporary, &ctx.current, t);
                continue;
            }
            for (const reachable_list_entry *r = t->reachable.head; r; r = r->next)
                mesh_mgr_rtable_reachable_list_add(&existing->reachable, r->addr);
            unlink(temporary, t);
            freeEntry(t);
        }
        mesh_mgr_rtable_consolidate(&ctx.current);
        rtable_notify_reachability_table_update_cb();
        return 0;
    }
    if (!temporary->head) {
        mesh_mgr_rtable_consolidate(&ctx.current);
        return 0;
    }
    bool changed = false;
    for (reachability_table_entry *t = temporary->head; t; t = t->next) {
        reachability_table_entry *existing = nullptr;
        mesh_mgr_rtable_reachability_table_find(&ctx.current, t->addr, &existing);
        if (existing) {
            if (listsEqual(&existing->reachable, &t->reachable)) continue;
            mesh_mgr_rtable_reachable_list_clear(&existing->reachable);
            existing->reachable.head = t->reachable.head;
            t->reachable.head = nullptr;
            changed = true;
            continue;
        }
        const int err = mesh_mgr_rtable_reachability_table_add_entry(&ctx.current, t->addr, t->bd_addr, &t->reachable);
        if (err != 0) {
            MESH_LOGE("reachability_table_add_entry failed. err = %u, addr = %u", static_cast<unsigned>(err), t->addr);
            continue;
        }
        changed = true;
    }
    mesh_mgr_rtable_consolidate(&ctx.current);
    if (changed) rtable_notify_reachability_table_update_cb();
    return 0;
}

int mesh_mgr_rtable_set_node_list(uint16_t count, const uint16_t *list) {
    MESH_LOGI("set nodeToManage list: number of nodes %u at list %p", count, static_cast<const void *>(list));
    if (count > 0 && !list) return kInvalid;
    return storeNodeList(count, list);
}

int mesh_mgr_rtable_add_node_list(uint16_t addr) {
    MESH_LOGI("add unicast address %d to nodeToManage list", addr);
    if (addr == 0) {
        MESH_LOGE("node unicast address %d is invalid", addr);
        return kInvalid;
    }
    const uint16_t count = static_cast<uint16_t>(ctx.node_count + 1);
    if (count == 0) return kNoMemory;  // the u16 count cannot grow further
    auto *grown = static_cast<uint16_t *>(blemeshOsal_heapMalloc(count * sizeof(uint16_t)));
    if (!grown) {
        MESH_LOGE("failed to allocate buffer");
        return kNoMemory;
    }
    if (ctx.node_count > 0) std::memcpy(grown, ctx.node_list, ctx.node_count * sizeof(uint16_t));
    grown[count - 1] = addr;
    const int err = storeNodeList(count, grown);
    blemeshOsal_heapFree(grown);
    return err;
}

uint8_t mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(uint16_t addr) {
    for (uint16_t i = 0; i < ctx.node_count; ++i)
        if (ctx.node_list[i] == addr) return 1;
    return 0;
}

uint8_t mesh_mgr_rtable_node_to_manage_initialized(void) { return ctx.node_initialized; }

}  // extern "C"
