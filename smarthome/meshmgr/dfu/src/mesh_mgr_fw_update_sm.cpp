// The firmware update machine: its context, the proxy connection (connect,
// filter, loss and resumption), completion, cancellation, the request-state
// pattern every request state shares, the timers and the transition
// failure routes.
#include <cstring>
#include <initializer_list>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_blob_file.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {
// Defined with C linkage to match the header's declarations, and shared by all sources of the
// module. Being globals they start as zeros, which means idle and no link.
fw_update_ctx_t fw_update_ctx;
fw_update_module fw_update_mod;
}

namespace {

fw_update_ctx_t &ctx = fw_update_ctx;
fw_update_module &mod = fw_update_mod;

constexpr uint16_t kProxyService = 0x1828;
constexpr uint32_t kConnectPriority = 4;
// Serves the connection attempt and the filter answer alike.
constexpr uint32_t kProxyWaitMs = 30000;
constexpr uint32_t kCancelWaitMs = 6000;
// Upper limit on how long a finished update waits for the disconnect callback before it goes to
// idle anyway.
constexpr uint32_t kCompleteWaitMs = 30000;
// Counted in failed results: from 5, four failures lead to another attempt and the fifth ends the
// update.
constexpr uint16_t kConnectAttempts = 5;
// Counted in time-outs: with 3, the first two leave the receiver active and the third makes it
// inactive.
constexpr uint16_t kRetries = 3, kLongRetries = 6;

// Only a negative result counts as failure; zero and positive results both mean the timer won't
// disturb the next step.
bool stopped(mesh_mgr_timer_handle timer) { return mesh_mgr_timer_stop(timer) >= 0; }

// idle
int fw_update_idle_in_state_handler(void *) {
    ctx.receiver_active = 0;
    ctx.node_addr = 0;
    ctx.progress = 0;
    // Frees the chunk buffer and zeroes the whole context, state included. That agrees with the
    // state being entered, because idle is 0.
    fw_update_client_cleanup();
    mesh_mgr_blob_file_handler_clear_ctx();
    // Gives back the wake lock taken when idle was left, so each return to idle ends the hold on
    // the processor.
    mesh_mgr_wake_mod_release(MESH_MGR_WAKE_FW_UPDATE);
    // In-state handlers return 1 to accept the entry; 0 makes the transition fail, and a failure
    // handler picks another route.
    return 1;
}

int fw_update_idle_out_state_handler(void *) {
    // Gives the connect state its retries, since cleanup left the counter at 0.
    ctx.retries_left = kRetries;
    ctx.resend_pending = 1;
    // A start whose connect is refused leaves `idle` twice (to `connect`,
    // then to `complete`); the update holds one wake lock all the same.
    if (mesh_mgr_wake_lock_count(MESH_MGR_WAKE_FW_UPDATE) == 0) mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_FW_UPDATE);
    return 1;
}

void fw_update_idle_cancel_handler(void *, void *) {
    fw_update_report(FW_UPDATE_STATUS_NOT_RUNNING, 0, 0, 0);
}

