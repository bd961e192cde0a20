// Configuration client sessions: the interface, the two-state machine and
// the completion report.
#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_cfg_internal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {
mesh_mgr_cfg_session cfg_sessions[MESH_MGR_CFG_SESSIONS + 1];
}

namespace {

constexpr uint32_t kReportEvent = 0;

struct cfg_report {
    uint16_t address;
    uint8_t cfg_handle;
    mesh_mgr_cfg_settings *settings;
    uint32_t *statuses;
    uint8_t count;
};

struct cfg_internal_event {
    uint32_t type;
    cfg_report *parameters;
};

struct cfg_start_params {
    uint16_t address;
    uint16_t gatt_handle;
};

bool valid_handle(uint8_t h) { return h >= 1 && h <= MESH_MGR_CFG_SESSIONS && cfg_sessions[h].in_use; }

void dispatch(mesh_mgr_cfg_session *s, uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&mesh_mgr_cfg_state_machine, s->state, event, s, parameters);
}

// Moves every pending record to the status queue with `status`.
void fail_pending(mesh_mgr_cfg_session *s, uint32_t status) {
    cfg_entry *e = nullptr;
    while (s->pending.head) {
        const int err = cfg_queue_pop(&s->pending, &e);
        if (err != 0) {
            MESH_LOGE("failed to pop the proccessed settings from pending queue. err = %u", unsigned(err));
            return;
        }
        e->status = status;
        e->next = nullptr;
        if (s->done.tail) s->done.tail->next = e;
        else s->done.head = e;
        s->done.tail = e;
    }
}

void cfg_internal_event_handler(void *data) {
    auto *event = static_cast<cfg_internal_event *>(data);
    if (!event) return;
    MESH_LOGI("received cfg internal event. event type = %u", unsigned(event->type));
    cfg_report *r = event->parameters;
    if (event->type == kReportEvent && r) {
        const uint8_t h = r->cfg_handle;
        if (valid_handle(h) && cfg_sessions[h].cfg_complete_cb)
            cfg_sessions[h].cfg_complete_cb(r->address, h, r->settings, r->statuses, r->count);
    } else {
        MESH_LOGE("unknow event type: 0x%04x", unsigned(event->type));
    }
    if (r) {
        blemeshOsal_heapFree(r->settings);
        blemeshOsal_heapFree(r->statuses);
        blemeshOsal_heapFree(r);
    }
    blemeshOsal_heapFree(event);
}

// Builds the report from the status queue (emptying it) and posts it.
void cfg_notify_config_complete_cb(mesh_mgr_cfg_session *s, uint8_t h) {
    const uint32_t n = cfg_queue_size(&s->done);
    const uint8_t count = uint8_t(n);  // a batch holds at most 255 records
    auto *event = static_cast<cfg_internal_event *>(blemeshOsal_heapCalloc(1, sizeof(cfg_internal_event)));
    auto *r = static_cast<cfg_report *>(blemeshOsal_heapCalloc(1, sizeof(cfg_report)));
    if (!event) MESH_LOGE("failed to allocate buffer for mesh manager event");
    if (!r) MESH_LOGE("failed to allocate buffer for event parameters");
    if (event && r && count) {
        r->settings = static_cast<mesh_mgr_cfg_settings *>(blemeshOsal_heapCalloc(count, sizeof(mesh_mgr_cfg_settings)));
        r->statuses = static_cast<uint32_t *>(blemeshOsal_heapCalloc(count, sizeof(uint32_t)));
        if (!r->settings) MESH_LOGE("failed to allocate buffer for settings");
        if (!r->statuses) MESH_LOGE("failed to allocate buffer for status");
    }
    const bool built = event && r && (!count || (r->settings && r->statuses));
    uint8_t i = 0;
    cfg_entry *e = nullptr;
    while (s->done.head && cfg_queue_pop(&s->done, &e) == 0) {
        if (built && i < count) {
            r->settings[i] = e->settings;
            r->statuses[i] = e->status;
            ++i;
        }
        blemeshOsal_heapFree(e);
    }
    if (built) {
        r->address = s->address;
        r->cfg_handle = h;
        r->count = i;
        *event = cfg_internal_event{kReportEvent, r};
        if (mesh_mgr_event_post_internal(cfg_internal_event_handler, event) == 0) return;
        MESH_LOGE("failed to post event");
    }
    if (r) {
        blemeshOsal_heapFree(r->settings);
        blemeshOsal_heapFree(r->statuses);
    }
    blemeshOsal_heapFree(r);
    blemeshOsal_heapFree(event);
}

