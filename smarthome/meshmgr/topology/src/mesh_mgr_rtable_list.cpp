// Operations on any reachability table (the current one or a temporary one)
// and on reachable lists: ordered inserts, copies, clearing, consolidation.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_algo.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_rtable.h"

namespace {

constexpr int kFailed = 5;
constexpr int kInvalid = 4;
constexpr int kNoMemory = 7;
constexpr int kPresent = 10;

reachability_table_entry *findEntry(const reachability_table *head, uint16_t addr) {
    for (reachability_table_entry *e = head->head; e; e = e->next)
        if (e->addr == addr) return e;
    return nullptr;
}

void insertEntry(reachability_table *head, reachability_table_entry *entry) {
    reachability_table_entry *before = head->head;
    reachability_table_entry *last = nullptr;
    while (before && before->addr <= entry->addr) {
        last = before;
        before = before->next;
    }
    entry->prev = last;
    entry->next = before;
    if (before) before->prev = entry;
    if (last) last->next = entry;
    else head->head = entry;
}

bool listContains(const reachable_list *list, uint16_t addr) {
    for (const reachable_list_entry *r = list->head; r; r = r->next)
        if (r->addr == addr) return true;
    return false;
}

uint16_t largestAddress(const reachability_table *head) {
    uint16_t largest = 0;
    for (const reachability_table_entry *e = head->head; e; e = e->next) {
        if (e->addr > largest) largest = e->addr;
        for (const reachable_list_entry *r = e->reachable.head; r; r = r->next)
            if (r->addr > largest) largest = r->addr;
    }
    return largest;
}

// Owns a union-find structure for the length of a consolidation.
struct UnionFindOwner {
    unionfind *uf = nullptr;
    ~UnionFindOwner() {
        if (uf) unionfind_delete(uf);
    }
};

// Owns the temporary address list of a consolidation.
struct ListOwner {
    reachable_list list{};
    ~ListOwner() { mesh_mgr_rtable_reachable_list_clear(&list); }
};

}  // namespace

extern "C" {

uint8_t mesh_mgr_rtable_reachable_list_contains(const reachable_list *list, uint16_t addr) {
    return list && listContains(list, addr) ? 1 : 0;
}

int mesh_mgr_rtable_reachability_table_find(reachability_table *head, uint16_t addr, reachability_table_entry **entry) {
    if (!head || !entry) return kInvalid;
    *entry = findEntry(head, addr);
    return 0;
}

int mesh_mgr_rtable_reachable_list_add(reachable_list *list, uint16_t addr) {
    if (!list) return kInvalid;
    reachable_list_entry *before = list->head;
    reachable_list_entry *last = nullptr;
    while (before && before->addr < addr) {
        last = before;
        before = before->next;
    }
    if (before && before->addr == addr) return kPresent;
    auto *r = static_cast<reachable_list_entry *>(blemeshOsal_heapCalloc(1, sizeof(reachable_list_entry)));
    if (!r) return kNoMemory;
    r->addr = addr;
    r->prev = last;
    r->next = before;
    if (before) before->prev = r;
    if (last) last->next = r;
    else list->head = r;
    return 0;
}

int mesh_mgr_rtable_reachable_list_clear(reachable_list *list) {
    if (!list) return kInvalid;
    reachable_list_entry *r = list->head;
    while (r) {
        reachable_list_entry *next = r->next;
        blemeshOsal_heapFree(r);
        r = next;
    }
    list->head = nullptr;
    return 0;
}

int mesh_mgr_rtable_reachable_list_copy(const reachable_list *source, reachable_list *destination) {
    if (!source || !destination) {
        if (destination) mesh_mgr_rtable_reachable_list_clear(destination);
        return kInvalid;
    }
    for (const reachable_list_entry *r = source->head; r; r = r->next) {
        const int err = mesh_mgr_rtable_reachable_list_add(destination, r->addr);
        if (err != 0) {
            MESH_LOGE("reachable list add failed. err = %u", static_cast<unsigned>(err));
            mesh_mgr_rtable_reachable_list_clear(destination);
            return kFailed;
        }
    }
    return 0;
}

int mesh_mgr_rtable_reachability_table_add_entry(reachability_table *head, uint16_t addr, const uint8_t *bd_addr,
                                                 const reachable_list *source) {
    if (!head || !bd_addr) {
        MESH_LOGE("invalid parameter(s)");
        return kInvalid;
    }
    if (findEntry(head, addr)) {
        MESH_LOGE("reachability_table_entry exists in reachability table. addr = %u", addr);
        return kFailed;
    }
    auto *entry = static_cast<reachability_table_entry *>(blemeshOsal_heapCalloc(1, sizeof(reachability_table_entry)));
    if (!entry) {
        MESH_LOGE("failed to allocate buffer");
        return kNoMemory;
    }
    entry->addr = addr;
    std::memcpy(entry->bd_addr, bd_addr, MESH_MGR_BDA_LEN);
    if (source) {
        const int err = mesh_mgr_rtable_reachable_list_copy(source, &entry->reachable);
        if (err != 0) {
            MESH_LOGE("reachable_list_copy failed. err = %u", static_cast<unsigned>(err));
            blemeshOsal_heapFree(entry);
            return kFailed;
        }
    }
    insertEntry(head, entry);
    return 0;
}

int mesh_mgr_rtable_reachability_table_clear(reachability_table *head) {
    if (!head) return kInvalid;
    reachability_table_entry *e = head->head;
    while (e) {
        reachability_table_entry *next = e->next;
        mesh_mgr_rtable_reachable_list_clear(&e->reachable);
        blemeshOsal_heapFree(e);
        e = next;
    }
    head->head = nullptr;
    return 0;
}

int mesh_mgr_rtable_consolidate(reachability_table *head) {
    if (!head) return kInvalid;
    if (!head->head) return 0;
    const uint16_t largest = largestAddress(head);
    UnionFindOwner sets;
    if (unionfind_create(&sets.uf, largest) != 0) {
        MESH_LOGE("create union find failed. max_addr = %d", largest);
        return kFailed;
    }
    ListOwner all;
    for (reachability_table_entry *e = head->head; e; e = e->next) {
        mesh_mgr_rtable_reachable_list_add(&all.list, e->addr);
        unionfind_union(sets.uf, e->addr, e->addr);
        for (const reachable_list_entry *r = e->reachable.head; r; r = r->next) {
            unionfind_union(sets.uf, e->addr, r->addr);
            mesh_mgr_rtable_reachable_list_add(&all.list, r->addr);
        }
        mesh_mgr_rtable_reachable_list_clear(&e->reachable);
    }
    for (reachability_table_entry *e = head->head; e; e = e->next) {
        uint32_t own = 0;
        if (unionfind_find(sets.uf, e->addr, &own) != 0) continue;
        for (const reachable_list_entry *r = all.list.head; r; r = r->next) {
            uint32_t other = 0;
            if (r->addr == e->addr || unionfind_find(sets.uf, r->addr, &other) != 0 || other != own) continue;
            mesh_mgr_rtable_reachable_list_add(&e->reachable, r->addr);
        }
    }
    return 0;
}

}  // extern "C"
