// GATT link state machine: one instance per link record brings the link up
// (MTU, service search, database check, notifications, connection
// parameters, the stack's bearer) and down, keeping the link's clients.
#include <algorithm>
#include <cstring>

#include "blemesh_btal.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Brings a GATT link from a new connection to a usable bearer and takes it down again, as a table
// of states with entry, exit, failure and event functions. Bluetooth results find their link, are
// packed into a parameter struct and go to the current state's handler, which moves the link on,
// retries or disconnects. Set-up steps and the disconnect run under the link's single timer, so a
// lost reply cannot hold them up. Clients wait on the link's list until it is ready or ends.
// Entering init clears the record and announces a free link.
constexpr int32_t kConnectFailed = -1;
constexpr uint16_t kDefaultInterval = 30;
constexpr uint16_t kLongInterval = 1000;
constexpr uint16_t kLongSupervision = 10000;
constexpr uint16_t kSupervision = 6000;

// Text form of a device address for log lines. 18 bytes hold six hex pairs, five separators and
// the terminator. A temporary built inside a log call lives until the full expression ends, so its
// text is still valid while the line is formatted.
struct BdaText {
    char text[18];
    explicit BdaText(const uint8_t *bda) { get_bd_addr_as_string(bda, text); }
};

// Parameters of the events, one struct for each kind of result. The entry functions build them on
// the stack, so a handler must take what it needs before it returns and never keep the pointer.
struct MtuParams {
    int32_t conn_handle, status, mtu;
};
struct SearchParams {
    int32_t conn_handle, status;
};
struct DbParams {
    int32_t conn_handle;
    const mesh_mgr_ble_service *services;
    uint8_t count;
};
struct NotifyParams {
    int32_t conn_handle, enabled, status;
    uint16_t service_uuid, char_uuid;
};
struct DisconnectParams {
    uint8_t client_id;
    uint16_t gatt_handle;
};

// The record's handle, or 0 (logged) for a context that is no link.
uint16_t handleOf(void *context) {
    if (!context) {
        MESH_LOGE("invalid context. context = NULL");
        return 0;
    }
    const uint16_t h = gatt_handle_find_by_gatt(static_cast<gatt_context *>(context));
    if (!h) MESH_LOGE("invalid context. context = %p", context);
    return h;
}

// The state machine hands contexts over as void pointers, so the pointer is checked against the
// link records before it is used as one. Callers get null for anything else and stop.
gatt_context *linkOf(void *context) { return handleOf(context) ? static_cast<gatt_context *>(context) : nullptr; }

void toDisconnect(gatt_context *link) { gatt_link_transit(link, GATT_DISCONNECT); }

// Empties the client list and tells each client how the link ended: with `release` it is a
// disconnect on the link's handle, without it a failed connect with handle 0. This has to run
// before the move to init, because the reset there frees entries without telling their clients and
// clears the address.
void notifyClients(gatt_context *link, bool release) {
    const uint16_t h = gatt_handle_find_by_gatt(link);
    const BdaText bda(link->bda);
    while (client_id_list_entry *e = link->clients.head) {
        if (release) {
            MESH_LOGI("notify client disconnect_cb(). client_id = %u, gatt_handle = %u, status = %d, bda = %s, "
                      "interval = %u",
                      e->client_id, h, 0, bda.text, e->interval);
            gatt_notify_client_disconnect_cb(e->client_id, h, link->bda);
        } else {
            MESH_LOGI("notify client connect_cb(). client_id = %u, gatt_handle = %u, status = %d, bda = %s, "
                      "interval = %u",
                      e->client_id, 0u, kConnectFailed, bda.text, e->interval);
            gatt_notify_client_connect_cb(e->client_id, 0, kConnectFailed, link->bda);
        }
        // The next entry is taken before the free, since `e` cannot be read afterwards.
        link->clients.head = e->next;
        blemeshOsal_heapFree(e);
    }
    // Only the head was moved while emptying, so the tail has to be set up again before the next
    // client is added.
    client_id_list_init(&link->clients);
}

bool stopTimer(gatt_context *link) {
    if (mesh_mgr_timer_stop(link->timer) == 0) return true;
    MESH_LOGE("failed to stop timer");
    return false;
}

// A step's request was handed over (`err` 0): bound it by the step timer.
int startStep(gatt_context *link, int err, const char *failure) {
    if (err != 0) {
        MESH_LOGE("%s. err = %d", failure, err);
        mesh_mgr_timer_stop(link->timer);
        return 0;
    }
    if (mesh_mgr_timer_start(link->timer, MESH_MGR_GATT_STEP_TIMEOUT_MS) != 0) {
        MESH_LOGE("failed to start timer");
        mesh_mgr_timer_stop(link->timer);
        return 0;
    }
    return 1;
}

void transitionFailed(uint32_t target, gatt_context *link) {
    MESH_LOGE("state transision failed. target_state = %u, gatt_handle = %u", target,
              gatt_handle_find_by_gatt(link));
}
void notHandled() { MESH_LOGW("state transision failure is not handled"); }

// --- init ---

int init_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 1;
    MESH_LOGI("gatt is freed. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    gatt_link_reset(link);
    gatt_notify_gatt_freed();
    return 1;
}
int accept(void *) { return 1; }