// connect
int fw_update_connect_in_state_handler(void *) {
    std::memset(mod.proxy_bd_addr, 0, sizeof mod.proxy_bd_addr);
    // From here until a new connection is accepted, disconnect and filter callbacks match no
    // handle and are dropped.
    mod.gatt_handle = 0;
    // A reconnect can also come here after the retries ran out, when there is no receiver left to
    // connect for.
    if (!ctx.receiver_active) {
        MESH_LOGE("No active receiver");
        return 0;
    }
    if (ctx.node_addr == 0) {
        MESH_LOGE("Invalid node address %d", ctx.node_addr);
        return 0;
    }
    // Zero means the node is reachable in one hop and its own address is now in proxy_bd_addr.
    // Otherwise the best proxy for it is looked up and fills the same field, so the connect call
    // below is the same for both.
    if (mesh_mgr_rtable_reachability_table_search_one_hop(ctx.node_addr, mod.proxy_bd_addr) == 0) {
        MESH_LOGI("Connecting directly to one hop node %d", ctx.node_addr);
    } else {
        uint16_t proxy = 0;
        if (mesh_mgr_rtable_get_best_proxy(ctx.node_addr, mod.proxy_bd_addr, &proxy) != 0) {
            MESH_LOGE("Failed to get a proxy for the active receiver %d from netmon", ctx.node_addr);
            return 0;
        }
        MESH_LOGI("Got best proxy for %d, connecting to proxy %d", ctx.node_addr, proxy);
    }
    MESH_LOGI("Proxy client id: %d", mod.gatt_client_id);
    const int r = mesh_mgr_gatt_connect(mod.gatt_client_id, mod.proxy_bd_addr, kProxyService, kConnectPriority,
                                        uint16_t(ctx.conn_interval));
    if (r != 0) {
        MESH_LOGE("Failed to connect to proxy, result: %d", r);
        return 0;
    }
    // Bounds the wait for the connected callback. Unlike a failed connection result, this time-out
    // isn't tried again.
    if (mesh_mgr_timer_start(mod.msg_timer, kProxyWaitMs) != 0) {
        MESH_LOGE("Failed to start proxy connect timer");
        return 0;
    }
    return 1;
}

