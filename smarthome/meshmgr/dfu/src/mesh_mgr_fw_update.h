// Firmware update client: one node at a time is taken through the firmware
// update and BLOB transfer procedures over a GATT proxy connection by the
// state machine `fw_update_state_machine`, which runs on the manager thread.
#ifndef MESHMGR_MESH_MGR_FW_UPDATE_H
#define MESHMGR_MESH_MGR_FW_UPDATE_H

#include <stdint.h>

#include "mesh_mgr_sm.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_dfu_if.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bound is exclusive when a start is built: metadata of 1 to 127 bytes is copied, while 0 or
// 128 bytes and more leave has_metadata at 0 and the start goes on without it.
#define FW_UPDATE_METADATA_MAX 128
#define FW_UPDATE_PATH_MAX 1024

/* Outcomes reported to the firmware update clients. */
enum {
    // These codes travel in the client callbacks and are a different set from the MESH_MGR_STATUS
    // values the operations return. A start for a node the database doesn't hold, for example,
    // reports FW_UPDATE_STATUS_BAD_PARAMS and returns MESH_MGR_STATUS_INVALID_PARAM.
    FW_UPDATE_STATUS_SUCCESS = 0,
    FW_UPDATE_STATUS_FAILURE = -1,
    FW_UPDATE_STATUS_TIMEOUT = -2,
    FW_UPDATE_STATUS_NOT_SUPPORTED = -6,
    // Answers a cancel that arrives in the idle state, with node address 0.
    FW_UPDATE_STATUS_NOT_RUNNING = -8,
    FW_UPDATE_STATUS_BAD_PARAMS = -11,
    // Reported on completion when the update ended with MESH_MGR_STATUS_NOT_READY.
    FW_UPDATE_STATUS_TRY_AGAIN = -14,
    FW_UPDATE_STATUS_BUSY = -15,
};

// The values index the state table in the machine's source, so a state added here needs its row at
// the same position there. Idle has to stay 0, because clearing the context with zeros is also
// what puts the state back to idle. FW_UPDATE_STATES is the count, not a state.
enum fw_update_state {
    FW_UPDATE_IDLE = 0,
    FW_UPDATE_CONNECT,
    FW_UPDATE_SET_FILTER,
    FW_UPDATE_GET_NODE_STATUS,
    FW_UPDATE_METADATA_CHECK,
    FW_UPDATE_START,
    FW_UPDATE_BLOB_GET_STATUS,
    FW_UPDATE_BLOB_GET_CAPABILITY,
    FW_UPDATE_BLOB_START,
    FW_UPDATE_BLOB_BLOCK_START,
    FW_UPDATE_BLOB_SEND_CHUNKS,
    FW_UPDATE_BLOB_GET_MISSING_CHUNKS,
    FW_UPDATE_BLOB_VERIFY_STATUS,
    FW_UPDATE_UPDATE_VERIFY_STATUS,
    FW_UPDATE_APPLY,
    FW_UPDATE_GET_APPLY_STATUS,
    FW_UPDATE_COMPLETE,
    FW_UPDATE_CANCEL,
    FW_UPDATE_STATES
};

// The values index each state's handler array, and those arrays are filled by position. Inserting
// an event in the middle shifts the handlers after it, so every array must change with this list.
enum fw_update_event {
    FW_UPDATE_EV_TIMEOUT = 0,
    FW_UPDATE_EV_START,
    FW_UPDATE_EV_PROXY_CONNECTED,
    FW_UPDATE_EV_PROXY_DISCONNECTED,
    FW_UPDATE_EV_FILTER_STATUS,
    FW_UPDATE_EV_FW_UPDATE_STATUS,
    FW_UPDATE_EV_METADATA_STATUS,
    FW_UPDATE_EV_BLOB_XFER_STATUS,
    FW_UPDATE_EV_BLOB_INFO_STATUS,
    FW_UPDATE_EV_BLOB_BLOCK_STATUS,
    FW_UPDATE_EV_CANCEL,
    FW_UPDATE_EVENTS
};

typedef mesh_if_dfu_status fw_update_status_record;
typedef mesh_if_dfu_fw_info fw_update_info_entry;