// The MTU step is the only one that follows init. If it cannot be entered, the waiting clients get
// a connect failure and init is entered again, which clears the record.
void gatt_init_transision_failure_handler(uint32_t target, void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    transitionFailed(target, link);
    if (target != GATT_CONFIG_MTU) return notHandled();
    gatt_link_fail_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

// Starts the set-up. The record must already hold the connection handle, the MTU and the service,
// because the steps that follow read them from there.
void gatt_init_event_handler_config(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    MESH_LOGI("handle config event. gatt_handle = %u, bda = %s, service_uuid = 0x%04x", gatt_handle_find_by_gatt(link),
              BdaText(link->bda).text, link->service_uuid);
    gatt_link_transit(link, GATT_CONFIG_MTU);
}

// --- the set-up family ---

int stop_timer_out(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    return stopTimer(link) ? 1 : 0;
}

// No reply came in time. The step is not repeated: the link is disconnected, and its clients get
// their connect failure when that has ended.
void setup_timeout(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    MESH_LOGI("handle timeout event. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    toDisconnect(link);
}

// Clears the count before disconnecting, because the disconnect state counts its own retries with
// the same field.
void enable_notify_timeout(void *context, void *parameters) {
    if (gatt_context *link = linkOf(context)) link->retry_counter = 0;
    setup_timeout(context, parameters);
}

// A further client joins while the link is still coming up. It hears nothing yet unless adding it
// fails, and is answered with the others when the link is ready or ends. Joining also takes back
// an abandon, so a link that had lost its last client carries on with the set-up.
void setup_connect(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle connect event. gatt_handle = %u, client_id = %u, bda = %s, service_uuid = 0x%04x, "
              "priority = %u, interval = %u",
              gatt_handle_find_by_gatt(link), p->client_id, BdaText(p->bda).text, p->service_uuid, p->priority,
              p->interval);
    if (client_id_list_add(&link->clients, p->client_id, p->priority, p->interval) != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("failed to add client id to client id list");
        gatt_notify_client_connect_cb(p->client_id, 0, kConnectFailed, p->bda);
        return;
    }
    if (link->abandoned) {
        MESH_LOGI("gatt is recovered from abandon");
        link->abandoned = 0;
    }
}

// True when the client was on the list and is removed.
bool removeClient(gatt_context *link, uint8_t client_id) {
    // The search reports its own failure apart from a client that is not there, hence the two
    // checks. The entry is only tested; the removal goes by id.
    client_id_list_entry *entry = nullptr;
    if (client_id_list_find(&link->clients, client_id, &entry) != 0) {
        MESH_LOGE("failed to search gatt refs list");
        return false;
    }
    if (!entry) {
        MESH_LOGE("failed to find client id from gatt refs list");
        return false;
    }
    client_id_list_remove(&link->clients, client_id);
    MESH_LOGI("client id is removed from gatt refs list");
    return true;
}

// While other clients remain the link goes on, and only its priority may have changed. When the
// last one leaves, the link is marked abandoned instead of being disconnected at once, because a
// step's request is still outstanding; the handler of its result sees the mark.
void setup_abort(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_abort_params *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle abort event. gatt_handle = %u, client_id = %u, bda = %s", gatt_handle_find_by_gatt(link),
              p->client_id, BdaText(p->bda).text);
    if (!removeClient(link, p->client_id)) return;
    if (link->clients.head) return gatt_notify_gatt_priority_changed();
    MESH_LOGI("gatt refs list is empty");
    link->abandoned = 1;
}

// Keeps the clients on the list, so they are still told when the link comes down. The mark is
// looked at when the running step's result arrives.
void setup_preempt(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    MESH_LOGI("handle preempt event. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    link->abandoned = 1;
}

// The connection dropped during set-up. Nothing is left to disconnect, so the clients get their
// connect failure and the link goes straight to init. Other connection changes are ignored.
void setup_conn_state(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_conn_state_params *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle conn state changed cb event. gatt_handle = %u, conn_handle = %d, bda = %s, status = %d, "
              "new_state = %d",
              gatt_handle_find_by_gatt(link), p->conn_handle, BdaText(p->bda).text, p->status, p->new_state);
    if (p->new_state != 0) { MESH_LOGD("conn state is not handled"); return; }
    gatt_link_fail_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

// Failure handler of the four set-up states: `next` are the targets that
// continue the set-up.
void setupFailed(uint32_t target, void *context, uint32_t next1, uint32_t next2) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    transitionFailed(target, link);
    // A failed move to disconnect comes back here with that target.
    if (target == next1 || target == next2) return toDisconnect(link);
    // Past this check even the move to disconnect has failed, so there is no result to wait for.
    // The clients are told and the record is freed right here.
    if (target != GATT_DISCONNECT) return notHandled();
    gatt_link_fail_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

void gatt_config_mtu_transision_failure_handler(uint32_t target, void *context) {
    setupFailed(target, context, GATT_CONFIG_MTU, GATT_SEARCH_SERVICE);
}
void gatt_search_service_transision_failure_handler(uint32_t target, void *context) {
    setupFailed(target, context, GATT_SEARCH_SERVICE, GATT_GET_DB);
}
// The database step has no retry, so the notify step is the only target that continues the set-up
// and fills both places.
void gatt_get_db_transision_failure_handler(uint32_t target, void *context) {
    setupFailed(target, context, GATT_ENABLE_NOTIFY, GATT_ENABLE_NOTIFY);
}
void gatt_enable_notify_transision_failure_handler(uint32_t target, void *context) {
    setupFailed(target, context, GATT_ENABLE_NOTIFY, GATT_READY);
}

// --- config_mtu ---

int config_mtu_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    MESH_LOGI("gatt config mtu. gatt_handle = %u, conn_handle = %d, mtu = %d", gatt_handle_find_by_gatt(link),
              link->conn_handle, link->mtu);
    return startStep(link, blemeshBtal_configMtu(uint16_t(link->conn_handle), uint16_t(link->mtu)),
                     "gatt config mtu failed");
}

