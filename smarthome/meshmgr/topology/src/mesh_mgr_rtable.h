// The reachability table: the one-hop nodes this speaker hears directly and,
// for each, the nodes reachable through it; the nodeToManage list; clients
// told of every change on the manager thread.
#ifndef MESHMGR_MESH_MGR_RTABLE_H
#define MESHMGR_MESH_MGR_RTABLE_H

#include <stdint.h>

#include "meshmgr/mesh_if_network.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_BDA_LEN 6

typedef struct reachable_list_entry {
    struct reachable_list_entry *next;
    struct reachable_list_entry *prev;
    uint16_t addr;
} reachable_list_entry;

/* Ascending addresses, no duplicates. */
typedef struct reachable_list {
    reachable_list_entry *head;
} reachable_list;

typedef struct reachability_table_entry {
    struct reachability_table_entry *next;
    struct reachability_table_entry *prev;
    uint8_t bd_addr[MESH_MGR_BDA_LEN];
    uint16_t addr;
    reachable_list reachable;
} reachability_table_entry;

/* Ascending one-hop addresses, one entry per address. */
typedef struct reachability_table {
    reachability_table_entry *head;
} reachability_table;


typedef void (*rtable_update_cb)(reachability_info *table, uint16_t count);
typedef void (*nodeToManage_update_cb)(uint16_t *list, uint16_t count);

int mesh_mgr_rtable_init(void);
int mesh_mgr_rtable_register(uint8_t *client_id, rtable_update_cb update_cb, nodeToManage_update_cb manage_cb);
int mesh_mgr_rtable_deregister(uint8_t client_id);

int mesh_mgr_rtable_reachability_table_search_one_hop(uint16_t addr, uint8_t *bd_addr);
int mesh_mgr_rtable_find(uint16_t addr, reachability_table_entry **entry);
int mesh_mgr_rtable_onehop_zero(void);
int mesh_mgr_rtable_get_best_proxy(uint16_t destination, uint8_t *bd_addr, uint16_t *proxy_addr);
int mesh_mgr_rtable_generate_reachability_table(reachability_info **table, uint16_t *count);
int mesh_mgr_rtable_release_reachability_table(reachability_info *table, uint16_t count);

int mesh_mgr_rtable_reachability_table_find(reachability_table *head, uint16_t addr, reachability_table_entry **entry);
int mesh_mgr_rtable_reachability_table_add_entry(reachability_table *head, uint16_t addr, const uint8_t *bd_addr,
                                                 const reachable_list *source);
int mesh_mgr_rtable_consolidate(reachability_table *head);
int mesh_mgr_rtable_reachability_table_clear(reachability_table *head);
int mesh_mgr_rtable_reachable_list_add(reachable_list *list, uint16_t addr);
int mesh_mgr_rtable_reachable_list_copy(const reachable_list *source, reachable_list *destination);
int mesh_mgr_rtable_reachable_list_clear(reachable_list *list);
uint8_t mesh_mgr_rtable_reachable_list_contains(const reachable_list *list, uint16_t addr);

int mesh_mgr_rtable_reachability_table_add_onehop(uint16_t addr, const uint8_t *bd_addr, const reachable_list *list);
int mesh_mgr_rtable_reachability_table_remove_onehops(const uint16_t *addrs, uint16_t count);
int mesh_mgr_rtable_reachability_table_add(uint16_t new_node, uint16_t proxy, const uint8_t *proxy_bd_addr);
int mesh_mgr_rtable_reachability_table_remove(uint16_t addr);
int mesh_mgr_rtable_reachability_table_migrate(reachability_table *temporary);
MESHMGR_API int mesh_mgr_rtable_reachability_table_update(reachability_table *temporary);

int mesh_mgr_rtable_set_node_list(uint16_t count, const uint16_t *list);
int mesh_mgr_rtable_add_node_list(uint16_t addr);
uint8_t mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(uint16_t addr);
uint8_t mesh_mgr_rtable_node_to_manage_initialized(void);

#ifdef __cplusplus
}
#endif

#endif