int cfg_init_in_state_handler(void *context) {
    const int h = cfg_handle_find_by_session(context);
    if (h < 0) return 1;
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    MESH_LOGI("config complete. cfg_handle = %u, addr = %u", unsigned(h), s->address);
    cfg_notify_config_complete_cb(s, uint8_t(h));
    s->address = 0;
    s->gatt_handle = 0;
    cfg_queue_free(&s->pending);
    cfg_queue_free(&s->done);
    return 1;
}

int cfg_init_out_state_handler(void *) { return 1; }

int cfg_config_in_state_handler(void *context) {
    uint8_t tx_ctx[BLEMESH_USER_CTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx_ctx);
    if (cfg_handle_find_by_session(context) < 0) return 0;
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    if (!s->pending.head) {
        MESH_LOGE("pending queue is empty");
        return 0;
    }
    if (s->gatt_handle) {
        const int err = mesh_mgr_bearer_set_usrctx_gatt(tx_ctx, s->gatt_handle);
        if (err != 0) {
            MESH_LOGE("failed to set usr_ctx. err %u", unsigned(err));
            return 0;
        }
    }
    if (cfg_send_head(s, tx_ctx) != 0) return 0;
    if (mesh_mgr_timer_start(s->timer, MESH_MGR_CFG_RESPONSE_MS) != 0) {
        MESH_LOGE("failed to start timer");
        return 0;
    }
    return 1;
}

int cfg_config_out_state_handler(void *context) {
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    if (mesh_mgr_timer_stop(s->timer) != 0) {
        MESH_LOGE("failed to stop timer");
        return 0;
    }
    return 1;
}

void transition_failure(uint32_t target, void *context, uint32_t status) {
    MESH_LOGE("target_state = %u", unsigned(target));
    if (target != CFG_STATE_CONFIG) {
        MESH_LOGW("state transision failure is not handled");
        return;
    }
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    fail_pending(s, status);
    cfg_transit(s, CFG_STATE_INIT);
}

void cfg_init_transision_failure_handler(uint32_t target, void *context) {
    transition_failure(target, context, MESH_MGR_STATUS_CONN_ERROR);
}

void cfg_config_transision_failure_handler(uint32_t target, void *context) {
    transition_failure(target, context, MESH_MGR_STATUS_INTERNAL_ERROR);
}

void cfg_init_event_handler_start(void *context, void *parameters) {
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    auto *p = static_cast<const cfg_start_params *>(parameters);
    if (!p) return;
    MESH_LOGI("handle start event. cfg_handle = %d, addr = %u", cfg_handle_find_by_session(s), p->address);
    s->address = p->address;
    s->gatt_handle = p->gatt_handle;
    cfg_transit(s, CFG_STATE_CONFIG);
}

void cfg_config_event_handler_timeout(void *context, void *) {
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    MESH_LOGI("handle timeout event. cfg_handle = %d", cfg_handle_find_by_session(s));
    fail_pending(s, MESH_MGR_STATUS_TIME_OUT);
    cfg_transit(s, CFG_STATE_INIT);
}

void cfg_config_event_handler_stop(void *context, void *) {
    auto *s = static_cast<mesh_mgr_cfg_session *>(context);
    MESH_LOGI("handle config stop event. cfg_handle = %d", cfg_handle_find_by_session(s));
    cfg_transit(s, CFG_STATE_INIT);  // what is still pending is dropped without a status
}