// Abandonment is checked first, so an unwanted link stops here even if the exchange succeeded. A
// failure is retried by entering the same state again: the counter goes from 0 to 1 to 2, and the
// third failure gives up.
void gatt_config_mtu_event_handler_config_mtu_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<MtuParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle config mtu cb event. gatt_handle = %u, status = %d, conn_handle = %p, mtu = %d",
              gatt_handle_find_by_gatt(link), p->status, reinterpret_cast<void *>(intptr_t(p->conn_handle)), p->mtu);
    if (link->abandoned) {
        MESH_LOGI("gatt config mtu is abandoned");
        link->retry_counter = 0;
        return toDisconnect(link);
    }
    if (p->status == 0) {
        // Both sides must be able to take a packet, so the smaller value counts. With 69 here, a
        // peer that answers 247 leaves it at 69, and one that answers 23 lowers it to 23.
        const int32_t used = std::min(link->mtu, p->mtu);
        MESH_LOGI("gatt config mtu succeed. local mtu = %d, remote mtu = %d, min mtu = %d will be used as connection "
                  "mtu",
                  link->mtu, p->mtu, used);
        link->mtu = used;
        link->retry_counter = 0;
        return gatt_link_transit(link, GATT_SEARCH_SERVICE);
    }
    if (link->retry_counter < MESH_MGR_GATT_RETRIES) {
        ++link->retry_counter;
        MESH_LOGI("gatt config mtu retry. retry count = %u", link->retry_counter);
        return gatt_link_transit(link, GATT_CONFIG_MTU);
    }
    MESH_LOGE("gatt config mtu failed");
    link->retry_counter = 0;
    toDisconnect(link);
}

// --- search_service ---

int search_service_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    MESH_LOGI("gatt search service. gatt_handle = %u, conn_handle = %d", gatt_handle_find_by_gatt(link),
              link->conn_handle);
    return startStep(link, blemeshBtal_discoverService(uint16_t(link->conn_handle)), "gatt search service failed");
}

// Decides in the same order as the MTU result: abandoned, success, retry, give up. Success only
// says that the search ended; whether the wanted service is there is checked in the database step.
void gatt_search_service_event_handler_search_service_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<SearchParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle search service cb event. gatt_handle = %u, status = %d, conn_handle = %d",
              gatt_handle_find_by_gatt(link), p->status, p->conn_handle);
    if (link->abandoned) {
        MESH_LOGI("gatt search service is abandoned");
        link->retry_counter = 0;
        return toDisconnect(link);
    }
    if (p->status == 0) {
        MESH_LOGI("gatt search service succeed");
        link->retry_counter = 0;
        return gatt_link_transit(link, GATT_GET_DB);
    }
    if (link->retry_counter < MESH_MGR_GATT_RETRIES) {
        ++link->retry_counter;
        MESH_LOGI("gatt search service retry. retry count = %u", link->retry_counter);
        return gatt_link_transit(link, GATT_SEARCH_SERVICE);
    }
    MESH_LOGE("gatt search service failed");
    link->retry_counter = 0;
    toDisconnect(link);
}

// --- get_db ---

int get_db_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    MESH_LOGI("gatt get db. gatt_handle = %u, conn_handle = %d, service_uuid = 0x%04x", gatt_handle_find_by_gatt(link),
              link->conn_handle, link->service_uuid);
    return startStep(link, blemeshBtal_getService(uint16_t(link->conn_handle)), "gatt get db failed");
}

// Each required entry needs a characteristic with the same UUID and the same notify support,
// compared as true or false. No requirements at all pass with a warning, while a missing table on
// either side that should have entries fails.
bool verify_charateristics(const gatt_context *link, const mesh_mgr_ble_service &service) {
    if (link->required_count == 0) {
        MESH_LOGW("required characteristic count is 0");
        return true;
    }
    if (!link->required || (!service.characteristics && service.characteristic_count)) {
        MESH_LOGE("invalid paramter");
        return false;
    }
    for (uint8_t i = 0; i < link->required_count; ++i) {
        const gatt_required_char &need = link->required[i];
        bool found = false;
        for (uint8_t c = 0; c < service.characteristic_count && !found; ++c)
            found = service.characteristics[c].uuid == need.uuid &&
                    (service.characteristics[c].notify != 0) == (need.notify != 0);
        if (found) continue;
        MESH_LOGE("characteristic uuid = 0x%04x, is_notify_supported = %s is not found", need.uuid,
                  need.notify ? "true" : "false");
        return false;
    }
    return true;
}

void gatt_get_db_event_handler_get_db_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<DbParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle get db cb event. gatt_handle = %u, conn_handle = %d, services_count = %u",
              gatt_handle_find_by_gatt(link), p->conn_handle, p->count);
    // This result is not retried: a database that lacks what the link needs ends the link at once.
    link->retry_counter = 0;
    if (link->abandoned) {
        MESH_LOGI("gatt get db is abandoned");
        return toDisconnect(link);
    }
    const mesh_mgr_ble_service *service = nullptr;
    // The first service with the link's UUID decides; a second one with the same UUID is not
    // looked at.
    for (uint8_t i = 0; i < p->count && !service; ++i)
        if (p->services[i].uuid == link->service_uuid) service = &p->services[i];
    if (service && verify_charateristics(link, *service)) return gatt_link_transit(link, GATT_ENABLE_NOTIFY);
    MESH_LOGE("gatt get db failed. required service uuid or charateristic uuid is not found in gatt db");
    toDisconnect(link);
}

// --- enable_notify ---

int enable_notify_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    MESH_LOGI("gatt enable notify. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    blemeshOsal_heapFree(link->notify_complete);
    // At least one byte is asked for, so that a count of 0 cannot give a null pointer that looks
    // like a failed allocation.
    link->notify_complete = static_cast<uint8_t *>(blemeshOsal_heapCalloc(std::max<uint8_t>(link->required_count, 1), 1));
    if (!link->notify_complete) {
        MESH_LOGE("failed to allocate buffer for is_enable_notify_complete table");
        return 0;
    }
    for (uint8_t i = 0; i < link->required_count; ++i) {
        if (!link->required[i].notify) {
            link->notify_complete[i] = 1;
            continue;
        }
        MESH_LOGI("gatt enable notification. conn_handle = %d, service uuid = 0x%04x, characteristic uuid = 0x%04x",
                  link->conn_handle, link->service_uuid, link->required[i].uuid);
        const int err =
            blemeshBtal_setNotification(uint16_t(link->conn_handle), 1, link->service_uuid, link->required[i].uuid);
        // One refused request fails the whole step. Passing the error on logs it, stops the timer
        // and returns 0.
        if (err != 0) return startStep(link, err, "gatt enable notification failed");
    }
    return startStep(link, 0, "");
}