// Stops the wait first, then sorts the result: a failure tries again or ends the update, a success
// goes on to the filter or back to the interrupted state.
void fw_update_connect_proxy_connected_handler(void *, void *params) {
    const auto *e = static_cast<const fw_update_proxy_connected_evt *>(params);
    if (!e) {
        MESH_LOGE("Invalid params, is null");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    if (!stopped(mod.msg_timer)) {
        MESH_LOGE("Failed to stop timer");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    if (e->status != 0) {
        MESH_LOGE("status is %d", e->status);
        // The test sees the value before the decrement. At 5 it goes to 4 and connects again; at 1
        // it ends the update as a time-out.
        if (ctx.connect_attempts_left-- <= 1) {
            fw_update_end(MESH_MGR_STATUS_TIME_OUT, FW_UPDATE_COMPLETE);
            return;
        }
        // Entering the same state again repeats the proxy lookup, so the next attempt may use a
        // different proxy.
        fw_update_transit(FW_UPDATE_CONNECT);
        return;
    }
    // Stored only after a successful result; from now on the link callbacks for this handle are
    // let through.
    mod.gatt_handle = e->gatt_handle;
    ctx.connect_attempts_left = kConnectAttempts;
    // After a lost link the update goes straight back to the state it was in, whose in-state
    // handler runs again. The mark is cleared first, so that a later ordinary connection isn't
    // taken for a resumption.
    if (ctx.resume_pending) {
        ctx.resume_pending = 0;
        fw_update_transit(ctx.resume_state);
        return;
    }
    fw_update_transit(FW_UPDATE_SET_FILTER);
}

void fw_update_connect_timeout_handler(void *, void *) {
    MESH_LOGE("Proxy connect timed out");
    fw_update_end(MESH_MGR_STATUS_TIME_OUT, FW_UPDATE_COMPLETE);
}

void fw_update_connect_disconnected_handler(void *, void *) {
    fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
}

// set_filter
int fw_update_set_filter_in_state_handler(void *) {
    const uint8_t count = mesh_cdb_api_get_num_tessel_addresses();
    const uint16_t first = mesh_cdb_api_get_tessel_address();
    // Without a valid first address there is nothing to put in the proxy's filter, and the entry
    // is refused.
    if (count == 0 || first == 0) {
        MESH_LOGW("fail to get tessel address");
        return 0;
    }
    auto *list = static_cast<uint16_t *>(blemeshOsal_heapCalloc(count, sizeof(uint16_t)));
    if (!list) {
        MESH_LOGE("fail to alloc filter addresses");
        return 0;
    }
    // The addresses are consecutive: a first address of 0x0010 and a count of 3 give 0x0010,
    // 0x0011 and 0x0012.
    for (uint8_t i = 0; i < count; ++i) list[i] = uint16_t(first + i);
    int accepted = 0;
    if (mesh_mgr_gatt_add_filter_addresses(mod.gatt_client_id, mod.gatt_handle, 0, list, count) != 0)
        MESH_LOGE("failed to add filter addresses. gatt_handle = %d", mod.gatt_handle);
    else if (mesh_mgr_timer_start(mod.msg_timer, kProxyWaitMs) != 0)
        MESH_LOGE("Failed to start proxy connect timer");
    else
        accepted = 1;
    // Reached on success and on both failures, so the list can't leak.
    blemeshOsal_heapFree(list);
    return accepted;
}

void fw_update_set_filter_status_handler(void *, void *params) {
    const auto *e = static_cast<const fw_update_filter_status_evt *>(params);
    if (!e) {
        MESH_LOGE("Invalid params");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    // The callback has already matched the handle; the client id is compared here for the first
    // time. A mismatch ends the update instead of being skipped.
    if (e->client_id != mod.gatt_client_id || e->gatt_handle != mod.gatt_handle) {
        MESH_LOGE("Invalid params passed to handler");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    if (!stopped(mod.msg_timer)) {
        MESH_LOGE("Failed to stop timer");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    MESH_LOGI("Filter set, moving to query the node fw update status");
    fw_update_transit(FW_UPDATE_GET_NODE_STATUS);
}

// Ends the update at the first time-out, without using up the retries.
void fw_update_set_filter_timeout_handler(void *, void *) {
    MESH_LOGE("Proxy set filter timed out");
    fw_update_end(MESH_MGR_STATUS_TIME_OUT, FW_UPDATE_COMPLETE);
}

// complete
int fw_update_complete_in_state_handler(void *) {
    // Turns the internal code into the client's status. A code without its own case, such as an
    // error from preparing a send, is reported as a plain failure.
    switch (ctx.error_code) {
    case MESH_MGR_STATUS_SUCCESS:
        MESH_LOGI("fw update successful");
        // Progress is a fixed 100 with the in-progress flag at 0; the other outcomes send the flag
        // as 1 and the progress reached.
        fw_update_report(FW_UPDATE_STATUS_SUCCESS, ctx.node_addr, 0, 100);
        break;
    case MESH_MGR_STATUS_TIME_OUT:
        MESH_LOGE("fw update failed, timeout");
        fw_update_report(FW_UPDATE_STATUS_TIMEOUT, ctx.node_addr, 1, ctx.progress);
        break;
    case MESH_MGR_STATUS_NOT_READY:
        fw_update_report(FW_UPDATE_STATUS_TRY_AGAIN, ctx.node_addr, 1, ctx.progress);
        break;
    default:
        MESH_LOGE("fw update failed");
        fw_update_report(FW_UPDATE_STATUS_FAILURE, ctx.node_addr, 1, ctx.progress);
        break;
    }
    // Done for each outcome, after the report, because the private copy serves only this update.
    fw_update_delete_image_copy();
    // Started before the disconnect is requested, so the machine can still reach idle if the
    // callback never comes.
    if (mesh_mgr_timer_start(mod.msg_timer, kCompleteWaitMs) != 0) {
        MESH_LOGE("Failed to start timer");
        return 0;
    }
    MESH_LOGI("Disconnecting proxy, awaiting proxy disconnect cb");
    // A failure is only logged, since the timer above then moves the machine on.
    if (mesh_mgr_gatt_disconnect(mod.gatt_client_id, mod.gatt_handle) != 0) MESH_LOGE("Disconnect failed");
    return 1;
}

void fw_update_complete_disconnected_handler(void *, void *) {
    // The completion timer is still running when the callback arrives in time; stopped here, it
    // can't outlive the update.
    fw_update_stop_running_timers();
    fw_update_transit(FW_UPDATE_IDLE);
}

// Reaches idle by the same steps as the disconnect would, so a missing callback costs time but
// doesn't block the next update.
void fw_update_complete_timeout_handler(void *, void *) {
    MESH_LOGE("Proxy disconnect callback not received after fw update disconnect call");
    fw_update_stop_running_timers();
    fw_update_transit(FW_UPDATE_IDLE);
}

// cancel
int fw_update_cancel_in_state_handler(void *) {
    ctx.cancel_sent = 1;
    // The interrupted state may have had the message, chunk or final status timer running. None of
    // them may fire into the cancel sequence.
    fw_update_stop_running_timers();
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    if (fw_update_set_usrctx(tx) != 0) {
        MESH_LOGE("Failed to set usr_ctx");
        return 0;
    }
    // First half of the cancel: the BLOB transfer is stopped, and the firmware update itself is
    // cancelled when the timer expires. No event handler waits for an answer; the time-out is the
    // normal way forward.
    mesh_gateway->pxBlobCliXferCancel(0, 0, ctx.node_addr, ctx.blob_id, tx);
    if (mesh_mgr_timer_start(mod.msg_timer, kCancelWaitMs) != 0) {
        MESH_LOGE("Failed to start timer");
        return 0;
    }
    return 1;
}

// Second half of the cancel, not an error path. It sends the firmware update cancel and moves to
// complete without waiting for a reply.
void fw_update_cancel_timeout_handler(void *, void *) {
    if (ctx.cancel_sent) {
        uint8_t tx[MESH_MGR_USRCTX_SIZE];
        const int r = fw_update_set_usrctx(tx);
        if (r != 0) {
            MESH_LOGE("Failed to set usr_ctx");
            // Replaces the reason recorded before the cancel, so complete reports on the basis of
            // this code.
            ctx.error_code = uint32_t(r);
        } else {
            mesh_gateway->pxFwUpdateCliCancel(0, 0, ctx.node_addr, tx);
        }
    }
    fw_update_transit(FW_UPDATE_COMPLETE);
}

// Transition failures: the route for each target, from the state that failed.
struct Route {
    // The state that could not be entered; route is where the machine goes instead.
    uint32_t target;
    uint32_t route;
};

// On the way to idle the timers are stopped, as nothing after it would do so, and error_code is
// left alone. Every other route records a failure, overwriting an earlier code, so that complete
// doesn't report a stale result.
void takeRoute(uint32_t route) {
    if (route == FW_UPDATE_IDLE) {
        fw_update_stop_running_timers();
    } else {
        ctx.error_code = MESH_MGR_STATUS_FAILURE;
    }
    fw_update_transit(route);
}

// The first matching row decides; a target without a row is logged and takes the fallback. When
// idle can't enter connect, for example, the row for connect leads to complete with a failure
// code, and if complete refuses as well, its row leads to idle.
void failWith(uint32_t target, std::initializer_list<Route> routes, uint32_t fallback) {
    MESH_LOGE("target_state = %u", target);
    for (const Route &r : routes) {
        if (r.target == target) {
            takeRoute(r.route);
            return;
        }
    }
    MESH_LOGE("state transition failure not handled");
    takeRoute(fallback);
}

// Short names for the route tables below: complete, cancel and idle.
constexpr uint32_t C = FW_UPDATE_COMPLETE, X = FW_UPDATE_CANCEL, I = FW_UPDATE_IDLE;

// Idle, connect, set_filter, get_node_status and metadata_check send their failures to complete.
// From start onwards most routes lead through cancel, which tells the node to drop the update.
void fw_update_idle_transition_failure_handler(uint32_t target, void *) {
    MESH_LOGE("Transition from IDLE state failed");
    failWith(target, {{C, I}, {FW_UPDATE_CONNECT, C}}, C);
}
void fw_update_connect_transition_failure_handler(uint32_t target, void *) {
    failWith(target, {{FW_UPDATE_CONNECT, C}, {FW_UPDATE_GET_NODE_STATUS, C}, {X, C}, {C, I}}, C);
}
void fw_update_set_filter_transition_failure_handler(uint32_t target, void *) {
    failWith(target, {{FW_UPDATE_CONNECT, C}, {FW_UPDATE_GET_NODE_STATUS, C}, {X, C}, {C, I}}, C);
}
void fw_update_get_node_status_transition_failure_handler(uint32_t target, void *) {
    failWith(target,
             {{FW_UPDATE_CONNECT, C}, {FW_UPDATE_METADATA_CHECK, C}, {FW_UPDATE_START, C}, {X, C}, {C, I}}, C);
}
void fw_update_metadata_check_transition_failure_handler(uint32_t target, void *) {
    failWith(target, {{FW_UPDATE_CONNECT, C}, {FW_UPDATE_START, C}, {C, I}}, C);
}
void fw_update_start_transition_failure_handler(uint32_t target, void *) {
    failWith(target, {{FW_UPDATE_CONNECT, X}, {FW_UPDATE_BLOB_GET_STATUS, X}, {C, I}, {X, C}}, C);
}
// The BLOB states, verification and apply: `connect` and the next state
// fall back to `cancel`.
void failFromStep(uint32_t target, uint32_t next) {
    // If cancel itself can't be entered the route is complete, and if complete can't be entered it
    // is idle. Each fallback is thus a step nearer the end, and a chain of failures can't loop.
    failWith(target, {{FW_UPDATE_CONNECT, X}, {next, X}, {C, I}, {X, C}}, C);
}
void fw_update_blob_get_status_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_BLOB_GET_CAPABILITY);
}
void fw_update_blob_get_capability_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_BLOB_START);
}
void fw_update_blob_start_transition_failure_handler(uint32_t t, void *) { failFromStep(t, FW_UPDATE_BLOB_BLOCK_START); }
void fw_update_blob_block_start_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_BLOB_SEND_CHUNKS);
}
void fw_update_blob_send_chunks_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_BLOB_GET_MISSING_CHUNKS);
}
void fw_update_blob_verify_status_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_UPDATE_VERIFY_STATUS);
}
void fw_update_update_verify_status_transition_failure_handler(uint32_t t, void *) {
    failFromStep(t, FW_UPDATE_APPLY);
}
void fw_update_apply_transition_failure_handler(uint32_t t, void *) { failFromStep(t, FW_UPDATE_GET_APPLY_STATUS); }
// This state has two ways forward, sending more chunks or verifying the transfer, so both have a
// row. A refused reconnect goes to complete here, not to cancel.
void fw_update_blob_get_missing_chunks_transition_failure_handler(uint32_t target, void *) {
    failWith(target,
             {{FW_UPDATE_BLOB_SEND_CHUNKS, X}, {FW_UPDATE_BLOB_VERIFY_STATUS, X}, {FW_UPDATE_CONNECT, C}, {C, I}, {X, C}},
             C);
}
// Has a row for itself because the final status timer enters the state again; a refusal then ends
// in complete.
void fw_update_get_apply_status_transition_failure_handler(uint32_t target, void *) {
    failWith(target, {{FW_UPDATE_CONNECT, X}, {FW_UPDATE_GET_APPLY_STATUS, C}, {X, C}, {C, I}}, C);
}
// Idle is the only place left to go from here, and its in-state handler accepts every entry. The
// report has already been made on entering complete.
void fw_update_complete_transition_failure_handler(uint32_t target, void *) {
    MESH_LOGE("target_state = %u", target);
    if (target == I) {
        ctx.error_code = MESH_MGR_STATUS_FAILURE;
        fw_update_transit(I);
        return;
    }
    if (target != I) MESH_LOGE("state transition failure not handled");
    takeRoute(I);
}
// Whatever target was refused, the machine goes to idle, with its timers stopped by takeRoute.
void fw_update_cancel_transition_failure_handler(uint32_t target, void *) {
    MESH_LOGE("target_state = %u", target);
    if (target != C) MESH_LOGE("state transition failure not handled");
    takeRoute(I);
}