// One instance serves one update at a time. Init and cleanup fill it with zeros, so each field
// must have a meaningful zero, and anything that has to outlive an update belongs in
// fw_update_module.
typedef struct fw_update_ctx_t {
    // Time-outs left before the receiver counts as inactive. Leaving a state loads it again; the
    // message and final status timers count it down.
    uint16_t retries_left;
    // A MESH_MGR_STATUS value, which the complete state reads on entry to choose the report. It
    // has to be set before the transition there.
    uint32_t error_code;
    uint32_t state;
    // State to return to after a reconnect. It has meaning only while resume_pending is set.
    uint32_t resume_state;
    uint8_t resume_pending;
    // Set on entry to cancel and wiped with the rest of the context. It lets the cancel time-out
    // send the firmware update cancel.
    uint8_t cancel_sent;
    // Failed connection results still tolerated, counted apart from retries_left and set to 5
    // after each successful connection.
    uint16_t connect_attempts_left;
    /* start parameters */
    uint64_t blob_id;
    uint32_t blob_size;
    uint16_t total_blocks;
    uint8_t has_metadata;
    uint8_t metadata[FW_UPDATE_METADATA_MAX];
    uint16_t metadata_len;
    /* the receiver and the transfer */
    uint16_t node_addr;
    uint8_t progress;
    uint8_t block_size_log;
    // Heap buffer owned by the context. Cleanup frees it, so it must not point at memory borrowed
    // from an event.
    uint8_t *missing_chunks;
    uint16_t missing_chunks_len;
    // Total patience in milliseconds; one wait in the BLOB states is a third of it.
    uint32_t client_timeout_ms;
    uint16_t current_block;
    uint16_t chunk_size;
    uint32_t block_size;
    uint32_t chunks_per_block;
    uint32_t last_block;
    uint32_t last_chunk_sent;
    uint8_t chunk_retries_left;
    uint32_t transfer_mode;
    // While nonzero, a time-out sends the request again; at zero the time-out only restarts the
    // wait.
    uint8_t resend_pending;
    // Zero means no node is being served or its retries ran out. Request states refuse entry then,
    // and a progress query reports that nothing is in progress.
    uint8_t receiver_active;
    // MESH_MGR_BEARER_ADV sends over advertising; any other value sends over the proxy connection
    // in gatt_handle.
    uint8_t bearer;
    uint32_t conn_interval;
} fw_update_ctx_t;

/* Event records, valid during one dispatch. */
typedef struct fw_update_start_req {
    uint16_t node_addr;
    uint8_t has_metadata;
    uint16_t metadata_len;
    uint8_t metadata[FW_UPDATE_METADATA_MAX];
    // Borrowed from the caller of the start operation, not copied into the record, so a handler
    // that needs the path later must copy it.
    const char *path;
    uint32_t path_len;
} fw_update_start_req;

typedef struct fw_update_proxy_connected_evt {
    int32_t status;
    uint8_t client_id;
    // Stays all zero when the GATT callback came without an address.
    uint8_t bd_addr[6];
    uint16_t gatt_handle;
} fw_update_proxy_connected_evt;

typedef struct fw_update_proxy_disconnected_evt {
    uint8_t client_id;
    uint8_t bd_addr[6];
    uint16_t gatt_handle;
    int32_t status;
} fw_update_proxy_disconnected_evt;

typedef struct fw_update_filter_status_evt {
    uint8_t client_id;
    uint16_t gatt_handle;
    uint16_t net_idx;
    uint16_t addr;
    int32_t status;
    uint8_t filter_type;
    uint16_t list_size;
} fw_update_filter_status_evt;

typedef struct fw_update_status_evt {
    uint16_t net_idx;
    uint16_t node_addr;
    uint8_t status;
    uint8_t phase;
    uint8_t ttl;
    uint8_t additional_info;
    uint16_t timeout_base;
    const uint8_t *blob_id;
    uint8_t image_index;
} fw_update_status_evt;

typedef struct fw_update_metadata_status_evt {
    uint16_t net_idx;
    uint16_t node_addr;
    uint8_t status;
    uint8_t additional_info;
    uint8_t image_index;
} fw_update_metadata_status_evt;