// The table lives only as long as this state, so a handler must not touch it after starting a
// transition. It is freed even if the timer cannot be stopped.
int enable_notify_out_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    blemeshOsal_heapFree(link->notify_complete);
    link->notify_complete = nullptr;
    return stopTimer(link) ? 1 : 0;
}

// The result indexes both `required` and `notify_complete`; -1 means not found. It needs the
// completion table, so it works only during the notify step.
int search_characteristic_index(const gatt_context *link, uint16_t uuid) {
    if (!link->required || !link->notify_complete) {
        MESH_LOGE("services are not discovered in gatt");
        return -1;
    }
    for (uint8_t i = 0; i < link->required_count; ++i)
        if (link->required[i].uuid == uuid) return i;
    MESH_LOGE("charateristic uuid = 0x%04x is not found in gatt", uuid);
    return -1;
}

// Goes on after the first pending entry, so that each one is logged.
bool verify_charateristics_notification(const gatt_context *link) {
    bool all = true;
    for (uint8_t i = 0; i < link->required_count; ++i) {
        if (link->notify_complete[i]) continue;
        MESH_LOGD("%s notify for characteristic uuid = 0x%04x is pending", "enable", link->required[i].uuid);
        all = false;
    }
    return all;
}

// Takes the result of one characteristic at a time and moves to ready after the last one. Replies
// that report disabling, name an unknown characteristic or repeat a finished one are ignored, so a
// duplicate cannot move the link on twice.
void gatt_enable_notify_event_handler_set_notification_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<NotifyParams *>(parameters);
    if (!link || !p) return;
    MESH_LOGI("handle set notification cb event. gatt_handle = %u, status = %d, conn_handle = %d, enabled = %d, "
              "char_uuid = 0x%04x",
              gatt_handle_find_by_gatt(link), p->status, p->conn_handle, p->enabled, p->char_uuid);
    if (p->enabled == 0) { MESH_LOGW("receive unexpected disabled notification cb"); return; }
    const int index = search_characteristic_index(link, p->char_uuid);
    if (index < 0) return;
    if (link->required[index].notify != 1)
        { MESH_LOGW("charateristic uuid = 0x%04x is not supporting notify", p->char_uuid); return; }
    if (link->notify_complete[index])
        { MESH_LOGW("enable notify for charateristic uuid = 0x%04x was finished", p->char_uuid); return; }
    // A success for one characteristic clears the counter, so the limit applies to failures in a
    // row and not to the step as a whole.
    if (p->status != 0 && link->retry_counter < MESH_MGR_GATT_RETRIES) {
        ++link->retry_counter;
        MESH_LOGI("gatt enable notification retry. retry count = %u", link->retry_counter);
        return gatt_link_transit(link, GATT_ENABLE_NOTIFY);
    }
    if (p->status != 0) {
        MESH_LOGE("gatt enable notification failed");
        link->retry_counter = 0;
        return toDisconnect(link);
    }
    MESH_LOGI("gatt enable notification succeed. characteristicsuuid = 0x%04x", p->char_uuid);
    link->retry_counter = 0;
    link->notify_complete[index] = 1;
    if (!verify_charateristics_notification(link)) return;
    MESH_LOGI("all characteristics notification are enabled");
    // On the success path an abandoned link is noticed only here, when the last notification is
    // on.
    if (link->abandoned) {
        MESH_LOGI("conn req was abandoned during enable notify");
        return toDisconnect(link);
    }
    gatt_link_transit(link, GATT_READY);
}

// --- ready ---

bool updateParameters(gatt_context *link, uint16_t interval, bool debug) {
    const uint16_t timeout = gatt_supervision_timeout(interval);
    if (debug)
        MESH_LOGD("gatt conn param update. gatt_handle = %u, conn_handle = %d, conn_interval = %u, timeout = %u",
                  gatt_handle_find_by_gatt(link), link->conn_handle, interval, timeout);
    else
        MESH_LOGI("gatt conn param update. gatt_handle = %u, conn_handle = %d, conn_interval = %u, timeout = %u",
                  gatt_handle_find_by_gatt(link), link->conn_handle, interval, timeout);
    const int err = blemeshBtal_connParameterUpdate(uint16_t(link->conn_handle), interval, timeout);
    if (err == 0) return true;
    MESH_LOGE("gatt conn param update failed. err = %d", err);
    return false;
}

// The parameter update comes first: if it is refused, `ready` is still 0, so the clients get a
// connect failure when the link goes down. The stack's bearer is raised before the clients are
// told, so it is there when they start to send.
int ready_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    const uint16_t h = gatt_handle_find_by_gatt(link);
    uint16_t interval = kDefaultInterval;
    if (client_id_list_find_min_conn_interval(&link->clients, &interval) != 0) {
        MESH_LOGW("failed to find minimum interval in client id list");
        return 1;
    }
    const uint16_t timeout = gatt_supervision_timeout(interval);
    MESH_LOGI("gatt conn param update. gatt_handle = %u, conn_handle = %d, interval = %u, timeout = %u", h,
              link->conn_handle, interval, timeout);
    const int err = blemeshBtal_connParameterUpdate(uint16_t(link->conn_handle), interval, timeout);
    if (err != 0) {
        MESH_LOGE("gatt conn param update failed. err = %d", err);
        return 0;
    }
    link->ready = 1;
    if (mesh_gateway && mesh_gateway->pxGattBearerStatus)
        mesh_gateway->pxGattBearerStatus(h, uint16_t(link->mtu), 1);
    for (client_id_list_entry *e = link->clients.head; e; e = e->next)
        gatt_notify_client_connect_cb(e->client_id, h, 0, link->bda);
    return 1;
}