using Handler = mesh_mgr_sm_event_handler;

// Positions follow fw_update_event, with the time-out at 0, start at 1 and cancel at 10. A null
// entry means the state has no handler for that event.
const Handler kIdleEvents[FW_UPDATE_EVENTS] = {
    nullptr, fw_update_idle_start_event_handler, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, fw_update_idle_cancel_handler};
const Handler kConnectEvents[FW_UPDATE_EVENTS] = {fw_update_connect_timeout_handler,
                                                  fw_update_busy_start_handler,
                                                  fw_update_connect_proxy_connected_handler,
                                                  fw_update_connect_disconnected_handler,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  fw_update_running_cancel_handler};
// From this state on a lost link leads to a reconnect, while the connect state's own entry for a
// disconnect ends the update.
const Handler kSetFilterEvents[FW_UPDATE_EVENTS] = {fw_update_set_filter_timeout_handler,
                                                    fw_update_busy_start_handler,
                                                    nullptr,
                                                    fw_update_proxy_lost_handler,
                                                    fw_update_set_filter_status_handler,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    fw_update_running_cancel_handler};
// The entries not listed are null, so a cancel during completion has no handler, while a new start
// is answered as busy.
const Handler kCompleteEvents[FW_UPDATE_EVENTS] = {fw_update_complete_timeout_handler, fw_update_busy_start_handler,
                                                   nullptr, fw_update_complete_disconnected_handler};
