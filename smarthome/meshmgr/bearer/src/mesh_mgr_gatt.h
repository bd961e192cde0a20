// GATT links to mesh nodes: the connection scheduler (clients, requests by
// priority, one LE connection at a time), the per-link state machine that
// brings a link up and down, and the proxy bearer on a ready link.
#ifndef MESHMGR_MESH_MGR_GATT_H
#define MESHMGR_MESH_MGR_GATT_H

#include <stdint.h>

#include "mesh_mgr_sm.h"
#include "mesh_mgr_timer.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets the limits, records and events shared by the sources that schedule, run and use GATT links.
// A client registers for an id, asks for a connection by address and then works with the link
// through a handle that indexes gatt_links. Bluetooth results enter through the
// mesh_mgr_gatt_process functions and reach the link's state machine as events, while answers to
// clients go out through the gatt_notify functions. Handles run from 1 to 3, and 0 stands for no
// link.
#define MESH_MGR_GATT_HANDLES 3
// Ids are 8 bits wide and 0 is refused, so 255 is the most that can be told apart; a larger count
// needs a wider id type in every signature.
#define MESH_MGR_GATT_CLIENTS 255
#define MESH_MGR_GATT_PRIORITIES 5
#define MESH_MGR_GATT_CONNECT_TIMEOUT_MS 10000
#define MESH_MGR_GATT_BACKOFF_MS 5000
// Bounds one set-up or disconnect step. The timer starts once the step's requests were accepted,
// and a retry starts it afresh.
#define MESH_MGR_GATT_STEP_TIMEOUT_MS 10000
/* How long a disconnect waits for the packets already queued to be written. */
#define MESH_MGR_GATT_DRAIN_TIMEOUT_MS 10000
// Counts the tries after the first one, so a step that keeps reporting failure runs three times in
// all.
#define MESH_MGR_GATT_RETRIES 2
#define MESH_MGR_GATT_LOCAL_MTU 69
#define MESH_MGR_GATT_PACKET_MAX 600

// 16-bit UUIDs assigned by the Bluetooth SIG for mesh provisioning and proxy. The client writes to
// a Data In characteristic and gets notifications from a Data Out one.
#define MESH_MGR_UUID_PROV_SERVICE 0x1827
#define MESH_MGR_UUID_PROXY_SERVICE 0x1828
#define MESH_MGR_UUID_PROV_DATA_IN 0x2ADB
#define MESH_MGR_UUID_PROV_DATA_OUT 0x2ADC
#define MESH_MGR_UUID_PROXY_DATA_IN 0x2ADD
#define MESH_MGR_UUID_PROXY_DATA_OUT 0x2ADE

// The link machine reports success as status 0 with the link's handle, and failure as status -1
// with handle 0.
typedef void (*mesh_mgr_gatt_connect_cb)(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda);
typedef void (*mesh_mgr_gatt_disconnect_cb)(uint8_t client_id, uint16_t gatt_handle, int32_t status,
                                            const uint8_t *bda);
typedef void (*mesh_mgr_gatt_filter_status_cb)(uint8_t client_id, uint16_t net_idx, uint16_t address,
                                               uint16_t gatt_handle, int32_t status, uint8_t filter_type,
                                               uint16_t list_size);

// One client's interest in a connection, allocated on the heap. A ready link runs at the smallest
// interval found on its list.
typedef struct client_id_list_entry {
    struct client_id_list_entry *next;
    uint8_t client_id;
    uint32_t priority;
    uint16_t interval;
} client_id_list_entry;

typedef struct client_id_list {
    client_id_list_entry *head;
    client_id_list_entry **tail;
} client_id_list;

typedef struct con_req {
    struct con_req *next;
    uint8_t client_id;
    uint8_t bda[6];
    uint16_t service_uuid;
    uint32_t priority;
    uint16_t interval;
} con_req;

typedef struct con_req_list {
    con_req *head;
    con_req **tail;
} con_req_list;

/* Parameters of the connect event (the layout of a request). */
typedef struct gatt_connect_params {
    uint8_t client_id;
    uint8_t bda[6];
    uint16_t service_uuid;
    uint32_t priority;
    uint16_t interval;
} gatt_connect_params;

