// Small algorithms of the topology code: a stable insertion sort of
// (value, context) pairs, a minimum spanning tree over the mesh nodes and a
// union-find structure. Written for tens of nodes; no state between calls.
#ifndef MESHMGR_MESH_MGR_ALGO_H
#define MESHMGR_MESH_MGR_ALGO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mesh_mgr_sort_entry {
    int32_t value;
    void *context;
} mesh_mgr_sort_entry;

/* Sorts in place, ascending when `descending` is 0; equal values keep their order. */
int mesh_mgr_sort_insertion_array(uint32_t count, mesh_mgr_sort_entry *array, uint8_t descending);
int sort_copy_arrentry(mesh_mgr_sort_entry *destination, const mesh_mgr_sort_entry *source);
int mesh_mgr_sort_print_array(uint32_t count, const mesh_mgr_sort_entry *array);

typedef struct mesh_mgr_mst_edge {
    uint16_t neighbour;
    int32_t weight;
} mesh_mgr_mst_edge;

typedef struct mesh_mgr_mst_vertex {
    uint16_t address;
    int32_t edge_count;
    mesh_mgr_mst_edge *edges;
    uint16_t parent; /* output */
} mesh_mgr_mst_vertex;

/* Prim's algorithm from the vertex with `root`; edges are directed. 0, 4
 * invalid input, 5 disconnected, 7 out of memory. */
int mesh_mgr_mst_run(uint32_t vertex_count, uint16_t root, mesh_mgr_mst_vertex *vertices);

typedef struct unionfind {
    int32_t *entries; /* count + 1 entries: -2 not a member, -1 a root, else the parent */
    uint32_t count;
} unionfind;

int unionfind_create(unionfind **handle, uint32_t count);
int unionfind_delete(unionfind *handle);
int unionfind_find(const unionfind *handle, uint32_t element, uint32_t *root);
int unionfind_union(unionfind *handle, uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif
