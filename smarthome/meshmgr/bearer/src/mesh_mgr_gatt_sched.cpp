// GATT connection scheduler: client registration, connect and abort
// requests, and the one machine that makes one LE connection at a time,
// retries it, backs off after it and preempts a less important link when
// all three handles are busy.
#include <cstring>

#include "blemesh_btal.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {
gatt_client gatt_clients[MESH_MGR_GATT_CLIENTS + 1];
gatt_scheduler_context gatt_scheduler;
gatt_context gatt_links[MESH_MGR_GATT_HANDLES + 1];
con_req_list con_req_lists[MESH_MGR_GATT_PRIORITIES];
}

namespace {

constexpr uint32_t kNoPriority = MESH_MGR_GATT_PRIORITIES;
constexpr int32_t kConnected = 2;
constexpr int32_t kConnectFailed = -1;
const uint8_t kNoBda[6] = {};

const gatt_required_char kProvChars[2] = {{MESH_MGR_UUID_PROV_DATA_IN, 0}, {MESH_MGR_UUID_PROV_DATA_OUT, 1}};
const gatt_required_char kProxyChars[2] = {{MESH_MGR_UUID_PROXY_DATA_IN, 0}, {MESH_MGR_UUID_PROXY_DATA_OUT, 1}};

struct BdaText {
    char text[18];
    explicit BdaText(const uint8_t *bda) { get_bd_addr_as_string(bda ? bda : kNoBda, text); }
};

gatt_scheduler_context &sched = gatt_scheduler;

void transit(uint32_t target) {
    mesh_mgr_sm_transit(&mesh_mgr_gatt_scheduler_state_machine, &sched.state, target, nullptr);
}

bool anyRequest() {
    for (const con_req_list &list : con_req_lists)
        if (list.head) return true;
    return false;
}

con_req *nextRequest() {
    for (uint32_t p = 0; p < MESH_MGR_GATT_PRIORITIES; ++p) {
        con_req *r = con_req_lists[p].head;
        if (!r) continue;
        MESH_LOGD("found conn req in P%u conn req list. client_id = %u, bda = %s, service_uuid = 0x%04x, priority = %u",
                  p, r->client_id, BdaText(r->bda).text, r->service_uuid, r->priority);
        return r;
    }
    return nullptr;
}

uint16_t freeHandle() {
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h)
        if (!gatt_links[h].in_use) return h;
    return 0;
}

// The link whose most important client is least important, if strictly
// less important than `priority`; ties go to the lower handle.
uint16_t choosePreempt(uint32_t priority) {
    uint16_t chosen = 0;
    uint32_t best = priority;
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        const gatt_context &link = gatt_links[h];
        if (!link.in_use || link.abandoned) continue;
        uint32_t linkPriority = kNoPriority;
        if (client_id_list_conn_priority(&link.clients, &linkPriority) != MESH_MGR_STATUS_SUCCESS) {
            MESH_LOGW("failed to get conn priority. gatt_handle = %u", h);
            linkPriority = kNoPriority;
        }
        if (linkPriority > best) {
            best = linkPriority;
            chosen = h;
        }
    }
    return chosen;
}

void failAllWaiting() {
    const BdaText bda(sched.bda);
    while (client_id_list_entry *e = sched.clients.head) {
        MESH_LOGI("notify client connect_cb(). client_id = %u, gatt_handle = %u, status = %d, bda = %s, interval = %u",
                  e->client_id, 0u, kConnectFailed, bda.text, e->interval);
        gatt_notify_client_connect_cb(e->client_id, 0, kConnectFailed, sched.bda);
        sched.clients.head = e->next;
        blemeshOsal_heapFree(e);
    }
    client_id_list_init(&sched.clients);
    std::memset(sched.bda, 0, sizeof sched.bda);
    sched.retry_counter = 0;
}