// If the link is lost during a cancel, the proxy is connected again and this state is entered
// anew, which sends the BLOB cancel once more.
const Handler kCancelEvents[FW_UPDATE_EVENTS] = {fw_update_cancel_timeout_handler, fw_update_busy_start_handler,
                                                 nullptr, fw_update_proxy_lost_handler};

// Builds a row by pasting the state's name. The first, second and fourth members come from the
// header's macro list, the third is defined above.
#define STEP(name) \
    {fw_update_##name##_in_state_handler, fw_update_##name##_out_state_handler, \
     fw_update_##name##_transition_failure_handler, fw_update_##name##_events}

// Rows must stand in the order of fw_update_state, because the state number selects the row. The
// lambdas only adapt fw_update_out_state, which takes no context. Complete and cancel have no
// out-state handler, so leaving them doesn't refill the retries.
const mesh_mgr_sm_state kStates[FW_UPDATE_STATES] = {
    {fw_update_idle_in_state_handler, fw_update_idle_out_state_handler, fw_update_idle_transition_failure_handler,
     kIdleEvents},
    {fw_update_connect_in_state_handler, [](void *) { return fw_update_out_state(); },
     fw_update_connect_transition_failure_handler, kConnectEvents},
    {fw_update_set_filter_in_state_handler, [](void *) { return fw_update_out_state(); },
     fw_update_set_filter_transition_failure_handler, kSetFilterEvents},
    STEP(get_node_status),
    STEP(metadata_check),
    STEP(start),
    STEP(blob_get_status),
    STEP(blob_get_capability),
    STEP(blob_start),
    STEP(blob_block_start),
    STEP(blob_send_chunks),
    STEP(blob_get_missing_chunks),
    STEP(blob_verify_status),
    STEP(update_verify_status),
    STEP(apply),
    STEP(get_apply_status),
    {fw_update_complete_in_state_handler, nullptr, fw_update_complete_transition_failure_handler, kCompleteEvents},
    {fw_update_cancel_in_state_handler, nullptr, fw_update_cancel_transition_failure_handler, kCancelEvents},
};

}  // namespace

