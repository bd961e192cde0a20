// The two proxy slots' addresses and BD addresses.
#include "mesh_mgr_proxy_list.h"

#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_util.h"

namespace {

constexpr int kInvalid = 4;
constexpr int kNoMemory = 7;
constexpr size_t kBdaLen = 6;

struct Slot {
    uint16_t addr;
    uint8_t bda[kBdaLen];
};

Slot slots[MESH_MGR_PROXY_SLOTS];

}  // namespace

extern "C" {

int mesh_mgr_proxy_slot_set(uint8_t slot, uint16_t addr, const uint8_t *bd_addr) {
    if (slot >= MESH_MGR_PROXY_SLOTS) return kInvalid;
    slots[slot].addr = addr;
    if (bd_addr) std::memcpy(slots[slot].bda, bd_addr, kBdaLen);
    else std::memset(slots[slot].bda, 0, kBdaLen);
    return 0;
}

int mesh_mgr_proxy_get(uint16_t **addr_list, uint8_t **bda_list, uint8_t *count) {
    if (!addr_list || !bda_list || !count) {
        MESH_LOGE("invalid parameter");
        return kInvalid;
    }
    *addr_list = nullptr;
    *bda_list = nullptr;
    uint8_t used = 0;
    for (const Slot &s : slots) used += s.addr != 0 ? 1 : 0;
    *count = 0;
    MESH_LOGD("list_size = %u", used);
    if (used == 0) return 0;
    auto *addrs = static_cast<uint16_t *>(blemeshOsal_heapMalloc(used * sizeof(uint16_t)));
    auto *bdas = static_cast<uint8_t *>(blemeshOsal_heapMalloc(used * kBdaLen));
    if (!addrs || !bdas) {
        blemeshOsal_heapFree(addrs);
        blemeshOsal_heapFree(bdas);
        return kNoMemory;
    }
    uint8_t n = 0;
    for (const Slot &s : slots) {
        if (s.addr == 0) continue;
        addrs[n] = s.addr;
        std::memcpy(bdas + n * kBdaLen, s.bda, kBdaLen);
        char text[18];
        get_bd_addr_as_string(s.bda, text);
        MESH_LOGD("proxy[%u]: addr = %u, bda = %s", n, s.addr, text);
        ++n;
    }
    *addr_list = addrs;
    *bda_list = bdas;
    *count = n;
    return 0;
}

int mesh_mgr_proxy_release(uint16_t *addr_list, uint8_t *bda_list) {
    blemeshOsal_heapFree(addr_list);
    blemeshOsal_heapFree(bda_list);
    return 0;
}

}  // extern "C"