// Reserves the free record `handle` for a connection to `p`'s device with
// its client waiting. False when the client could not be added.
bool reserve(uint16_t handle, const gatt_connect_params &p) {
    MESH_LOGI("found available gatt to process conn req. gatt_handle = %u", handle);
    if (client_id_list_add(&sched.clients, p.client_id, p.priority, p.interval) != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("failed to add client id to client id list");
        return false;
    }
    std::memcpy(sched.bda, p.bda, 6);
    sched.service_uuid = p.service_uuid;
    sched.gatt_handle = handle;
    sched.retry_counter = 0;
    return true;
}

// The next request takes the free record `handle`; with `sameDevice`, every
// other queued request for that device joins the connection too. False when
// the first client could not be added (nothing changed then).
bool takeRecord(uint16_t handle, bool sameDevice) {
    con_req *r = nextRequest();
    gatt_connect_params p{r->client_id, {}, r->service_uuid, r->priority, r->interval};
    std::memcpy(p.bda, r->bda, 6);
    if (!reserve(handle, p)) return false;
    if (con_req_list_remove(p.client_id, p.bda) != MESH_MGR_STATUS_SUCCESS)
        MESH_LOGE("failed to remove entry from con req list. client_id = %u, bda = %s", p.client_id,
                  BdaText(p.bda).text);
    if (!sameDevice) return true;
    for (con_req_list &list : con_req_lists) {
        con_req *next = nullptr;
        for (con_req *q = list.head; q; q = next) {
            next = q->next;
            if (std::memcmp(q->bda, p.bda, 6) != 0) continue;
            if (client_id_list_add(&sched.clients, q->client_id, q->priority, q->interval) != MESH_MGR_STATUS_SUCCESS)
                MESH_LOGE("failed to add client id to client id list");
            con_req_list_remove(q->client_id, p.bda);
        }
    }
    return true;
}

void callBack(const gatt_connect_params *p, int32_t status) {
    gatt_notify_client_connect_cb(p->client_id, 0, status, p->bda);
}

// Queues the request; a failure is reported to the client with its status.
void enqueue(const gatt_connect_params *p) {
    const int err = con_req_list_add(p->client_id, p->bda, p->service_uuid, p->priority, p->interval);
    if (err == MESH_MGR_STATUS_SUCCESS) return;
    MESH_LOGE("con req list add failed. err = %u", unsigned(err));
    callBack(p, err);
}

// What init, preempt, backoff and connect share: a request for a device
// that already has a link. True when the request was handled here.
bool toExistingLink(const gatt_connect_params *p) {
    const uint16_t h = gatt_handle_find_by_bda(p->bda);
    if (h == 0) return false;
    gatt_context &link = gatt_links[h];
    if (link.state == GATT_DISCONNECT) {
        MESH_LOGW("found existing gatt_handle in disconnect state. enqueue new con req. gatt_handle = %u", h);
        enqueue(p);
    } else if (link.service_uuid == p->service_uuid) {
        MESH_LOGI("found existing gatt to process con req. gatt_handle = %u", h);
        gatt_link_dispatch(h, GATT_EV_CONNECT, const_cast<gatt_connect_params *>(p));
    } else {
        MESH_LOGE("connect to bda with different service uuid is not allowed. expected service uuid = 0x%04x, "
                  "received service uuid = 0x%04x",
                  link.service_uuid, p->service_uuid);
        callBack(p, MESH_MGR_STATUS_INVALID_PARAM);
    }
    return true;
}

void logConnect(const gatt_connect_params *p) {
    MESH_LOGI("handle connect event. gatt_handle = %u, client_id = %u, bda = %s, service_uuid = 0x%04x, "
              "priority = %u, interval = %u",
              sched.gatt_handle, p->client_id, BdaText(p->bda).text, p->service_uuid, p->priority, p->interval);
}

// Abort of a client on a link being set up, else of its queued request.
// True when the request path was taken.
bool abortCommon(const gatt_abort_params *p) {
    const BdaText bda(p->bda);
    MESH_LOGI("handle abort event. client_id = %u, bda = %s", p->client_id, bda.text);
    const uint16_t h = gatt_handle_find_by_bda(p->bda);
    client_id_list_entry *entry = nullptr;
    if (h && client_id_list_find(&gatt_links[h].clients, p->client_id, &entry) == 0 && entry) {
        MESH_LOGW("abort conn req being processed. client_id = %u, bda = %s", p->client_id, bda.text);
        gatt_link_dispatch(h, GATT_EV_ABORT, const_cast<gatt_abort_params *>(p));
        return false;
    }
    con_req *r = nullptr;
    if (con_req_list_find(p->client_id, p->bda, &r) == 0 && r) {
        if (con_req_list_remove(p->client_id, p->bda) == MESH_MGR_STATUS_SUCCESS)
            MESH_LOGI("conn req is removed from con req list");
        else
            MESH_LOGE("failed to remove entry from con req list. client_id = %u, bda = %s", p->client_id, bda.text);
    }
    return true;
}

void transitionFailed(uint32_t target) { MESH_LOGE("state transision failed. target_state = %u", target); }
void notHandled() { MESH_LOGW("state transision failure is not handled"); }

// --- state init ---

int init_in_state(void *) {
    for (client_id_list_entry *e = sched.clients.head; e; e = e->next)
        MESH_LOGW("client_id_list_entry is not freed. client_id = %u, priority = %u, interval = %u", e->client_id,
                  e->priority, e->interval);
    client_id_list_free_all(&sched.clients);
    sched.retry_counter = 0;
    std::memset(sched.bda, 0, sizeof sched.bda);
    return 1;
}
int accept_out(void *) { return 1; }

void gatt_scheduler_init_transision_failure_handler(uint32_t target, void *) {
    transitionFailed(target);
    if (target == GATT_SCHED_CONNECT) failAllWaiting();
    else if (target != GATT_SCHED_PREEMPT) notHandled();
}

void gatt_scheduler_init_event_handler_connect(void *, void *parameters) {
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    logConnect(p);
    if (toExistingLink(p)) return;
    const uint16_t h = freeHandle();
    if (h) {
        if (!reserve(h, *p)) return callBack(p, MESH_MGR_STATUS_INTERNAL_ERROR);
        return transit(GATT_SCHED_CONNECT);
    }
    const int err = con_req_list_add(p->client_id, p->bda, p->service_uuid, p->priority, p->interval);
    if (err != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("con req list add failed. err = %u", unsigned(err));
        return callBack(p, err);
    }
    if (choosePreempt(p->priority)) return transit(GATT_SCHED_PREEMPT);
    MESH_LOGI("preemptable gatt handle is not found");
}

void gatt_scheduler_init_event_handler_abort(void *, void *parameters) {
    auto *p = static_cast<gatt_abort_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    abortCommon(p);
}

void gatt_scheduler_init_event_handler_gatt_freed(void *, void *) {
    MESH_LOGI("handle gatt freed event");
    if (!anyRequest()) { MESH_LOGI("conn req list is empty. skip processing conn req"); return; }
    const uint16_t h = freeHandle();
    if (!h) { MESH_LOGW("received gatt freed event while no free gatt handle is found"); return; }
    if (takeRecord(h, false)) transit(GATT_SCHED_CONNECT);
}

void gatt_scheduler_init_event_handler_gatt_priority_changed(void *, void *) {
    MESH_LOGI("handle gatt priority changed event");
    con_req *r = nextRequest();
    if (!r) { MESH_LOGI("conn req list is empty. skip processing conn req"); return; }
    if (choosePreempt(r->priority)) return transit(GATT_SCHED_PREEMPT);
    MESH_LOGI("preemptable gatt handle is not found");
}

// --- state preempt ---

int preempt_in_state(void *) {
    con_req *r = nextRequest();
    if (!r) {
        MESH_LOGW("conn req list is empty in transision to preempt state");
        return 0;
    }
    const uint16_t h = choosePreempt(r->priority);
    if (!h) {
        MESH_LOGW("preemptable gatt is not found in transision to preempt state");
        return 0;
    }
    gatt_link_dispatch(h, GATT_EV_PREEMPT, nullptr);
    return 1;
}

