// Lookups on the current database used across the manager.
#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"

using namespace meshcdb;

namespace {

uint32_t elementCount(const mesh_cdb_node *n) {
    uint32_t count = 0;
    for (const mesh_cdb_element *e = n->elements.first; e; e = e->next) ++count;
    return count;
}

}  // namespace

extern "C" {

mesh_cdb_result mesh_cdb_api_get_node_reference(mesh_cdb_node **out, uint16_t address) {
    if (!out) {
        MESH_LOGE("Invalid node reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = nullptr;
    mesh_cdb *cdb = state().current;
    if (!cdb) {
        MESH_LOGE("Failed to get CDB, is it initialized?");
        return MESH_CDB_FAILURE;
    }
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (n->blacklisted) continue;
        const uint32_t count = elementCount(n);
        const bool inside = count ? address >= n->unicast_address && uint32_t(address) < n->unicast_address + count
                                  : address == n->unicast_address;
        if (inside) {
            *out = n;
            return MESH_CDB_SUCCESS;
        }
    }
    return MESH_CDB_FAILURE;
}

}  // extern "C"
