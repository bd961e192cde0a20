// Proxy selection: a graph of the one-hop nodes, the nodes reachable through
// them and a root standing for this speaker; a minimum spanning tree hangs
// one one-hop node per connected part under the root (a hop weighs 2, a root
// edge 428 minus the node's degree), and the best connected ones win.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_algo.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_proxy.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint16_t kEmptySlot = 0xFFFF;
constexpr uint16_t kWanted = MESH_MGR_PROXY_SLOTS;
constexpr uint16_t kSwitchCompany = 0x0211, kSwitchProduct = 0x0503;

struct VmapSlot {
    uint16_t addr;
    uint16_t edges;
};

// Addresses in order of first registration, each with the number of edges it may receive.
struct Vmap {
    VmapSlot *slots = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    ~Vmap() { blemeshOsal_heapFree(slots); }

    void add(uint16_t addr) {
        for (uint32_t i = 0; i < used; ++i)
            if (slots[i].addr == addr) {
                ++slots[i].edges;
                return;
            }
        if (used < capacity) slots[used++] = {addr, 1};
    }
};

// The spanning tree's vertices with their edge arrays, freed together.
struct Vertices {
    mesh_mgr_mst_vertex *v = nullptr;
    uint32_t count = 0;
    ~Vertices() {
        if (!v) return;
        for (uint32_t i = 0; i < count; ++i) blemeshOsal_heapFree(v[i].edges);
        blemeshOsal_heapFree(v);
    }
    int32_t indexOf(uint16_t addr) const {
        for (uint32_t i = 0; i < count; ++i)
            if (v[i].address == addr) return int32_t(i);
        return -1;
    }
};

bool pxsel_create_vmap(uint16_t n, const reachability_info *table, Vmap &map) {
    uint32_t capacity = 1u + n;
    for (uint16_t i = 0; i < n; ++i) capacity += table[i].num_nodes;
    map.slots = static_cast<VmapSlot *>(blemeshOsal_heapMalloc(capacity * sizeof(VmapSlot)));
    if (!map.slots) {
        MESH_LOGE("fail to new vertice map");
        MESH_LOGE("fail to allocate vertice map");
        return false;
    }
    map.capacity = capacity;
    for (uint32_t i = 0; i < capacity; ++i) map.slots[i] = {kEmptySlot, 0};
    for (uint16_t i = 0; i < n; ++i) {
        map.add(MESH_MGR_PROXY_ROOT_ADDR);
        map.add(table[i].addr);
        for (uint16_t k = 0; k < table[i].num_nodes; ++k) {
            map.add(table[i].addr);
            map.add(table[i].nodes[k]);
        }
    }
    return true;
}

bool pxsel_create_mst_v(const Vmap &map, Vertices &out) {
    out.v = static_cast<mesh_mgr_mst_vertex *>(blemeshOsal_heapCalloc(map.used, sizeof(mesh_mgr_mst_vertex)));
    if (!out.v) {
        MESH_LOGE("fail to malloc mst vertice");
        return false;
    }
    out.count = map.used;
    for (uint32_t i = 0; i < map.used; ++i) {
        out.v[i].address = map.slots[i].addr;
        out.v[i].edges = static_cast<mesh_mgr_mst_edge *>(
            blemeshOsal_heapCalloc(map.slots[i].edges, sizeof(mesh_mgr_mst_edge)));
        if (!out.v[i].edges) {
            MESH_LOGE("fail to malloc mst vertice");
            return false;
        }
    }
    return true;
}

bool has_existing_edge(const mesh_mgr_mst_vertex &from, uint16_t to) {
    for (int32_t e = 0; e < from.edge_count; ++e)
        if (from.edges[e].neighbour == to) return true;
    return false;
}

void addEdge(mesh_mgr_mst_vertex &from, uint16_t to, int32_t weight) {
    from.edges[from.edge_count++] = {to, weight};
}

void addMultiHopEdges(uint16_t n, const reachability_info *table, Vertices &g) {
    for (uint16_t i = 0; i < n; ++i) {
        const int32_t e = g.indexOf(table[i].addr);
        for (uint16_t k = 0; k < table[i].num_nodes; ++k) {
            const uint16_t x = table[i].nodes[k];
            const int32_t xi = g.indexOf(x);
            if (x == table[i].addr) {
                MESH_LOGW("duplicated indexes (multihop): addr %u --> %u  idx %d to %d among %d vertice idx",
                          table[i].addr, x, e, xi, int(g.count));
                continue;
            }
            if (e < 0 || xi < 0) {
                MESH_LOGW("wrong indexes (multihop): addr %u --> %u  idx %d to %d among %d vertice idx",
                          table[i].addr, x, e, xi, int(g.count));
                continue;
            }
            if (!has_existing_edge(g.v[e], x)) addEdge(g.v[e], x, MESH_MGR_PROXY_HOP_WEIGHT);
            if (!has_existing_edge(g.v[xi], table[i].addr))
                addEdge(g.v[xi], table[i].addr, MESH_MGR_PROXY_HOP_WEIGHT);
        }
    }
}