typedef struct gatt_abort_params {
    uint8_t client_id;
    uint8_t bda[6];
} gatt_abort_params;

typedef struct gatt_conn_state_params {
    int32_t conn_handle;
    uint8_t bda[6];
    int32_t status;
    int32_t new_state; /* 2 connected, 0 disconnected */
} gatt_conn_state_params;

// A characteristic the peer must offer. The notify flag has to match both ways, so a peer that
// supports notification where 0 is asked for is turned down too.
typedef struct gatt_required_char {
    uint16_t uuid;
    uint8_t notify;
} gatt_required_char;

typedef struct gatt_packet {
    struct gatt_packet *next;
    uint8_t sent;
    uint8_t data[MESH_MGR_GATT_PACKET_MAX];
    uint8_t length;
} gatt_packet;

// Record of one link; its place in gatt_links is the handle. It is cleared when the link returns
// to init and then used again, with the same timer.
typedef struct gatt_context {
    uint8_t in_use;
    // Set when set-up completes and left set while the link is taken down, so the disconnect state
    // can tell clients that had a link from those whose connect failed.
    uint8_t ready;
    // The link is no longer wanted, because its last client left or it was preempted. During
    // set-up this is only noted and looked at when a step's result arrives; a client that joins
    // clears it.
    uint8_t abandoned;
    uint32_t state;
    client_id_list clients;
    uint8_t bda[6];
    uint16_t service_uuid;
    int32_t conn_handle;
    int32_t mtu;
    // One counter serves the set-up steps and the disconnect step, so a step's result handler
    // clears it before moving on to another step.
    uint8_t retry_counter;
    // Not owned by the record: a reset clears the pointer without freeing it.
    const gatt_required_char *required;
    uint8_t required_count;
    // Heap table with one flag per required characteristic. It exists only during the notify step.
    uint8_t *notify_complete;
    // One timer serves the step limits and the drain wait, so a state has to stop it before the
    // next one relies on it.
    mesh_mgr_timer_handle timer;
    gatt_packet *send_head;
    gatt_packet **send_tail;
    uint8_t filter_status_received;
    uint16_t proxy_addr;
    uint16_t net_idx;
    /* The last client asked to disconnect while packets were queued: the
       link goes down once they are written or the drain time-out passes. */
    uint8_t disconnect_pending;
} gatt_context;

// The scheduler takes connection changes only in GATT_SCHED_CONNECT and for its own address;
// otherwise they go to the link that holds the address.
enum gatt_scheduler_state { GATT_SCHED_INIT = 0, GATT_SCHED_PREEMPT = 1, GATT_SCHED_CONNECT = 2, GATT_SCHED_BACKOFF = 3 };
enum gatt_scheduler_event {
    GATT_SCHED_EV_TIMEOUT = 0,
    GATT_SCHED_EV_CONNECT = 1,
    GATT_SCHED_EV_ABORT = 2,
    GATT_SCHED_EV_CONN_STATE = 3,
    GATT_SCHED_EV_FREED = 4,
    GATT_SCHED_EV_PRIORITY_CHANGED = 5,
    GATT_SCHED_EVENTS = 6,
};
// The values index the link machine's state table, so the order here and the rows there must
// change together.
enum gatt_link_state {
    GATT_INIT = 0,
    GATT_CONFIG_MTU = 1,
    GATT_SEARCH_SERVICE = 2,
    GATT_GET_DB = 3,
    GATT_ENABLE_NOTIFY = 4,
    GATT_READY = 5,
    GATT_DISCONNECT = 6,
    GATT_STATES = 7,
};
// The values index each state's handler table, which is filled by position. A new event must come
// before GATT_EVENTS and shifts the slots after it.
enum gatt_link_event {
    GATT_EV_TIMEOUT = 0,
    GATT_EV_CONFIG = 1,
    GATT_EV_CONNECT = 2,
    GATT_EV_ABORT = 3,
    GATT_EV_PREEMPT = 4,
    GATT_EV_CONN_STATE = 5,
    GATT_EV_CONFIG_MTU_CB = 6,
    GATT_EV_SEARCH_SERVICE_CB = 7,
    GATT_EV_GET_DB_CB = 8,
    GATT_EV_SET_NOTIFICATION_CB = 9,
    GATT_EV_DISCONNECT = 10,
    GATT_EV_ADD_FILTER_ADDR = 11,
    GATT_EV_FILTER_STATUS_CB = 12,
    GATT_EV_SEND = 13,
    GATT_EV_SEND_COMPLETE_CB = 14,
    GATT_EV_INDICATION_CB = 15,
    GATT_EVENTS = 16,
};

MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_gatt_scheduler_state_machine;
MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_gatt_state_machine;

/* Module state, shared by the scheduler, link and bearer sources. */
typedef struct gatt_client {
    uint8_t registered;
    mesh_mgr_gatt_connect_cb connect_cb;
    mesh_mgr_gatt_disconnect_cb disconnect_cb;
    mesh_mgr_gatt_filter_status_cb filter_status_cb;
} gatt_client;

typedef struct gatt_scheduler_context {
    uint32_t state;
    client_id_list clients;
    uint8_t bda[6];
    uint16_t service_uuid;
    uint16_t gatt_handle;
    uint8_t retry_counter;
    mesh_mgr_timer_handle timer;
} gatt_scheduler_context;

// The extra slot is there because ids start at 1 and index the array directly.
extern gatt_client gatt_clients[MESH_MGR_GATT_CLIENTS + 1];
extern gatt_scheduler_context gatt_scheduler;
extern gatt_context gatt_links[MESH_MGR_GATT_HANDLES + 1];
extern con_req_list con_req_lists[MESH_MGR_GATT_PRIORITIES];

/* Entry points (connection scheduler). */
int mesh_mgr_gatt_init(void);
int mesh_mgr_gatt_deinit(void);
int mesh_mgr_gatt_register(mesh_mgr_gatt_connect_cb connect_cb, mesh_mgr_gatt_disconnect_cb disconnect_cb,
                           mesh_mgr_gatt_filter_status_cb filter_status_cb, uint8_t *client_id);
int mesh_mgr_gatt_deregister(uint8_t client_id);
int mesh_mgr_gatt_connect(uint8_t client_id, const uint8_t *bda, uint16_t service_uuid, uint32_t priority,
                          uint16_t interval);
int mesh_mgr_gatt_abort(uint8_t client_id, const uint8_t *bda);
void gatt_scheduler_timer_cb(mesh_mgr_timer_handle handle, void *user_data);
void gatt_internal_event_handler(void *event);

/* Client notifications, delivered later through the internal queue. */
void gatt_notify_client_connect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda);
void gatt_notify_client_disconnect_cb(uint8_t client_id, uint16_t gatt_handle, const uint8_t *bda);
void gatt_notify_client_filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address, uint16_t gatt_handle,
                                         int32_t status, uint8_t filter_type, uint16_t list_size);
void gatt_notify_gatt_freed(void);
void gatt_notify_gatt_priority_changed(void);

/* Lists. */
void client_id_list_init(client_id_list *list);
int client_id_list_add(client_id_list *list, uint8_t client_id, uint32_t priority, uint16_t interval);
// A return of 0 only says that the search ran. Whether the client is on the list shows in `out`,
// so callers start it at null and test both.
int client_id_list_find(client_id_list *list, uint8_t client_id, client_id_list_entry **out);
int client_id_list_remove(client_id_list *list, uint8_t client_id);
void client_id_list_free_all(client_id_list *list);
int client_id_list_conn_priority(const client_id_list *list, uint32_t *out);
// Ready-state code compares the result before and after a client joins or leaves, and asks for new
// connection parameters only if it changed.
int client_id_list_find_min_conn_interval(const client_id_list *list, uint16_t *out);
int con_req_list_find(uint8_t client_id, const uint8_t *bda, con_req **out);
int con_req_list_add(uint8_t client_id, const uint8_t *bda, uint16_t service_uuid, uint32_t priority,
                     uint16_t interval);