void cfg_timer_cb(mesh_mgr_timer_handle handle, void *) {
    MESH_LOGI("received timer cb event. timer_handle = %p", handle);
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h) {
        if (cfg_sessions[h].in_use && cfg_sessions[h].timer == handle) {
            dispatch(&cfg_sessions[h], CFG_EV_TIMEOUT, nullptr);
            return;
        }
    }
    MESH_LOGW("cfg session that matches timer handle is not found");
}

const mesh_mgr_sm_event_handler kInitEvents[CFG_EVENTS] = {nullptr, cfg_init_event_handler_start};
const mesh_mgr_sm_event_handler kConfigEvents[CFG_EVENTS] = {
    cfg_config_event_handler_timeout, nullptr,
    cfg_config_event_handler_stop,    cfg_config_status_handler,
    cfg_config_status_handler,        cfg_config_status_handler,
    cfg_config_status_handler,        cfg_config_status_handler,
    cfg_config_status_handler,        cfg_config_status_handler,
    cfg_config_status_handler,        cfg_config_status_handler,
    cfg_config_status_handler,        cfg_config_status_handler,
};
const mesh_mgr_sm_state kStates[CFG_STATES] = {
    {cfg_init_in_state_handler, cfg_init_out_state_handler, cfg_init_transision_failure_handler, kInitEvents},
    {cfg_config_in_state_handler, cfg_config_out_state_handler, cfg_config_transision_failure_handler, kConfigEvents},
};

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_cfg_state_machine = {CFG_STATE_INIT, CFG_STATES, CFG_EV_TIMEOUT, CFG_EVENTS, kStates};

int cfg_handle_find_by_session(const void *context) {
    for (int h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h)
        if (context == &cfg_sessions[h]) return h;
    MESH_LOGE("invalid context. context = %p", context);
    return -1;
}

void cfg_transit(mesh_mgr_cfg_session *session, uint32_t target) {
    mesh_mgr_sm_transit(&mesh_mgr_cfg_state_machine, &session->state, target, session);
}

int cfg_settings_queue_push(cfg_queue *queue, const mesh_mgr_cfg_settings *settings, uint32_t status) {
    auto *e = static_cast<cfg_entry *>(blemeshOsal_heapCalloc(1, sizeof(cfg_entry)));
    if (!e) {
        MESH_LOGE("failed to allocate buffer");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    e->settings = *settings;
    e->status = status;
    if (queue->tail) queue->tail->next = e;
    else queue->head = e;
    queue->tail = e;
    return MESH_MGR_STATUS_SUCCESS;
}

int cfg_queue_pop(cfg_queue *queue, cfg_entry **out) {
    if (!queue->head) return MESH_MGR_STATUS_EMPTY;
    *out = queue->head;
    queue->head = queue->head->next;
    if (!queue->head) queue->tail = nullptr;
    (*out)->next = nullptr;
    return MESH_MGR_STATUS_SUCCESS;
}

void cfg_queue_free(cfg_queue *queue) {
    while (queue->head) {
        cfg_entry *next = queue->head->next;
        blemeshOsal_heapFree(queue->head);
        queue->head = next;
    }
    queue->tail = nullptr;
}

uint32_t cfg_queue_size(const cfg_queue *queue) {
    uint32_t n = 0;
    for (const cfg_entry *e = queue->head; e; e = e->next) ++n;
    return n;
}

int mesh_mgr_cfg_init(void) {
    std::memset(cfg_sessions, 0, sizeof cfg_sessions);
    return 0;
}

void mesh_mgr_cfg_deinit(void) {
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h) {
        mesh_mgr_cfg_session &s = cfg_sessions[h];
        if (!s.in_use) continue;
        mesh_mgr_timer_destroy(s.timer);
        cfg_queue_free(&s.pending);
        cfg_queue_free(&s.done);
    }
    std::memset(cfg_sessions, 0, sizeof cfg_sessions);
}