void gatt_scheduler_preempt_transision_failure_handler(uint32_t target, void *) {
    transitionFailed(target);
    if (target != GATT_SCHED_CONNECT) return notHandled();
    failAllWaiting();
    transit(GATT_SCHED_INIT);
}

// Preempt and backoff: no connection is being made, so a request for a
// device without a link waits in its list. Refusals call the client back,
// as init and connect do: it was told 0 and would otherwise wait forever.
void queue_connect(void *, void *parameters) {
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    logConnect(p);
    if (!toExistingLink(p)) enqueue(p);
}

void gatt_scheduler_preempt_event_handler_abort(void *, void *parameters) {
    auto *p = static_cast<gatt_abort_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    if (!abortCommon(p) || anyRequest()) return;
    MESH_LOGI("conn req list is empty. skip processing conn req");
    transit(GATT_SCHED_INIT);
}

void gatt_scheduler_preempt_event_handler_gatt_freed(void *, void *) {
    MESH_LOGI("handle gatt freed event");
    if (!anyRequest()) {
        MESH_LOGI("conn req list is empty. skip processing conn req");
        return transit(GATT_SCHED_INIT);
    }
    const uint16_t h = freeHandle();
    if (!h) {
        MESH_LOGW("receive gatt freed event with no freed gatt handle");
        return transit(GATT_SCHED_INIT);
    }
    if (takeRecord(h, true)) transit(GATT_SCHED_CONNECT);
}

// --- state connect ---

void failToBackoff() {
    failAllWaiting();
    transit(GATT_SCHED_BACKOFF);
}

int connect_in_state(void *) {
    if (!sched.clients.head) {
        MESH_LOGE("gatt_scheduler context is not setup");
        return 0;
    }
    MESH_LOGI("initiate connect request. bda = %s, service_uuid = 0x%04x, retry_counter = %u",
              BdaText(sched.bda).text, sched.service_uuid, sched.retry_counter);
    blemeshBtal_connect(sched.bda, 0);
    if (mesh_mgr_timer_start(sched.timer, MESH_MGR_GATT_CONNECT_TIMEOUT_MS) != 0) {
        MESH_LOGE("failed to start timer");
        mesh_mgr_timer_stop(sched.timer);
        return 0;
    }
    return 1;
}

int stop_timer_out(void *) {
    if (mesh_mgr_timer_stop(sched.timer) != 0) {
        MESH_LOGE("failed to stop timer");
        return 0;
    }
    return 1;
}

// A retry whose re-entry failed leaves the scheduler in connect with no
// attempt running: its clients are failed and the scheduler backs off, so
// nothing waits for a result that cannot come.
void gatt_scheduler_connect_transision_failure_handler(uint32_t target, void *) {
    transitionFailed(target);
    if (target == GATT_SCHED_BACKOFF) return transit(GATT_SCHED_INIT);
    if (target == GATT_SCHED_CONNECT) {
        blemeshBtal_cancelConnect(sched.bda);
        return failToBackoff();
    }
    notHandled();
}

void gatt_scheduler_connect_event_handler_timeout(void *, void *) {
    MESH_LOGI("handle timeout event. bda = %s, service_uuid = 0x%04x, retry_counter = %u", BdaText(sched.bda).text,
              sched.service_uuid, sched.retry_counter);
    const int err = blemeshBtal_cancelConnect(sched.bda);
    if (err != 0) MESH_LOGE("gatt cancel connect failed. err = %d", err);
    failToBackoff();
}

void gatt_scheduler_connect_event_handler_connect(void *, void *parameters) {
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    logConnect(p);
    if (gatt_handle_find_by_bda(p->bda)) {
        toExistingLink(p);
        return;
    }
    int err = MESH_MGR_STATUS_SUCCESS;
    if (std::memcmp(p->bda, sched.bda, 6) == 0)
        err = client_id_list_add(&sched.clients, p->client_id, p->priority, p->interval);
    else
        err = con_req_list_add(p->client_id, p->bda, p->service_uuid, p->priority, p->interval);
    if (err == MESH_MGR_STATUS_SUCCESS) return;
    MESH_LOGE("con req list add failed. err = %u", unsigned(err));
    callBack(p, kConnectFailed);
}