// A disconnect waiting for the queue to drain no longer goes ahead.
void cancelPendingDisconnect(gatt_context *link) {
    if (!link->disconnect_pending) return;
    // The disconnect step uses the same timer, so the drain wait must not leave it running.
    mesh_mgr_timer_stop(link->timer);
    link->disconnect_pending = 0;
}

// Takes the bearer down while the record still holds its MTU, then ends a drain wait and drops
// what is still queued. `ready` stays set, because the end of the disconnect reads it; if it were
// cleared here, clients that had a link would be told that their connect failed.
int ready_out_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    const uint16_t h = gatt_handle_find_by_gatt(link);
    if (mesh_gateway && mesh_gateway->pxGattBearerStatus)
        mesh_gateway->pxGattBearerStatus(h, uint16_t(link->mtu), 0);
    cancelPendingDisconnect(link);
    gatt_drop_send_queue(link, h);
    link->abandoned = 1;
    return 1;
}

// If the disconnect cannot be started, the clients still get their disconnect notice, and the
// record is freed without waiting for a result.
void gatt_ready_transision_failure_handler(uint32_t target, void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    transitionFailed(target, link);
    if (target != GATT_DISCONNECT) return notHandled();
    gatt_link_release_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

// Adds a client to a link that is already up and answers it with the link's handle, without a new
// set-up. The parameters are updated only if the smallest interval changes: on a link at 30, a
// client asking for 15 changes it and one asking for 100 does not.
void gatt_ready_event_handler_connect(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!link || !p) return;
    const uint16_t h = gatt_handle_find_by_gatt(link);
    uint16_t before = kDefaultInterval;
    client_id_list_find_min_conn_interval(&link->clients, &before);
    uint16_t after = 0;
    if (client_id_list_add(&link->clients, p->client_id, p->priority, p->interval) != MESH_MGR_STATUS_SUCCESS ||
        client_id_list_find_min_conn_interval(&link->clients, &after) != 0) {
        MESH_LOGE("failed to add client id to client id list");
        gatt_notify_client_connect_cb(p->client_id, 0, kConnectFailed, p->bda);
        return;
    }
    MESH_LOGI("new client id is added to gatt refs list");
    if (link->abandoned) {
        MESH_LOGD("gatt is recovered from abandon");
        link->abandoned = 0;
    }
    cancelPendingDisconnect(link);  // wanted again: it stays up
    if (after != before && !updateParameters(link, after, false)) return;
    gatt_notify_client_connect_cb(p->client_id, h, 0, link->bda);
}

// Does not wait for the queue as a client's own disconnect does: packets still in it are dropped
// on leaving the state. The clients stay on the list and get their notice when the disconnect has
// ended.
void gatt_ready_event_handler_preempt(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    link->abandoned = 1;
    link->retry_counter = 0;
    toDisconnect(link);
}

// The connection is already gone, so there is no disconnect step. The clients had a working link
// and therefore get a disconnect notice, not a connect failure.
void gatt_ready_event_handler_conn_state_changed_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_conn_state_params *>(parameters);
    if (!link || !p || p->new_state != 0) return;
    gatt_link_release_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

// The packets a client handed over before disconnecting (its last request,
// a cancel) are written first: leaving the ready state drops the queue.
void disconnectWhenSent(gatt_context *link, uint16_t h) {
    if (!link->send_head) return toDisconnect(link);
    // A repeated request keeps the first deadline, so it cannot stretch the wait.
    if (link->disconnect_pending) return;
    // Set-up has stopped the timer by now, so the drain wait can use it. Without a deadline a
    // packet that is never written would hold the link up, hence the immediate disconnect if the
    // timer does not start.
    if (mesh_mgr_timer_start(link->timer, MESH_MGR_GATT_DRAIN_TIMEOUT_MS) != 0) {
        MESH_LOGE("failed to start timer");
        return toDisconnect(link);
    }
    MESH_LOGI("gatt disconnect waits for the queued packets. gatt_handle = %u", h);
    link->disconnect_pending = 1;
}

// The drain wait ran out. The flag check drops a time-out that was already on its way when a
// joining client cancelled the wait.
void gatt_ready_event_handler_timeout(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link || !link->disconnect_pending) return;
    MESH_LOGW("queued packets not written in time, disconnecting. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    toDisconnect(link);
}

// The last client is not removed here: it stays listed, so that its notice comes when the link is
// really down. If others remain, this client is told and removed at once and the link stays up at
// the smallest interval left. With clients at 15 and 30, the link moves to 30 when the one at 15
// leaves.
void gatt_ready_event_handler_disconnect(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<DisconnectParams *>(parameters);
    if (!link || !p) return;
    const uint16_t h = gatt_handle_find_by_gatt(link);
    MESH_LOGI("handle disconnect event. client_id = %u, gatt_handle = %u", p->client_id, h);
    client_id_list_entry *entry = nullptr;
    if (client_id_list_find(&link->clients, p->client_id, &entry) != 0) { MESH_LOGE("failed to search gatt refs list"); return; }
    if (!entry) { MESH_LOGE("failed to find client id from gatt refs list"); return; }
    if (link->clients.head == entry && !entry->next) {
        MESH_LOGI("only one client id in gatt refs list");
        link->abandoned = 1;
        link->retry_counter = 0;
        return disconnectWhenSent(link, h);
    }
    uint16_t before = kDefaultInterval;
    client_id_list_find_min_conn_interval(&link->clients, &before);
    gatt_notify_client_disconnect_cb(p->client_id, h, link->bda);
    client_id_list_remove(&link->clients, p->client_id);
    MESH_LOGI("client id is removed from gatt refs list");
    // The client that left may have been the one that gave the link its priority.
    gatt_notify_gatt_priority_changed();
    uint16_t after = before;
    client_id_list_find_min_conn_interval(&link->clients, &after);
    if (after != before) updateParameters(link, after, true);
}