void addRootEdges(uint16_t n, const reachability_info *table, Vertices &g) {
    const int32_t root = g.indexOf(MESH_MGR_PROXY_ROOT_ADDR);
    for (uint16_t i = 0; i < n; ++i) {
        const int32_t e = g.indexOf(table[i].addr);
        if (table[i].addr == MESH_MGR_PROXY_ROOT_ADDR) {
            MESH_LOGW("duplicated indexes (onehop): addr %u --> %u  idx %d to %d among %d vertice idx",
                      table[i].addr, MESH_MGR_PROXY_ROOT_ADDR, e, root, int(g.count));
            continue;
        }
        if (e < 0 || root < 0) {
            MESH_LOGW("wrong indexes (onehop): addr %u --> %u  idx %d to %d among %d vertice idx", table[i].addr,
                      MESH_MGR_PROXY_ROOT_ADDR, e, root, int(g.count));
            continue;
        }
        const int32_t weight = MESH_MGR_PROXY_ROOT_WEIGHT - g.v[e].edge_count;
        addEdge(g.v[e], MESH_MGR_PROXY_ROOT_ADDR, weight);
        addEdge(g.v[root], table[i].addr, weight);
    }
}

// The vertices hanging directly under the root, best connected first.
int pxsel_set_proxy_list(uint16_t n, const reachability_info *table, const Vertices &g, uint16_t *list_size,
                         uint16_t *list) {
    auto *candidates = static_cast<mesh_mgr_sort_entry *>(blemeshOsal_heapCalloc(g.count, sizeof(mesh_mgr_sort_entry)));
    if (!candidates) {
        MESH_LOGE("failed to sort proxy list based on number of multihop nodes");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    uint32_t found = 0;
    for (uint32_t i = 1; i < g.count; ++i) {
        if (g.v[i].parent != MESH_MGR_PROXY_ROOT_ADDR) continue;
        const reachability_info *info = pxsel_find_rtable(n, table, g.v[i].address);
        if (!info) {
            MESH_LOGW("no matching reachability info 0x%04x", g.v[i].address);
            continue;
        }
        candidates[found++] = {g.v[i].edge_count, const_cast<reachability_info *>(info)};
    }
    const int err = found ? mesh_mgr_sort_insertion_array(found, candidates, 1) : 0;
    if (err != 0) {
        MESH_LOGE("failed to sort proxy list based on number of multihop nodes");
        blemeshOsal_heapFree(candidates);
        return err;
    }
    const uint16_t take = found < *list_size ? uint16_t(found) : *list_size;
    MESH_LOGI("put %d proxies out of %d of total proxies", int(take), int(found));
    for (uint16_t i = 0; i < take; ++i) list[i] = static_cast<const reachability_info *>(candidates[i].context)->addr;
    *list_size = take;
    blemeshOsal_heapFree(candidates);
    return 0;
}

bool isSwitch(const mesh_cdb_node *node) { return node->cid == kSwitchCompany && node->pid == kSwitchProduct; }

// The elements that may become proxies, in table order, sharing the snapshot's node arrays.
reachability_info *eligibleElements(const reachability_info *table, uint16_t count, uint16_t *eligible) {
    auto *out = static_cast<reachability_info *>(blemeshOsal_heapCalloc(count, sizeof(reachability_info)));
    *eligible = 0;
    if (!out) return nullptr;
    for (uint16_t i = 0; i < count; ++i) {
        mesh_cdb_node *node = nullptr;
        if (mesh_cdb_api_get_node_reference(&node, table[i].addr) != MESH_CDB_SUCCESS || !node) {
            MESH_LOGE("Failed to get node addr = %u reference", table[i].addr);
            continue;
        }
        if (isSwitch(node)) {
            MESH_LOGI("switch addr = %u is not supported, skip", table[i].addr);
            continue;
        }
        if (!mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(table[i].addr)) {
            MESH_LOGI("bulb addr = %u is not in nodeToManage, skip", table[i].addr);
            continue;
        }
        out[(*eligible)++] = table[i];
    }
    return out;
}

// Orders the chosen proxies by how many nodes they reach, ascending address on ties.
bool sort_proxy_list(const reachability_info *table, uint16_t count, uint16_t *list, uint16_t *size) {
    mesh_mgr_sort_entry pairs[kWanted] = {};
    uint16_t kept = 0;
    for (uint16_t i = 0; i < *size; ++i) {
        const reachability_info *info = pxsel_find_rtable(count, table, list[i]);
        if (!info) {
            MESH_LOGW("no matching reachability info 0x%04x", list[i]);
            continue;
        }
        pairs[kept++] = {info->addr, const_cast<reachability_info *>(info)};
    }
    int err = kept ? mesh_mgr_sort_insertion_array(kept, pairs, 0) : 0;
    for (uint16_t i = 0; err == 0 && i < kept; ++i)
        pairs[i].value = static_cast<const reachability_info *>(pairs[i].context)->num_nodes;
    if (err == 0 && kept) err = mesh_mgr_sort_insertion_array(kept, pairs, 1);
    if (err != 0) {
        MESH_LOGE("failed to sort new proxy list. err = %u", unsigned(err));
        return false;
    }
    for (uint16_t i = 0; i < kept; ++i) list[i] = static_cast<const reachability_info *>(pairs[i].context)->addr;
    *size = kept;
    return true;
}

void emptyProxies() { mesh_mgr_proxy_update(nullptr, nullptr, 0); }

}  // namespace