void gatt_scheduler_connect_event_handler_abort(void *, void *parameters) {
    auto *p = static_cast<gatt_abort_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    if (std::memcmp(p->bda, sched.bda, 6) != 0 || gatt_handle_find_by_bda(p->bda)) {
        abortCommon(p);
        return;
    }
    const BdaText bda(p->bda);
    MESH_LOGI("handle abort event. client_id = %u, bda = %s", p->client_id, bda.text);
    const int err = client_id_list_remove(&sched.clients, p->client_id);
    if (err != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("client_id_list_remove failed. err = %u, client_id = %u, bda = %s", unsigned(err), p->client_id,
                  bda.text);
        return;
    }
    MESH_LOGI("client id is removed from gatt refs list");
    if (sched.clients.head) return;
    MESH_LOGI("scheduler context refs list is empty");
    blemeshBtal_cancelConnect(sched.bda);
    std::memset(sched.bda, 0, sizeof sched.bda);
    sched.retry_counter = 0;
    transit(GATT_SCHED_BACKOFF);
}

void connected() {
    MESH_LOGI("gatt connect succeed");
    const uint16_t h = sched.gatt_handle;
    gatt_context &link = gatt_links[h];
    while (client_id_list_entry *e = sched.clients.head) {
        if (client_id_list_add(&link.clients, e->client_id, e->priority, e->interval) != MESH_MGR_STATUS_SUCCESS) {
            MESH_LOGE("failed to add client id to client id list");
            break;
        }
        sched.clients.head = e->next;
        blemeshOsal_heapFree(e);
    }
    if (!sched.clients.head) client_id_list_init(&sched.clients);
    std::memset(sched.bda, 0, sizeof sched.bda);
    sched.retry_counter = 0;
    gatt_link_dispatch(h, GATT_EV_CONFIG, nullptr);
    transit(GATT_SCHED_BACKOFF);
}

void gatt_scheduler_connect_event_handler_conn_state_changed_cb(void *, void *parameters) {
    auto *p = static_cast<gatt_conn_state_params *>(parameters);
    if (!p) { MESH_LOGE("invalid parameter"); return; }
    MESH_LOGI("handle conn state changed cb event. conn_handle = %d, bda = %s, status = %d, new_state = %d",
              p->conn_handle, BdaText(p->bda).text, p->status, p->new_state);
    if (p->status != 0 && sched.retry_counter < MESH_MGR_GATT_RETRIES) {
        ++sched.retry_counter;
        MESH_LOGI("gatt connect retry. retry count = %u", sched.retry_counter);
        return transit(GATT_SCHED_CONNECT);
    }
    if (p->status != 0) {
        MESH_LOGE("gatt connect failed");
        mesh_mlogc("gatt", MESH_MGR_METRIC_PROGRAM, "1vy8/9/99006373", MESH_MGR_METRIC_COMPONENT, "gatt_fail",
                   "mesh_gatt_connect_failure", 1, "count", nullptr);
        return failToBackoff();
    }
    if (p->new_state != kConnected) { MESH_LOGW("received unknow data"); return; }
    gatt_link_fill(sched.gatt_handle, sched.bda, sched.service_uuid, p->conn_handle);
    connected();
}

// --- state backoff ---

int backoff_in_state(void *) {
    MESH_LOGI("backoff timeout = %u", unsigned(MESH_MGR_GATT_BACKOFF_MS));
    if (mesh_mgr_timer_start(sched.timer, MESH_MGR_GATT_BACKOFF_MS) != 0) {
        MESH_LOGE("failed to start timer");
        return 0;
    }
    return 1;
}