extern "C" {

// The counts come from the last enum members, so the tables above grow with the enums and leave
// null entries where no row or handler was added.
const mesh_mgr_sm_table fw_update_state_machine = {0, FW_UPDATE_STATES, 0, FW_UPDATE_EVENTS, kStates};

// Zeroes without freeing, so it suits only a context that owns no chunk buffer, as at module init.
// Use fw_update_client_cleanup afterwards.
void fw_update_client_init(void) { std::memset(&ctx, 0, sizeof ctx); }

void fw_update_client_cleanup(void) {
    ctx.blob_id = 0;
    ctx.blob_size = 0;
    ctx.total_blocks = 0;
    ctx.has_metadata = 0;
    std::memset(ctx.metadata, 0, sizeof ctx.metadata);
    ctx.metadata_len = 0;
    // Must come before the wipe, which would lose the only pointer to the buffer.
    blemeshOsal_heapFree(ctx.missing_chunks);
    // Also resets what the lines above don't name: state, error code, resume marks, cancel_sent
    // and the connection attempts.
    std::memset(&ctx, 0, sizeof ctx);
}

void fw_update_transit(uint32_t target) { mesh_mgr_sm_transit(&fw_update_state_machine, &ctx.state, target, &ctx); }

// The code is stored first because the complete state reads it in its in-state handler, which runs
// as part of the transition.
void fw_update_end(uint32_t error_code, uint32_t target) {
    ctx.error_code = error_code;
    fw_update_transit(target);
}

// Refills the retry budget at each state change, so time-outs of one state don't count against the
// next. The budget is 6 when ctx.state is blob_verify_status or apply at this call and 3
// otherwise.
int fw_update_out_state(void) {
    const bool longer = ctx.state == FW_UPDATE_BLOB_VERIFY_STATUS || ctx.state == FW_UPDATE_APPLY;
    ctx.retries_left = longer ? kLongRetries : kRetries;
    ctx.resend_pending = 1;
    return 1;
}

// Prepares the transmit context each request carries. The buffer must hold MESH_MGR_USRCTX_SIZE
// bytes, and 0 means success. It has to be built anew for each send, since a reconnect changes the
// GATT handle.
int fw_update_set_usrctx(uint8_t *tx_ctx) {
    mesh_mgr_usrctx_tx_clear(tx_ctx);
    return ctx.bearer == MESH_MGR_BEARER_ADV ? mesh_mgr_bearer_set_usrctx_adv(tx_ctx)
                                             : mesh_mgr_bearer_set_usrctx_gatt(tx_ctx, mod.gatt_handle);
}

// Skips handles that are null or not running and goes on after a failure, so one timer that won't
// stop doesn't keep the others alive. The information timer isn't in the list because it doesn't
// belong to the update.
int fw_update_stop_running_timers(void) {
    int result = 0;
    for (mesh_mgr_timer_handle t : {mod.msg_timer, mod.chunk_timer, mod.final_status_timer})
        if (t && mesh_mgr_timer_is_running(t) && mesh_mgr_timer_stop(t) < 0) result = -1;
    return result;
}

int fw_update_request_in_state(fw_update_send_fn send, uint32_t wait_ms, int blob_state) {
    if (!ctx.receiver_active) {
        if (blob_state) MESH_LOGE("No active receivers found");
        else MESH_LOGW("no active receivers");
        return 0;
    }
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    if (fw_update_set_usrctx(tx) != 0) {
        MESH_LOGE("Failed to set usr_ctx");
        return 0;
    }
    // The result isn't used: a request that failed to go out looks like one without an answer, and
    // the timer below brings it to the time-out handler.
    send(tx);
    if (mesh_mgr_timer_start(mod.msg_timer, wait_ms) != 0) {
        MESH_LOGE("Failed to start msg timer");
        return 0;
    }
    return 1;
}

// Shared time-out step of the request states. The message timer's handler clears receiver_active
// when the retries are used up, so the first check is also the end of the retries. With 3 retries
// the request goes out once on entry and again on the first two time-outs, if resend_pending is
// still set; the third ends in fail_target.
void fw_update_request_timeout(fw_update_send_fn send, uint32_t wait_ms, uint32_t fail_target) {
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        fw_update_end(MESH_MGR_STATUS_TIME_OUT, fail_target);
        return;
    }
    if (ctx.resend_pending) {
        uint8_t tx[MESH_MGR_USRCTX_SIZE];
        const int r = fw_update_set_usrctx(tx);
        if (r != 0) {
            MESH_LOGE("Failed to set usr_ctx");
            fw_update_end(uint32_t(r), fail_target);
            return;
        }
        send(tx);
    }
    // Restarted even when nothing was sent, so a state that has stopped resending still waits out
    // its remaining retries.
    if (mesh_mgr_timer_start(mod.msg_timer, wait_ms) != 0) {
        MESH_LOGE("Failed to start msg timer");
        fw_update_end(MESH_MGR_STATUS_FAILURE, fail_target);
    }
}

