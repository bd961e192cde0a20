// Stand-in for the mesh controller's database-updated event until the
// controller is built: the entries are logged where it will send them.
#include "mesh_mgr_log.h"
#include "mesh_mgr_unprov.h"
#include "meshmgr/mesh_cdb.h"

extern "C" {

int mesh_controller_send_db_updated_event(uint16_t count, const void *entries) {
    const auto *e = static_cast<const mesh_cdb_node_mismatch *>(entries);
    for (uint16_t i = 0; e && i < count; ++i)
        MESH_LOGI("db updated. addr = 0x%04x, removed = %u", mesh_cdb_mismatch_address(&e[i]),
                  mesh_cdb_mismatch_reason(&e[i]));
    return 0;
}

}  // extern "C"

// The controller's network-ready flag: 0 from the controller's start, 1 from
// the first moment the network is up, never cleared afterwards. Until the
// controller is built nothing but its setter marks the network up.
namespace {
uint8_t networkReady = 0;
}

extern "C" {

int mesh_mgr_controller_init(void) {
    networkReady = 0;
    return 0;
}

uint8_t mesh_mgr_controller_is_nw_ready(void) { return networkReady; }

void mesh_mgr_controller_set_nw_ready(uint8_t ready) {
    if (ready) networkReady = 1;
    MESH_LOGI("mesh nw status ready to :%d", networkReady);
}

}  // extern "C"