void gatt_scheduler_backoff_transision_failure_handler(uint32_t target, void *) {
    transitionFailed(target);
    if (target == GATT_SCHED_PREEMPT) return transit(GATT_SCHED_INIT);
    if (target != GATT_SCHED_CONNECT) return notHandled();
    failAllWaiting();
    transit(GATT_SCHED_INIT);
}

void gatt_scheduler_backoff_event_handler_timeout(void *, void *) {
    MESH_LOGI("handle timeout event");
    con_req *r = nextRequest();
    if (!r) {
        MESH_LOGI("conn req list is empty. skip processing conn req");
        return transit(GATT_SCHED_INIT);
    }
    const uint16_t h = freeHandle();
    if (h) {
        if (takeRecord(h, true)) transit(GATT_SCHED_CONNECT);
        return;
    }
    if (choosePreempt(r->priority)) return transit(GATT_SCHED_PREEMPT);
    MESH_LOGI("preemptable gatt handle is not found");
    transit(GATT_SCHED_INIT);
}

const mesh_mgr_sm_event_handler kInitEvents[GATT_SCHED_EVENTS] = {
    nullptr,
    gatt_scheduler_init_event_handler_connect,
    gatt_scheduler_init_event_handler_abort,
    nullptr,
    gatt_scheduler_init_event_handler_gatt_freed,
    gatt_scheduler_init_event_handler_gatt_priority_changed,
};
const mesh_mgr_sm_event_handler kPreemptEvents[GATT_SCHED_EVENTS] = {
    nullptr, queue_connect, gatt_scheduler_preempt_event_handler_abort, nullptr,
    gatt_scheduler_preempt_event_handler_gatt_freed, nullptr,
};
const mesh_mgr_sm_event_handler kConnectEvents[GATT_SCHED_EVENTS] = {
    gatt_scheduler_connect_event_handler_timeout,
    gatt_scheduler_connect_event_handler_connect,
    gatt_scheduler_connect_event_handler_abort,
    gatt_scheduler_connect_event_handler_conn_state_changed_cb,
    nullptr,
    nullptr,
};
const mesh_mgr_sm_event_handler kBackoffEvents[GATT_SCHED_EVENTS] = {
    gatt_scheduler_backoff_event_handler_timeout, queue_connect, gatt_scheduler_init_event_handler_abort, nullptr,
    nullptr, nullptr,
};
const mesh_mgr_sm_state kSchedulerStates[4] = {
    {init_in_state, accept_out, gatt_scheduler_init_transision_failure_handler, kInitEvents},
    {preempt_in_state, accept_out, gatt_scheduler_preempt_transision_failure_handler, kPreemptEvents},
    {connect_in_state, stop_timer_out, gatt_scheduler_connect_transision_failure_handler, kConnectEvents},
    {backoff_in_state, stop_timer_out, gatt_scheduler_backoff_transision_failure_handler, kBackoffEvents},
};

void dispatch(uint32_t event, void *parameters) {
    mesh_mgr_sm_dispatch(&mesh_mgr_gatt_scheduler_state_machine, sched.state, event, nullptr, parameters);
}

void destroyTimers() {
    if (sched.timer) mesh_mgr_timer_destroy(sched.timer);
    sched.timer = nullptr;
    for (gatt_context &link : gatt_links) {
        if (link.timer) mesh_mgr_timer_destroy(link.timer);
        link.timer = nullptr;
    }
}

void freeEverything() {
    client_id_list_free_all(&sched.clients);
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) gatt_link_reset(&gatt_links[h]);
    for (con_req_list &list : con_req_lists) {
        while (con_req *r = list.head) {
            list.head = r->next;
            blemeshOsal_heapFree(r);
        }
        list.tail = &list.head;
    }
}

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_gatt_scheduler_state_machine = {0, 4, 0, GATT_SCHED_EVENTS, kSchedulerStates};

