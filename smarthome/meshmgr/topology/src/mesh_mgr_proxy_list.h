// The proxy slots' addresses as the reachability table asks for them first.
#ifndef MESHMGR_MESH_MGR_PROXY_LIST_H
#define MESHMGR_MESH_MGR_PROXY_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_PROXY_SLOTS 2

/* The slots holding an address, in slot order, in two new heap arrays (6
 * bytes per BD address); none gives null arrays and count 0. 0, 4, 7. */
int mesh_mgr_proxy_get(uint16_t **addr_list, uint8_t **bda_list, uint8_t *count);
int mesh_mgr_proxy_release(uint16_t *addr_list, uint8_t *bda_list);
/* Sets a slot's address and BD address without running its state machine
 * (tests of the table's proxy look-ups); 4 for a slot out of range. */
int mesh_mgr_proxy_slot_set(uint8_t slot, uint16_t addr, const uint8_t *bd_addr);

#ifdef __cplusplus
}
#endif

#endif
