// Minimum spanning tree over the mesh nodes (Prim's algorithm, quadratic in
// the vertex count): the proxy selection picks the nodes directly below this
// speaker from it.
#include "blemesh_osal.h"
#include "mesh_mgr_algo.h"
#include "mesh_mgr_log.h"

namespace {

constexpr int kInvalid = 4;
constexpr int kFailed = 5;
constexpr int kNoMemory = 7;
constexpr int32_t kUnreached = 2147483647;

struct AddrMapEntry {
    uint16_t address;
    uint32_t index;
};

// Working set of one run; every buffer is freed when it goes out of scope.
struct mst_hnd {
    uint32_t count = 0;
    uint8_t *included = nullptr;
    int32_t *parent_idx = nullptr;
    int32_t *cur_weight = nullptr;
    AddrMapEntry *addr_map = nullptr;

    ~mst_hnd() {
        blemeshOsal_heapFree(included);
        blemeshOsal_heapFree(parent_idx);
        blemeshOsal_heapFree(cur_weight);
        blemeshOsal_heapFree(addr_map);
    }
};

void mst_addr_map_create(mst_hnd *h, const mesh_mgr_mst_vertex *vertices) {
    for (uint32_t i = 0; i < h->count; ++i) h->addr_map[i] = {vertices[i].address, i};
}

int mst_init_struct(mst_hnd *h, uint32_t count, const mesh_mgr_mst_vertex *vertices) {
    if (!vertices || count == 0) {
        MESH_LOGW("mst handler is %p or num_vertice is %d", static_cast<const void *>(vertices), static_cast<int>(count));
        return kInvalid;
    }
    h->count = count;
    h->included = static_cast<uint8_t *>(blemeshOsal_heapCalloc(count, sizeof(uint8_t)));
    if (!h->included) {
        MESH_LOGE("fail to alloc mst_hnd->included");
        return kNoMemory;
    }
    h->parent_idx = static_cast<int32_t *>(blemeshOsal_heapMalloc(count * sizeof(int32_t)));
    if (!h->parent_idx) {
        MESH_LOGE("fail to alloc mst_hnd->parent_idx");
        return kNoMemory;
    }
    h->cur_weight = static_cast<int32_t *>(blemeshOsal_heapMalloc(count * sizeof(int32_t)));
    if (!h->cur_weight) {
        MESH_LOGE("fail to alloc mst_hnd->cur_weight");
        return kNoMemory;
    }
    h->addr_map = static_cast<AddrMapEntry *>(blemeshOsal_heapMalloc(count * sizeof(AddrMapEntry)));
    if (!h->addr_map) {
        MESH_LOGE("fail to alloc mst_hnd->addr_map");
        return kNoMemory;
    }
    for (uint32_t i = 0; i < count; ++i) {
        h->parent_idx[i] = -1;
        h->cur_weight[i] = kUnreached;
    }
    MESH_LOGD("number of vertice %d", static_cast<int>(count));
    mst_addr_map_create(h, vertices);
    return 0;
}

// The first edge of `from` towards `to`, or null.
const mesh_mgr_mst_edge *edgeTo(const mesh_mgr_mst_vertex &from, uint16_t to) {
    if (!from.edges) return nullptr;
    for (int32_t e = 0; e < from.edge_count; ++e)
        if (from.edges[e].neighbour == to) return &from.edges[e];
    return nullptr;
}

// The vertex not yet included with the smallest finite weight (lowest index on ties), or -1.
int32_t selectNext(const mst_hnd *h) {
    int32_t best = -1;
    for (uint32_t i = 0; i < h->count; ++i) {
        if (h->included[i] || h->cur_weight[i] == kUnreached) continue;
        if (best < 0 || h->cur_weight[i] < h->cur_weight[best]) best = static_cast<int32_t>(i);
    }
    return best;
}

int mst_run_algorithm(mst_hnd *h, const mesh_mgr_mst_vertex *vertices) {
    for (uint32_t round = 0; round + 1 < h->count; ++round) {
        const int32_t selected = selectNext(h);
        if (selected < 0) {
            MESH_LOGE("wrong current index %d", selected);
            return kFailed;
        }
        MESH_LOGD("selected node %d", selected);
        h->included[selected] = 1;
        for (uint32_t m = 0; m < h->count; ++m) {
            const mesh_mgr_mst_edge *edge = edgeTo(vertices[selected], vertices[m].address);
            if (!edge || edge->weight < 1 || h->included[m] || edge->weight >= h->cur_weight[m]) continue;
            h->parent_idx[m] = selected;
            h->cur_weight[m] = edge->weight;
        }
    }
    return 0;
}

}  // namespace

extern "C" int mesh_mgr_mst_run(uint32_t vertex_count, uint16_t root, mesh_mgr_mst_vertex *vertices) {
    mst_hnd h;
    int err = mst_init_struct(&h, vertex_count, vertices);
    if (err != 0) {
        MESH_LOGE("fail to init struct %d", err);
        return err;
    }
    int32_t rootIndex = -1;
    for (uint32_t i = 0; i < vertex_count && rootIndex < 0; ++i)
        if (h.addr_map[i].address == root) rootIndex = static_cast<int32_t>(h.addr_map[i].index);
    if (rootIndex < 0) {
        MESH_LOGE("fail to get root %d", root);
        return 0;
    }
    h.cur_weight[rootIndex] = 0;
    h.parent_idx[rootIndex] = -1;
    err = mst_run_algorithm(&h, vertices);
    if (err != 0) {
        MESH_LOGE("fail to run algorithm %d", err);
        return err;
    }
    for (uint32_t i = 0; i < vertex_count; ++i) {
        const int32_t parent = h.parent_idx[i];
        vertices[i].parent = parent < 0 ? vertices[i].address : h.addr_map[parent].address;
    }
    return 0;
}