int mesh_mgr_gatt_init(void) {
    std::memset(gatt_clients, 0, sizeof gatt_clients);
    if (sched.timer || gatt_links[1].timer) {  // a second init: start from nothing
        freeEverything();
        destroyTimers();
    }
    std::memset(&sched, 0, sizeof sched);
    client_id_list_init(&sched.clients);
    std::memset(gatt_links, 0, sizeof gatt_links);
    for (con_req_list &list : con_req_lists) list = con_req_list{nullptr, nullptr}, list.tail = &list.head;
    if (mesh_mgr_timer_create(&sched.timer, 0, gatt_scheduler_timer_cb, nullptr) != 0) {
        MESH_LOGE("failed to create timer for gatt scheduler");
        sched.timer = nullptr;
        return 1;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        gatt_context &link = gatt_links[h];
        client_id_list_init(&link.clients);
        link.send_tail = &link.send_head;
        if (mesh_mgr_timer_create(&link.timer, 0, gatt_timer_cb, nullptr) != 0) {
            MESH_LOGE("failed to create timer for gatt. gatt_handle = %u", h);
            link.timer = nullptr;
            destroyTimers();
            return 1;
        }
    }
    gatt_set_ble_handlers(1);
    return 0;
}

int mesh_mgr_gatt_deinit(void) {
    gatt_set_ble_handlers(0);
    freeEverything();
    destroyTimers();
    std::memset(&sched, 0, sizeof sched);
    client_id_list_init(&sched.clients);
    std::memset(gatt_clients, 0, sizeof gatt_clients);
    return 0;
}