// --- disconnect ---

int disconnect_in_state(void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return 0;
    MESH_LOGI("gatt disconnect. gatt_handle = %u, conn_handle = %d, bda = %s", gatt_handle_find_by_gatt(link),
              link->conn_handle, BdaText(link->bda).text);
    const int err = blemeshBtal_disconnect(uint16_t(link->conn_handle));
    // The result handler frees the record only while this mark stands, and some paths, such as a
    // failed set-up step, arrive here without it.
    if (err == 0) link->abandoned = 1;
    return startStep(link, err, "gatt disconnect failed");
}

// The result of the stop is ignored, so a timer problem cannot keep the record from reaching init.
int disconnect_out_state(void *context) {
    gatt_context *link = linkOf(context);
    if (link) mesh_mgr_timer_stop(link->timer);
    return 1;
}

// The moves out of this state are to init or, for a retry, back to itself, so this handles a retry
// that could not be started. The clients are told and the record is freed.
void gatt_disconnect_transision_failure_handler(uint32_t target, void *context) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    transitionFailed(target, link);
    if (target != GATT_DISCONNECT) return notHandled();
    gatt_link_end_all_clients(link);
    gatt_link_transit(link, GATT_INIT);
}

// No result came, so the link is treated as gone and its record is freed; otherwise the slot would
// stay taken.
void gatt_disconnect_event_handler_timeout(void *context, void *) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    MESH_LOGI("handle timeout event. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    gatt_link_end_all_clients(link);
    link->retry_counter = 0;
    gatt_link_transit(link, GATT_INIT);
}

// A failed disconnect is retried by entering the state again. When the retries are used up the
// record is freed just as after a success, so that a stubborn connection does not cost a slot.
void gatt_disconnect_event_handler_conn_state_changed_cb(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_conn_state_params *>(parameters);
    if (!link || !p) return;
    if (p->new_state != 0) { MESH_LOGD("conn state is not handled"); return; }
    if (!link->abandoned) { MESH_LOGD("conn req was made during disconnect"); return; }
    if (p->status == 0) {
        MESH_LOGI("gatt disconnect succeed");
    } else if (link->retry_counter < MESH_MGR_GATT_RETRIES) {
        ++link->retry_counter;
        MESH_LOGI("gatt disconnect retry. retry count = %u", link->retry_counter);
        return gatt_link_transit(link, GATT_DISCONNECT);
    } else {
        MESH_LOGE("gatt disconnect failed");
    }
    gatt_link_end_all_clients(link);
    link->retry_counter = 0;
    gatt_link_transit(link, GATT_INIT);
}

// The old clients are told first, while `ready` still shows whether they had a link. Then it is
// cleared, so the new client, which never had this link, gets a connect failure and not a
// disconnect notice if the link ends.
void gatt_disconnect_event_handler_connect(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    auto *p = static_cast<gatt_connect_params *>(parameters);
    if (!link || !p) return;
    gatt_link_end_all_clients(link);
    link->ready = 0;
    if (client_id_list_add(&link->clients, p->client_id, p->priority, p->interval) != MESH_MGR_STATUS_SUCCESS) {
        MESH_LOGE("failed to add client id to client id list");
        gatt_notify_client_connect_cb(p->client_id, 0, kConnectFailed, p->bda);
        return;
    }
    MESH_LOGI("new client id is added to gatt refs list");
    if (link->abandoned) {
        MESH_LOGI("gatt is recovered from abandon");
        link->abandoned = 0;
    }
}

// An abort matters only after a new client has joined during the disconnect and so cleared the
// mark; it is then handled as during set-up. Otherwise the listed clients are already waiting for
// their final notice.
void gatt_disconnect_event_handler_abort(void *context, void *parameters) {
    gatt_context *link = linkOf(context);
    if (!link) return;
    if (link->abandoned) { MESH_LOGI("gatt is already abandoned"); return; }
    setup_abort(context, parameters);
}

// Config is the only event with a handler in init; the slots not listed are null.
const mesh_mgr_sm_event_handler kInitEvents[GATT_EVENTS] = {nullptr, gatt_init_event_handler_config};

// Fills a set-up state's table by position, so the order must follow gatt_link_event. Each of the
// four result slots compares `result_index` with its own event, and only the matching one gets the
// handler. The slots from GATT_EV_DISCONNECT on are not listed and become null.
#define SETUP_EVENTS(result_index, result_handler, timeout_handler)                                             \
    {timeout_handler, nullptr, setup_connect, setup_abort, setup_preempt, setup_conn_state,                      \
     result_index == GATT_EV_CONFIG_MTU_CB ? result_handler : nullptr,                                            \
     result_index == GATT_EV_SEARCH_SERVICE_CB ? result_handler : nullptr,                                        \
     result_index == GATT_EV_GET_DB_CB ? result_handler : nullptr,                                                \
     result_index == GATT_EV_SET_NOTIFICATION_CB ? result_handler : nullptr}

const mesh_mgr_sm_event_handler kConfigMtuEvents[GATT_EVENTS] =
    SETUP_EVENTS(GATT_EV_CONFIG_MTU_CB, gatt_config_mtu_event_handler_config_mtu_cb, setup_timeout);
const mesh_mgr_sm_event_handler kSearchEvents[GATT_EVENTS] =
    SETUP_EVENTS(GATT_EV_SEARCH_SERVICE_CB, gatt_search_service_event_handler_search_service_cb, setup_timeout);