extern "C" {

const reachability_info *pxsel_find_rtable(uint16_t count, const reachability_info *table, uint16_t address) {
    if (!table) return nullptr;
    for (uint16_t i = 0; i < count; ++i)
        if (table[i].addr == address) return &table[i];
    return nullptr;
}

int mesh_mgr_pxsel_algorithm(uint16_t n, const reachability_info *table, uint16_t *list_size, uint16_t *list) {
    if (!table || !list || !list_size) {
        MESH_LOGE("rtable or plist are NULL, cannot run proxy selection rtable %p plist %p",
                  static_cast<const void *>(table), static_cast<void *>(list));
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (n == 0 || *list_size == 0) {
        MESH_LOGW("table or list size are zero, no need to run proxy selection rtable size %u plist size %u", n,
                  *list_size);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("start proxy selection with %d onehop nodes", int(n));
    Vmap map;
    Vertices graph;
    if (!pxsel_create_vmap(n, table, map) || !pxsel_create_mst_v(map, graph)) {
        MESH_LOGE("faile to create structurs of minimum spanning tree");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    MESH_LOGD("created map and found %d mst vertice", int(graph.count));
    addMultiHopEdges(n, table, graph);
    addRootEdges(n, table, graph);
    MESH_LOGI("run minimum spanning tree with %d network nodes", int(graph.count));
    int err = mesh_mgr_mst_run(graph.count, MESH_MGR_PROXY_ROOT_ADDR, graph.v);
    if (err != 0) {
        MESH_LOGE("faile to run minimum spanning tree");
        return err;
    }
    err = pxsel_set_proxy_list(n, table, graph, list_size, list);
    if (err != 0) {
        MESH_LOGE("faile to set the proxy list");
        return err;
    }
    MESH_LOGI("selected %d proxy nodes", int(*list_size));
    return 0;
}

void proxy_rtable_update_cb(reachability_info *table, uint16_t count) {
    MESH_LOGI("reachability table size = %u", count);
    if (count == 0 || !table) return emptyProxies();
    uint16_t eligible = 0;
    reachability_info *selection = eligibleElements(table, count, &eligible);
    if (!selection) {
        MESH_LOGE("failed to allocate memory for reachability table");
        return;
    }
    if (eligible == 0) {
        blemeshOsal_heapFree(selection);
        return emptyProxies();
    }
    MESH_LOGI("pxsel table size = %u", eligible);
    for (uint16_t i = 0; i < eligible; ++i)
        MESH_LOGD("pxsel one hop node addr = %u, num of multi hop nodes = %u", selection[i].addr,
                  selection[i].num_nodes);
    uint16_t list[kWanted] = {};
    uint16_t size = kWanted;
    const int err = mesh_mgr_pxsel_algorithm(eligible, selection, &size, list);
    blemeshOsal_heapFree(selection);
    if (err != 0) {
        MESH_LOGE("proxy selection failed. err = %u", unsigned(err));
        return;
    }
    MESH_LOGI("selected proxy list size = %u", size);
    if (size == 0) return emptyProxies();
    if (!sort_proxy_list(table, count, list, &size)) return;
    for (uint16_t i = 0; i < size; ++i) {
        uint8_t bda[6] = {};
        char text[18];
        mesh_mgr_rtable_reachability_table_search_one_hop(list[i], bda);
        get_bd_addr_as_string(bda, text);
        MESH_LOGI("proxy[%u]: addr = %u, bda = %s", i, list[i], text);
    }
    mesh_mgr_proxy_update(list, nullptr, uint8_t(size));
}

void proxy_node_to_manage_update_cb(uint16_t *, uint16_t) {
    reachability_info *table = nullptr;
    uint16_t count = 0;
    const int err = mesh_mgr_rtable_generate_reachability_table(&table, &count);
    if (err != 0) {
        MESH_LOGE("failed to generate reachability table. err = %u", unsigned(err));
        return;
    }
    proxy_rtable_update_cb(table, count);
    if (table) mesh_mgr_rtable_release_reachability_table(table, count);
}

}  // extern "C"
