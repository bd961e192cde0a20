// Stand-in for neighbour discovery's two hooks that GATT links call: a
// link's connection state and a proxy's unicast address. They only log
// until neighbour discovery tracks nodes itself.
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {

void mesh_mgr_neighbor_update_conn_state(const uint8_t *bda, uint8_t connected) {
    if (!bda) return;
    char text[18];
    get_bd_addr_as_string(bda, text);
    MESH_LOGD("bda = %s, connected = %u", text, connected);
}

void mesh_mgr_neighbor_update_addr(const uint8_t *bda, uint16_t address) {
    if (!bda) return;
    char text[18];
    get_bd_addr_as_string(bda, text);
    MESH_LOGD("bda = %s, addr = 0x%04x", text, address);
}

int mesh_mgr_neighbor_stop(void) {
    MESH_LOGI("neighbor discovery stop");
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
