// The advertising bearer: the four advertising instances and their queue,
// the discovery clients, advertising reports, and the source address offset
// and bearer fields of a transmit user context.
#ifndef MESHMGR_MESH_MGR_ADV_H
#define MESHMGR_MESH_MGR_ADV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_ADV_INSTANCES 4
#define MESH_MGR_ADV_INTERVAL_MS 100
#define MESH_MGR_ADV_DURATION_MS 1000
#define MESH_MGR_ADV_DATA_MAX 31
#define MESH_MGR_ADV_QUEUE_FULL 50

enum mesh_mgr_discover_type { MESH_MGR_DISCOVER_UNPROV = 1, MESH_MGR_DISCOVER_PROXY = 2 };
/* Bearer of an unprovisioned device result (its kind). */
enum mesh_mgr_discover_bearer {
    MESH_MGR_DISCOVER_BEARER_ADV = 1,
    MESH_MGR_DISCOVER_BEARER_GATT = 2,
    MESH_MGR_DISCOVER_BEARER_REMOTE = 3,
};
enum mesh_mgr_bearer_type { MESH_MGR_BEARER_ADV = 1, MESH_MGR_BEARER_GATT = 2 };

/* What a discovery client receives, valid only during the call. */
typedef struct mesh_mgr_discover_result {
    uint8_t address[6];
    int32_t rssi;
    uint8_t discover_type;
    uint8_t zero;
    uint8_t kind; /* type 1: bearer 1 adv, 2 GATT, 3 remote; type 2: 0 network ID, 1 node identity */
    uint8_t identity[16];
    uint16_t oob_info;
    uint16_t net_key_index;
    uint16_t server_address;
} mesh_mgr_discover_result;

typedef void (*mesh_mgr_adv_client_cb)(uint8_t client_id, const mesh_mgr_discover_result *result);

extern const uint8_t prov_service_header[8];
extern const uint8_t proxy_netid_header[9];
extern const uint8_t proxy_nodeid_header[9];

int mesh_mgr_adv_init(void);
int mesh_mgr_adv_deinit(void);
uint8_t mesh_mgr_adv_get_num_max_instances(void);

/* Empties every client slot (init and deinit). */
void mesh_mgr_adv_clear_clients(void);
int mesh_mgr_adv_register(mesh_mgr_adv_client_cb callback, uint8_t discover_type, uint8_t *client_id);
int mesh_mgr_adv_deregister(uint8_t client_id);
int mesh_mgr_adv_discover(uint8_t client_id, uint8_t enable);
int mesh_mgr_adv_scan(uint8_t enable);
int mesh_mgr_adv_process_discover(const mesh_mgr_discover_result *result);
/* data: the 32 bytes of a scan record (the advertising data, zero-padded). */
int process_mesh_adv_pkt(const uint8_t *data, const uint8_t *address, int32_t rssi);

int mesh_mgr_adv_send(const uint8_t *data, uint16_t length, const uint8_t *app_ctx, void *word1, void *word2);
int mesh_mgr_adv_process_send_started(uint32_t status, uint8_t index);
int mesh_mgr_adv_process_send_complete(uint32_t status, uint8_t index);

int mesh_mgr_bearer_srcaddr_offset_adv(uint16_t *offset);
int mesh_mgr_bearer_srcaddr_offset_gatt(void *ignored, uint16_t *offset);
int mesh_mgr_bearer_set_usrctx_adv(uint8_t *tx_ctx);
int mesh_mgr_bearer_set_usrctx_gatt(uint8_t *tx_ctx, uint16_t gatt_handle);

#ifdef __cplusplus
}
#endif

#endif