int mesh_mgr_cfg_create_session(mesh_mgr_cfg_complete_cb cfg_complete_cb, uint8_t *cfg_handle) {
    if (!cfg_handle) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h) {
        mesh_mgr_cfg_session &s = cfg_sessions[h];
        if (s.in_use) continue;
        mesh_mgr_timer_handle timer = MESH_MGR_TIMER_HANDLE_NULL;
        if (mesh_mgr_timer_create(&timer, 0, cfg_timer_cb, nullptr) != 0) {
            MESH_LOGE("failed to create timer");
            return MESH_MGR_STATUS_FAILURE;
        }
        s = mesh_mgr_cfg_session{};
        s.in_use = 1;
        s.state = CFG_STATE_INIT;
        s.cfg_complete_cb = cfg_complete_cb;
        s.timer = timer;
        *cfg_handle = h;
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("failed to find free cfg_handle");
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_cfg_destroy_session(uint8_t cfg_handle) {
    if (!valid_handle(cfg_handle)) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    mesh_mgr_cfg_session &s = cfg_sessions[cfg_handle];
    if (s.state != CFG_STATE_INIT) {
        MESH_LOGE("cfg session is busy");
        return MESH_MGR_STATUS_BUSY;
    }
    mesh_mgr_timer_destroy(s.timer);
    cfg_queue_free(&s.pending);
    cfg_queue_free(&s.done);
    s = mesh_mgr_cfg_session{};
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_cfg_settings_push(uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings) {
    if (!valid_handle(cfg_handle) || !settings) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    mesh_mgr_cfg_session &s = cfg_sessions[cfg_handle];
    if (s.state != CFG_STATE_INIT) {
        MESH_LOGE("cfg session is busy");
        return MESH_MGR_STATUS_BUSY;
    }
    const int err = cfg_settings_queue_push(&s.pending, settings, 0);
    if (err != 0) {
        MESH_LOGE("failed to push settings to queue. err = %u", unsigned(err));
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_cfg_settings_pop(void) { return 0; }

int mesh_mgr_cfg_start(uint16_t address, uint8_t cfg_handle, uint16_t gatt_handle) {
    if (!valid_handle(cfg_handle)) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    mesh_mgr_cfg_session &s = cfg_sessions[cfg_handle];
    if (s.state != CFG_STATE_INIT) {
        MESH_LOGE("cfg session is busy");
        return MESH_MGR_STATUS_BUSY;
    }
    if (!s.pending.head) {
        MESH_LOGE("settings queue is empty");
        return MESH_MGR_STATUS_EMPTY;
    }
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h) {
        const mesh_mgr_cfg_session &other = cfg_sessions[h];
        if (other.in_use && other.address == address && other.gatt_handle == gatt_handle) {
            MESH_LOGE("another cfg session for the same addr is being processed. cfg_handle = %u", unsigned(h));
            return MESH_MGR_STATUS_BUSY;
        }
    }
    cfg_start_params p{address, gatt_handle};
    dispatch(&s, CFG_EV_START, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_cfg_stop(uint8_t cfg_handle) {
    if (!valid_handle(cfg_handle)) {
        MESH_LOGE("invalid parameter(s)");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    dispatch(&cfg_sessions[cfg_handle], CFG_EV_STOP, nullptr);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_cfg_get_gatt_handle(uint16_t address, uint16_t *gatt_handle) {
    if (!gatt_handle) {
        MESH_LOGE("invalid paramters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (uint8_t h = 1; h <= MESH_MGR_CFG_SESSIONS; ++h) {
        if (cfg_sessions[h].in_use && cfg_sessions[h].address == address) {
            *gatt_handle = cfg_sessions[h].gatt_handle;
            return MESH_MGR_STATUS_SUCCESS;
        }
    }
    MESH_LOGE("cfg session that matches addr is not found");
    return MESH_MGR_STATUS_INVALID_PARAM;
}

int mesh_mgr_cfg_session_state(uint8_t cfg_handle) {
    return valid_handle(cfg_handle) ? int(cfg_sessions[cfg_handle].state) : -1;
}

}  // extern "C"