typedef struct fw_update_blob_xfer_status_evt {
    uint16_t node_addr;
    uint8_t status;
    uint8_t mode;
    uint8_t phase;
    uint8_t has_blob_id;
    // Points at a parameter of the stack callback, so it dangles once that callback returns. Copy
    // the value, not the pointer.
    const uint64_t *blob_id;
    uint8_t has_blob_size;
    uint32_t blob_size;
    uint8_t block_size_log;
    uint16_t mtu;
    const uint8_t *blocks_not_received;
    uint16_t list_len;
} fw_update_blob_xfer_status_evt;

typedef struct fw_update_blob_info_status_evt {
    uint16_t node_addr;
    uint8_t min_block_size_log;
    uint8_t max_block_size_log;
    uint16_t max_total_chunks;
    uint16_t max_chunk_size;
    uint32_t max_blob_size;
    uint16_t server_mtu;
    uint8_t supported_modes;
} fw_update_blob_info_status_evt;

typedef struct fw_update_blob_block_status_evt {
    uint16_t node_addr;
    uint8_t status;
    uint8_t format;
    uint16_t block;
    uint16_t chunk_size;
    // Borrowed from the stack callback together with its length; copy it to keep it.
    const uint8_t *missing;
    uint16_t missing_len;
} fw_update_blob_block_status_evt;

/* Module state outside the update context. */
typedef struct fw_update_module {
    // Filled by GATT registration during init and compared with the id in link events.
    uint8_t gatt_client_id;
    uint8_t proxy_bd_addr[6];
    // Zero while no proxy link is established. Disconnect and filter callbacks are dropped unless
    // they carry this handle.
    uint16_t gatt_handle;
    // Shared by connecting, filter set-up, requests, cancel and completion, so only one of those
    // waits can run at a time.
    mesh_mgr_timer_handle msg_timer;
    mesh_mgr_timer_handle chunk_timer;
    mesh_mgr_timer_handle final_status_timer;
    // Kept apart from the other three because the information request runs beside an update;
    // fw_update_stop_running_timers leaves it alone.
    mesh_mgr_timer_handle info_timer;
    uint16_t info_node_addr;
    uint8_t info_pending;
    /* Events the update's state machine has taken (answers, link changes,
     * time-outs, requests): a test that moves time waits on it for the
     * answer it expects instead of guessing how long the answer takes. */
    uint32_t events_taken;
} fw_update_module;

extern fw_update_ctx_t fw_update_ctx;
extern fw_update_module fw_update_mod;
extern const mesh_mgr_sm_table fw_update_state_machine;

/* Manager-thread operations (the client interface calls them). */
int mesh_mgr_fw_update_init(void);
int mesh_mgr_fw_update_deinit(void);
// A success result only means the start was handed to the machine. Whether it was taken or met a
// running update is told through the status callback.
int mesh_mgr_fw_update_start(uint16_t client_id, uint32_t node_addr, const char *path, uint32_t path_len,
                             const uint8_t *metadata, uint32_t metadata_len);
int mesh_mgr_fw_update_get(void);
int mesh_mgr_fw_update_cancel(void);
int mesh_mgr_fw_update_fw_info_get(uint16_t client_id, uint16_t unused, uint32_t node_addr, uint8_t first_index,
                                   uint8_t entries_limit);

/* Stack adapter callbacks. */
int fw_update_gw_fw_info_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t num_entries, uint8_t first_idx,
                                   const uint8_t *entries);
int fw_update_gw_fw_metadata_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t status, uint8_t additional_info,
                                       uint8_t image_index);
int fw_update_gw_fw_update_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t status, uint8_t phase, uint8_t ttl,
                                     uint8_t additional_info, uint16_t timeout_base, const uint8_t *blob_id,
                                     uint8_t image_index);
int fw_update_gw_blob_xfer_status_cb(uint16_t node_addr, uint8_t status, uint8_t mode, uint8_t phase,
                                     uint8_t has_blob_id, uint64_t blob_id, uint8_t has_size, uint32_t size,
                                     uint8_t block_size_log, uint16_t mtu, const uint8_t *blocks_not_received,
                                     uint16_t list_len);
int fw_update_gw_cb_blob_info_status_cb(uint16_t node_addr, uint8_t min_block_size_log, uint8_t max_block_size_log,
                                        uint16_t max_total_chunks, uint16_t max_chunk_size, uint32_t max_blob_size,
                                        uint16_t server_mtu, uint8_t supported_modes);
int fw_update_gw_cb_blob_block_status_cb(uint16_t node_addr, uint8_t status, uint8_t format, uint16_t block,
                                         uint16_t chunk_size, const uint8_t *missing, uint16_t missing_len);

