// Union-find over the elements 0..count; each set's root is its smallest
// member. No path compression: the sets hold tens of mesh nodes.
#include "blemesh_osal.h"
#include "mesh_mgr_algo.h"

namespace {

constexpr int32_t kNotMember = -2;
constexpr int32_t kRoot = -1;

// Root of a member, or false for an element outside the structure or a chain
// that meets a non-member.
bool rootOf(const unionfind *uf, uint32_t element, uint32_t *root) {
    uint32_t current = element;
    for (uint32_t steps = 0; steps <= uf->count; ++steps) {
        if (current > uf->count) return false;
        const int32_t entry = uf->entries[current];
        if (entry == kNotMember) return false;
        if (entry == kRoot) {
            *root = current;
            return true;
        }
        current = static_cast<uint32_t>(entry);
    }
    return false;  // a cycle cannot be built through union; refuse rather than spin
}

// Root of `element` for a union: a non-member becomes a root of its own.
bool joinRoot(unionfind *uf, uint32_t element, uint32_t *root) {
    if (uf->entries[element] == kNotMember) {
        uf->entries[element] = kRoot;
        *root = element;
        return true;
    }
    return rootOf(uf, element, root);
}

}  // namespace

extern "C" {

int unionfind_create(unionfind **handle, uint32_t count) {
    if (!handle || count == 0) return -1;
    auto *uf = static_cast<unionfind *>(blemeshOsal_heapCalloc(1, sizeof(unionfind)));
    if (!uf) return -1;
    uf->entries = static_cast<int32_t *>(blemeshOsal_heapMalloc((size_t(count) + 1) * sizeof(int32_t)));
    if (!uf->entries) {
        blemeshOsal_heapFree(uf);
        return -1;
    }
    uf->count = count;
    for (uint32_t i = 0; i <= count; ++i) uf->entries[i] = kNotMember;
    *handle = uf;
    return 0;
}

int unionfind_delete(unionfind *handle) {
    if (!handle) return -1;
    blemeshOsal_heapFree(handle->entries);
    blemeshOsal_heapFree(handle);
    return 0;
}

int unionfind_find(const unionfind *handle, uint32_t element, uint32_t *root) {
    if (!handle || !root) return -1;
    return rootOf(handle, element, root) ? 0 : -1;
}

int unionfind_union(unionfind *handle, uint32_t a, uint32_t b) {
    if (!handle || handle->count == 0 || a > handle->count || b > handle->count) return -1;
    uint32_t rootA = 0;
    uint32_t rootB = 0;
    if (!joinRoot(handle, a, &rootA) || !joinRoot(handle, b, &rootB)) return -1;
    if (rootA == rootB) return 0;
    if (rootA < rootB) handle->entries[rootB] = static_cast<int32_t>(rootA);
    else handle->entries[rootA] = static_cast<int32_t>(rootB);
    return 0;
}

}  // extern "C"