int con_req_list_remove(uint8_t client_id, const uint8_t *bda);
uint16_t gatt_handle_find_by_bda(const uint8_t *bda);
// Returns 0 when the pointer is not one of the link records, which is how the state handlers check
// their context.
uint16_t gatt_handle_find_by_gatt(const gatt_context *record);

/* Link machine: entry points from the Bluetooth event handler. */
void gatt_link_reset(gatt_context *link);
void gatt_link_fill(uint16_t gatt_handle, const uint8_t *bda, uint16_t service_uuid, int32_t conn_handle);
int gatt_scheduler_process_conn_state(int32_t conn_handle, const uint8_t *bda, int32_t status, int32_t new_state);
void gatt_link_dispatch(uint16_t gatt_handle, uint32_t event, void *parameters);
void gatt_link_transit(gatt_context *link, uint32_t target);
void gatt_timer_cb(mesh_mgr_timer_handle handle, void *user_data);
void gatt_link_fail_all_clients(gatt_context *link);
void gatt_link_release_all_clients(gatt_context *link);
void gatt_link_end_all_clients(gatt_context *link);
uint16_t gatt_supervision_timeout(uint16_t interval);
int mesh_mgr_gatt_process_conn_state_changed(int32_t conn_handle, const uint8_t *bda, int32_t status,
                                             int32_t new_state);
int mesh_mgr_gatt_process_config_mtu(int32_t conn_handle, int32_t status, int32_t mtu);
int mesh_mgr_gatt_process_search_complete(int32_t conn_handle, int32_t status);
int mesh_mgr_gatt_process_get_db(int32_t conn_handle, const void *services, uint8_t services_count);
int mesh_mgr_gatt_process_set_notification(int32_t conn_handle, int32_t enabled, int32_t status,
                                           uint16_t service_uuid, uint16_t char_uuid);
int mesh_mgr_gatt_process_write_complete_cb(int32_t conn_handle, int32_t status, uint16_t service_uuid,
                                            uint16_t char_uuid);
int mesh_mgr_gatt_process_indication(int32_t conn_handle, uint16_t service_uuid, uint16_t char_uuid,
                                     const uint8_t *data, uint8_t length);

/* Proxy bearer on a ready link. */
int mesh_mgr_gatt_disconnect(uint8_t client_id, uint16_t gatt_handle);
int mesh_mgr_gatt_send(uint16_t gatt_handle, const uint8_t *data, uint16_t length, const uint8_t *app_ctx);
int mesh_mgr_gatt_add_filter_addresses(uint8_t client_id, uint16_t gatt_handle, uint16_t net_idx,
                                       const uint16_t *addresses, uint32_t count);
int mesh_mgr_gatt_process_filter_status(uint16_t net_idx, uint16_t address, uint16_t gatt_handle, int32_t status,
                                        uint8_t filter_type, uint16_t list_size);
int mesh_mgr_gatt_connected_devices(uint8_t **addresses, uint16_t **service_uuids, uint32_t **states, uint8_t *count);
int mesh_mgr_gatt_get_gatt_handle(const uint8_t *bda, uint16_t *gatt_handle);
MESHMGR_API uint8_t mesh_mgr_gatt_get_num_max_handles(void);
MESHMGR_API int mesh_mgr_gatt_get_handle_offset(uint16_t gatt_handle, int16_t *offset);
int mesh_mgr_gatt_conn_param_update(void);
int mesh_mgr_gatt_set_filter_type(void);

/* Ready-state handlers (the bearer). */
void gatt_ready_event_handler_send(void *context, void *parameters);
void gatt_ready_event_handler_send_complete_cb(void *context, void *parameters);
void gatt_ready_event_handler_indication_cb(void *context, void *parameters);
void gatt_ready_event_handler_add_filter_addr(void *context, void *parameters);
void gatt_ready_event_handler_filter_status_cb(void *context, void *parameters);
void gatt_drop_send_queue(gatt_context *link, uint16_t gatt_handle);
/* A send completion emptied the queue: a pending disconnect goes ahead. */
void gatt_link_queue_drained(gatt_context *link);

void gatt_set_ble_handlers(int install);


#ifdef __cplusplus
}
#endif

#endif