int mesh_mgr_gatt_register(mesh_mgr_gatt_connect_cb connect_cb, mesh_mgr_gatt_disconnect_cb disconnect_cb,
                           mesh_mgr_gatt_filter_status_cb filter_status_cb, uint8_t *client_id) {
    if (!connect_cb || !disconnect_cb || !filter_status_cb || !client_id) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (uint16_t id = 1; id <= MESH_MGR_GATT_CLIENTS; ++id) {
        gatt_client &c = gatt_clients[id];
        if (c.registered) continue;
        c = gatt_client{1, connect_cb, disconnect_cb, filter_status_cb};
        *client_id = uint8_t(id);
        MESH_LOGI("gatt client is registered. client id = %u, connect_cb = %p, disconnect_cb = %p, "
                  "filter_status_cb = %p",
                  id, reinterpret_cast<void *>(connect_cb), reinterpret_cast<void *>(disconnect_cb),
                  reinterpret_cast<void *>(filter_status_cb));
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGE("failed to register new client, reached maximum client number");
    MESH_LOGE("max gatt client num = %d", MESH_MGR_GATT_CLIENTS);
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_gatt_deregister(uint8_t client_id) {
    if (client_id == 0) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (!gatt_clients[client_id].registered) {
        MESH_LOGE("client is not registered, client id = %u", client_id);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h) {
        client_id_list_entry *entry = nullptr;
        client_id_list_find(&gatt_links[h].clients, client_id, &entry);
        if (!entry) continue;
        MESH_LOGE("client id exist in gatt refs list. disconnect or abort before deregister. client_id = %u, "
                  "gatt_handle = %u, bda = %s",
                  client_id, h, BdaText(gatt_links[h].bda).text);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    gatt_clients[client_id] = gatt_client{};
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_connect(uint8_t client_id, const uint8_t *bda, uint16_t service_uuid, uint32_t priority,
                          uint16_t interval) {
    if (!bda) {
        MESH_LOGE("invalid bda. bda = NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    const BdaText text(bda);
    MESH_LOGI("received gatt connect event, client_id = %u, bda = %s, service_uuid = 0x%04x, priority = %u, "
              "interval = %u",
              client_id, text.text, service_uuid, priority, interval);
    if (client_id == 0) {
        MESH_LOGE("invalid gatt client id. client_id = %u", client_id);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (service_uuid != MESH_MGR_UUID_PROV_SERVICE && service_uuid != MESH_MGR_UUID_PROXY_SERVICE) {
        MESH_LOGE("invalid service uuid. service_uuid = 0x%04x", service_uuid);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (priority >= MESH_MGR_GATT_PRIORITIES) {
        MESH_LOGE("invalid priority. priority = %u", priority);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    con_req *queued = nullptr;
    if (con_req_list_find(client_id, bda, &queued) != 0) return MESH_MGR_STATUS_INTERNAL_ERROR;
    if (queued) {
        MESH_LOGE("conn req is already in queue. client_id = %u, bda = %s, interval = %u", client_id, text.text,
                  interval);
        return MESH_MGR_STATUS_DUPLICATED;
    }
    // A client already waiting for the attempt in progress would otherwise
    // be listed twice and called back twice.
    client_id_list_entry *waiting = nullptr;
    if (sched.state == GATT_SCHED_CONNECT && std::memcmp(sched.bda, bda, 6) == 0)
        client_id_list_find(&sched.clients, client_id, &waiting);
    if (waiting) {
        MESH_LOGE("conn req is already in queue. client_id = %u, bda = %s, interval = %u", client_id, text.text,
                  interval);
        return MESH_MGR_STATUS_DUPLICATED;
    }
    const uint16_t h = gatt_handle_find_by_bda(bda);
    if (h) {
        client_id_list_entry *entry = nullptr;
        if (client_id_list_find(&gatt_links[h].clients, client_id, &entry) != 0) return MESH_MGR_STATUS_INTERNAL_ERROR;
        if (entry) {
            MESH_LOGE("client id exist in gatt refs list. client_id = %u, bda = %s, interval = %u", client_id,
                      text.text, interval);
            return MESH_MGR_STATUS_DUPLICATED;
        }
        if (gatt_links[h].service_uuid != service_uuid) {
            MESH_LOGE("connect to bda with different service uuid is not allowed. expected service uuid = 0x%04x, "
                      "received service uuid = 0x%04x",
                      gatt_links[h].service_uuid, service_uuid);
            return MESH_MGR_STATUS_INVALID_PARAM;
        }
    }
    gatt_connect_params p{client_id, {}, service_uuid, priority, interval};
    std::memcpy(p.bda, bda, 6);
    dispatch(GATT_SCHED_EV_CONNECT, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_abort(uint8_t client_id, const uint8_t *bda) {
    if (!bda) {
        MESH_LOGE("invalid bda. bda = NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (client_id == 0) {
        MESH_LOGE("invalid gatt client id. client_id = %u", client_id);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("received gatt abort event. client_id = %u, bda = %s", client_id, BdaText(bda).text);
    gatt_abort_params p{client_id, {}};
    std::memcpy(p.bda, bda, 6);
    dispatch(GATT_SCHED_EV_ABORT, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

void gatt_scheduler_timer_cb(mesh_mgr_timer_handle handle, void *) {
    if (!handle) {
        MESH_LOGE("invalid paramter(s)");
        return;
    }
    dispatch(GATT_SCHED_EV_TIMEOUT, nullptr);
}

// Called when the scheduler's connection succeeds: the reserved record
// becomes a link (not ready, not abandoned) with the service's required
// characteristics.
void gatt_link_fill(uint16_t gatt_handle, const uint8_t *bda, uint16_t service_uuid, int32_t conn_handle) {
    gatt_context &link = gatt_links[gatt_handle];
    link.in_use = 1;
    link.ready = 0;
    link.abandoned = 0;
    std::memcpy(link.bda, bda, 6);
    link.service_uuid = service_uuid;
    link.conn_handle = conn_handle;
    link.mtu = MESH_MGR_GATT_LOCAL_MTU;
    link.retry_counter = 0;
    link.required = service_uuid == MESH_MGR_UUID_PROV_SERVICE ? kProvChars : kProxyChars;
    link.required_count = 2;
}

int gatt_scheduler_process_conn_state(int32_t conn_handle, const uint8_t *bda, int32_t status, int32_t new_state) {
    gatt_conn_state_params p{conn_handle, {}, status, new_state};
    std::memcpy(p.bda, bda, 6);
    dispatch(GATT_SCHED_EV_CONN_STATE, &p);
    return 0;
}

}  // extern "C"