/* GATT client callbacks. */
void fw_update_proxy_connected_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda);
void fw_update_proxy_disconnected_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda);
void fw_update_proxy_filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address, uint16_t gatt_handle,
                                      int32_t status, uint8_t filter_type, uint16_t list_size);

/* Reports to the clients (client interface), and its client table reset. */
int mesh_mgr_if_dfu_init(void);
void firmware_update_get_cb(int status, const fw_update_status_record *record, uint8_t count);
// The entries and their firmware ids are freed as soon as this returns, so the receiver has to
// copy what it keeps.
void firmware_update_info_get_cb(int status, uint16_t node_addr, const fw_update_info_entry *entries, uint8_t count);

/* Shared by the state machine's sources. */
void fw_update_client_init(void);
void fw_update_client_cleanup(void);
void fw_update_report(int status, uint16_t node_addr, uint32_t in_progress, uint8_t progress);
void fw_update_transit(uint32_t target);
int fw_update_set_usrctx(uint8_t *tx_ctx);
int fw_update_stop_running_timers(void);
void fw_update_msg_timeout_handler(mesh_mgr_timer_handle handle, void *context);
void fw_update_chunk_xfer_timer_timeout_handler(mesh_mgr_timer_handle handle, void *context);
void fw_update_check_final_status_timer_timeout_handler(mesh_mgr_timer_handle handle, void *context);
void fw_update_info_timer_timeout_handler(mesh_mgr_timer_handle handle, void *context);
int blob_xfer_receiver_set_all_missing_chunks(void);

/* The request-state pattern: a request sent with a transmit user context. */
typedef int (*fw_update_send_fn)(const uint8_t *tx_ctx);
// Returns 1 when the state may be entered and 0 when it must be refused, as in-state handlers do.
// The argument blob_state only changes the log text and level.
int fw_update_request_in_state(fw_update_send_fn send, uint32_t wait_ms, int blob_state);
void fw_update_request_timeout(fw_update_send_fn send, uint32_t wait_ms, uint32_t fail_target);
int fw_update_out_state(void);
void fw_update_end(uint32_t error_code, uint32_t target);
void fw_update_proxy_lost_handler(void *context, void *params);
uint32_t fw_update_blob_wait_ms(void);
void report_firmware_update_progress(void);
void fw_update_idle_start_event_handler(void *context, void *params);
/* A start while an update runs (busy), a cancel while it runs. */
void fw_update_busy_start_handler(void *context, void *params);
void fw_update_running_cancel_handler(void *context, void *params);
/* The manager's private copy of the image. */
#define FW_UPDATE_IMAGE_COPY "/data/misc/blemesh/fw_img.bin"
void fw_update_delete_image_copy(void);

/* Handlers of the states in the other sources, for the machine's table. */
#define FW_UPDATE_STATE_HANDLERS(name)                 \
    int fw_update_##name##_in_state_handler(void *context); \
    int fw_update_##name##_out_state_handler(void *context); \
    extern const mesh_mgr_sm_event_handler fw_update_##name##_events[FW_UPDATE_EVENTS];
// Each name is pasted into two handlers and an event table here and into the STEP rows of the
// state table, so the spellings must agree. Transition failure handlers are not declared by the
// macro because they are private to the machine's source.
FW_UPDATE_STATE_HANDLERS(get_node_status)
FW_UPDATE_STATE_HANDLERS(metadata_check)
FW_UPDATE_STATE_HANDLERS(start)
FW_UPDATE_STATE_HANDLERS(blob_get_status)
FW_UPDATE_STATE_HANDLERS(blob_get_capability)
FW_UPDATE_STATE_HANDLERS(blob_start)
FW_UPDATE_STATE_HANDLERS(blob_block_start)
FW_UPDATE_STATE_HANDLERS(blob_send_chunks)
FW_UPDATE_STATE_HANDLERS(blob_get_missing_chunks)
FW_UPDATE_STATE_HANDLERS(blob_verify_status)
FW_UPDATE_STATE_HANDLERS(update_verify_status)
FW_UPDATE_STATE_HANDLERS(apply)
FW_UPDATE_STATE_HANDLERS(get_apply_status)

#ifdef __cplusplus
}
#endif

#endif
