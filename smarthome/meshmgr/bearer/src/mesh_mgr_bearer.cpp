// Which of this speaker's unicast addresses a message leaves from, and the
// bearer fields of a transmit user context. Advertising packets rotate over
// the addresses after the first, one per instance, so packets on the air
// together never share a source address; GATT uses the one after those.
#include <algorithm>
#include <cstring>

#include "mesh_mgr_adv.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Chooses the source address offset for a bearer and writes it, with the bearer type, into a raw
// transmit context. Both context setters ask for the offset first and write nothing if that fails,
// so a failed call leaves the context as it was. `rotation` is shared by all advertising lookups:
// it holds the zero-based next position and moves on after each lookup that has addresses to
// rotate over.
uint8_t rotation = 0;

void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Writes byte by byte, lowest first, so the field needs no alignment: 0x01020304 is stored as 04
// 03 02 01.
void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

extern "C" {

int mesh_mgr_bearer_srcaddr_offset_adv(uint16_t *offset) {
    if (!offset) return MESH_MGR_STATUS_INVALID_PARAM;
    const uint8_t total = mesh_cdb_api_get_num_tessel_addresses();
    *offset = 0;
    if (total == 0) {
        MESH_LOGE("number of tessel address is zero");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    // Offset 0 is the first address, so at most total - 1 others can rotate. With 5 addresses and
    // 3 instances the offsets run 1, 2, 3, 1; with one address the spread is 0 and the offset
    // stays 0.
    const uint8_t spread = std::min<uint8_t>(mesh_mgr_adv_get_num_max_instances(), uint8_t(total - 1));
    if (spread > 0) {
        *offset = uint16_t(rotation % spread + 1);
        rotation = uint8_t((rotation + 1) % spread);
    }
    MESH_LOGD("result %u srcaddr_offset 0x%04x", 0u, *offset);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_bearer_srcaddr_offset_gatt(void *, uint16_t *offset) {
    if (!offset) return MESH_MGR_STATUS_INVALID_PARAM;
    const uint8_t total = mesh_cdb_api_get_num_tessel_addresses();
    *offset = 0;
    if (total == 0) {
        MESH_LOGE("number of tessel address is zero");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    // Advertising uses offsets up to the instance count, so GATT takes the next one. With 3
    // instances that is 4, which needs at least 5 addresses; with fewer the offset stays 0, the
    // first address.
    const uint16_t gattOffset = uint16_t(mesh_mgr_adv_get_num_max_instances() + 1);
    if (total > gattOffset) *offset = gattOffset;
    MESH_LOGD("result %u tot_num_addr %u srcaddr_offset %u", 0u, total, *offset);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_bearer_set_usrctx_adv(uint8_t *tx_ctx) {
    if (!tx_ctx) {
        MESH_LOGW("no usr_ctx.");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    uint16_t offset = 0;
    const int result = mesh_mgr_bearer_srcaddr_offset_adv(&offset);
    if (result != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("fail to get srcaddr offset");
        return result;
    }
    putLe32(tx_ctx + MESH_MGR_USRCTX_BEARER, MESH_MGR_BEARER_ADV);
    putLe16(tx_ctx + MESH_MGR_USRCTX_TX_SRC_OFFSET, offset);
    MESH_LOGD("set usr_ctx. bearer type %u addr_offset %u", unsigned(MESH_MGR_BEARER_ADV), offset);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_bearer_set_usrctx_gatt(uint8_t *tx_ctx, uint16_t gatt_handle) {
    if (!tx_ctx || gatt_handle == 0) {
        MESH_LOGW("no usr_ctx.");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    uint16_t offset = 0;
    const int result = mesh_mgr_bearer_srcaddr_offset_gatt(nullptr, &offset);
    if (result != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("fail to get srcaddr offset");
        return result;
    }
    putLe32(tx_ctx + MESH_MGR_USRCTX_BEARER, MESH_MGR_BEARER_GATT);
    putLe16(tx_ctx + MESH_MGR_USRCTX_HANDLE, gatt_handle);
    putLe16(tx_ctx + MESH_MGR_USRCTX_TX_SRC_OFFSET, offset);
    MESH_LOGD("set usr_ctx. bearer type %u conn_handle %u addr_offset %u", unsigned(MESH_MGR_BEARER_GATT), gatt_handle,
              offset);
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