const mesh_mgr_sm_event_handler kGetDbEvents[GATT_EVENTS] =
    SETUP_EVENTS(GATT_EV_GET_DB_CB, gatt_get_db_event_handler_get_db_cb, setup_timeout);
const mesh_mgr_sm_event_handler kEnableNotifyEvents[GATT_EVENTS] = SETUP_EVENTS(
    GATT_EV_SET_NOTIFICATION_CB, gatt_enable_notify_event_handler_set_notification_cb, enable_notify_timeout);
// Listed by event number, with null for config, abort and the four set-up results. This is the
// only state with handlers for disconnect, filter, send and indication events.
const mesh_mgr_sm_event_handler kReadyEvents[GATT_EVENTS] = {
    gatt_ready_event_handler_timeout,
    nullptr,
    gatt_ready_event_handler_connect,
    nullptr,
    gatt_ready_event_handler_preempt,
    gatt_ready_event_handler_conn_state_changed_cb,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gatt_ready_event_handler_disconnect,
    gatt_ready_event_handler_add_filter_addr,
    gatt_ready_event_handler_filter_status_cb,
    gatt_ready_event_handler_send,
    gatt_ready_event_handler_send_complete_cb,
    gatt_ready_event_handler_indication_cb,
};
// The slots after the connection change are null, so a set-up result that arrives late has no
// handler here.
const mesh_mgr_sm_event_handler kDisconnectEvents[GATT_EVENTS] = {
    gatt_disconnect_event_handler_timeout, nullptr,       gatt_disconnect_event_handler_connect,
    gatt_disconnect_event_handler_abort,   setup_preempt, gatt_disconnect_event_handler_conn_state_changed_cb,
};

// One row for each gatt_link_state, in that order: entry, exit, failure handler, event table. A
// failure handler belongs to the state being left and gets the state that could not be entered as
// its target; a failed entry to ready is handled in the notify step's row.
const mesh_mgr_sm_state kLinkStates[GATT_STATES] = {
    {init_in_state, accept, gatt_init_transision_failure_handler, kInitEvents},
    {config_mtu_in_state, stop_timer_out, gatt_config_mtu_transision_failure_handler, kConfigMtuEvents},
    {search_service_in_state, stop_timer_out, gatt_search_service_transision_failure_handler, kSearchEvents},
    {get_db_in_state, stop_timer_out, gatt_get_db_transision_failure_handler, kGetDbEvents},
    {enable_notify_in_state, enable_notify_out_state, gatt_enable_notify_transision_failure_handler,
     kEnableNotifyEvents},
    {ready_in_state, ready_out_state, gatt_ready_transision_failure_handler, kReadyEvents},
    {disconnect_in_state, disconnect_out_state, gatt_disconnect_transision_failure_handler, kDisconnectEvents},
};

// The in-use link with this connection handle, else the connection is
// dropped (an unknown link is never kept).
uint16_t byConnection(int32_t conn_handle) {
    // Handle 0 means no link, so the search starts at 1. The in_use test is needed because a
    // cleared record holds connection handle 0 and would otherwise match a real connection with
    // that number.
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h)
        if (gatt_links[h].in_use && gatt_links[h].conn_handle == conn_handle) return h;
    MESH_LOGE("failed to search gatt handle from conn_handle");
    blemeshBtal_disconnect(uint16_t(conn_handle));
    return 0;
}

}  // namespace