void fw_update_busy_start_handler(void *, void *) {
    MESH_LOGE("Firmware Update client not idle: state - %d", int(ctx.state));
    // Carries the node and progress of the running update, not the node the refused start asked
    // for. The update itself goes on undisturbed.
    fw_update_report(FW_UPDATE_STATUS_BUSY, ctx.node_addr, 1, ctx.progress);
}

void fw_update_running_cancel_handler(void *, void *) {
    // Cancel keeps this code on its normal path, so a cancelled update is finally reported as a
    // failure.
    ctx.error_code = MESH_MGR_STATUS_FAILURE;
    fw_update_transit(FW_UPDATE_CANCEL);
}

// A third, so that three waits fill the client time-out: 30000 ms gives waits of 10000 ms. The
// integer division gives 0 for values below 3.
uint32_t fw_update_blob_wait_ms(void) { return ctx.client_timeout_ms / 3; }

// Pauses the update when the proxy link drops: it stops the timers of the interrupted state,
// remembers the state and connects again. The states up to the end share it, so it has to know
// which timer each one runs.
void fw_update_proxy_lost_handler(void *, void *params) {
    const auto *e = static_cast<const fw_update_proxy_disconnected_evt *>(params);
    if (!e) {
        MESH_LOGE("Invalid params");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    if (e->client_id != mod.gatt_client_id || e->gatt_handle != mod.gatt_handle) {
        MESH_LOGE("Invalid gatt handle or proxy handle");
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    MESH_LOGW("Proxy disconnected, trying to reconnect");
    bool ok = true;
    // A timer left running would fire during the reconnect and be taken for a connect time-out, so
    // a failed stop ends the update.
    switch (ctx.state) {
    case FW_UPDATE_BLOB_SEND_CHUNKS:
        ok = stopped(mod.chunk_timer);
        if (!ok) MESH_LOGE("failed to stop update chunk timer");
        break;
    // Two timers belong to this state and both have to be stopped; the second is tried only if the
    // first succeeded.
    case FW_UPDATE_GET_APPLY_STATUS:
        ok = stopped(mod.msg_timer);
        if (!ok) MESH_LOGE("failed to stop msg timer");
        ok = ok && stopped(mod.final_status_timer);
        if (!ok) MESH_LOGE("failed to stop check final status timer");
        break;
    case FW_UPDATE_SET_FILTER:
        ok = stopped(mod.msg_timer);
        if (!ok) MESH_LOGE("failed to stop proxy connect timer");
        break;
    default:
        ok = stopped(mod.msg_timer);
        if (!ok) MESH_LOGE("failed to stop msg timer");
        break;
    }
    if (!ok) {
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_COMPLETE);
        return;
    }
    // Saved before the transition overwrites ctx.state. A link lost in blob_start, for example,
    // leads to connect and, once connected, back to blob_start.
    ctx.resume_state = ctx.state;
    ctx.resume_pending = 1;
    fw_update_transit(FW_UPDATE_CONNECT);
}

void fw_update_msg_timeout_handler(mesh_mgr_timer_handle handle, void *) {
    MESH_LOGI("fw update msg timeout");
    // The context is shared by the timers, so the handle is what shows that this expiry belongs to
    // the message timer.
    if (handle != mod.msg_timer) {
        MESH_LOGE("Unknown timer handle, skip event");
        return;
    }
    // The old value is tested, so from 3 the third expiry runs the block. Storing 0 there also
    // undoes the wrap to 65535 that the decrement causes when the counter was already 0.
    if (ctx.retries_left-- <= 1) {
        MESH_LOGE("out of retry attempts. setting receiver as inactive");
        ctx.receiver_active = 0;
        ctx.retries_left = 0;
    }
    // Comes after the bookkeeping, because the state's time-out handler reads receiver_active to
    // decide between another try and giving up.
    mesh_mgr_sm_dispatch(&fw_update_state_machine, ctx.state, FW_UPDATE_EV_TIMEOUT, &ctx, nullptr);
}

void fw_update_check_final_status_timer_timeout_handler(mesh_mgr_timer_handle, void *) {
    MESH_LOGI("fw update check final status timer");
    // Uses the same budget as the message timer, so expiries of both count together against the
    // current state.
    if (ctx.retries_left-- <= 1) {
        MESH_LOGE("out of retry attempts. setting receiver as inactive");
        ctx.receiver_active = 0;
        ctx.retries_left = 0;
    }
    // Entering the state again runs its in-state handler for another round. An expiry that arrives
    // after the state was left causes no transition.
    if (ctx.state == FW_UPDATE_GET_APPLY_STATUS) fw_update_transit(FW_UPDATE_GET_APPLY_STATUS);
}

}  // extern "C"