extern "C" {

const mesh_mgr_sm_table mesh_mgr_gatt_state_machine = {0, GATT_STATES, 0, GATT_EVENTS, kLinkStates};

// Only an interval of exactly 1000 gets the long time-out of 10000; 999 and 30 both get 6000.
uint16_t gatt_supervision_timeout(uint16_t interval) {
    return interval == kLongInterval ? kLongSupervision : kSupervision;
}

void gatt_link_fail_all_clients(gatt_context *link) { notifyClients(link, false); }
void gatt_link_release_all_clients(gatt_context *link) { notifyClients(link, true); }
// For links on their way down, where `ready` is what still tells whether set-up had finished: set
// gives a disconnect notice, clear a connect failure.
void gatt_link_end_all_clients(gatt_context *link) { notifyClients(link, link->ready != 0); }

// Failure handlers call this again from within a failed transition, so calls can nest. The record
// may have been reset by the time it returns, so callers should do nothing more with the link
// afterwards.
void gatt_link_transit(gatt_context *link, uint32_t target) {
    mesh_mgr_sm_transit(&mesh_mgr_gatt_state_machine, &link->state, target, link);
}

// Handles outside 1 to 3 are dropped without a log line. The event goes to the state the link is
// in at this moment.
void gatt_link_dispatch(uint16_t gatt_handle, uint32_t event, void *parameters) {
    if (gatt_handle == 0 || gatt_handle > MESH_MGR_GATT_HANDLES) return;
    gatt_context &link = gatt_links[gatt_handle];
    mesh_mgr_sm_dispatch(&mesh_mgr_gatt_state_machine, link.state, event, &link, parameters);
}

// Frees what a record holds and clears it, keeping its timer.
void gatt_link_reset(gatt_context *link) {
    const uint16_t h = gatt_handle_find_by_gatt(link);
    gatt_drop_send_queue(link, h);
    client_id_list_free_all(&link->clients);
    blemeshOsal_heapFree(link->notify_complete);
    link->notify_complete = nullptr;
    // With in_use cleared, the lookup by connection passes over this record, so a late result of
    // the old connection no longer reaches it.
    link->in_use = link->ready = link->abandoned = 0;
    std::memset(link->bda, 0, sizeof link->bda);
    link->service_uuid = 0;
    link->conn_handle = 0;
    link->mtu = 0;
    link->retry_counter = 0;
    link->required = nullptr;
    link->required_count = 0;
    link->filter_status_received = 0;
    link->proxy_addr = 0;
    link->net_idx = 0;
    link->disconnect_pending = 0;
}

// Does nothing unless the last client's disconnect is waiting for the queue. The drain timer is
// stopped by the ready state's exit, not here.
void gatt_link_queue_drained(gatt_context *link) {
    if (!link->disconnect_pending) return;
    MESH_LOGI("queued packets written, disconnecting. gatt_handle = %u", gatt_handle_find_by_gatt(link));
    toDisconnect(link);
}

// The link is found by its timer, and the time-out means whatever its current state makes of it: a
// lost reply, or the end of the drain wait. A null handle is refused because it would match a
// record that has no timer.
void gatt_timer_cb(mesh_mgr_timer_handle handle, void *) {
    if (!handle) {
        MESH_LOGE("invalid paramter(s)");
        return;
    }
    for (uint16_t h = 1; h <= MESH_MGR_GATT_HANDLES; ++h)
        if (gatt_links[h].timer == handle) return gatt_link_dispatch(h, GATT_EV_TIMEOUT, nullptr);
}

// Records the change for the neighbour first, whoever takes it afterwards. The event then has one
// receiver: the scheduler while it is connecting to this address, else the link that holds the
// address.
int mesh_mgr_gatt_process_conn_state_changed(int32_t conn_handle, const uint8_t *bda, int32_t status,
                                             int32_t new_state) {
    if (!bda) {
        MESH_LOGE("invalid paramter. bda is NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    mesh_mgr_neighbor_update_conn_state(bda, new_state == 2);
    static const uint8_t kNone[6] = {};
    if (std::memcmp(gatt_scheduler.bda, kNone, 6) != 0 && std::memcmp(gatt_scheduler.bda, bda, 6) == 0 &&
        gatt_scheduler.state == GATT_SCHED_CONNECT)
        return gatt_scheduler_process_conn_state(conn_handle, bda, status, new_state);
    const uint16_t h = gatt_handle_find_by_bda(bda);
    if (!h) {
        MESH_LOGE("failed to search gatt handle from bda");
        // A new connection that no link claims is dropped. A disconnect for an unknown address
        // needs no action, and both cases count as success.
        if (new_state == 2) blemeshBtal_disconnect(uint16_t(conn_handle));
        return MESH_MGR_STATUS_SUCCESS;
    }
    gatt_conn_state_params p{conn_handle, {}, status, new_state};
    std::memcpy(p.bda, bda, 6);
    gatt_link_dispatch(h, GATT_EV_CONN_STATE, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

// An unknown connection gives an error, after byConnection has asked for it to be dropped. The
// other step results below follow the same pattern.
int mesh_mgr_gatt_process_config_mtu(int32_t conn_handle, int32_t status, int32_t mtu) {
    const uint16_t h = byConnection(conn_handle);
    if (!h) return MESH_MGR_STATUS_INVALID_PARAM;
    MtuParams p{conn_handle, status, mtu};
    gatt_link_dispatch(h, GATT_EV_CONFIG_MTU_CB, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_process_search_complete(int32_t conn_handle, int32_t status) {
    const uint16_t h = byConnection(conn_handle);
    if (!h) return MESH_MGR_STATUS_INVALID_PARAM;
    SearchParams p{conn_handle, status};
    gatt_link_dispatch(h, GATT_EV_SEARCH_SERVICE_CB, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_process_get_db(int32_t conn_handle, const void *services, uint8_t services_count) {
    const auto *list = static_cast<const mesh_mgr_ble_service *>(services);
    // A null list is accepted with a count of 0; the wanted service is then not found and the link
    // disconnects.
    if (!list && services_count) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("conn_handle = %d, services_count = %u", conn_handle, services_count);
    for (uint8_t i = 0; i < services_count; ++i) {
        MESH_LOGD("service[%d]: uuid = 0x%04x, characteristics_count = %d", i, list[i].uuid,
                  list[i].characteristic_count);
        for (uint8_t c = 0; c < list[i].characteristic_count && list[i].characteristics; ++c)
            MESH_LOGD("charateristic[%d]: uuid = 0x%04x, is_notify_supported = %s", c, list[i].characteristics[c].uuid,
                      list[i].characteristics[c].notify ? "true" : "false");
    }
    const uint16_t h = byConnection(conn_handle);
    if (!h) return MESH_MGR_STATUS_INVALID_PARAM;
    // The list goes on by pointer, so the caller must keep it valid until the dispatch returns.
    DbParams p{conn_handle, list, services_count};
    gatt_link_dispatch(h, GATT_EV_GET_DB_CB, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_gatt_process_set_notification(int32_t conn_handle, int32_t enabled, int32_t status,
                                           uint16_t service_uuid, uint16_t char_uuid) {
    const uint16_t h = byConnection(conn_handle);
    if (!h) return MESH_MGR_STATUS_INVALID_PARAM;
    NotifyParams p{conn_handle, enabled, status, service_uuid, char_uuid};
    gatt_link_dispatch(h, GATT_EV_SET_NOTIFICATION_CB, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

// Success only means that the event was dispatched. The handler reports nothing back, so a client
// that is not on the link's list, or a link that is not ready, gives success as well. The real
// outcome reaches the client through its disconnect callback.
int mesh_mgr_gatt_disconnect(uint8_t client_id, uint16_t gatt_handle) {
    if (client_id == 0) {
        MESH_LOGE("invalid gatt client id. client_id = %u", client_id);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("received gatt disconnect event. client_id = %u, gatt_handle = %u", client_id, gatt_handle);
    if (gatt_handle == 0 || gatt_handle > MESH_MGR_GATT_HANDLES || !gatt_links[gatt_handle].in_use) {
        MESH_LOGE("invalid gatt handle. gatt_handle = %d", gatt_handle);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    DisconnectParams p{client_id, gatt_handle};
    gatt_link_dispatch(gatt_handle, GATT_EV_DISCONNECT, &p);
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
